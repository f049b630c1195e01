// The shift's configuration: the scenario cards, the custom-session choice
// and the game-mode label. Starting and stepping the shift is the shift
// layer's (korvane/shift.h).
#include <algorithm>

#include "korvane/core.h"

namespace korvane {
namespace {

const Profile SESSION_PROFILE{"Session Controller", "CONTROL", "Session Operator", Json::object()};

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Changes ASCII letters alone; other bytes, such as those of UTF-8 characters, pass through as
// they are.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

const std::vector<ScenarioInfo>& scenarios() {
  static const std::vector<ScenarioInfo> table{
      {"friday", "Friday Night", "Extreme", {"AMBULANCE"}},
      {"storm", "Severe Weather", "Busy", {"AMBULANCE"}},
      {"hospital", "Hospital Pressure", "Busy", {"AMBULANCE"}},
      {"overflow", "Control Centre Overload", "Extreme", {"AMBULANCE"}},
      {"police", "Police Night Shift", "Busy", {"POLICE"}},
      {"multi", "Multi-Agency Friday", "Extreme", {"AMBULANCE", "POLICE", "FIRE"}},
      {"fire", "Fire Control", "Busy", {"FIRE"}},
  };
  return table;
}

// Returns a pointer into the static table, which stays valid for the whole program, or null for an
// unknown key.
const ScenarioInfo* findScenario(std::string_view key) {
  for (const auto& s : scenarios()) {
    if (key == s.key) return &s;
  }
  return nullptr;
}

// Returns the first problem found as text, or nullopt when the choice can be used. The demand,
// difficulty and length are checked even when a scenario is named, although prepareCustom then
// takes the scenario's demand and a fixed length.
std::optional<std::string> checkShiftChoice(const ShiftChoice& choice) {
  if (choice.scenario && !findScenario(*choice.scenario)) return "Unknown scenario: " + *choice.scenario + ".";
  for (const auto& service : choice.services) {
    if (!contains(SERVICES, service)) return "Unknown service: " + service + ". Use AMBULANCE, POLICE or FIRE.";
  }
  if (!contains(DEMANDS, choice.demand)) return "Unknown demand: " + choice.demand + ". Use Quiet, Normal, Busy or Extreme.";
  if (!contains(DIFFICULTIES, choice.difficulty)) {
    return "Unknown difficulty: " + choice.difficulty + ". Use Assisted, Standard, Professional or Custom.";
  }
  if (choice.shiftLength < 0 || choice.shiftLength > 1440) {
    return "Shift length must be 0 (open-ended) to 1440 minutes.";
  }
  return std::nullopt;
}

void prepareCustom(World& world, const ShiftChoice& choice) {
  GameState& s = world.state;
  // Preparing any shift other than training turns training off.
  s.trainingMode = false;
  s.trainingStep = 0;
  s.difficulty = choice.difficulty;
  s.profile = SESSION_PROFILE;
  // An unknown scenario key gives null here and falls into the custom branch, so run
  // checkShiftChoice first to have it refused.
  if (const ScenarioInfo* scenario = choice.scenario ? findScenario(*choice.scenario) : nullptr) {
    s.mode = "scenario";
    s.scenario = scenario->key;
    s.demand = scenario->demand;
    s.shiftLength = 20;
    s.enabledServices = scenario->services;
    // The multi card gets 1.25 for this setting and the other six get 0.85.
    double pressure = std::string_view(scenario->key) == "multi" ? 1.25 : 0.85;
    s.worldSettings = WorldSettings{0.8, 0.8, pressure};
  } else {
    s.mode = "custom";
    // Cleared because gameModeLabel tests the scenario before it falls back to the service list.
    s.scenario.reset();
    s.demand = choice.demand;
    s.shiftLength = choice.shiftLength;
    // Services in their fixed order; none chosen means ambulance alone.
    s.enabledServices.clear();
    // Walking SERVICES instead of the choice sets the order and drops repeats: FIRE, AMBULANCE,
    // FIRE becomes AMBULANCE, FIRE.
    for (const auto& service : SERVICES) {
      if (contains(choice.services, service)) s.enabledServices.push_back(service);
    }
    if (s.enabledServices.empty()) s.enabledServices = {"AMBULANCE"};
    s.worldSettings = WorldSettings{0.7, 0.7, 0.8};
  }
}

// Story mode wins over a set scenario, and a set scenario over the service list. Services
// AMBULANCE and FIRE give "CUSTOM • AMBULANCE + FIRE"; the storm scenario gives "SCENARIO •
// STORM".
std::string gameModeLabel(const GameState& s) {
  if (s.mode == "story") return "STORY • CHAPTER " + std::to_string(s.chapter);
  if (s.scenario) return "SCENARIO • " + upper(*s.scenario);
  std::string label = "CUSTOM • ";
  for (std::size_t i = 0; i < s.enabledServices.size(); ++i) {
    if (i) label += " + ";
    label += s.enabledServices[i];
  }
  return label;
}

}  // namespace korvane
