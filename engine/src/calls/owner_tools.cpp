// The System Owner's developer tools: test controls over one incident that the
// client offers only to an authenticated owner after the game server has
// authorised the action. The engine trusts that check; what it enforces is
// the world's side: an incident to act on, and no world changes on a
// workstation of a shared shift (the authority owns that world).
//
//   engine.run("ownerViewTrueState", {});                       // the selected incident
//   engine.run("ownerForceDeterioration", {{"incidentId", id}}); // {"message": "Forced the ..."}
#include "calls/call_support.h"
#include "korvane/calls.h"
#include "ops/registry.h"

namespace korvane {
namespace {

constexpr const char* WORKSTATION_REFUSAL =
    "World mutation tools are available only on the authoritative host workstation.";
constexpr const char* FORCED_TRUTH = "SYSTEM OWNER TEST: forced deterioration.";
constexpr const char* FORCED_TIMELINE = "System Owner forced a test deterioration.";
constexpr const char* DISCONNECT_REASON = "System Owner test: caller disconnected.";

// A workstation of a shared shift only shows the authority's world.
bool sharedWorkstation(const GameState& state) {
  return state.multiplayerRole == MultiplayerRole::Guest || state.dedicatedMode;
}

// The incident a tool acts on: `incidentId`, else the player's selection.
// Empty with `error` set when there is none (`missing` is the text for that).
std::string toolIncident(World& world, Args& args, const char* missing, std::string& error) {
  std::optional<std::string> id;
  args.optionalString("incidentId", id);
  if (!args.error().empty()) {
    error = args.error();
    return "";
  }
  if (!id) id = world.state.selectedIncidentId;
  if (!id) {
    error = missing;
    return "";
  }
  if (!findIncident(world.state, *id)) {
    error = "Unknown incident: " + *id + ".";
    return "";
  }
  return *id;
}

Json orNull(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// Everything the caller does not tell the call handler, in one record.
Json trueState(const Incident& inc) {
  Json record = toJson(inc);
  auto field = [&record](const char* name) { return record.contains(name) ? record[name] : Json(nullptr); };
  return {{"id", inc.id},
          {"service", inc.service},
          {"routingService", orNull(inc.routingService)},
          {"expectedType", inc.expectedType},
          {"expectedPriority", inc.expectedPriority},
          {"truth", inc.truth},
          {"proceduralRisk", orNull(inc.proceduralRisk)},
          {"callerPersonality", inc.callerPersonality},
          {"evolutionPlan", inc.evolutionPlan},
          {"deterioration", field("deterioration")},
          {"deteriorated", inc.deteriorated},
          {"policeMeta", field("policeMeta")},
          {"fireMeta", field("fireMeta")},
          {"gatewayPending", inc.gatewayPending.value_or(false)},
          {"duplicateOf", orNull(inc.duplicateOf)},
          {"callbackOf", orNull(inc.callbackOf)}};
}

Prepared viewTrueStateOp(World& world, Args& args) {
  std::string error;
  std::string id = toolIncident(world, args, "No incident is selected.", error);
  if (!error.empty()) return Prepared::refuse(error);
  return Prepared::accept([id](World& w) { return trueState(*findIncident(w.state, id)); });
}

// With a scripted deterioration the incident takes its own path (live update,
// callback or a timeline note); without one it is made Critical by hand.
Prepared forceDeteriorationOp(World& world, Args& args) {
  std::string error;
  std::string id = toolIncident(world, args, "Select an incident first.", error);
  if (!error.empty()) return Prepared::refuse(error);
  if (sharedWorkstation(world.state)) return Prepared::refuse(WORKSTATION_REFUSAL);
  return Prepared::accept([id](World& w) {
    Incident& inc = *findIncident(w.state, id);
    if (inc.deterioration) {
      inc.deteriorated = false;
      inc.createdAt = w.state.shiftElapsed - inc.deterioration->after;
      updateIncidents(w);
      calls::repaint(w, {Panel::All});
      return Json{{"message", "Forced the configured deterioration path for " + id + "."}};
    }
    inc.expectedPriority = "Critical";
    inc.deteriorated = true;
    inc.truth.emplace_back(FORCED_TRUTH);
    addWorldTimeline(w, inc, "evolution", FORCED_TIMELINE);
    calls::repaint(w, {Panel::All});
    return Json{{"message", "No authored deterioration existed, so " + id + " was forced to Critical for testing."}};
  });
}

Prepared disconnectCallerOp(World& world, Args& args) {
  std::string error;
  std::string id = toolIncident(world, args, "Select an incident first.", error);
  if (!error.empty()) return Prepared::refuse(error);
  if (sharedWorkstation(world.state)) return Prepared::refuse(WORKSTATION_REFUSAL);
  return Prepared::accept([id](World& w) {
    disconnectCallerV16(w, id, DISCONNECT_REASON);
    return Json{{"message", "Caller on " + id + " disconnected for testing."}};
  });
}

}  // namespace

const std::vector<OperationEntry>& ownerOperations() {
  static const std::vector<OperationEntry> entries{
      {"ownerViewTrueState", viewTrueStateOp},
      {"ownerForceDeterioration", forceDeteriorationOp},
      {"ownerDisconnectCaller", disconnectCallerOp},
  };
  return entries;
}

}  // namespace korvane
