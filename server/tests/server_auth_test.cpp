// Accounts and login sessions over real sockets: registration rules and the
// per-address share of new accounts, sign-in and sign-out, the cookie (and
// its prefixed name over HTTPS), session lists and revocation, throttling,
// suspension and expiry, the common-password list and password changes.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <latch>
#include <regex>

#include "auth/accounts.h"
#include "server_test_support.h"
#include "store/store.h"

namespace korvane::server::testing {
namespace {

// One client runs the whole story, and its cookie jar carries the session from step to step, so
// the order counts: the sign-out check needs the session that registration opened, and the profile
// edits need the one opened by the later login.
TEST(Accounts, RegisterSignInMeAndSignOut) {
  TestServer server;
  HttpClient client(server.url);
  EXPECT_EQ(client.me()["account"], nullptr);
  // The whole object is compared, so a flag that is added, renamed or dropped fails here as well
  // as one that changes value.
  EXPECT_EQ(client.me()["featureFlags"],
            (Json{{"experimentalContent", false}, {"developerToolsEnabled", true}, {"communityPublishing", false},
                  {"maintenanceMode", false}}));

  auto created = client.registerAccount("  Alice@Example.ORG ", "Secret-pass-123", "  North West Desk ");
  ASSERT_EQ(created.status, 201) << created.body;
  Json account = created.json()["account"];
  EXPECT_EQ(account["email"], "alice@example.org");
  EXPECT_EQ(account["role"], "PLAYER");
  EXPECT_EQ(account["status"], "ACTIVE");
  EXPECT_EQ(account["entitlements"], Json::array({"CLOUD_SAVES"}));
  EXPECT_EQ(account["communityPublishingAllowed"], false);
  EXPECT_EQ(account["profile"],
            (Json{{"displayName", "North West Desk"}, {"preferredService", "ANY"}, {"preferredCallsign", ""}}));
  // regex_match has to cover the whole string, so the time needs exactly three decimals and a
  // closing Z, as in 2031-05-04T09:08:07.123Z.
  EXPECT_TRUE(std::regex_match(account["createdAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  EXPECT_FALSE(account.contains("passwordHash"));
  // The raw body is searched rather than one field, because an encoded Argon2 hash starts with its
  // algorithm name and would show up here under whatever key it was sent.
  EXPECT_EQ(created.body.find("argon2"), std::string::npos);

  // Registration signs in.
  EXPECT_EQ(client.me()["account"]["id"], account["id"]);

  EXPECT_EQ(client.post("/api/auth/logout").status, 200);
  // Being signed out is an ordinary answer for this route: status 200 with a null account, not
  // 401.
  auto me = client.get("/api/auth/me");
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.json()["account"], nullptr);

  // No password is passed, so the helper's default is sent. It has to equal the "Secret-pass-123"
  // used at registration above, and other tests lean on the same default.
  auto signedIn = client.login("ALICE@example.org");
  ASSERT_EQ(signedIn.status, 200);
  EXPECT_EQ(signedIn.json()["account"]["id"], account["id"]);
  EXPECT_EQ(client.me()["account"]["email"], "alice@example.org");

  // Profile update, with its limits.
  auto profile = client.patch("/api/profile", {{"displayName", " Bravo Two "},
                                               {"preferredService", "POLICE"},
                                               {"preferredCallsign", "BRAVO 2"}});
  ASSERT_EQ(profile.status, 200) << profile.body;
  EXPECT_EQ(profile.json()["account"]["profile"],
            (Json{{"displayName", "Bravo Two"}, {"preferredService", "POLICE"}, {"preferredCallsign", "BRAVO 2"}}));
  EXPECT_EQ(client.me()["account"]["profile"]["displayName"], "Bravo Two");
  // Three spaces trim down to an empty name, 41 characters is one past the name limit of 40, and
  // the number 12 checks that a value of the wrong JSON type gives a 400 like the others.
  const Json badProfiles[] = {{{"displayName", "   "}},
                              {{"displayName", std::string(41, 'n')}},
                              {{"preferredService", "COASTGUARD"}},
                              {{"preferredCallsign", std::string(21, 'c')}},
                              {{"displayName", 12}}};
  for (const Json& bad : badProfiles) {
    SCOPED_TRACE(bad.dump());
    auto res = client.patch("/api/profile", bad);
    EXPECT_EQ(res.status, 400);
    EXPECT_FALSE(res.error().empty());
  }
  // Read back after all the bad updates, to show that a refused patch leaves the stored profile as
  // the last good one set it.
  EXPECT_EQ(client.me()["account"]["profile"]["displayName"], "Bravo Two");

  HttpClient stranger(server.url);
  EXPECT_EQ(stranger.patch("/api/profile", {{"displayName", "X"}}).status, 401);
}

TEST(Accounts, RegistrationRules) {
  TestServer server;
  HttpClient client(server.url);
  const std::string passwordRule = "Password must be 10 to 128 characters with a letter and a number.";
  // One request body with the status and the exact error text it must produce.
  struct Case {
    Json body;
    long status;
    std::string error;
  };
  // Each body breaks one rule and keeps the rest valid, so the error text shows which rule fired.
  // "short1" has a letter and a digit but six characters; "a1" plus 127 more makes 129, one over
  // the limit; the long address comes to 250 + 12 = 262 characters.
  const std::vector<Case> cases = {
      {{{"displayName", "A"}, {"email", "a@example.org"}, {"password", "short1"}}, 400, passwordRule},
      {{{"displayName", "A"}, {"email", "a@example.org"}, {"password", "onlyletterslong"}}, 400, passwordRule},
      {{{"displayName", "A"}, {"email", "a@example.org"}, {"password", "1234567890123"}}, 400, passwordRule},
      {{{"displayName", "A"}, {"email", "a@example.org"}, {"password", "a1" + std::string(127, 'x')}}, 400, passwordRule},
      {{{"displayName", ""}, {"email", "a@example.org"}, {"password", "Secret-pass-123"}}, 400,
       "Display name must be 1 to 40 characters."},
      {{{"displayName", std::string(41, 'n')}, {"email", "a@example.org"}, {"password", "Secret-pass-123"}}, 400,
       "Display name must be 1 to 40 characters."},
      {{{"displayName", "A"}, {"email", "not-an-email"}, {"password", "Secret-pass-123"}}, 400,
       "Enter a valid email address."},
      {{{"displayName", "A"}, {"email", "a@localhost"}, {"password", "Secret-pass-123"}}, 400,
       "Enter a valid email address."},
      {{{"displayName", "A"}, {"email", std::string(250, 'e') + "@example.org"}, {"password", "Secret-pass-123"}},
       400, "Enter a valid email address."},
      {{{"email", "a@example.org"}, {"password", "Secret-pass-123"}}, 400, "Missing field: displayName."},
  };
  for (const Case& c : cases) {
    // The trace is cut to 120 characters because some bodies hold values of over 100 characters
    // that would swamp a failure message.
    SCOPED_TRACE(c.body.dump().substr(0, 120));
    auto res = client.post("/api/auth/register", c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.error(), c.error);
  }
  // The same client sent all the refused requests, so a session opened by one of them would show
  // here.
  EXPECT_EQ(client.me()["account"], nullptr);

  // Exactly 10 and exactly 128 characters (multi-byte ones count once) are fine.
  EXPECT_EQ(client.registerAccount("ten@example.org", "abcdefghi1").status, 201);
  std::string longest = "1" + std::string(127, 'x');
  // Each further registration gets a fresh client, so it does not carry the session of the account
  // made before it.
  EXPECT_EQ(HttpClient(server.url).registerAccount("long@example.org", longest).status, 201);
  std::string accented = "1";
  // "é" takes two bytes in UTF-8, so this password is 128 characters but 1 + 127 * 2 = 255 bytes.
  // A limit counted in bytes would refuse it.
  for (int i = 0; i < 127; ++i) accented += "é";
  EXPECT_EQ(HttpClient(server.url).registerAccount("accent@example.org", accented).status, 201);

  // The whole password counts: one changed character at the end fails.
  HttpClient other(server.url);
  // Both strings are 128 characters long and differ in the last one alone. A hash that cuts its
  // input short, as bcrypt does at 72 bytes, would accept the wrong one.
  EXPECT_EQ(other.login("long@example.org", longest.substr(0, 127) + "y").status, 401);
  EXPECT_EQ(other.login("long@example.org", longest).status, 200);

  // One account per email, whatever its case.
  auto taken = HttpClient(server.url).registerAccount("TEN@example.org");
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.error(), "An account with this email already exists.");
}

// Shared by the registration and the password change tests, which ties both routes to the same
// wording.
const char* const TOO_COMMON = "This password is too common. Choose another.";

// Calls the check directly, without a server. In "2024sunshine!" the digits and the sign sit at
// the ends and "sunshine" remains, so it is common; in "sunshine4ever" the digit stands between
// letters, so it is not.
TEST(CommonPasswords, AListedWordWithDigitsOrSignsAtItsEndsIsCommonWhateverItsCase) {
  struct Case {
    const char* password;
    bool common;
  };
  const Case cases[] = {
      {"password123", true},
      {"Password123", true},
      {"PASSWORD1234", true},
      {"qwerty12345", true},
      {"2024sunshine!", true},
      {"!!Dragon2024!!", true},
      {"Butterfly1", true},       // listed as it is
      {"porsche911", true},       // listed as it is
      {"x-files-1999", true},     // a listed entry with a sign inside
      {"trustno1trustno1", false},
      {"password123password", false},  // letters past the digits: another word
      {"pass word 123", false},
      {"Secret-pass-123", false},
      {"correct horse 7 battery", false},
      {"sunshine4ever", false},
      {"p4ssw0rd-lighthouse", false},
      {"1234567890", false},  // no letter: the length-and-letter rule's business
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isCommonPassword(c.password), c.common) << c.password;
  }
}

TEST(CommonPasswords, EveryEntryOfTheCheckedInListIsBuiltIn) {
  std::ifstream list(KORVANE_COMMON_PASSWORDS_FILE);
  // An assertion that stops the test: with an unreadable file the loop below would run zero times
  // and check nothing.
  ASSERT_TRUE(list) << KORVANE_COMMON_PASSWORDS_FILE;
  int entries = 0;
  for (std::string line; std::getline(list, line);) {
    // Blank lines and lines starting with # are not entries, so they are neither checked nor
    // counted.
    if (line.empty() || line[0] == '#') continue;
    ++entries;
    std::string shouted = line;
    // The cast to unsigned char is needed because toupper has undefined behaviour for negative
    // values, which a plain char can hold for bytes above 127.
    for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(isCommonPassword(line)) << line;
    // The same entry in capitals with digits before it and signs after it: "dragon" is tried as
    // "2024DRAGON!!". This covers case folding and trimming at both ends for the entire list.
    EXPECT_TRUE(isCommonPassword("2024" + shouted + "!!")) << line;
  }
  // The list is the whole of john-data's entries that hold a letter.
  EXPECT_GT(entries, 3000);
}

TEST(Accounts, CommonPasswordsAreRefusedAtRegistration) {
  TestServer server;
  const std::string common[] = {"password123", "Qwerty12345", "iloveyou2024", "Butterfly1"};
  // All rounds use the same email. That works because a refused registration must not take the
  // address, which the 201 at the end of the test confirms.
  for (const std::string& password : common) {
    SCOPED_TRACE(password);
    HttpClient client(server.url);
    auto res = client.registerAccount("common@example.org", password);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.error(), TOO_COMMON);
    EXPECT_EQ(client.me()["account"], nullptr);
  }
  // The length-and-letter rule speaks first: its text says what to fix.
  EXPECT_EQ(HttpClient(server.url).registerAccount("common@example.org", "password").error(),
            "Password must be 10 to 128 characters with a letter and a number.");
  // A common word inside a longer phrase is accepted; the list is about passwords that are little
  // more than the word itself.
  EXPECT_EQ(HttpClient(server.url).registerAccount("common@example.org", "sunshine-42-lighthouse").status, 201);
}

TEST(Accounts, WrongPasswordAndUnknownEmailLookTheSame) {
  TestServer server;
  HttpClient client(server.url);
  ASSERT_EQ(client.registerAccount("known@example.org").status, 201);
  // Signing out first means neither login below carries a session, and the null account at the end
  // can then be put down to the two failed logins.
  client.post("/api/auth/logout");
  auto wrong = client.login("known@example.org", "Wrong-pass-123");
  auto unknown = client.login("nobody@example.org", "Wrong-pass-123");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(unknown.status, 401);
  // The whole bodies are compared, not just the messages: a difference anywhere would tell a
  // caller which addresses have accounts. The cookie header is compared below for the same reason.
  EXPECT_EQ(wrong.body, unknown.body);
  EXPECT_EQ(wrong.error(), "Email or password is incorrect.");
  EXPECT_EQ(wrong.header("set-cookie"), unknown.header("set-cookie"));
  EXPECT_EQ(client.me()["account"], nullptr);
}

TEST(LoginSessions, CookieIsHttpOnlyLaxAndRotatedAtSignIn) {
  TestServer server;
  HttpClient client(server.url);
  auto created = client.registerAccount("cookie@example.org");
  std::string setCookie = created.header("set-cookie");
  // 43 characters of this alphabet is the length 32 bytes take in unpadded base64url. The match
  // covers the whole header, so over plain HTTP a trailing Secure attribute would fail it.
  EXPECT_TRUE(std::regex_match(setCookie,
                               std::regex(R"(korvane_session=[A-Za-z0-9_-]{43}; Path=/; Max-Age=\d+; HttpOnly; SameSite=Lax)")))
      << setCookie;
  std::string firstToken = client.cookie("korvane_session");

  // The client still holds its first cookie here, so this sign-in request carries the old session.
  // That is what lets the server end it while opening the new one.
  auto again = client.login("cookie@example.org");
  ASSERT_EQ(again.status, 200);
  std::string secondToken = client.cookie("korvane_session");
  EXPECT_NE(firstToken, secondToken);
  // The session the request carried ended with the sign-in.
  HttpClient replay(server.url);
  EXPECT_EQ(replay.get("/api/auth/me", {"Cookie: korvane_session=" + firstToken}).json()["account"], nullptr);
  // The token is sent by hand from a second client, which shows that the session depends on the
  // token itself and that the first one failed because it had ended.
  EXPECT_EQ(replay.get("/api/auth/me", {"Cookie: korvane_session=" + secondToken}).json()["account"]["email"],
            "cookie@example.org");
  auto sessions = client.get("/api/auth/sessions").json()["sessions"];
  // Two sign-ins but one session: the registration's session was replaced, not kept alongside.
  EXPECT_EQ(sessions.size(), 1u);

  // Sign-out clears the cookie and ends the session on the server too.
  auto out = client.post("/api/auth/logout");
  EXPECT_NE(out.header("set-cookie").find("korvane_session=; Path=/; Max-Age=0"), std::string::npos);
  // Clearing the cookie only affects the browser that receives the answer. Replaying a saved copy
  // of the token checks that the server has dropped the session as well.
  EXPECT_EQ(replay.get("/api/auth/me", {"Cookie: korvane_session=" + secondToken}).json()["account"], nullptr);

  // Secure only when HTTPS is vouched for by a trusted proxy.
  auto direct = HttpClient(server.url).send("POST", "/api/auth/login",
                                            {{"email", "cookie@example.org"}, {"password", "Secret-pass-123"}},
                                            {"X-Forwarded-Proto: https"});
  // This server runs without trustProxy, so a client claiming HTTPS in a header must not change
  // the cookie's attributes.
  EXPECT_EQ(direct.header("set-cookie").find("Secure"), std::string::npos);
  TestServer proxied([](ServerConfig& c) { c.trustProxy = true; });
  HttpClient behindProxy(proxied.url);
  std::string form = R"({"displayName":"P","email":"p@example.org","password":"Secret-pass-123"})";
  auto secure = behindProxy.request("POST", "/api/auth/register", &form, "application/json",
                                    {"X-Forwarded-Proto: https", "Origin: https://" + proxied.url.substr(7)});
  EXPECT_EQ(secure.status, 201) << secure.body;
  EXPECT_NE(secure.header("set-cookie").find("; Secure"), std::string::npos);
}

/** Every Set-Cookie header of an answer. */
std::vector<std::string> setCookies(const HttpResult& res) {
  std::vector<std::string> out;
  for (const auto& [name, value] : res.headers) {
    // The comparison is exact, so it relies on HttpResult holding header names in lower case.
    // Values keep the order they have in res.headers, which the comparison with `moved` in the
    // next test depends on.
    if (name == "set-cookie") out.push_back(value);
  }
  return out;
}

// Over HTTPS the cookie is __Host- prefixed (Secure, Path=/, no Domain), so no
// subdomain or plain-HTTP page can plant or shadow it. A browser still holding
// the plain name from before stays signed in and is moved to the new name.
TEST(LoginSessions, OverHttpsTheCookieIsHostPrefixedAndTheOldNameIsMoved) {
  // Without trustProxy the X-Forwarded-Proto header below would be ignored and the server would
  // use the plain cookie name.
  TestServer server([](ServerConfig& c) { c.trustProxy = true; });
  HttpClient client(server.url);
  const std::vector<std::string> https = {"X-Forwarded-Proto: https"};
  std::string form = R"({"displayName":"H","email":"host@example.org","password":"Secret-pass-123"})";
  auto created = client.request("POST", "/api/auth/register", &form, "application/json", https);
  ASSERT_EQ(created.status, 201);
  std::smatch found;
  // The match results point into the string that was searched, so the header needs a named
  // variable that outlives the reading of found[1].
  std::string setCookie = created.header("set-cookie");
  ASSERT_TRUE(std::regex_match(
      setCookie, found,
      std::regex(R"(__Host-korvane_session=([A-Za-z0-9_-]{43}); Path=/; Max-Age=\d+; HttpOnly; SameSite=Lax; Secure)")))
      << setCookie;
  const std::string token = found[1];

  // Copies the HTTPS header list and adds one hand-written Cookie header, leaving the shared list
  // unchanged for the next request.
  auto withHeaders = [&](const std::string& cookie) {
    std::vector<std::string> headers = https;
    headers.push_back("Cookie: " + cookie);
    return headers;
  };
  // A fresh client for each request: no cookie jar adds to the Cookie header under test.
  auto browser = [&] { return std::make_unique<HttpClient>(server.url); };
  auto current = browser()->get("/api/auth/me", withHeaders("__Host-korvane_session=" + token));
  EXPECT_EQ(current.json()["account"]["email"], "host@example.org");
  // A browser already on the prefixed name gets no Set-Cookie at all, as there is nothing to move.
  EXPECT_TRUE(setCookies(current).empty());

  // The old name: still signed in, and the answer moves the token.
  auto old = browser()->get("/api/auth/me", withHeaders("korvane_session=" + token));
  EXPECT_EQ(old.json()["account"]["email"], "host@example.org");
  // Two headers in this order: the same token under the new name, then an empty value with
  // Max-Age=0 to remove the old one. The session lifetime is kept in milliseconds and Max-Age is
  // in seconds, hence the division by 1000.
  const std::vector<std::string> moved = {
      "__Host-korvane_session=" + token + "; Path=/; Max-Age=" + std::to_string(server.config.sessionAbsoluteMs / 1000) +
          "; HttpOnly; SameSite=Lax; Secure",
      "korvane_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax; Secure"};
  EXPECT_EQ(setCookies(old), moved);
  // An upload under the old name passes the check made before its body is read.
  std::string save = R"({"kind":"STORY","payload":{"savedAt":1}})";
  // Sent with the plain name alone, so the 201 shows that the upload route accepts the old cookie
  // too, not just the account lookup.
  auto uploaded = browser()->request("PUT", "/api/cloud-saves/story-1", &save, "application/json",
                                  withHeaders("korvane_session=" + token));
  EXPECT_EQ(uploaded.status, 201) << uploaded.body;
  // Both names at once: the prefixed one counts, the plain one is cleared.
  auto both = browser()->get("/api/auth/me", withHeaders("korvane_session=stale; __Host-korvane_session=" + token));
  EXPECT_EQ(both.json()["account"]["email"], "host@example.org");
  // Only the second of the two headers is expected: the prefixed cookie is already in place and
  // needs no reissue.
  EXPECT_EQ(setCookies(both), std::vector<std::string>{moved[1]});

  // Sign-out over HTTPS clears the prefixed name.
  auto out = browser()->request("POST", "/api/auth/logout", &form, "application/json",
                             withHeaders("__Host-korvane_session=" + token));
  EXPECT_EQ(setCookies(out),
            std::vector<std::string>{"__Host-korvane_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax; Secure"});
  // The session must also be gone on the server, so the token is replayed after the sign-out that
  // cleared its cookie.
  EXPECT_EQ(browser()->get("/api/auth/me", withHeaders("__Host-korvane_session=" + token)).json()["account"], nullptr);
  // Over plain HTTP nothing is moved: browsers refuse the prefix there.
  EXPECT_TRUE(setCookies(browser()->get("/api/auth/me", {"Cookie: korvane_session=" + token})).empty());
}

// Each address may open only so many accounts an hour; a refused or
// malformed request does no lookup and no hashing.
TEST(Registration, EachAddressOpensOnlySoManyAccountsAnHour) {
  TestServer server([](ServerConfig& c) {
    c.trustProxy = true;  // the proxy names the address, so one test can be many clients
    c.registerLimitPerHour = 3;
  });
  // Registers from a chosen address through a new client each time, so calls share no cookies and
  // what links them is the forwarded address. The default password is valid; pass another to
  // provoke a refusal.
  auto from = [&](const std::string& address, const std::string& email, const std::string& password = "Secret-pass-123") {
    HttpClient client(server.url);
    std::string form = Json{{"displayName", "R"}, {"email", email}, {"password", password}}.dump();
    return client.request("POST", "/api/auth/register", &form, "application/json", {"X-Forwarded-For: " + address});
  };
  const std::string farm = "203.0.113.9";
  // Requests the rules refuse are not counted.
  EXPECT_EQ(from(farm, "r0@example.org", "short1").status, 400);
  EXPECT_EQ(from(farm, "not-an-email").status, 400);
  // All three must succeed, which also proves the two refused requests above took nothing from the
  // share of three.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(from(farm, "r" + std::to_string(i) + "@example.org").status, 201) << i;
  auto refused = from(farm, "r4@example.org");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.error(), "Too many new accounts from this address. Try again later.");
  // One account comes back every 20 minutes.
  int64_t wait = std::stoll(refused.header("retry-after"));
  // Three accounts an hour means one every 3600 / 3 = 1200 seconds. The wait is at most that and
  // shrinks with the time already spent, so the lower bound leaves nearly 200 seconds for a slow
  // machine.
  EXPECT_GT(wait, 1000);
  EXPECT_LE(wait, 1200);
  // Probing for taken emails counts too.
  EXPECT_EQ(from(farm, "r1@example.org").status, 429);
  // The refused attempt above left r4 unregistered, so another address with its own share can
  // still open it.
  EXPECT_EQ(from("203.0.113.10", "r4@example.org").status, 201);
  // Signing in is not registering.
  HttpClient existing(server.url);
  EXPECT_EQ(existing.login("r1@example.org").status, 200);
}

TEST(LoginSessions, ListRevokeAndSignOutOtherDevices) {
  TestServer server;
  HttpClient laptop(server.url);
  ASSERT_EQ(laptop.registerAccount("devices@example.org").status, 201);
  HttpClient phone(server.url);
  ASSERT_EQ(phone.login("devices@example.org").status, 200);
  HttpClient tablet(server.url);
  ASSERT_EQ(tablet.login("devices@example.org").status, 200);
  // A second, unrelated account: it must be unable to revoke the first one's sessions and must
  // stay signed in through everything below.
  HttpClient someoneElse(server.url);
  ASSERT_EQ(someoneElse.registerAccount("else@example.org").status, 201);

  Json sessions = laptop.get("/api/auth/sessions").json()["sessions"];
  ASSERT_EQ(sessions.size(), 3u);
  int current = 0;
  for (const Json& s : sessions) {
    // The flag adds 0 or 1, so the sum counts the sessions marked current. Exactly one may be: the
    // one making the request.
    current += s["current"].get<bool>();
    EXPECT_EQ(s["userAgent"], "KorvaneTest/1.0");
    EXPECT_EQ(s["ipAddress"], "127.0.0.1");
    EXPECT_TRUE(s["createdAt"].is_string());
    EXPECT_FALSE(s.contains("tokenHash"));
  }
  EXPECT_EQ(current, 1);

  // Revoke the phone from the laptop.
  std::string phoneId;
  // The phone has to ask for its own id. In the laptop's list the three sessions share the same
  // user agent and address, and the current flag there marks the laptop.
  Json phoneSessions = phone.get("/api/auth/sessions").json()["sessions"];
  for (const Json& s : phoneSessions) {
    if (s["current"] == true) phoneId = s["id"];
  }
  ASSERT_FALSE(phoneId.empty());
  // The answer for someone else's session is the same 404 as for an unknown id, so it does not
  // confirm that the session exists.
  EXPECT_EQ(someoneElse.del("/api/auth/sessions/" + phoneId).status, 404) << "only the owner of a session revokes it";
  EXPECT_TRUE(phone.me()["account"].is_object());
  EXPECT_EQ(laptop.del("/api/auth/sessions/" + phoneId).status, 200);
  EXPECT_EQ(phone.me()["account"], nullptr);
  // The session is already gone, so revoking it again counts as not found rather than succeeding
  // twice.
  EXPECT_EQ(laptop.del("/api/auth/sessions/" + phoneId).status, 404);
  EXPECT_EQ(laptop.del("/api/auth/sessions/no-such-session").status, 404);

  // Sign out every other device.
  ASSERT_EQ(phone.login("devices@example.org").status, 200);
  auto others = laptop.post("/api/auth/logout-all");
  EXPECT_EQ(others.status, 200);
  EXPECT_EQ(others.json()["signedOut"], 2);
  EXPECT_EQ(phone.me()["account"], nullptr);
  EXPECT_EQ(tablet.me()["account"], nullptr);
  EXPECT_EQ(laptop.me()["account"]["email"], "devices@example.org");
  EXPECT_EQ(laptop.get("/api/auth/sessions").json()["sessions"].size(), 1u);
  EXPECT_TRUE(someoneElse.me()["account"].is_object());

  HttpClient signedOut(server.url);
  EXPECT_EQ(signedOut.post("/api/auth/logout-all").status, 401);
  EXPECT_EQ(signedOut.get("/api/auth/sessions").status, 401);
}

TEST(LoginSessions, EndAtTheirAbsoluteAndIdleExpiry) {
  // Runs the same steps twice with one of the two limits cut to 1.5 seconds and the other left at
  // its configured value, so each kind of expiry is seen on its own.
  for (bool idle : {false, true}) {
    SCOPED_TRACE(idle ? "idle" : "absolute");
    // The conditional picks the field itself, not its value, so the assignment shortens the idle
    // limit in one round and the absolute limit in the other.
    TestServer server([idle](ServerConfig& c) {
      (idle ? c.sessionIdleMs : c.sessionAbsoluteMs) = 1500;
    });
    HttpClient client(server.url);
    ASSERT_EQ(client.registerAccount("expiry@example.org").status, 201);
    EXPECT_TRUE(client.me()["account"].is_object());
    // Waits for the change instead of sleeping a fixed time, so a slow machine delays the test but
    // does not break it.
    EXPECT_TRUE(eventually([&] { return client.me()["account"].is_null(); }));
    EXPECT_EQ(client.get("/api/auth/sessions").status, 401);
  }
}

TEST(Throttling, FailedSignInsPerAccountGive429UntilTheWindowPasses) {
  // The window must outlast the attempts themselves even on a loaded
  // machine (it was 2 s, and under load the sixth attempt fell outside it).
  TestServer server([](ServerConfig& c) {
    c.throttleWindowMs = 6000;
    c.throttlePerAccount = 5;
    // Set above the per-account limit of 5, so the five failures below fill the account's count
    // and leave the address under its own.
    c.throttlePerAddress = 8;
  });
  HttpClient client(server.url);
  ASSERT_EQ(client.registerAccount("target@example.org").status, 201);
  client.post("/api/auth/logout");
  const std::string throttled = "Too many sign-in attempts. Try again later.";

  for (int i = 0; i < 5; ++i) EXPECT_EQ(client.login("target@example.org", "Wrong-pass-123").status, 401);
  auto blocked = client.login("target@example.org");  // even the right password waits
  EXPECT_EQ(blocked.status, 429);
  EXPECT_EQ(blocked.error(), throttled);
  EXPECT_EQ(client.me()["account"], nullptr);
  // These retries use the right password, and while they are refused they must not count as new
  // failures, or the polling could keep the account blocked.
  EXPECT_TRUE(eventually([&] { return client.login("target@example.org").status == 200; }));
  client.post("/api/auth/logout");
}

TEST(Throttling, FailedSignInsFromOneAddressOverManyAccountsGive429UntilTheWindowPasses) {
  // A server of its own: failures left in the window by another test's
  // attempts (from the same address) would count here.
  TestServer server([](ServerConfig& c) {
    c.throttleWindowMs = 10000;  // eight Argon2id checks fit in it under load
    c.throttlePerAccount = 5;
    c.throttlePerAddress = 8;
  });
  HttpClient client(server.url);
  ASSERT_EQ(client.registerAccount("target@example.org").status, 201);
  client.post("/api/auth/logout");

  for (int i = 0; i < 8; ++i) {
    // Eight different emails, so each collects a single failure, well under the limit of 5. Only
    // the total for the address reaches its limit of 8.
    EXPECT_EQ(client.login("spray" + std::to_string(i) + "@example.org", "Wrong-pass-123").status, 401);
  }
  // The target account has no failures of its own and the password is right, so the 429 can come
  // from the address count alone.
  auto blocked = client.login("target@example.org");
  EXPECT_EQ(blocked.status, 429);
  EXPECT_EQ(blocked.error(), "Too many sign-in attempts. Try again later.");
  EXPECT_TRUE(eventually([&] { return client.login("target@example.org").status == 200; }));
}

TEST(Throttling, ParallelWrongPasswordsGetNoMoreGuessesThanTheLimit) {
  constexpr int LIMIT = 3;
  constexpr int GUESSES = 12;
  TestServer server([](ServerConfig& c) {
    c.throttlePerAccount = LIMIT;
    // Far above the 12 guesses, so the address limit cannot be what refuses them.
    c.throttlePerAddress = 100;
    // Enough Argon2id work that the guesses overlap in the server's workers:
    // each arrives while the first ones are still being verified.
    c.passwordMemLimitBytes = 16 * 1024 * 1024;
  });
  {
    HttpClient owner(server.url);
    ASSERT_EQ(owner.registerAccount("parallel@example.org").status, 201);
  }
  std::vector<std::unique_ptr<HttpClient>> clients;
  // One client per thread, built before the race starts, so setting them up does not spread the
  // guesses out in time.
  for (int i = 0; i < GUESSES; ++i) clients.push_back(std::make_unique<HttpClient>(server.url));
  // Sized up front so that each thread writes just its own element. The vector does not grow while
  // threads run, and no lock is needed.
  std::vector<long> statuses(GUESSES);
  // Holds the threads until all 12 have arrived, then lets them go together. Its count must equal
  // the number of threads: with fewer threads they would wait forever.
  std::latch start(GUESSES);
  std::vector<std::thread> threads;
  for (int i = 0; i < GUESSES; ++i) {
    // i is captured by value, since a reference would see the loop counter move on while the
    // threads run.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      statuses[i] = clients[i]->login("parallel@example.org", "Wrong-pass-" + std::to_string(i)).status;
    });
  }
  // The statuses may be read only after the joins, which make the threads' writes visible here.
  for (std::thread& t : threads) t.join();
  // Every guess beyond the limit is refused before its password is looked at.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 401L), LIMIT);
  // With 3 answers of 401 and 12 - 3 = 9 of 429 all guesses are accounted for, so no other status
  // can have slipped in.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429L), GUESSES - LIMIT);
  // The right password is refused as well, which shows that the parallel guesses were really
  // recorded against the account.
  EXPECT_EQ(clients[0]->login("parallel@example.org").status, 429);
}

TEST(Throttling, SignInsSweepAwayAttemptsPastTheWindow) {
  TestServer server;  // a window of one hour
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const int64_t hour = 60 * 60 * 1000;
  // The test's own handle on the server's store: attempts written here are seen by the server's
  // next sign-in, and the effect of that sign-in can be read back.
  auto store = server.openOwnStore();
  // Attempts are planted with chosen times: two are two hours old, past the one-hour window, and
  // one is half an hour old, inside it. The keys must have the same form the server writes, or the
  // final check on someone-else would find nothing.
  ASSERT_TRUE(store->reserveLoginAttempt("login:email:old@example.org", now - 2 * hour, 0, 100));
  ASSERT_TRUE(store->reserveLoginAttempt("login:ip:192.0.2.7", now - 2 * hour, 0, 100));
  ASSERT_TRUE(store->reserveLoginAttempt("login:email:recent@example.org", now - hour / 2, 0, 100));

  HttpClient client(server.url);
  // A single failed sign-in for an unrelated email must sweep the old attempts of other keys, by
  // email and by address alike.
  EXPECT_EQ(client.login("someone-else@example.org", "Wrong-pass-123").status, 401);
  // Counting from time 0 takes in attempts of any age, so a zero means the old one was removed,
  // not merely left outside the window.
  EXPECT_EQ(store->loginFailuresSince("login:email:old@example.org", 0), 0);
  EXPECT_EQ(store->loginFailuresSince("login:ip:192.0.2.7", 0), 0);
  EXPECT_EQ(store->loginFailuresSince("login:email:recent@example.org", 0), 1);
  EXPECT_EQ(store->loginFailuresSince("login:email:someone-else@example.org", 0), 1);
}

/** The audit entries of one action, newest first, read from the server's store. */
std::vector<AuditEntry> auditOf(const TestServer& server, const std::string& action) {
  std::vector<AuditEntry> found;
  // The limit of 500 applies to entries of all actions before the filter, so a test that logs more
  // than that could miss matches.
  for (const AuditEntry& entry : server.openOwnStore()->listAudit(500)) {
    if (entry.action == action) found.push_back(entry);
  }
  return found;
}

TEST(PasswordChange, NeedsTheCurrentPasswordAndAGoodNewOneThenEndsEveryOtherSession) {
  TestServer server;
  const std::string oldPassword = "Secret-pass-123";
  const std::string newPassword = "Harbour-lights-2031";
  HttpClient laptop(server.url);
  ASSERT_EQ(laptop.registerAccount("changer@example.org", oldPassword).status, 201);
  HttpClient phone(server.url);
  ASSERT_EQ(phone.login("changer@example.org", oldPassword).status, 200);
  HttpClient tablet(server.url);
  ASSERT_EQ(tablet.login("changer@example.org", oldPassword).status, 200);
  HttpClient someoneElse(server.url);
  ASSERT_EQ(someoneElse.registerAccount("else@example.org").status, 201);

  struct Case {
    Json body;
    long status;
    std::string error;
  };
  // The bodies cover missing fields, a weak, common or unchanged new password, and a wrong current
  // one. Only the case with "Not-the-password-9" fails on the current password, which is why a
  // single audit entry is expected after the loop.
  const std::vector<Case> refused = {
      {{{"newPassword", newPassword}}, 400, "Missing field: currentPassword."},
      {{{"currentPassword", oldPassword}}, 400, "Missing field: newPassword."},
      {{{"currentPassword", oldPassword}, {"newPassword", "short1"}}, 400,
       "Password must be 10 to 128 characters with a letter and a number."},
      {{{"currentPassword", oldPassword}, {"newPassword", "Monkey123456"}}, 400, TOO_COMMON},
      {{{"currentPassword", "Not-the-password-9"}, {"newPassword", newPassword}}, 403,
       "The current password is not correct."},
      {{{"currentPassword", oldPassword}, {"newPassword", oldPassword}}, 400,
       "Choose a new password that differs from the current one."},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.body.dump());
    auto res = laptop.post("/api/profile/password", c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.error(), c.error);
  }
  // A refused change changes nothing: every device stays, the old password still signs in.
  EXPECT_TRUE(phone.me()["account"].is_object());
  EXPECT_TRUE(laptop.me()["account"].is_object());
  // This check opens a session of its own and leaves it open. It is the third session counted when
  // the change succeeds below.
  EXPECT_EQ(HttpClient(server.url).login("changer@example.org", oldPassword).status, 200);
  EXPECT_EQ(auditOf(server, "AUTH_PASSWORD_CHANGE_FAILED").size(), 1u);

  HttpClient signedOut(server.url);
  EXPECT_EQ(signedOut.post("/api/profile/password", {{"currentPassword", oldPassword}, {"newPassword", newPassword}})
                .status,
            401);

  auto changed = laptop.post("/api/profile/password", {{"currentPassword", oldPassword}, {"newPassword", newPassword}});
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(changed.json()["signedOut"], 3) << "the phone, the tablet and the check above";
  // This device stays signed in; every other session of the account has ended.
  EXPECT_EQ(laptop.me()["account"]["email"], "changer@example.org");
  // Only the laptop's session is left, so the change ended the others without signing out the
  // device that made it.
  EXPECT_EQ(laptop.get("/api/auth/sessions").json()["sessions"].size(), 1u);
  EXPECT_EQ(phone.me()["account"], nullptr);
  EXPECT_EQ(tablet.me()["account"], nullptr);
  EXPECT_TRUE(someoneElse.me()["account"].is_object());

  EXPECT_EQ(phone.login("changer@example.org", oldPassword).status, 401);
  EXPECT_EQ(phone.login("changer@example.org", newPassword).status, 200);

  auto entries = auditOf(server, "AUTH_PASSWORD_CHANGED");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].actorEmail, "changer@example.org");
  EXPECT_EQ(Json::parse(entries[0].detailsJson)["sessionsEnded"], 3);
  // Covers entries of all actions, not just password changes, so a password written into the
  // details of a sign-in or registration would be found too.
  for (const AuditEntry& entry : server.openOwnStore()->listAudit(500)) {
    // The last value is spelled as a std::string because the braced list needs a single element
    // type; a bare literal beside the two strings would not compile.
    for (const std::string& secret : {oldPassword, newPassword, std::string("Not-the-password-9")}) {
      EXPECT_EQ(entry.detailsJson.find(secret), std::string::npos) << entry.action;
    }
  }
}

TEST(Throttling, WrongCurrentPasswordsCountWithFailedSignIns) {
  TestServer server([](ServerConfig& c) {
    c.throttlePerAccount = 3;
    c.throttlePerAddress = 100;
  });
  HttpClient client(server.url);
  ASSERT_EQ(client.registerAccount("guarded@example.org").status, 201);
  // The stored hash is copied now and compared at the end, which catches a change that the sign-in
  // answers alone might not reveal.
  const std::string hashBefore = server.openOwnStore()->accountByEmail("guarded@example.org")->passwordHash;
  // The new password is acceptable, so the wrong current password is the one reason for refusal
  // and gives 403.
  const Json wrong = {{"currentPassword", "Wrong-pass-123"}, {"newPassword", "Harbour-lights-2031"}};
  // One failed sign-in and two wrong current passwords fill the account's three.
  EXPECT_EQ(HttpClient(server.url).login("guarded@example.org", "Wrong-pass-123").status, 401);
  EXPECT_EQ(client.post("/api/profile/password", wrong).status, 403);
  EXPECT_EQ(client.post("/api/profile/password", wrong).status, 403);

  // The right current password is sent this time and still gets 429, so the limit is applied
  // whether or not the password is correct.
  auto blocked = client.post("/api/profile/password",
                             {{"currentPassword", "Secret-pass-123"}, {"newPassword", "Harbour-lights-2031"}});
  EXPECT_EQ(blocked.status, 429);
  EXPECT_EQ(blocked.error(), "Too many wrong passwords. Try again later.");
  // The block works both ways: failures collected on the password form also stop sign-ins to the
  // account.
  EXPECT_EQ(HttpClient(server.url).login("guarded@example.org").status, 429);
  // Still signed in, with the old password.
  EXPECT_TRUE(client.me()["account"].is_object());
  EXPECT_EQ(server.openOwnStore()->accountByEmail("guarded@example.org")->passwordHash, hashBefore);
}

TEST(Suspension, SuspendedAccountsLoseTheirSessionsAndCannotSignIn) {
  // The code set here must match the setupCode in the bootstrap request below, which creates the
  // owner account that does the suspending.
  TestServer server([](ServerConfig& c) { c.ownerSetupCode = "code-for-suspension"; });
  HttpClient owner(server.url);
  ASSERT_EQ(owner.post("/api/auth/bootstrap-owner", {{"displayName", "Owner"},
                                                      {"email", "owner@example.org"},
                                                      {"password", "Owner-pass-123"},
                                                      {"setupCode", "code-for-suspension"}})
                .status,
            201);
  HttpClient player(server.url);
  auto created = player.registerAccount("rule-breaker@example.org");
  std::string id = created.json()["account"]["id"];
  HttpClient playerPhone(server.url);
  ASSERT_EQ(playerPhone.login("rule-breaker@example.org").status, 200);

  auto suspend = owner.patch("/api/owner/accounts/" + id,
                             {{"role", "PLAYER"}, {"status", "SUSPENDED"}, {"communityPublishingAllowed", false}});
  ASSERT_EQ(suspend.status, 200) << suspend.body;
  // No new sign-in happens in between: both open sessions stop working as soon as the suspension
  // is saved.
  EXPECT_EQ(player.me()["account"], nullptr);
  EXPECT_EQ(playerPhone.me()["account"], nullptr);
  EXPECT_EQ(player.put("/api/cloud-saves/story-1", {{"kind", "STORY"}, {"payload", {{"a", 1}}}}).status, 401);
  // The password is right, so the refusal comes from the suspension: 403 with its own message, and
  // no session is opened.
  auto refused = player.login("rule-breaker@example.org");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.error(), "This account is suspended.");
  EXPECT_EQ(player.me()["account"], nullptr);
  // A wrong password still reads as a wrong password.
  EXPECT_EQ(player.login("rule-breaker@example.org", "Wrong-pass-123").status, 401);

  // The role and publishing fields are left out here, so an update may carry just the field it
  // changes.
  ASSERT_EQ(owner.patch("/api/owner/accounts/" + id, {{"status", "ACTIVE"}}).status, 200);
  EXPECT_EQ(player.login("rule-breaker@example.org").status, 200);
}

}  // namespace
}  // namespace korvane::server::testing
