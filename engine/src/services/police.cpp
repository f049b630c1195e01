// Suspects, pursuits and the end of a police unit's time on scene.
//
// A pointer into the suspect or custody suite list is dropped before anything
// can append to it.
#include "korvane/police.h"

#include <cmath>

#include "korvane/calls.h"
#include "korvane/catalogue.h"
#include "korvane/dispatch.h"
#include "korvane/services.h"
#include "services/police_support.h"

namespace korvane {
namespace {

// Drives suspects, the units chasing them and the outcome when a police unit finishes at a scene.
// updatePoliceUnits first turns on-scene units into pursuits where the call script asks for it,
// then moves every pursuing unit towards its suspect; updateSuspects moves the suspects on their
// own timers and pulls the incident along. Both sides meet in the suspect record, found by an id
// derived from the incident, and its active flag ends the chase for everyone. resolvePoliceScene
// clears that flag too, then draws requests for help and a possible arrest.
constexpr double TWO_PI = 6.283185307179586;

// The id is derived, not counted, so an incident can have one suspect at most: incident A1 owns
// SUS-A1.
std::string suspectId(std::string_view incidentId) { return "SUS-" + std::string(incidentId); }

PoliceMeta policeData(const Incident* incident) {
  // Returns a copy, with defaults for a missing incident or missing data, so callers need no null
  // check and may keep it while lists grow.
  return incident && incident->policeMeta ? *incident->policeMeta : PoliceMeta{};
}

std::string describe(const Suspect& suspect) { return suspect.description.value_or("Suspect"); }

void policeRadio(World& world, std::string_view from, std::string_view incidentId, std::string_view text,
                 std::vector<RadioAction> actions = {}, const char* channel = POLICE_TALKGROUP) {
  addRadioMessage(world, from, std::string(incidentId), text, "urgent", std::move(actions), std::string(channel));
}

}  // namespace

// ------------------------------------------------------------- suspects ---

Suspect* findSuspect(GameState& state, std::string_view incidentId) {
  const std::string id = suspectId(incidentId);
  for (auto& suspect : state.suspects) {
    // Matches inactive suspects too, which spawnSuspectForIncident relies on; callers that need
    // one still at large use activeSuspect.
    if (suspect.id == id) return &suspect;
  }
  return nullptr;
}

Suspect* activeSuspect(GameState& state, std::string_view incidentId) {
  Suspect* suspect = findSuspect(state, incidentId);
  return suspect && suspect->active ? suspect : nullptr;
}

bool isPursuitIncident(const World& world, std::string_view incidentId) {
  const Incident* incident = findIncident(world.state, incidentId);
  if (!incident) return false;
  const Json* script = findCallScript(world.catalogue(), incident->templateKey);
  // Pursuit is a property of the call script: an unknown template or one without the flag means an
  // ordinary incident.
  return script && getBool(*script, "pursuit");
}

bool spawnSuspectForIncident(World& world, std::string_view incidentId) {
  GameState& s = world.state;
  const Incident* incident = findIncident(s, incidentId);
  // A suspect that has already been stopped still blocks a new one, so an incident never gets a
  // second suspect after the first is dealt with.
  if (!incident || !policeData(incident).suspectMovement || findSuspect(s, incidentId)) return false;
  const std::string description = policeData(incident).suspectDescription;
  // A draw of 0 gives 18 seconds and a draw of 0.5 gives 27. This and the direction are drawn in
  // separate statements, which fixes their order in the random sequence.
  const double moveTimer = 18 + 18 * world.random();
  const double direction = TWO_PI * world.random();
  Suspect suspect;
  suspect.id = suspectId(incidentId);
  suspect.incidentId = std::string(incidentId);
  suspect.description = description;
  // Starts exactly at the incident, which is why updatePursuitUnits has to treat a zero gap
  // specially.
  suspect.lat = incident->lat;
  suspect.lon = incident->lon;
  suspect.active = true;
  suspect.moveTimer = moveTimer;
  suspect.direction = direction;
  s.suspects.push_back(std::move(suspect));
  policeRadio(world, "CALLER", incidentId, description + " has moved away from the original location.");
  return true;
}

void updateSuspects(World& world, double dt) {
  GameState& s = world.state;
  for (std::size_t i = 0; i < s.suspects.size(); ++i) {
    Suspect& suspect = s.suspects[i];
    if (!suspect.active) continue;
    suspect.moveTimer -= dt;
    // One step at most per call: after a long dt the timer is set anew below and the overshoot is
    // not carried over.
    if (suspect.moveTimer > 0) continue;
    const std::string incidentId = suspect.incidentId;
    const bool pursuit = isPursuitIncident(world, incidentId);
    // A fleeing suspect turns less and goes further. With both draws at 0.5 the heading stays as
    // it is and the step is 0.0055 degrees in a pursuit, against 0.00225 otherwise.
    const double direction = suspect.direction + (world.random() - 0.5) * (pursuit ? 0.6 : 1.4);
    const double step = pursuit ? 0.004 + 0.003 * world.random() : 0.0015 + 0.0015 * world.random();
    // The sine moves latitude and the cosine longitude, so a direction of 0 points towards rising
    // longitude.
    const double lat = suspect.lat + portableSin(direction) * step;
    const double lon = suspect.lon + portableCos(direction) * step;
    suspect.direction = direction;
    suspect.lat = lat;
    suspect.lon = lon;
    suspect.moveTimer = pursuit ? 5 + 7 * world.random() : 12 + 20 * world.random();
    const std::string description = describe(suspect);
    Incident* incident = findIncident(s, incidentId);
    // The suspect has already moved by now; only the incident's position and the radio message
    // depend on an open incident.
    if (!incident || incident->closed) continue;
    incident->lat = lat;
    incident->lon = lon;
    // During a pursuit the chasing unit sends the updates, so this message would only double them.
    if (!pursuit) {
      policeRadio(world, "CONTROL", incidentId,
                  "Updated suspect location received. " + description + " is moving from the original scene.");
    }
  }
}

// -------------------------------------------------------------- pursuits ---

bool startPursuit(World& world, std::string_view unitId, std::string_view incidentId) {
  GameState& s = world.state;
  // Set before any check, so startPendingPursuits does not try this incident again even if no
  // active suspect is found below.
  if (Incident* incident = findIncident(s, incidentId)) incident->extra["_pursuitStarted"] = true;
  // The result is ignored on purpose: false may simply mean that the suspect already exists. The
  // lookup on the next line decides.
  spawnSuspectForIncident(world, incidentId);
  const Suspect* suspect = activeSuspect(s, incidentId);
  Unit* unit = findUnit(s, unitId);
  if (!suspect || !unit) return false;
  const std::string description = describe(*suspect);
  unit->status = UnitStatus::Pursuit;
  // Time limit for the chase: a draw of 0.5 gives 85 seconds.
  unit->pursuitRemaining = 55 + 60 * world.random();
  // Zero makes the first step in updatePursuitUnits send a report at once instead of after a full
  // interval.
  unit->pursuitUpdate = 0;
  if (Incident* incident = findIncident(s, incidentId)) incident->status = "ACTIVE PURSUIT";
  policeRadio(world, unitId, incidentId,
              "Fail to stop. Pursuit now active. " + description + ". Requesting traffic unit to monitor.",
              {radioButton(ACTION_BACKUP)});
  policeRadio(world, "CONTROL", incidentId, "Pursuit channel opened. Maintain updates and review proportionality.", {},
              "COMMAND");
  return true;
}

void startPendingPursuits(World& world) {
  GameState& s = world.state;
  for (std::size_t i = 0; i < s.units.size(); ++i) {
    const Unit& unit = s.units[i];
    if (unit.service != Service::Police || unit.status != UnitStatus::OnScene || !unit.incidentId) continue;
    const std::string incidentId = *unit.incidentId;
    const Incident* incident = findIncident(s, incidentId);
    // startPursuit sets the flag during this same loop, so when two units stand at one scene only
    // the first of them gives chase.
    if (!incident || getBool(incident->extra, "_pursuitStarted") || !isPursuitIncident(world, incidentId)) continue;
    startPursuit(world, unit.id, incidentId);
  }
}

void updatePursuitUnits(World& world, double dt) {
  GameState& s = world.state;
  for (std::size_t i = 0; i < s.units.size(); ++i) {
    Unit& unit = s.units[i];
    if (unit.status != UnitStatus::Pursuit) continue;
    const std::string incidentId = unit.incidentId.value_or("");
    const Suspect* suspect = findIncident(s, incidentId) ? activeSuspect(s, incidentId) : nullptr;
    // Reached, for instance, when another unit has already stopped the suspect. This unit goes
    // back to the scene with a short fixed time left.
    if (!suspect) {
      unit.status = UnitStatus::OnScene;
      unit.sceneRemaining = 10;
      continue;
    }
    const double suspectLat = suspect->lat;
    const double suspectLon = suspect->lon;
    const std::string description = describe(*suspect);
    unit.pursuitRemaining -= dt;
    unit.pursuitUpdate -= dt;

    const double dLat = suspectLat - unit.lat;
    const double dLon = suspectLon - unit.lon;
    const double gap = std::sqrt(dLat * dLat + dLon * dLon);
    const double reach = PURSUIT_CHASE_DEGREES_PER_SECOND * dt;
    // Within reach the unit lands on the suspect, which keeps it from overshooting. Otherwise it
    // covers the part reach / gap of each difference: differences of 0.003 and 0.004 make a gap of
    // 0.005, and a reach of 0.001 moves it by 0.0006 and 0.0008.
    if (gap <= reach) {
      unit.lat = suspectLat;
      unit.lon = suspectLon;
    } else if (gap > 0) {
      unit.lat += dLat / gap * reach;
      unit.lon += dLon / gap * reach;
    }

    if (unit.pursuitUpdate <= 0) {
      unit.pursuitUpdate = 12 + 10 * world.random();
      policeRadio(world, unit.id, incidentId,
                  "Pursuit update: " + description + ", continuing at speed. Current map marker updated.");
    }

    // Catching up needs a chase: a suspect that has not yet moved off from
    // where the unit stands (it appears at the scene) is not stopped by it.
    const bool caught = gap > 0 && distanceKm(unit.lat, unit.lon, suspectLat, suspectLon) <= PURSUIT_CATCH_KM;
    // Running out of time ends the chase just as catching up does, with the same status and
    // message. The gap tested above is the one before this step's move, while the distance is
    // measured after it.
    if (unit.pursuitRemaining <= 0 || caught) {
      // Clearing the flag releases other units on the same suspect: each finds no active suspect
      // on its next turn in updatePursuitUnits.
      if (Suspect* caught = activeSuspect(s, incidentId)) caught->active = false;
      unit.status = UnitStatus::OnScene;
      unit.sceneRemaining = 8 + 10 * world.random();
      if (Incident* incident = findIncident(s, incidentId)) incident->status = "PURSUIT STOPPED";
      policeRadio(world, unit.id, incidentId, "Vehicle stopped. Officers moving to detain occupants.");
    }
  }
}

void updatePoliceUnits(World& world, double dt) {
  // Pending pursuits come first, so a unit that starts one is moved and makes its first report
  // within the same call.
  startPendingPursuits(world);
  updatePursuitUnits(world, dt);
  police::repaint(world, {Panel::Map});
}

// ----------------------------------------------------------- the scene ---

void resolvePoliceScene(World& world, Unit& unit, const std::string& incidentId) {
  GameState& s = world.state;
  // 1. The suspect is dealt with.
  if (Suspect* suspect = activeSuspect(s, incidentId)) suspect->active = false;
  const PoliceMeta meta = policeData(findIncident(s, incidentId));

  // 2-3. Independent draws for an ambulance and for another police unit.
  const bool ambulanceEnabled = police::contains(s.enabledServices, "AMBULANCE");
  // The draw stands before the service test, so a number is used up even with ambulances disabled
  // and the later draws do not shift.
  if (world.random() < meta.medicalChance && ambulanceEnabled) {
    policeRadio(world, unit.id, incidentId, "Ambulance requested for an injured / unwell person at scene.",
                {radioButton(ACTION_AMBULANCE)});
  }
  if (world.random() < meta.backupChance) {
    policeRadio(world, unit.id, incidentId, "Requesting an additional police unit to scene.",
                {radioButton(ACTION_BACKUP)});
  }

  // 4. An arrest: the prisoner goes to the nearest suite with space.
  if (world.random() < meta.arrestChance) {
    // Counted before a suite is sought, so the arrest stands even if every suite is full.
    if (s.stats) s.stats->arrests++;
    unit.prisoner = Prisoner{"Detainee", incidentId};
    if (const CustodySuite* suite = chooseCustody(world, unit.lat, unit.lon)) {
      // The suite's values are copied so that nothing after startMovement depends on the pointer
      // into the suite list.
      const std::string suiteId = suite->id;
      const std::string shortCode = suite->shortCode;
      // Taken before startMovement, so the live route is requested from the place of arrest
      // whatever that call does to the unit.
      const RoutePoint from{unit.lat, unit.lon};
      const RoutePoint to{suite->lat, suite->lon};
      unit.status = UnitStatus::PrisonerTransport;
      unit.custodyId = suiteId;
      units::startMovement(world, unit, to.lat, to.lon, RouteMode::Normal);
      units::requestLiveRoute(world, unit.id, from, to, RouteMode::Normal, units::LiveRoute::Warm);
      addRadioMessage(world, unit.id, incidentId, "One under arrest. Conveying to " + shortCode + ".", "update");
      if (Incident* incident = findIncident(s, incidentId)) incident->status = "ARREST / CUSTODY";
      // Leaves early, because the lines below would drop the prisoner and clear the unit at the
      // scene.
      return;
    }
  }

  // 5. No arrest, or nowhere to take the prisoner: the unit clears at the
  //    scene as if nobody had been arrested (the arrest still counts).
  unit.prisoner.reset();
  unit.status = UnitStatus::Clearing;
  // With a draw of 0.5 the unit stays another 21 seconds.
  unit.clearRemaining = 12 + 18 * world.random();
  if (Incident* incident = findIncident(s, incidentId)) incident->status = "POLICE DEALING";
}

}  // namespace korvane
