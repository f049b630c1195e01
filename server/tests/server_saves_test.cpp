// Cloud saves over real sockets: slots and kinds, the revision
// compare-and-swap between writers, the limits, and JSON nested too deeply to
// be written out by recursion, whether uploaded or already stored.
#include <atomic>

#include "server_test_support.h"

namespace korvane::server::testing {
namespace {

// The revision has three forms: a number claims that revision is the stored one, null is sent as
// null, and NO_REVISION leaves the key out. The last two both stand for a first upload.
Json upload(const char* kind, const Json& revision, const Json& payload) {
  Json body = {{"kind", kind}, {"schemaVersion", 1}, {"gameVersion", "2.6.0"}, {"payload", payload}};
  if (!revision.is_discarded()) body["revision"] = revision;
  return body;
}

// Null cannot mean "leave it out", because a null revision is itself something the tests send. A
// discarded value is one that JSON text cannot express, so it cannot be mistaken for real data.
const Json NO_REVISION = Json(Json::value_t::discarded);

class CloudSaves : public ::testing::Test {
 protected:
  // The small limit lets a payload of 5000 characters go over it and one of 4000 stay under it,
  // without large bodies.
  CloudSaves() : server([](ServerConfig& c) { c.savePayloadLimit = 4096; }), alice(server.url) {
    EXPECT_EQ(alice.registerAccount("alice@example.org").status, 201);
  }
  TestServer server;
  HttpClient alice;
};

TEST_F(CloudSaves, FirstUploadCreatesRevisionOneAndEachWriteMovesItOn) {
  EXPECT_EQ(alice.get("/api/cloud-saves").json(), (Json{{"saves", Json::array()}}));

  auto created = alice.put("/api/cloud-saves/story-1", upload("STORY", nullptr, {{"savedAt", 100}, {"chapter", 2}}));
  ASSERT_EQ(created.status, 201) << created.body;
  Json save = created.json()["save"];
  EXPECT_EQ(save["slot"], "story-1");
  EXPECT_EQ(save["kind"], "STORY");
  EXPECT_EQ(save["revision"], 1);
  EXPECT_EQ(save["gameVersion"], "2.6.0");
  EXPECT_EQ(save["payload"], (Json{{"savedAt", 100}, {"chapter", 2}}));
  EXPECT_TRUE(save["updatedAt"].is_string());

  // The revision sent is the one the writer last saw, 1, and the save moves to 2. The payload is
  // replaced, not merged: "chapter" from the first upload is gone.
  auto updated = alice.put("/api/cloud-saves/story-1", upload("STORY", 1, {{"savedAt", 200}}));
  ASSERT_EQ(updated.status, 200);
  EXPECT_EQ(updated.json()["save"]["revision"], 2);
  EXPECT_EQ(updated.json()["save"]["payload"], (Json{{"savedAt", 200}}));

  // Preferences and layouts: the first upload sends no revision at all.
  EXPECT_EQ(alice.put("/api/cloud-saves/preferences-ui", upload("PREFERENCES", NO_REVISION, {{"volume", 0.5}})).status, 201);
  EXPECT_EQ(alice.put("/api/cloud-saves/workstation-default", upload("WORKSTATION", NO_REVISION, Json::array({1, 2}))).status,
            201);

  Json saves = alice.get("/api/cloud-saves").json()["saves"];
  ASSERT_EQ(saves.size(), 3u);
  std::map<std::string, int64_t> revisions;
  // Collected into a map so that the test does not depend on the order in which the saves are
  // listed.
  for (const Json& s : saves) revisions[s["slot"]] = s["revision"];
  EXPECT_EQ(revisions, (std::map<std::string, int64_t>{{"story-1", 2}, {"preferences-ui", 1}, {"workstation-default", 1}}));
  EXPECT_EQ(alice.get("/api/cloud-saves/story-1").json()["save"]["payload"], (Json{{"savedAt", 200}}));
  // A slot that may be used but holds nothing yet gives 404.
  EXPECT_EQ(alice.get("/api/cloud-saves/story-2").status, 404);

  // Another account sees none of them; the signed-out are refused.
  HttpClient bob(server.url);
  ASSERT_EQ(bob.registerAccount("bob@example.org").status, 201);
  EXPECT_EQ(bob.get("/api/cloud-saves").json()["saves"].size(), 0u);
  // Bob names revision 2, which is what Alice's slot holds, but his own slot of that name is
  // empty, so it is a conflict. Slots belong to an account, and the next line shows that hers did
  // not move.
  EXPECT_EQ(bob.put("/api/cloud-saves/story-1", upload("STORY", 2, {{"savedAt", 1}})).status, 409);
  EXPECT_EQ(alice.get("/api/cloud-saves/story-1").json()["save"]["revision"], 2);
  HttpClient nobody(server.url);
  EXPECT_EQ(nobody.get("/api/cloud-saves").status, 401);
  EXPECT_EQ(nobody.put("/api/cloud-saves/story-1", upload("STORY", nullptr, {{"a", 1}})).status, 401);
}

TEST_F(CloudSaves, AStaleRevisionFromASecondWriterIsRefusedWithTheStoredSave) {
  // The laptop signs in to Alice's account with a session of its own, so the two clients are two
  // devices of one user.
  HttpClient laptop(server.url);
  ASSERT_EQ(laptop.login("alice@example.org").status, 200);
  ASSERT_EQ(alice.put("/api/cloud-saves/story-2", upload("STORY", nullptr, {{"savedAt", 1}})).status, 201);

  // Both devices hold revision 1; the laptop writes first.
  ASSERT_EQ(laptop.put("/api/cloud-saves/story-2", upload("STORY", 1, {{"savedAt", 2}, {"from", "laptop"}})).status, 200);
  auto stale = alice.put("/api/cloud-saves/story-2", upload("STORY", 1, {{"savedAt", 3}, {"from", "desktop"}}));
  EXPECT_EQ(stale.status, 409);
  Json body = stale.json();
  EXPECT_FALSE(body["error"].get<std::string>().empty());
  // The conflict answer carries the stored save, so the losing device learns the current revision
  // and payload without another request.
  EXPECT_EQ(body["save"]["revision"], 2);
  EXPECT_EQ(body["save"]["payload"]["from"], "laptop");

  // A first upload where a save already exists is also a conflict, not an overwrite.
  auto blind = alice.put("/api/cloud-saves/story-2", upload("STORY", nullptr, {{"from", "blind"}}));
  EXPECT_EQ(blind.status, 409);
  EXPECT_EQ(blind.json()["save"]["payload"]["from"], "laptop");

  // With the stored revision the desktop writes on top.
  auto retry = alice.put("/api/cloud-saves/story-2", upload("STORY", 2, {{"savedAt", 3}, {"from", "desktop"}}));
  EXPECT_EQ(retry.status, 200);
  // The refused writes in between did not use up a revision number: 2 is followed by 3.
  EXPECT_EQ(retry.json()["save"]["revision"], 3);
}

// Checks that comparing the revision and writing the save happen as one step. If they could be
// split, two writers might both see the expected revision and both be told that they won.
TEST_F(CloudSaves, ConcurrentWritersOfOneRevisionHaveExactlyOneWinner) {
  ASSERT_EQ(alice.put("/api/cloud-saves/story-3", upload("STORY", nullptr, {{"writer", -1}})).status, 201);
  constexpr int WRITERS = 6;
  std::vector<std::unique_ptr<HttpClient>> devices;
  for (int i = 0; i < WRITERS; ++i) {
    devices.push_back(std::make_unique<HttpClient>(server.url));
    ASSERT_EQ(devices.back()->login("alice@example.org").status, 200);
  }
  // The round number is also the stored revision: the first upload left 1, and each round's single
  // winner adds one, so round 3 starts at 3 and ends at 4.
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> wins{0};
    std::atomic<int> conflicts{0};
    // The threads write to different elements at the same time, which is fine for ints. With
    // vector<bool> neighbouring elements can share a byte, and that would be a data race.
    std::vector<int> winner(WRITERS, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < WRITERS; ++i) {
      threads.emplace_back([&, i] {
        auto res = devices[i]->put("/api/cloud-saves/story-3", upload("STORY", round, {{"writer", i}}));
        if (res.status == 200) {
          ++wins;
          winner[i] = 1;
        } else if (res.status == 409) {
          ++conflicts;
        }
      });
    }
    // All threads must have finished before the counters and winner are read, and before the
    // vectors they refer to go out of scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wins, 1);
    // Other statuses are counted in neither total, so 1 win and 5 conflicts also prove that none
    // of the six requests failed in another way.
    EXPECT_EQ(conflicts, WRITERS - 1);
    Json stored = alice.get("/api/cloud-saves/story-3").json()["save"];
    EXPECT_EQ(stored["revision"], round + 1);
    int who = stored["payload"]["writer"];
    ASSERT_GE(who, 0);
    EXPECT_EQ(winner[who], 1) << "the stored save is the one that was told it won";
  }
}

TEST_F(CloudSaves, RefusesBadUploads) {
  ASSERT_EQ(alice.put("/api/cloud-saves/story-1", upload("STORY", nullptr, {{"savedAt", 1}})).status, 201);
  struct Case {
    std::string slot;
    Json body;
    long status;
  };
  // Most rows aimed at story-1 send the stored revision 1, so they fail for the fault they carry
  // and not as a stale write. A revision must be a whole number from 1 up: "1", 0 and 1.5 are all
  // refused. Unknown slots give 404, and a payload over the limit gives 413.
  const std::vector<Case> cases = {
      {"story-1", upload("PREFERENCES", 1, {{"a", 1}}), 400},
      {"preferences-ui", upload("STORY", nullptr, {{"a", 1}}), 400},
      {"workstation-default", upload("PREFERENCES", nullptr, {{"a", 1}}), 400},
      {"story-4", upload("STORY", nullptr, {{"a", 1}}), 404},
      {"../story-1", upload("STORY", nullptr, {{"a", 1}}), 404},
      {"story-1", upload("STORY", "1", {{"a", 1}}), 400},
      {"story-1", upload("STORY", 0, {{"a", 1}}), 400},
      {"story-1", upload("STORY", 1.5, {{"a", 1}}), 400},
      {"story-1", {{"kind", "STORY"}, {"revision", 1}}, 400},
      {"story-1", {{"revision", 1}, {"payload", {{"a", 1}}}}, 400},
      {"story-1", {{"kind", "STORY"}, {"schemaVersion", 2}, {"revision", 1}, {"payload", {{"a", 1}}}}, 400},
      {"story-1", upload("STORY", 1, {{"blob", std::string(5000, 'x')}}), 413},
  };
  for (const Case& c : cases) {
    // Cut to 100 characters so that the oversized row does not flood the test output.
    SCOPED_TRACE(c.slot + " " + c.body.dump().substr(0, 100));
    auto res = alice.put("/api/cloud-saves/" + c.slot, c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_FALSE(res.error().empty());
  }
  auto mismatch = alice.put("/api/cloud-saves/preferences-ui", upload("STORY", nullptr, {{"a", 1}}));
  EXPECT_EQ(mismatch.error(), "Save kind STORY does not match slot preferences-ui (PREFERENCES).");
  // None of them changed anything.
  Json saves = alice.get("/api/cloud-saves").json()["saves"];
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0]["revision"], 1);
  EXPECT_EQ(saves[0]["payload"], (Json{{"savedAt", 1}}));
  // Just under the limit is fine.
  EXPECT_EQ(alice.put("/api/cloud-saves/story-1", upload("STORY", 1, {{"blob", std::string(4000, 'x')}})).status, 200);
}

// The full size is reserved up front, so the text is not copied again as it grows. The count must
// not be negative: converted to size_t it would become a huge size.
std::string repeated(const std::string& text, int times) {
  std::string out;
  out.reserve(text.size() * static_cast<size_t>(times));
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

struct DeepCase {
  const char* what;
  std::string payload;
};

// The payloads are assembled as text because building them as Json values would create the very
// nesting under test. They are 120,000 and 300,001 bytes long. The static local builds them once,
// and callers share the reference.
const std::vector<DeepCase>& deepPayloads() {
  static const std::vector<DeepCase> cases = {
      {"60,000 nested arrays", repeated("[", 60000) + repeated("]", 60000)},
      {"50,000 nested objects", repeated(R"({"a":)", 50000) + "1" + repeated("}", 50000)},
  };
  return cases;
}

TEST(DeepJson, NestedSaveUploadsGetAClearAnswerAndTheServerKeepsServing) {
  TestServer server;  // the default payload limit: these bodies are well within it
  HttpClient alice(server.url);
  ASSERT_EQ(alice.registerAccount("deep@example.org").status, 201);
  HttpClient stranger(server.url);
  for (const DeepCase& c : deepPayloads()) {
    SCOPED_TRACE(c.what);
    // The payload is spliced in as text, so the test itself never parses or writes out the deep
    // value.
    std::string body = R"({"kind":"STORY","schemaVersion":1,"payload":)" + c.payload + "}";
    // Signed out: refused from the headers, the body never parsed.
    auto signedOut = stranger.request("PUT", "/api/cloud-saves/story-1", &body);
    EXPECT_EQ(signedOut.status, 401);
    EXPECT_EQ(signedOut.error(), "Sign in to continue.");
    // Signed in: the depth is counted before anything is built.
    auto signedIn = alice.request("PUT", "/api/cloud-saves/story-1", &body);
    EXPECT_EQ(signedIn.status, 400);
    EXPECT_EQ(signedIn.error(), "The request is nested too deeply.");
    // Asked after each deep body, so a server that stopped answering is caught with the case that
    // caused it.
    EXPECT_EQ(alice.get("/ready").status, 200);
  }
  EXPECT_EQ(alice.get("/api/cloud-saves").json(), (Json{{"saves", Json::array()}}));
  // Nesting the game's saves really use still goes through.
  Json modest = 1;
  // Each pass wraps the value in one more array. With the payload object and the request body
  // around them, the 40 arrays make 42 levels.
  for (int i = 0; i < 40; ++i) modest = Json::array({modest});
  EXPECT_EQ(alice.put("/api/cloud-saves/story-1", upload("STORY", nullptr, {{"deep", modest}})).status, 201);
}

// Records written before uploads were bounded (or damaged in the store) are
// read back with the same bound: the payload or details come back null or
// empty instead of taking the worker down.
TEST(DeepJson, StoredRecordsNestedTooDeeplyReadBackWithoutRecursion) {
  const char* const setupCode = "deep-setup-code-1234";
  TestServer server([&](ServerConfig& c) { c.ownerSetupCode = setupCode; });
  HttpClient owner(server.url);
  ASSERT_EQ(owner.post("/api/auth/bootstrap-owner", {{"displayName", "Owner"},
                                                      {"email", "owner@example.org"},
                                                      {"password", "Owner-pass-123"},
                                                      {"setupCode", setupCode}})
                .status,
            201);
  // Writing through the store goes around the depth check on uploads, which is how records this
  // deep can get in at all.
  auto store = server.openOwnStore();
  std::string ownerId = store->accountByEmail("owner@example.org")->id;
  const std::string slots[] = {"story-1", "story-2"};
  // The case index also picks the slot, so a third deep payload needs a third entry in slots.
  for (size_t i = 0; i < deepPayloads().size(); ++i) {
    CloudSave save;
    save.accountId = ownerId;
    save.slot = slots[i];
    save.kind = "STORY";
    save.updatedAtMs = 1000;
    save.payloadJson = deepPayloads()[i].payload;
    // Without an expected revision this is a first write, and it must report Created, so each slot
    // has to be empty beforehand.
    ASSERT_EQ(store->putSave(save, std::nullopt).outcome, PutSaveOutcome::Created);
    AuditEntry entry;
    entry.action = "TEST_DEEP";
    entry.atMs = 1000;
    entry.detailsJson = deepPayloads()[i].payload;
    store->appendAudit(entry);
  }
  for (const std::string& slot : slots) {
    SCOPED_TRACE(slot);
    auto one = owner.get("/api/cloud-saves/" + slot);
    ASSERT_EQ(one.status, 200);
    // Only the payload is lost: the request still succeeds and the save is still returned.
    EXPECT_EQ(one.json()["save"]["payload"], nullptr);
  }
  auto all = owner.get("/api/cloud-saves");
  ASSERT_EQ(all.status, 200);
  // One unreadable payload must not hide the other saves or fail the whole list.
  EXPECT_EQ(all.json()["saves"].size(), 2u);
  auto audit = owner.get("/api/owner/audit");
  ASSERT_EQ(audit.status, 200);
  int deep = 0;
  const Json entries = audit.json()["entries"];
  for (const Json& entry : entries) {
    // The log also holds entries from ordinary requests, such as the owner setup, and those are
    // skipped.
    if (entry["action"] != "TEST_DEEP") continue;
    ++deep;
    // Unlike a save's payload, which comes back null, the details come back as an empty object, so
    // a reader can still rely on getting an object.
    EXPECT_EQ(entry["details"], Json::object());
  }
  // Without this count the loop would pass even if the deep entries were missing from the log.
  EXPECT_EQ(deep, 2);
  EXPECT_EQ(owner.get("/ready").status, 200);
}

}  // namespace
}  // namespace korvane::server::testing
