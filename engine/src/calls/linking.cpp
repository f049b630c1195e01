// Incidents of several services under one master event: which script a
// linked CAD is made from, and the linked CAD panel.
#include <algorithm>

#include "korvane/cad.h"

namespace korvane {

// Any service other than POLICE or FIRE uses the ambulance pair. The two road scripts map onto
// each other: FIRE from "rtc" gives "rtc_trapped", and an ambulance CAD from "rtc_trapped" gives
// "rtc". Other sources get the service's general script.
std::string linkedScriptKey(std::string_view service, std::string_view sourceTemplateKey) {
  if (service == "POLICE") return sourceTemplateKey == "rtc_trapped" ? "police_welfare" : "fight";
  if (service == "FIRE") return sourceTemplateKey == "rtc" ? "rtc_trapped" : "fire_alarm";
  return sourceTemplateKey == "rtc_trapped" ? "rtc" : "collapse";
}

Json linkedCadView(const GameState& state, const Incident* incident) {
  if (!incident) return {{"visible", false}, {"label", ""}, {"text", ""}, {"buttons", Json::array()}};
  if (!incident->masterId && incident->linkedIds.empty()) {
    return {{"visible", true}, {"label", "LINKED CAD:"}, {"text", "None"}, {"buttons", Json::array()}};
  }
  Json buttons = Json::array();
  for (const auto& other : state.incidents) {
    if (other.id == incident->id) continue;
    // The incident's own master id must be set, otherwise two incidents without one would compare
    // equal and appear linked.
    bool sameMaster = incident->masterId && other.masterId == incident->masterId;
    // Also catches incidents linked by id alone. Closed ones still get a button, carrying their
    // closed flag.
    bool listed = std::find(incident->linkedIds.begin(), incident->linkedIds.end(), other.id) != incident->linkedIds.end();
    if (!sameMaster && !listed) continue;
    buttons.push_back({{"label", other.id + " • " + other.service.str()},
                       {"op", "selectIncident"},
                       {"args", {{"id", other.id}}},
                       {"closed", other.closed}});
  }
  return {{"visible", true}, {"label", "MASTER EVENT:"}, {"text", incident->masterId.value_or("—")}, {"buttons", buttons}};
}

}  // namespace korvane
