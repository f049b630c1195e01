/*
 * Checks what the engine keeps in its key-value store: the autosave of a running shift, its
 * recovery, the migration of older records, the settings and the backup file. A test builds a
 * Fixture with a hand-driven clock and a store it can inspect, runs operations by name, then
 * compares the stored text, the game state and the effects in the answer. Recovery tests use two
 * fixtures, one to write the autosave and a fresh one to read it, with the stored text as the only
 * link between them. Many comparisons are byte for byte, so field order and number format count as
 * well as values.
 */
#include <climits>
#include <limits>
#include <set>

#include "korvane/fire.h"
#include "korvane/persist.h"
#include "korvane/session.h"
#include "persist/autosave_tree.h"
#include "test_support.h"

namespace korvane {
namespace {

using testing::catalogueText;
using testing::ok;

constexpr std::int64_t START_MS = 1767225600000;  // 2026-01-01T00:00:00.000Z

// A store that takes a limited number of writes, then refuses them (a full
// browser store).
class LimitedStore final : public KeyValueStore {
 public:
  std::optional<std::string> get(std::string_view key) const override { return inner_.get(key); }
  // Each accepted write uses up one of writesLeft, even when it replaces a key that is already
  // there. A refused write never reaches inner_, so the earlier value stays. Reading and removing
  // cost nothing.
  bool set(std::string_view key, std::string_view value) override {
    if (writesLeft <= 0) return false;
    --writesLeft;
    return inner_.set(key, value);
  }
  void remove(std::string_view key) override { inner_.remove(key); }
  std::vector<std::string> keys() const override { return inner_.keys(); }

  // Public so that a test can lower it in mid-run; the starting value is in effect no limit.
  int writesLeft = INT_MAX;

 private:
  MemoryStore inner_;
};

// The store pointer does not own anything: it points at the store handed to the engine and is good
// only while that engine lives. Moving a Fixture keeps it valid, because the store itself stays
// where it is on the heap.
struct Fixture {
  std::unique_ptr<Engine> engine;
  LimitedStore* store;
  World& world() { return engine->world(); }
  // Moves the clock and no more. Delays that have fallen due are fired by a later pump, so a test
  // can look at the state in between.
  void advance(std::int64_t ms) { world().manualClock()->advance(ms); }
};

Fixture makeFixture() {
  auto store = std::make_unique<LimitedStore>();
  // Taken before the move below, which leaves the unique_ptr empty.
  LimitedStore* raw = store.get();
  auto created = Engine::create(catalogueText(), {1, START_MS}, nullptr, std::move(store));
  // The fatal ASSERT macros need a void function, so this uses EXPECT. After a failure the Fixture
  // is still returned, with a null engine.
  EXPECT_TRUE(created.engine) << created.error;
  return {std::move(created.engine), raw};
}

// Returns a reference into the answer, or to one shared empty list when there are no effects, so
// callers can search without a null check. The answer has to outlive the reference; with a
// temporary answer the result may be used only within the same expression.
const Json& effectsOf(const Json& answer) {
  static const Json none = Json::array();
  const Json* effects = member(answer, "effects");
  return effects ? *effects : none;
}

// Gives the first effect of the kind, or null. Later effects of the same kind are not seen, and
// the pointer lives only as long as the list it points into, so tests assert it before
// dereferencing it.
const Json* findEffect(const Json& effects, std::string_view kind) {
  for (const auto& e : effects) {
    if (getString(e, "kind") == kind) return &e;
  }
  return nullptr;
}

std::string storedAutosave(bool withMode, double simTime, std::int64_t savedAtMs) {
  Json state = Json::object();
  // Without a mode the key is left out altogether, not written as null, which is the case where
  // the prompt has to find its own word for the shift.
  if (withMode) state["mode"] = "custom";
  state["simTime"] = simTime;
  return Json{{"schemaVersion", 3}, {"savedAt", formatIsoTime(savedAtMs)}, {"state", state}}.dump();
}

// A shift in progress with hand-made incidents, units on routes, counters
// and fields that the autosave leaves out.
void fillShift(World& world) {
  GameState& s = world.state;
  Incident fall;
  fall.id = incidentId("AMBULANCE", 1001);
  fall.service = Service::Ambulance;
  fall.templateKey = "fall";
  fall.createdAt = 6.5;
  fall.caller = "Margaret";
  fall.patient = "Frank";
  fall.age = 84;
  fall.address = "12 Gloucester Road";
  fall.lat = 51.47;
  fall.lon = -2.59;
  fall.status = "DISPATCHED";
  fall.answered = true;
  fall.lineState = LineState::Connected;
  fall.askedKeys = {"breathing"};
  fall.conversation = {{"CALLER", "He fell down the stairs."}};
  fall.cad = "ELDERLY MALE FALLEN";
  fall.selectedPriority = "P2";
  fall.unitIds = {"AMB-11"};
  // Extra fields have no member of their own; the record test looks for this one directly under
  // the incident, as pursuit.stage.
  fall.extra = {{"pursuit", {{"stage", 2}}}};
  Incident theft;
  theft.id = incidentId("POLICE", 1002);
  theft.service = Service::Police;
  theft.createdAt = 20;
  theft.status = "AWAITING ANSWER";
  theft.duplicateOf = fall.id;
  // The lists are assigned, not appended to, so whatever incidents and units a shift had before
  // are gone. References into the old lists must not be used afterwards.
  s.incidents = {fall, theft};
  Unit onRoute;
  onRoute.id = "AMB-11";
  onRoute.status = UnitStatus::Mobile;
  onRoute.incidentId = fall.id;
  TimedRoute route;
  route.minutes = 4.5;
  route.provider = "OSRM";
  route.points = {{51.4, -2.6}, {51.47, -2.59}};
  setUnitRoute(onRoute.movement, route);
  // Set after setUnitRoute, so this value stands whatever that call does to the elapsed time.
  onRoute.movement.routeElapsed = 42.5;
  Unit idle;
  idle.id = "POL-3";
  idle.service = Service::Police;
  s.units = {onRoute, idle};
  s.selectedIncidentId = fall.id;
  s.nextIncidentNumber = 1003;
  s.nextCallIn = 17.25;
  // The stats here and the profile below are dereferenced without a check, so the shift must have
  // been prepared first. The callers run prepareCustom and startShift before this.
  s.stats->callsReceived = 2;
  s.stats->unitsDispatched = 1;
  s.stats->redials = 1;
  s.profile->extra = {{"promotionPoints", 12}};
  SystemAlert alert;
  alert.id = 1;
  alert.level = "urgent";
  s.systemAlerts = {alert};
  s.nextAlertId = 2;
  RadioMessage message;
  message.id = 4;
  message.text = "Backup needed";
  s.radioMessages = {message};
  s.nextRadioId = 5;
  Suspect suspect;
  suspect.id = "SUS-AMB-01001";
  suspect.incidentId = "AMB-01001";
  suspect.active = true;
  s.suspects = {suspect};
  s.nextMasterEvent = 3;
  CommandEvent event;
  event.masterId = "EVT-0002";
  event.sourceIncidentId = "AMB-01001";
  s.commandEvents = {event};
  s.autoRoutingActivated = true;
  // Left out of the autosave.
  s.controlStaff = {StaffMember{}};
  s.controlStaff[0].id = "STAFF-1";
  s.worldSettings = WorldSettings{0.1, 0.2, 0.3};
  s.workstationIdentity.callsign = "CONTROL 7";
  s.majorIncident = Json{{"declared", true}};
  s.mapFilters.police = false;
  s.radioChannel = "POLICE";
  s.trainingStep = 3;
  s.creatorTriggerRuntime = Json::array({{{"id", "T1"}}});
}

// ------------------------------------------------------------ autosave ---

TEST(Autosave, RecordHoldsTheShiftFieldsInTheirOrderWithoutRoutes) {
  auto f = makeFixture();
  ok(*f.engine, "prepareCustom", {{"services", {"AMBULANCE", "POLICE"}}});
  ok(*f.engine, "startShift");
  fillShift(f.world());
  Json record = serialiseActiveShift(f.world());

  // Keys are gathered in the order they are iterated and compared as a list, so a field that is
  // added, dropped or moved fails the test, not just one with a wrong value.
  std::vector<std::string> top;
  for (auto it = record.begin(); it != record.end(); ++it) top.push_back(it.key());
  EXPECT_EQ(top, (std::vector<std::string>{"schemaVersion", "savedAt", "state"}));
  EXPECT_EQ(record["schemaVersion"], 3);
  EXPECT_EQ(record["savedAt"], "2026-01-01T00:00:00.000Z");

  std::vector<std::string> fields;
  for (auto it = record["state"].begin(); it != record["state"].end(); ++it) fields.push_back(it.key());
  EXPECT_EQ(fields, (std::vector<std::string>{
                        "mode", "saveSlot", "profile", "difficulty", "demand", "shiftLength", "chapter", "scenario",
                        "speed", "simTime", "shiftElapsed", "incidents", "units", "hospitals", "neighbourCentres",
                        "selectedIncidentId", "nextIncidentNumber", "nextCallIn", "nextHospitalEvent", "stats",
                        "intelligentRouting", "autoRoutingActivated", "enabledServices", "systemAlerts",
                        "nextAlertId", "radioMessages", "nextRadioId", "custodySuites", "suspects",
                        "nextMasterEvent", "commandEvents", "trainingMode"}));

  const Json& unit = record["state"]["units"][0];
  // The route is written as an empty list and its elapsed time as 0, though the unit is 42.5 into
  // it. The provider name given to the TimedRoute survives as routeSource, and the idle unit,
  // which never had a route, gets the same empty list.
  EXPECT_EQ(unit["route"], Json::array());
  EXPECT_EQ(unit["routeElapsed"], 0);
  EXPECT_EQ(unit["routeSource"], "OSRM");
  EXPECT_EQ(unit["incidentId"], "AMB-01001");
  EXPECT_EQ(record["state"]["units"][1]["route"], Json::array());
  // The running shift keeps its routes; only the record drops them.
  EXPECT_EQ(f.world().state.units[0].movement.routeElapsed, 42.5);
  // The incident's extra fields are written beside its own ones, not under a key named extra.
  EXPECT_EQ(record["state"]["incidents"][0]["pursuit"]["stage"], 2);
}

TEST(Autosave, DirectWriterGivesTheTreesBytesOnABusyShift) {
  auto f = makeFixture();
  ok(*f.engine, "prepareCustom",
     {{"services", {"AMBULANCE", "POLICE", "FIRE"}}, {"demand", "Extreme"}, {"shiftLength", 0}});
  ok(*f.engine, "startShift");
  ok(*f.engine, "setSpeed", {{"speed", 8}});
  // A tick is 250 ms of real time, so 1500 ticks are 375 seconds, or 3000 simulated seconds at
  // speed 8.
  ok(*f.engine, "tick", {{"count", 1500}});
  GameState& s = f.world().state;
  // Guards against an empty comparison: with few incidents or no radio traffic the two texts could
  // agree and prove little. It also keeps the first six indexes used below in range.
  ASSERT_GT(s.incidents.size(), 100u);
  ASSERT_FALSE(s.radioMessages.empty());
  EXPECT_EQ(activeShiftText(f.world()), treeAutosaveText(f.world()));

  // Player work on top: saved CADs, dispatches, a major incident.
  for (int i = 0; i < 6; ++i) {
    const std::string id = s.incidents[static_cast<std::size_t>(i)].id;
    ok(*f.engine, "selectIncident", {{"id", id}});
    // The answers of saveCad and of declareMajorIncident are not checked. What matters is whatever
    // state they leave, which both writers then have to put into the same bytes.
    f.engine->run("saveCad", {{"id", id}, {"type", "Stroke / CVA"}, {"priority", "High"}, {"cad", "noted"}});
  }
  f.engine->run("declareMajorIncident", Json::object());
  ok(*f.engine, "tick", {{"count", 200}});
  EXPECT_EQ(activeShiftText(f.world()), treeAutosaveText(f.world()));

  // Texts and values a dump treats specially, and records whose extra
  // fields carry names of their own fields.
  fillShift(f.world());
  // Taken after fillShift, which replaces the incident list; a reference from before would dangle.
  // The list now holds just the two hand-made incidents.
  Incident& first = s.incidents[0];
  // Mixes quotes, a backslash, a two-byte character, control characters, two bytes that never
  // occur in UTF-8 and a three-byte sequence cut off after its second byte. Both writers must
  // escape or replace each of them in the same way.
  first.cad = "Caller said \"help\" \\ caf\u00e9 \x01\t\n\xff\xfe broken \xe2\x80 end";
  first.opener = "MAJOR INCIDENT DECLARED \u2014 EVT-0001";
  // Numbers where two writers easily part ways: JSON has no NaN, negative zero may keep or lose
  // its sign, and 1e21 is beyond the range of a 64-bit integer.
  first.lat = std::numeric_limits<double>::quiet_NaN();
  first.lon = -0.0;
  first.createdAt = 1e21;
  // The key breath is given twice with different values. Whatever becomes of the repeat, both
  // texts have to show the same.
  first.freeMap = {{"breath", "breathing"}, {"pain", "pain"}, {"breath", "airway"}};
  first.worldTimeline.push_back({7, 12.5, "created", "Call received."});
  first.hasTimeline = true;
  first.extra["status"] = "shadowed";
  s.incidents[1].extra["zeta"] = 1;
  s.units[0].extra["route"] = "shadowed";
  s.units[1].extra["rosterNote"] = "spare";
  // fillShift leaves hospitals and custody suites as the started shift made them, so the indexes
  // here and below need at least two hospitals and three suites.
  s.hospitals[0].extra["divertUntil"] = 300;
  s.hospitals[1].extra["name"] = "shadowed";
  s.profile->extra["rank"] = "shadowed";
  s.radioMessages[0].ackedAt = 33.5;
  s.systemAlerts[0].meta = {{"kind", "hospital"}, {"hospitalId", "bri"}};
  s.custodySuites[0].extra["note"] = "cells 4-6 closed";
  s.custodySuites[1].extra["status"] = "shadowed";
  s.custodySuites[2].occupied = 2.5;
  s.suspects[0].extra["lat"] = "shadowed";
  // Copying an element of the vector into itself is allowed for push_back, even when the vector
  // has to grow. The copy is then given other extra fields and loses its description, so one
  // record has a clash of names and the other a missing field.
  s.suspects.push_back(s.suspects[0]);
  s.suspects[1].extra = {{"vehicle", "blue van"}};
  s.suspects[1].description.reset();
  s.commandEvents[0].extra["active"] = "shadowed";
  s.commandEvents.push_back(s.commandEvents[0]);
  s.commandEvents[1].extra = {{"note", "second card"}};
  EXPECT_EQ(activeShiftText(f.world()), treeAutosaveText(f.world()));
  // Last, the optional parts are emptied, to compare how the writers put down values that are
  // absent. fillShift could not run again after this, as it dereferences the profile and the
  // stats.
  s.profile.reset();
  s.stats.reset();
  s.scenario.reset();
  s.selectedIncidentId.reset();
  EXPECT_EQ(activeShiftText(f.world()), treeAutosaveText(f.world()));
}

TEST(Autosave, AHeadlessWorldKeepsTheSpacingButWritesOnlyWhenAsked) {
  auto f = makeFixture();
  f.world().autosaveWrites = false;
  ok(*f.engine, "prepareCustom");
  ok(*f.engine, "startShift");
  ok(*f.engine, "tick", {{"count", 41}});
  // 41 ticks of 250 ms make 10,250 ms. The time of the last autosave moves on as if one had been
  // written, although the store stays empty.
  EXPECT_EQ(f.world().state.lastAutosaveReal, START_MS + 10250);
  EXPECT_FALSE(f.store->get(ACTIVE_SHIFT_KEY));
  // The operation still saves on demand.
  EXPECT_EQ(ok(*f.engine, "autosaveActiveShift")["saved"], true);
  // The text can be built again and compared because the clock stands still between the two, which
  // gives both the same savedAt.
  EXPECT_EQ(f.store->get(ACTIVE_SHIFT_KEY), activeShiftText(f.world()));
}

TEST(Autosave, WrittenEveryTenSecondsOfRealTimeAndClearedAtTheEnd) {
  auto f = makeFixture();
  ok(*f.engine, "prepareCustom");
  ok(*f.engine, "startShift");
  ok(*f.engine, "setSpeed", {{"speed", 0}});
  ok(*f.engine, "tick", {{"count", 40}});  // exactly 10 000 ms after the start
  // The spacing has to be exceeded, not just reached: 40 ticks make exactly 10,000 ms and write
  // nothing, the 41st makes 10,250 ms and does.
  EXPECT_FALSE(f.store->get(ACTIVE_SHIFT_KEY));
  ok(*f.engine, "tick");  // paused shifts are saved too
  auto first = parseJson(f.store->get(ACTIVE_SHIFT_KEY).value_or(""));
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["savedAt"], formatIsoTime(START_MS + 10250));

  ok(*f.engine, "setSpeed", {{"speed", 1}});
  // The next interval runs from the last save, not from a fixed grid of ten seconds. 41 more ticks
  // are needed, which puts the second stamp at 20,500 ms.
  ok(*f.engine, "tick", {{"count", 41}});
  auto second = parseJson(f.store->get(ACTIVE_SHIFT_KEY).value_or(""));
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["savedAt"], formatIsoTime(START_MS + 20500));
  // The shift began at 68,400 seconds, which is 19:00:00. The 41 paused ticks added nothing and
  // the 41 ticks at speed 1 added 10.25, so the save already includes the tick that wrote it.
  EXPECT_EQ((*second)["state"]["simTime"], 68410.25);

  ok(*f.engine, "finishShift");
  EXPECT_FALSE(f.store->get(ACTIVE_SHIFT_KEY));
  // 50 ticks are 12,500 ms, long enough for an autosave if a shift were still running.
  ok(*f.engine, "tick", {{"count", 50}});  // no shift, no autosave
  EXPECT_FALSE(f.store->get(ACTIVE_SHIFT_KEY));
  EXPECT_EQ(f.engine->run("autosaveActiveShift", Json::object())["error"], "No shift is running.");
}

TEST(Autosave, AFullStoreNeverStopsTheShift) {
  auto f = makeFixture();
  ok(*f.engine, "prepareCustom");
  // Set before the shift starts, so no autosave can ever get through.
  f.store->writesLeft = 0;
  ok(*f.engine, "startShift");
  ok(*f.engine, "tick", {{"count", 200}});
  EXPECT_TRUE(f.world().state.running);
  EXPECT_EQ(f.world().state.shiftElapsed, 50);
  // Refused writes count for the spacing as well. Attempts fall at 10,250, 20,500, 30,750 and
  // 41,000 ms, and the next would come at 51,250, after the 50,000 ms that 200 ticks cover. Were
  // the time not moved on, the store would be tried again on each tick.
  EXPECT_EQ(f.world().state.lastAutosaveReal, START_MS + 41000);
  EXPECT_FALSE(f.store->get(ACTIVE_SHIFT_KEY));
  // A refused write is reported as saved false in a successful answer, not as an error of the
  // operation.
  EXPECT_EQ(ok(*f.engine, "autosaveActiveShift")["saved"], false);
}

// ------------------------------------------------------------ recovery ---

TEST(Recovery, RestoresTheSavedFieldsAndNothingElse) {
  auto a = makeFixture();
  ok(*a.engine, "prepareCustom", {{"scenario", "multi"}});
  ok(*a.engine, "startShift");
  fillShift(a.world());
  ok(*a.engine, "setSpeed", {{"speed", 4}});
  ok(*a.engine, "tick", {{"count", 41}});  // the main step writes the autosave
  // Taken right after the 41st tick, the one that saves, so this copy and the stored record
  // describe the same moment. With one tick more the comparison below would fail on the clock
  // fields.
  Json saved = toJson(a.world().state);
  ASSERT_TRUE(a.store->get(ACTIVE_SHIFT_KEY));

  // The next start-up: a fresh engine over the same store content.
  auto b = makeFixture();
  // Only the store content crosses over, which is all that a restart would leave.
  for (const auto& key : a.store->keys()) b.store->set(key, *a.store->get(key));
  // The save was made at 10,250 ms, so its age is 289,750 ms or about 4.83 minutes, which the
  // prompt rounds to 5. The simulated time is 41 ticks at speed 4, which is 41 seconds past
  // 19:00:00.
  b.advance(5 * 60000);
  // These fields are not part of the autosave. They get values that differ from those in the first
  // world, so recovery would be caught overwriting them.
  b.world().state.controlStaff = {StaffMember{}};
  b.world().state.controlStaff[0].id = "STAFF-9";
  b.world().state.workstationIdentity.callsign = "CONTROL 2";
  Json before = toJson(b.world().state);

  Json check = ok(*b.engine, "checkRecovery");
  EXPECT_EQ(check["outcome"], "prompt");
  EXPECT_EQ(check["prompt"]["text"],
            "An active scenario shift was autosaved 5 minutes ago at simulated time 19:00:41.");
  Json answer = b.engine->run("recoverActiveShift", Json::object());
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer;
  EXPECT_EQ(answer["result"]["recovered"], true);

  Json after = toJson(b.world().state);
  const auto& listed = autosaveFields();
  for (const auto& name : listed) {
    // Recovery changes these two on purpose, so they are compared separately below.
    if (name == "units" || name == "selectedIncidentId") continue;
    EXPECT_EQ(after[name], saved[name]) << name;
  }
  EXPECT_EQ(saved["selectedIncidentId"], "AMB-01001");
  EXPECT_EQ(after["selectedIncidentId"], nullptr);  // the call area starts cleared
  Json units = saved["units"];
  // Apart from the route and its elapsed time, a unit has to come back exactly as it was, its
  // status and its incident included.
  for (auto& unit : units) {
    unit["route"] = nullptr;
    unit["routeElapsed"] = 0;
  }
  EXPECT_EQ(after["units"], units);
  EXPECT_EQ(after["speed"], 4);
  EXPECT_EQ(after["running"], true);
  // The names from before and after are joined, so a field that appears or vanishes during
  // recovery is compared too. The text for an absent field cannot be mistaken for a null value.
  std::set<std::string> keys;
  for (auto it = before.begin(); it != before.end(); ++it) keys.insert(it.key());
  for (auto it = after.begin(); it != after.end(); ++it) keys.insert(it.key());
  for (const auto& key : keys) {
    // running is not in the saved list but must change, as recovery starts the shift.
    if (key == "running" || std::find(listed.begin(), listed.end(), key) != listed.end()) continue;
    EXPECT_EQ(after.contains(key) ? after[key] : Json("<absent>"), before.contains(key) ? before[key] : Json("<absent>"))
        << key;
  }

  Json effects = effectsOf(answer);
  ASSERT_TRUE(findEffect(effects, "screen"));
  EXPECT_EQ((*findEffect(effects, "screen"))["name"], "game");
  ASSERT_TRUE(findEffect(effects, "timer"));
  EXPECT_EQ((*findEffect(effects, "timer"))["running"], true);
  ASSERT_TRUE(findEffect(effects, "banner"));
  EXPECT_EQ((*findEffect(effects, "banner"))["text"],
            "Interrupted shift recovered. Routes will refresh as new movements are assigned.");
  // The prompt is gone while the recovered shift runs; the shift goes on.
  EXPECT_EQ(ok(*b.engine, "panel", {{"name", "recoveryPrompt"}})["visible"], false);
  ok(*b.engine, "tick", {{"count", 4}});
  // Four ticks are one real second, which is four simulated seconds at the restored speed.
  EXPECT_EQ(b.world().state.simTime, saved["simTime"].get<double>() + 4);
}

// Custody suites, suspects and command events come back from a saved shift
// byte for byte: every field in its place and order, a suite's and an event's
// field of their own, a suspect saved without a description (shown as
// "Suspect", never written as such), and the major-incident mark of the
// incidents under the event.
TEST(Recovery, CustodySuspectsAndCommandEventsWriteBackTheTextTheyWereReadFrom) {
  // Written exactly as the autosave writes it, trailing comma included, because it is spliced into
  // a real record and later searched for as text. Values such as 3.5, 0.0 and -0.0 check that
  // number formats survive the reading.
  const std::string lists =
      R"("custodySuites":[{"id":"bristol_custody","name":"Bristol Custody Suite","short":"BCS","lat":51.454,)"
      R"("lon":-2.5865,"capacity":18,"occupied":18,"status":"FULL","note":"cells 4-6 closed"},)"
      R"({"id":"bath_custody","name":"Bath Custody Suite","short":"BTH","lat":51.3825,"lon":-2.36,)"
      R"("capacity":10,"occupied":3.5,"status":"OPEN"}],)"
      R"("suspects":[{"id":"SUS-POL-01002","incidentId":"POL-01002","description":"Male in a red hoodie",)"
      R"("lat":51.46,"lon":-2.6,"active":true,"moveTimer":12.5,"direction":1.25},)"
      R"({"id":"SUS-POL-01003","incidentId":"POL-01003","lat":51.47,"lon":-2.58,"active":false,)"
      R"("moveTimer":0.0,"direction":-0.0,"vehicle":"blue van"}],"nextMasterEvent":3,)"
      R"("commandEvents":[{"masterId":"EVT-0002","declaredAt":125.5,"sourceIncidentId":"POL-01002",)"
      R"("operational":"ESTABLISHED","tactical":"ESTABLISHED","strategic":"REQUESTED","active":true,)"
      R"("bronze":"Temple Meads"}],)";
  auto a = makeFixture();
  ok(*a.engine, "prepareCustom", {{"services", {"AMBULANCE", "POLICE"}}});
  ok(*a.engine, "startShift");
  ok(*a.engine, "spawnIncident");
  // The same master event id as in the spliced list, so the incident and the command event belong
  // together after the swap.
  a.world().state.incidents[0].masterId = "EVT-0002";
  a.world().state.incidents[0].majorIncident = true;
  std::string saved = activeShiftText(a.world());
  const std::size_t from = saved.find("\"custodySuites\":");
  const std::size_t to = saved.find("\"trainingMode\":");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  // In the record's fixed order the suites, the suspects, the next event number and the command
  // events lie between these two keys, so one replacement swaps the four of them.
  saved.replace(from, to - from, lists);

  auto b = makeFixture();
  b.store->set(ACTIVE_SHIFT_KEY, saved);
  ASSERT_TRUE(restoreActiveShift(b.world()));
  const GameState& s = b.world().state;
  EXPECT_EQ(s.suspects[1].extra, (Json{{"vehicle", "blue van"}}));
  EXPECT_TRUE(isMajorIncident(s.incidents[0]));
  const std::string rewritten = activeShiftText(b.world());
  EXPECT_NE(rewritten.find(lists), std::string::npos) << rewritten;
  // The incidents, and everything from the custody suites on, are the text
  // that was read.
  const auto part = [](const std::string& text, const char* begin, const char* end) {
    // Cuts from the begin mark up to, but not including, the next end mark. The begin mark must be
    // present, since substr throws when it starts past the end of the text.
    const std::size_t at = text.find(begin);
    return text.substr(at, text.find(end, at) - at);
  };
  // Makes sure that the mark is inside the part compared next; otherwise two texts that both lack
  // it would pass.
  EXPECT_NE(part(saved, "\"incidents\":", "\"units\":").find("\"majorIncident\":true"), std::string::npos);
  EXPECT_EQ(part(rewritten, "\"incidents\":", "\"units\":"), part(saved, "\"incidents\":", "\"units\":"));
  // The first double brace after the suites closes the state and the record, as the lists hold no
  // nested objects. The comparison therefore runs to the end of the state.
  EXPECT_EQ(part(rewritten, "\"custodySuites\":", "}}"), part(saved, "\"custodySuites\":", "}}"));
}

TEST(Recovery, StartsTheMapFiftyMillisecondsLaterAndDefaultsTheSpeed) {
  auto f = makeFixture();
  Json state = {{"mode", "custom"}, {"simTime", 70000}, {"incidents", Json::array()}};
  f.store->set(ACTIVE_SHIFT_KEY, Json{{"schemaVersion", 3}, {"savedAt", formatIsoTime(START_MS)}, {"state", state}}.dump());
  // The saved state has no speed. A value of 8 set beforehand shows that recovery puts in 1 and
  // does not keep what the world had.
  f.world().state.speed = 8;
  ok(*f.engine, "recoverActiveShift");
  EXPECT_EQ(f.world().state.speed, 1);
  EXPECT_EQ(f.world().state.simTime, 70000);
  // The delay is probed from both sides: nothing for the map at 49 ms, and its effect with the one
  // millisecond that makes 50.
  Json early = f.engine->run("advanceReal", {{"ms", 49}});
  EXPECT_FALSE(findEffect(effectsOf(early), "map"));
  Json due = f.engine->run("advanceReal", {{"ms", 1}});
  ASSERT_TRUE(findEffect(effectsOf(due), "map"));
  EXPECT_EQ((*findEffect(effectsOf(due), "map"))["action"], "init");
}

TEST(Recovery, StartsWithTheCallAreaCleared) {
  auto a = makeFixture();
  ok(*a.engine, "prepareCustom", {{"services", {"AMBULANCE"}}});
  ok(*a.engine, "startShift");
  std::string id = ok(*a.engine, "spawnIncident")["incidentId"];
  ok(*a.engine, "selectIncident", {{"id", id}});
  // Shows that the call area really was filled before saving, so the empty one after recovery is a
  // result and not the starting point.
  ASSERT_EQ(ok(*a.engine, "panel", {{"name", "call"}})["active"]["id"], id);
  ok(*a.engine, "autosaveActiveShift");

  auto b = makeFixture();
  // The record is copied as it stands, with the selection in it; it is the recovery that drops the
  // selection.
  b.store->set(ACTIVE_SHIFT_KEY, *a.store->get(ACTIVE_SHIFT_KEY));
  ok(*b.engine, "recoverActiveShift");
  Json call = ok(*b.engine, "panel", {{"name", "call"}});
  EXPECT_EQ(call["placeholder"], "Select a waiting call.");
  EXPECT_EQ(call["active"], nullptr);
  EXPECT_FALSE(b.world().state.selectedIncidentId);
  ASSERT_EQ(b.world().state.incidents.size(), 1u);
  // The call is still in the queue, to be picked again.
  ok(*b.engine, "selectIncident", {{"id", id}});
  EXPECT_EQ(ok(*b.engine, "panel", {{"name", "call"}})["active"]["id"], id);
}

TEST(Recovery, ThePumpAnswersWhenTheMapAndTheKernelFallDue) {
  auto f = makeFixture();
  Json state = {{"mode", "custom"}, {"simTime", 70000}, {"incidents", Json::array()}};
  f.store->set(ACTIVE_SHIFT_KEY, Json{{"schemaVersion", 3}, {"savedAt", formatIsoTime(START_MS)}, {"state", state}}.dump());
  ok(*f.engine, "recoverActiveShift");
  // No main step runs in between: the page pumps at the due times the engine
  // gives, the map at 50 ms and the kernel at 80 ms.
  EXPECT_EQ(ok(*f.engine, "pump")["nextDueMs"], START_MS + 50);
  // nextDueMs is a point on the clock, not a span, so the test moves the clock to that point
  // itself and then pumps.
  f.advance(50);
  // Called with run instead of ok, because the effects stand beside the result in the full answer.
  Json mapDue = f.engine->run("pump", Json::object());
  ASSERT_TRUE(findEffect(effectsOf(mapDue), "map"));
  EXPECT_EQ(mapDue["result"]["nextDueMs"], START_MS + 80);
  // The first pump must leave the later delay alone: the kernel stays null until its own 80 ms
  // have passed.
  EXPECT_EQ(currentKernel(f.world()), nullptr);
  f.advance(30);
  // Null tells the page that no delay is waiting, so it need not pump again.
  EXPECT_EQ(ok(*f.engine, "pump")["nextDueMs"], nullptr);
  EXPECT_NE(currentKernel(f.world()), nullptr);
}

TEST(Recovery, AFailureDiscardsTheSaveAndLeavesTheStateAlone) {
  // Each row spoils one thing in the saved state, so a failure points at the reader of that field.
  struct {
    const char* what;
    Json state;
  } rows[] = {
      {"incident without an id", {{"incidents", Json::array({{{"service", "AMBULANCE"}}})}}},
      {"speed outside the controls", {{"speed", 3}}},
      {"units not a list", {{"units", "AMB-1"}}},
      {"statistics of the wrong kind", {{"stats", {{"callsReceived", "two"}}}}},
      {"profile of the wrong kind", {{"profile", "Sam"}}},
      {"suspect that is not a record", {{"suspects", Json::array({"stray"})}}},
      {"custody capacity of the wrong kind", {{"custodySuites", Json::array({{{"id", "x"}, {"capacity", "ten"}}})}}},
      {"command event without its master event", {{"commandEvents", Json::array({{{"active", true}}})}}},
      {"state of the wrong kind", 7},
  };
  for (const auto& r : rows) {
    auto f = makeFixture();
    f.store->set(ACTIVE_SHIFT_KEY,
                 Json{{"schemaVersion", 3}, {"savedAt", formatIsoTime(START_MS)}, {"state", r.state}}.dump());
    // The whole state is compared afterwards, so a reader that applied some fields before it met
    // the bad one would be caught.
    Json before = toJson(f.world().state);
    Json answer = f.engine->run("recoverActiveShift", Json::object());
    // A save that cannot be read is still a successful operation, with recovered set to false.
    // Only the lack of any save, checked after the loop, gives an error.
    ASSERT_TRUE(answer["ok"].get<bool>()) << r.what;
    EXPECT_EQ(answer["result"]["recovered"], false) << r.what;
    EXPECT_FALSE(f.store->get(ACTIVE_SHIFT_KEY)) << r.what;
    EXPECT_EQ(toJson(f.world().state), before) << r.what;
    const Json* error = findEffect(effectsOf(answer), "error");
    ASSERT_TRUE(error) << r.what;
    EXPECT_EQ((*error)["text"], "Recovery failed. The saved shift was discarded.");
    // A timer effect would tell the page to run a shift that was never restored.
    EXPECT_FALSE(findEffect(effectsOf(answer), "timer")) << r.what;
  }
  auto none = makeFixture();
  EXPECT_EQ(none.engine->run("recoverActiveShift", Json::object())["error"], "No interrupted shift is saved.");
}

TEST(Recovery, AnAutosaveNestedTooDeepToReadFailsClearly) {
  // 60,000 levels used to overflow the stack while the record was read.
  const std::string deep = std::string(60000, '[') + std::string(60000, ']');
  const std::string stamp = formatIsoTime(START_MS);
  // The depth is tried in three places: as the entire record, inside a single field of an
  // otherwise plausible record, and in a text that ends before its brackets close.
  struct {
    const char* what;
    std::string stored;
  } rows[] = {
      {"the whole record", deep},
      {"one saved field", R"({"schemaVersion":3,"savedAt":")" + stamp + R"(","state":{"mode":"custom","incidents":)" +
                              deep + "}}"},
      {"an unclosed record", R"({"savedAt":")" + stamp + R"(","state":{"incidents":)" + std::string(60000, '[')},
  };
  for (const auto& r : rows) {
    // The prompt is not offered and the autosave is deleted.
    auto prompt = makeFixture();
    prompt.store->set(ACTIVE_SHIFT_KEY, r.stored);
    std::string panelError;
    EXPECT_EQ(buildPanel(prompt.world(), "recoveryPrompt", panelError).value_or(Json())["visible"], false) << r.what;
    EXPECT_EQ(ok(*prompt.engine, "checkRecovery")["outcome"], "deleted") << r.what;
    EXPECT_FALSE(prompt.store->get(ACTIVE_SHIFT_KEY)) << r.what;

    // Recovering it anyway fails with the game's own message.
    auto f = makeFixture();
    // A second fixture is needed, because checkRecovery has just deleted the record from the first
    // one.
    f.store->set(ACTIVE_SHIFT_KEY, r.stored);
    Json before = toJson(f.world().state);
    Json answer = f.engine->run("recoverActiveShift", Json::object());
    ASSERT_TRUE(answer["ok"].get<bool>()) << r.what;
    EXPECT_EQ(answer["result"]["recovered"], false) << r.what;
    EXPECT_FALSE(f.store->get(ACTIVE_SHIFT_KEY)) << r.what;
    EXPECT_EQ(toJson(f.world().state), before) << r.what;
    const Json* error = findEffect(effectsOf(answer), "error");
    ASSERT_TRUE(error) << r.what;
    EXPECT_EQ((*error)["text"], "Recovery failed. The saved shift was discarded.") << r.what;
  }
}

TEST(RecoveryPrompt, AgeDecidesBetweenThePromptAndSilentDeletion) {
  // The age is rounded to whole minutes before it is judged: 720.49 becomes 720 and is still
  // offered, 720.5 becomes 721 and is deleted. At the low end 0.49 gives 0 and 0.5 gives 1. Stamps
  // in the future count as 0 minutes, and only an age of 1 is worded in the singular.
  struct {
    double minutesAgo;
    const char* outcome;
    const char* age;  // the age as worded, for a prompt
  } rows[] = {
      {720, "prompt", "720 minutes"},  {720.49, "prompt", "720 minutes"}, {720.5, "deleted", nullptr},
      {721, "deleted", nullptr},       {100000, "deleted", nullptr},      {1, "prompt", "1 minute"},
      {0.5, "prompt", "1 minute"},     {0, "prompt", "0 minutes"},        {0.49, "prompt", "0 minutes"},
      {2, "prompt", "2 minutes"},      {-0.2, "prompt", "0 minutes"},     {-30, "prompt", "0 minutes"},
  };
  for (const auto& r : rows) {
    auto f = makeFixture();
    auto savedAt = START_MS - static_cast<std::int64_t>(r.minutesAgo * 60000);
    // 69,123.9 seconds are 19 hours, 12 minutes and 3.9 seconds; the clock text drops the fraction
    // and shows 19:12:03.
    f.store->set(ACTIVE_SHIFT_KEY, storedAutosave(true, 69123.9, savedAt));
    // Read before checkRecovery, which deletes an outdated save. The panel therefore has to hide
    // such a save by its own judgement, not because it is gone already.
    Json panel = ok(*f.engine, "panel", {{"name", "recoveryPrompt"}});
    Json check = ok(*f.engine, "checkRecovery");
    EXPECT_EQ(check["outcome"], r.outcome) << r.minutesAgo;
    if (r.age) {
      std::string text = std::string("An active custom shift was autosaved ") + r.age +
                         " ago at simulated time 19:12:03.";
      EXPECT_EQ(check["prompt"]["text"], text);
      EXPECT_EQ(panel["visible"], true);
      EXPECT_EQ(panel["title"], "RECOVER INTERRUPTED SHIFT?");
      EXPECT_EQ(panel["text"], text);
      EXPECT_EQ(panel["buttons"][0]["label"], "DISCARD");
      EXPECT_EQ(panel["buttons"][1]["label"], "RECOVER SHIFT");
      EXPECT_TRUE(f.store->get(ACTIVE_SHIFT_KEY)) << r.minutesAgo;
    } else {
      EXPECT_EQ(panel["visible"], false) << r.minutesAgo;
      EXPECT_FALSE(f.store->get(ACTIVE_SHIFT_KEY)) << r.minutesAgo;
    }
  }
  // Without a mode the shift is a "control" shift.
  auto f = makeFixture();
  f.store->set(ACTIVE_SHIFT_KEY, storedAutosave(false, 68400, START_MS));
  EXPECT_EQ(ok(*f.engine, "checkRecovery")["prompt"]["text"],
            "An active control shift was autosaved 0 minutes ago at simulated time 19:00:00.");
}

TEST(RecoveryPrompt, UnreadableAutosavesAreDeletedAndMissingOnesShowNothing) {
  std::string stamp = formatIsoTime(START_MS);
  // A record with no state at all counts as nothing to recover and stays in the store, while a
  // state of the wrong kind or a stamp that cannot be read leads to deletion.
  struct {
    const char* what;
    std::optional<std::string> stored;
    const char* outcome;
    bool kept;
  } rows[] = {
      {"none", std::nullopt, "nothing", false},
      {"not JSON", "{\"state\": {", "deleted", false},
      {"a list", "[1, 2]", "deleted", false},
      {"no state", "{\"savedAt\": \"" + stamp + "\"}", "nothing", true},
      {"state not a record", "{\"savedAt\": \"" + stamp + "\", \"state\": 4}", "deleted", false},
      {"no time stamp", "{\"state\": {\"mode\": \"custom\"}}", "deleted", false},
      {"time stamp not a date", "{\"savedAt\": \"yesterday\", \"state\": {}}", "deleted", false},
  };
  for (const auto& r : rows) {
    auto f = makeFixture();
    if (r.stored) f.store->set(ACTIVE_SHIFT_KEY, *r.stored);
    EXPECT_EQ(ok(*f.engine, "checkRecovery")["outcome"], r.outcome) << r.what;
    EXPECT_EQ(f.store->get(ACTIVE_SHIFT_KEY).has_value(), r.kept) << r.what;
  }
}

TEST(RecoveryPrompt, DiscardDeletesTheAutosave) {
  auto f = makeFixture();
  f.store->set(ACTIVE_SHIFT_KEY, storedAutosave(true, 68400, START_MS));
  EXPECT_EQ(ok(*f.engine, "discardRecovery")["discarded"], true);
  EXPECT_FALSE(f.store->get(ACTIVE_SHIFT_KEY));
  EXPECT_EQ(ok(*f.engine, "panel", {{"name", "recoveryPrompt"}})["visible"], false);
  // With nothing left to delete the operation still succeeds and says so with false.
  EXPECT_EQ(ok(*f.engine, "discardRecovery")["discarded"], false);
}

TEST(AutosaveReaders, ReadBackWhatTheStateWrites) {
  Json record = toJson(Stats{});
  int n = 1;
  // Gives the statistics different numbers, so two fields swapped on the way in or out would show.
  for (auto it = record.begin(); it != record.end(); ++it) it.value() = n++;
  // Set by name, so it is covered even if an empty Stats does not write it.
  record["redials"] = 99;
  std::string error;
  auto stats = statsFromJson(record, error);
  ASSERT_TRUE(stats) << error;
  EXPECT_EQ(toJson(*stats), record);
  // A fraction is refused with a message that names the field, not rounded.
  EXPECT_FALSE(statsFromJson({{"arrests", 1.5}}, error));
  EXPECT_EQ(error, "the statistic arrests is not a whole number");

  // The promotion points travel through the profile's extra fields, as in fillShift, and must come
  // out again in their old place.
  Json profile = {{"name", "Sam"}, {"callsign", "CONTROL"}, {"rank", "Operator"}, {"promotionPoints", 40},
                  {"managementRank", "Team Leader"}};
  auto read = profileFromJson(profile, error);
  ASSERT_TRUE(read) << error;
  GameState s;
  // The profile is put into a game state because it is that state's toJson which writes it for the
  // comparison.
  s.profile = *read;
  EXPECT_EQ(toJson(s)["profile"], profile);
  EXPECT_FALSE(profileFromJson({{"name", 5}}, error));
}

// ----------------------------------------------------------- migration ---

TEST(Migration, CareerSavesReachTheCurrentSchema) {
  // Texts are compared whole, so the place of each key counts: a field that is there keeps its
  // place even when its value is replaced, and a new one goes to the end. A missing or null
  // version brings defaults for profile, chapter and difficulty, while versions 1 and 2 gain only
  // the points and, if needed, a profile to hold them.
  struct {
    const char* stored;
    const char* expected;  // nullptr: left byte for byte
  } rows[] = {
      // A save written by the game: only the version is added.
      {R"({"profile":{"name":"Sam","callsign":"CONTROL 4","rank":"Operator","promotionPoints":40},"chapter":2,"difficulty":"Professional","promotionPoints":40,"savedAt":"2026-01-01T00:00:00.000Z"})",
       R"({"profile":{"name":"Sam","callsign":"CONTROL 4","rank":"Operator","promotionPoints":40},"chapter":2,"difficulty":"Professional","promotionPoints":40,"savedAt":"2026-01-01T00:00:00.000Z","schemaVersion":3})"},
      {R"({"savedAt":"x"})",
       R"({"savedAt":"x","schemaVersion":3,"profile":{"name":"Dispatcher","callsign":"CONTROL","rank":"Trainee Emergency Control Operator","promotionPoints":0},"chapter":1,"difficulty":"Standard"})"},
      {R"({"schemaVersion":null,"profile":null,"chapter":3})",
       R"({"schemaVersion":3,"profile":{"name":"Dispatcher","callsign":"CONTROL","rank":"Trainee Emergency Control Operator","promotionPoints":0},"chapter":3,"difficulty":"Standard"})"},
      // Older versions get an empty profile and zero points where missing.
      {R"({"schemaVersion":2,"chapter":4})", R"({"schemaVersion":3,"chapter":4,"profile":{"promotionPoints":0}})"},
      {R"({"schemaVersion":1,"profile":{"name":"Jo"}})", R"({"schemaVersion":3,"profile":{"name":"Jo","promotionPoints":0}})"},
      {R"({"schemaVersion":2,"profile":{"promotionPoints":7}})", R"({"schemaVersion":3,"profile":{"promotionPoints":7}})"},
      {R"({"schemaVersion": 3, "chapter": 5})", nullptr},
      {R"({"schemaVersion":3,"chap)", nullptr},
      {R"("a text")", nullptr},
  };
  for (const auto& r : rows) {
    auto f = makeFixture();
    f.store->set(careerSaveKey(2), r.stored);
    Json report = ok(*f.engine, "migrateStoredData");
    EXPECT_EQ(f.store->get(careerSaveKey(2)), r.expected ? r.expected : r.stored) << r.stored;
    // The report names just the slots that were rewritten. A current, broken or non-record save
    // gives an empty list, in step with its untouched text.
    EXPECT_EQ(report["migratedSlots"], r.expected ? Json::array({2}) : Json::array()) << r.stored;
  }
  auto f = makeFixture();
  // Migration covers slots 1 to 3. Slot 2 is empty and is not reported, and the save put under
  // slot 4 keeps its bytes although it has no version.
  for (int slot : {1, 3, 4}) f.store->set(careerSaveKey(slot), "{}");
  EXPECT_EQ(ok(*f.engine, "migrateStoredData")["migratedSlots"], Json::array({1, 3}));
  EXPECT_EQ(f.store->get(careerSaveKey(4)), "{}");
}

TEST(Migration, FirstStartCarriesTheShortSettingsRecordIntoTheGlobalOne) {
  const char* defaults =
      R"({"schemaVersion":3,"uiScale":"100%","assist":"Standard","workspace":"balanced","audioCues":true,"highContrast":false,"reducedMotion":false,"showTips":true})";
  // The short record can supply only the scale and the assist level; the other fields come from
  // the defaults. A record that cannot be read counts the same as none.
  struct {
    std::optional<std::string> shortRecord;
    std::string expected;
  } rows[] = {
      {R"({"uiScale":"125%","assist":"Minimal"})",
       R"({"schemaVersion":3,"uiScale":"125%","assist":"Minimal","workspace":"balanced","audioCues":true,"highContrast":false,"reducedMotion":false,"showTips":true})"},
      {R"({"assist":"Off"})",
       R"({"schemaVersion":3,"uiScale":"100%","assist":"Off","workspace":"balanced","audioCues":true,"highContrast":false,"reducedMotion":false,"showTips":true})"},
      {"{broken", defaults},
      {std::nullopt, defaults},
  };
  for (const auto& r : rows) {
    auto f = makeFixture();
    if (r.shortRecord) f.store->set(SETTINGS_KEY, *r.shortRecord);
    EXPECT_EQ(ok(*f.engine, "migrateStoredData")["settingsCreated"], true);
    EXPECT_EQ(f.store->get(SETTINGS_V1_KEY), r.expected);
    // An existing global record is never rebuilt.
    f.store->set(SETTINGS_KEY, R"({"uiScale":"90%"})");
    EXPECT_EQ(ok(*f.engine, "migrateStoredData")["settingsCreated"], false);
    EXPECT_EQ(f.store->get(SETTINGS_V1_KEY), r.expected);
  }
}

// ------------------------------------------------------------ settings ---

TEST(Settings, SavingStoresBothRecordsAndAppliesThem) {
  auto f = makeFixture();
  Json answer = f.engine->run("saveGlobalSettings", {{"uiScale", "125%"},
                                                     {"assist", "High"},
                                                     {"workspace", "map"},
                                                     {"audioCues", false},
                                                     {"highContrast", true}});
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer;
  // The short record keeps just these two fields, while the global one below is written in full,
  // with defaults for the reduced motion and the tips that were not passed.
  EXPECT_EQ(f.store->get(SETTINGS_KEY), R"({"uiScale":"125%","assist":"High"})");
  EXPECT_EQ(f.store->get(SETTINGS_V1_KEY),
            R"({"schemaVersion":3,"uiScale":"125%","assist":"High","workspace":"map","audioCues":false,"highContrast":true,"reducedMotion":false,"showTips":true})");
  const Json* marks = findEffect(effectsOf(answer), "presentation");
  ASSERT_TRUE(marks);
  // A mark is given only for a choice that departs from the plain look, so 100% and the balanced
  // workspace have none. That is why the second save below leaves a single mark.
  EXPECT_EQ((*marks)["marks"], Json::array({"high-contrast", "ui-125", "workspace-map"}));
  // The percentage as a factor: 125% becomes 1.25.
  EXPECT_EQ((*marks)["textScale"], 1.25);
  EXPECT_EQ(f.world().state.workspace, "map");
  EXPECT_FALSE(f.world().state.audioCues);
  EXPECT_TRUE(f.world().state.showTips);
  const Json* label = findEffect(effectsOf(answer), "buttonLabel");
  ASSERT_TRUE(label);
  EXPECT_EQ((*label)["text"], "SETTINGS SAVED");
  // The label goes back after 900 ms: nothing yet at 899, and the old text with one millisecond
  // more.
  EXPECT_FALSE(findEffect(effectsOf(f.engine->run("advanceReal", {{"ms", 899}})), "buttonLabel"));
  Json restored = f.engine->run("advanceReal", {{"ms", 1}});
  ASSERT_TRUE(findEffect(effectsOf(restored), "buttonLabel"));
  EXPECT_EQ((*findEffect(effectsOf(restored), "buttonLabel"))["text"], "SAVE SETTINGS");

  // Back at 100% and balanced: the page's other choices stay, the marks go.
  Json again = f.engine->run("saveGlobalSettings", {{"uiScale", "100%"}, {"workspace", "balanced"}});
  EXPECT_EQ(again["result"]["assist"], "High");
  EXPECT_EQ(again["result"]["highContrast"], true);
  ASSERT_TRUE(findEffect(effectsOf(again), "presentation"));
  EXPECT_EQ((*findEffect(effectsOf(again), "presentation"))["marks"], Json::array({"high-contrast"}));
  EXPECT_EQ((*findEffect(effectsOf(again), "presentation"))["textScale"], 1);
  EXPECT_EQ(f.world().state.workspace, "balanced");
}

// Off the shift nothing ticks: the page fires due delays with "pump", which
// fires those that are due and no others.
TEST(Settings, PumpFiresTheSavedLabelOnlyOnceItIsDue) {
  auto f = makeFixture();
  ASSERT_TRUE(f.engine->run("saveGlobalSettings", {{"uiScale", "110%"}})["ok"].get<bool>());
  f.world().manualClock()->advance(899);
  EXPECT_FALSE(findEffect(effectsOf(ok(*f.engine, "pump")), "buttonLabel"));
  f.world().manualClock()->advance(1);
  Json fired = f.engine->run("pump", Json::object());
  ASSERT_TRUE(findEffect(effectsOf(fired), "buttonLabel")) << fired;
  EXPECT_EQ((*findEffect(effectsOf(fired), "buttonLabel"))["text"], "SAVE SETTINGS");
  // A delay that has fired is gone, so another pump must not send the label again.
  EXPECT_FALSE(findEffect(effectsOf(f.engine->run("pump", Json::object())), "buttonLabel"));
}

TEST(Settings, BadValuesAreRefused) {
  auto f = makeFixture();
  // Values are not converted: the text yes and the number 1 are both refused where true or false
  // is wanted.
  struct {
    Json args;
    const char* error;
  } rows[] = {
      {{{"uiScale", "80%"}}, "Argument 'uiScale' must be 90%, 100%, 110% or 125%."},
      {{{"assist", "Full"}}, "Argument 'assist' must be High, Standard, Minimal or Off."},
      {{{"workspace", "cinema"}}, "Argument 'workspace' must be balanced, calls, dispatch, map or multi."},
      {{{"audioCues", "yes"}}, "Argument 'audioCues' must be true or false."},
      {{{"showTips", 1}}, "Argument 'showTips' must be true or false."},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(f.engine->run("saveGlobalSettings", r.args)["error"], r.error) << r.args;
  }
  // The rows share one fixture, so this shows that none of the refused saves wrote the record.
  EXPECT_FALSE(f.store->get(SETTINGS_V1_KEY));
  EXPECT_EQ(f.engine->run("importLocalData", Json::object())["error"], "Missing argument 'text'.");
}

TEST(Settings, ApplyingTakesDefaultsForWhatIsMissingOrOdd) {
  // Applying is more lenient than saving. A scale of 75%, which saving would refuse, still gets
  // its mark, while a flag that is not true or false falls back to its default: audio cues stay on
  // for the text no, and contrast stays off for the text yes.
  struct {
    const char* stored;
    Json marks;
    const char* workspace;
    bool audio, tips;
  } rows[] = {
      {"", Json::array(), "balanced", true, true},
      {"{not json", Json::array(), "balanced", true, true},
      {R"({"uiScale":"90%","reducedMotion":true})", Json::array({"reduced-motion", "ui-90"}), "balanced", true, true},
      {R"({"uiScale":"75%","workspace":"calls","audioCues":"no","showTips":false})",
       Json::array({"ui-75", "workspace-calls"}), "calls", true, false},
      {R"({"highContrast":"yes","audioCues":false})", Json::array(), "balanced", false, true},
  };
  for (const auto& r : rows) {
    auto f = makeFixture();
    if (*r.stored) f.store->set(SETTINGS_V1_KEY, r.stored);
    Json answer = f.engine->run("applyGlobalSettings", Json::object());
    const Json* marks = findEffect(effectsOf(answer), "presentation");
    ASSERT_TRUE(marks) << r.stored;
    EXPECT_EQ((*marks)["marks"], r.marks) << r.stored;
    EXPECT_EQ(f.world().state.workspace, r.workspace) << r.stored;
    EXPECT_EQ(f.world().state.audioCues, r.audio) << r.stored;
    EXPECT_EQ(f.world().state.showTips, r.tips) << r.stored;
  }
}

TEST(Settings, PageShowsTheStoredValuesOrTheirDefaults) {
  auto f = makeFixture();
  // Turns the list of controls into a map from id to value, so the order of the page does not
  // matter here. Some ids differ from the stored names, such as assistSetting for assist.
  auto values = [&f] {
    Json out = Json::object();
    Json page = ok(*f.engine, "panel", {{"name", "settings"}});
    for (const auto& c : page["controls"]) out[c["id"].get<std::string>()] = c["value"];
    return out;
  };
  EXPECT_EQ(values(), (Json{{"uiScale", "100%"}, {"assistSetting", "Standard"}, {"workspaceSetting", "balanced"},
                            {"audioCueSetting", true}, {"highContrastSetting", false},
                            {"reducedMotionSetting", false}, {"showTipsSetting", true}}));
  f.store->set(SETTINGS_V1_KEY, R"({"uiScale":"110%","assist":"Off","workspace":"multi","audioCues":false,"reducedMotion":true,"showTips":false})");
  EXPECT_EQ(values(), (Json{{"uiScale", "110%"}, {"assistSetting", "Off"}, {"workspaceSetting", "multi"},
                            {"audioCueSetting", false}, {"highContrastSetting", false},
                            {"reducedMotionSetting", true}, {"showTipsSetting", false}}));
  Json page = ok(*f.engine, "panel", {{"name", "settings"}});
  std::vector<std::string> labels;
  // This one does depend on the order: the workspace choice must be the third control.
  for (const auto& o : page["controls"][2]["options"]) labels.push_back(o["label"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"Balanced", "Call Handling", "Dispatch", "Map Focus", "Multi-Agency"}));
  EXPECT_EQ(page["saveButton"]["label"], "SAVE SETTINGS");
  EXPECT_EQ(page["localData"]["exportButton"]["label"], "EXPORT SAVE DATA");
  EXPECT_EQ(page["localData"]["importInput"]["label"], "IMPORT SAVE DATA");
}

// -------------------------------------------------------------- backup ---

void fillStore(KeyValueStore& store) {
  // Of these eight keys the five that start with qk_cc_ are exported. The two dedicated-session
  // keys and the other program's key must stay out, and the broken shift text checks that values
  // are carried without being parsed.
  store.set("qk_cc_save_1", R"({"chapter":2})");
  store.set("qk_dedicated_resume_v23", "token-abc");
  store.set("qk_cc_settings_v1", R"({"schemaVersion":3,"workspace":"calls"})");
  store.set("qk_cc_active_shift_v1", "{broken");
  store.set("qk_cc_workstation_layout_v13", R"({"activeMonitor":1})");
  store.set("qk_dedicated_last_v23", "K7Q2");
  store.set("qk_cc_session_template_v18", R"({"stations":[]})");
  store.set("other_app", "x");
}

TEST(Backup, ExportCarriesOnlyTheClientsOwnKeysAsText) {
  auto f = makeFixture();
  fillStore(*f.store);
  f.advance(1797336061001 - START_MS);  // 2026-12-15T12:01:01.001Z
  Json answer = f.engine->run("exportLocalData", Json::object());
  ASSERT_TRUE(answer["ok"].get<bool>());
  Json result = answer["result"];
  EXPECT_EQ(result["fileName"], "korvane-backup-2026-12-15.json");
  EXPECT_EQ(result["status"], "Local data exported.");
  std::string text = result["text"];
  // A backwards search from position 0 can match only at the very start, so a result of 0 means
  // that the text begins with this heading, indentation included.
  EXPECT_EQ(text.rfind("{\n  \"schemaVersion\": 3,\n  \"exportedAt\": \"2026-12-15T12:01:01.001Z\",\n  \"data\": {\n    \"", 0), 0u)
      << text;
  auto file = parseJson(text);
  ASSERT_TRUE(file);
  // The values are strings holding JSON, not nested objects, so an import can put back the exact
  // bytes.
  EXPECT_EQ((*file)["data"], (Json{{"qk_cc_active_shift_v1", "{broken"},
                                    {"qk_cc_save_1", R"({"chapter":2})"},
                                    {"qk_cc_session_template_v18", R"({"stations":[]})"},
                                    {"qk_cc_settings_v1", R"({"schemaVersion":3,"workspace":"calls"})"},
                                    {"qk_cc_workstation_layout_v13", R"({"activeMonitor":1})"}}));
  const Json* download = findEffect(effectsOf(answer), "download");
  ASSERT_TRUE(download);
  // The page receives the same text by way of the download effect as the caller does in the
  // result.
  EXPECT_EQ((*download)["text"], text);
  EXPECT_EQ((*findEffect(effectsOf(answer), "status"))["text"], "Local data exported.");

  // The file name follows the UTC date, up to the last millisecond of the day.
  struct {
    std::int64_t ms;
    const char* name;
  } dates[] = {{1797379199999, "korvane-backup-2026-12-15.json"}, {1797379200000, "korvane-backup-2026-12-16.json"}};
  for (const auto& d : dates) {
    // Advances by the difference to the wanted time; the rows are in rising order, so the clock
    // moves forward. They are the last millisecond of one UTC day and the first of the next.
    f.advance(d.ms - f.world().nowMs());
    EXPECT_EQ(exportLocalData(f.world()).fileName, d.name);
  }
}

TEST(Backup, ImportWritesTheClientsKeysThenMigratesAndApplies) {
  auto source = makeFixture();
  fillStore(*source.store);
  Json file = *parseJson(exportLocalData(source.world()).text);
  // Added by hand, since the export leaves this key out. The import has to filter the keys again
  // and not rely on how the file was made.
  file["data"]["qk_dedicated_resume_v23"] = "stolen";
  file["data"]["qk_cc_creator_projects_v17"] = Json::array({{{"id", "P1"}}});  // not text: stored as JSON text

  auto f = makeFixture();
  // This key is not in the backup and must survive, which shows that the import adds to the store
  // and does not clear it first.
  f.store->set("qk_cc_incident_history", "[]");
  // This key is in the backup, so its chapter 9 has to give way to the imported chapter 2.
  f.store->set("qk_cc_save_1", R"({"chapter":9,"schemaVersion":3})");
  Json answer = f.engine->run("importLocalData", {{"text", file.dump()}});
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer;
  EXPECT_EQ(answer["result"]["imported"], true);
  EXPECT_EQ(answer["result"]["status"], "Backup imported successfully.");
  EXPECT_EQ((*findEffect(effectsOf(answer), "status"))["text"], "Backup imported successfully.");
  EXPECT_FALSE(f.store->get("qk_dedicated_resume_v23"));
  EXPECT_EQ(f.store->get("qk_cc_incident_history"), "[]");
  EXPECT_EQ(f.store->get("qk_cc_creator_projects_v17"), R"([{"id":"P1"}])");
  EXPECT_EQ(f.store->get("qk_cc_active_shift_v1"), "{broken");
  // Migrated after the import, and the imported settings are in force.
  EXPECT_EQ(f.store->get("qk_cc_save_1"),
            R"({"chapter":2,"schemaVersion":3,"profile":{"name":"Dispatcher","callsign":"CONTROL","rank":"Trainee Emergency Control Operator","promotionPoints":0},"difficulty":"Standard"})");
  EXPECT_EQ(f.world().state.workspace, "calls");
  // The settings page and the story slot list are redrawn from what came in.
  std::set<std::string> repainted;
  // The panels may be spread over several repaint effects, so they are gathered into one set
  // before looking for the two that matter.
  for (const auto& effect : effectsOf(answer)) {
    if (getString(effect, "kind") != "repaint") continue;
    for (const auto& panel : effect["panels"]) repainted.insert(panel.get<std::string>());
  }
  EXPECT_EQ(repainted.count("settings"), 1u);
  EXPECT_EQ(repainted.count("storySlots"), 1u);
}

TEST(Backup, ImportFailuresSayTheBackupIsInvalid) {
  for (const char* text : {"", "not json", "[]", "{}", R"({"data": []})", R"({"data": "qk_cc_save_1"})",
                           R"({"schemaVersion": 3, "data": null})"}) {
    auto f = makeFixture();
    Json answer = f.engine->run("importLocalData", {{"text", text}});
    // As with recovery, a bad file is a successful operation with a negative result, and the
    // status text carries the news.
    ASSERT_TRUE(answer["ok"].get<bool>()) << text;
    EXPECT_EQ(answer["result"]["imported"], false) << text;
    EXPECT_EQ(answer["result"]["status"], "Import failed: invalid Korvane backup.") << text;
    EXPECT_EQ((*findEffect(effectsOf(answer), "status"))["text"], "Import failed: invalid Korvane backup.");
    // An empty store also shows that no migration followed the failed import, as that would have
    // created a settings record.
    EXPECT_TRUE(f.store->keys().empty()) << text;
  }
  // A store that fills up part way keeps what it took.
  auto f = makeFixture();
  // The first two keys use up the writes and the third is refused. Nothing is rolled back, and the
  // status is the same as for a file that cannot be read.
  f.store->writesLeft = 2;
  Json data = {{"qk_cc_a", "1"}, {"qk_cc_b", "2"}, {"qk_cc_c", "3"}};
  Json answer = ok(*f.engine, "importLocalData", {{"text", Json{{"data", data}}.dump()}});
  EXPECT_EQ(answer["status"], "Import failed: invalid Korvane backup.");
  EXPECT_EQ(f.store->keys(), (std::vector<std::string>{"qk_cc_a", "qk_cc_b"}));
}

}  // namespace
}  // namespace korvane
