// Operations and the panel of the training shift and its tutorial card.
#include "korvane/training.h"
#include "ops/registry.h"

namespace korvane {
namespace {

constexpr const char* NOT_TRAINING = "Guided training is not active.";

// Needs no active training, unlike the other three operations, because this one switches it on.
// The reply is built after startTraining has run, so mode and gameModeLabel describe the new
// training state.
Prepared startTrainingOp(World&, Args&) {
  return Prepared::accept([](World& w) {
    startTraining(w);
    // The briefing shows these in place of its own title and text.
    return Json{{"mode", w.state.mode},
                {"gameMode", gameModeLabel(w.state)},
                {"briefingTitle", TRAINING_BRIEFING_TITLE},
                {"briefingText", TRAINING_BRIEFING_TEXT}};
  });
}

// Refusals come in a fixed order: a missing or malformed step first, then inactive training, then
// the range. The range check matters because showTutorialStep itself only raises negative steps to
// 0 and would store 9 as it is.
Prepared showTutorialStepOp(World& world, Args& args) {
  args.require("step");
  int step = 0;
  args.integer("step", step);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  if (!world.state.trainingMode) return Prepared::refuse(NOT_TRAINING);
  if (step < 0 || step > 5) return Prepared::refuse("Tutorial step must be 0 to 5.");
  return Prepared::accept([step](World& w) {
    showTutorialStep(w, step);
    return Json{{"trainingStep", w.state.trainingStep}};
  });
}

// On step 5 this ends the training instead of moving on, so the reply then carries trainingMode
// false with trainingStep still 5. From step 2 it replies with true and 3.
Prepared tutorialNextOp(World& world, Args&) {
  if (!world.state.trainingMode) return Prepared::refuse(NOT_TRAINING);
  return Prepared::accept([](World& w) {
    tutorialNext(w);
    return Json{{"trainingMode", w.state.trainingMode}, {"trainingStep", w.state.trainingStep}};
  });
}

Prepared endTrainingOp(World& world, Args&) {
  if (!world.state.trainingMode) return Prepared::refuse(NOT_TRAINING);
  return Prepared::accept([](World& w) {
    endTraining(w);
    return Json{{"trainingMode", false}};
  });
}

}  // namespace

const std::vector<OperationEntry>& trainingOperations() {
  static const std::vector<OperationEntry> entries{
      {"startTraining", startTrainingOp},
      {"showTutorialStep", showTutorialStepOp},
      {"tutorialNext", tutorialNextOp},
      {"endTraining", endTrainingOp},
  };
  return entries;
}

const std::vector<PanelEntry>& trainingPanels() {
  static const std::vector<PanelEntry> entries{{"tutorial", tutorialPanel}};
  return entries;
}

}  // namespace korvane
