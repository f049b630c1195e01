// The training shift's configuration, the tutorial card and the rules that
// move it on.
#include "korvane/training.h"

#include <algorithm>
#include <string>

#include "korvane/calls.h"

namespace korvane {
namespace {

constexpr int LAST_STEP = 5;

// Which event moves the card on from which step.
struct Advance {
  const char* event;
  int fromStep;
};
constexpr Advance ADVANCES[] = {
    {"call_selected", 0}, {"question_asked", 1}, {"cad_saved", 2}, {"unit_dispatched", 3}, {"radio_acked", 4},
};

// The card shows while training is on, from the moment the training call
// arrives (the shift starts with no incidents) until the training ends. A
// recovered training shift shows it again from step 0.
bool tutorialCardShown(const GameState& s) { return s.trainingMode && (s.trainingStep > 0 || !s.incidents.empty()); }

void repaintTutorial(World& world) { world.repaint({Panel::Tutorial}); }

}  // namespace

const std::vector<TutorialStep>& tutorialSteps() {
  static const std::vector<TutorialStep> steps{
      {"Welcome to Control", "A training call will arrive. Start by selecting the waiting call in the queue."},
      {"Question the Caller",
       "Use the context questions to establish what happened, whether the patient is responsive and any important "
       "risks."},
      {"Build the CAD", "Enter the incident type, priority and concise notes, then save the CAD."},
      {"Dispatch",
       "Choose an available ambulance and dispatch it. The route and ETA will appear on the live map."},
      {"Monitor & Radio", "Keep watching the incident and acknowledge operational messages when they arrive."},
      {"Training Complete",
       "You now know the core loop: CALL → QUESTION → CAD → PRIORITISE → DISPATCH → MONITOR → RESOLVE."},
  };
  return steps;
}

void startTraining(World& world) {
  GameState& s = world.state;
  s.mode = "training";
  s.scenario = "training";
  s.trainingMode = true;
  s.trainingStep = 0;
  s.profile = Profile{"Trainee Operator", "TRAINING 1", "Trainee Emergency Control Operator", Json::object()};
  s.enabledServices = {"AMBULANCE"};
  s.difficulty = "Assisted";
  s.demand = "Quiet";
  s.shiftLength = 10;
  // The world settings stay as the last configuration left them.
}

void scheduleTrainingCall(World& world) {
  world.after(TRAINING_CALL_DELAY_MS, [](World& w) {
    // The shift may have ended, or another begun, in the meantime.
    if (!w.state.running || !w.state.trainingMode) return;
    SpawnOptions call;
    call.forcedKey = TRAINING_CALL_KEY;
    spawnIncident(w, call);
    showTutorialStep(w, 0);
  });
}

void showTutorialStep(World& world, int step) {
  world.state.trainingStep = std::max(step, 0);
  repaintTutorial(world);
}

void tutorialNext(World& world) {
  if (world.state.trainingStep >= LAST_STEP) {
    endTraining(world);
  } else {
    showTutorialStep(world, world.state.trainingStep + 1);
  }
}

void endTraining(World& world) {
  world.state.trainingMode = false;
  repaintTutorial(world);
  world.showBanner(TRAINING_ENDED_BANNER);
}

void advanceTutorialByEvent(World& world, std::string_view event) {
  if (!world.state.trainingMode) return;
  for (const auto& advance : ADVANCES) {
    if (event == advance.event && world.state.trainingStep == advance.fromStep) {
      showTutorialStep(world, advance.fromStep + 1);
      return;
    }
  }
}

Json tutorialPanel(World& world) {
  const GameState& s = world.state;
  const int step = std::min(std::max(s.trainingStep, 0), LAST_STEP);
  const TutorialStep& shown = tutorialSteps()[static_cast<std::size_t>(step)];
  return {
      {"visible", tutorialCardShown(s)},
      {"step", s.trainingStep},
      {"label", "TRAINING " + std::to_string(std::min(s.trainingStep + 1, LAST_STEP + 1)) + "/6"},
      {"title", shown.title},
      {"text", shown.text},
      {"skipLabel", "END TRAINING"},
      {"nextLabel", s.trainingStep >= LAST_STEP ? "FINISH" : "NEXT"},
  };
}

}  // namespace korvane
