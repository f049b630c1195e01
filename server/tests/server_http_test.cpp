// The HTTP core over real sockets: static client files, readiness, JSON
// errors, request limits, the rules for state-changing requests, and the
// built binary's start line, logging and shutdown.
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
    std::string bodyStart;
  };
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
    EXPECT_EQ(res.header("cache-control"), "no-cache");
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
    return "";
  }
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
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
    auto res = c.body.empty() && std::string(c.method) == "GET"
                   ? client.get(c.path)
                   : client.request(c.method, c.path, &c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(res.error(), c.error);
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
  ASSERT_EQ(sqlite3_open((fs::path(server.config.stateDir) / "korvane.sqlite3").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  HttpClient second(server.url);
  auto failed = second.registerAccount("second@example.org");
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);

  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"Internal server error."})");
  EXPECT_EQ(client.get("/ready").status, 200);
  EXPECT_EQ(second.registerAccount("second@example.org").status, 201);
  EXPECT_EQ(client.me()["account"]["email"], "first@example.org");
}

TEST(Csrf, StateChangesMustBeJsonFromOurOwnOrigin) {
  TestServer server;
  HttpClient client(server.url);
  ASSERT_EQ(client.registerAccount("csrf@example.org").status, 201);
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
  EXPECT_EQ(browser.request("POST", "/api/auth/register", &form, "application/json", {"Origin: " + proxied.url}).status, 403);
  EXPECT_EQ(browser.request("POST", "/api/auth/register", &form, "application/json", {"Origin: https://play.example.org"}).status,
            201);
}

#ifdef KORVANE_SERVER_BINARY
// The real binary with its default settings (Argon2id at 46 MiB): the start
// line, an owner set up through it, a log without secrets, SIGTERM.
TEST(ServerBinary, StartsLogsWithoutSecretsAndStopsOnSigterm) {
  TempDir dir;
  writeClientFixture(dir.path);
  const std::string setupCode = "setup-code-4b9e1f";
  const std::string password = "Owner-password-2024";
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
    setenv("PORT", "0", 1);
    setenv("KORVANE_STATE_DIR", (dir.path / "state").c_str(), 1);
    setenv("KORVANE_CLIENT_DIR", (dir.path / "client").c_str(), 1);
    setenv("QK_OWNER_SETUP_CODE", setupCode.c_str(), 1);
    unsetenv("KORVANE_DATABASE_URL");
    unsetenv("KORVANE_ARGON2_MEMLIMIT_KIB");
    unsetenv("KORVANE_ARGON2_OPSLIMIT");
    execl(KORVANE_SERVER_BINARY, "korvane-server", nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  std::smatch m;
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
  EXPECT_EQ(owner.get("/api/owner/summary?token=x").status, 200);

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(out[0]);

  std::ifstream in(logFile);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const std::string& secret : {setupCode, password, token}) EXPECT_EQ(log.find(secret), std::string::npos);
  EXPECT_EQ(log.find("token=x"), std::string::npos) << "the query stays out of the log";
  int accessLines = 0;
  std::istringstream lines(log);
  for (std::string l; std::getline(lines, l);) {
    Json entry = Json::parse(l, nullptr, false);
    if (entry.is_discarded()) continue;
    ++accessLines;
    for (const char* field : {"time", "method", "path", "status", "bytes", "ms", "remote"}) {
      EXPECT_TRUE(entry.contains(field)) << l;
    }
  }
  EXPECT_EQ(accessLines, 3);

  // Passwords are stored as Argon2id with at least 46 MiB of memory.
  std::string error;
  auto store = openStore({.databaseUrl = "", .stateDir = (dir.path / "state").string()}, error);
  ASSERT_TRUE(store) << error;
  auto account = store->accountByEmail("owner@example.org");
  ASSERT_TRUE(account);
  std::smatch hash;
  ASSERT_TRUE(std::regex_search(account->passwordHash, hash, std::regex(R"(^\$argon2id\$v=19\$m=(\d+),t=(\d+),p=1\$)")));
  EXPECT_GE(std::stoi(hash[1]), 46 * 1024);
}
#endif

}  // namespace
}  // namespace korvane::server::testing
