// The local address / person history: every incident this computer closes,
// kept across shifts, modes and careers (the newest 300), and looked up when
// the handler views an incident at the same address or for the same person.
#include "korvane/cad.h"

namespace korvane {

// A missing, unparsable or non-array stored text reads as an empty array, so callers can append or
// iterate without checking.
Json loadHistory(World& world) {
  auto text = world.store().get(INCIDENT_HISTORY_KEY);
  if (!text) return Json::array();
  auto parsed = parseJson(*text);
  if (!parsed || !parsed->is_array()) return Json::array();
  return *parsed;
}

// Trims from the front, so the array must run oldest to newest. With the limit at 300, 302 items
// give a skip of 2 and the two oldest records are dropped. Anything that is not an array is stored
// as an empty list.
void saveHistory(World& world, const Json& items) {
  Json kept = Json::array();
  if (items.is_array()) {
    // The size is compared first because the subtraction is unsigned: a short list would otherwise
    // wrap to a huge skip and lose every record.
    std::size_t skip = items.size() > INCIDENT_HISTORY_LIMIT ? items.size() - INCIDENT_HISTORY_LIMIT : 0;
    for (std::size_t i = skip; i < items.size(); ++i) kept.push_back(items[i]);
  }
  // A full store refuses the write; the shift carries on without it.
  world.store().set(INCIDENT_HISTORY_KEY, jsonText(kept));
}

// Type and priority fall back to the expected ones when the handler selected none. The outcome is
// the status at this moment, so the final status has to be set before the record is made.
Json historyRecord(World& world, const Incident& incident) {
  return {{"at", formatIsoTime(world.nowMs())},
          {"id", incident.id},
          {"service", incident.service},
          {"address", incident.address},
          {"patient", incident.patient},
          {"type", incident.selectedType.empty() ? incident.expectedType : incident.selectedType},
          {"priority", incident.selectedPriority.empty() ? incident.expectedPriority : incident.selectedPriority},
          {"outcome", incident.status},
          {"masterId", incident.masterId ? Json(*incident.masterId) : Json(nullptr)}};
}

// Appends at the end, the order that both the trimming in saveHistory and the backward search in
// matchingHistory rely on.
void recordIncidentHistory(World& world, const Incident& incident) {
  Json items = loadHistory(world);
  items.push_back(historyRecord(world, incident));
  saveHistory(world, items);
}

Json matchingHistory(World& world, const Incident& incident) {
  std::string address = lowerText(incident.address);
  std::string patient = lowerText(incident.patient);
  // "unknown" is a placeholder, not a person; counting it would link unrelated incidents to each
  // other.
  bool patientCounts = !patient.empty() && patient != "unknown";
  Json items = loadHistory(world);
  Json matches = Json::array();
  // Walks backwards so the newest matches come first, and stops at four.
  for (auto it = items.rbegin(); it != items.rend() && matches.size() < 4; ++it) {
    bool sameAddress = !address.empty() && address == lowerText(getString(*it, "address"));
    bool samePatient = patientCounts && patient == lowerText(getString(*it, "patient"));
    if (sameAddress || samePatient) matches.push_back(*it);
  }
  return matches;
}

Json historyView(World& world, const Incident* incident) {
  if (!incident) return {{"visible", false}, {"title", ""}, {"lines", Json::array()}};
  Json lines = Json::array();
  for (const auto& record : matchingHistory(world, *incident)) {
    lines.push_back(getString(record, "id") + " • " + getString(record, "service") + " • " + getString(record, "type") +
                    " • " + getString(record, "outcome"));
  }
  if (lines.empty()) lines.push_back("No previous local history recorded.");
  return {{"visible", true}, {"title", "ADDRESS / PERSON HISTORY:"}, {"lines", lines}};
}

}  // namespace korvane
