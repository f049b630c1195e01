// Panel view models of the CAD side of the game screen: the CAD form, linked
// CADs, the address / person history, the service CAD
// detail and the live incident timeline, each for the selected incident.
// (The supervisor's panel, which names the nearest free unit, is built with
// the unit panels.)
#include <algorithm>

#include "korvane/cad.h"
#include "korvane/calls.h"
#include "korvane/world.h"
#include "ops/registry.h"

namespace korvane {
namespace {

// Limits the display only; older entries stay in the incident's timeline.
constexpr std::size_t TIMELINE_SHOWN = 12;

// Gives null both when nothing is selected and when the selected id no longer matches an incident,
// so each view has to accept null.
Incident* selected(World& world) {
  if (!world.state.selectedIncidentId) return nullptr;
  return findIncident(world.state, *world.state.selectedIncidentId);
}

// The first option has an empty value, which is what cadFormFor returns for an unset or unlisted
// choice, so such a form lands on the "Select..." label.
Json options(const std::vector<std::string>& values) {
  Json list = Json::array({{{"value", ""}, {"label", SELECT_LABEL}}});
  for (const auto& value : values) list.push_back({{"value", value}, {"label", value}});
  return list;
}

Json field(const char* label, const std::string& value) { return {{"label", label}, {"value", value}}; }

// The panel table needs functions that take only the world; these adapters supply the selected
// incident to views that expect one.
Json cadPanel(World& world) { return cadPanelView(world); }

Json linkedCadPanel(World& world) { return linkedCadView(world.state, selected(world)); }
Json historyPanel(World& world) { return historyView(world, selected(world)); }
Json serviceCadPanel(World& world) { return serviceCadView(selected(world)); }
Json timelinePanel(World& world) { return timelineView(selected(world)); }

}  // namespace

// Without a selection the view keeps the same keys, filled from an empty form, with a null
// incident id and disabled buttons, so a reader needs no separate shape for that case.
Json cadPanelView(World& world) {
  const Incident* incident = selected(world);
  CadForm form = incident ? cadFormFor(*incident) : CadForm{};
  Json type = field("Incident Type", form.type);
  type["options"] = options(CAD_TYPES);
  Json priority = field("Priority", form.priority);
  priority["options"] = options(CAD_PRIORITIES);
  Json description = field("CAD Description", form.cad);
  description["placeholder"] = "Enter concise CAD notes...";
  // `enabled` says only that an incident is selected. A closed incident still shows CLOSE INCIDENT
  // as enabled, and closeCadOp then answers with a refusal.
  Json buttons = Json::array({{{"label", "SAVE / UPDATE CAD"}, {"op", "saveCad"}, {"enabled", incident != nullptr}},
                              {{"label", "DECLARE MAJOR"}, {"op", "declareMajorIncident"}, {"enabled", incident != nullptr}},
                              {{"label", "CLOSE INCIDENT"}, {"op", "closeCad"}, {"enabled", incident != nullptr}}});
  return {{"incidentId", incident ? Json(incident->id) : Json(nullptr)},
          {"type", type},
          {"priority", priority},
          {"patient", field("Patient", form.patient)},
          {"age", field("Age", form.age)},
          {"address", field("Location", form.address)},
          {"cad", description},
          {"buttons", buttons},
          {"feedback", incident ? cadFeedback(*incident) : Json{{"text", ""}, {"style", ""}}}};
}

Json timelineView(const Incident* incident) {
  if (!incident) {
    return {{"visible", false}, {"title", ""}, {"badge", ""}, {"chips", Json::array()}, {"entries", Json::array()}, {"empty", ""}};
  }
  // A procedural incident is badged; a caller personality shows its label
  // and the flags its traits raise.
  Json chips = Json::array();
  // An incident without a personality object gets no chips at all; otherwise the label always
  // comes first.
  if (incident->callerPersonality.is_object()) {
    chips.push_back(getString(incident->callerPersonality, "label"));
    for (auto& flag : personalityFlags(incident->callerPersonality)) chips.push_back(flag);
  }
  Json entries = Json::array();
  const auto& timeline = incident->worldTimeline;
  // Also covers an empty timeline: the loop then never runs, so the index below cannot wrap under
  // zero.
  std::size_t shown = std::min(timeline.size(), TIMELINE_SHOWN);
  for (std::size_t i = 0; i < shown; ++i) {
    // Counts back from the end, newest first. With 20 entries, i = 0 reads index 19 and i = 11
    // reads index 8; the oldest eight are left out.
    const TimelineEntry& entry = timeline[timeline.size() - 1 - i];
    // Time is counted from the incident's creation and held at zero: created at 100, an entry at
    // 165 shows 65 seconds, and one at 95 shows zero.
    entries.push_back({{"time", formatMMSS(std::max(0.0, entry.at - incident->createdAt))},
                       {"text", entry.text},
                       {"kind", entry.kind}});
  }
  return {{"visible", true},
          {"title", "LIVE INCIDENT TIMELINE"},
          {"badge", incident->procedural.value_or(false) ? "PROCEDURAL" : ""},
          {"chips", chips},
          {"entries", entries},
          {"empty", entries.empty() ? "No dynamic updates yet." : ""}};
}

// Built once on the first call, so the returned reference stays valid for later callers.
const std::vector<PanelEntry>& cadPanels() {
  static const std::vector<PanelEntry> entries{
      {"cad", cadPanel}, {"linkedCad", linkedCadPanel},
      {"history", historyPanel}, {"serviceCad", serviceCadPanel}, {"timeline", timelinePanel},
  };
  return entries;
}

}  // namespace korvane
