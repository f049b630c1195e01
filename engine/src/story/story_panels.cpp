// View models of the story slot list, the scenario cards, the briefing, the
// workstation sign-on and the end-of-shift report.
#include <cmath>

#include "korvane/catalogue.h"
#include "korvane/story.h"
#include "ops/registry.h"

namespace korvane {
namespace {

// The account identity fills the forms; offline it is always this one.
constexpr const char* OFFLINE_NAME = "Offline Player";
constexpr const char* OFFLINE_CALLSIGN = "CONTROL 1";

std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The separator goes before each item but the first, so one item stands alone and an empty
    // list gives an empty string.
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

// Prints a save field whatever its JSON type, as saves may hold text or numbers. Text is returned
// as it is, which lets the difficulty use this function too. A missing field, null, boolean, array
// or object gives the fallback.
std::string numberText(const Json* value, const char* fallback) {
  if (!value) return fallback;
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number_integer()) return std::to_string(value->get<long long>());
  if (value->is_number()) {
    double d = value->get<double>();
    // A whole number stored as a floating value loses its decimals, so 3.0 reads 3, while 2.5 is
    // printed as JSON writes it. The size limit keeps the cast within the integer's range.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
    return value->dump();
  }
  return fallback;
}

Json slotView(World& world, int slot) {
  StorySlot stored = readStorySlot(world, slot);
  std::string prefix = "Slot " + std::to_string(slot);
  // Empty and damaged slots are answered at once; a filled one leaves the switch, because its text
  // needs the parsed save.
  switch (stored.kind) {
    case SlotKind::Empty:
      return {{"slot", slot}, {"kind", "empty"}, {"heading", prefix + " — Empty"},
              {"line", "Create a new story to use this slot."}};
    case SlotKind::Damaged:
      return {{"slot", slot}, {"kind", "damaged"}, {"heading", prefix + " — Damaged save"},
              {"line", "This save cannot be read. Create a new story to replace it."}};
    case SlotKind::Filled:
      break;
  }
  const Json* profile = member(stored.save, "profile");
  std::string name = profile ? getString(*profile, "name") : "";
  // These three come from the top level of the save, not from the profile inside it.
  std::string line = "Chapter " + numberText(member(stored.save, "chapter"), "1") + " • " +
                     numberText(member(stored.save, "difficulty"), "Standard") + " • Promotion points " +
                     numberText(member(stored.save, "promotionPoints"), "0");
  return {{"slot", slot}, {"kind", "filled"}, {"heading", prefix + " — " + name}, {"line", line}};
}

const char* scenarioLine(std::string_view key) {
  if (key == "friday") return "Heavy demand, duplicate callers and quick queue growth.";
  if (key == "storm") return "Road speeds fall and hospital pressure rises.";
  if (key == "hospital") return "Restrictions and long handovers dominate area cover.";
  if (key == "overflow") return "Start with sustained call demand and rely on neighbouring control centres.";
  if (key == "police") {
    return "Response policing foundation with public order, weapons reports, missing persons and welfare calls.";
  }
  if (key == "multi") return "Police, ambulance and fire share one busy operational picture.";
  if (key == "fire") return "Structure fires, alarms and persons-trapped RTCs.";
  // A scenario without a line of its own still gets its card, with blank text.
  return "";
}

std::string briefingText(const GameState& s) {
  // The key stays empty outside scenario mode, so story and custom sessions fall through to the
  // general text at the end, as do scenarios with no branch here.
  std::string key = s.mode == "scenario" && s.scenario ? *s.scenario : "";
  if (key == "multi") {
    return "High multi-agency demand expected. Police, ambulance and fire CADs may be linked. Monitor radio requests "
           "closely and avoid duplicating resources across linked incidents.";
  }
  if (key == "fire") {
    return "Fire Control shift. Structure fires, automatic alarms and road rescue calls are expected. Some incidents "
           "will require police traffic control or ambulance attendance.";
  }
  if (key == "police") {
    return "Response policing shift. Officers may request backup, ambulance attendance or custody transport. Suspects "
           "can move while units are travelling.";
  }
  if (key == "overflow") {
    return "Call demand is already above local handling capacity. Intelligent Routing Protocol is authorised.";
  }
  if (key == "hospital") {
    return "Several emergency departments are under pressure. Hospital status messages must be acknowledged.";
  }
  return "Normal demand expected. Monitor radio traffic, cover, linked incidents and specialist deployments.";
}

bool enabled(const GameState& s, const std::string& service) {
  for (const auto& e : s.enabledServices) {
    if (e == service) return true;
  }
  return false;
}

Json rosterPreview(World& world) {
  const GameState& s = world.state;
  const Catalogue& catalogue = world.catalogue();
  Json out = Json::array();
  // Adds one list of units to the shared output. A dataset that is missing or not an array is
  // skipped.
  auto add = [&](const Json* list, const char* forced) {
    if (!list || !list->is_array()) return;
    for (const auto& unit : *list) {
      // The limit of 12 covers all three lists together, and they are added in the order
      // ambulance, police, fire. If ten ambulances are listed, at most two police units follow;
      // twelve leave no room for the others.
      if (out.size() >= 12) return;
      // The ambulance roster is given its service by the caller, while police and fire units are
      // matched by their own service field.
      std::string service = forced ? forced : getString(unit, "service");
      if (!enabled(s, service)) continue;
      std::string hours = getString(unit, "shiftStart") + "–" + getString(unit, "shiftEnd");
      const Json* meal = member(unit, "mealWindow");
      // The meal is added when both ends of the window are text; otherwise the line shows the
      // shift hours alone.
      if (meal && meal->is_array() && meal->size() >= 2 && (*meal)[0].is_string() && (*meal)[1].is_string()) {
        hours += " • meal " + (*meal)[0].get<std::string>() + "–" + (*meal)[1].get<std::string>();
      }
      out.push_back({{"id", getString(unit, "id")},
                     {"title", getString(unit, "id") + " • " + getString(unit, "type")},
                     {"crew", getString(unit, "crew")},
                     {"hours", hours}});
    }
  };
  add(member(catalogue.dataset("roster"), "units"), "AMBULANCE");
  add(&catalogue.dataset("policeUnits"), nullptr);
  add(&catalogue.dataset("fireUnits"), nullptr);
  return out;
}

// Goes through the fixed service list rather than the player's, which gives a steady order and
// drops duplicates and unknown names. If nothing is left, AMBULANCE stands in, so the permission
// text is not blank. The state itself is not changed.
std::vector<std::string> normalisedServices(const GameState& s) {
  std::vector<std::string> out;
  for (const auto& service : SERVICES) {
    if (enabled(s, service)) out.push_back(service);
  }
  if (out.empty()) out.push_back("AMBULANCE");
  return out;
}

Json card(const char* label, std::string value) { return {{"label", label}, {"value", std::move(value)}}; }

}  // namespace

Json storySlotsView(World& world) {
  Json slots = Json::array();
  bool any = false;
  // Slots are numbered from 1, matching the range that loadStory accepts.
  for (int slot = 1; slot <= STORY_SLOTS; ++slot) {
    Json view = slotView(world, slot);
    // Read before the view is moved into the list. A damaged slot counts as in use here, so it
    // enables the continue button even when no other slot is filled.
    any = any || view["kind"] != "empty";
    slots.push_back(std::move(view));
  }
  return {{"slots", slots},
          {"continueEnabled", any},
          {"newStory",
           {{"name", OFFLINE_NAME},
            {"callsign", OFFLINE_CALLSIGN},
            {"difficulties", {"Assisted", "Standard", "Professional"}},
            {"difficulty", "Standard"},
            {"chapterTitle", "Chapter 1 — First Watch"},
            {"chapterText",
             "Ambulance operations across Bristol & Somerset. Supervisors remain closely involved while you are a "
             "trainee."}}}};
}

Json scenariosView() {
  Json cards = Json::array();
  for (const auto& s : scenarios()) {
    cards.push_back({{"key", s.key}, {"title", s.name}, {"line", scenarioLine(s.key)}});
  }
  return {{"cards", cards}};
}

// Collects what the player reads before signing on. Story, scenario and custom sessions share one
// layout and differ in the title and the briefing text.
Json briefingView(World& world) {
  const GameState& s = world.state;
  std::string title = "Custom Session";
  if (s.mode == "story") {
    // The first chapter has its own name and later ones share another: chapter 3 reads "Chapter 3
    // — Developing Operator".
    title = "Chapter " + std::to_string(s.chapter) + " — " + (s.chapter <= 1 ? "First Watch" : "Developing Operator");
  } else if (s.mode == "scenario" && s.scenario) {
    const ScenarioInfo* info = findScenario(*s.scenario);
    // A scenario missing from the catalogue is shown by its raw key instead of its name.
    title = std::string("Scenario — ") + (info ? info->name : s.scenario->c_str());
  }
  Json dispatcher = Json::array();
  // The order is name, rank, callsign; without a profile the list stays empty.
  if (s.profile) dispatcher = {s.profile->name, s.profile->rank, s.profile->callsign};
  // A shift length of 0 stands for a session with no end, so it is shown as words rather than as 0
  // minutes.
  Json shift = {s.shiftLength == 0 ? std::string("Open-ended") : std::to_string(s.shiftLength) + " minutes",
                s.difficulty + " difficulty", s.demand + " demand", joined(s.enabledServices, " + ")};
  int points = s.profile ? promotionPoints(*s.profile) : 0;
  auto next = nextManagementTier(points);
  // With 5 points this reads Senior Control Operator, then "Next: Team Leader at 8 promotion
  // points". A session without a profile is treated as 0 points, and at 45 or more the second line
  // says the top has been reached.
  Json pathway = {"Management pathway: " + managementTier(points),
                  next ? "Next: " + std::string(next->title) + " at " + std::to_string(next->minimumPoints) +
                             " promotion points"
                       : std::string("Maximum management tier reached")};
  return {{"title", title},
          {"subtitle", "Bristol & Somerset Ambulance Operations"},
          {"dispatcher", dispatcher},
          {"shift", shift},
          {"pathway", pathway},
          {"roster", rosterPreview(world)},
          {"briefingText", briefingText(s)},
          {"beginLabel", "CONTINUE TO WORKSTATION LOGIN"},
          {"backLabel", "MAIN MENU"}};
}

Json signOnView(World& world) {
  const GameState& s = world.state;
  const WorkstationIdentity& identity = s.workstationIdentity;
  // 1. Fields from the profile, else the stored identity.
  std::string stationId = identity.stationId.empty() ? "LOCAL-001" : identity.stationId;
  // The desk and station are local copies. The story rules below change what the form shows, not
  // the identity stored in the state.
  std::string deskName = identity.deskName.empty() ? "Combined Control" : identity.deskName;
  // 2. Permission preview.
  std::vector<std::string> services = normalisedServices(s);
  // Each service becomes a permission name, so AMBULANCE and FIRE give DISPATCH_AMBULANCE and
  // DISPATCH_FIRE.
  std::vector<std::string> dispatch;
  for (const auto& service : services) dispatch.push_back("DISPATCH_" + service);
  Json permissions = {"WORKSTATION ACCESS: " + joined(services, " + "),
                      "CALL HANDLING • CAD UPDATE • RADIO • " + joined(dispatch, " • ") + " • HOSPITALS • MAJOR INCIDENT"};
  // 4. The story desk lock.
  Json notice = {{"visible", false}, {"heading", ""}, {"text", ""}};
  bool locked = false;
  if (s.mode == "story") {
    // The same assignment supplies the lock flag, the notice and, through applyStoryDeskLock, the
    // field values, so the form and its explanation agree.
    StoryDesk desk = storyDeskAssignment(s.chapter, s.ownerBypass);
    locked = !desk.selectable;
    notice = {{"visible", true},
              {"heading", locked ? "ROSTERED WORKSTATION" : "DESK SELECTION UNLOCKED"},
              {"text", desk.explanation}};
    applyStoryDeskLock(s, deskName, stationId);
    // The owner desk is not among the player's usual desks: the form offers
    // it with its station, both left open to change.
    if (s.ownerBypass) {
      // Needed because applyStoryDeskLock leaves the desk name alone when the desk is selectable.
      // The station is set as well, replacing one the player had stored.
      deskName = desk.deskName;
      stationId = desk.stationId;
    }
  }
  // 5. The account identity names the operator (offline: the offline identity).
  return {{"operatorName", OFFLINE_NAME},
          {"callsign", OFFLINE_CALLSIGN},
          {"stationId", stationId},
          {"deskName", deskName},
          {"desks", signOnDesks(s)},
          {"deskLocked", locked},
          {"deskNotice", notice},
          {"permissions", permissions},
          {"backLabel", "BACK TO BRIEFING"},
          {"startLabel", "SIGN ON & START SHIFT"}};
}

Json reportView(World& world) {
  const GameState& s = world.state;
  // The report needs a finished shift: while one is running, or before any statistics exist,
  // nothing but visible set to false is returned.
  if (s.running || !s.stats) return {{"visible", false}};
  const Stats& st = *s.stats;
  // Worked out afresh from the statistics rather than read from the saved performance, so sessions
  // outside story mode get a score as well.
  ShiftScore score = scoreShift(st);
  bool story = s.mode == "story";
  // Staff figures: average fatigue of everyone present, and who is absent.
  double fatigue = 0;
  int present = 0, absent = 0;
  for (const auto& member : s.controlStaff) {
    // Absent staff are counted but kept out of the fatigue sum, so they do not pull the average
    // down.
    if (member.status == "ABSENT") {
      ++absent;
    } else {
      fatigue += member.fatigue;
      ++present;
    }
  }
  // Rounded half up, with 0 when nobody is present to avoid dividing by zero. Fatigue of 0.3 and
  // 0.5 gives 40.
  int averageFatigue = present ? static_cast<int>(std::floor(100 * fatigue / present + 0.5)) : 0;
  Json cards = Json::array({card("CALLS", std::to_string(st.callsReceived)),
                            card("ANSWERED", std::to_string(score.answerRate) + "%"),
                            card("PRIORITY", std::to_string(score.priorityAccuracy) + "%"),
                            card("RADIO ACK", std::to_string(st.radioAcked)),
                            card("MISSED RADIO", std::to_string(st.radioMissed)),
                            card("ARRESTS", std::to_string(st.arrests)),
                            card("LINKED CADS", std::to_string(st.linkedIncidents)),
                            card("OVERALL", std::to_string(score.score) + "%")});
  Json staffCards = Json::array({card("AI CALLS", std::to_string(st.aiCallsHandled)),
                                 card("AI DISPATCH", std::to_string(st.aiDispatches)),
                                 card("STAFF ERRORS", std::to_string(st.aiStaffMistakes)),
                                 card("AVG FATIGUE", std::to_string(averageFatigue) + "%"),
                                 card("ABSENT", std::to_string(absent))});
  std::string outcome = outcomeText(score.score);
  // Shows the career total as the profile holds it now, not the points earned by this shift. Other
  // modes get the verdict alone.
  if (story && s.profile) outcome += " Promotion points: " + std::to_string(promotionPoints(*s.profile)) + ".";
  return {{"visible", true},
          {"title", story ? "Chapter " + std::to_string(s.chapter) + " Performance Report"
                          : std::string("Session Performance Report")},
          {"cards", cards},
          {"staffCards", staffCards},
          {"score", score.score},
          {"outcome", outcome},
          {"nextChapter", story},
          {"menuLabel", "MAIN MENU"},
          {"nextChapterLabel", "NEXT CHAPTER"}};
}

// Ties each panel name to the function that builds it. The scenario view needs no world, so a
// small wrapper gives it the signature the table expects.
const std::vector<PanelEntry>& storyPanels() {
  static const std::vector<PanelEntry> entries{
      {"storySlots", storySlotsView},
      {"scenarios", [](World&) { return scenariosView(); }},
      {"briefing", briefingView},
      {"signOn", signOnView},
      {"report", reportView},
  };
  return entries;
}

}  // namespace korvane
