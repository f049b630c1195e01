// Operations of call generation and call handling, in the order the
// operation table lists them. An incident id left out means the player's
// selected incident.
#include "korvane/calls.h"
#include "ops/lookup.h"
#include "ops/registry.h"

namespace korvane {
namespace {

// The incident an operation acts on: the named argument, else the selection.
// Empty with the refusal text in `error` when there is none.
std::string targetIncident(World& world, Args& args, const char* name, std::string& error) {
  std::optional<std::string> id;
  args.optionalString(name, id);
  if (!args.error().empty()) {
    error = args.error();
    return "";
  }
  if (!id) id = world.state.selectedIncidentId;
  if (!id) {
    error = "No call is selected; give '" + std::string(name) + "'.";
    return "";
  }
  if (!findIncident(world.state, *id)) {
    error = "Unknown incident: " + *id + ".";
    return "";
  }
  return *id;
}

Prepared selectIncidentOp(World& world, Args& args) {
  std::string error;
  std::string id = targetIncident(world, args, "id", error);
  if (!error.empty()) return Prepared::refuse(error);
  // Picking up a waiting call answers it: the kernel checks that first.
  const Incident& incident = *findIncident(world.state, id);
  if (!incident.answered && !incident.abandoned) {
    if (auto refused = refusedBySession(world, {{"type", "ANSWER_CALL"}, {"incidentId", id}})) return *refused;
  }
  return Prepared::accept([id](World& w) {
    bool selected = selectIncident(w, id);
    return Json{{"selected", selected}, {"incidentId", id}};
  });
}

Prepared askQuestionOp(World& world, Args& args) {
  std::string error;
  std::string id = targetIncident(world, args, "incidentId", error);
  if (!error.empty()) return Prepared::refuse(error);
  args.require("key");
  std::string key;
  std::optional<std::string> customText;
  args.string("key", key);
  args.optionalString("customText", customText);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  bool known = false;
  for (const auto& q : findIncident(world.state, id)->questions) known = known || q.key == key;
  if (!known) return Prepared::refuse("Incident " + id + " has no question '" + key + "'.");
  return Prepared::accept([id, key, customText](World& w) {
    return Json{{"asked", askQuestion(w, id, key, customText)}};
  });
}

Prepared askFreeQuestionOp(World& world, Args& args) {
  std::string error;
  std::string id = targetIncident(world, args, "incidentId", error);
  if (!error.empty()) return Prepared::refuse(error);
  args.require("text");
  std::string text;
  args.string("text", text);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  return Prepared::accept([id, text](World& w) { return Json{{"asked", askFreeQuestion(w, id, text)}}; });
}

Prepared endCallOp(World& world, Args& args) {
  std::string error;
  std::string id = targetIncident(world, args, "incidentId", error);
  if (!error.empty()) return Prepared::refuse(error);
  return Prepared::accept([id](World& w) { return Json{{"ended", endCall(w, id)}}; });
}

Prepared nextOpenCallOp(World&, Args&) {
  return Prepared::accept([](World& w) {
    auto id = nextOpenCall(w);
    return Json{{"incidentId", id ? Json(*id) : Json(nullptr)}};
  });
}

// A public 999 call now, as the call timer makes them; an unknown key draws
// a random script of the enabled services.
Prepared spawnIncidentOp(World&, Args& args) {
  SpawnOptions options;
  args.optionalString("forcedKey", options.forcedKey);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  return Prepared::accept([options](World& w) {
    auto id = spawnIncident(w, options);
    return Json{{"incidentId", id ? Json(*id) : Json(nullptr)}};
  });
}

Prepared toggleIntelligentRoutingOp(World&, Args&) {
  return Prepared::accept([](World& w) {
    toggleIntelligentRouting(w);
    return Json{{"intelligentRouting", w.state.intelligentRouting}};
  });
}

}  // namespace

const std::vector<OperationEntry>& callOperations() {
  static const std::vector<OperationEntry> entries{
      {"selectIncident", selectIncidentOp},
      {"askQuestion", askQuestionOp},
      {"askFreeQuestion", askFreeQuestionOp},
      {"endCall", endCallOp},
      {"nextOpenCall", nextOpenCallOp},
      {"spawnIncident", spawnIncidentOp},
      {"toggleIntelligentRouting", toggleIntelligentRoutingOp},
  };
  return entries;
}

}  // namespace korvane
