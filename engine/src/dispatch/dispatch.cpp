// The nearest free unit, the dispatch operation with its supervisor checks,
// and the capability recommendation with the field crew's challenge.
#include <algorithm>
#include <cctype>

#include "dispatch/units_internal.h"
#include "korvane/calls.h"
#include "korvane/catalogue.h"
#include "korvane/session.h"
#include "korvane/training.h"
#include "korvane/workstation.h"

namespace korvane {
namespace {

using units::contains;

std::string lower(std::string text) {
  // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
  // bytes, hence the cast to unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// True in story mode, or when the rank contains "Trainee" with that exact capital. A missing
// profile counts as an empty rank and so leaves the decision to the mode.
bool storyOrTrainee(const GameState& s) {
  std::string rank = s.profile ? s.profile->rank : "";
  return s.mode == "story" || rank.find("Trainee") != std::string::npos;
}

}  // namespace

// ------------------------------------------------------- nearest unit ---

std::optional<NearestUnit> nearestAvailableUnit(World& world, const Incident& incident) {
  // A live answer ends the search at once; the estimates below are worked out just when there is
  // none.
  if (auto live = units::liveNearestUnit(world, incident)) return live;
  std::optional<NearestUnit> best;
  for (const auto& unit : world.state.units) {
    if (unit.status != UnitStatus::Available || unit.service != incident.service) continue;
    TimedRoute route = units::estimateRoute(world, unit.lat, unit.lon, incident.lat, incident.lon, RouteMode::Response);
    // The strict comparison keeps the earlier unit in state order on a tie: with 7, 5 and 5
    // minutes the second unit wins. The route is moved only after its minutes have been compared.
    if (!best || route.minutes < best->route.minutes) best = NearestUnit{unit.id, std::move(route)};
  }
  return best;
}

// ---------------------------------------------------------- approvals ---

bool specialistApproved(World& world, const Unit& unit, const Incident& incident) {
  // Supervisor check for two ambulance types; other types pass at once. Outside story mode and
  // trainee ranks these two pass as well. A refusal counts in specialistDenied, shows a banner and
  // writes a log line, so calling this is not a mere query.
  if (unit.type != "HART" && unit.type != "RRV") return true;
  GameState& s = world.state;
  if (!storyOrTrainee(s)) return true;
  const std::string& key = incident.templateKey;
  // Used for the RRV rule alone; the HART rule below looks just at the template key.
  bool clearlyNeeds = incident.expectedPriority == "Critical" || key == "electric" || key == "collapse" || key == "bee";
  if (unit.type == "HART" && key != "electric" && key != "rtc") {
    if (s.stats) ++s.stats->specialistDenied;
    world.showBanner("Duty supervisor: " + unit.id +
                     " not authorised for this incident. Use a standard ambulance / RRV unless circumstances change.");
    world.addLog("SUPERVISOR DENIED " + unit.id + " FOR " + incident.id);
    return false;
  }
  // The draw comes last, so a random number is used up only for an RRV without a clear need. A
  // draw of 0.30 retains the unit and 0.55 lets it go; asking again draws again.
  if (unit.type == "RRV" && !clearlyNeeds && world.random() < 0.55) {
    if (s.stats) ++s.stats->specialistDenied;
    world.showBanner("Duty supervisor: " + unit.id + " retained for higher-acuity cover. Dispatch a DCA.");
    world.addLog("SUPERVISOR RETAINED " + unit.id + " — REQUEST FOR " + incident.id + " DENIED");
    return false;
  }
  return true;
}

// Unlike the ambulance check, this one applies in every mode and without a draw, so the same ARV
// request gets the same answer each time. It goes by expectedType, not by selectedType.
bool policeSpecialistApproved(World& world, const Unit& unit, const Incident& incident) {
  if (unit.type != "ARV" || incident.expectedType == "Weapons Report") return true;
  if (world.state.stats) ++world.state.stats->specialistDenied;
  units::raiseSystemAlert(world, "SUPERVISOR", "ARV request reviewed",
                          unit.id + " retained. Current information does not justify firearms deployment to " +
                              incident.id + ".",
                          "urgent");
  return false;
}

// --------------------------------------------------------- capability ---

std::vector<std::string> recommendedCapabilitiesV16(const World& world, const Incident& incident) {
  // A selected type takes precedence; the expected type stands in while none is selected. Both
  // sides of the later comparison are lower-cased, so case does not matter.
  std::string type = lower(incident.selectedType.empty() ? incident.expectedType : incident.selectedType);
  const Json* rules = member(world.catalogue().dataset("serviceResourcesV16"), "incidentCapabilityRules");
  if (!rules || !rules->is_array()) return {};
  // Rules are tried in catalogue order and the first one that matches supplies the whole answer,
  // even an empty list. Later matches are not merged, so a narrow rule has to stand before a broad
  // one to take effect.
  for (const auto& rule : *rules) {
    if (getString(rule, "service") != incident.service.text()) continue;
    const Json* match = member(rule, "match");
    if (!match || !match->is_array()) continue;
    bool matched = false;
    for (const auto& text : *match) {
      // A substring is enough: a match text "Chest" fits the type "chest pain". One fitting text
      // makes the rule match.
      if (text.is_string() && type.find(lower(text.get<std::string>())) != std::string::npos) matched = true;
    }
    if (!matched) continue;
    std::vector<std::string> recommended;
    if (const Json* list = member(rule, "recommended"); list && list->is_array()) {
      for (const auto& code : *list) {
        if (code.is_string()) recommended.push_back(code.get<std::string>());
      }
    }
    return recommended;
  }
  return {};
}

// Share of the required codes the unit has, from 0 to 1: one of three gives 0.33, two of four 0.5.
// No requirements give 1, which also avoids dividing by zero.
double resourceCapabilityScoreV16(const Unit& unit, const std::vector<std::string>& required) {
  if (required.empty()) return 1;
  std::size_t found = 0;
  for (const auto& code : required) found += contains(unit.capabilities, code) ? 1 : 0;
  return static_cast<double>(found) / static_cast<double>(required.size());
}

// Runs from a timer that dispatchUnit sets, so it takes ids and looks both up again; if either is
// gone by then, nothing happens.
void fieldCrewChallengeV16(World& world, std::string_view unitId, std::string_view incidentId) {
  const Unit* unit = findUnit(world.state, unitId);
  Incident* incident = findIncident(world.state, incidentId);
  if (!unit || !incident) return;
  std::vector<std::string> recommended = recommendedCapabilitiesV16(world, *incident);
  // The crew speaks up only below half cover: one of three codes (0.33) may lead to a challenge,
  // one of two (0.5) does not.
  if (recommended.empty() || resourceCapabilityScoreV16(*unit, recommended) >= 0.5) return;
  // This chance is drawn from worldDraws(), not from world.random(), and only once a challenge is
  // justified.
  if (!world.worldDraws().chance(0.62)) return;
  std::string codes;
  for (std::size_t i = 0; i < recommended.size(); ++i) codes += (i ? ", " : "") + units::spaced(recommended[i]);
  units::sendUnitRadio(world, unit->id, incident->id,
                       "Control, this incident may need specialist capability (" + codes +
                           "). Can you review additional support?",
                       "urgent");
  units::addTimelineEntry(world, *incident, "secondary",
                          unit->id + " challenged the resource plan and requested specialist review.");
}

// ----------------------------------------------------------- dispatch ---

std::optional<DispatchResult> checkDispatch(World& world, std::string_view unitIdView,
                                            std::string_view incidentIdView) {
  // Returns nullopt when the dispatch may go ahead. Both dispatchUnitOp and dispatchUnit call
  // this, so it writes no state, log or banner itself and leaves showing a refusal to the caller.
  const std::string unitId(unitIdView), incidentId(incidentIdView);
  const GameState& s = world.state;
  // 3. Session server and kernel.
  if (!incidentId.empty()) {
    if (auto refusal =
            checkLocalCommand(world, {{"type", "DISPATCH_UNIT"}, {"incidentId", incidentId}, {"unitId", unitId}})) {
      return DispatchResult{DispatchOutcome::SessionRefused, "SESSION SERVER: " + *refusal};
    }
  }
  // 5. Base checks, each silent.
  const Incident* incident = findIncident(s, incidentId);
  if (!incident) return DispatchResult{DispatchOutcome::NotAllowed, "Unknown incident: " + incidentId + "."};
  if (incident->closed) return DispatchResult{DispatchOutcome::NotAllowed, incidentId + " is closed."};
  const Unit* unit = findUnit(s, unitId);
  if (!unit) return DispatchResult{DispatchOutcome::NotAllowed, "Unknown unit: " + unitId + "."};
  if (unit->status != UnitStatus::Available) return DispatchResult{DispatchOutcome::NotAllowed, unitId + " is not available."};
  if (unit->service != incident->service) {
    return DispatchResult{DispatchOutcome::NotAllowed, unitId + " is not a " + incident->service.str() + " resource."};
  }
  return std::nullopt;
}

// Refusals all come before the unit or incident is changed, so a refused dispatch leaves both as
// they were. The supervisor checks may still have drawn, counted and shown a message.
DispatchResult dispatchUnit(World& world, std::string_view unitIdView, std::string_view incidentIdView) {
  // Own copies, because the timer callback at the end outlives this call and a string_view could
  // dangle by then.
  const std::string unitId(unitIdView), incidentId(incidentIdView);
  GameState& s = world.state;
  // 1. A workstation of a shared shift asks the session authority instead.
  if (isSharedShiftWorkstation(s)) {
    // The shared-shift transport sends DISPATCH_UNIT {incidentId, unitId}
    // to the session authority; its failure message comes back as a banner.
    sendRemoteAction(world, "DISPATCH_UNIT", {{"incidentId", incidentId}, {"unitId", unitId}});
    // Nothing is assigned locally here; the caller sees an outcome other than Dispatched.
    return {DispatchOutcome::SentToAuthority, ""};
  }
  // 2. and 4.: what unitsDispatched was before the dispatch.
  const int dispatchedBefore = s.stats ? s.stats->unitsDispatched : 0;
  // 3. and 5. Every check runs before anything is recorded.
  if (auto refused = checkDispatch(world, unitId, incidentId)) {
    // Only a session refusal is shown to the player. The base checks stay quiet and pass their
    // reason back in the result.
    if (refused->outcome == DispatchOutcome::SessionRefused) {
      showCommandRefusal(world);
      world.showBanner(refused->reason);
    }
    return *refused;
  }
  // Neither lookup can come back empty, since checkDispatch has just found the same ids.
  Incident* incident = findIncident(s, incidentId);
  Unit* unit = findUnit(s, unitId);
  // 6. Supervisor approvals.
  if (unit->service == Service::Ambulance && !specialistApproved(world, *unit, *incident)) {
    return {DispatchOutcome::SupervisorRefused, "The duty supervisor refused " + unitId + "."};
  }
  if (unit->service == Service::Police && !policeSpecialistApproved(world, *unit, *incident)) {
    return {DispatchOutcome::SupervisorRefused, "The supervisor retained " + unitId + "."};
  }
  // The kernel records the dispatch now that nothing can stop it.
  if (!incidentId.empty()) {
    submitLocalCommand(world, {{"type", "DISPATCH_UNIT"}, {"incidentId", incidentId}, {"unitId", unitId}});
  }
  // 7. Fire minimum attendance: the first appliance sent is reminded.
  if (unit->service == Service::Fire && incident->fireMeta && incident->fireMeta->requiredFireUnits > 1) {
    // This reads unitIds before the new unit is added below, so the unit being sent does not count
    // itself. With three appliances required, the first one raises the alert and a second finds
    // the first in the list and raises none.
    bool fireSent = false;
    for (const auto& id : incident->unitIds) {
      const Unit* other = findUnit(s, id);
      fireSent = fireSent || (other && other->service == Service::Fire);
    }
    if (!fireSent) {
      units::raiseSystemAlert(world, "FIRE SUPERVISOR", "MAKE PUMPS",
                              incident->id + " initial attendance recommendation: " +
                                  std::to_string(incident->fireMeta->requiredFireUnits) + " fire appliances.",
                              "urgent");
    }
  }
  // 8. Mobilise.
  unit->status = UnitStatus::Mobilising;
  unit->incidentId = incidentId;
  // A draw of 0.5 gives 11; mobilising() subtracts dt from this each step and turns the unit
  // Mobile once it reaches zero.
  unit->mobiliseRemaining = 6 + 10 * world.random();
  const RoutePoint from{unit->lat, unit->lon};
  const RoutePoint to{incident->lat, incident->lon};
  // The estimated route is set first, so the unit has one to travel on whether or not a live route
  // arrives. Its minutes are what the log calls the fallback ETA.
  const double minutes = units::startMovement(world, *unit, to.lat, to.lon, RouteMode::Response).minutes;
  incident->unitIds.push_back(unitId);
  incident->status = "UNIT ASSIGNED";
  if (s.stats) ++s.stats->unitsDispatched;
  world.addLog(unitId + " ASSIGNED TO " + incidentId + " — FALLBACK ETA " + units::minutesUp(minutes) + " MIN");
  units::requestLiveRoute(world, unitId, from, to, RouteMode::Response, units::LiveRoute::Adopt);
  units::repaint(world, {Panel::All});

  // False when the shift keeps no statistics, in which case neither the tutorial event nor the
  // crew's challenge follows.
  const bool grew = s.stats && s.stats->unitsDispatched > dispatchedBefore;
  // 9.
  if (grew) advanceTutorialByEvent(world, "unit_dispatched");
  // 10.
  syncKernel(world);
  // 11. The crew may challenge the plan once they have the job.
  if (grew) {
    // Captures ids, not pointers, because the unit or incident may have changed or gone when the
    // callback runs.
    world.after(50, [unitId, incidentId](World& w) { fieldCrewChallengeV16(w, unitId, incidentId); });
  }
  return {DispatchOutcome::Dispatched, ""};
}

}  // namespace korvane
