// The control room's colleagues: their figures, the staff tick, the decision
// cycle through the kernel, the player's controls and the career record.
#include <cmath>
#include <set>

#include "korvane/calls.h"
#include "korvane/dispatch.h"
#include "korvane/journal.h"
#include "korvane/session.h"
#include "korvane/staff.h"
#include "test_support.h"

namespace korvane {
namespace {

using testing::catalogueText;
using testing::makeEngine;
using testing::ok;

// Parsed once on the first call and shared from then on. It is returned as const, so a test that
// needs other figures edits a copy, as the story briefing test does.
const Json& catalogueDocument() {
  static const Json document = *parseJson(catalogueText());
  return document;
}

// Finds a profile by linear search. The reference returned points into the shared static document,
// so it stays valid after the loop.
const Json& profileOf(std::string_view id) {
  for (const auto& p : catalogueDocument()["controlRoomStaff"]["staff"]) {
    if (p["id"] == id) return p;
  }
  // An unknown id gives a null Json with static lifetime, so the function can still return a
  // reference.
  static const Json none;
  return none;
}

// Builds the colleague from its catalogue profile in a throwaway world, then overwrites fatigue
// and workload. The figures compared later therefore rest on the row's numbers and not on whatever
// makeStaffState began with. The member is returned by value because the world ends with the
// function.
StaffMember colleague(std::string_view id, double fatigue, double workload) {
  testing::ScriptedWorld w;
  StaffMember m = makeStaffState(*w.world, profileOf(id));
  m.fatigue = fatigue;
  m.workload = workload;
  return m;
}

// A running shift of the given services; the call timer is held off so the
// tests decide which calls wait.
struct StaffedShift {
  std::unique_ptr<Engine> engine = makeEngine();

  // The order matters: prepareCustom sets up the session that startShift runs, and the call timer
  // is pushed out to 1e9 only once the shift is running. Draining the effects last leaves a test
  // with just those its own steps cause.
  explicit StaffedShift(const std::vector<std::string>& services = {"AMBULANCE"}) {
    ok(*engine, "prepareCustom", {{"services", services}, {"shiftLength", 0}});
    ok(*engine, "startShift");
    s().nextCallIn = 1e9;
    world().drainEffects();
  }
  World& world() { return engine->world(); }
  GameState& s() { return world().state; }
  // Dereferences the lookup unchecked, so the id must be on this shift's roster. With the default
  // AMBULANCE shift, STF-005 would not be. The reference points into controlStaff and must not be
  // kept across a change of that list's size.
  StaffMember& staff(std::string_view id) { return *findStaff(s(), id); }
  std::string spawn(const char* key = "fall") {
    return ok(*engine, "spawnIncident", {{"forcedKey", key}})["incidentId"].get<std::string>();
  }
  // Every colleague ready to act at the next cycle.
  void ready() {
    // A fresh roster starts with cooldowns from 2 up to 9, so a cycle run straight after the start
    // would find nobody ready without this.
    for (auto& m : s().controlStaff) m.aiCooldown = 0;
  }
  // The world draw of the next colleague decision, steered: the counter moves
  // to the first value whose draw at this shift time is on the wanted side.
  void nextWorldDraw(bool below, double threshold) {
    // The draw depends on both the counter and the shift time, so call this directly before the
    // cycle: another draw or a clock step in between would undo the steering. With (true, 0.01)
    // the loop passes every counter whose draw is 0.01 or more. With (false, 0.5) it passes every
    // one below 0.5.
    std::uint64_t c = s().proceduralSeedCounter;
    while ((WorldRandom::draw(c, s().shiftElapsed) < threshold) != below) ++c;
    s().proceduralSeedCounter = c;
  }
  // Collects pointers to the kernel's events instead of copies, so read them before running
  // anything that may add more events.
  std::vector<const KernelEvent*> events(std::string_view type) {
    std::vector<const KernelEvent*> out;
    for (const auto& e : currentKernel(world())->events()) {
      if (e.type == type) out.push_back(&e);
    }
    return out;
  }
  // Keeps the entries marked inner, which is how a colleague's command inside a cycle is told
  // apart in the journal from an operation the test ran itself, such as spawnIncident.
  std::vector<JournalEntry> innerEntries() {
    std::vector<JournalEntry> out;
    for (const auto& e : world().journal->entries()) {
      if (e.inner) out.push_back(e);
    }
    return out;
  }
  // Matches part of a line, so a caller can leave out whatever else the log line carries.
  bool logged(std::string_view text) {
    for (const auto& line : *s().log) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

// Keeps the order of the list, so comparing the result checks the roster's order as well as its
// members.
std::vector<std::string> ids(const std::vector<StaffMember>& staff) {
  std::vector<std::string> out;
  for (const auto& m : staff) out.push_back(m.id);
  return out;
}

// ------------------------------------------------------------ figures ---

TEST(StaffFigures, SkillAndMistakeChanceFollowFatigueAndWorkload) {
  struct Row {
    const char* id;
    double fatigue, workload;
    const char* role;
    double skill, mistake;
  };
  // The mistake figures fit (1 - skill) * 0.42 + 0.08 * (fatigue + workload). For the first row
  // that is 0.104 * 0.42 + 0.08 * 0.10 = 0.05168. For the last, 0.95 * 0.42 + 0.16 = 0.559, which
  // the upper clamp brings down to 0.48. The same row's skill rests on the lower clamp, 0.05.
  const std::vector<Row> rows = {
      {"STF-001", 0.10, 0, "CALL_HANDLER", 0.896, 0.05168},    // fresh
      {"STF-012", 0.13, 0.28, "CALL_HANDLER", 0.4784, 0.251872},  // after one answer
      {"STF-002", 0, 0, "DISPATCH", 0.95, 0.021},
      {"STF-011", 0, 0, "SUPERVISOR", 0.94, 0.0252},           // the better of the two skills
      {"STF-012", 1, 1, "DISPATCH", 0.05, 0.48},               // both clamps
  };
  for (const auto& r : rows) {
    StaffMember m = colleague(r.id, r.fatigue, r.workload);
    EXPECT_NEAR(staffEffectiveSkill(m, r.role), r.skill, 1e-9) << r.id << " " << r.role;
    EXPECT_NEAR(staffMistakeChance(m, r.role), r.mistake, 1e-9) << r.id << " " << r.role;
  }
  // Nobody, however tired and busy, errs more often than 48 times in 100.
  for (const auto& p : catalogueDocument()["controlRoomStaff"]["staff"]) {
    // The figures are asked for roles a colleague may not be able to take as well: STF-003 is
    // refused SUPERVISOR in the controls test below, yet its numbers must keep within the same
    // bounds.
    for (const char* role : {"CALL_HANDLER", "DISPATCH", "SUPERVISOR"}) {
      StaffMember m = colleague(p["id"].get<std::string>(), 1, 1);
      EXPECT_LE(staffMistakeChance(m, role), 0.48) << m.id;
      EXPECT_GE(staffEffectiveSkill(m, role), 0.05) << m.id;
    }
  }
}

TEST(StaffFigures, PressureComesFromWaitingCallsCapacityAndFatigue) {
  struct Row {
    int waiting, handlers, dispatchers;
    double fatigue;
    double ratio;
    const char* level;
  };
  // The ratios fit waiting / (2 * handlers + dispatchers) + 0.6 * average fatigue. The first row
  // gives 5 / (2 * 2 + 1) + 0.06 = 1.06, the third 6 / 3 + 0.3 = 2.3. In the last row there is no
  // capacity to divide by and nothing waits, so only the fatigue part is left, at its full 0.6.
  const std::vector<Row> rows = {
      {5, 2, 1, 0.1, 1.06, "MODERATE"},
      {1, 4, 1, 0.1, 1.0 / 9 + 0.06, "LOW"},
      {6, 1, 1, 0.5, 2.3, "CRITICAL"},
      {3, 1, 0, 0.2, 1.62, "HIGH"},
      {0, 0, 0, 0, 0.6, "LOW"},  // nobody working counts as fully tired
  };
  for (const auto& r : rows) {
    GameState s;
    for (int i = 0; i < r.waiting; ++i) s.incidents.emplace_back();
    // One answered call is added to every row and must not count as waiting. If it did, the first
    // row would come to 6 / 5 + 0.06 = 1.26.
    Incident answered;
    answered.answered = true;
    s.incidents.push_back(answered);
    auto add = [&](const char* role, int count) {
      for (int i = 0; i < count; ++i) {
        StaffMember m;
        m.role = role;
        m.fatigue = r.fatigue;
        s.controlStaff.push_back(m);
      }
    };
    add("CALL_HANDLER", r.handlers);
    add("DISPATCH", r.dispatchers);
    // A call handler on break must add neither capacity nor fatigue. In the last row this is the
    // only colleague present, and the expected 0.6 shows that the 0.9 is ignored: averaging it in
    // would give 0.54.
    StaffMember onBreak;
    onBreak.role = "CALL_HANDLER";
    onBreak.status = "BREAK";
    onBreak.fatigue = 0.9;
    s.controlStaff.push_back(onBreak);
    StaffPressure p = currentStaffPressure(s);
    EXPECT_NEAR(p.ratio, r.ratio, 1e-9) << r.waiting << " waiting";
    EXPECT_EQ(p.level, r.level) << r.waiting << " waiting";
  }
}

TEST(StaffFigures, AdjacentWrongPriorityStaysNextToTheExpectedOne) {
  testing::ScriptedWorld w;
  struct Row {
    const char* given;
    std::vector<std::string> allowed;
  };
  // An end of the scale has one neighbour and a middle priority has two. A priority that is not on
  // the scale, such as Urgent, gives Critical.
  const std::vector<Row> rows = {{"Critical", {"High"}},
                                 {"High", {"Critical", "Medium"}},
                                 {"Medium", {"High", "Low"}},
                                 {"Low", {"Medium"}},
                                 {"Urgent", {"Critical"}}};
  for (const auto& r : rows) {
    std::set<std::string> seen;
    // Repeated draws are needed because the test compares whole sets: for High and Medium both
    // neighbours must turn up, and nothing else may.
    for (int i = 0; i < 40; ++i) seen.insert(priorityAdjacentWrong(*w.world, r.given));
    EXPECT_EQ(seen, std::set<std::string>(r.allowed.begin(), r.allowed.end())) << r.given;
  }
}

// ------------------------------------------------------------- roster ---

TEST(StaffRoster, TheShiftsServicesDecideWhoIsOnDuty) {
  struct Row {
    std::vector<std::string> services;
    std::vector<std::string> staff;
  };
  // The roster follows the order of the ids and not that of the services asked for: FIRE before
  // AMBULANCE still lists STF-001 first. STF-011 and STF-012 are on duty in all three rows.
  const std::vector<Row> rows = {
      {{"AMBULANCE"}, {"STF-001", "STF-002", "STF-003", "STF-004", "STF-011", "STF-012"}},
      {{"POLICE"}, {"STF-005", "STF-006", "STF-007", "STF-008", "STF-011", "STF-012"}},
      {{"FIRE", "AMBULANCE"},
       {"STF-001", "STF-002", "STF-003", "STF-004", "STF-009", "STF-010", "STF-011", "STF-012"}},
  };
  for (const auto& r : rows) {
    StaffedShift shift(r.services);
    EXPECT_EQ(ids(shift.s().controlStaff), r.staff);
    for (const auto& m : shift.s().controlStaff) {
      EXPECT_EQ(m.status, "AVAILABLE") << m.id;  // a custom session: nobody absent or late
      // Starting fatigue and cooldown vary within half-open ranges, so the test checks bounds and
      // not exact values.
      EXPECT_GE(m.fatigue, 0.08);
      EXPECT_LT(m.fatigue, 0.13);
      EXPECT_GE(m.aiCooldown, 2);
      EXPECT_LT(m.aiCooldown, 9);
    }
  }
}

TEST(StaffRoster, EachColleagueGetsAKernelStationOfTheirOwn) {
  StaffedShift shift({"AMBULANCE", "POLICE"});
  Kernel& kernel = *currentKernel(shift.world());
  const KernelStation* desk = kernel.station("AMB-CALL-01");
  ASSERT_TRUE(desk);
  EXPECT_EQ(desk->name, "Sarah Whitfield — CALL_HANDLER");
  EXPECT_EQ(desk->roles, std::vector<std::string>{"CALL_HANDLER"});
  EXPECT_EQ(desk->playerId, "AI:STF-001");
  EXPECT_EQ(desk->services, std::vector<std::string>{"AMBULANCE"});
  // The desk gets the permissions of its colleague's service, the same set v18Permissions gives
  // for that service. A desk that loses them has its dispatches refused, as the refusal test below
  // shows.
  EXPECT_EQ(desk->permissions, v18Permissions({"AMBULANCE"}));
  // A colleague of every service works for all the shift's services.
  const KernelStation* training = kernel.station("TRAINING-01");
  ASSERT_TRUE(training);
  EXPECT_EQ(training->services, (std::vector<std::string>{"AMBULANCE", "POLICE"}));
  EXPECT_EQ(training->playerId, "AI:STF-012");
  // One station is expected beyond the colleagues' own. AMBULANCE and POLICE together bring ten
  // colleagues, so eleven events.
  EXPECT_EQ(shift.events("STATION_CREATED").size(), 1 + shift.s().controlStaff.size());
}

TEST(StaffRoster, StoryBriefingsDrawAbsencesAndLatenessButNeverForTheSupervisor) {
  // A catalogue whose colleagues are all unreliable, so both outcomes show.
  Json document = catalogueDocument();
  // This edits a local copy, so the shared catalogue keeps its real reliabilities for the other
  // tests. The changed copy reaches the engine as text through dump().
  for (auto& p : document["controlRoomStaff"]["staff"]) p["attendanceReliability"] = 0;
  auto engine = Engine::create(document.dump(), {1, testing::TEST_EPOCH_MS}).engine;
  ok(*engine, "createStory", {{"slot", 1}, {"name", "Alex Morgan"}, {"callsign", "CONTROL 1"}});
  int absent = 0, late = 0;
  for (int briefing = 0; briefing < 12; ++briefing) {
    // Each call prepares the briefing anew, so twelve rounds of six rows give 72 statuses to look
    // at, twelve or more of them from colleagues who could otherwise be absent or late.
    Json preview = ok(*engine, "preparePreShift");
    ASSERT_EQ(preview["rows"].size(), 6u);
    for (const auto& m : engine->state().preShiftStaff) {
      if (m.role == "SUPERVISOR") {
        EXPECT_EQ(m.status, "AVAILABLE");
      } else if (m.status == "ABSENT") {
        ++absent;
      } else if (m.status == "LATE") {
        ++late;
        // Lateness is a whole number of seconds from 120 to 300, both ends included. Comparing
        // with std::round is what rules out fractions.
        EXPECT_GE(m.lateUntil, 120);
        EXPECT_LE(m.lateUntil, 300);
        EXPECT_EQ(m.lateUntil, std::round(m.lateUntil));
      } else {
        EXPECT_EQ(m.status, "AVAILABLE");
      }
    }
  }
  // Without these two checks the loop could pass without ever reaching the ABSENT or LATE branch,
  // and the range checks above would prove nothing.
  EXPECT_GT(absent, 0);
  EXPECT_GT(late, 0);
}

// ---------------------------------------------------------- the tick ---

TEST(StaffTick, FatigueCrossesTheBreakThresholdInTheExpectedTime) {
  struct Row {
    double workload;
    double seconds;  // from 0.10 to above 0.72
  };
  // Fatigue has 0.62 to climb, from 0.10 to 0.72. The expected times match 0.00032 a second when
  // idle and 0.00074 at full workload: 0.62 / 0.00032 = 1937.5 and 0.62 / 0.00074 = 837.84.
  for (const Row& r : std::vector<Row>{{0, 1937.5}, {1, 837.84}}) {
    StaffedShift shift;
    // With one colleague left, the newest alert after the loop can only be about that one if it
    // concerns staff fatigue. The shrink comes before the reference is taken.
    shift.s().controlStaff.resize(1);
    StaffMember& m = shift.s().controlStaff[0];
    m.fatigue = 0.10;
    double t = 0;
    // The limit of 4000 seconds ends the loop if no break is ever requested, so the test fails on
    // the time instead of hanging.
    while (!m.breakRequested && t < 4000) {
      m.workload = r.workload;  // held where the row says
      updateControlStaff(shift.world(), 0.25);
      t += 0.25;
    }
    EXPECT_NEAR(t, r.seconds, 0.5) << "workload " << r.workload;
    EXPECT_GT(m.fatigue, 0.72);
    const SystemAlert& alert = shift.s().systemAlerts.back();
    EXPECT_EQ(alert.source, "STAFF WELFARE");
    EXPECT_EQ(alert.title, "Sarah Whitfield requests a break");
    EXPECT_EQ(alert.message, "Sarah Whitfield is reporting fatigue at 72%. Consider releasing them when workload allows.");
    // Asked once a shift.
    std::size_t alerts = shift.s().systemAlerts.size();
    // A further 100 seconds above the threshold must add no second alert.
    for (int i = 0; i < 400; ++i) updateControlStaff(shift.world(), 0.25);
    EXPECT_EQ(shift.s().systemAlerts.size(), alerts);
  }
}

TEST(StaffTick, ABreakRecoversFatigueAndReturnsTheColleagueToTheirRole) {
  StaffedShift shift;
  StaffMember& sarah = shift.staff("STF-001");
  sarah.fatigue = 0.5;
  sarah.breakRequested = true;
  // STF-001 begins as a call handler. Working another role before the break shows that the return
  // restores the role held at the time and not the one from the profile.
  sarah.role = "DISPATCH";
  Json answer = ok(*shift.engine, "sendStaffBreak", {{"id", "STF-001"}});
  EXPECT_EQ(answer["status"], "BREAK");
  EXPECT_EQ(answer["breakRemaining"], 70);
  EXPECT_FALSE(sarah.breakRequested);
  EXPECT_EQ(shift.s().stats->staffBreaks, 1);
  EXPECT_TRUE(shift.logged("SARAH WHITFIELD RELEASED FOR BREAK"));
  // Row 0 is STF-001, since the panel lists the colleagues in roster order.
  Json row = shift.engine->run("panel", {{"name", "staff"}})["result"]["rows"][0];
  EXPECT_EQ(row["statusText"], "BREAK • 70s");
  EXPECT_FALSE(row["roleEnabled"].get<bool>());

  // A 70-second break is 280 ticks of 0.25 s. After 279 of them a quarter of a second is left, so
  // the status must still be BREAK, and the next tick ends it.
  for (int i = 0; i < 279; ++i) updateControlStaff(shift.world(), 0.25);
  EXPECT_EQ(sarah.status, "BREAK");
  updateControlStaff(shift.world(), 0.25);
  EXPECT_EQ(sarah.status, "AVAILABLE");
  EXPECT_TRUE(sarah.breakTaken);
  EXPECT_EQ(sarah.role, "DISPATCH");
  // Recovery is 70 * 0.0028 * 0.82 = 0.16072, which leaves fatigue at 0.33928.
  EXPECT_NEAR(sarah.fatigue, 0.5 - 70 * 0.0028 * 0.82, 1e-9);  // 0.16 recovered
  EXPECT_TRUE(shift.logged("SARAH WHITFIELD RETURNED FROM BREAK"));
  row = shift.engine->run("panel", {{"name", "staff"}})["result"]["rows"][0];
  EXPECT_FALSE(row["canBreak"].get<bool>());  // one break a shift
}

TEST(StaffTick, ALateColleagueSignsOnWithAMessageAndADesk) {
  StaffedShift shift;
  StaffMember& liam = shift.staff("STF-004");
  liam.status = "LATE";
  liam.lateUntil = 10;
  // No kernel station exists for this desk while the colleague is late, so finding one afterwards
  // shows that signing on created it.
  liam.stationId = "AMB-CALL-09";
  EXPECT_EQ(shift.engine->run("panel", {{"name", "staff"}})["result"]["rows"][3]["statusText"], "LATE • 10s");
  // Ten seconds are 40 ticks of 0.25 s. After 39 of them the colleague is still late and the desk
  // still missing.
  for (int i = 0; i < 39; ++i) updateControlStaff(shift.world(), 0.25);
  EXPECT_EQ(liam.status, "LATE");
  EXPECT_FALSE(currentKernel(shift.world())->station("AMB-CALL-09"));
  updateControlStaff(shift.world(), 0.25);
  EXPECT_EQ(liam.status, "AVAILABLE");
  EXPECT_EQ(liam.lateUntil, 0);
  const SystemAlert& alert = shift.s().systemAlerts.back();
  EXPECT_EQ(alert.source, "STAFFING");
  EXPECT_EQ(alert.title, "Liam Carter signed on late");
  EXPECT_EQ(alert.message, "Liam Carter has now arrived and is available at AMB-CALL-09.");
  EXPECT_TRUE(currentKernel(shift.world())->station("AMB-CALL-09"));
}

// --------------------------------------------------------- the cycle ---

TEST(StaffCycle, ALoneCallAtLowPressureIsLeftToThePlayer) {
  StaffedShift shift;
  const std::string first = shift.spawn();
  shift.ready();
  shift.staff("STF-002").aiCooldown = 100;  // the dispatcher stays out of this one
  EXPECT_EQ(currentStaffPressure(shift.s()).level, "LOW");
  runStaffAiCycle(shift.world());
  EXPECT_FALSE(findIncident(shift.s(), first)->answered);
  EXPECT_TRUE(shift.innerEntries().empty());

  const std::string second = shift.spawn();
  // No second ready() is needed: leaving the lone call alone cost the handlers no cooldown. With
  // two calls waiting the first handler now takes the older one.
  runStaffAiCycle(shift.world());
  const Incident& oldest = *findIncident(shift.s(), first);
  EXPECT_TRUE(oldest.answered);
  EXPECT_EQ(oldest.handledByAI, "STF-001");  // the first call handler in list order
  EXPECT_EQ(oldest.status, "AI CALL HANDLER • Sarah Whitfield");
  EXPECT_EQ(oldest.cad, "AI HANDLER Sarah Whitfield: " + oldest.opener);
  // The size is asserted first because the next check counts back from the end, and an unsigned
  // size below 3 would wrap round to a huge index.
  ASSERT_GE(oldest.conversation.size(), 3u);
  EXPECT_EQ(oldest.conversation[oldest.conversation.size() - 3].second,
            "Sarah Whitfield answered this call at AMB-CALL-01.");
  // The call left waiting is now alone at LOW pressure: the next handler leaves it.
  EXPECT_FALSE(findIncident(shift.s(), second)->answered);
  const StaffMember& sarah = shift.staff("STF-001");
  EXPECT_EQ(sarah.handledCalls, 1);
  EXPECT_EQ(sarah.decisions, 1);
  EXPECT_NEAR(sarah.workload, 0.28, 1e-9);
  EXPECT_GE(sarah.aiCooldown, 5);
  EXPECT_EQ(shift.s().stats->aiCallsHandled, 1);
  // callsAnswered covers the calls colleagues answer too, while aiCallsHandled counts theirs
  // alone.
  EXPECT_EQ(shift.s().stats->callsAnswered, 1);
  EXPECT_TRUE(shift.logged(first + " ANSWERED BY SARAH WHITFIELD • AMB-CALL-01"));
  // Through the kernel from her desk, and journaled as her command.
  auto answered = shift.events("CALL_ANSWERED");
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0]->stationId, "AMB-CALL-01");
  auto inner = shift.innerEntries();
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0].op, "aiHandleCall");
  EXPECT_EQ(inner[0].station, "AMB-CALL-01");
  EXPECT_EQ(inner[0].args, (Json{{"staffId", "STF-001"}, {"incidentId", first}}));
}

TEST(StaffCycle, APlayersAnsweredCallIsDispatchedByAColleagueAtTheNextCycle) {
  StaffedShift shift;
  const std::string id = shift.spawn();
  ok(*shift.engine, "selectIncident", {{"id", id}});
  const Incident& inc = *findIncident(shift.s(), id);
  // Saving the expected type and priority gives the dispatcher a correctly classified incident, so
  // the choice of unit is the only thing under test.
  ok(*shift.engine, "saveCad", {{"incidentId", id}, {"type", inc.expectedType}, {"priority", inc.expectedPriority}});
  // The candidates are taken before the cycle, because the dispatch changes which units are
  // available. Index 0 is the choice a dispatcher makes without a mistake.
  std::vector<AiUnitChoice> candidates = availableUnitsForAi(shift.world(), inc);
  ASSERT_GE(candidates.size(), 3u);
  shift.ready();
  // A draw of 0.5 or more lies above the 0.48 cap on the mistake chance, so it rules out a mistake
  // whatever the colleague's fatigue.
  shift.nextWorldDraw(false, 0.5);  // no mistake
  runStaffAiCycle(shift.world());

  ASSERT_EQ(inc.unitIds, std::vector<std::string>{candidates[0].unitId});
  EXPECT_EQ(inc.status, "UNIT ASSIGNED • AI David Ashworth");
  const Unit& unit = *findUnit(shift.s(), candidates[0].unitId);
  EXPECT_EQ(unit.status, UnitStatus::Mobilising);
  EXPECT_EQ(unit.incidentId, id);
  EXPECT_GE(unit.mobiliseRemaining, 7);
  EXPECT_LT(unit.mobiliseRemaining, 16);
  ASSERT_TRUE(unit.movement.route);
  EXPECT_EQ(unit.movement.route->minutes, candidates[0].route.minutes);
  EXPECT_EQ(shift.s().stats->aiDispatches, 1);
  EXPECT_EQ(shift.s().stats->unitsDispatched, 1);
  EXPECT_EQ(shift.s().stats->aiStaffMistakes, 0);
  EXPECT_EQ(shift.staff("STF-002").dispatches, 1);
  EXPECT_TRUE(shift.logged(candidates[0].unitId + " ASSIGNED TO " + id + " BY DAVID ASHWORTH"));
  auto assigned = shift.events("RESOURCE_ASSIGNED");
  ASSERT_EQ(assigned.size(), 1u);
  EXPECT_EQ(assigned[0]->stationId, "AMB-DISP-01");
  // The player's answer still counts once; the colleague's dispatch once.
  EXPECT_EQ(shift.s().stats->callsAnswered, 1);
}

TEST(StaffCycle, ADispatchMistakeWithOneCandidateStillSendsItAndCounts) {
  StaffedShift shift;
  const std::string id = shift.spawn();
  ok(*shift.engine, "selectIncident", {{"id", id}});
  const Incident& inc = *findIncident(shift.s(), id);
  ok(*shift.engine, "saveCad", {{"incidentId", id}, {"type", inc.expectedType}, {"priority", inc.expectedPriority}});
  std::string only;
  // Keeps the first available ambulance and takes the others off duty, so a mistaken choice has no
  // second or third unit to fall back on.
  for (auto& unit : shift.s().units) {
    if (unit.service != Service::Ambulance || unit.status != UnitStatus::Available) continue;
    if (only.empty()) only = unit.id;
    else unit.status = UnitStatus::OffDuty;
  }
  shift.ready();
  // STF-002 has a mistake chance of 0.021 even with no fatigue or workload, so a draw below 0.01
  // falls under it.
  shift.nextWorldDraw(true, 0.01);  // well under any dispatcher's mistake chance
  runStaffAiCycle(shift.world());
  EXPECT_EQ(inc.unitIds, std::vector<std::string>{only});
  EXPECT_EQ(shift.staff("STF-002").mistakes, 1);
  EXPECT_EQ(shift.s().stats->aiStaffMistakes, 1);
  // The mistake is logged and counted although the unit sent is the same one a correct decision
  // would have chosen.
  EXPECT_TRUE(shift.logged(only + " ASSIGNED TO " + id + " BY DAVID ASHWORTH • NON-OPTIMAL UNIT"));
}

TEST(StaffCycle, AMistakenDispatchSendsTheSecondOrThirdNearest) {
  StaffedShift shift;
  const std::string id = shift.spawn();
  ok(*shift.engine, "selectIncident", {{"id", id}});
  const Incident& inc = *findIncident(shift.s(), id);
  ok(*shift.engine, "saveCad", {{"incidentId", id}, {"type", inc.expectedType}, {"priority", inc.expectedPriority}});
  std::vector<AiUnitChoice> candidates = availableUnitsForAi(shift.world(), inc);
  ASSERT_GE(candidates.size(), 3u);
  shift.ready();
  shift.nextWorldDraw(true, 0.01);
  runStaffAiCycle(shift.world());
  ASSERT_EQ(inc.unitIds.size(), 1u);
  // The steering settles only that a mistake happens. Which of the two runners-up is sent is left
  // open, so either is accepted.
  EXPECT_TRUE(inc.unitIds[0] == candidates[1].unitId || inc.unitIds[0] == candidates[2].unitId) << inc.unitIds[0];
}

TEST(StaffCycle, AKernelRefusalLeavesIncidentUnitAndColleagueUntouched) {
  StaffedShift shift;
  const std::string id = shift.spawn();
  ok(*shift.engine, "selectIncident", {{"id", id}});
  const Incident& inc = *findIncident(shift.s(), id);
  ok(*shift.engine, "saveCad", {{"incidentId", id}, {"type", inc.expectedType}, {"priority", inc.expectedPriority}});
  // The dispatch desk loses its permission to send ambulances.
  Kernel& kernel = *currentKernel(shift.world());
  // The station is copied, changed and put back through replaceStation. All permissions but
  // VIEW_INCIDENTS are gone, so the kernel refuses the dispatch after the colleague has already
  // chosen a unit.
  KernelStation desk = *kernel.station("AMB-DISP-01");
  desk.permissions = {"VIEW_INCIDENTS"};
  kernel.replaceStation(desk);
  shift.ready();
  // These snapshots come after all the setup, so any difference found later was made by the cycle
  // itself.
  const Json unitsBefore = toJson(shift.s())["units"];
  const std::size_t events = kernel.events().size();
  const std::uint64_t entries = shift.world().journal->count();
  const std::uint64_t counter = shift.s().proceduralSeedCounter;
  runStaffAiCycle(shift.world());
  EXPECT_TRUE(inc.unitIds.empty());
  // rfind with position 0 tests only the beginning of the status, so this says that it does not
  // start with UNIT ASSIGNED.
  EXPECT_EQ(inc.status.rfind("UNIT ASSIGNED", 0), std::string::npos);
  EXPECT_EQ(toJson(shift.s())["units"], unitsBefore);
  const StaffMember& david = shift.staff("STF-002");
  EXPECT_EQ(david.dispatches, 0);
  EXPECT_EQ(david.decisions, 0);
  EXPECT_EQ(david.aiCooldown, 0);  // tries again next cycle
  EXPECT_EQ(shift.s().stats->aiDispatches, 0);
  EXPECT_EQ(kernel.events().size(), events);
  // A refused command leaves no journal entry, just as it leaves no kernel event.
  EXPECT_EQ(shift.world().journal->count(), entries);
  EXPECT_EQ(shift.s().proceduralSeedCounter, counter + 1);  // only the mistake draw was taken
}

TEST(StaffCycle, ColleagueCommandsCannotBeRunFromOutsideTheirCycle) {
  StaffedShift shift;
  // Two calls wait, so the refusal cannot be put down to the rule that leaves a lone call to the
  // player. The exact error text confirms the reason.
  const std::string a = shift.spawn(), b = shift.spawn();
  Json answer = shift.engine->run("aiHandleCall", {{"staffId", "STF-001"}, {"incidentId", a}});
  EXPECT_FALSE(answer["ok"].get<bool>());
  EXPECT_EQ(answer["error"], "Colleagues act only in their own decision cycle.");
  EXPECT_FALSE(findIncident(shift.s(), a)->answered);
  (void)b;
}

TEST(StaffCycle, ABusyShiftOfColleaguesReplaysFromItsJournal) {
  auto engine = makeEngine(11);
  ok(*engine, "prepareCustom", {{"services", {"AMBULANCE", "POLICE", "FIRE"}}, {"demand", "Extreme"}, {"shiftLength", 0}});
  ok(*engine, "startShift");
  ok(*engine, "setSpeed", {{"speed", 8}});
  ok(*engine, "tick", {{"count", 600}});
  const Stats& st = *engine->state().stats;
  // These minimums make sure the colleagues really acted, since a quiet shift would replay without
  // testing their commands at all.
  EXPECT_GT(st.aiCallsHandled, 5);
  EXPECT_GT(st.aiDispatches, 5);
  std::string text = journalText(engine->world());
  EXPECT_NE(text.find("\"op\":\"aiDispatchIncident\""), std::string::npos);
  ReplayResult replayed = replayJournal(catalogueText(), text);
  ASSERT_TRUE(replayed.ok) << replayed.error;
  EXPECT_EQ(replayed.signature, engine->signature());

  // A journal whose colleague command was altered no longer replays.
  std::size_t at = text.find("\"op\":\"aiHandleCall\"");
  ASSERT_NE(at, std::string::npos);
  std::size_t staff = text.find("STF-", at);
  // Offset 6 from "STF-" is the last digit of the id, so STF-001 becomes STF-009 and a final 9
  // becomes 8. The text stays well formed and of equal length; only the colleague named in the
  // command differs.
  text[staff + 6] = text[staff + 6] == '9' ? '8' : '9';
  ReplayResult tampered = replayJournal(catalogueText(), text);
  EXPECT_FALSE(tampered.ok);
  EXPECT_NE(tampered.error.find("The replay diverged at journal entry"), std::string::npos) << tampered.error;
}

// -------------------------------------------------- the player's controls ---

TEST(StaffControls, RolesAndDesksChangeAsThePlayerSays) {
  StaffedShift shift;
  struct Row {
    const char* op;
    Json args;
    const char* error;  // empty when accepted
  };
  shift.staff("STF-004").status = "LATE";
  shift.staff("STF-004").lateUntil = 100;
  // The rows run in order on one shift and build on each other: STF-003 goes OFFLINE in the first
  // and comes back with the second. Error texts are matched as parts of the answer.
  const std::vector<Row> rows = {
      {"assignStaffRole", {{"id", "STF-003"}, {"role", "OFFLINE"}}, ""},
      {"assignStaffRole", {{"id", "STF-003"}, {"role", "DISPATCH"}}, ""},
      {"assignStaffRole", {{"id", "STF-004"}, {"role", "DISPATCH"}}, "Liam Carter is not yet signed on."},
      {"assignStaffRole", {{"id", "STF-003"}, {"role", "SUPERVISOR"}}, "Priya Kaur cannot take the SUPERVISOR role."},
      {"assignStaffRole", {{"id", "STF-012"}, {"role", "SUPERVISOR"}}, ""},
      {"assignStaffRole", {{"id", "STF-003"}, {"role", "COOK"}}, "Unknown role: COOK."},
      {"assignStaffStation", {{"id", "STF-001"}, {"stationId", "AMB-CALL-03"}}, ""},
      {"assignStaffStation", {{"id", "STF-001"}, {"stationId", "POL-CALL-01"}}, "is not a workstation for"},
      {"assignStaffStation", {{"id", "STF-004"}, {"stationId", "AMB-CALL-01"}}, "not yet signed on"},
      {"sendStaffBreak", {{"id", "STF-004"}}, "is not working"},
      {"sendStaffBreak", {{"id", "STF-099"}}, "Unknown colleague: STF-099."},
  };
  std::vector<std::string> statuses;
  for (const auto& r : rows) {
    Json answer = shift.engine->run(r.op, r.args);
    if (std::string(r.error).empty()) {
      EXPECT_TRUE(answer["ok"].get<bool>()) << r.op << " " << r.args << " -> " << answer;
      statuses.push_back(shift.staff(r.args["id"].get<std::string>()).status);
    } else {
      EXPECT_FALSE(answer["ok"].get<bool>()) << r.op << " " << r.args;
      EXPECT_NE(answer["error"].get<std::string>().find(r.error), std::string::npos) << answer;
    }
  }
  // Statuses are collected from the four accepted rows alone. The second entry shows that taking a
  // working role after OFFLINE makes the colleague AVAILABLE again.
  EXPECT_EQ(statuses, (std::vector<std::string>{"OFFLINE", "AVAILABLE", "AVAILABLE", "AVAILABLE"}));
  // Three role changes and one desk change were accepted. The seven refused rows add nothing to
  // the count.
  EXPECT_EQ(shift.s().stats->staffReassignments, 4);
  // The moved desk is a kernel station of its own from now on.
  const KernelStation* moved = currentKernel(shift.world())->station("AMB-CALL-03");
  ASSERT_TRUE(moved);
}

TEST(StaffControls, TheBriefingsChoicesCarryIntoTheShift) {
  auto engine = makeEngine();
  ok(*engine, "prepareCustom", {{"services", {"AMBULANCE"}}});
  // The briefing has to come first, since it prepares the roster that the two assignments below
  // change. startShift must then carry on with that roster and not draw a new one, or the changes
  // would be lost.
  Json preview = ok(*engine, "preparePreShift");
  ASSERT_EQ(preview["rows"].size(), 6u);
  EXPECT_EQ(preview["rows"][0]["line"], "AMBULANCE • 9 yrs • AVAILABLE");
  EXPECT_EQ(preview["rows"][0]["roles"].size(), 2u);  // CALL HANDLER, DISPATCH
  EXPECT_EQ(preview["rows"][5]["roles"][2]["label"], "SUPERVISOR");
  EXPECT_EQ(preview["rows"][0]["stations"][0]["label"], "Ambulance Call Desk 1");
  ok(*engine, "assignStaffRole", {{"id", "STF-003"}, {"role", "DISPATCH"}});
  ok(*engine, "assignStaffStation", {{"id", "STF-003"}, {"stationId", "AMB-DISP-01"}});
  ok(*engine, "startShift");
  const StaffMember& priya = *findStaff(engine->state(), "STF-003");
  EXPECT_EQ(priya.role, "DISPATCH");
  EXPECT_EQ(priya.stationId, "AMB-DISP-01");
  EXPECT_EQ(engine->state().stats->staffReassignments, 0);  // counted only in a shift
}

// ----------------------------------------------------------- history ---

TEST(StaffHistory, EveryShiftEndAddsToTheCareerRecordAbsentColleaguesIncluded) {
  struct Row {
    std::optional<std::string> stored;
    int shiftsAfter;
  };
  const std::vector<Row> rows = {
      {std::nullopt, 1},
      {"not json at all", 1},  // unreadable: read as empty and replaced
      {"[1,2]", 1},
      {R"({"STF-002":{"shifts":4,"handledCalls":10,"dispatches":20,"mistakes":3,"lastRole":"DISPATCH"}})", 5},
  };
  for (const auto& r : rows) {
    StaffedShift shift;
    // The record is put in the store before the profile is shown and the shift is finished, as
    // both read it. Each row has a shift of its own, so no record carries over from the row
    // before.
    if (r.stored) shift.world().store().set(STAFF_HISTORY_KEY, *r.stored);
    shift.staff("STF-003").status = "ABSENT";
    StaffMember& david = shift.staff("STF-002");
    david.dispatches = 2;
    david.mistakes = 1;
    david.stationId = "TRAINING-01";
    // The profile has to be asked for before finishShift, which writes the new totals. The last
    // check expects one shift fewer than the record then holds.
    Json profile = ok(*shift.engine, "showStaffProfile", {{"id", "STF-002"}});
    ok(*shift.engine, "finishShift");
    Json history = loadStaffHistory(shift.world());
    // All six colleagues of the AMBULANCE roster get an entry, including those the stored text did
    // not mention.
    ASSERT_EQ(history.size(), 6u) << history;
    EXPECT_EQ(history["STF-003"]["shifts"], 1);
    EXPECT_EQ(history["STF-002"]["shifts"], r.shiftsAfter);
    EXPECT_EQ(history["STF-002"]["lastRole"], "DISPATCH");
    EXPECT_EQ(history["STF-002"]["lastStation"], "TRAINING-01");
    EXPECT_EQ(history["STF-002"]["dispatches"], r.shiftsAfter == 5 ? 22 : 2);
    EXPECT_EQ(history["STF-002"]["mistakes"], r.shiftsAfter == 5 ? 4 : 1);
    // The profile reads the record that was stored before this shift ended.
    EXPECT_EQ(profile["career"][0], "Recorded shifts: " + std::to_string(r.shiftsAfter - 1));
  }
}

TEST(StaffHistory, TheReportShowsTheColleaguesWork) {
  StaffedShift shift;
  for (auto& m : shift.s().controlStaff) m.fatigue = 0.2;
  shift.staff("STF-004").status = "ABSENT";
  // The absent colleague's 0.9 must stay out of the average. With it the card would show 1.9 / 6,
  // about 32%, instead of the 20% of the five who worked.
  shift.staff("STF-004").fatigue = 0.9;
  shift.s().stats->aiCallsHandled = 3;
  shift.s().stats->aiDispatches = 2;
  shift.s().stats->aiStaffMistakes = 1;
  ok(*shift.engine, "finishShift");
  Json cards = shift.engine->run("panel", {{"name", "report"}})["result"]["staffCards"];
  EXPECT_EQ(cards, (Json{{{"label", "AI CALLS"}, {"value", "3"}},
                         {{"label", "AI DISPATCH"}, {"value", "2"}},
                         {{"label", "STAFF ERRORS"}, {"value", "1"}},
                         {{"label", "AVG FATIGUE"}, {"value", "20%"}},
                         {{"label", "ABSENT"}, {"value", "1"}}}));
}

}  // namespace
}  // namespace korvane
