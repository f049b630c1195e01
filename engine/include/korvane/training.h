// The guided training shift and its tutorial card: a quiet ten-minute
// ambulance shift with one known call ("fall"), and six steps that advance
// when the player does what the step asks, or by the card's NEXT button.
//
//   korvane::startTraining(world);     // configure; the briefing and sign-on follow
//   korvane::startShift(world);        // 500 ms later the call arrives, step 0 shows
//   korvane::advanceTutorialByEvent(world, "call_selected");   // step 0 -> 1
//   korvane::tutorialNext(world);      // NEXT (FINISH on the last step ends it)
#pragma once

#include <string_view>
#include <vector>

#include "korvane/core.h"

namespace korvane {

struct TutorialStep {
  const char* title;
  const char* text;
};

// The six steps, index 0 to 5.
const std::vector<TutorialStep>& tutorialSteps();

constexpr const char* TRAINING_BRIEFING_TITLE = "Training Centre — First Desk";
constexpr const char* TRAINING_BRIEFING_TEXT =
    "This guided shift introduces the core control-room loop. Prompts will appear throughout the exercise.";
constexpr const char* TRAINING_ENDED_BANNER = "Guided training ended. You can continue the shift normally.";
// The call script of the training call, and when it rings after the start.
constexpr const char* TRAINING_CALL_KEY = "fall";
constexpr int TRAINING_CALL_DELAY_MS = 500;

// Configures the training shift (mode and scenario "training", the trainee's
// profile, ambulance only, Assisted, Quiet, 10 minutes) and turns training on.
void startTraining(World& world);

// Run by the shift start in training mode: the training call is created
// 500 ms of real time later and step 0 is shown.
void scheduleTrainingCall(World& world);

// Shows step i (the card shows step min(i, 5)).
void showTutorialStep(World& world, int step);

// NEXT / FINISH: the next step, or the end of the training from step 5 on.
void tutorialNext(World& world);

// END TRAINING / FINISH: training off, card hidden, banner.
void endTraining(World& world);

// The player's actions that move the card on, each only from its own step:
// "call_selected" (0), "question_asked" (1), "cad_saved" (2),
// "unit_dispatched" (3), "radio_acked" (4). Anything else, or outside
// training, is ignored.
void advanceTutorialByEvent(World& world, std::string_view event);

// The "tutorial" panel: whether the card is shown, its label, title, text and
// button labels.
Json tutorialPanel(World& world);

}  // namespace korvane
