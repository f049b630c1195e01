// The action buttons of radio messages: a field request turned into a
// dispatch or a linked CAD. An action acknowledges its message directly; it
// is not a radio acknowledgement (no kernel check, no radioAcked).
//
// The work each action asks for belongs to other subsystems. Never hold a
// RadioMessage* across it: dispatches and linked CADs send radio messages of
// their own.
#include <string>

#include "korvane/cad.h"
#include "korvane/calls.h"
#include "korvane/dispatch.h"
#include "korvane/fire.h"
#include "korvane/routes.h"
#include "korvane/services.h"

namespace korvane {
namespace {

void repaint(World& world, std::initializer_list<Panel> panels) { world.repaint(panels); }

void acknowledge(World& world, int radioId) {
  if (RadioMessage* m = findRadioMessage(world.state, radioId)) m->ack = true;
}

// Make pumps to 4 on the incident.
void makePumpsFour(World& world, const std::optional<std::string>& incidentId) {
  if (incidentId) dispatchAdditionalFireUnits(world, *incidentId, 4);
}

// Send the technical rescue unit to the incident.
void sendRescueUnit(World& world, const std::optional<std::string>& incidentId) {
  if (incidentId) dispatchRescueUnit(world, *incidentId);
}

// The police unit to send as backup: among "AVAILABLE" police units, the one
// with the fewest fallback-route minutes to the incident in "response" mode,
// the first in the unit list on ties.
std::optional<std::string> chooseBackupUnit(World& world, const Incident& incident) {
  std::optional<std::string> best;
  double bestMinutes = 0;
  for (const auto& unit : world.state.units) {
    if (unit.service != Service::Police || unit.status != UnitStatus::Available) continue;
    double minutes =
        fallbackTimedRoute(world, unit.lat, unit.lon, incident.lat, incident.lon, RouteMode::Response).minutes;
    if (!best || minutes < bestMinutes) {
      best = unit.id;
      bestMinutes = minutes;
    }
  }
  return best;
}

// A linked CAD of another service for the same event (found rather than
// made when one is already open under the master event).
void createLinkedCad(World& world, const std::string& incidentId, const char* service, const char* reason) {
  createLinkedServiceIncident(world, incidentId, service, reason);
}

}  // namespace

bool radioAction(World& world, int radioId, std::string_view action) {
  const RadioMessage* found = findRadioMessage(world.state, radioId);
  // A message already dealt with (acknowledged, or answered by one of its
  // buttons) asks for nothing more: a second press would send the units or
  // open the linked CAD again.
  if (!found || found->ack) return false;
  const std::optional<std::string> incidentId = found->incidentId;

  // 1-2. The fire requests act on the message's incident as it stands.
  if (action == ACTION_MAKE_PUMPS_4 || action == ACTION_MAKE_RESCUE) {
    if (action == ACTION_MAKE_PUMPS_4) {
      makePumpsFour(world, incidentId);
    } else {
      sendRescueUnit(world, incidentId);
    }
    acknowledge(world, radioId);
    repaint(world, {Panel::Radio});
    return true;
  }

  // 3. The others need the incident; without it nothing but the redraw.
  bool done = false;
  if (incidentId && findIncident(world.state, *incidentId)) {
    const std::string& id = *incidentId;
    if (action == ACTION_BACKUP) {
      if (auto unitId = chooseBackupUnit(world, *findIncident(world.state, id))) {
        // Handled even when the dispatch itself is refused (an ARV the
        // supervisor turns down): the request was answered.
        selectIncident(world, id);
        dispatchUnit(world, *unitId, id);
        if (world.state.stats) world.state.stats->backupRequestsHandled++;
        acknowledge(world, radioId);
        done = true;
      } else {
        world.showBanner("No police backup resource currently available.");
      }
    } else if (action == ACTION_AMBULANCE) {
      createLinkedCad(world, id, "AMBULANCE", "Officer requests ambulance attendance.");
      acknowledge(world, radioId);
      done = true;
    } else if (action == ACTION_POLICE) {
      createLinkedCad(world, id, "POLICE", "Police attendance requested for scene management.");
      acknowledge(world, radioId);
      done = true;
    }
  }
  // 4.
  repaint(world, {Panel::Radio, Panel::All});
  return done;
}

}  // namespace korvane
