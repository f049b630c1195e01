// Evolutions: the planned changes of a procedural incident, fired on time
// while it stays open (also after the caller hung up or the call was
// abandoned), with their consequences: a new expected priority, a moved
// location, a secondary incident of another service, a fire escalation
// message and extra callers about the same event. Callers with a
// personality may also hang up on their own.
#include <algorithm>
#include <cmath>

#include "korvane/cad.h"
#include "korvane/calls.h"
#include "korvane/services.h"
#include "korvane/session.h"
#include "korvane/world.h"

namespace korvane {
namespace {

void repaintAll(World& world) { world.repaint({Panel::Call, Panel::All}); }

bool enabledService(const GameState& s, std::string_view service) {
  return std::find(s.enabledServices.begin(), s.enabledServices.end(), service) != s.enabledServices.end();
}

// The service an evolution's `secondary` names; the optional ones only with
// world chance 0.65.
std::optional<std::string> secondaryService(World& world, const std::string& secondary) {
  // The three plain names cost no world draw, while the optional ones use one even if the service
  // later turns out to be disabled. Changing that would shift all later draws.
  if (secondary == "ambulance") return "AMBULANCE";
  if (secondary == "police") return "POLICE";
  if (secondary == "fire") return "FIRE";
  if (secondary == "ambulance_optional" || secondary == "police_optional") {
    if (!world.worldDraws().chance(0.65)) return std::nullopt;
    return secondary == "ambulance_optional" ? "AMBULANCE" : "POLICE";
  }
  return std::nullopt;
}

double caller(const Json& personality, const char* name) { return getNumber(personality, name); }

}  // namespace

// Fires each due entry of the open procedural incidents by handing its incident id and plan index
// to handleWorldEvolution, which marks it as fired. Several entries of one incident can fire in
// the same update, in plan order.
void updateLivingWorld(World& world) {
  GameState& s = world.state;
  // Secondary incidents and extra callers are appended behind the snapshot;
  // none of them has a plan of its own that could be due.
  const std::size_t count = s.incidents.size();
  for (std::size_t i = 0; i < count; ++i) {
    const Incident& inc = s.incidents[i];
    if (!inc.procedural.value_or(false) || inc.closed || !inc.evolutionPlan.is_array()) continue;
    // The id is copied because handling an evolution may append to s.incidents and move the
    // records, which leaves `inc` dangling. For the same reason the inner loop reaches the plan
    // through s.incidents[i] on each pass.
    const std::string id = inc.id;
    for (std::size_t j = 0; j < s.incidents[i].evolutionPlan.size(); ++j) {
      const Json& planned = s.incidents[i].evolutionPlan[j];
      if (getBool(planned, "fired") || s.shiftElapsed < getNumber(planned, "triggerAt")) continue;
      handleWorldEvolution(world, id, j);
    }
  }
}

// Applies one planned evolution. Only the existence of the incident and the entry is checked here;
// whether the entry is due, already fired or belongs to a closed incident is for the caller to
// check, as updateLivingWorld does.
void handleWorldEvolution(World& world, std::string_view incidentId, std::size_t planIndex) {
  GameState& s = world.state;
  Incident* inc = findIncident(s, incidentId);
  if (!inc || !inc->evolutionPlan.is_array() || planIndex >= inc->evolutionPlan.size()) return;
  Json& planned = inc->evolutionPlan[planIndex];
  if (!planned.is_object()) return;
  // A copy, because the later steps still read the evolution after new incidents may have moved
  // the record that holds the plan.
  const Json evolution = planned;
  const std::string id = inc->id;
  const std::string text = getString(evolution, "text");
  // 1.
  planned["fired"] = true;
  addWorldTimeline(world, *inc, "evolution", text);
  inc->conversation.emplace_back("system", "UPDATE: " + text);
  // 2.
  if (const Json* priority = member(evolution, "priority"); priority && priority->is_string()) {
    // Only the expectation changes. The operator's selectedPriority stays as it was, and the
    // status text asks for it to be looked at again.
    inc->expectedPriority = priority->get<std::string>();
    inc->status = "UPDATED / REVIEW PRIORITY";
  }
  // 3.
  if (getBool(evolution, "moving")) {
    // Each axis takes its own draw, latitude first. A draw of 0.75 adds 0.002 degrees and a draw
    // of 0.25 takes 0.002 away, so a single move stays within about 0.004 degrees each way.
    inc->lat += (world.worldDraws().random() - 0.5) * 0.008;
    inc->lon += (world.worldDraws().random() - 0.5) * 0.008;
    addWorldTimeline(world, *inc, "evolution", "Incident location has moved from the original report.");
  }
  // 4. May append: `inc` is not used past this point.
  const std::string service = inc->service.str();
  // The result is not needed: if the service is disabled or nothing could be created, the
  // remaining steps still run.
  if (auto secondary = secondaryService(world, getString(evolution, "secondary"))) {
    triggerSecondaryIncident(world, id, *secondary, text);
  }
  // 5.
  if (const Json* pumps = member(evolution, "makePumps"); pumps && pumps->is_number() && service == "FIRE") {
    const std::string number = numberText(pumps->get<double>());
    addRadioMessage(world, "FIRE CONTROL", id, "Incident escalation: make pumps " + number + ". " + text, "urgent",
                    {{"MAKE PUMPS " + number, ACTION_MAKE_PUMPS_4}}, std::string("FIRE-OPS"));
  }
  // 6.
  if (const Json* mass = member(evolution, "massCalls"); mass && mass->is_number()) {
    double pressure = s.worldSettings ? s.worldSettings->massCallerPressure : WorldSettings{}.massCallerPressure;
    int calls = massCallCount(mass->get<double>(), pressure);
    for (int index = 1; index <= calls; ++index) generateMassCall(world, id, index);
  }
  // 7.
  world.showBanner(id + " UPDATE: " + text);
  repaintAll(world);
}

// Picks the template for the fallback spawn in triggerSecondaryIncident. The last line serves
// every service other than ambulance and police, so a new service would get a fire template unless
// it has its own case here.
std::string worldSecondaryTemplate(std::string_view service, std::string_view source) {
  if (service == "AMBULANCE") return source == "proc_rtc_multi" ? "rtc" : "collapse";
  if (service == "POLICE") return source == "proc_house_fire" ? "police_welfare" : "fight";
  return source == "proc_rtc_multi" ? "rtc_trapped" : "fire_alarm";
}

// Tries a linked incident from createLinkedServiceIncident first and spawns one from a template
// only if that yields nothing. Returns the new id, or nothing for a disabled service, an unknown
// source or a failed creation.
std::optional<std::string> triggerSecondaryIncident(World& world, std::string_view sourceId, std::string_view service,
                                                     std::string_view text) {
  GameState& s = world.state;
  if (!enabledService(s, service)) return std::nullopt;
  const Incident* source = findIncident(s, sourceId);
  if (!source) return std::nullopt;
  // Copied before anything is created, since a new incident can invalidate `source`. Both records
  // are looked up again by id afterwards for their timeline entries.
  const std::string templateKey = source->templateKey;
  std::optional<std::string> created = createLinkedServiceIncident(world, sourceId, service, text);
  if (!created) {
    SpawnOptions options;
    options.forcedKey = worldSecondaryTemplate(service, templateKey);
    options.linkedTo = std::string(sourceId);
    created = spawnIncident(world, options);
  }
  if (!created) return std::nullopt;
  if (Incident* origin = findIncident(s, sourceId)) {
    addWorldTimeline(world, *origin, "secondary",
                     std::string(service) + " incident " + *created + " created: " + std::string(text));
  }
  if (Incident* linked = findIncident(s, *created)) {
    addWorldTimeline(world, *linked, "secondary", "Linked from " + std::string(sourceId) + ": " + std::string(text));
  }
  return created;
}

// The result is at least 1, even with zero pressure. For 3 calls at pressure 0.5 the product is
// 1.5, and floor(2.0) gives 2; for 4 at 0.1 it is 0.4, floor(0.9) gives 0 and the minimum makes it
// 1.
int massCallCount(double massCalls, double pressure) {
  // Halves round up, as the game has always rounded them.
  return std::max(1, static_cast<int>(std::floor(massCalls * pressure + 0.5)));
}

// Adds one more caller for an open incident and returns the new id, or nothing if the source is
// gone or closed. The index only numbers the caller in the label, counting from 1 in
// handleWorldEvolution.
std::optional<std::string> generateMassCall(World& world, std::string_view sourceId, int index) {
  GameState& s = world.state;
  const Incident* found = findIncident(s, sourceId);
  if (!found || found->closed) return std::nullopt;
  // 1.
  const Json* picked = proceduralPersonality(world);
  Json personality = picked ? *picked : defaultPersonality();
  if (!picked) personality["label"] = "Additional caller";
  const bool seesIt = world.worldDraws().chance(0.5);
  // 2. A copy of the source with the fields of a new caller.
  const Incident& source = *findIncident(s, sourceId);
  // Whatever is not overwritten below stays as in the source, such as address, coordinates,
  // expected type and questions. A new Incident field that belongs to one call rather than to the
  // event must therefore be reset here too.
  Incident call = source;
  call.id = incidentId(source.service.text(), s.nextIncidentNumber++);
  call.caller = getString(personality, "label") + " • caller " + std::to_string(index);
  call.opener = "I'm calling about the emergency at " + source.address + ". " +
                (seesIt ? "I can see it from here." : "Other people are already calling.");
  call.createdAt = s.shiftElapsed;
  call.status = "POSSIBLE DUPLICATE";
  call.answered = call.ended = call.abandoned = call.closed = false;
  // Nobody has this caller on a line yet.
  call.remoteHandled = false;
  call.handledByAI.reset();
  call.handlerStationId.reset();
  call.handlerPlayerId.reset();
  call.answerCounted.reset();
  call.conversation.clear();
  call.cad.clear();
  call.selectedType.clear();
  call.selectedPriority.clear();
  call.lastCadSignature.reset();
  clearCadFeedback(call);
  call.serviceCad = nullptr;
  call.unitIds.clear();
  call.duplicateOf = source.id;
  call.callbackOf.reset();
  // Duplicates of duplicates keep one common master: if B duplicates A and C duplicates B, C has
  // duplicateOf B but masterId A. A source without a master becomes its own master further down.
  call.masterId = source.masterId ? source.masterId : std::optional<std::string>(source.id);
  call.linkedIds = {source.id};
  call.worldTimeline.clear();
  call.hasTimeline = false;
  // An empty plan keeps updateLivingWorld from firing the source's evolutions a second time
  // through this copy.
  call.evolutionPlan = Json::array();
  call.procedural = true;
  call.callerPersonality = personality;
  call.lineState = LineState::Ringing;
  // Both ids are copied because `call` is moved into the list below, and growing the list can
  // invalidate `source` and `origin`.
  const std::string id = call.id;
  const std::string sourceIdText = source.id;
  addWorldTimeline(world, call, "masscall", "Additional caller reporting master incident " + sourceIdText + ".");
  // 3.
  Incident& origin = *findIncident(s, sourceId);
  if (!origin.masterId) origin.masterId = origin.id;
  origin.linkedIds.push_back(id);
  addWorldTimeline(world, origin, "masscall", "Additional 999 call " + id + " received from another witness.");
  // 4. No sound, no repaint, no selection of its own.
  s.incidents.push_back(std::move(call));
  if (s.stats) s.stats->callsReceived++;
  world.addLog("MULTIPLE CALLER — " + id + " POSS DUP " + sourceIdText);
  // 5. It carries the source's routing already, so the marking keeps it.
  markIncidentOrigin(world, s.incidents.back(), "PUBLIC_999");
  return id;
}

// Gives each answered, open procedural call that can still be talked to one chance per update to
// drop. Other calls use no draw.
void updateCallerDisconnects(World& world, double dt) {
  GameState& s = world.state;
  for (std::size_t i = 0; i < s.incidents.size(); ++i) {
    const Incident& inc = s.incidents[i];
    if (!inc.answered || inc.closed || !inc.procedural.value_or(false) || !inc.callerPersonality.is_object() ||
        !canTalkToCallV16(inc)) {
      continue;
    }
    const Json& p = inc.callerPersonality;
    // The risk is per unit of dt. Cooperation 0.3, aggression 0.8, intoxication 0 and panic 0.5
    // give 0.00056 + 0.00028 + 0 + 0.00006 = 0.0009, so a dt of 2 makes the chance 0.0018.
    double risk = (1 - caller(p, "cooperation")) * 0.0008 + caller(p, "aggression") * 0.00035 +
                  caller(p, "intoxication") * 0.0002 + caller(p, "panic") * 0.00012;
    if (world.worldDraws().chance(risk * dt)) {
      const std::string id = inc.id;
      disconnectCallerV16(world, id, UNEXPECTED_DISCONNECT_REASON);
    }
  }
}

}  // namespace korvane
