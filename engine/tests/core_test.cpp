/*
 * Exercises the engine's core: clock and timestamp text, counter-driven random draws, preparing
 * and starting a shift, the tick step, the log, real-time delays, and state read and written as
 * JSON. Engine tests send named operations through `ok`, which hands back the result, or through
 * `run` where the full answer with its error or effects is needed, and then inspect the state. The
 * usual order is prepareCustom, startShift, setSpeed, tick, because a shift takes its settings
 * from the preparation before it. Some tests go through `engine->world()` instead, to change state
 * directly.
 */
#include <cctype>

#include "test_support.h"

namespace korvane {
namespace {

using testing::makeEngine;
using testing::ok;

// The two formats treat long times differently: formatClock wraps at a day, so 86400 reads
// 00:00:00, while formatMMSS keeps counting minutes and gives 1440:00. Both drop fractions instead
// of rounding, so 86399.9 stays at 23:59:59. Both hold negative input at zero; wrapping -5 would
// have given 23:59:55.
TEST(Clocks, FormatClockMMSSAndTimeToSec) {
  struct {
    double seconds;
    const char* clock;
    const char* mmss;
  } rows[] = {
      {68400, "19:00:00", "1140:00"}, {68430.75, "19:00:30", "1140:30"}, {0, "00:00:00", "00:00"},
      {3599, "00:59:59", "59:59"},    {3600, "01:00:00", "60:00"},        {4500, "01:15:00", "75:00"},
      {86400, "00:00:00", "1440:00"}, {86399.9, "23:59:59", "1439:59"},   {-5, "00:00:00", "00:00"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(formatClock(r.seconds), r.clock) << r.seconds;
    EXPECT_EQ(formatMMSS(r.seconds), r.mmss) << r.seconds;
  }
  EXPECT_EQ(timeToSec("19:00"), 68400);
  // 19 * 3600 + 25 * 60 = 68400 + 1500 = 69900. The hour may have one digit, as in 7:05 below, but
  // the minutes need two.
  EXPECT_EQ(timeToSec("19:25"), 69900);
  EXPECT_EQ(timeToSec("00:00"), 0);
  EXPECT_EQ(timeToSec("7:05"), 25500);
  // Bad text gives no value instead of 0, because 0 is the right answer for midnight. 24:00 is
  // refused too, although formatClock accepts 86400 seconds.
  for (const char* bad : {"", "19", "19:0", "1900", "ab:cd", "24:00", "19:60", "119:00"}) {
    EXPECT_FALSE(timeToSec(bad).has_value()) << bad;
  }
}

TEST(Clocks, IsoTimeRoundTripsAndRejectsOtherText) {
  struct {
    std::int64_t ms;
    const char* text;
  } rows[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1767225600000, "2026-01-01T00:00:00.000Z"},
      {1797336061001, "2026-12-15T12:01:01.001Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
  };
  // Both directions are compared with fixed texts, so a mistake shared by the formatter and the
  // parser cannot cancel itself out as it could in a bare round trip.
  for (const auto& r : rows) {
    EXPECT_EQ(formatIsoTime(r.ms), r.text);
    EXPECT_EQ(parseIsoTime(r.text), r.ms) << r.text;
  }
  EXPECT_EQ(parseIsoTime("2026-12-15T12:01:01Z"), 1797336061000);
  // The offset is taken off to reach UTC: 13:01:01.5 at +01:00 is 12:01:01.5. The single fraction
  // digit means tenths, so this is 500 ms more than the value above, not 5.
  EXPECT_EQ(parseIsoTime("2026-12-15T13:01:01.5+01:00"), 1797336061500);
  // A date without a time, month 13 and text after the Z fail the whole parse; they are not cut
  // down to the part that reads.
  for (const char* bad : {"", "yesterday", "2026-12-15", "2026-13-01T00:00:00Z", "2026-12-15T12:01:01Zjunk"}) {
    EXPECT_FALSE(parseIsoTime(bad).has_value()) << bad;
  }
}

// n is counter * 1103515245 + 12345 plus the shift time in milliseconds, reduced modulo 2^32, and
// the draw is the last six decimal digits of n over a million. Counter 1 at time 0 gives n =
// 1103527590 and 527590 / 1000000 = 0.52759. At 1.5 s another 1500 is added, n ends in 529090 and
// the draw is 0.52909.
TEST(WorldRandomSource, DrawsFollowTheCounterAndShiftTime) {
  struct {
    std::uint64_t counter;
    double time;
    double draw;
  } rows[] = {
      {1, 0, 0.52759},     // n = 1103527590
      {2, 0, 0.042835},    // n = 2207042835
      {4, 0, 0.106029},    // 4414073325 reduces modulo 2^32 to 119106029
      {1, 1.5, 0.52909},   // shift time enters as whole milliseconds
      {1, 1.5004, 0.52909},
  };
  for (const auto& r : rows) EXPECT_DOUBLE_EQ(WorldRandom::draw(r.counter, r.time), r.draw) << r.counter;
  // A counter far past 2^32 still reduces exactly.
  EXPECT_DOUBLE_EQ(WorldRandom::draw(1ull << 40, 0), WorldRandom::draw((1ull << 40) + (1ull << 32), 0));
}

TEST(WorldRandomSource, PickOfAnEmptyListSpendsNoDraw) {
  // Two default states start at the same counter, so b serves as the reference: had the empty pick
  // used a draw, a's next value would come from counter 2 and differ from b's first.
  GameState a, b;
  WorldDraws drawsA(a), drawsB(b);
  EXPECT_FALSE(drawsA.pickIndex(0).has_value());
  EXPECT_EQ(a.proceduralSeedCounter, 1u);
  EXPECT_DOUBLE_EQ(drawsA.random(), drawsB.random());
  double first = drawsA.random();
  double second = drawsA.random();
  EXPECT_NE(first, second);
  // chance(p) clamps p: never below 0, always below 1.
  EXPECT_FALSE(drawsA.chance(-1));
  // The clamp stays below 1, so chance(2) could still fail on a high enough draw. The check rests
  // on the value drawn at this counter; adding or removing a draw above moves it to another one.
  EXPECT_TRUE(drawsA.chance(2));
  // From 1 to 6 is five draws: three random() calls on a and two chance() calls. A clamped chance
  // draws as well, so it moves the sequence even when its p is out of range.
  EXPECT_EQ(a.proceduralSeedCounter, 6u);
}

// Services come back in the engine's order, not the caller's: FIRE, AMBULANCE becomes AMBULANCE,
// FIRE. An empty list falls back to AMBULANCE, and missing choices to Normal demand and 60
// minutes. A scenario's own settings win over the arguments, so the police row stays at 20 minutes
// although 90 was asked for.
TEST(ShiftConfiguration, CustomSessionsAndScenariosSetTheirChoices) {
  struct {
    Json args;
    const char* mode;
    const char* demand;
    int length;
    std::vector<std::string> services;
    double pressure;
    const char* label;
  } rows[] = {
      {{{"services", {"FIRE", "AMBULANCE"}}, {"demand", "Busy"}, {"shiftLength", 30}}, "custom", "Busy", 30,
       {"AMBULANCE", "FIRE"}, 0.8, "CUSTOM • AMBULANCE + FIRE"},
      {{{"services", Json::array()}}, "custom", "Normal", 60, {"AMBULANCE"}, 0.8, "CUSTOM • AMBULANCE"},
      {{{"scenario", "multi"}}, "scenario", "Extreme", 20, {"AMBULANCE", "POLICE", "FIRE"}, 1.25,
       "SCENARIO • MULTI"},
      {{{"scenario", "police"}, {"shiftLength", 90}}, "scenario", "Busy", 20, {"POLICE"}, 0.85, "SCENARIO • POLICE"},
  };
  for (const auto& r : rows) {
    auto engine = makeEngine();
    Json result = ok(*engine, "prepareCustom", r.args);
    const GameState& s = engine->state();
    EXPECT_EQ(s.mode, r.mode) << r.args;
    EXPECT_EQ(s.demand, r.demand) << r.args;
    EXPECT_EQ(s.shiftLength, r.length) << r.args;
    EXPECT_EQ(s.enabledServices, r.services) << r.args;
    // Both custom rows expect 0.8, one Busy and one Normal, so the pressure does not follow demand
    // there; the two scenario rows carry values of their own.
    EXPECT_DOUBLE_EQ(s.worldSettings->massCallerPressure, r.pressure) << r.args;
    EXPECT_EQ(result["gameMode"], r.label);
    EXPECT_EQ(s.profile->name, "Session Controller");
  }
}

TEST(ShiftConfiguration, BadChoicesAreRefusedAndChangeNothing) {
  auto engine = makeEngine();
  // One engine serves the whole table and the snapshot is taken once, so the comparison after the
  // loop catches a refused row that left something behind, such as AMBULANCE being stored before
  // COASTGUARD was refused.
  Json before = toJson(engine->state());
  struct {
    Json args;
    const char* error;
  } rows[] = {
      {{{"scenario", "apocalypse"}}, "Unknown scenario: apocalypse."},
      {{{"services", {"AMBULANCE", "COASTGUARD"}}}, "Unknown service: COASTGUARD"},
      {{{"services", "AMBULANCE"}}, "Argument 'services' must be a list of texts."},
      {{{"demand", "Manic"}}, "Unknown demand: Manic"},
      {{{"difficulty", "Hard"}}, "Unknown difficulty: Hard"},
      {{{"shiftLength", -5}}, "Shift length must be"},
      {{{"shiftLength", 2.5}}, "Argument 'shiftLength' must be a whole number."},
  };
  for (const auto& r : rows) {
    Json answer = engine->run("prepareCustom", r.args);
    EXPECT_FALSE(answer["ok"].get<bool>()) << r.args;
    // Only a part of the message has to match, since the shift length row gives just the start of
    // its text.
    EXPECT_NE(answer["error"].get<std::string>().find(r.error), std::string::npos) << answer;
  }
  EXPECT_EQ(toJson(engine->state()), before);
}

// Overflow brings the first call forward from 4 to 2 seconds and turns routing on, hospital brings
// the first hospital event forward from 120 to 20, and friday starts with the same values as a
// custom session.
TEST(ShiftStart, TimersAndRoutingDependOnTheScenario) {
  struct {
    Json args;
    double nextCallIn, nextHospitalEvent;
    bool routing;
  } rows[] = {
      {{{"services", {"AMBULANCE"}}}, 4, 120, false},
      {{{"scenario", "overflow"}}, 2, 120, true},
      {{{"scenario", "hospital"}}, 4, 20, false},
      {{{"scenario", "friday"}}, 4, 120, false},
  };
  for (const auto& r : rows) {
    auto engine = makeEngine();
    ok(*engine, "prepareCustom", r.args);
    ok(*engine, "startShift");
    const GameState& s = engine->state();
    EXPECT_DOUBLE_EQ(s.nextCallIn, r.nextCallIn) << r.args;
    EXPECT_DOUBLE_EQ(s.nextHospitalEvent, r.nextHospitalEvent) << r.args;
    EXPECT_EQ(s.intelligentRouting, r.routing) << r.args;
    EXPECT_TRUE(s.running);
    EXPECT_EQ(s.speed, 1);
    EXPECT_DOUBLE_EQ(s.simTime, 68400);
    EXPECT_EQ(s.stats->callsReceived, 0);
    // One world draw for the first patrol check, 75 + r * 90, after the two
    // draws of each colleague who joined the shift just before it.
    const std::uint64_t patrolDraw = 2 * s.controlStaff.size() + 1;
    // The counter names the next draw, so it stands one past the patrol draw. With no colleagues
    // the patrol check uses draw 1, giving 75 + 0.52759 * 90 = 122.4831; with one colleague it
    // uses draw 3. Another draw placed earlier in startShift would break this count.
    EXPECT_EQ(s.proceduralSeedCounter, patrolDraw + 1);
    EXPECT_NEAR(s.nextSelfGeneratedPolice, 75 + WorldRandom::draw(patrolDraw, 0) * 90, 1e-9);
    EXPECT_EQ(s.log->front(), "19:00:00 SHIFT STARTED — Session Controller / CONTROL");
  }
}

TEST(ShiftStart, EachShiftCopiesTheCatalogueRecordsAfresh) {
  auto engine = makeEngine();
  ok(*engine, "prepareCustom");
  ok(*engine, "startShift");
  GameState& s = engine->world().state;
  ASSERT_EQ(s.hospitals.size(), 6u);
  ASSERT_EQ(s.custodySuites.size(), 3u);
  ASSERT_EQ(s.neighbourCentres.size(), 4u);
  // These are separate JSON values taken before the edits below, so they keep the freshly started
  // records to compare with after the second start.
  Json hospitals = toJson(s)["hospitals"], custody = toJson(s)["custodySuites"], centres = s.neighbourCentres;
  s.hospitals[0].status = HospitalStatus::Divert;
  s.custodySuites[0].occupied = 18;
  s.neighbourCentres[0]["load"] = 3;
  ok(*engine, "startShift");
  EXPECT_EQ(toJson(s)["hospitals"], hospitals);
  EXPECT_EQ(toJson(s)["custodySuites"], custody);
  EXPECT_EQ(s.neighbourCentres, centres);
  // If the shift shared its records with the catalogue, the Divert set above would have reached it
  // and later shifts would start from the altered record.
  EXPECT_EQ(engine->world().catalogue().dataset("hospitals")[0]["status"], "OPEN");
}

TEST(MainStep, ATwentyMinuteShiftAtEightTimesTakesSixHundredTicks) {
  auto engine = makeEngine();
  ok(*engine, "prepareCustom", {{"shiftLength", 20}});
  ok(*engine, "startShift");
  ok(*engine, "setSpeed", {{"speed", 8}});
  // A tick is 250 ms of real time, so at speed 8 it moves the shift by 0.25 * 8 = 2 s. 599 ticks
  // reach 1198 s and one more reaches the limit of 20 * 60 = 1200 s, so stopping here shows that
  // the shift does not end early.
  ok(*engine, "tick", {{"count", 599}});
  EXPECT_TRUE(engine->state().running);
  EXPECT_DOUBLE_EQ(engine->state().shiftElapsed, 1198);
  // `run` is used because the effects of the closing tick are needed, and `ok` hands back only the
  // result.
  Json last = engine->run("tick", {{"count", 1}});
  EXPECT_FALSE(engine->state().running);
  EXPECT_DOUBLE_EQ(engine->state().shiftElapsed, 1200);
  EXPECT_EQ(formatClock(engine->state().simTime), "19:20:00");
  int reports = 0;
  for (const auto& e : last["effects"]) reports += getString(e, "kind") == "screen" && getString(e, "name") == "report";
  EXPECT_EQ(reports, 1);
  // Further ticks and a second END SHIFT change nothing.
  Json after = toJson(engine->state());
  Json again = engine->run("finishShift", {});
  // A second finish is accepted but answers finished = false and emits no effects, so the report
  // screen is not opened again.
  EXPECT_EQ(again["result"]["finished"], false);
  EXPECT_TRUE(again["effects"].empty());
  ok(*engine, "tick", {{"count", 10}});
  EXPECT_EQ(toJson(engine->state())["simTime"], after["simTime"]);
}

TEST(MainStep, OpenEndedShiftsRunUntilEndedAndPauseStopsTime) {
  auto engine = makeEngine();
  // A length of 0 means no time limit, whereas a negative length is refused.
  ok(*engine, "prepareCustom", {{"shiftLength", 0}});
  ok(*engine, "startShift");
  ok(*engine, "setSpeed", {{"speed", 8}});
  ok(*engine, "tick", {{"count", 3000}});  // 100 minutes
  EXPECT_TRUE(engine->state().running);
  EXPECT_EQ(formatMMSS(engine->state().shiftElapsed), "100:00");
  ok(*engine, "setSpeed", {{"speed", 0}});
  double before = engine->state().simTime, call = engine->state().nextCallIn;
  ok(*engine, "tick", {{"count", 40}});
  EXPECT_DOUBLE_EQ(engine->state().simTime, before);
  // The countdown to the next call has to stand still with the clock; otherwise calls would fall
  // due during a pause.
  EXPECT_DOUBLE_EQ(engine->state().nextCallIn, call);
  EXPECT_EQ(ok(*engine, "finishShift")["finished"], true);
  EXPECT_FALSE(engine->state().running);
}

TEST(MainStep, HospitalEventsRescheduleWithinTheirWindow) {
  auto engine = makeEngine(42);
  ok(*engine, "prepareCustom", {{"scenario", "hospital"}});
  ok(*engine, "startShift");
  ok(*engine, "tick", {{"count", 80}});  // 20 s: the first event is due
  double next = engine->state().nextHospitalEvent;
  // The first event was set to 20 s, so a value of 90 or more can only come from rescheduling. The
  // upper bound is exclusive.
  EXPECT_GE(next, 90);
  EXPECT_LT(next, 240);
}

TEST(MainStep, AutosaveSpacingFollowsRealTimeEvenWhenPaused) {
  auto engine = makeEngine();
  ok(*engine, "prepareCustom");
  ok(*engine, "startShift");
  std::int64_t started = engine->state().lastAutosaveReal;
  ok(*engine, "setSpeed", {{"speed", 0}});
  ok(*engine, "tick", {{"count", 40}});  // exactly 10 000 ms: not more than 10 s
  EXPECT_EQ(engine->state().lastAutosaveReal, started);
  ok(*engine, "tick", {{"count", 1}});
  // 41 ticks * 250 ms = 10250 ms: the stamp is the time of the tick that passed the limit, not the
  // 10 000 ms mark.
  EXPECT_EQ(engine->state().lastAutosaveReal, started + 10250);
}

TEST(OperationsLog, KeepsTheNewestHundredLinesNewestFirst) {
  auto engine = makeEngine();
  World& world = engine->world();
  EXPECT_FALSE(world.state.log.has_value());
  for (int i = 0; i < 130; ++i) world.addLog("LINE " + std::to_string(i));
  ASSERT_EQ(world.state.log->size(), 100u);
  EXPECT_EQ(world.state.log->front(), "19:00:00 LINE 129");
  EXPECT_EQ(world.state.log->back(), "19:00:00 LINE 30");
}

TEST(RealTimeDelays, FireInOrderWhenTheirTimeComes) {
  auto engine = makeEngine();
  World& world = engine->world();
  std::vector<int> fired;
  world.after(500, [&](World&) { fired.push_back(2); });
  // A delay set inside a callback counts from that moment: after(0) set at 50 ms is due at 50 ms,
  // so it runs within the same advance. The two 500 ms delays run in the order they were added,
  // which gives 1, 3, 2, 4.
  world.after(50, [&](World& w) {
    fired.push_back(1);
    w.after(0, [&](World&) { fired.push_back(3); });
  });
  world.after(500, [&](World&) { fired.push_back(4); });
  ok(*engine, "advanceReal", {{"ms", 49}});
  EXPECT_TRUE(fired.empty());
  ok(*engine, "advanceReal", {{"ms", 1}});
  EXPECT_EQ(fired, (std::vector<int>{1, 3}));
  ok(*engine, "advanceReal", {{"ms", 450}});
  EXPECT_EQ(fired, (std::vector<int>{1, 3, 2, 4}));
  EXPECT_EQ(world.pendingDelays(), 0u);
}

// `get` reads one value without writing the whole record out: every pointer
// must answer exactly what the whole record holds there, and a pointer that
// names nothing must be refused with the same text.
TEST(StateRecord, PointerReadsAnswerAsTheWholeRecord) {
  auto engine = makeEngine(11);
  ok(*engine, "prepareCustom",
     {{"services", {"AMBULANCE", "POLICE", "FIRE"}}, {"demand", "Extreme"}, {"shiftLength", 0}});
  ok(*engine, "startShift");
  ok(*engine, "setSpeed", {{"speed", 8}});
  // 2400 ticks * 2 s = 4800 s, enough to fill the lists, and the open-ended length keeps the shift
  // from ending on the way. The asserts below guard indexes used in the pointer list: /incidents/2
  // needs three incidents.
  ok(*engine, "tick", {{"count", 2400}});
  GameState& state = engine->world().state;
  ASSERT_GE(state.incidents.size(), 3u);
  ASSERT_FALSE(state.radioMessages.empty());
  // Set by hand so that /majorIncident/level names something, and before `whole` is taken, or the
  // two sides would differ.
  state.majorIncident = Json{{"declared", true}, {"level", "MAJOR"}};
  const Json whole = toJson(state);

  const std::vector<std::string> pointers{
      "", "/simTime", "/mode", "/profile", "/profile/name", "/stats", "/stats/callsReceived", "/_log/0",
      "/incidents", "/incidents/0", "/incidents/2/status", "/incidents/1/questions", "/units/0/movement",
      "/units/3/id", "/hospitals/2/short", "/radioMessages/0/text", "/systemAlerts", "/mapFilters/police",
      "/workstationIdentity/stationId", "/worldSettings/massCallerPressure", "/majorIncident/level",
      "/enabledServices/2", "/suspects", "/custodySuites/0", "/custodySuites/1/occupied", "/suspects/0/lat",
      "/commandEvents/0",
      // names nothing, or malformed
      "simTime", "/", "/nothingHere", "/hospitalAlerts", "/incidents/01", "/incidents/-", "/incidents/999",
      "/units/0/noSuchField", "/mapFilters/~2", "/stats/callsReceived/0", "/_log/100"};
  for (const auto& pointer : pointers) {
    std::string wantError, gotError;
    auto want = resolvePointer(whole, pointer, wantError);
    auto got = readState(state, pointer, gotError);
    // Fatal on purpose: `got` is dereferenced below, and an EXPECT would let a mismatch read an
    // empty optional.
    ASSERT_EQ(got.has_value(), want.has_value()) << pointer;
    if (want) {
      // Dumped text is stricter than ==, which takes the integer 1 and the float 1.0 as equal.
      EXPECT_EQ(got->dump(), want->dump()) << pointer;
    }
    EXPECT_EQ(gotError, wantError) << pointer;
  }
}

// Every text of a vocabulary reads back as its value; near misses read as
// nothing, and JSON carries the text, never the number.
template <class E>
void expectTextsRoundTrip(std::optional<E> (*parse)(std::string_view), std::initializer_list<E> values) {
  // The caller lists the values by hand, so a new enumerator is checked only once it is added
  // there. A text also needs at least one capital letter, or its lower-case form would be the same
  // text and the near-miss check would fail.
  for (E v : values) {
    EXPECT_EQ(parse(toText(v)), v) << toText(v);
    std::string lower(toText(v));
    // std::tolower needs a value that fits unsigned char; a negative char passed without the cast
    // would be undefined behaviour.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_FALSE(parse(lower).has_value()) << lower;
    EXPECT_FALSE(parse(std::string(toText(v)) + " ").has_value()) << toText(v);
    EXPECT_EQ(Json(v), Json(std::string(toText(v))));
  }
  EXPECT_FALSE(parse("").has_value());
}

TEST(StateVocabulary, EachTextReadsBackAsItsValueAndNothingElseDoes) {
  expectTextsRoundTrip(parseService, {Service::Ambulance, Service::Police, Service::Fire});
  expectTextsRoundTrip(parseUnitStatus,
                       {UnitStatus::NotStarted, UnitStatus::Available, UnitStatus::Mobilising, UnitStatus::Mobile,
                        UnitStatus::OnScene, UnitStatus::Conveying, UnitStatus::AtHospital, UnitStatus::Clearing,
                        UnitStatus::FireOperations, UnitStatus::Pursuit, UnitStatus::PrisonerTransport,
                        UnitStatus::Booking, UnitStatus::Relocating, UnitStatus::MealBreak, UnitStatus::OffDuty});
  expectTextsRoundTrip(parseHospitalStatus, {HospitalStatus::Open, HospitalStatus::Divert, HospitalStatus::Closed});
  expectTextsRoundTrip(parseLineState, {LineState::Ringing, LineState::Connected, LineState::Disconnected});
  expectTextsRoundTrip(parseMultiplayerRole, {MultiplayerRole::Guest});
  expectTextsRoundTrip(parseStationRole, {StationRole::Gateway, StationRole::CallHandling, StationRole::Dispatch,
                                          StationRole::Supervisor, StationRole::MajorIncident,
                                          StationRole::Intelligence, StationRole::HospitalLiaison});
  expectTextsRoundTrip(parseCommandType, {CommandType::AnswerCall, CommandType::UpdateCad, CommandType::CloseIncident,
                                          CommandType::DispatchUnit, CommandType::AckRadio, CommandType::DeclareMajor});
  // A round trip still passes when a text changes in both directions at once, so two spellings are
  // pinned literally, one with a space and one with an underscore.
  EXPECT_EQ(toText(UnitStatus::OnScene), "ON SCENE");
  EXPECT_EQ(toText(StationRole::CallHandling), "CALL_HANDLING");
  EXPECT_FALSE(parseService("MULTI").has_value());
}

TEST(StateVocabulary, RecordsKeepTextsOutsideTheSetAsTheyWereRead) {
  // A saved unit and hospital with a status and service this build does not
  // know: read, compared as no known value, and written back unchanged.
  Unit unit;
  unit.id = "CG 1";
  Json unitRecord = toJson(unit);
  unitRecord["service"] = "COASTGUARD";
  unitRecord["status"] = "EN ROUTE";
  std::string error;
  auto readUnit = unitFromJson(unitRecord, error);
  ASSERT_TRUE(readUnit) << error;
  // The field keeps the text and offers an enum value only when the text is known, so an unknown
  // status equals no enumerator and cannot be taken for Available.
  EXPECT_FALSE(readUnit->status.value().has_value());
  EXPECT_FALSE(readUnit->status == UnitStatus::Available);
  EXPECT_FALSE(readUnit->service.empty());
  // The fallback replaces only an empty text; an unknown one passes through.
  EXPECT_EQ(readUnit->service.orIfEmpty(Service::Ambulance).text(), "COASTGUARD");
  EXPECT_EQ(toJson(*readUnit).dump(), unitRecord.dump());

  Hospital hospital;
  hospital.id = "h";
  Json hospitalRecord = toJson(hospital);
  EXPECT_EQ(hospitalRecord["status"], "OPEN");
  hospitalRecord["status"] = "PARTIAL";
  auto readHospital = hospitalFromJson(hospitalRecord, error);
  ASSERT_TRUE(readHospital) << error;
  EXPECT_FALSE(readHospital->status == HospitalStatus::Open);
  EXPECT_EQ(toJson(*readHospital).dump(), hospitalRecord.dump());

  // An incident keeps an odd line state; an empty one stays out of the
  // record, and an empty service still reads as AMBULANCE.
  Incident incident;
  incident.id = "AMB-01001";
  Json incidentRecord = toJson(incident);
  EXPECT_FALSE(incidentRecord.contains("lineState"));
  // An untouched incident writes an empty service but reads it back as AMBULANCE, so this field
  // does not round-trip, while an unset lineState is left out and stays empty.
  EXPECT_EQ(incidentRecord["service"], "");
  auto readIncident = incidentFromJson(incidentRecord, error);
  ASSERT_TRUE(readIncident) << error;
  EXPECT_EQ(readIncident->service, Service::Ambulance);
  EXPECT_TRUE(readIncident->lineState.empty());
  incidentRecord["service"] = "FIRE";
  incidentRecord["lineState"] = "ON HOLD";
  readIncident = incidentFromJson(incidentRecord, error);
  ASSERT_TRUE(readIncident) << error;
  EXPECT_EQ(readIncident->service, Service::Fire);
  EXPECT_FALSE(readIncident->lineState == LineState::Connected);
  Json written = toJson(*readIncident);
  EXPECT_EQ(written["lineState"], "ON HOLD");
  EXPECT_EQ(written["service"], "FIRE");
}

}  // namespace
}  // namespace korvane
