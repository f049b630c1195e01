// The one-time owner setup and the owner console, over real sockets: the
// role is checked on the server for every /api/owner call.
#include <algorithm>

#include "server_test_support.h"

namespace korvane::server::testing {
namespace {

// The audit log test also searches the log text for this string, so it must stay distinctive
// enough not to turn up there by chance.
const char* const SETUP_CODE = "correct-setup-code-7d1c";

// Builds a complete setup form in which only the email and the code vary. The audit log test looks
// for this same password in the log, so a change here has to be made there too, or that check
// passes without checking anything.
Json ownerForm(const std::string& email, const std::string& code) {
  return {{"displayName", "Platform Owner"}, {"email", email}, {"password", "Owner-pass-123"}, {"setupCode", code}};
}

// The order of the steps carries the test: wrong codes come first, while no owner exists, then the
// right code succeeds once, and then the same right code fails because an owner is there.
TEST(OwnerBootstrap, OnlyWithACodeOnlyOnceAndOnlyWithTheRightCode) {
  {
    // The inner block ends this server before the next one is built. Its config sets no setup code
    // and the form sends an empty one. The answer must be the "not enabled" refusal, so an empty
    // code never counts as matching an unset one.
    TestServer noCode;
    HttpClient client(noCode.url);
    Json status = client.get("/api/auth/status").json();
    EXPECT_EQ(status,
              (Json{{"ownerBootstrapAvailable", false}, {"ownerExists", false}, {"identityBackend", noCode.backend()}}));
    auto res = client.post("/api/auth/bootstrap-owner", ownerForm("owner@example.org", ""));
    EXPECT_EQ(res.status, 403);
    EXPECT_EQ(res.error(), "System Owner setup is not enabled on this server.");
    EXPECT_EQ(client.me()["account"], nullptr);
  }

  TestServer server([](ServerConfig& c) { c.ownerSetupCode = SETUP_CODE; });
  HttpClient client(server.url);
  EXPECT_EQ(client.get("/api/auth/status").json()["ownerBootstrapAvailable"], true);

  // Besides the empty and the unrelated code, these are near misses: the right code with one
  // character added at the end, and the right code without its first character. A comparison of
  // only a prefix or a suffix would let one of them in. WrongCodesAreThrottled shows that five
  // wrong codes block the next attempt, so a fifth entry here could turn the later 201 into a 429.
  const std::string wrongCodes[] = {"", "wrong", std::string(SETUP_CODE) + "x", std::string(SETUP_CODE).substr(1)};
  for (const std::string& code : wrongCodes) {
    SCOPED_TRACE(code);
    auto res = client.post("/api/auth/bootstrap-owner", ownerForm("owner@example.org", code));
    EXPECT_EQ(res.status, 403);
    EXPECT_EQ(res.error(), "The setup code is not correct.");
  }
  EXPECT_EQ(client.me()["account"], nullptr);
  // This form lacks both password and setup code and gets 400, not 403. It must not use up the one
  // setup either, since the next request still has to succeed.
  EXPECT_EQ(client.post("/api/auth/bootstrap-owner", {{"displayName", "X"}, {"email", "o@example.org"}}).status, 400);

  auto created = client.post("/api/auth/bootstrap-owner", ownerForm("owner@example.org", SETUP_CODE));
  ASSERT_EQ(created.status, 201) << created.body;
  Json owner = created.json()["account"];
  EXPECT_EQ(owner["role"], "SYSTEM_OWNER");
  for (const char* e : {"CLOUD_SAVES", "BYPASS_STORY_LOCKS", "DEVELOPER_TOOLS", "SERVER_ADMIN"}) {
    EXPECT_NE(std::find(owner["entitlements"].begin(), owner["entitlements"].end(), e), owner["entitlements"].end()) << e;
  }
  // Nobody logged in: the setup request itself signs its client in.
  EXPECT_EQ(client.me()["account"]["role"], "SYSTEM_OWNER");
  EXPECT_EQ(client.get("/api/auth/status").json(),
            (Json{{"ownerBootstrapAvailable", false}, {"ownerExists", true}, {"identityBackend", server.backend()}}));

  // A fresh client carries no session from the first one, so the 409 comes from the existing owner
  // and not from who is asking. The code is still the right one, which shows that knowing it is
  // not enough once an owner exists.
  HttpClient second(server.url);
  auto again = second.post("/api/auth/bootstrap-owner", ownerForm("second@example.org", SETUP_CODE));
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.error(), "A System Owner already exists.");
  EXPECT_EQ(second.me()["account"], nullptr);
}

// The setup code is right here, so the password is the only reason left for the refusal. The
// sample has upper and lower case, digits and symbols, so a rule that only counts character
// classes would accept it.
TEST(OwnerBootstrap, ACommonPasswordIsRefused) {
  TestServer server([](ServerConfig& c) { c.ownerSetupCode = SETUP_CODE; });
  HttpClient client(server.url);
  Json form = ownerForm("owner@example.org", SETUP_CODE);
  form["password"] = "Admin2024!!";
  auto res = client.post("/api/auth/bootstrap-owner", form);
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.error(), "This password is too common. Choose another.");
  EXPECT_EQ(client.get("/api/auth/status").json()["ownerExists"], false);
  // The refused attempt leaves setup open: the same client, email and code succeed once the
  // password is acceptable.
  EXPECT_EQ(client.post("/api/auth/bootstrap-owner", ownerForm("owner@example.org", SETUP_CODE)).status, 201);
}

TEST(OwnerBootstrap, WrongCodesAreThrottled) {
  TestServer server([](ServerConfig& c) {
    c.ownerSetupCode = SETUP_CODE;
    // The window is cut to two seconds so that the test can wait it out. The five guesses and the
    // blocked attempt must all fall inside it, so a much smaller value would make the 429 below
    // unreliable on a slow machine.
    c.throttleWindowMs = 2000;
  });
  HttpClient client(server.url);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(client.post("/api/auth/bootstrap-owner", ownerForm("o@example.org", "guess")).status, 403);
  }
  // The sixth attempt has the right code and is still refused, so the throttle decides before the
  // code can help. Otherwise a guesser would still get in by hitting the right code while blocked.
  auto blocked = client.post("/api/auth/bootstrap-owner", ownerForm("o@example.org", SETUP_CODE));
  EXPECT_EQ(blocked.status, 429);
  EXPECT_EQ(client.get("/api/auth/status").json()["ownerExists"], false);
  // The condition has a side effect: the first call that gets 201 creates the owner, and one more
  // call after that would get 409. It must therefore count as met on the first success.
  EXPECT_TRUE(eventually(
      [&] { return client.post("/api/auth/bootstrap-owner", ownerForm("o@example.org", SETUP_CODE)).status == 201; }));
}

// Gives each test a server with one owner and one player, both already signed in. The counts in
// the tests (two accounts, two login sessions, one session for the player) start from this state,
// so another account or login added here changes them.
class OwnerConsole : public ::testing::Test {
 protected:
  OwnerConsole() : server([](ServerConfig& c) { c.ownerSetupCode = SETUP_CODE; }), owner(server.url), player(server.url) {
    auto created = owner.post("/api/auth/bootstrap-owner", ownerForm("owner@example.org", SETUP_CODE));
    ownerId = created.json()["account"]["id"];
    playerId = player.registerAccount("player@example.org").json()["account"]["id"];
  }
  // The server has to be declared before the two clients: members are built in declaration order
  // and the clients read its url. For the same reason it is destroyed after them.
  TestServer server;
  HttpClient owner;
  HttpClient player;
  std::string ownerId;
  std::string playerId;
};

TEST_F(OwnerConsole, EveryOwnerEndpointIsRefusedToAPlayerAndToTheSignedOut) {
  struct Call {
    const char* method;
    std::string path;
    Json body;
  };
  // The bodies name real flags, roles and actions, so that a refusal comes from the caller's role
  // and not from a malformed request. One row has the player trying to promote their own account,
  // and others aim at the owner's account. A new owner endpoint needs its own row here to be
  // covered.
  const std::vector<Call> calls = {
      {"GET", "/api/owner/summary", nullptr},
      {"GET", "/api/owner/accounts", nullptr},
      {"GET", "/api/owner/audit?limit=100", nullptr},
      {"PATCH", "/api/owner/feature-flags", {{"maintenanceMode", true}}},
      {"PATCH", "/api/owner/accounts/" + playerId, {{"role", "ADMINISTRATOR"}, {"status", "ACTIVE"}}},
      {"PATCH", "/api/owner/accounts/" + ownerId, {{"status", "SUSPENDED"}}},
      {"POST", "/api/owner/authorize", {{"action", "VIEW_TRUE_STATE"}}},
      {"POST", "/api/owner/accounts/" + playerId + "/sign-out", Json::object()},
      {"POST", "/api/owner/accounts/" + ownerId + "/sign-out", Json::object()},
  };
  HttpClient signedOut(server.url);
  for (const Call& call : calls) {
    SCOPED_TRACE(std::string(call.method) + " " + call.path);
    // A null body marks the GET rows. The other rows send their body, even when it is only an
    // empty object.
    auto asPlayer = call.body.is_null() ? player.get(call.path) : player.send(call.method, call.path, call.body);
    EXPECT_EQ(asPlayer.status, 403);
    EXPECT_EQ(asPlayer.error(), "System Owner access required.");
    auto anonymous = call.body.is_null() ? signedOut.get(call.path) : signedOut.send(call.method, call.path, call.body);
    // The two refusals differ on purpose: 401 when nobody is signed in, 403 when somebody is but
    // lacks the role.
    EXPECT_EQ(anonymous.status, 401);
  }
  // Nothing changed, and both are still signed in.
  EXPECT_EQ(player.me()["account"]["role"], "PLAYER");
  EXPECT_EQ(owner.me()["account"]["status"], "ACTIVE");
  // One of the refused calls tried to switch this flag on, so a handler that wrote first and
  // checked the role afterwards would show up here.
  EXPECT_EQ(player.me()["featureFlags"]["maintenanceMode"], false);
}

// Runs every refusal first, then checks that no row moved, and only then makes the changes that
// are allowed. The final part depends on the accounts still being as the fixture made them.
TEST_F(OwnerConsole, AccountRowRules) {
  // A second owner, made the only way one can be: directly in the store.
  {
    auto store = server.openOwnStore();
    Account other;
    other.id = "second-owner-id";
    other.email = "second-owner@example.org";
    other.passwordHash = "$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHRzYWx0$aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaA";
    other.role = "SYSTEM_OWNER";
    other.status = "ACTIVE";
    other.createdAtMs = 1;
    other.displayName = "Other Owner";
    ASSERT_TRUE(store->createAccount(other));
  }
  struct Case {
    std::string who;
    Json body;
    long status;
    std::string error;
  };
  // The first two rows send role and status together with just one of them changed, and the
  // message names the changed one. The owner's own role sent back unchanged is therefore no error,
  // but SUSPENDED against the stored ACTIVE is. For the second owner even the publishing flag is
  // refused. The string "yes" gets 400 and is not read as true.
  const std::vector<Case> cases = {
      {ownerId, {{"role", "SYSTEM_OWNER"}, {"status", "SUSPENDED"}}, 403, "You cannot change your own status."},
      {ownerId, {{"role", "PLAYER"}, {"status", "ACTIVE"}}, 403, "You cannot change your own role."},
      {"second-owner-id", {{"role", "SYSTEM_OWNER"}, {"status", "SUSPENDED"}}, 403,
       "Another System Owner's account cannot be changed."},
      {"second-owner-id", {{"communityPublishingAllowed", true}}, 403, "Another System Owner's account cannot be changed."},
      {playerId, {{"role", "SYSTEM_OWNER"}, {"status", "ACTIVE"}}, 403, "The SYSTEM_OWNER role cannot be assigned."},
      {playerId, {{"role", "WIZARD"}}, 400, "Unknown role."},
      {playerId, {{"status", "BANNED"}}, 400, "Status must be ACTIVE or SUSPENDED."},
      {playerId, {{"communityPublishingAllowed", "yes"}}, 400, "Field communityPublishingAllowed must be true or false."},
      {"no-such-account", {{"status", "ACTIVE"}}, 404, "Account not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who + " " + c.body.dump());
    auto res = owner.patch("/api/owner/accounts/" + c.who, c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.error(), c.error);
  }
  Json accounts = owner.get("/api/owner/accounts").json()["accounts"];
  // Three accounts: the owner, the player and the second owner. The loop then shows that no
  // refused request was applied in part, for example by storing the publishing flag before
  // refusing.
  ASSERT_EQ(accounts.size(), 3u);
  for (const Json& a : accounts) {
    EXPECT_EQ(a["status"], "ACTIVE");
    EXPECT_EQ(a["communityPublishingAllowed"], false);
    EXPECT_EQ(a["role"], a["id"] == playerId ? "PLAYER" : "SYSTEM_OWNER");
  }

  // What the owner may do: the own publishing flag (role and status as they are),
  // and any role but SYSTEM_OWNER for others, with the entitlements following.
  EXPECT_EQ(owner.patch("/api/owner/accounts/" + ownerId,
                        {{"role", "SYSTEM_OWNER"}, {"status", "ACTIVE"}, {"communityPublishingAllowed", true}})
                .status,
            200);
  auto promoted = owner.patch("/api/owner/accounts/" + playerId,
                              {{"role", "CREATOR"}, {"status", "ACTIVE"}, {"communityPublishingAllowed", true}});
  ASSERT_EQ(promoted.status, 200);
  // The player has not logged in again, so a role change reaches a session that is already open.
  Json me = player.me()["account"];
  EXPECT_EQ(me["role"], "CREATOR");
  EXPECT_EQ(me["communityPublishingAllowed"], true);
  // The whole array is compared, order included, so an extra entitlement or a different order
  // fails too.
  EXPECT_EQ(me["entitlements"], Json::array({"CLOUD_SAVES", "CREATOR_TOOLS"}));
}

// The expected counts depend on the order of logins and sign-outs, so an extra login for the
// player anywhere in between shifts them.
TEST_F(OwnerConsole, SignOutEverywhereEndsEverySessionOfTheAccountAndLeavesItActive) {
  HttpClient playerPhone(server.url);
  ASSERT_EQ(playerPhone.login("player@example.org").status, 200);
  HttpClient bystander(server.url);
  ASSERT_EQ(bystander.registerAccount("bystander@example.org").status, 201);

  auto res = owner.post("/api/owner/accounts/" + playerId + "/sign-out");
  ASSERT_EQ(res.status, 200) << res.body;
  // Two sessions: the one from the fixture's registration and the one from the phone.
  EXPECT_EQ(res.json()["signedOut"], 2);
  EXPECT_EQ(player.me()["account"], nullptr);
  EXPECT_EQ(playerPhone.me()["account"], nullptr);
  EXPECT_TRUE(bystander.me()["account"].is_object());
  EXPECT_EQ(owner.me()["account"]["role"], "SYSTEM_OWNER");
  // Not suspended: the same password signs straight back in.
  Json accounts = owner.get("/api/owner/accounts").json()["accounts"];
  auto row = std::find_if(accounts.begin(), accounts.end(), [&](const Json& a) { return a["id"] == playerId; });
  ASSERT_NE(row, accounts.end());
  EXPECT_EQ((*row)["status"], "ACTIVE");
  // This login opens exactly one session, which is why the next sign-out reports 1 and the one
  // after it 0.
  EXPECT_EQ(player.login("player@example.org").status, 200);
  // Nobody left to sign out is still an answer.
  EXPECT_EQ(owner.post("/api/owner/accounts/" + playerId + "/sign-out").json()["signedOut"], 1);
  EXPECT_EQ(owner.post("/api/owner/accounts/" + playerId + "/sign-out").json()["signedOut"], 0);

  Json entries = owner.get("/api/owner/audit?limit=100").json()["entries"];
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0]["action"], "OWNER_ACCOUNT_SIGNED_OUT");
  EXPECT_EQ(entries[0]["actorEmail"], "owner@example.org");
  // The newest entry belongs to the third sign-out, which ended nothing. Such a call is logged all
  // the same, with a count of 0.
  EXPECT_EQ(entries[0]["details"],
            (Json{{"accountId", playerId}, {"email", "player@example.org"}, {"sessionsEnded", 0}}));
  int signOuts = 0;
  // The comparison adds 1 for a match and 0 otherwise. The three matches are the calls that ended
  // 2, 1 and 0 sessions.
  for (const Json& e : entries) signOuts += e["action"] == "OWNER_ACCOUNT_SIGNED_OUT";
  EXPECT_EQ(signOuts, 3);

  // A second owner, made the only way one can be: directly in the store.
  {
    auto store = server.openOwnStore();
    Account other;
    other.id = "second-owner-id";
    other.email = "second-owner@example.org";
    other.passwordHash = "$argon2id$unused";
    other.role = "SYSTEM_OWNER";
    other.status = "ACTIVE";
    other.createdAtMs = 1;
    other.displayName = "Other Owner";
    ASSERT_TRUE(store->createAccount(other));
  }
  // The body is kept as raw text here so that it reaches the server exactly as written.
  struct Case {
    std::string path;
    std::string body;
    long status;
    std::string error;
  };
  // The last row sends valid JSON that is an array, not an object. Its empty error text means that
  // the wording is left open: the loop then asks only for some message.
  const std::vector<Case> refused = {
      {"/api/owner/accounts/" + ownerId + "/sign-out", "{}", 403, "Sign out your own devices from your profile."},
      {"/api/owner/accounts/second-owner-id/sign-out", "{}", 403, "Another System Owner's account cannot be changed."},
      {"/api/owner/accounts/no-such-account/sign-out", "{}", 404, "Account not found."},
      {"/api/owner/accounts/" + playerId + "/sign-out", "[1]", 400, ""},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.path + " " + c.body);
    auto answer = owner.request("POST", c.path, &c.body);
    EXPECT_EQ(answer.status, c.status);
    if (!c.error.empty()) {
      EXPECT_EQ(answer.error(), c.error);
    }
    EXPECT_FALSE(answer.error().empty());
  }
  // The refusals ended nobody's session.
  EXPECT_EQ(owner.me()["account"]["role"], "SYSTEM_OWNER");
  EXPECT_TRUE(bystander.me()["account"].is_object());
}

// The steps before the summary and the log set up what those two must show, so adding a request in
// between can change a count or the newest entry.
TEST_F(OwnerConsole, SummaryFlagsAuthorizeAndTheAuditLog) {
  // This upload is the single cloud save that the summary counts.
  ASSERT_EQ(player.put("/api/cloud-saves/story-1", {{"kind", "STORY"}, {"payload", {{"savedAt", 1}}}}).status, 201);
  // The wrong password is tried from a separate client, which leaves the player's own session
  // alone. It adds an AUTH_LOGIN_FAILED entry to the log but no session, so the summary still
  // shows two.
  HttpClient failed(server.url);
  EXPECT_EQ(failed.login("player@example.org", "Not-the-password-1").status, 401);

  Json summary = owner.get("/api/owner/summary").json();
  EXPECT_EQ(summary["version"], "2.6.0");
  EXPECT_EQ(summary["accountCount"], 2);
  EXPECT_EQ(summary["activeAccountCount"], 2);
  EXPECT_EQ(summary["activeRooms"], 0);
  EXPECT_EQ(summary["connectedPeers"], 0);
  EXPECT_EQ(summary["identityBackend"], server.backend());
  EXPECT_EQ(summary["cloudSaveCount"], 1);
  EXPECT_EQ(summary["activeLoginSessions"], 2);
  // Developer tools are on before any flag has been set, and the authorize checks below rely on
  // being able to turn them off and on again.
  EXPECT_EQ(summary["featureFlags"]["developerToolsEnabled"], true);

  // Flags are stored and everyone reads them.
  auto flags = owner.patch("/api/owner/feature-flags", {{"experimentalContent", true},
                                                        {"developerToolsEnabled", false},
                                                        {"communityPublishing", false},
                                                        {"maintenanceMode", false}});
  ASSERT_EQ(flags.status, 200);
  EXPECT_EQ(flags.json()["featureFlags"]["experimentalContent"], true);
  // The player reads the value the owner has just stored, without signing in again.
  EXPECT_EQ(player.me()["featureFlags"]["developerToolsEnabled"], false);
  EXPECT_EQ(owner.patch("/api/owner/feature-flags", {{"noSuchFlag", true}}).status, 400);
  EXPECT_EQ(owner.patch("/api/owner/feature-flags", {{"maintenanceMode", "on"}}).status, 400);
  EXPECT_EQ(player.me()["featureFlags"]["maintenanceMode"], false);

  // Developer tools off: owner actions are not authorized; on: they are.
  EXPECT_EQ(owner.post("/api/owner/authorize", {{"action", "SPAWN_FIRE"}}).json()["authorized"], false);
  ASSERT_EQ(owner.patch("/api/owner/feature-flags", {{"developerToolsEnabled", true}}).status, 200);
  EXPECT_EQ(owner.post("/api/owner/authorize", {{"action", "SPAWN_FIRE"}}).json()["authorized"], true);
  // An unknown action is a bad request even while developer tools are on. That differs from a
  // known action with the tools off, which is a normal answer saying false.
  EXPECT_EQ(owner.post("/api/owner/authorize", {{"action", "DELETE_WORLD"}}).status, 400);

  // This must stay the last logged action before the log is read, since the test expects it as the
  // first entry.
  ASSERT_EQ(owner.patch("/api/owner/accounts/" + playerId, {{"communityPublishingAllowed", true}}).status, 200);

  auto audit = owner.get("/api/owner/audit?limit=100");
  ASSERT_EQ(audit.status, 200);
  Json entries = audit.json()["entries"];
  std::vector<std::string> actions;
  for (const Json& e : entries) {
    actions.push_back(e["action"]);
    EXPECT_TRUE(e["at"].is_string());
    EXPECT_TRUE(e["details"].is_object());
  }
  for (const char* expected : {"OWNER_BOOTSTRAP", "AUTH_REGISTER", "AUTH_LOGIN_FAILED", "OWNER_FLAGS_UPDATED",
                               "OWNER_AUTHORIZE", "OWNER_ACCOUNT_UPDATED"}) {
    // Checks only that each action is present, so other entries may lie between them.
    EXPECT_NE(std::find(actions.begin(), actions.end(), expected), actions.end()) << expected;
  }
  EXPECT_EQ(entries[0]["action"], "OWNER_ACCOUNT_UPDATED") << "newest first";
  EXPECT_EQ(entries[0]["actorEmail"], "owner@example.org");
  // The raw response text is searched, not chosen fields, so a password, the setup code or a
  // password hash is found wherever it might appear.
  for (const char* secret : {"Owner-pass-123", "Secret-pass-123", "Not-the-password-1", SETUP_CODE, "argon2"}) {
    EXPECT_EQ(audit.body.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(owner.get("/api/owner/audit?limit=2").json()["entries"].size(), 2u);
  // A limit that is not a number is refused and not replaced by a default.
  EXPECT_EQ(owner.get("/api/owner/audit?limit=abc").status, 400);
}

}  // namespace
}  // namespace korvane::server::testing
