// Story mode and the shift report: the three career slots, creating and
// continuing a career, chapters with their rostered desk, the two ladders
// (operator rank and management tier, both fed by promotion points), the
// briefing and sign-on screens' view models and the end-of-shift score.
//
//   korvane::createStory(world, {1, "Sam Reed", "CONTROL 1", "Standard"});
//   korvane::managementTier(9);              // "Team Leader"
//   korvane::storyDeskAssignment(2).deskName // "Dispatch"
//   korvane::scoreShift(korvane::defaultStats()).score  // 72
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "korvane/core.h"

namespace korvane {

constexpr int STORY_SLOTS = 3;
constexpr const char* TRAINEE_RANK = "Trainee Emergency Control Operator";
constexpr const char* OPERATOR_RANK = "Emergency Control Operator";
// Pre-filled when the player leaves the name empty.
constexpr const char* DEFAULT_DISPATCHER_NAME = "Alex Morgan";

// ------------------------------------------------------------ ladders ---

struct ManagementTier {
  int minimumPoints;
  const char* title;
};
// Lowest first.
const std::vector<ManagementTier>& managementTiers();
// The highest tier whose minimum is at most the points.
std::string managementTier(int points);
// The first tier above the points; nullopt at the top.
std::optional<ManagementTier> nextManagementTier(int points);
// The profile's promotion points; 0 when absent or not a number.
int promotionPoints(const Profile& profile);

// ---------------------------------------------------------- the desk ---

struct StoryDesk {
  std::string deskName;
  std::string stationId;
  bool selectable = false;
  std::string explanation;
};
constexpr const char* OWNER_DEV_DESK = "Owner Development Desk";
// The desk a story chapter is rostered to (chapter rounded down, at least 1);
// with the owner bypass every chapter offers the free owner development desk.
StoryDesk storyDeskAssignment(double chapter, bool ownerBypass = false);
// Sign-on in a story chapter with a rostered desk takes that desk and station
// whatever the form says; a free chapter replaces a leftover "STORY-" station
// with its own. Other modes are left alone. Follows `state.ownerBypass`.
void applyStoryDeskLock(const GameState& state, std::string& deskName, std::string& stationId);
// The desks sign-on accepts: the four of the control room, and in story mode
// with the owner bypass also the owner development desk.
std::vector<std::string> signOnDesks(const GameState& state);

// --------------------------------------------------------- the score ---

struct ShiftScore {
  int priorityAccuracy = 100;
  int answerRate = 100;
  int score = 0;  // 0..100
};
ShiftScore scoreShift(const Stats& stats);
// 3 at 85 or more, 2 at 70, 1 at 55, else 0.
int promotionPointsEarned(int score);
std::string outcomeText(int score);

// ----------------------------------------------------------- careers ---

enum class SlotKind { Empty, Filled, Damaged };
struct StorySlot {
  int slot = 1;
  SlotKind kind = SlotKind::Empty;
  Json save;  // the parsed career save when filled
};
StorySlot readStorySlot(World& world, int slot);

struct NewCareer {
  int slot = 1;
  std::string name;
  std::string callsign;
  std::string difficulty = "Standard";
};
// Checks the new-story form; an error text when it cannot be used.
std::optional<std::string> checkNewCareer(const NewCareer& career);
// CREATE CAREER: a fresh trainee in chapter 1, saved at once over whatever
// the slot held.
void createStory(World& world, const NewCareer& career);
// Continues the career of a slot; false (nothing changed) when the slot is
// empty or cannot be read.
bool loadStory(World& world, int slot);
// Writes the career save of the slot in use; story mode with a profile only.
void saveProfile(World& world);
// NEXT CHAPTER: the chapter moves on, a trainee with 4 points is promoted,
// the career is saved. False outside story mode.
bool nextChapter(World& world);

// The story shift's fixed configuration: ambulance only, 20 minutes, Normal
// demand, no scenario.
void prepareStoryShift(World& world);

// Shift end, scoring step: story points, last performance and the save.
void storyShiftScored(World& world);
// Shift end, last step: the management tier of the points, saved again.
void storyShiftClosed(World& world);

// ------------------------------------------------------------ panels ---

Json storySlotsView(World& world);
Json scenariosView();
Json briefingView(World& world);
Json signOnView(World& world);
Json reportView(World& world);

}  // namespace korvane
