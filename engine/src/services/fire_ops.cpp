// Operations and panels of fire operations and major incidents, in the order
// the tables list them.
#include "korvane/calls.h"
#include "korvane/fire.h"
#include "korvane/session.h"
#include "ops/lookup.h"
#include "ops/registry.h"

namespace korvane {
namespace {

// Each operation runs in two stages. The handler first checks its arguments and the world,
// returning either a refusal or an accepted closure; the closure later receives the world again,
// carries out the action and reports the result as Json. Closures capture ids and numbers by value
// and look records up afresh, so they hold no pointer into the state between the stages. The panel
// functions only return a view built from the state. Two tables at the end tie the public names to
// these functions.
const char* outcomeName(MajorOutcome outcome) {
  switch (outcome) {
    case MajorOutcome::Declared: return "declared";
    case MajorOutcome::SentToAuthority: return "sentToAuthority";
    case MajorOutcome::Refused: return "refused";
    case MajorOutcome::NoIncident: return "noIncident";
    case MajorOutcome::AlreadyDeclared: return "alreadyDeclared";
  }
  return "noIncident";
}

// A required incident id naming an incident of this shift.
std::string incidentArg(World& world, Args& args, std::string& error) {
  args.require("incidentId");
  std::string id;
  args.string("incidentId", id);
  // A missing or unreadable argument is reported before the lookup, so "Unknown incident" appears
  // only for an id that was read. The returned id is usable only while error is still empty, which
  // callers have to test first.
  if (!args.error().empty()) {
    error = args.error();
  } else if (!findIncident(world.state, id)) {
    error = "Unknown incident: " + id + ".";
  }
  return id;
}

Prepared makePumpsOp(World& world, Args& args) {
  std::string error;
  std::string id = incidentArg(world, args, error);
  if (!error.empty()) return Prepared::refuse(error);
  args.require("targetCount");
  int target = 0;
  args.integer("targetCount", target);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  // Both ends are allowed: 1 and 20 pass, 0 and 21 are refused.
  if (target < 1 || target > 20) return Prepared::refuse("targetCount must be between 1 and 20.");
  return Prepared::accept([id, target](World& w) {
    MakePumpsResult r = dispatchAdditionalFireUnits(w, id, target);
    return Json{{"incidentId", id}, {"targetCount", target}, {"already", r.already}, {"needed", r.needed},
                {"sent", r.sent}};
  });
}

Prepared makeRescueOp(World& world, Args& args) {
  std::string error;
  std::string id = incidentArg(world, args, error);
  if (!error.empty()) return Prepared::refuse(error);
  return Prepared::accept([id](World& w) {
    auto unit = dispatchRescueUnit(w, id);
    // Finding no unit to send is not a refusal: the operation succeeds and unitId is null.
    return Json{{"incidentId", id}, {"unitId", unit ? Json(*unit) : Json(nullptr)}};
  });
}

// DECLARE MAJOR acts on the selected incident. Its checks, in order: the
// kernel's (DECLARE_MAJOR), an open incident selected (quietly), not yet
// declared (a banner); the major cue sounds whatever became of it.
Prepared declareMajorOp(World& world, Args&) {
  const GameState& s = world.state;
  // A workstation of a shared shift skips these local checks, because declareMajorIncident there
  // only forwards the request to the session authority.
  if (!isSharedShiftWorkstation(s)) {
    // A refusal never reaches declareMajorIncident, which would sound the cue itself, so the cue
    // is prepared here and attached to the refusal below.
    Json cue = s.audioCues ? Json::array({{{"kind", std::string(effectKindName(EffectKind::Audio))}, {"cue", "major"}}}) : Json::array();
    const std::optional<std::string>& selectedId = s.selectedIncidentId;
    if (selectedId) {
      // The session's refusal goes back as it came, with no cue added, just as
      // declareMajorIncident returns Refused before its closing steps.
      if (auto refused = refusedBySession(world, {{"type", "DECLARE_MAJOR"}, {"incidentId", *selectedId}})) {
        return *refused;
      }
    }
    const Incident* incident = selectedId ? findIncident(s, *selectedId) : nullptr;
    Prepared refused;
    if (!incident || incident->closed) {
      refused = Prepared::refuseQuietly("No open incident is selected.");
    } else if (isMajorIncident(*incident)) {
      refused = Prepared::refuse(incident->masterId.value_or("") + " is already declared as a major incident.");
    }
    // An empty error means neither check above refused, and the declaration may go ahead.
    if (!refused.error.empty()) {
      refused.effects = std::move(cue);
      return refused;
    }
  }
  return Prepared::accept([](World& w) {
    MajorOutcome outcome = declareMajorIncident(w);
    // The selection is looked up after the declaration, so masterId includes a master event id
    // that the declaration has just assigned.
    const Incident* incident = w.state.selectedIncidentId ? findIncident(w.state, *w.state.selectedIncidentId) : nullptr;
    return Json{{"outcome", outcomeName(outcome)},
                {"incidentId", incident ? Json(incident->id) : Json(nullptr)},
                {"masterId", incident && incident->masterId ? Json(*incident->masterId) : Json(nullptr)}};
  });
}

Prepared activateStrategicOp(World& world, Args& args) {
  args.require("masterId");
  std::string masterId;
  args.string("masterId", masterId);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  // The closure dereferences the event it looks up after activation, so an unknown id has to be
  // stopped here.
  if (!findCommandEvent(world.state, masterId)) return Prepared::refuse("Unknown command event: " + masterId + ".");
  return Prepared::accept([masterId](World& w) {
    activateStrategic(w, masterId);
    return Json{{"masterId", masterId}, {"strategic", findCommandEvent(w.state, masterId)->strategic}};
  });
}

Json commandDrawerPanel(World& world) { return commandDrawerView(world.state); }
Json majorIncidentPanel(World& world) { return majorIncidentPanelView(world.state); }

}  // namespace

const std::vector<OperationEntry>& fireOperations() {
  // Built once, on the first call; later calls return a reference to the same table.
  static const std::vector<OperationEntry> entries{
      {"dispatchAdditionalFireUnits", makePumpsOp},
      {"dispatchRescueUnit", makeRescueOp},
      {"declareMajorIncident", declareMajorOp},
      {"activateStrategic", activateStrategicOp},
  };
  return entries;
}

const std::vector<PanelEntry>& firePanels() {
  static const std::vector<PanelEntry> entries{{"commandDrawer", commandDrawerPanel},
                                               {"majorIncident", majorIncidentPanel}};
  return entries;
}

}  // namespace korvane
