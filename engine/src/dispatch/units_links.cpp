// Where the units reach into subsystems of their own: system alerts, radio
// messages and the incident timeline.
#include "dispatch/units_internal.h"
#include "korvane/calls.h"

namespace korvane::units {

void raiseSystemAlert(World& world, const std::string& source, const std::string& title, const std::string& message,
                      const std::string& level, const Json& meta) {
  // Hook: addSystemAlert(source, title, message, level, meta) of the radio and
  // alerts subsystem goes here.
  (void)world;
  (void)source;
  (void)title;
  (void)message;
  (void)level;
  (void)meta;
}

void sendUnitRadio(World& world, const std::string& unitId, const std::string& incidentId, const std::string& text,
                   const std::string& kind) {
  // Hook: addRadioMessage from the unit about the incident (radio and alerts
  // subsystem) goes here.
  (void)world;
  (void)unitId;
  (void)incidentId;
  (void)text;
  (void)kind;
}

void addTimelineEntry(World& world, Incident& incident, std::string_view kind, std::string_view text) {
  addWorldTimeline(world, incident, kind, text);
}

}  // namespace korvane::units
