// The guided training shift and its tutorial card: configuration, the
// training call, advancement by the player's actions and by NEXT, and the end.
#include "korvane/calls.h"
#include "korvane/panels.h"
#include "korvane/services.h"
#include "korvane/training.h"
#include "test_support.h"

namespace korvane {
namespace {

using testing::makeEngine;
using testing::ok;

// A training shift that has been started; the call has not rung yet.
struct Trainee {
  std::unique_ptr<Engine> engine = makeEngine();

  // The order matters: startTraining configures the shift and startShift sets it running. The
  // training call waits on the real-time clock, so the incident list is still empty when the
  // constructor returns.
  Trainee() {
    ok(*engine, "startTraining");
    ok(*engine, "startShift");
  }
  GameState& s() { return engine->world().state; }
  // A panel that cannot be built becomes a null value, and get<bool>() on its "visible" entry
  // throws, so a missing card cannot pass for a hidden one.
  Json tutorial() {
    std::string error;
    return buildPanel(engine->world(), "tutorial", error).value_or(Json());
  }
  // Lets the training call arrive and returns its id.
  std::string callArrives() {
    // Real time moves by exactly the call's delay, so use this on a fresh Trainee, before anything
    // else has moved that clock.
    ok(*engine, "advanceReal", {{"ms", TRAINING_CALL_DELAY_MS}});
    EXPECT_EQ(s().incidents.size(), 1u);
    // The size check above does not stop the function, so an empty list has to be caught here
    // before front() is used.
    return s().incidents.empty() ? "" : s().incidents.front().id;
  }
  // Takes the first free ambulance in unit-list order. With none, the test is marked as failed and
  // gets an empty id back.
  std::string availableAmbulance() {
    for (const auto& u : s().units) {
      if (u.service == Service::Ambulance && u.status == UnitStatus::Available) return u.id;
    }
    ADD_FAILURE() << "no available ambulance";
    return "";
  }
  int step() { return s().trainingStep; }
};

// Begins with a busy police and fire setup, so the checks show that startTraining replaces earlier
// choices and does not merely find defaults in place.
TEST(TrainingShift, ConfiguresAQuietTenMinuteAssistedAmbulanceShift) {
  auto engine = makeEngine();
  ok(*engine, "prepareCustom", {{"services", {"POLICE", "FIRE"}}, {"demand", "Busy"}});
  Json answer = ok(*engine, "startTraining");
  const GameState& s = engine->world().state;
  EXPECT_EQ(s.mode, "training");
  EXPECT_EQ(s.scenario, "training");
  EXPECT_TRUE(s.trainingMode);
  ASSERT_TRUE(s.profile);
  EXPECT_EQ(s.profile->name, "Trainee Operator");
  EXPECT_EQ(s.profile->callsign, "TRAINING 1");
  EXPECT_EQ(s.profile->rank, "Trainee Emergency Control Operator");
  EXPECT_EQ(s.enabledServices, std::vector<std::string>{"AMBULANCE"});
  EXPECT_EQ(s.difficulty, "Assisted");
  EXPECT_EQ(s.demand, "Quiet");
  EXPECT_EQ(s.shiftLength, 10);
  EXPECT_EQ(answer["briefingTitle"], "Training Centre — First Desk");
  EXPECT_EQ(answer["briefingText"],
            "This guided shift introduces the core control-room loop. Prompts will appear throughout the exercise.");
  // Preparing any other shift turns training off again.
  ok(*engine, "prepareCustom");
  EXPECT_FALSE(engine->world().state.trainingMode);
}

TEST(TrainingShift, TheFallCallRingsHalfASecondAfterTheStartWithStepZero) {
  Trainee t;
  EXPECT_TRUE(t.s().incidents.empty());
  // 999 is more than the 600 seconds of a ten-minute shift, so no ordinary call falls due during
  // the training.
  EXPECT_DOUBLE_EQ(t.s().nextCallIn, 999);
  EXPECT_FALSE(t.tutorial()["visible"].get<bool>());
  // Stopping one millisecond short and then adding the last one pins the delay from both sides: a
  // call that rings early fails the first check, a late one the second.
  ok(*t.engine, "advanceReal", {{"ms", TRAINING_CALL_DELAY_MS - 1}});
  EXPECT_TRUE(t.s().incidents.empty());
  ok(*t.engine, "advanceReal", {{"ms", 1}});
  ASSERT_EQ(t.s().incidents.size(), 1u);
  EXPECT_EQ(t.s().incidents.front().templateKey, "fall");
  Json card = t.tutorial();
  EXPECT_TRUE(card["visible"].get<bool>());
  EXPECT_EQ(card["label"], "TRAINING 1/6");
  EXPECT_EQ(card["title"], "Welcome to Control");
  EXPECT_EQ(card["nextLabel"], "NEXT");
  EXPECT_EQ(card["skipLabel"], "END TRAINING");
  // Ten minutes pass without another call.
  ok(*t.engine, "tick", {{"count", 10 * 60 * 4 - 1}});
  // At four ticks a second, ten minutes are 2400 ticks. The test runs 2399, one short of the count
  // that ends the shift.
  EXPECT_EQ(t.s().incidents.size(), 1u);
}

// The shift is finished while the call's delay is still running. When the delay then runs out, the
// ended shift must not gain an incident.
TEST(TrainingShift, ACallDueAfterTheShiftEndedNeverRings) {
  Trainee t;
  ok(*t.engine, "finishShift");
  ok(*t.engine, "advanceReal", {{"ms", TRAINING_CALL_DELAY_MS}});
  EXPECT_TRUE(t.s().incidents.empty());
}

// The core loop, with the wrong action tried at each step first: only the
// step's own action moves the card, one step at a time.
TEST(Tutorial, ThePlayersActionsAdvanceOnlyFromTheirOwnStep) {
  Trainee t;
  const std::string id = t.callArrives();
  const std::string unit = t.availableAmbulance();

  ok(*t.engine, "selectIncident", {{"id", id}});
  EXPECT_EQ(t.step(), 1);
  // Selecting moves the card from step 0 to step 1. Repeating it at step 1 still succeeds as an
  // operation but has no step left to move.
  ok(*t.engine, "selectIncident", {{"id", id}});
  EXPECT_EQ(t.step(), 1) << "selecting again";

  ok(*t.engine, "askFreeQuestion", {{"incidentId", id}, {"text", "Is she conscious?"}});
  EXPECT_EQ(t.step(), 1) << "a typed question, even one the script answers";
  // Step 1 wants a scripted question chosen by its key; the typed one above succeeded without
  // counting.
  ok(*t.engine, "askQuestion", {{"incidentId", id}, {"key", "responsive"}});
  EXPECT_EQ(t.step(), 2);

  const Incident& inc = *findIncident(t.s(), id);
  // The type and priority are copied from the incident's own expected values, so the saved CAD is
  // a correct one.
  Json cad = {{"incidentId", id}, {"type", inc.expectedType}, {"priority", inc.expectedPriority}, {"cad", "Fall"}};
  ok(*t.engine, "saveCad", cad);
  EXPECT_EQ(t.step(), 3);

  // Uses run because ok would report the refusal as a test failure. The step follows the outcome
  // of a dispatch, not the attempt.
  t.engine->run("dispatchUnit", {{"incidentId", id}, {"unitId", "NO-SUCH-UNIT"}});
  EXPECT_EQ(t.step(), 3) << "a refused dispatch";
  ok(*t.engine, "dispatchUnit", {{"incidentId", id}, {"unitId", unit}});
  EXPECT_EQ(t.step(), 4);

  // The message is put in by hand, so the test need not run the shift until a crew reports. Its id
  // is what ackRadio needs.
  int radio = addRadioMessage(t.engine->world(), unit, id, "Crew on scene.", "update", {}).id;
  ok(*t.engine, "ackRadio", {{"radioId", radio}});
  EXPECT_EQ(t.step(), 5);
  // A message can be acknowledged once. The repeat is refused and the card stays on step 5, the
  // last, shown as 6/6.
  EXPECT_FALSE(t.engine->run("ackRadio", {{"radioId", radio}})["ok"].get<bool>()) << "already acknowledged";
  EXPECT_EQ(t.step(), 5);
  EXPECT_EQ(t.tutorial()["nextLabel"], "FINISH");
}

// Saving the CAD, dispatching and acknowledging belong to steps 2, 3 and 4. At step 1 each still
// succeeds as an operation, but none is credited to the card.
TEST(Tutorial, ActionsAheadOfTheirStepAreIgnored) {
  Trainee t;
  const std::string id = t.callArrives();
  const std::string unit = t.availableAmbulance();
  ok(*t.engine, "selectIncident", {{"id", id}});
  ASSERT_EQ(t.step(), 1);
  ok(*t.engine, "saveCad", {{"incidentId", id}, {"cad", "Fall at home"}});
  ok(*t.engine, "dispatchUnit", {{"incidentId", id}, {"unitId", unit}});
  int radio = addRadioMessage(t.engine->world(), unit, id, "Mobile.", "update", {}).id;
  ok(*t.engine, "ackRadio", {{"radioId", radio}});
  EXPECT_EQ(t.step(), 1);
}

TEST(Tutorial, NextWalksTheCardAndFinishEndsTheTraining) {
  Trainee t;
  t.callArrives();
  struct Row {
    const char* label;
    const char* title;
    const char* next;
  };
  const Row rows[] = {
      {"TRAINING 1/6", "Welcome to Control", "NEXT"}, {"TRAINING 2/6", "Question the Caller", "NEXT"},
      {"TRAINING 3/6", "Build the CAD", "NEXT"},      {"TRAINING 4/6", "Dispatch", "NEXT"},
      {"TRAINING 5/6", "Monitor & Radio", "NEXT"},    {"TRAINING 6/6", "Training Complete", "FINISH"},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    Json card = t.tutorial();
    EXPECT_TRUE(card["visible"].get<bool>()) << i;
    EXPECT_EQ(card["label"], rows[i].label);
    EXPECT_EQ(card["title"], rows[i].title);
    // The text is compared with the engine's own step table, so rewording a step needs no change
    // here, while labels and titles are spelled out in the rows.
    EXPECT_EQ(card["text"], tutorialSteps()[i].text);
    EXPECT_EQ(card["nextLabel"], rows[i].next);
    // The last row is not advanced here, because pressing FINISH ends the training and its answer
    // is examined separately below.
    if (i + 1 < std::size(rows)) ok(*t.engine, "tutorialNext");
  }
  // Uses run, since ok would return the result alone and drop the effects that carry the closing
  // banner.
  Json answer = t.engine->run("tutorialNext", Json::object());
  EXPECT_EQ(answer["result"]["trainingMode"], false);
  bool banner = false;
  for (const auto& e : answer["effects"]) {
    banner = banner || (e["kind"] == "banner" && e["text"] == "Guided training ended. You can continue the shift normally.");
  }
  EXPECT_TRUE(banner) << answer["effects"];
  EXPECT_FALSE(t.tutorial()["visible"].get<bool>());
  EXPECT_TRUE(t.s().running) << "the shift itself goes on";
  EXPECT_EQ(t.engine->run("tutorialNext", Json::object())["error"], "Guided training is not active.");
  EXPECT_EQ(t.engine->run("endTraining", Json::object())["error"], "Guided training is not active.");
}

TEST(Tutorial, EndTrainingStopsTheCardFollowingThePlayer) {
  Trainee t;
  const std::string id = t.callArrives();
  ok(*t.engine, "endTraining");
  EXPECT_FALSE(t.s().trainingMode);
  EXPECT_FALSE(t.tutorial()["visible"].get<bool>());
  // The same selection moved the card to step 1 in the tests above. With training off the step
  // stays at 0, though the operation succeeds.
  ok(*t.engine, "selectIncident", {{"id", id}});
  EXPECT_EQ(t.step(), 0);
}

TEST(Tutorial, AShiftAfterTrainingEndedByTheClockHasNoCardAndOrdinaryCalls) {
  Trainee t;
  t.callArrives();
  // 2400 quarter-second ticks use up the ten minutes, so the shift ends by its own clock while
  // training mode is still on.
  ok(*t.engine, "tick", {{"count", 10 * 60 * 4}});
  ASSERT_FALSE(t.s().running);
  EXPECT_TRUE(t.tutorial()["visible"].get<bool>()) << "the card stays until it is closed";

  ok(*t.engine, "prepareCustom", {{"demand", "Busy"}});
  ok(*t.engine, "startShift");
  EXPECT_FALSE(t.tutorial()["visible"].get<bool>());
  // Training parks the call timer at 999. A lower value shows that the new shift did not inherit
  // it.
  EXPECT_LT(t.s().nextCallIn, 999);
  ok(*t.engine, "advanceReal", {{"ms", TRAINING_CALL_DELAY_MS}});
  EXPECT_TRUE(t.s().incidents.empty()) << "no training call";
}

}  // namespace
}  // namespace korvane
