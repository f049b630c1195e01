// Careers: the ladders, the rostered desk, the shift score and the career
// saves of the three story slots.
#include <algorithm>
#include <cmath>

#include "korvane/persist.h"
#include "korvane/story.h"
#include "persist/stored_text.h"

namespace korvane {
namespace {

// Nearest integer, halves up.
int roundHalfUp(double value) { return static_cast<int>(std::floor(value + 0.5)); }

// The extra fields are written flat beside the three fixed ones, and they go in last, so an extra
// key called name, callsign or rank would replace the fixed value. Promotion points, the last
// performance and the management rank all reach the save this way.
Json profileJson(const Profile& profile) {
  Json j = {{"name", profile.name}, {"callsign", profile.callsign}, {"rank", profile.rank}};
  for (auto it = profile.extra.begin(); it != profile.extra.end(); ++it) j[it.key()] = it.value();
  return j;
}

std::string trimmed(const std::string& text) {
  // Text made up of nothing but spaces, tabs and line ends gives an empty string, which
  // createStory relies on to fall back to its defaults.
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Characters, not bytes: UTF-8 continuation bytes are not counted.
std::size_t characters(const std::string& text) {
  std::size_t count = 0;
  // Continuation bytes have 10 as their top two bits. "é" is stored as C3 A9: the first byte
  // counts, the second does not, giving 1.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

}  // namespace

// ------------------------------------------------------------ ladders ---

const std::vector<ManagementTier>& managementTiers() {
  // Both lookups below depend on this list rising by minimumPoints and starting at 0; a tier
  // inserted out of order would give wrong titles.
  static const std::vector<ManagementTier> tiers{
      {0, "Control Operator"},   {4, "Senior Control Operator"}, {8, "Team Leader"},
      {14, "Control Supervisor"}, {22, "Duty Manager"},           {32, "Control Room Manager"},
      {45, "Senior Operations / Command"},
  };
  return tiers;
}

std::string managementTier(int points) {
  const auto& tiers = managementTiers();
  // Walks from the top down, so the first tier within reach is the highest one earned: 13 points
  // give Team Leader, 14 give Control Supervisor.
  for (auto it = tiers.rbegin(); it != tiers.rend(); ++it) {
    if (it->minimumPoints <= points) return it->title;
  }
  // Reached when points are below the first threshold, which means a negative total.
  return tiers.front().title;
}

std::optional<ManagementTier> nextManagementTier(int points) {
  for (const auto& tier : managementTiers()) {
    // The comparison is strict, so someone standing exactly on 8 points is shown the tier at 14.
    // From 45 points on there is no next tier and the result is empty.
    if (tier.minimumPoints > points) return tier;
  }
  return std::nullopt;
}

// The points sit in the free-form extra fields, so a missing, non-numeric or non-finite entry
// counts as 0. A fractional value is floored: 3.7 gives 3.
int promotionPoints(const Profile& profile) {
  const Json* points = member(profile.extra, "promotionPoints");
  if (!points || !points->is_number()) return 0;
  double value = points->get<double>();
  return std::isfinite(value) ? static_cast<int>(std::floor(value)) : 0;
}

// ---------------------------------------------------------- the desk ---

StoryDesk storyDeskAssignment(double chapter, bool ownerBypass) {
  // Brings the chapter to a whole number of at least 1 before anything is chosen: 2.9 becomes 2,
  // while 0, negatives and non-finite values become 1.
  int c = std::isfinite(chapter) ? std::max(1, static_cast<int>(std::floor(chapter))) : 1;
  // Tested before the chapters, so the bypass opens the desk even in chapters 1 to 3, which are
  // otherwise fixed.
  if (ownerBypass) {
    return {OWNER_DEV_DESK, "OWNER-DEV-" + std::to_string(c), true,
            "System Owner development entitlement is active. Story workstation restrictions are bypassed for testing."};
  }
  if (c == 1) {
    return {"Call Handling", "STORY-AMB-CALL-01", false,
            "Training chapter: the duty supervisor has assigned you to Ambulance Call Handling."};
  }
  if (c == 2) {
    return {"Dispatch", "STORY-AMB-DISP-01", false, "Development chapter: you are rostered to Ambulance Dispatch."};
  }
  if (c == 3) {
    return {"Combined Control", "STORY-COMBINED-01", false,
            "Development chapter: you are assigned to the combined Ambulance desk."};
  }
  // From chapter 4 on the station is built from the number, so chapter 7 gives STORY-CH7-01, and
  // the player may choose another desk.
  return {"Combined Control", "STORY-CH" + std::to_string(c) + "-01", true,
          "Desk selection unlocked. Choose an available workstation for this chapter."};
}

// Edits the caller's two strings in place and leaves them untouched outside story mode.
void applyStoryDeskLock(const GameState& state, std::string& deskName, std::string& stationId) {
  if (state.mode != "story") return;
  StoryDesk desk = storyDeskAssignment(state.chapter, state.ownerBypass);
  // A rostered chapter overwrites both values. An open one leaves the desk alone and replaces the
  // station if it is empty or a leftover story id: in chapter 4 STORY-AMB-CALL-01 becomes
  // STORY-CH4-01, while LOCAL-001 stays.
  if (!desk.selectable) {
    deskName = desk.deskName;
    stationId = desk.stationId;
  } else if (stationId.empty() || stationId.rfind("STORY-", 0) == 0) {
    stationId = desk.stationId;
  }
}

std::vector<std::string> signOnDesks(const GameState& state) {
  std::vector<std::string> desks{"Combined Control", "Call Handling", "Dispatch", "Control Supervisor"};
  if (state.mode == "story" && state.ownerBypass) desks.emplace_back(OWNER_DEV_DESK);
  return desks;
}

// --------------------------------------------------------- the score ---

ShiftScore scoreShift(const Stats& st) {
  ShiftScore out;
  double handled = st.callsAnswered + st.remoteHandled;
  double judged = st.correctPriority + st.incorrectPriority;
  // With no priority judged, or no call received on the next line, the rate is 100 so that a quiet
  // shift is not marked down for it.
  out.priorityAccuracy = judged > 0 ? roundHalfUp(100.0 * st.correctPriority / judged) : 100;
  out.answerRate = st.callsReceived > 0 ? roundHalfUp(100.0 * handled / st.callsReceived) : 100;
  // The divisor is at least 1 to avoid dividing by zero when nothing was handled, and the cap
  // covers more incidents closed than calls handled.
  double closure = std::min(100.0, 100.0 * st.incidentsClosed / std::max(1.0, handled));
  // Penalties are taken from 100 and stop at 0: two missed radio calls and one missed hospital
  // call give 100 - 18 - 8 = 74.
  double discipline = std::max(0.0, 100.0 - 9.0 * st.radioMissed - 8.0 * st.hospitalCallsMissed);
  // The added 1 gives a base of 16 even with no coordination at all; six events reach the cap of
  // 100.
  double coordination = std::min(100.0, 16.0 * (st.backupRequestsHandled + st.linkedIncidents + 1));
  double welfare = std::max(0.0, 100.0 - 6.0 * st.breaksDelayed - 4.0 * st.specialistDenied);
  double acknowledgement = std::min(100.0, 8.0 * (st.radioAcked + 1));
  // The seven weights add up to 1, so changing one means adjusting another to keep the scale. With
  // all counters at zero the sum is 23 + 18 + 0 + 18 + 1.76 + 10 + 0.8 = 71.56, a score of 72.
  double weighted = 0.23 * out.priorityAccuracy + 0.18 * out.answerRate + 0.10 * closure + 0.18 * discipline +
                    0.11 * coordination + 0.10 * welfare + 0.10 * acknowledgement;
  out.score = std::clamp(roundHalfUp(weighted), 0, 100);
  return out;
}

// The steps at 85, 70 and 55 are the same as in outcomeText, so the points and the verdict change
// together.
int promotionPointsEarned(int score) {
  if (score >= 85) return 3;
  if (score >= 70) return 2;
  if (score >= 55) return 1;
  return 0;
}

std::string outcomeText(int score) {
  if (score >= 85) return "Excellent shift. Strong command discipline, radio handling and multi-agency coordination.";
  if (score >= 70) return "Good shift. Control decisions were generally sound, with some escalation decisions to refine.";
  if (score >= 55) {
    return "Shift completed, but supervision identified weaknesses in command, radio or linked incident management.";
  }
  return "Significant concerns were recorded. Review prioritisation, radio acknowledgement, command escalation and "
         "cross-service coordination.";
}

// ----------------------------------------------------------- careers ---

StorySlot readStorySlot(World& world, int slot) {
  StorySlot out;
  out.slot = slot;
  auto stored = world.store().get(careerSaveKey(slot));
  // Nothing stored leaves the kind at its default, which keeps an unused slot apart from a damaged
  // one.
  if (!stored) return out;
  auto parsed = parseJson(*stored);
  // Valid JSON that is not an object counts as damaged too. The stored text itself is not touched.
  if (!parsed || !parsed->is_object()) {
    out.kind = SlotKind::Damaged;
    return out;
  }
  out.kind = SlotKind::Filled;
  out.save = std::move(*parsed);
  return out;
}

// Returns the message to show, or nothing when the career is acceptable. Lengths are measured
// before trimming, so surrounding spaces count towards the limit. Blank names pass, because
// createStory supplies a default.
std::optional<std::string> checkNewCareer(const NewCareer& career) {
  if (career.slot < 1 || career.slot > STORY_SLOTS) return "Story slot must be 1, 2 or 3.";
  if (characters(career.name) > 28) return "Dispatcher name is limited to 28 characters.";
  if (characters(career.callsign) > 16) return "Callsign is limited to 16 characters.";
  if (career.difficulty != "Assisted" && career.difficulty != "Standard" && career.difficulty != "Professional") {
    return "Unknown difficulty: " + career.difficulty + ". Use Assisted, Standard or Professional.";
  }
  return std::nullopt;
}

// Puts the session settings back to the story's fixed set, clearing whatever a scenario or custom
// session left. Profile, chapter, difficulty and slot are not touched, so creating, loading and
// advancing a career can all share it.
void prepareStoryShift(World& world) {
  GameState& s = world.state;
  s.mode = "story";
  s.scenario.reset();
  s.demand = "Normal";
  s.enabledServices = {"AMBULANCE"};
  s.shiftLength = 20;
  s.worldSettings = WorldSettings{};
  s.trainingMode = false;
  s.trainingStep = 0;
}

// Makes no checks of its own: the slot and difficulty must already have passed checkNewCareer.
// Whatever the slot held before is overwritten by the save at the end.
void createStory(World& world, const NewCareer& career) {
  GameState& s = world.state;
  s.saveSlot = career.slot;
  s.difficulty = career.difficulty;
  s.chapter = 1;
  Profile profile;
  profile.name = trimmed(career.name);
  if (profile.name.empty()) profile.name = DEFAULT_DISPATCHER_NAME;
  profile.callsign = trimmed(career.callsign);
  if (profile.callsign.empty()) profile.callsign = "CONTROL 1";
  profile.rank = TRAINEE_RANK;
  profile.extra = Json::object();
  profile.extra["promotionPoints"] = 0;
  s.profile = std::move(profile);
  // Has to come before saveProfile, which does nothing unless the mode is already story.
  prepareStoryShift(world);
  saveProfile(world);
}

bool loadStory(World& world, int slot) {
  if (slot < 1 || slot > STORY_SLOTS) return false;
  StorySlot stored = readStorySlot(world, slot);
  // Up to here the world is unchanged, so a false result leaves the current session as it was.
  if (stored.kind != SlotKind::Filled) return false;
  std::string error;
  const Json* savedProfile = member(stored.save, "profile");
  std::optional<Profile> profile = savedProfile ? profileFromJson(*savedProfile, error) : std::nullopt;
  if (!profile) {
    // Migration repairs saves without a profile; one that is still unusable reads as a fresh trainee.
    profile = Profile{DEFAULT_DISPATCHER_NAME, "CONTROL 1", TRAINEE_RANK, Json{{"promotionPoints", 0}}};
  }
  GameState& s = world.state;
  s.saveSlot = slot;
  s.profile = std::move(*profile);
  double chapter = getNumber(stored.save, "chapter", 1);
  // A chapter of 3.8 loads as 3; anything below 1 or not finite starts again at 1.
  s.chapter = std::isfinite(chapter) && chapter >= 1 ? static_cast<int>(std::floor(chapter)) : 1;
  std::string difficulty = getString(stored.save, "difficulty");
  s.difficulty = difficulty.empty() ? "Standard" : difficulty;
  prepareStoryShift(world);
  return true;
}

// Does nothing outside story mode or without a profile, so callers get no sign that a save was
// skipped.
void saveProfile(World& world) {
  GameState& s = world.state;
  if (s.mode != "story" || !s.profile) return;
  // The points are written twice: inside the profile, where loadStory picks them up, and at the
  // top level, where the slot list reads them. Both come from the same profile, so they agree.
  Json save = {{"profile", profileJson(*s.profile)},
               {"chapter", s.chapter},
               {"difficulty", s.difficulty},
               {"promotionPoints", promotionPoints(*s.profile)},
               {"savedAt", formatIsoTime(world.nowMs())}};
  // The text is stored before the effect is raised, so whoever handles the effect can read the new
  // save.
  world.store().set(careerSaveKey(s.saveSlot), storedText(save));
  // The host's account layer uploads the slot to the account's cloud saves.
  world.effect(EffectKind::StorySaved, {{"slot", s.saveSlot}});
  repaintPanels(world, {Panel::StorySlots});
}

bool nextChapter(World& world) {
  GameState& s = world.state;
  if (s.mode != "story" || !s.profile) return false;
  s.chapter += 1;
  // A trainee is promoted at 4 points, for example after shifts scoring 85 and 55 (3 + 1). Other
  // ranks are left as they are, so this happens once in a career.
  if (promotionPoints(*s.profile) >= 4 && s.profile->rank == TRAINEE_RANK) s.profile->rank = OPERATOR_RANK;
  prepareStoryShift(world);
  saveProfile(world);
  return true;
}

void storyShiftScored(World& world) {
  GameState& s = world.state;
  if (s.mode != "story" || !s.profile) return;
  ShiftScore score = scoreShift(s.stats ? *s.stats : defaultStats());
  // Adds to the running total on each call, so it must run once per shift; a second call would
  // award the points again.
  s.profile->extra["promotionPoints"] = promotionPoints(*s.profile) + promotionPointsEarned(score.score);
  s.profile->extra["lastPerformance"] = score.score;
  saveProfile(world);
}

void storyShiftClosed(World& world) {
  GameState& s = world.state;
  if (s.mode != "story" || !s.profile) return;
  // Uses the points as they stand, so this shift's award counts towards the tier if
  // storyShiftScored has already run.
  s.profile->extra["managementRank"] = managementTier(promotionPoints(*s.profile));
  saveProfile(world);
}

}  // namespace korvane
