// The one gate and the journal: a refused operation changes nothing and
// records nothing, kernel events come from accepted commands only, and the
// journal of accepted operations replays a shift to the same state.
#include "korvane/calls.h"
#include "korvane/journal.h"
#include "korvane/session.h"
#include "test_support.h"

namespace korvane {
namespace {

using testing::makeEngine;
using testing::ok;

std::size_t kernelEvents(Engine& engine) {
  Kernel* kernel = currentKernel(engine.world());
  return kernel ? kernel->events().size() : 0;
}

std::uint64_t journaled(Engine& engine) { return engine.world().journal->count(); }

// A free unit of the service that no supervisor reviews (not HART, RRV or ARV).
std::string firstAvailable(const Engine& engine, const std::string& service) {
  for (const auto& unit : engine.state().units) {
    bool specialist = unit.type == "HART" || unit.type == "RRV" || unit.type == "ARV";
    if (unit.status == UnitStatus::Available && unit.service.text() == service && !specialist) return unit.id;
  }
  return "";
}

// An ambulance shift with one call answered, its CAD saved and closed, and
// a second call waiting.
struct ClosedCall {
  std::unique_ptr<Engine> engine = makeEngine(5);
  std::string closed, waiting;
  Json cad;
  ClosedCall() {
    ok(*engine, "prepareCustom", {{"services", {"AMBULANCE", "POLICE", "FIRE"}}});
    ok(*engine, "startShift");
    closed = ok(*engine, "spawnIncident", {{"forcedKey", "stroke"}})["incidentId"];
    waiting = ok(*engine, "spawnIncident", {{"forcedKey", "fall"}})["incidentId"];
    ok(*engine, "selectIncident", {{"id", closed}});
    cad = {{"incidentId", closed}, {"type", "Breathing Difficulty"}, {"priority", "High"}, {"address", "1 Test Street"}};
    ok(*engine, "saveCad", cad);
    ok(*engine, "closeCad", {{"incidentId", closed}});
  }
};

TEST(Gate, DispatchToAClosedIncidentIsRefusedBeforeTheKernelRecordsIt) {
  ClosedCall shift;
  Engine& engine = *shift.engine;
  const std::string unit = firstAvailable(engine, engine.state().incidents[0].service.str());
  ASSERT_FALSE(unit.empty());
  const std::size_t events = kernelEvents(engine);
  const std::uint64_t entries = journaled(engine);
  const std::string before = engine.signature();

  Json answer = engine.run("dispatchUnit", {{"unitId", unit}, {"incidentId", shift.closed}});
  EXPECT_FALSE(answer["ok"].get<bool>()) << answer;
  EXPECT_EQ(answer["error"], shift.closed + " is closed.");
  EXPECT_EQ(answer.value("silent", false), true);  // the panel never offers it; nothing is shown
  EXPECT_EQ(kernelEvents(engine), events);
  EXPECT_EQ(journaled(engine), entries);
  EXPECT_EQ(engine.signature(), before);

  // The session check comes first: without the permission the session's
  // refusal is what the player reads, shown as its banner with the badge.
  const std::string service = engine.state().incidents[0].service.str();
  const std::string permission = service == "AMBULANCE" ? "DISPATCH_AMBULANCE"
                                 : service == "POLICE"  ? "DISPATCH_POLICE"
                                                        : "DISPATCH_FIRE";
  std::vector<std::string> kept;
  for (const auto& p : currentServer(engine.world())->station("LOCAL-001")->permissions) {
    if (p != permission) kept.push_back(p);
  }
  ok(engine, "updateStation", {{"stationId", "LOCAL-001"}, {"permissions", kept}});
  const std::size_t eventsAfterEdit = kernelEvents(engine);
  answer = engine.run("dispatchUnit", {{"unitId", unit}, {"incidentId", shift.closed}});
  EXPECT_EQ(answer["error"], "SESSION SERVER: Station LOCAL-001 lacks " + permission);
  EXPECT_FALSE(answer.contains("silent"));
  EXPECT_EQ(ok(engine, "panel", {{"name", "topbar"}})["engineBadge"], "SERVER REJECTED");
  EXPECT_EQ(kernelEvents(engine), eventsAfterEdit);

  // Accepted, the dispatch is recorded once, numbered straight after the last event.
  kept.push_back(permission);
  ok(engine, "updateStation", {{"stationId", "LOCAL-001"}, {"permissions", kept}});
  ok(engine, "selectIncident", {{"id", shift.waiting}});
  const std::string waitingService = findIncident(engine.state(), shift.waiting)->service.str();
  const std::string free = firstAvailable(engine, waitingService);
  Json dispatched = ok(engine, "dispatchUnit", {{"unitId", free}, {"incidentId", shift.waiting}});
  EXPECT_EQ(dispatched["dispatched"], true);
  const auto& log = currentKernel(engine.world())->events();
  EXPECT_EQ(log.back().type, "RESOURCE_ASSIGNED");
  EXPECT_EQ(log.back().payload["unitId"], free);
  for (std::size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].id, i + 1);
}

TEST(Gate, EveryOperationRefusesWithoutChangingOrRecordingAnything) {
  ClosedCall shift;
  Engine& engine = *shift.engine;
  const std::string amb = firstAvailable(engine, "AMBULANCE");
  struct Row {
    const char* op;
    Json args;
    const char* error;  // a fragment of the refusal text
  };
  // Refusals that the world or the arguments give, operation by operation.
  const std::vector<Row> rows = {
      {"dispatchUnit", {{"unitId", amb}, {"incidentId", shift.closed}}, "is closed."},
      {"dispatchUnit", {{"unitId", "NO UNIT"}, {"incidentId", shift.waiting}}, "Unknown unit: NO UNIT."},
      {"saveCad", shift.cad, "No CAD changes to save."},
      {"saveCad", {{"incidentId", shift.closed}, {"priority", "Urgent"}}, "Unknown priority: Urgent."},
      {"closeCad", {{"incidentId", shift.closed}}, "is already closed."},
      {"linkDuplicate", {{"incidentId", shift.closed}}, "is already closed."},
      {"createLinkedServiceIncident", {{"incidentId", shift.closed}, {"service", "POLICE"}}, "is closed."},
      {"updateServiceCadField", {{"incidentId", shift.closed}, {"fieldId", "nope"}, {"value", 1}}, "Unknown service CAD field"},
      {"selectIncident", {{"id", "AMB-09999"}}, "Unknown incident: AMB-09999."},
      {"askQuestion", {{"incidentId", shift.closed}, {"key", "nope"}}, "has no question 'nope'"},
      {"askFreeQuestion", {{"incidentId", "AMB-09999"}, {"text", "hello"}}, "Unknown incident"},
      {"endCall", {{"incidentId", "AMB-09999"}}, "Unknown incident"},
      {"declareMajorIncident", Json::object(), "No open incident is selected."},
      {"dispatchAdditionalFireUnits", {{"incidentId", "FIR-09999"}, {"targetCount", 2}}, "Unknown incident"},
      {"dispatchRescueUnit", {{"incidentId", "FIR-09999"}}, "Unknown incident"},
      {"activateStrategic", {{"masterId", "EVT-9999"}}, "Unknown command event"},
      {"startMealBreak", {{"unitId", "NO UNIT"}}, "Unknown unit"},
      {"delayMealBreak", {{"unitId", amb}}, "No meal break is due"},
      {"chooseHospital", {{"incidentId", "AMB-09999"}}, "Unknown incident"},
      {"selectStandbyUnit", {{"unitId", "NO UNIT"}}, "Unknown unit"},
      {"relocateUnit", {{"unitId", amb}, {"standbyId", "nowhere"}}, "Unknown standby point"},
      {"startPursuit", {{"unitId", amb}}, "is not a police unit."},
      {"resolvePoliceScene", {{"unitId", amb}}, "is not a police unit."},
      {"spawnSuspectForIncident", {{"incidentId", "POL-09999"}}, "Unknown incident"},
      {"chooseCustody", {{"lat", "north"}, {"lon", 0}}, "must be a number"},
      {"ackRadio", {{"radioId", 9999}}, "Unknown radio message: 9999."},
      {"radioAction", {{"radioId", 9999}, {"action", "backup"}}, "Unknown radio message"},
      {"setRadioChannel", {{"channel", "CB"}}, "Unknown talkgroup"},
      {"ackAlert", {{"alertId", 9999}}, "Unknown system alert"},
      {"updateStation", {{"stationId", "NOPE"}}, "Unknown station NOPE"},
      {"v20TakeCallLocal", {{"incidentId", "AMB-09999"}}, "Unknown incident"},
      {"prepareCustom", {{"demand", "Lazy"}}, "Unknown demand"},
      {"setSpeed", {{"speed", 3}}, "Speed must be"},
      {"tick", {{"count", -1}}, "must be 0 to"},
      {"advanceReal", {{"ms", -1}}, "must be 0 or more"},
      {"get", {{"pointer", "/nothing"}}, "Nothing at /nothing"},
      {"panel", {{"name", "teapot"}}, "Unknown panel"},
  };
  auto refusedUnchanged = [&](const std::string& op, const Json& args, const std::string& error) {
    const Json stateBefore = toJson(engine.state());
    const std::string signature = engine.signature();
    const std::size_t events = kernelEvents(engine);
    const std::uint64_t entries = journaled(engine);
    const std::size_t delays = engine.world().pendingDelays();
    Json answer = engine.run(op, args);
    ASSERT_FALSE(answer["ok"].get<bool>()) << op << " " << args << " -> " << answer;
    EXPECT_NE(answer["error"].get<std::string>().find(error), std::string::npos) << op << ": " << answer;
    EXPECT_EQ(engine.signature(), signature) << op;
    EXPECT_EQ(toJson(engine.state()), stateBefore) << op;
    EXPECT_EQ(kernelEvents(engine), events) << op;
    EXPECT_EQ(journaled(engine), entries) << op;
    EXPECT_EQ(engine.world().pendingDelays(), delays) << op;
  };
  for (const auto& r : rows) refusedUnchanged(r.op, r.args, r.error);
  // Every operation of the table, whatever its rules, refuses arguments
  // that are not an object before it looks at anything.
  for (const auto& name : Engine::operationNames()) {
    refusedUnchanged(name, Json::array({1}), "must be a JSON object.");
  }
}

TEST(Journal, AcceptedOperationsAreStampedAndPureReadsLeftOut) {
  auto engine = makeEngine(3);
  ok(*engine, "prepareCustom", {{"services", {"AMBULANCE"}}});
  ok(*engine, "startShift");
  ok(*engine, "tick", {{"count", 8}});
  ok(*engine, "panel", {{"name", "topbar"}});
  ok(*engine, "get", {{"pointer", "/simTime"}});
  ok(*engine, "signature");
  EXPECT_FALSE(engine->run("setSpeed", {{"speed", 3}})["ok"].get<bool>());
  ok(*engine, "setSpeed", {{"speed", 2}});
  const auto& entries = engine->world().journal->entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[2].op, "tick");
  EXPECT_EQ(entries[3].op, "setSpeed");
  EXPECT_EQ(entries[3].args, (Json{{"speed", 2}}));
  EXPECT_EQ(entries[3].seq, 4u);
  EXPECT_EQ(entries[3].simTime, 68402);  // stamped when given: 8 steps of 0.25 s
  EXPECT_EQ(entries[3].realMs, testing::TEST_EPOCH_MS + 8 * TICK_MS);
  EXPECT_EQ(entries[3].station, "LOCAL-001");
}

// A real clock that moves on every reading, as a page's would between steps.
class RunningClock final : public RealClock {
 public:
  std::int64_t nowMs() override { return now_ += 7; }

 private:
  std::int64_t now_ = testing::TEST_EPOCH_MS;
};

TEST(Journal, ReplayGivesTheSameStateOnTheHostsClockAndWithAStoredTemplate) {
  // The player's stored session template makes the desk a dispatch-only one
  // without ANSWER_CALLS: the replay must see the same store to refuse the
  // same answers, and the same clock readings for the session's ids.
  auto store = std::make_unique<MemoryStore>();
  Json definition = {{"id", "SESSION-T"},
                     {"name", "Test"},
                     {"stations",
                      {{{"id", "LOCAL-001"},
                        {"name", "Desk"},
                        {"services", {"AMBULANCE"}},
                        {"roles", {"DISPATCH"}},
                        {"permissions", {"VIEW_INCIDENTS", "UPDATE_CAD", "DISPATCH_AMBULANCE"}}}}}};
  store->set("qk_cc_session_template_v18", definition.dump());
  EngineOptions options;
  options.seed = 9;
  auto created = Engine::create(testing::catalogueText(), options, std::make_unique<RunningClock>(), std::move(store));
  ASSERT_TRUE(created.engine) << created.error;
  Engine& engine = *created.engine;
  ok(engine, "prepareCustom", {{"services", {"AMBULANCE"}}, {"demand", "Extreme"}});
  ok(engine, "startShift");
  for (int i = 0; i < 400; ++i) ok(engine, "gameTick");
  std::string waiting;
  for (const auto& inc : engine.state().incidents) {
    if (!inc.answered && !inc.abandoned && waiting.empty()) waiting = inc.id;
  }
  ASSERT_FALSE(waiting.empty());
  Json refused = engine.run("selectIncident", {{"id", waiting}});
  EXPECT_EQ(refused["error"], "SESSION SERVER: Station LOCAL-001 lacks ANSWER_CALLS");
  ok(engine, "pump");
  const std::string journal = journalText(engine.world());
  EXPECT_NE(journal.find("\"clock\":\"host\""), std::string::npos);
  EXPECT_NE(journal.find("qk_cc_session_template_v18"), std::string::npos);

  ReplayResult replayed = replayJournal(testing::catalogueText(), journal);
  ASSERT_TRUE(replayed.ok) << replayed.error;
  EXPECT_EQ(replayed.signature, engine.signature());
  EXPECT_EQ(replayed.entries, engine.world().journal->count());

  // A gap in the entries is caught, not replayed into another shift.
  std::string broken = journal;
  broken.replace(broken.find("\"seq\":3,"), 8, "\"seq\":4,");
  EXPECT_EQ(replayJournal(testing::catalogueText(), broken).error, "Journal entry 3 is out of sequence.");
}

}  // namespace
}  // namespace korvane
