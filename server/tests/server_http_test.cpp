// The HTTP core over real sockets: static client files, readiness, JSON
// errors, request limits, the rules for state-changing requests, refusals
// decided from the headers before a body is read, the browser headers on
// every answer, settings read from the environment, and the built binary's
// start line, logging and shutdown.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <regex>
#include <sstream>

#include "server_test_support.h"
#include "store/store.h"

namespace korvane::server::testing {
namespace {

TEST(StaticFiles, ServesTheClientWithTypesAndCaching) {
  TestServer server;
  HttpClient client(server.url);
  struct Case {
    const char* path;
    const char* type;
    // A std::string rather than a C string, because the wasm entry begins with a NUL byte and has
    // to give its length, 4, explicitly. As a plain literal it would shrink to an empty prefix,
    // which matches any body.
    std::string bodyStart;
  };
  // "/" answers with the online client, the same page as /app.html, while the launcher has to be
  // asked for as /index.html. The query string on /app.html plays no part in choosing the file.
  const Case cases[] = {
      {"/", "text/html; charset=utf-8", "<!doctype html><title>online client"},
      {"/app.html?offline=1&desktop=1", "text/html; charset=utf-8", "<!doctype html><title>online client"},
      {"/index.html", "text/html; charset=utf-8", "<!doctype html><title>launcher"},
      {"/style.css", "text/css; charset=utf-8", "body{}"},
      {"/data/data.js", "text/javascript; charset=utf-8", "var QK_DATA"},
      {"/data/hospitals.json", "application/json; charset=utf-8", "[]"},
      {"/korvane-engine.wasm", "application/wasm", std::string("\0asm", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto res = client.get(c.path);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.header("content-type"), c.type);
    // "no-cache" lets a browser keep its copy but makes it ask again before each use, which is
    // what gives the ETag check below its purpose.
    EXPECT_EQ(res.header("cache-control"), "no-cache");
    // Only the start of the body is compared, so the fixture files may grow at the end. A body
    // shorter than the prefix compares unequal instead of throwing.
    EXPECT_EQ(res.body.compare(0, c.bodyStart.size(), c.bodyStart), 0);
  }
  // Revalidation: the ETag answers 304 without a body; HEAD announces the length only.
  auto first = client.get("/data/data.js");
  std::string etag = first.header("etag");
  ASSERT_FALSE(etag.empty());
  auto again = client.get("/data/data.js", {"If-None-Match: " + etag});
  EXPECT_EQ(again.status, 304);
  EXPECT_TRUE(again.body.empty());
  auto readyHead = client.request("HEAD", "/ready");
  EXPECT_EQ(readyHead.status, 200);
  // The length comes from a separate GET, so this relies on /ready giving a body of the same
  // length both times.
  EXPECT_EQ(readyHead.header("content-length"), std::to_string(client.get("/ready").body.size()));
  auto head = client.request("HEAD", "/data/data.js");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), std::to_string(first.body.size()));
}

TEST(StaticFiles, NeverServesAFileOutsideTheClientDirectory) {
  TestServer server;
  HttpClient client(server.url);
  const char* paths[] = {
      "/../secret.txt",          "/data/../../secret.txt", "/%2e%2e/secret.txt",    "/data/%2e%2e/%2e%2e/secret.txt",
      "/data%2f..%2f..%2fsecret.txt", "/..%5csecret.txt",  "/link.txt",             "/escape/secret.txt",
      "/escape/../secret.txt",   "/missing.js",            "/data/",                "/data",
      "/app.html%00.js",         "//secret.txt",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    auto res = client.get(path);
    // Paths that climb out, encoded or not, get the same status and text as a missing file or a
    // bare directory, so the answer does not tell a caller which of these it hit.
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.error(), "Not found.");
    EXPECT_EQ(res.body.find("outside the client"), std::string::npos);
  }
}

TEST(Readiness, ReportsVersionBackendAndSchema) {
  TestServer server;
  HttpClient client(server.url);
  auto res = client.get("/ready", {"User-Agent: KorvaneDesktop/2.6.0"});
  ASSERT_EQ(res.status, 200);
  Json body = res.json();
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["version"], "2.6.0");
  EXPECT_EQ(body["identityBackend"], server.backend());
  EXPECT_TRUE(body["schemaVersion"].is_number_integer());
  EXPECT_GE(body["schemaVersion"].get<int64_t>(), 1);
  EXPECT_EQ(res.header("content-type"), "application/json; charset=utf-8");
}

/** Sends raw bytes on a fresh connection and returns what comes back before the server closes. */
std::string rawExchange(const std::string& url, const std::string& bytes) {
  int port = std::stoi(url.substr(url.rfind(':') + 1));
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    // A failed connection looks like an empty answer, so the callers' checks on the text fail
    // rather than this helper.
    return "";
  }
  // Bounds each wait for data. If the server keeps the connection open, recv fails after five
  // seconds, the loop ends, and whatever has arrived is returned just as if the server had closed.
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // The server may answer and close before it has taken all the bytes. MSG_NOSIGNAL turns the
  // resulting SIGPIPE, which would end the whole test process, into an error return, and that is
  // ignored because only the reply matters.
  ssize_t ignored = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  (void)ignored;
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

TEST(Errors, EveryFailureIsJsonAndTheServerKeepsServing) {
  TestServer server([](ServerConfig& c) { c.savePayloadLimit = 4096; });
  HttpClient client(server.url);
  struct Case {
    const char* method;
    const char* path;
    std::string body;
    long status;
    const char* error;
  };
  // The 20000 spaces are not valid JSON either, yet the expected answer is 413 and not 400: the
  // size limit has to be applied before parsing.
  const std::vector<Case> cases = {
      {"POST", "/api/auth/login", "{not json", 400, "Request body is not valid JSON."},
      {"POST", "/api/auth/login", "[1,2]", 400, "Request body must be a JSON object."},
      {"POST", "/api/auth/login", R"({"email":"a@b.example"})", 400, "Missing field: password."},
      {"POST", "/api/auth/login", R"({"email":7,"password":"x"})", 400, "Field email must be text."},
      {"POST", "/api/auth/register", "", 400, "Request body is not valid JSON."},
      {"GET", "/api/no-such-thing", "", 404, "Not found."},
      {"GET", "/api/auth/login", "", 405, "Method not allowed."},
      {"DELETE", "/index.html", "", 405, "Method not allowed."},
      {"GET", "/game", "", 426, "Connect to /game with a WebSocket."},
      {"POST", "/api/auth/login", std::string(20000, ' '), 413, "Request body is too large."},
      {"GET", "/api/auth/sessions", "", 401, "Sign in to continue."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    // Only a GET without a body takes the plain path. An empty POST or DELETE still passes its
    // empty string along, which is how the empty registration comes to be refused as invalid JSON.
    auto res = c.body.empty() && std::string(c.method) == "GET"
                   ? client.get(c.path)
                   : client.request(c.method, c.path, &c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(res.error(), c.error);
    // Asked after every case, inside its trace, so a server that stops answering is pinned to the
    // request that caused it.
    EXPECT_EQ(client.get("/ready").status, 200);
  }
  // A body over the listener's own limit is refused before it is read.
  std::string huge(5 * 1024 * 1024, 'x');
  auto big = client.request("PUT", "/api/cloud-saves/story-1", &huge);
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.error(), "Request body is too large.");

  // Broken HTTP and oversized headers get a JSON answer and a closed connection.
  std::string garbage = rawExchange(server.url, "BLAH\x01 / HTTP/1.1\r\n\r\n");
  EXPECT_NE(garbage.find("HTTP/1.1 400"), std::string::npos) << garbage;
  EXPECT_NE(garbage.find(R"({"error":"Malformed HTTP request."})"), std::string::npos);
  std::string longHeader = rawExchange(
      server.url, "GET /ready HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n");
  EXPECT_NE(longHeader.find("HTTP/1.1 431"), std::string::npos);
  // Announces 50 body bytes but sends one. Unless the server closes first, the helper holds the
  // connection until its five-second timeout and then drops it, so this step can be slow.
  std::string cut = rawExchange(server.url, "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 50\r\n\r\n{");
  (void)cut;  // the client gave up mid-body: nothing to answer

  HttpClient fresh(server.url);
  EXPECT_EQ(fresh.get("/ready").status, 200);
  EXPECT_EQ(fresh.get("/").status, 200);
}

TEST(Errors, ADatabaseFailureIsA500WithoutDetailAndServingGoesOn) {
  TestServer server;
  HttpClient client(server.url);
  ASSERT_EQ(client.registerAccount("first@example.org").status, 201);

  // Another process holds the write lock past the store's busy timeout.
  sqlite3* db = nullptr;
  // A second connection to the server's own database file. sqlite3_open creates a file that is
  // missing, so a wrong path would not fail here: it would show up below as a registration that
  // succeeds instead of giving 500.
  ASSERT_EQ(sqlite3_open((fs::path(server.config.stateDir) / "korvane.sqlite3").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  HttpClient second(server.url);
  auto failed = second.registerAccount("second@example.org");
  // The lock is released before anything is checked, because the repeated registration below has
  // to write. That repeat uses the same address and expects 201, so the failed attempt must not
  // have left an account behind.
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);

  EXPECT_EQ(failed.status, 500);
  // The whole body is compared, so no database message can be added to it unnoticed.
  EXPECT_EQ(failed.body, R"({"error":"Internal server error."})");
  EXPECT_EQ(client.get("/ready").status, 200);
  EXPECT_EQ(second.registerAccount("second@example.org").status, 201);
  EXPECT_EQ(client.me()["account"]["email"], "first@example.org");
}

TEST(Csrf, StateChangesMustBeJsonFromOurOwnOrigin) {
  TestServer server;
  HttpClient client(server.url);
  ASSERT_EQ(client.registerAccount("csrf@example.org").status, 201);
  // The password has to be the one registerAccount gives the account, since the allowed sign-in at
  // the end of the table expects 200.
  std::string login = R"({"email":"csrf@example.org","password":"Secret-pass-123"})";
  std::string save = R"({"kind":"STORY","payload":{"savedAt":1}})";
  std::string ownOrigin = "Origin: " + server.url;
  struct Case {
    const char* method;
    const char* path;
    const std::string* body;
    std::string contentType;
    std::vector<std::string> headers;
    long status;
  };
  const std::vector<Case> cases = {
      {"POST", "/api/auth/login", &login, "text/plain", {}, 415},
      {"POST", "/api/auth/login", &login, "application/x-www-form-urlencoded", {}, 415},
      {"POST", "/api/auth/login", &login, "multipart/form-data; boundary=x", {}, 415},
      {"POST", "/api/auth/login", &login, "", {}, 415},
      {"PUT", "/api/cloud-saves/story-1", &save, "text/plain", {}, 415},
      {"POST", "/api/auth/login", &login, "application/json", {"Origin: http://evil.example"}, 403},
      {"POST", "/api/auth/login", &login, "application/json", {"Origin: null"}, 403},
      {"POST", "/api/auth/login", &login, "application/json", {"Origin: https://" + server.url.substr(7)}, 403},
      {"PUT", "/api/cloud-saves/story-1", &save, "application/json", {"Origin: http://evil.example"}, 403},
      {"POST", "/api/auth/logout", &login, "application/json", {"Origin: http://evil.example"}, 403},
      // Allowed: our own origin, or no Origin at all (not a browser, or a same-origin GET-less client).
      {"POST", "/api/auth/login", &login, "application/json; charset=utf-8", {ownOrigin}, 200},
      {"PUT", "/api/cloud-saves/story-1", &save, "application/json", {ownOrigin}, 201},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.contentType);
    auto res = client.request(c.method, c.path, c.body, c.contentType, c.headers);
    EXPECT_EQ(res.status, c.status);
    if (c.status >= 400) {
      EXPECT_FALSE(res.error().empty());
    }
  }
  // The refused sign-out above left the session alone.
  EXPECT_TRUE(client.me()["account"].is_object());

  // Behind a proxy the configured public origin is the only one accepted.
  TestServer proxied([](ServerConfig& c) { c.publicOrigin = "https://play.example.org"; });
  HttpClient browser(proxied.url);
  std::string form = R"({"displayName":"P","email":"p@example.org","password":"Secret-pass-123"})";
  // The address the server really listens on is refused once a public origin is set. The same form
  // then gets 201 from the public origin, so the refused request did not register the account.
  EXPECT_EQ(browser.request("POST", "/api/auth/register", &form, "application/json", {"Origin: " + proxied.url}).status, 403);
  EXPECT_EQ(browser.request("POST", "/api/auth/register", &form, "application/json", {"Origin: https://play.example.org"}).status,
            201);
}

TEST(StaticFiles, NeverServesDotFiles) {
  TestServer server;
  const fs::path client = server.config.clientDir;
  // These files really exist inside the client directory, so a 404 below comes from the rule on
  // dots and not from a missing file.
  writeFile(client / ".env", "SECRET=1");
  writeFile(client / ".git" / "config", "[core]");
  writeFile(client / "data" / ".cache.json", "{}");
  writeFile(client / ".well-hidden" / "app.js", "x");
  HttpClient browser(server.url);
  // The rule covers every part of the path: app.js has an ordinary name but lies in a dot
  // directory. It also has to be applied after decoding, since %2e is a dot.
  for (const char* path : {"/.env", "/.git/config", "/data/.cache.json", "/.well-hidden/app.js", "/%2eenv"}) {
    SCOPED_TRACE(path);
    auto res = browser.get(path);
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.error(), "Not found.");
  }
  // The counterpart: an ordinary file in the same directory as .cache.json is still served.
  EXPECT_EQ(browser.get("/data/data.js").status, 200);
}

/** The status line and the body of a raw answer. */
std::pair<std::string, std::string> statusAndBody(const std::string& raw) {
  // Splits at the first line end and the first blank line and drops the headers between them:
  // "HTTP/1.1 404 Not Found", headers, blank line, "{}" becomes the status line and "{}". If
  // either mark is missing, the raw text is returned as the status, so a failed check prints what
  // did arrive.
  size_t lineEnd = raw.find("\r\n");
  size_t bodyStart = raw.find("\r\n\r\n");
  if (lineEnd == std::string::npos || bodyStart == std::string::npos) return {raw, ""};
  return {raw.substr(0, lineEnd), raw.substr(bodyStart + 4)};
}

// A client that announces a body and then sends nothing (a slow upload, or
// one that waits to see the answer) gets the refusals its headers already
// decide at once: the server neither waits for nor reads the body.
TEST(HeaderStage, RefusalsTheHeadersDecideComeBeforeTheBody) {
  TestServer server;
  HttpClient alice(server.url);
  ASSERT_EQ(alice.registerAccount("alice@example.org").status, 201);
  struct Case {
    std::string request;
    const char* status;
    const char* error;
  };
  // Builds only the head of a request: the length is announced but no body byte follows. The extra
  // text is placed straight before Content-Length, so it must be empty or consist of whole header
  // lines, each ending in \r\n.
  auto headers = [](const std::string& start, const std::string& extra, uint64_t length) {
    return start + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + extra +
           "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  // The announced lengths are chosen so that one rule decides each case. For example, the foreign
  // origin goes with 100 bytes, since the 100000 of the row before it would already be refused for
  // size.
  const Case cases[] = {
      // The save upload needs a signed-in account; the body is never read.
      {headers("PUT /api/cloud-saves/story-1", "", 900000), "HTTP/1.1 401", "Sign in to continue."},
      {headers("PUT /api/cloud-saves/story-1", "Cookie: korvane_session=not-a-session\r\n", 900000),
       "HTTP/1.1 401", "Sign in to continue."},
      // Each route's own body limit, not the largest one.
      {headers("POST /api/auth/login", "", 100000), "HTTP/1.1 413", "Request body is too large."},
      {headers("POST /api/auth/login", "Origin: http://evil.example\r\n", 100), "HTTP/1.1 403",
       "Cross-site request refused."},
      {headers("POST /api/no-such-thing", "", 100), "HTTP/1.1 404", "Not found."},
      {headers("POST /index.html", "", 100), "HTTP/1.1 405", "Method not allowed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, c.request.find("\r\n")));
    // A server that waited for the announced body would send nothing before the helper's receive
    // timeout, and the empty status would fail the check.
    auto [status, body] = statusAndBody(rawExchange(server.url, c.request));
    // The first 12 characters are the protocol and the code, as in "HTTP/1.1 401"; the reason
    // phrase is left out of the comparison.
    EXPECT_EQ(status.substr(0, 12), c.status) << status;
    EXPECT_EQ(Json::parse(body, nullptr, false).value("error", ""), c.error) << body;
  }
  // Signed in, the same upload goes through the check and its body is read.
  EXPECT_EQ(alice.put("/api/cloud-saves/story-1", {{"kind", "STORY"}, {"payload", {{"savedAt", 1}}}}).status, 201);
  EXPECT_EQ(alice.get("/ready").status, 200);
}

TEST(BrowserHeaders, EveryAnswerCarriesThemAndHstsOnlyOverHttps) {
  TestServer server([](ServerConfig& c) {
    c.trustProxy = true;
    c.publicOrigin = "https://play.example.org";
    c.extraOrigins = {"https://tiles.example.org"};
  });
  HttpClient client(server.url);
  std::string badJson = "{not json";
  std::string hugeBody(20000, ' ');
  struct Case {
    const char* what;
    // Takes the extra headers as an argument so the same request can be sent for both schemes. The
    // lambdas hold references to the client and the two bodies above, which must outlive the
    // table.
    std::function<HttpResult(const std::vector<std::string>&)> send;
    long status;
  };
  const std::vector<Case> cases = {
      {"the online client", [&](auto& h) { return client.get("/", h); }, 200},
      {"a script", [&](auto& h) { return client.get("/data/data.js", h); }, 200},
      {"JSON", [&](auto& h) { return client.get("/ready", h); }, 200},
      {"an unknown file", [&](auto& h) { return client.get("/missing.js", h); }, 404},
      {"an API error", [&](auto& h) { return client.request("POST", "/api/auth/login", &badJson, "application/json", h); }, 400},
      {"a refusal before the body", [&](auto& h) { return client.request("POST", "/api/auth/login", &hugeBody, "application/json", h); }, 413},
      {"a geo answer", [&](auto& h) { return client.get("/geo/osrm/route/v1/driving/x", h); }, 400},
  };
  for (bool https : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (https ? " over HTTPS" : " over HTTP"));
      std::vector<std::string> extra;
      // Every request here travels over plain HTTP; this header is what makes the server treat it
      // as HTTPS.
      if (https) extra.push_back("X-Forwarded-Proto: https");
      auto res = c.send(extra);
      EXPECT_EQ(res.status, c.status);
      std::string csp = res.header("content-security-policy");
      // The parts ending in a semicolon pin a directive's end, so another script or connect source
      // added after those listed would fail. The parts without one only require that the directive
      // starts this way.
      for (const char* part : {"default-src 'self'", "script-src 'self' 'wasm-unsafe-eval';", "frame-ancestors 'none'",
                               "worker-src 'self' blob:", "child-src 'self' blob:", "img-src 'self' data: blob:",
                               "connect-src 'self' wss://play.example.org https://tiles.example.org;"}) {
        EXPECT_NE(csp.find(part), std::string::npos) << part << " in " << csp;
      }
      EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos);
      EXPECT_EQ(res.header("x-content-type-options"), "nosniff");
      EXPECT_EQ(res.header("referrer-policy"), "same-origin");
      EXPECT_EQ(res.header("x-frame-options"), "DENY");
      // Browsers ignore this header when it comes over plain HTTP, so it is expected only for
      // HTTPS. The age is one year in seconds: 365 * 86400 = 31536000.
      EXPECT_EQ(res.header("strict-transport-security"), https ? "max-age=31536000" : "");
    }
  }
  // Refused before its headers could be read: still no sniffing, no framing.
  std::string malformed = rawExchange(server.url, "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: x\r\n\r\n");
  EXPECT_EQ(malformed.substr(0, 12), "HTTP/1.1 400");
  EXPECT_NE(malformed.find("X-Content-Type-Options: nosniff"), std::string::npos) << malformed;
  EXPECT_NE(malformed.find("frame-ancestors 'none'"), std::string::npos) << malformed;
}

// Sets an environment variable for the length of a block. The destructor removes the variable and
// does not bring back an earlier value. The name is kept as a pointer, so it must outlive the
// object, as the literals and the table below do; setenv copies the value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

TEST(Settings, RateLimitsAndOutsideOriginsComeFromTheEnvironment) {
  {
    std::string error;
    // Reads the process's real environment, so the defaults show only if none of these variables
    // is set where the tests run. Each block's braces end its variables before the next block
    // starts.
    auto defaults = configFromEnvironment(error);
    ASSERT_TRUE(defaults) << error;
    EXPECT_EQ(defaults->geoRatePerSecond, 10);
    EXPECT_EQ(defaults->geoBurst, 40);
    EXPECT_EQ(defaults->registerLimitPerHour, 10);
    EXPECT_EQ(defaults->geoThreads, 2);
    EXPECT_EQ(defaults->extraOrigins, std::vector<std::string>{"https://tiles.openfreemap.org"});
  }
  {
    ScopedEnv rate("KORVANE_GEO_RATE", "3");
    ScopedEnv burst("KORVANE_GEO_BURST", "7");
    ScopedEnv registrations("KORVANE_REGISTER_LIMIT", "2");
    ScopedEnv threads("KORVANE_GEO_THREADS", "1");
    // The space after the comma has to be trimmed and the port kept, as the expected list shows.
    ScopedEnv origins("KORVANE_EXTRA_ORIGINS", "https://a.example.org, http://b.example.org:8080");
    std::string error;
    auto config = configFromEnvironment(error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(config->geoRatePerSecond, 3);
    EXPECT_EQ(config->geoBurst, 7);
    EXPECT_EQ(config->registerLimitPerHour, 2);
    EXPECT_EQ(config->geoThreads, 1);
    EXPECT_EQ(config->extraOrigins, (std::vector<std::string>{"https://a.example.org", "http://b.example.org:8080"}));
  }
  {
    // Set but empty is different from unset: it gives an empty list, while an unset variable gives
    // the default tile origin.
    ScopedEnv none("KORVANE_EXTRA_ORIGINS", "");
    std::string error;
    auto config = configFromEnvironment(error);
    ASSERT_TRUE(config) << error;
    EXPECT_TRUE(config->extraOrigins.empty());
  }
  struct Bad {
    const char* name;
    const char* value;
  };
  const Bad bad[] = {
      {"KORVANE_GEO_RATE", "0"},          {"KORVANE_GEO_RATE", "fast"},
      {"KORVANE_GEO_BURST", "-1"},        {"KORVANE_REGISTER_LIMIT", "0"},
      {"KORVANE_GEO_THREADS", "0"},       {"KORVANE_EXTRA_ORIGINS", "javascript:alert(1)"},
      {"KORVANE_EXTRA_ORIGINS", "https://a.example.org/styles"}, {"KORVANE_EXTRA_ORIGINS", "https://a.example.org;script-src"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(std::string(b.name) + "=" + b.value);
    ScopedEnv env(b.name, b.value);
    std::string error;
    EXPECT_FALSE(configFromEnvironment(error));
    // The message has to name the variable, so that whoever starts the server can tell which
    // setting to correct.
    EXPECT_NE(error.find(b.name), std::string::npos) << error;
  }
}

#ifdef KORVANE_SERVER_BINARY
// The real binary with its default settings (Argon2id at 46 MiB): the start
// line, an owner set up through it, a log without secrets, SIGTERM.
TEST(ServerBinary, StartsLogsWithoutSecretsAndStopsOnSigterm) {
  TempDir dir;
  writeClientFixture(dir.path);
  const std::string setupCode = "setup-code-4b9e1f";
  const std::string password = "Owner-password-2024";
  // Standard output comes back through this pipe, because the test must wait for the start line.
  // Standard error goes to a file instead, which can be read after the exit and cannot fill up and
  // block the server in the meantime.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  std::string logFile = (dir.path / "server.log").string();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    int err = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, STDERR_FILENO);
    close(out[0]);
    // Port 0 lets the system choose a free port; the test learns the real one from the start line.
    setenv("PORT", "0", 1);
    setenv("KORVANE_STATE_DIR", (dir.path / "state").c_str(), 1);
    setenv("KORVANE_CLIENT_DIR", (dir.path / "client").c_str(), 1);
    setenv("QK_OWNER_SETUP_CODE", setupCode.c_str(), 1);
    // Cleared so that the child runs on its built-in defaults whatever the test run itself has
    // set. The account also has to land in the state directory, where it is looked up at the end.
    unsetenv("KORVANE_DATABASE_URL");
    unsetenv("KORVANE_ARGON2_MEMLIMIT_KIB");
    unsetenv("KORVANE_ARGON2_OPSLIMIT");
    execl(KORVANE_SERVER_BINARY, "korvane-server", nullptr);
    // Reached only if execl fails. _exit leaves at once, without running the exit handlers and
    // buffered output the child copied from the test process.
    _exit(127);
  }
  // The parent must give up its copy of the write end. Otherwise, if the child died before
  // printing a line, the read loop below would never see the end of the pipe and would hang.
  close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  std::smatch m;
  // The whole line has to match. Group 1 is the address used from here on and group 2 the port,
  // which must no longer be the 0 that was asked for.
  ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(korvane-server listening on (http://127\.0\.0\.1:(\d+)))"))) << line;
  std::string url = m[1];
  EXPECT_NE(m[2], "0");

  HttpClient owner(url);
  EXPECT_EQ(owner.get("/ready").json()["ok"], true);
  auto created = owner.post("/api/auth/bootstrap-owner", {{"displayName", "Owner"},
                                                          {"email", "owner@example.org"},
                                                          {"password", password},
                                                          {"setupCode", setupCode}});
  EXPECT_EQ(created.status, 201);
  std::string token = owner.cookie("korvane_session");
  EXPECT_EQ(token.size(), 43u);
  // The token in the query is only a marker: the log is searched for it below.
  EXPECT_EQ(owner.get("/api/owner/summary?token=x").status, 200);

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  // Waits for the process to end, so the log is complete when it is read. WIFEXITED is false for a
  // process killed by the signal, so the server has to catch SIGTERM and return 0 itself.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Kept open until the child is gone, so that anything it printed after the start line did not
  // meet a closed pipe.
  close(out[0]);

  std::ifstream in(logFile);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const std::string& secret : {setupCode, password, token}) EXPECT_EQ(log.find(secret), std::string::npos);
  EXPECT_EQ(log.find("token=x"), std::string::npos) << "the query stays out of the log";
  int accessLines = 0;
  std::istringstream lines(log);
  for (std::string l; std::getline(lines, l);) {
    Json entry = Json::parse(l, nullptr, false);
    // Lines that are not JSON are other messages and do not count as access lines.
    if (entry.is_discarded()) continue;
    ++accessLines;
    for (const char* field : {"time", "method", "path", "status", "bytes", "ms", "remote"}) {
      EXPECT_TRUE(entry.contains(field)) << l;
    }
  }
  // One line for each request made above: /ready, the owner's registration and the owner summary.
  EXPECT_EQ(accessLines, 3);

  // Passwords are stored as Argon2id with at least 46 MiB of memory.
  std::string error;
  // Opens the state directory directly, after the server has exited, to see what was really
  // stored.
  auto store = openStore({.databaseUrl = "", .stateDir = (dir.path / "state").string()}, error);
  ASSERT_TRUE(store) << error;
  auto account = store->accountByEmail("owner@example.org");
  ASSERT_TRUE(account);
  std::smatch hash;
  // The stored text carries its own parameters, for example "$argon2id$v=19$m=47104,t=1,p=1$...".
  // m is in KiB, so the lower bound below is 46 * 1024 = 47104; t is captured but not checked.
  ASSERT_TRUE(std::regex_search(account->passwordHash, hash, std::regex(R"(^\$argon2id\$v=19\$m=(\d+),t=(\d+),p=1\$)")));
  EXPECT_GE(std::stoi(hash[1]), 46 * 1024);
}
#endif

}  // namespace
}  // namespace korvane::server::testing
