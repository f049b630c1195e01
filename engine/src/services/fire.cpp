// Fire crews at the scene: their requests on arrival, the fire-operations
// phase, make-pumps and make-rescue.
//
// Dispatches and radio messages may append to the incident and radio lists,
// so incidents are looked up again by id after each of them.
#include <algorithm>
#include <string>
#include <vector>

#include "korvane/calls.h"
#include "korvane/dispatch.h"
#include "korvane/fire.h"
#include "korvane/services.h"

namespace korvane {
namespace {

constexpr const char* FIRE_OPS = "FIRE-OPS";

Incident* openIncident(World& world, const std::string& incidentId) {
  Incident* incident = findIncident(world.state, incidentId);
  return incident && !incident->closed ? incident : nullptr;
}

bool serviceEnabled(const GameState& state, std::string_view service) {
  for (const auto& s : state.enabledServices) {
    if (s == service) return true;
  }
  return false;
}

void unitRadio(World& world, const std::string& unitId, const std::string& incidentId, const std::string& text,
               const char* type, std::vector<RadioAction> actions = {}) {
  addRadioMessage(world, unitId, incidentId.empty() ? std::nullopt : std::optional<std::string>(incidentId), text,
                  type, std::move(actions), std::string(FIRE_OPS));
}

std::string plural(int count, const char* word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

}  // namespace

// -------------------------------------------------------- scene phases ---

void fireSceneRequests(World& world, const std::string& unitId, const std::string& incidentId) {
  const Incident* incident = findIncident(world.state, incidentId);
  if (!incident) return;
  // Copies: each radio message below may grow the lists.
  const std::string templateKey = incident->templateKey;
  const FireMeta meta = incident->fireMeta.value_or(FireMeta{});
  if (templateKey == "house_fire") {
    unitRadio(world, unitId, incidentId,
              "Smoke issuing from roof space. Make pumps 4 for additional crews and breathing apparatus.", "urgent",
              {radioButton(ACTION_MAKE_PUMPS_4)});
  }
  if (templateKey == "rtc_trapped") {
    unitRadio(world, unitId, incidentId, "One person confirmed trapped. Request technical rescue capability.",
              "urgent", {radioButton(ACTION_MAKE_RESCUE)});
  }
  // Each chance is drawn only when it is set, whether or not the service runs.
  if (meta.policeChance > 0 && world.random() < meta.policeChance && serviceEnabled(world.state, "POLICE")) {
    unitRadio(world, unitId, incidentId, "Police requested for traffic / scene control.", "update",
              {radioButton(ACTION_POLICE)});
  }
  if (meta.medicalChance > 0 && world.random() < meta.medicalChance && serviceEnabled(world.state, "AMBULANCE")) {
    unitRadio(world, unitId, incidentId, "Ambulance requested for casualty assessment.", "urgent",
              {radioButton(ACTION_AMBULANCE)});
  }
}

void fireSceneComplete(World& world, Unit& unit, const std::string& incidentId) {
  unit.status = UnitStatus::FireOperations;
  unit.fireRemaining = 35 + 55 * world.random();
  if (Incident* incident = openIncident(world, incidentId)) incident->status = FIRE_OPERATIONS;
  addRadioMessage(world, unit.id, incidentId.empty() ? std::nullopt : std::optional<std::string>(incidentId),
                  "Fire operations underway. Further update to follow.", "update");
}

bool fireOperationsAdvance(World& world, Unit& unit, double dt) {
  if (unit.status != UnitStatus::FireOperations) return false;
  unit.fireRemaining -= dt;
  if (unit.fireRemaining > 0) return true;
  const std::string incidentId = unit.incidentId.value_or("");
  const std::string unitId = unit.id;
  unit.status = UnitStatus::Clearing;
  unit.clearRemaining = 15 + 20 * world.random();
  if (Incident* incident = openIncident(world, incidentId)) incident->status = "FIRE UNDER CONTROL";
  addRadioMessage(world, unitId, incidentId.empty() ? std::nullopt : std::optional<std::string>(incidentId),
                  "Incident under control. Unit preparing to clear.", "update");
  return true;
}

// ---------------------------------------------------------- make pumps ---

MakePumpsResult dispatchAdditionalFireUnits(World& world, std::string_view incidentId, int targetCount) {
  MakePumpsResult result;
  const Incident* incident = findIncident(world.state, incidentId);
  if (!incident) return result;
  result.found = true;
  // A closed incident takes no more appliances, and control announces none.
  if (incident->closed) return result;
  const std::string id = incident->id;
  // Every fire unit ever sent counts, whatever it is doing now.
  for (const auto& unitId : incident->unitIds) {
    const Unit* unit = findUnit(world.state, unitId);
    if (unit && unit->service == Service::Fire) ++result.already;
  }
  result.needed = std::max(0, targetCount - result.already);
  std::vector<std::string> pumps;
  for (const auto& unit : world.state.units) {
    if (unit.service == Service::Fire && unit.type == "PUMP" && unit.status == UnitStatus::Available) pumps.push_back(unit.id);
  }
  selectIncident(world, id);
  // The first `needed` free pumps are sent; only those that actually
  // mobilised count, so control's message and the shortfall say what is
  // really coming (a pump the session refuses is not on its way).
  const std::size_t asked = std::min(pumps.size(), static_cast<std::size_t>(result.needed));
  for (std::size_t i = 0; i < asked; ++i) {
    if (dispatchUnit(world, pumps[i], id).outcome == DispatchOutcome::Dispatched) ++result.sent;
  }
  const std::string target = std::to_string(targetCount);
  addRadioMessage(world, "CONTROL", id,
                  "Make pumps " + target + ": " + plural(result.sent, "additional appliance") + " mobilised.",
                  "update", {}, std::string(FIRE_OPS));
  if (result.sent < result.needed) {
    addSystemAlert(world, "FIRE SUPERVISOR", "RESOURCE SHORTFALL",
                   "Make pumps " + target + " requested for " + id + "; only " +
                       plural(result.sent, "additional pump") + " available.",
                   "urgent");
  }
  return result;
}

std::optional<std::string> dispatchRescueUnit(World& world, std::string_view incidentId) {
  const Incident* incident = findIncident(world.state, incidentId);
  if (!incident || incident->closed) return std::nullopt;
  const std::string id = incident->id;
  std::optional<std::string> rescue;
  for (const auto& unit : world.state.units) {
    if (unit.service == Service::Fire && unit.type == "RESCUE" && unit.status == UnitStatus::Available) {
      rescue = unit.id;
      break;
    }
  }
  if (!rescue) {
    addSystemAlert(world, "FIRE SUPERVISOR", "RESCUE UNIT UNAVAILABLE",
                   "No technical rescue unit available for " + id + ".", "urgent");
    return std::nullopt;
  }
  selectIncident(world, id);
  if (dispatchUnit(world, *rescue, id).outcome != DispatchOutcome::Dispatched) return std::nullopt;
  return rescue;
}

}  // namespace korvane
