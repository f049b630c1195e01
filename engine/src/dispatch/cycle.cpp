// The unit cycle: turn-out, travel, the scene, conveyance, handover,
// clearing and relocation, one status step per unit per main step.
//
// Units never close incidents; they only write status texts, and only to
// incidents that are still open. A unit on scene, conveying or at hospital
// finishes its cycle even when the operator closes the incident.
#include "dispatch/units_internal.h"
#include "korvane/calls.h"

namespace korvane {
namespace {

Incident* openIncident(GameState& s, const Unit& unit) {
  Incident* incident = unit.incidentId ? findIncident(s, *unit.incidentId) : nullptr;
  return incident && !incident->closed ? incident : nullptr;
}

void mobilising(World& world, Unit& unit, double dt) {
  unit.mobiliseRemaining -= dt;
  if (unit.mobiliseRemaining > 0) return;
  unit.status = UnitStatus::Mobile;
  unit.movement.routeElapsed = 0;
  world.addLog(unit.id + " MOBILE — " + unit.movement.routeSource + " ROUTE");
}

void mobile(World& world, Unit& unit, double dt, const ServiceCycles& services) {
  GameState& s = world.state;
  Incident* incident = openIncident(s, unit);
  if (!incident) {
    // Closed or gone while the crew was on the way: stand down where it is.
    unit.status = UnitStatus::Available;
    unit.incidentId.reset();
    units::endMovement(unit);
    return;
  }
  if (!units::advanceMovement(unit, dt)) return;
  const std::string incidentId = incident->id;
  unit.lat = incident->lat;
  unit.lon = incident->lon;
  unit.status = UnitStatus::OnScene;
  unit.sceneRemaining = 22 + 30 * world.random();
  incident->status = "ON SCENE";
  units::endMovement(unit);
  world.addLog(unit.id + " ON SCENE — " + incidentId);
  const ServiceCycle& service = services.of(unit.service.text());
  if (service.onArrival) service.onArrival(world, unit, incidentId);
  if (unit.service == Service::Police) {
    units::sendUnitRadio(world, unit.id, incidentId, "Unit on scene. Beginning assessment.", "update");
  }
}

// An ambulance always conveys; the destination is chosen once, here.
void startConveying(World& world, Unit& unit) {
  GameState& s = world.state;
  const Incident* incident = unit.incidentId ? findIncident(s, *unit.incidentId) : nullptr;
  Incident here;  // a lost incident: rank from where the crew stands, needing an ED
  if (!incident) {
    here.lat = unit.lat;
    here.lon = unit.lon;
    incident = &here;
  }
  const Hospital* hospital = chooseHospital(world, *incident);
  unit.destinationHospitalId = hospital ? std::optional<std::string>(hospital->id) : std::nullopt;
  unit.status = UnitStatus::Conveying;
  std::string line = unit.id + " CONVEYING";
  if (hospital) {
    const RoutePoint from{unit.lat, unit.lon};
    const RoutePoint to{hospital->lat, hospital->lon};
    line += " TO " + hospital->shortCode;
    units::startMovement(world, unit, to.lat, to.lon, RouteMode::Normal);
    units::requestLiveRoute(world, unit.id, from, to, RouteMode::Normal, units::LiveRoute::Adopt);
  }
  world.addLog(line);
}

void onScene(World& world, Unit& unit, double dt, const ServiceCycles& services) {
  unit.sceneRemaining -= dt;
  if (unit.sceneRemaining > 0) return;
  if (unit.service == Service::Ambulance) return startConveying(world, unit);
  const ServiceCycle& service = services.of(unit.service.text());
  if (service.onSceneComplete) service.onSceneComplete(world, unit, unit.incidentId.value_or(""));
}

void conveying(World& world, Unit& unit, double dt) {
  const Hospital* hospital =
      unit.destinationHospitalId ? findHospital(world.state, *unit.destinationHospitalId) : nullptr;
  if (!hospital) {
    // Only damaged saved data gets here: the crew becomes free where it is.
    unit.status = UnitStatus::Available;
    unit.incidentId.reset();
    unit.destinationHospitalId.reset();
    units::endMovement(unit);
    return;
  }
  if (!units::advanceMovement(unit, dt, CONVEYING_PACE)) return;
  unit.lat = hospital->lat;
  unit.lon = hospital->lon;
  unit.status = UnitStatus::AtHospital;
  unit.handoverRemaining = 2 * hospital->handoverDelay + 20 * world.random() + (hospital->status == HospitalStatus::Divert ? 20 : 0);
  units::endMovement(unit);
  world.addLog(unit.id + " AT " + hospital->shortCode);
}

// Handover or clearing is over: the crew is free (or off duty) where it is.
void finishWork(World& world, Unit& unit, const char* incidentStatus) {
  GameState& s = world.state;
  unit.status = freeStatus(s, unit);
  if (Incident* incident = openIncident(s, unit)) incident->status = incidentStatus;
  unit.incidentId.reset();
  world.addLog(unit.id + " CLEAR / " + unit.status.str());
}

void atHospital(World& world, Unit& unit, double dt) {
  unit.handoverRemaining -= dt;
  if (unit.handoverRemaining > 0) return;
  unit.destinationHospitalId.reset();
  units::endMovement(unit);
  finishWork(world, unit, "CREW CLEAR");
}

void clearing(World& world, Unit& unit, double dt) {
  unit.clearRemaining -= dt;
  if (unit.clearRemaining > 0) return;
  finishWork(world, unit, "UNIT CLEAR");
}

void relocating(World& world, Unit& unit, double dt) {
  if (!units::advanceMovement(unit, dt)) return;
  std::string name;
  if (unit.standbyTarget.is_object()) {
    unit.lat = getNumber(unit.standbyTarget, "lat", unit.lat);
    unit.lon = getNumber(unit.standbyTarget, "lon", unit.lon);
    name = getString(unit.standbyTarget, "name");
  }
  unit.status = UnitStatus::Available;
  units::endMovement(unit);
  world.addLog(unit.id + " ARRIVED STANDBY — " + name);
  unit.standbyTarget = nullptr;
}

}  // namespace

const ServiceCycle& ServiceCycles::of(std::string_view service) const {
  static const ServiceCycle NONE{};
  if (service == "POLICE") return police;
  if (service == "FIRE") return fire;
  return NONE;
}

void updateUnits(World& world, double dt, const ServiceCycles& services) {
  GameState& s = world.state;
  // Hooks change the unit they are given, never the list of units.
  for (std::size_t i = 0; i < s.units.size(); ++i) {
    Unit& unit = s.units[i];
    const OpenEnum<UnitStatus>& status = unit.status;
    if (status == UnitStatus::Mobilising) mobilising(world, unit, dt);
    else if (status == UnitStatus::Mobile) mobile(world, unit, dt, services);
    else if (status == UnitStatus::OnScene) onScene(world, unit, dt, services);
    else if (status == UnitStatus::Conveying) conveying(world, unit, dt);
    else if (status == UnitStatus::AtHospital) atHospital(world, unit, dt);
    else if (status == UnitStatus::Clearing) clearing(world, unit, dt);
    else if (status == UnitStatus::Relocating) relocating(world, unit, dt);
    else if (status != UnitStatus::Available && status != UnitStatus::NotStarted && status != UnitStatus::OffDuty &&
             status != UnitStatus::MealBreak) {
      const ServiceCycle& service = services.of(unit.service.text());
      if (service.advance) service.advance(world, unit, dt);
    }
  }
  units::repaint(world, {Panel::Resources, Panel::Map, Panel::Cover, Panel::Custody});
  for (const auto& name : SERVICES) {
    const ServiceCycle& cycle = services.of(name);
    if (cycle.afterPass) cycle.afterPass(world, dt);
  }
}

}  // namespace korvane
