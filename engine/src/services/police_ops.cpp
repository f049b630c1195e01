// Operations and the panel of police operations. The game drives suspects,
// pursuits, scenes and patrols from the main step; these let a script or a
// tool do the same steps on demand, and ask where a prisoner would go.
#include "korvane/calls.h"
#include "korvane/dispatch.h"
#include "korvane/police.h"
#include "ops/registry.h"
#include "services/police_support.h"

namespace korvane {
namespace {

// The caller must test error before using the returned text: a failed read can still hand back an
// empty string.
std::string requiredString(Args& args, const char* name, std::string& error) {
  args.require(name);
  std::string value;
  args.string(name, value);
  error = args.error();
  return value;
}

// A null suite still gives an object, with custodyId null and no name or short, so a caller tests
// custodyId to learn that no suite was chosen.
Json suiteResult(const CustodySuite* suite) {
  if (!suite) return Json{{"custodyId", nullptr}};
  return Json{{"custodyId", suite->id}, {"name", suite->name}, {"short", suite->shortCode}};
}

Prepared chooseCustodyOp(World&, Args& args) {
  args.require("lat");
  args.require("lon");
  double lat = 0, lon = 0;
  args.number("lat", lat);
  args.number("lon", lon);
  // Both coordinates are read before this one test, so nothing is accepted unless the two reads
  // left no error.
  if (!args.error().empty()) return Prepared::refuse(args.error());
  // The choice is made inside the accepted step, so it uses the world handed to that step and not
  // the one seen while the arguments were checked.
  return Prepared::accept([lat, lon](World& w) { return suiteResult(chooseCustody(w, lat, lon)); });
}

Prepared spawnSuspectOp(World& world, Args& args) {
  std::string error;
  const std::string id = requiredString(args, "incidentId", error);
  if (!error.empty()) return Prepared::refuse(error);
  if (!findIncident(world.state, id)) return Prepared::refuse("Unknown incident: " + id + ".");
  // The id is captured by value because the step is separate from this call and must not refer to
  // its locals.
  return Prepared::accept([id](World& w) {
    bool created = spawnSuspectForIncident(w, id);
    // The suspectId is composed here, not read from a record: incident "A7" gives "SUS-A7", also
    // when created is false.
    return Json{{"incidentId", id}, {"created", created}, {"suspectId", "SUS-" + id}};
  });
}

// A police unit on scene, named by the argument "unitId".
const Unit* onSceneUnit(World& world, Args& args, std::string& error) {
  const std::string id = requiredString(args, "unitId", error);
  if (!error.empty()) return nullptr;
  const Unit* unit = findUnit(world.state, id);
  // The tests form a chain, so the first that fails names the reason: unknown unit, then wrong
  // service, then not on scene.
  if (!unit) error = "Unknown unit: " + id + ".";
  else if (unit->service != Service::Police) error = id + " is not a police unit.";
  else if (unit->status != UnitStatus::OnScene || !unit->incidentId) error = id + " is not on scene.";
  // A non-null result means that the unit has an incidentId, which both callers dereference
  // without testing it again.
  return error.empty() ? unit : nullptr;
}

Prepared startPursuitOp(World& world, Args& args) {
  std::string error;
  const Unit* unit = onSceneUnit(world, args, error);
  if (!unit) return Prepared::refuse(error);
  // The two ids are copied out instead of keeping the unit pointer; the accepted step finds the
  // unit again by id in the world it is given.
  const std::string unitId = unit->id, incidentId = *unit->incidentId;
  if (!isPursuitIncident(world, incidentId)) return Prepared::refuse(incidentId + " is not a pursuit.");
  return Prepared::accept([unitId, incidentId](World& w) {
    bool started = startPursuit(w, unitId, incidentId);
    // The unit is looked up after startPursuit so that the status is the one the call left behind;
    // it becomes empty text if the unit is no longer found.
    const Unit* after = findUnit(w.state, unitId);
    return Json{{"unitId", unitId}, {"incidentId", incidentId}, {"started", started},
                {"status", after ? after->status.str() : std::string()}};
  });
}

Prepared resolvePoliceSceneOp(World& world, Args& args) {
  std::string error;
  const Unit* unit = onSceneUnit(world, args, error);
  if (!unit) return Prepared::refuse(error);
  const std::string unitId = unit->id, incidentId = *unit->incidentId;
  return Prepared::accept([unitId, incidentId](World& w) {
    Unit* u = findUnit(w.state, unitId);
    resolvePoliceScene(w, *u, incidentId);
    police::repaint(w, {Panel::Resources, Panel::Map, Panel::Custody});
    // Status and custodyId are read after the scene is resolved, so they show its result;
    // custodyId is null when the unit has none.
    return Json{{"unitId", unitId}, {"incidentId", incidentId}, {"status", u->status},
                {"custodyId", u->custodyId ? Json(*u->custodyId) : Json(nullptr)}};
  });
}

Prepared selfGeneratedOp(World& world, Args&) {
  if (!world.state.running) return Prepared::refuse("No shift is running.");
  return Prepared::accept([](World& w) {
    // Having no incident to return is not a refusal: the operation still succeeds and reports
    // incidentId as null.
    std::optional<std::string> id = selfGeneratedPoliceIncidentV16(w);
    return Json{{"incidentId", id ? Json(*id) : Json(nullptr)}};
  });
}

Json custodyPanel(World& world) { return renderCustody(world); }

}  // namespace

const std::vector<OperationEntry>& policeOperations() {
  // The table is built on the first call and lives until the program ends, so the returned
  // reference stays valid.
  static const std::vector<OperationEntry> entries{
      {"chooseCustody", chooseCustodyOp},
      {"spawnSuspectForIncident", spawnSuspectOp},
      {"startPursuit", startPursuitOp},
      {"resolvePoliceScene", resolvePoliceSceneOp},
      {"selfGeneratedPoliceIncidentV16", selfGeneratedOp},
  };
  return entries;
}

const std::vector<PanelEntry>& policePanels() {
  static const std::vector<PanelEntry> entries{{"custody", custodyPanel}};
  return entries;
}

}  // namespace korvane
