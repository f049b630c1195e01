// Operations of the units: dispatch, meal breaks, the hospital choice and
// standby posting. Where `incidentId` is left out the selected incident is
// meant; where a standby `unitId` is left out, the unit whose standby choice
// is open.
#include "dispatch/units_internal.h"
#include "korvane/calls.h"
#include "korvane/catalogue.h"
#include "ops/lookup.h"
#include "ops/registry.h"

namespace korvane {
namespace {

const char* outcomeName(DispatchOutcome outcome) {
  switch (outcome) {
    case DispatchOutcome::Dispatched: return "DISPATCHED";
    case DispatchOutcome::SentToAuthority: return "SENT TO SESSION AUTHORITY";
    case DispatchOutcome::SessionRefused: return "SESSION REFUSED";
    case DispatchOutcome::NotAllowed: return "NOT ALLOWED";
    case DispatchOutcome::SupervisorRefused: return "SUPERVISOR REFUSED";
  }
  return "";
}

// Reads `unitId` (else `fallback`); a refusal text when it names no unit.
const Unit* namedUnit(World& world, Args& args, std::string& error, const std::optional<std::string>& fallback = {}) {
  std::optional<std::string> id;
  args.optionalString("unitId", id);
  if (!args.error().empty()) {
    error = args.error();
    return nullptr;
  }
  if (!id) id = fallback;
  if (!id) {
    error = "Missing argument 'unitId'.";
    return nullptr;
  }
  const Unit* unit = findUnit(world.state, *id);
  if (!unit) error = "Unknown unit: " + *id + ".";
  return unit;
}

Prepared dispatchUnitOp(World& world, Args& args) {
  std::string error;
  const Unit* unit = namedUnit(world, args, error);
  if (!unit) return Prepared::refuse(error);
  const Incident* incident = namedIncident(world, args, error);
  if (!incident) return Prepared::refuse(error);
  // The session's refusal is shown; the base checks stop quietly, as the
  // panel only offers DISPATCH for a valid pair.
  if (!isSharedShiftWorkstation(world.state)) {
    if (auto refused = checkDispatch(world, unit->id, incident->id)) {
      bool bySession = refused->outcome == DispatchOutcome::SessionRefused;
      return Prepared::refuseAs(refused->reason, bySession ? Prepared::Shown::Session : Prepared::Shown::Nothing);
    }
  }
  // The duty supervisor's decision is part of the dispatch: it draws, counts
  // in the shift's statistics and tells the player, so it is applied and
  // journaled like the dispatch itself.
  return Prepared::accept([unitId = unit->id, incidentId = incident->id](World& w) {
    DispatchResult result = dispatchUnit(w, unitId, incidentId);
    Json answer = {{"unitId", unitId},
                   {"incidentId", incidentId},
                   {"dispatched", result.outcome == DispatchOutcome::Dispatched},
                   {"outcome", outcomeName(result.outcome)}};
    if (!result.reason.empty()) answer["reason"] = result.reason;
    return answer;
  });
}

Prepared startMealBreakOp(World& world, Args& args) {
  std::string error;
  const Unit* unit = namedUnit(world, args, error);
  if (!unit) return Prepared::refuse(error);
  if (unit->status != UnitStatus::Available) return Prepared::refuse(unit->id + " is not available for a meal break.");
  return Prepared::accept([id = unit->id](World& w) {
    startMealBreak(w, id);
    return Json{{"unitId", id}, {"status", findUnit(w.state, id)->status}};
  });
}

Prepared delayMealBreakOp(World& world, Args& args) {
  std::string error;
  const Unit* unit = namedUnit(world, args, error);
  if (!unit) return Prepared::refuse(error);
  if (!unit->breakDue) return Prepared::refuse("No meal break is due for " + unit->id + ".");
  return Prepared::accept([id = unit->id](World& w) {
    delayMealBreak(w, id);
    const Unit* u = findUnit(w.state, id);
    return Json{{"unitId", id}, {"mealStart", u->mealStart}, {"mealEnd", u->mealEnd}};
  });
}

// The destination an ambulance leaving this incident's scene now would take,
// with the whole ranking; asking changes nothing.
Prepared chooseHospitalOp(World& world, Args& args) {
  std::string error;
  const Incident* incident = namedIncident(world, args, error);
  if (!incident) return Prepared::refuse(error);
  if (world.state.hospitals.empty()) return Prepared::refuse("There are no hospitals in this shift.");
  return Prepared::accept([id = incident->id](World& w) {
    const Incident* inc = findIncident(w.state, id);
    const Hospital* chosen = chooseHospital(w, *inc, false);
    Json ranking = Json::array();
    for (const auto& rank : rankHospitals(w, *inc)) {
      ranking.push_back({{"hospitalId", rank.h->id},
                         {"short", rank.h->shortCode},
                         {"status", rank.h->status},
                         {"minutes", rank.minutes},
                         {"capabilityOK", rank.capabilityOK},
                         {"score", rank.score},
                         {"provider", rank.provider}});
    }
    // A diverting hospital is only ever chosen over the others for the
    // capability the patient needs.
    bool override = false;
    for (const auto& rank : ranking) {
      if (rank["hospitalId"] == chosen->id) override = chosen->status == HospitalStatus::Divert && rank["capabilityOK"].get<bool>();
    }
    return Json{{"incidentId", id},
                {"hospitalId", chosen->id},
                {"short", chosen->shortCode},
                {"override", override},
                {"ranking", ranking}};
  });
}

Prepared selectStandbyUnitOp(World& world, Args& args) {
  std::string error;
  const Unit* unit = namedUnit(world, args, error);
  if (!unit) return Prepared::refuse(error);
  if (unit->status != UnitStatus::Available) return Prepared::refuse(unit->id + " is not available to post.");
  return Prepared::accept([id = unit->id](World& w) {
    selectStandbyUnit(w, id);
    return Json{{"unitId", id}};
  });
}

Prepared closeStandbyModalOp(World&, Args&) {
  return Prepared::accept([](World& w) {
    closeStandbyChoice(w);
    return Json(nullptr);
  });
}

Prepared relocateUnitOp(World& world, Args& args) {
  std::string error;
  const Unit* unit = namedUnit(world, args, error, world.state.selectedStandbyUnitId);
  if (!unit) return Prepared::refuse(error);
  args.require("standbyId");
  std::string standbyId;
  args.string("standbyId", standbyId);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  const Json* point = nullptr;
  const Json& points = world.catalogue().dataset("standbyPoints");
  if (points.is_array()) {
    for (const auto& p : points) {
      if (getString(p, "id") == standbyId) point = &p;
    }
  }
  if (!point) return Prepared::refuse("Unknown standby point: " + standbyId + ".");
  if (unit->status != UnitStatus::Available) return Prepared::refuse(unit->id + " is not available to post.");
  return Prepared::accept([id = unit->id, target = *point](World& w) {
    relocateUnit(w, id, target);
    const Unit* u = findUnit(w.state, id);
    return Json{{"unitId", id}, {"status", u->status}, {"standbyTarget", u->standbyTarget}};
  });
}

}  // namespace

const std::vector<OperationEntry>& unitOperations() {
  static const std::vector<OperationEntry> entries{
      {"dispatchUnit", dispatchUnitOp},           {"startMealBreak", startMealBreakOp},
      {"delayMealBreak", delayMealBreakOp},       {"chooseHospital", chooseHospitalOp},
      {"selectStandbyUnit", selectStandbyUnitOp}, {"closeStandbyModal", closeStandbyModalOp},
      {"relocateUnit", relocateUnitOp},
  };
  return entries;
}

}  // namespace korvane
