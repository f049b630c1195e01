// Story careers: slots, the two ladders, the desk lock and the shift report.
#include <algorithm>
#include <string>
#include <vector>

#include "korvane/persist.h"
#include "korvane/story.h"
#include "test_support.h"

namespace korvane {
namespace {

using testing::makeEngine;
using testing::ok;

// Returns the panel's content directly. Tests that expect a refusal, or need the effects, call
// engine.run instead and read the whole answer with its ok, error, effects and result entries.
Json panel(Engine& engine, const char* name) { return ok(engine, "panel", {{"name", name}}); }

// Reads what was written to the store, not the live state, so a forgotten save shows up. An empty
// slot is reported and gives null JSON, as does text that does not parse. EXPECT is used because a
// fatal ASSERT is not allowed in a function that returns a value.
Json storedSave(Engine& engine, int slot) {
  auto text = engine.world().store().get(careerSaveKey(slot));
  EXPECT_TRUE(text.has_value()) << "slot " << slot;
  return text ? parseJson(*text).value_or(Json()) : Json();
}

// A story career in slot 1 whose shift has started.
std::unique_ptr<Engine> storyShift(int points = 0, int chapter = 1) {
  auto engine = makeEngine();
  ok(*engine, "createStory", {{"slot", 1}, {"name", "Sam Reed"}, {"callsign", "AMB CTRL"}});
  // Points and chapter are written straight into the state, after createStory has set its own
  // starting values and before sign-on, which picks the desk by chapter.
  engine->world().state.profile->extra["promotionPoints"] = points;
  engine->world().state.chapter = chapter;
  ok(*engine, "signOnAndStartShift", {{"operatorName", "Sam Reed"}, {"callsign", "AMB CTRL"}});
  return engine;
}

TEST(StorySlots, ADamagedSlotIsShownAndNeverBlocksTheList) {
  auto engine = makeEngine();
  // The padded name is stored trimmed, and the empty callsign is replaced by CONTROL 1, as the
  // checks after loading show.
  ok(*engine, "createStory", {{"slot", 3}, {"name", "  Sam Reed "}, {"callsign", ""}, {"difficulty", "Professional"}});
  // JSON cut off in the middle of a string, as after an interrupted write. With slot 1 empty and
  // slot 3 good, one list now holds all three kinds.
  engine->world().store().set(careerSaveKey(2), "{\"profile\": {\"name\": \"Jo");

  Json view = panel(*engine, "storySlots");
  ASSERT_EQ(view["slots"].size(), 3u);
  EXPECT_EQ(view["slots"][0]["kind"], "empty");
  EXPECT_EQ(view["slots"][0]["heading"], "Slot 1 — Empty");
  EXPECT_EQ(view["slots"][0]["line"], "Create a new story to use this slot.");
  EXPECT_EQ(view["slots"][1]["kind"], "damaged");
  EXPECT_EQ(view["slots"][2]["heading"], "Slot 3 — Sam Reed");
  EXPECT_EQ(view["slots"][2]["line"], "Chapter 1 • Professional • Promotion points 0");
  // One loadable save is enough to enable continue, whatever state the other slots are in.
  EXPECT_TRUE(view["continueEnabled"].get<bool>());

  // Loading the damaged slot changes nothing; the good one still loads.
  engine->world().state.chapter = 7;
  // Chapter 7 is a marker: it must survive the refused load and give way to the saved chapter 1
  // when the good slot loads. A slot that cannot be loaded is not a failed command; it answers
  // loaded = false.
  EXPECT_FALSE(ok(*engine, "loadStory", {{"slot", 2}})["loaded"].get<bool>());
  EXPECT_EQ(engine->state().chapter, 7);
  EXPECT_TRUE(ok(*engine, "loadStory", {{"slot", 3}})["loaded"].get<bool>());
  EXPECT_EQ(engine->state().chapter, 1);
  EXPECT_EQ(engine->state().profile->callsign, "CONTROL 1");
  EXPECT_EQ(engine->state().difficulty, "Professional");
}

TEST(StorySlots, NoSaveLeavesContinueDisabledAndLoadingChangesNothing) {
  auto engine = makeEngine();
  EXPECT_FALSE(panel(*engine, "storySlots")["continueEnabled"].get<bool>());
  EXPECT_FALSE(ok(*engine, "loadStory", {{"slot", 1}})["loaded"].get<bool>());
  // Trying to load an empty slot must not create a save there.
  EXPECT_FALSE(engine->world().store().get(careerSaveKey(1)).has_value());
}

TEST(StorySlots, EverySaveTellsTheHostWhichSlotItWrote) {
  auto engine = makeEngine();
  // Collects the slot of each storySaved effect in order, so a save that is reported twice, or for
  // another slot, fails the comparison too.
  auto savedSlots = [](const Json& answer) {
    std::vector<int> slots;
    for (const auto& e : answer["effects"]) {
      if (e["kind"] == "storySaved") slots.push_back(e["slot"].get<int>());
    }
    return slots;
  };
  EXPECT_EQ(savedSlots(engine->run("createStory", {{"slot", 2}, {"name", "Sam Reed"}})), std::vector<int>{2});
  EXPECT_EQ(savedSlots(engine->run("loadStory", {{"slot", 2}})), std::vector<int>{});
  // nextChapter is given no slot, so the engine has to remember that this career lives in slot 2.
  // The load before it must report no save, since it only reads.
  EXPECT_EQ(savedSlots(engine->run("nextChapter", Json::object())), std::vector<int>{2});
}

TEST(StoryCareer, AStoryShiftForgetsTheScenarioOfAnEarlierShift) {
  auto engine = makeEngine();
  // Leaves a scenario behind for the story career to clear. The checks come after both createStory
  // and sign-on, so they require a clean result without saying which of the two does the clearing.
  ok(*engine, "prepareCustom", {{"scenario", "overflow"}});
  ok(*engine, "createStory", {{"slot", 1}, {"name", "Sam Reed"}});
  ok(*engine, "signOnAndStartShift", Json::object());
  const GameState& s = engine->state();
  EXPECT_EQ(s.demand, "Normal");
  EXPECT_FALSE(s.scenario.has_value());
  EXPECT_EQ(s.enabledServices, std::vector<std::string>{"AMBULANCE"});
  EXPECT_EQ(s.shiftLength, 20);
  EXPECT_EQ(s.nextCallIn, 4);
  EXPECT_FALSE(s.intelligentRouting);
}

// The two ladders move differently. The tier follows the points alone, while the rank changes at
// nextChapter, and there only from trainee to operator once 4 points are reached.
TEST(StoryCareer, RankAndTierFollowThePromotionPoints) {
  struct Case {
    int points;
    const char* rankBefore;
    const char* rankAfterNextChapter;
    const char* tier;
    const char* next;
  };
  // Several rows sit at or just beside a threshold: 3 and 4 for the first promotion, 13 just below
  // Control Supervisor, 44 and 45 around the top tier. The Duty Officer row shows that a rank
  // other than trainee is not overwritten, even with plenty of points.
  const Case cases[] = {
      {0, TRAINEE_RANK, TRAINEE_RANK, "Control Operator", "Next: Senior Control Operator at 4 promotion points"},
      {3, TRAINEE_RANK, TRAINEE_RANK, "Control Operator", "Next: Senior Control Operator at 4 promotion points"},
      {4, TRAINEE_RANK, OPERATOR_RANK, "Senior Control Operator", "Next: Team Leader at 8 promotion points"},
      {13, TRAINEE_RANK, OPERATOR_RANK, "Team Leader", "Next: Control Supervisor at 14 promotion points"},
      {22, OPERATOR_RANK, OPERATOR_RANK, "Duty Manager", "Next: Control Room Manager at 32 promotion points"},
      {44, "Duty Officer", "Duty Officer", "Control Room Manager", "Next: Senior Operations / Command at 45 promotion points"},
      {45, OPERATOR_RANK, OPERATOR_RANK, "Senior Operations / Command", "Maximum management tier reached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.points);
    auto engine = makeEngine();
    ok(*engine, "createStory", {{"slot", 2}, {"name", "Sam Reed"}});
    engine->world().state.profile->rank = c.rankBefore;
    engine->world().state.profile->extra["promotionPoints"] = c.points;

    Json result = ok(*engine, "nextChapter");
    EXPECT_EQ(result["chapter"], 2);
    EXPECT_EQ(result["rank"], c.rankAfterNextChapter);
    // The save must already hold the new chapter and rank, so both have to change before
    // nextChapter writes the slot.
    Json saved = storedSave(*engine, 2);
    EXPECT_EQ(saved["chapter"], 2);
    EXPECT_EQ(saved["profile"]["rank"], c.rankAfterNextChapter);
    // The live state keeps the points in the profile's extra fields, but the save has them at its
    // top level, beside the profile.
    EXPECT_EQ(saved["promotionPoints"], c.points);

    Json briefing = panel(*engine, "briefing");
    EXPECT_EQ(briefing["title"], "Chapter 2 — Developing Operator");
    EXPECT_EQ(briefing["pathway"][0], std::string("Management pathway: ") + c.tier);
    EXPECT_EQ(briefing["pathway"][1], c.next);
  }
}

TEST(StoryCareer, NextChapterIsForStoryCareersOnly) {
  auto engine = makeEngine();
  ok(*engine, "prepareCustom");
  // Uses run because a refusal is expected here. The chapter must stay at 1 afterwards, so the
  // mode is checked before anything is advanced.
  EXPECT_FALSE(engine->run("nextChapter", Json::object())["ok"].get<bool>());
  EXPECT_EQ(engine->state().chapter, 1);
}

TEST(ShiftScore, StatisticsToScorePointsAndOutcome) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing. Each one starts from
    // fresh default statistics, so no row affects the next.
    void (*fill)(Stats&);
    int answered, priority, score, points;
  };
  // With no calls and no priorities given, both rates count as 100 instead of dividing by zero.
  // Remote handling counts as answered and the rate is not capped: (4 + 2) / 4 gives 150. In the
  // bad shift, 1 correct of 8 is 12.5 and rounds up to 13, and the many misses still leave a score
  // of 6, not a negative one.
  const Case cases[] = {
      {"nothing happened", [](Stats&) {}, 100, 100, 72, 2},
      {"more handled than received",
       [](Stats& s) {
         s.callsReceived = 4;
         s.callsAnswered = 4;
         s.remoteHandled = 2;
       },
       150, 100, 81, 2},
      {"exactly 85",
       [](Stats& s) {
         s.callsReceived = 10, s.callsAnswered = 10, s.incidentsClosed = 10, s.correctPriority = 3;
         s.radioAcked = 2, s.linkedIncidents = 1;
       },
       100, 100, 85, 3},
      {"exactly 55",
       [](Stats& s) {
         s.callsReceived = 10, s.callsAnswered = 5, s.correctPriority = 1, s.incorrectPriority = 1;
         s.incidentsClosed = 2;
       },
       50, 50, 55, 1},
      {"a bad shift",
       [](Stats& s) {
         s.callsReceived = 8, s.correctPriority = 1, s.incorrectPriority = 7, s.radioMissed = 12;
         s.hospitalCallsMissed = 3, s.breaksDelayed = 20;
       },
       0, 13, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stats stats = defaultStats();
    c.fill(stats);
    ShiftScore score = scoreShift(stats);
    EXPECT_EQ(score.answerRate, c.answered);
    EXPECT_EQ(score.priorityAccuracy, c.priority);
    EXPECT_EQ(score.score, c.score);
    EXPECT_EQ(promotionPointsEarned(score.score), c.points);
  }
  // Together with the rows above, this fixes the lower edges of the bands: 70 earns 2 points and
  // 69 earns 1, 55 earns 1 and 54 earns none. A score of 85 earns 3.
  EXPECT_EQ(promotionPointsEarned(70), 2);
  EXPECT_EQ(promotionPointsEarned(69), 1);
  EXPECT_EQ(promotionPointsEarned(54), 0);
}

TEST(ShiftReport, EndingAStoryShiftScoresIntoTheCareer) {
  // Starts one point short of the second tier. The shift scores 73, which earns 2 points, so the
  // career ends on 5 and becomes Senior Control Operator.
  auto engine = storyShift(3);
  Stats& st = *engine->world().state.stats;
  // These give 4 of 5 calls answered (80%), 2 of 3 priorities right (67%) and 3 of 4 answered
  // calls closed (75%). The reference st writes into the live state, so finishShift scores these
  // numbers.
  st.callsReceived = 5, st.callsAnswered = 4, st.correctPriority = 2, st.incorrectPriority = 1;
  st.radioAcked = 6, st.radioMissed = 1, st.arrests = 2, st.linkedIncidents = 1, st.incidentsClosed = 3;
  auto& staff = engine->world().state.controlStaff;
  // Replaces the whole control staff, so the averages depend on these three alone. The absent
  // member is left out of the fatigue average but the one on a break is not: (30 + 45) / 2 = 37.5,
  // shown as 38%. Counting the absent one would give 55%.
  staff.assign(3, StaffMember{});
  staff[0].status = "AVAILABLE", staff[0].fatigue = 0.30;
  staff[1].status = "ABSENT", staff[1].fatigue = 0.90;
  staff[2].status = "BREAK", staff[2].fatigue = 0.45;
  ok(*engine, "finishShift");

  Json report = panel(*engine, "report");
  std::vector<std::pair<std::string, std::string>> cards;
  // Joins both groups of cards into one list, so the comparison covers their order as well as
  // their labels and values.
  for (const auto& group : {report["cards"], report["staffCards"]}) {
    for (const auto& c : group) cards.emplace_back(c["label"].get<std::string>(), c["value"].get<std::string>());
  }
  // answered 80%, priority 67%, closure 75, discipline 91, coordination 32,
  // welfare 100, acknowledgement 56: 15.41 + 14.4 + 7.5 + 16.38 + 3.52 + 10 + 5.6 = 72.81
  const std::vector<std::pair<std::string, std::string>> expected{
      {"CALLS", "5"},       {"ANSWERED", "80%"}, {"PRIORITY", "67%"},   {"RADIO ACK", "6"},
      {"MISSED RADIO", "1"}, {"ARRESTS", "2"},   {"LINKED CADS", "1"},  {"OVERALL", "73%"},
      {"AI CALLS", "0"},    {"AI DISPATCH", "0"}, {"STAFF ERRORS", "0"}, {"AVG FATIGUE", "38%"},
      {"ABSENT", "1"}};
  EXPECT_EQ(cards, expected);
  EXPECT_EQ(report["title"], "Chapter 1 Performance Report");
  EXPECT_EQ(report["outcome"],
            "Good shift. Control decisions were generally sound, with some escalation decisions to refine. "
            "Promotion points: 5.");
  EXPECT_TRUE(report["nextChapter"].get<bool>());

  Json saved = storedSave(*engine, 1);
  // 3 points from before the shift plus 2 earned. The save is written by finishShift itself, with
  // no further command.
  EXPECT_EQ(saved["promotionPoints"], 5);
  EXPECT_EQ(saved["profile"]["lastPerformance"], 73);
  EXPECT_EQ(saved["profile"]["managementRank"], "Senior Control Operator");
  // Sign-on named the career's operator.
  EXPECT_EQ(saved["profile"]["name"], "Sam Reed");
  EXPECT_EQ(panel(*engine, "storySlots")["slots"][0]["line"], "Chapter 1 • Standard • Promotion points 5");

  // A second end (button and clock together) scores nothing more.
  ok(*engine, "finishShift");
  // The repeated command still succeeds, but the total stays at 5 and does not become 7.
  EXPECT_EQ(storedSave(*engine, 1)["promotionPoints"], 5);
}

TEST(ShiftReport, OtherModesLeaveTheCareerAlone) {
  auto engine = makeEngine();
  ok(*engine, "createStory", {{"slot", 1}, {"name", "Sam Reed"}});
  // Keeps a copy of the stored text. Comparing it whole at the end catches a change to any field,
  // not just to the points.
  std::string before = *engine->world().store().get(careerSaveKey(1));
  ok(*engine, "prepareCustom", {{"scenario", "police"}});
  ok(*engine, "signOnAndStartShift", Json::object());
  ok(*engine, "finishShift");
  Json report = panel(*engine, "report");
  EXPECT_EQ(report["title"], "Session Performance Report");
  // Nothing happened in this shift, so it scores 72 like the empty row of the score test. The text
  // is the plain outcome, without the sentence on promotion points that a story report adds.
  EXPECT_EQ(report["outcome"], outcomeText(72));
  EXPECT_FALSE(report["nextChapter"].get<bool>());
  EXPECT_EQ(*engine->world().store().get(careerSaveKey(1)), before);
}

TEST(StoryDesk, ChaptersOneToThreeAreLockedToTheirRosteredDesk) {
  struct Case {
    int chapter;
    const char* previousStation;
    const char* desk;
    const char* station;
    bool locked;
  };
  // Chapters 1 to 3 replace even a station the player named. From chapter 4 a chosen name such as
  // MY-DESK is kept, but an id left over from an earlier chapter is renewed: STORY-CH11-01 becomes
  // STORY-CH12-01 in chapter 12.
  const Case cases[] = {
      {1, "LOCAL-001", "Call Handling", "STORY-AMB-CALL-01", true},
      {2, "MY-DESK", "Dispatch", "STORY-AMB-DISP-01", true},
      {3, "LOCAL-001", "Combined Control", "STORY-COMBINED-01", true},
      {4, "STORY-COMBINED-01", "Control Supervisor", "STORY-CH4-01", false},
      {5, "MY-DESK", "Control Supervisor", "MY-DESK", false},
      {12, "STORY-CH11-01", "Control Supervisor", "STORY-CH12-01", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chapter);
    auto engine = makeEngine();
    ok(*engine, "createStory", {{"slot", 1}, {"name", "Sam Reed"}});
    GameState& s = engine->world().state;
    s.chapter = c.chapter;
    s.workstationIdentity.stationId = c.previousStation;
    // A desk that differs from each rostered one. The locked chapters must override it and the
    // open ones must keep it, so both outcomes can be told apart.
    s.workstationIdentity.deskName = "Control Supervisor";
    Json view = panel(*engine, "signOn");
    EXPECT_EQ(view["deskName"], c.desk);
    EXPECT_EQ(view["stationId"], c.station);
    EXPECT_EQ(view["deskLocked"], c.locked);
    EXPECT_EQ(view["deskNotice"]["heading"], c.locked ? "ROSTERED WORKSTATION" : "DESK SELECTION UNLOCKED");
    EXPECT_EQ(view["deskNotice"]["text"], storyDeskAssignment(c.chapter).explanation);

    // Sign-on holds to the rostered desk whatever the form sends.
    Json signedOn = ok(*engine, "signOnAndStartShift",
                       {{"deskName", "Control Supervisor"}, {"stationId", c.previousStation}});
    EXPECT_EQ(signedOn["stationId"], c.station);
    // s refers to the live state, so this reads the desk that sign-on has just stored, not the one
    // set above.
    EXPECT_EQ(s.workstationIdentity.deskName, c.desk);
  }
  auto custom = makeEngine();
  // The services are given in reverse on purpose: the permission texts list AMBULANCE before FIRE
  // whatever the order of the request.
  ok(*custom, "prepareCustom", {{"services", {"FIRE", "AMBULANCE"}}});
  Json view = panel(*custom, "signOn");
  EXPECT_FALSE(view["deskNotice"]["visible"].get<bool>());
  EXPECT_FALSE(view["deskLocked"].get<bool>());
  EXPECT_EQ(view["deskName"], "Combined Control");
  EXPECT_EQ(view["permissions"][0], "WORKSTATION ACCESS: AMBULANCE + FIRE");
  EXPECT_EQ(view["permissions"][1],
            "CALL HANDLING • CAD UPDATE • RADIO • DISPATCH_AMBULANCE • DISPATCH_FIRE • HOSPITALS • MAJOR INCIDENT");
}

TEST(StoryDesk, OwnerBypassOffersTheOwnerDeskInEveryChapter) {
  constexpr const char* OWNER_TEXT =
      "System Owner development entitlement is active. Story workstation restrictions are bypassed for testing.";
  struct Case {
    int chapter;
    bool bypass;
    const char* desk;
    const char* station;
    bool selectable;
    const char* explanation;
  };
  // Each chapter appears with and without the bypass. With it, the station id ends in the chapter
  // number, the desk becomes selectable and one explanation serves all chapters.
  const Case cases[] = {
      {1, false, "Call Handling", "STORY-AMB-CALL-01", false,
       "Training chapter: the duty supervisor has assigned you to Ambulance Call Handling."},
      {2, false, "Dispatch", "STORY-AMB-DISP-01", false, "Development chapter: you are rostered to Ambulance Dispatch."},
      {3, false, "Combined Control", "STORY-COMBINED-01", false,
       "Development chapter: you are assigned to the combined Ambulance desk."},
      {4, false, "Combined Control", "STORY-CH4-01", true,
       "Desk selection unlocked. Choose an available workstation for this chapter."},
      {1, true, "Owner Development Desk", "OWNER-DEV-1", true, OWNER_TEXT},
      {2, true, "Owner Development Desk", "OWNER-DEV-2", true, OWNER_TEXT},
      {3, true, "Owner Development Desk", "OWNER-DEV-3", true, OWNER_TEXT},
      {4, true, "Owner Development Desk", "OWNER-DEV-4", true, OWNER_TEXT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.chapter) + (c.bypass ? " with the bypass" : " without"));
    StoryDesk desk = storyDeskAssignment(c.chapter, c.bypass);
    EXPECT_EQ(desk.deskName, c.desk);
    EXPECT_EQ(desk.stationId, c.station);
    EXPECT_EQ(desk.selectable, c.selectable);
    EXPECT_EQ(desk.explanation, c.explanation);

    // The host's switch reaches the sign-on form through the engine.
    auto engine = makeEngine();
    ok(*engine, "createStory", {{"slot", 1}, {"name", "Sam Reed"}});
    engine->world().state.chapter = c.chapter;
    EXPECT_EQ(ok(*engine, "setOwnerBypass", {{"on", c.bypass}})["ownerBypass"], c.bypass);
    Json view = panel(*engine, "signOn");
    EXPECT_EQ(view["deskNotice"]["text"], c.explanation);
    EXPECT_EQ(view["deskLocked"], !c.selectable);
    // The form must list the owner desk exactly when the bypass is on, since otherwise a player
    // could pick a desk that sign-on would refuse or replace.
    bool offered = std::find(view["desks"].begin(), view["desks"].end(), Json(OWNER_DEV_DESK)) != view["desks"].end();
    EXPECT_EQ(offered, c.bypass);
    // The form's desk is compared only under the bypass. Without it, an open chapter may show the
    // player's own desk instead of the proposed one: the test above gets Control Supervisor in
    // chapter 4, where the assignment proposes Combined Control.
    if (c.bypass) {
      EXPECT_EQ(view["deskName"], c.desk);
      EXPECT_EQ(view["stationId"], c.station);
    }
  }
}

TEST(StoryDesk, SignOnKeepsTheOwnerDeskOnlyWithTheBypass) {
  struct Case {
    int chapter;
    bool bypass;
    const char* desk;     // the desk signed on at; nullptr: refused
    const char* station;
  };
  // Without the bypass the request ends in two ways. In chapters 1 and 3 the rostered desk
  // silently replaces it, so sign-on succeeds. Chapter 4 lets the player choose, so the name is
  // checked and the owner desk is refused as unknown.
  const Case cases[] = {
      {1, true, "Owner Development Desk", "OWNER-DEV-1"},
      {4, true, "Owner Development Desk", "OWNER-DEV-4"},
      {1, false, "Call Handling", "STORY-AMB-CALL-01"},
      {3, false, "Combined Control", "STORY-COMBINED-01"},
      {4, false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.chapter) + (c.bypass ? " with the bypass" : " without"));
    auto engine = makeEngine();
    ok(*engine, "createStory", {{"slot", 1}, {"name", "Sam Reed"}});
    engine->world().state.chapter = c.chapter;
    ok(*engine, "setOwnerBypass", {{"on", c.bypass}});
    std::string station = "OWNER-DEV-" + std::to_string(c.chapter);
    Json answer = engine->run("signOnAndStartShift", {{"deskName", OWNER_DEV_DESK}, {"stationId", station}});
    if (!c.desk) {
      EXPECT_FALSE(answer["ok"].get<bool>());
      EXPECT_EQ(answer["error"],
                "Unknown desk: Owner Development Desk. Use Combined Control, Call Handling, Dispatch or Control "
                "Supervisor.");
      // A refused sign-on must not leave a shift running.
      EXPECT_FALSE(engine->state().running);
      continue;
    }
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    EXPECT_EQ(answer["result"]["stationId"], c.station);
    EXPECT_EQ(engine->state().workstationIdentity.deskName, c.desk);
  }

  // Outside story mode the owner desk is no desk at all.
  auto custom = makeEngine();
  ok(*custom, "setOwnerBypass", {{"on", true}});
  // The bypass stays on here, so it is the mode that rules the desk out. The form also keeps to
  // its four ordinary desks.
  ok(*custom, "prepareCustom", Json::object());
  EXPECT_FALSE(custom->run("signOnAndStartShift", {{"deskName", OWNER_DEV_DESK}})["ok"].get<bool>());
  EXPECT_EQ(panel(*custom, "signOn")["desks"].size(), 4u);
}

TEST(StoryDesk, TheOwnerBypassIsTheHostsAndNeverSaved) {
  auto engine = makeEngine();
  ok(*engine, "createStory", {{"slot", 1}, {"name", "Sam Reed"}});
  // Taken before the switch changes. An equal signature afterwards shows that the bypass is not
  // part of the recorded state, so turning it on does not look like a change to be saved.
  std::string before = engine->world().signature();
  ok(*engine, "setOwnerBypass", {{"on", true}});
  EXPECT_TRUE(engine->state().ownerBypass);
  // Outside the state record: autosave, backup and shared views do not see it.
  EXPECT_EQ(engine->world().signature(), before);

  // A career saved with the bypass on brings nothing of it back; loading a
  // career leaves the account's switch as the host set it.
  ok(*engine, "nextChapter");
  EXPECT_EQ(storedSave(*engine, 1)["chapter"], 2);
  // Loading is tried with the switch off and then on. Both values must survive: the first shows
  // that a career saved under the bypass does not turn it on, the second that loading does not
  // clear it.
  ok(*engine, "setOwnerBypass", {{"on", false}});
  EXPECT_TRUE(ok(*engine, "loadStory", {{"slot", 1}})["loaded"].get<bool>());
  EXPECT_FALSE(engine->state().ownerBypass);
  ok(*engine, "setOwnerBypass", {{"on", true}});
  EXPECT_TRUE(ok(*engine, "loadStory", {{"slot", 1}})["loaded"].get<bool>());
  EXPECT_TRUE(engine->state().ownerBypass);

  // Only a JSON boolean is accepted. No value, the text "yes" and the number 1 are all refused,
  // and the switch keeps its last setting.
  for (const Json& args : {Json::object(), Json{{"on", "yes"}}, Json{{"on", 1}}}) {
    Json answer = engine->run("setOwnerBypass", args);
    EXPECT_FALSE(answer["ok"].get<bool>()) << args.dump();
  }
  EXPECT_TRUE(engine->state().ownerBypass);
}

TEST(Briefing, ScenarioTitleTextAndRosterFollowTheServices) {
  auto engine = makeEngine();
  // Only the scenario is named, so the length, difficulty, operator and callsign checked below are
  // defaults.
  ok(*engine, "prepareCustom", {{"scenario", "fire"}});
  Json view = panel(*engine, "briefing");
  EXPECT_EQ(view["title"], "Scenario — Fire Control");
  EXPECT_EQ(view["shift"], Json({"20 minutes", "Standard difficulty", "Busy demand", "FIRE"}));
  EXPECT_EQ(view["dispatcher"], Json({"Session Controller", "Session Operator", "CONTROL"}));
  ASSERT_FALSE(view["roster"].empty());
  EXPECT_LE(view["roster"].size(), 12u);
  // rfind with position 0 tests only the start of the id, so this means that each unit on the
  // roster has an id beginning with F.
  for (const auto& unit : view["roster"]) EXPECT_EQ(unit["id"].get<std::string>().rfind("F", 0), 0u) << unit.dump();
  // The unit's rostered hour is longer than the 20-minute session, and its meal is a six-minute
  // window within that hour.
  EXPECT_EQ(view["roster"][0]["hours"], "19:00–20:00 • meal 19:20–19:26");
  // A custom session has earned no promotion points, so the pathway shows the lowest tier.
  EXPECT_EQ(view["pathway"][0], "Management pathway: Control Operator");
}

}  // namespace
}  // namespace korvane
