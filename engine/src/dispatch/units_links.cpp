// Where the units reach into subsystems of their own: system alerts, radio
// messages and the incident timeline.
#include "dispatch/units_internal.h"
#include "korvane/calls.h"
#include "korvane/services.h"

namespace korvane::units {

void raiseSystemAlert(World& world, const std::string& source, const std::string& title, const std::string& message,
                      const std::string& level, const Json& meta) {
  addSystemAlert(world, source, title, message, level, meta.is_object() ? meta : Json::object());
}

void sendUnitRadio(World& world, const std::string& unitId, const std::string& incidentId, const std::string& text,
                   const std::string& kind) {
  addRadioMessage(world, unitId, incidentId.empty() ? std::nullopt : std::optional<std::string>(incidentId), text, kind);
}

void addTimelineEntry(World& world, Incident& incident, std::string_view kind, std::string_view text) {
  addWorldTimeline(world, incident, kind, text);
}

}  // namespace korvane::units
