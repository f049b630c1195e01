/*
 * Checks what a workstation is allowed to see of the game state, and the checksum sent with that
 * view. The tests build stations and incidents by hand, put them through projectIncident or
 * stationView, and look in the resulting JSON for what must be there and what must not. Hidden
 * fields are given real values first, so that their absence from a view means something. The last
 * test repeats the search on a shift run by a real engine. Each test builds its own state, so
 * their order does not matter.
 */
#include "korvane/station_view.h"

#include "korvane/calls.h"
#include "test_support.h"

namespace korvane {
namespace {

using Strings = std::vector<std::string>;

// By default the station covers every unit and talkgroup through "*"; pass an explicit list to
// narrow it, or {} for none. The visibility mode is not set here, so a test that needs one sets it
// on the returned station.
SessionStation desk(const std::string& id, const Strings& services, const Strings& roles, const Strings& permissions,
                    const Strings& resources = {"*"}, const Strings& talkgroups = {"*"}) {
  SessionStation s;
  s.id = id;
  s.name = id;
  s.services = services;
  s.roles = roles;
  s.permissions = permissions;
  s.resourceIds = resources;
  s.talkgroups = talkgroups;
  return s;
}

// Fills the hidden fields as well as the visible ones, so that a projection that forgets to strip
// one is caught. The incident is neither pending at the gateway nor answered or closed by this
// helper; tests change those flags themselves.
Incident call(const std::string& id, const std::string& service) {
  Incident inc;
  inc.id = id;
  inc.service = OpenEnum<Service>::fromText(service);
  inc.status = "WAITING";
  inc.callSource = "PUBLIC_999";
  inc.gatewayPending = false;
  inc.expectedType = "Cardiac arrest";
  inc.expectedPriority = "Critical";
  inc.truth = {"Not breathing"};
  inc.questions = {{"breathing", "Is he breathing?", "No, he is not breathing."}};
  inc.freeMap = {{"breath", "breathing"}};
  inc.callerPersonality = {{"kind", "panicked"}};
  inc.evolutionPlan = {{"steps", 2}};
  inc.proceduralRisk = "HIGH";
  inc.extra = {{"hiddenTruth", "x"}, {"deception", true}, {"actualType", "A"}, {"actualPriority", "B"}};
  return inc;
}

TEST(ViewChecksum, MatchesTheWorkstationsHash) {
  // The empty view at time 0 hashes "0###"; non-ASCII text is hashed as
  // UTF-16 code units (a surrogate pair is two units).
  EXPECT_EQ(viewChecksum(Json::object()), "8d0f9b12");
  // The fraction of a second is dropped, so 0.9 hashes as 0, and an empty incident list hashes
  // like an absent one.
  EXPECT_EQ(viewChecksum({{"simTime", 0.9}, {"incidents", Json::array()}}), "8d0f9b12");
  EXPECT_EQ(fnv1aUtf16Hex("abc"), "1a47e90b");
  // Six bytes become three hashed units: one for the two-byte character and two for the four-byte
  // one. Hashing the raw bytes would give another value.
  EXPECT_EQ(fnv1aUtf16Hex("\xC3\xA9\xF0\x9F\x98\x80"), "44cc4da1");

  // Covers each part of the hashed text: whole seconds, then incidents, units and radio messages,
  // with ack written as 0 or 1. The checksum and snapshotSeq entries must not affect the result,
  // since a finished view carries both.
  Json view = {{"simTime", 68400.75},
               {"incidents", {{{"id", "AMB-01001"}, {"status", "CALL ACTIVE"}, {"_revision", 2}}}},
               {"units", {{{"id", "AMB 01"}, {"status", "MOBILE"}, {"incidentId", "AMB-01001"}}}},
               {"radioMessages", {{{"id", 1}, {"ack", false}}, {{"id", 2}, {"ack", true}}}},
               {"checksum", "ignored"},
               {"snapshotSeq", 99}};
  // 68400#AMB-01001:CALL ACTIVE:2#AMB 01:MOBILE:AMB-01001#1:0|2:1
  EXPECT_EQ(viewChecksum(view), "95f4e8e3");
  // A unit without an incident and an incident without a revision join as empty and 0.
  Json other = view;
  other["units"][0]["incidentId"] = nullptr;
  other["incidents"][0].erase("_revision");
  EXPECT_EQ(viewChecksum(other), fnv1aUtf16Hex("68400#AMB-01001:CALL ACTIVE:0#AMB 01:MOBILE:#1:0|2:1"));
}

TEST(StationView, IncidentsCarryNothingHidden) {
  Incident inc = call("AMB-01001", "AMBULANCE");
  // Two touches bring the revision to 2, which the view must publish as _revision and not under
  // the plain name revision.
  touchIncident(inc);
  touchIncident(inc);
  Json projected = projectIncident(inc, desk("AMB-CALL", {"AMBULANCE"}, {"CALL_HANDLING"}, {"VIEW_INCIDENTS"}));
  for (const char* hidden : {"expectedType", "expectedPriority", "truth", "freeMap", "deterioration",
                             "callerPersonality", "proceduralRisk", "evolutionPlan", "hiddenTruth", "deception",
                             "actualType", "actualPriority", "revision"}) {
    EXPECT_FALSE(projected.contains(hidden)) << hidden;
  }
  // The station gets the question's key and wording, but null in place of the answer, because
  // nobody has asked it yet.
  EXPECT_EQ(projected["questions"], Json::parse(R"([["breathing","Is he breathing?",null]])"));
  EXPECT_EQ(projected["_revision"], 2);
  EXPECT_EQ(projected["id"], "AMB-01001");
  // Searches the whole serialized view, so the answer's text is found even under an unexpected
  // key. The search is case-sensitive and matches the wording of the answer.
  EXPECT_EQ(projected.dump().find("not breathing"), std::string::npos);

  Incident police = call("POL-01002", "POLICE");
  // Both police fields need content here; otherwise the checks without the permission would pass
  // for the wrong reason. The two projections differ only in VIEW_POLICE_INTEL.
  police.policeMeta = PoliceMeta{};
  police.proceduralHistory = {{"visits", 3}};
  Strings perms = {"VIEW_INCIDENTS"};
  Json plain = projectIncident(police, desk("POL-CALL", {"POLICE"}, {"CALL_HANDLING"}, perms));
  EXPECT_FALSE(plain.contains("policeMeta"));
  EXPECT_FALSE(plain.contains("proceduralHistory"));
  perms.push_back("VIEW_POLICE_INTEL");
  Json intel = projectIncident(police, desk("POL-CALL", {"POLICE"}, {"CALL_HANDLING"}, perms));
  EXPECT_TRUE(intel.contains("policeMeta"));
  EXPECT_TRUE(intel.contains("proceduralHistory"));
}

TEST(StationView, FollowsTheVisibilityRules) {
  GameState s;
  // The supervisor's view is checked for stats.callsReceived at the end, so the state needs its
  // statistics.
  s.stats = defaultStats();
  Incident waiting = call("AMB-01001", "AMBULANCE");
  Incident pending = call("AMB-01002", "AMBULANCE");
  pending.gatewayPending = true;
  Incident fire = call("FIR-01003", "FIRE");
  fire.answered = true;
  Incident closed = call("AMB-01004", "AMBULANCE");
  closed.closed = true;
  // One incident for each case: unanswered, held at the gateway, answered by another service, and
  // closed. The list takes copies, so flags have to be set before this point.
  s.incidents = {waiting, pending, fire, closed};
  Unit amb1, amb2, pump;
  amb1.id = "AMB 01", amb1.service = Service::Ambulance;
  amb2.id = "AMB 02", amb2.service = Service::Ambulance;
  pump.id = "PUMP 1", pump.service = Service::Fire;
  s.units = {amb1, amb2, pump};
  RadioMessage r1, r2;
  r1.id = 1, r1.channel = "AMB-OPS";
  r2.id = 2, r2.channel = "FIRE-OPS";
  s.radioMessages = {r1, r2};

  auto ids = [](const Json& list, const char* key = "id") {
    Strings out;
    // Radio message ids are numbers, so they are dumped to text; message 1 compares as "1".
    for (const Json& item : list) out.push_back(item[key].is_string() ? item[key].get<std::string>() : item[key].dump());
    return out;
  };
  ViewSource source = viewSource(s);
  // In order: revision, authorityRevision and snapshotSeq, as the counter checks at the end show.
  ViewStamp stamp{3, 2, 17};

  // The gateway sees just the call still waiting to be routed. Its empty resource list gives it no
  // units, and COMMAND matches neither message's channel.
  SessionStation gateway = desk("999-GATEWAY", {"AMBULANCE", "POLICE", "FIRE"}, {"GATEWAY"},
                                {"VIEW_INCIDENTS", "ANSWER_CALLS", "ROUTE_999_CALL"}, {}, {"COMMAND"});
  Json g = stationView(source, gateway, stamp);
  EXPECT_EQ(ids(g["incidents"]), Strings{"AMB-01002"});
  EXPECT_TRUE(g["units"].empty());
  EXPECT_TRUE(g["radioMessages"].empty());
  EXPECT_TRUE(g["hospitals"].empty());

  // AMB 02 belongs to the right service but not to this station's resources, so it stays out.
  // FIRE-OPS is likewise outside its talkgroups.
  SessionStation dispatch = desk("AMB-DISPATCH", {"AMBULANCE"}, {"DISPATCH"},
                                 {"VIEW_INCIDENTS", "DISPATCH_AMBULANCE", "VIEW_HOSPITALS"}, {"AMB 01"}, {"AMB-OPS"});
  Json d = stationView(source, dispatch, stamp);
  EXPECT_TRUE(d["incidents"].empty());  // nothing answered, typed or assigned yet
  EXPECT_EQ(ids(d["units"]), Strings{"AMB 01"});
  EXPECT_EQ(ids(d["radioMessages"]), Strings{"1"});
  EXPECT_EQ(d["hospitals"].size(), s.hospitals.size());

  SessionStation supervisor = desk("SUPERVISOR", {"AMBULANCE", "POLICE", "FIRE"}, {"SUPERVISOR"}, PERMISSIONS);
  supervisor.visibilityMode = "FULL_OPERATIONAL";
  Json all = stationView(source, supervisor, stamp);
  // Full visibility adds the unanswered call and the other services, yet the call pending at the
  // gateway and the closed one remain hidden.
  EXPECT_EQ(ids(all["incidents"]), (Strings{"AMB-01001", "FIR-01003"}));
  EXPECT_EQ(ids(all["units"]), (Strings{"AMB 01", "AMB 02", "PUMP 1"}));

  // Counters, stamp and checksum as the workstation reads them.
  EXPECT_EQ(all["revision"], 3);
  EXPECT_EQ(all["authorityRevision"], 2);
  EXPECT_EQ(all["snapshotSeq"], 17);
  // Recomputing over a view that already holds its checksum works only because the hash ignores
  // that key.
  EXPECT_EQ(all["checksum"], viewChecksum(all));
  EXPECT_TRUE(all["stats"].contains("callsReceived"));
}

TEST(StationView, ALiveShiftNeverLeaksAnAnswerBeforeItIsAsked) {
  auto engine = testing::makeEngine(3);
  testing::ok(*engine, "prepareCustom", {{"services", {"AMBULANCE", "POLICE", "FIRE"}}});
  testing::ok(*engine, "startShift");
  std::string id = testing::ok(*engine, "spawnIncident")["incidentId"];
  // Points into the engine's state, so no command should run between here and the last use of inc.
  const Incident* inc = findIncident(engine->state(), id);
  ASSERT_TRUE(inc);
  ASSERT_FALSE(inc->questions.empty());
  SessionStation supervisor = desk("SUPERVISOR", {"AMBULANCE", "POLICE", "FIRE"}, {"SUPERVISOR"}, PERMISSIONS);
  supervisor.visibilityMode = "FULL_OPERATIONAL";
  std::string text = stationView(engine->state(), supervisor, {}).dump();
  for (const Question& q : inc->questions) {
    // Short answers are skipped, as a few letters could turn up in the view by chance and fail the
    // test.
    if (q.answer.size() > 8) {
      EXPECT_EQ(text.find(q.answer), std::string::npos) << q.answer;
    }
  }
  // The quotes make this match the JSON key and not the same word inside some text.
  EXPECT_EQ(text.find("\"expectedType\""), std::string::npos);
  EXPECT_EQ(text.find("\"truth\""), std::string::npos);
}

}  // namespace
}  // namespace korvane
