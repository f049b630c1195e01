// The incident lifecycle: line states, deterioration with its three outcomes,
// abandonment and redials.
#include <algorithm>
#include <cstdio>

#include "calls/call_support.h"
#include "korvane/cad.h"
#include "korvane/calls.h"
#include "korvane/session.h"

namespace korvane {

// Fills in a line state only when none is set, so an existing one is never overwritten. Abandoned
// or ended is tested before answered: a call that was answered and has since ended becomes
// Disconnected, not Connected.
void normaliseLineState(Incident& inc) {
  if (!inc.lineState.empty()) return;
  if (inc.abandoned || inc.ended) inc.lineState = LineState::Disconnected;
  else if (inc.answered) inc.lineState = LineState::Connected;
  else inc.lineState = LineState::Ringing;
}

// Requires an explicit Connected state, so an incident with an empty line state fails here until
// normaliseLineState has run.
bool canTalkToCallV16(const Incident& inc) {
  return inc.answered && inc.lineState == LineState::Connected && !inc.ended && !inc.abandoned && !inc.remoteHandled;
}

// Only a call that was answered and then lost can produce a callback. Abandoned calls are excluded
// because they come back through the redial path in updateAbandonment.
bool callbackEligibleV16(const Incident& inc) {
  return inc.answered && (inc.lineState == LineState::Disconnected || inc.ended) && !inc.abandoned;
}

// An unknown id or an already disconnected line is a no-op, so a repeated call adds no second
// conversation or timeline entry.
void disconnectCallerV16(World& world, std::string_view incidentId, std::string_view reason) {
  Incident* inc = findIncident(world.state, incidentId);
  if (!inc || inc->lineState == LineState::Disconnected) return;
  inc->lineState = LineState::Disconnected;
  inc->ended = true;
  // Only this exact status is replaced; any other text, such as the condition-changed status set
  // by updateIncidents, is kept.
  if (inc->status == "CALL ACTIVE") inc->status = "CAD OPEN • CALL DISCONNECTED";
  inc->conversation.emplace_back("system", std::string(reason));
  addWorldTimeline(world, *inc, "evolution", reason);
  calls::repaint(world, {Panel::Call, Panel::All});
}

// Applies each scripted deterioration once, when the incident is old enough, then picks one of
// three outcomes from the line state: a live update, a new callback incident, or just a timeline
// note.
void updateIncidents(World& world) {
  GameState& s = world.state;
  // A callback created here is appended after the snapshot and waits for the
  // next step (it never deteriorates anyway).
  const std::size_t count = s.incidents.size();
  for (std::size_t i = 0; i < count; ++i) {
    Incident& inc = s.incidents[i];
    // Duplicates and callbacks stand for an event that another incident already carries, so they
    // do not deteriorate by themselves.
    if (inc.closed || inc.duplicateOf || inc.callbackOf || inc.deteriorated || !inc.deterioration) continue;
    // With createdAt 100 and after 60, the incident is skipped at elapsed 159 and deteriorates at
    // 160.
    if (s.shiftElapsed - inc.createdAt < inc.deterioration->after) continue;

    // Set before the outcome is chosen, so the new facts are added once even if no callback can be
    // spawned.
    inc.deteriorated = true;
    for (const auto& fact : inc.deterioration->newFacts) inc.truth.push_back(fact);
    if (!inc.deterioration->priority.empty()) inc.expectedPriority = inc.deterioration->priority;
    // Both predicates below read the line state, so an empty one has to be filled in first.
    normaliseLineState(inc);

    // Copied because spawning a callback appends to the incident list, after which a reference
    // into it may no longer be valid.
    const std::string id = inc.id;
    if (canTalkToCallV16(inc)) {
      std::string text = inc.deterioration->callback.empty() ? "The caller reports the condition has changed."
                                                             : inc.deterioration->callback;
      inc.conversation.emplace_back("caller", "UPDATE: " + text);
      addWorldTimeline(world, inc, "evolution", "Caller updated control while remaining on the line: " + text);
      inc.status = "CALL ACTIVE • CONDITION CHANGED";
      world.addLog(id + " — CONDITION CHANGED WHILE CALLER CONNECTED");
      world.showBanner(id + ": caller reports a change in condition.");
      calls::repaint(world, {Panel::Call, Panel::Queue});
    } else if (callbackEligibleV16(inc)) {
      const std::string patient = inc.patient;
      SpawnOptions callback;
      callback.forcedKey = inc.templateKey;
      callback.callback = true;
      // spawnIncident appends: `inc` is not used past this point.
      if (auto created = spawnIncident(world, callback)) {
        Incident* added = findIncident(s, *created);
        // Ties the callback to its source and also makes the skip test above pass over it in later
        // steps.
        added->callbackOf = id;
        added->lineState = LineState::Ringing;
        world.addLog(id + " — DISCONNECTED CALLER CALLBACK TRIGGERED");
        world.showBanner("CALLBACK RECEIVED: " + patient + "'s condition has changed.");
      }
    } else {
      addWorldTimeline(world, inc, "evolution",
                       "Condition changed, but no connected caller was available to update control.");
    }
  }
}

// Copies the abandoned incident whole, so the scenario (caller, address, truth, expected grading)
// carries over, then clears what belongs to the handling of the old call. Returns the new id, or
// nothing when the abandoned id is unknown.
std::optional<std::string> v22CreateRedial(World& world, std::string_view abandonedId) {
  GameState& s = world.state;
  const Incident* abandoned = findIncident(s, abandonedId);
  if (!abandoned) return std::nullopt;
  Incident redial = *abandoned;
  char serial[16];
  std::snprintf(serial, sizeof serial, "%05d", s.nextIncidentNumber++);
  // The prefix is the first three letters of the service: with the counter at 42, POLICE gives
  // "POL-00042", and an empty service gives "999-00042".
  redial.id = (redial.service.empty() ? std::string("999") : redial.service.str().substr(0, 3)) + "-" + serial;
  // Restarts the age of the call, so the 90-second wait before it can be abandoned again counts
  // from the redial.
  redial.createdAt = s.shiftElapsed;
  redial.status = "REDIAL WAITING";
  redial.answered = redial.remoteHandled = redial.ended = redial.abandoned = redial.closed = false;
  redial.lineState = LineState::Ringing;
  redial.askedKeys.clear();
  redial.conversation.clear();
  redial.unitIds.clear();
  redial.cad.clear();
  redial.selectedType.clear();
  redial.selectedPriority.clear();
  redial.duplicateOf.reset();
  redial.callbackOf.reset();
  redial.redialDue.reset();
  redial.handlerStationId.reset();
  redial.handlerPlayerId.reset();
  redial.redialCreated = false;
  redial.redialOf = abandoned->id;
  // A new call: nothing has been saved on its CAD yet, so the handler can
  // record the classification the abandoned call had.
  redial.lastCadSignature.reset();
  clearCadFeedback(redial);
  // Routed as the abandoned call was, unless it re-enters the 999 gateway:
  // the redial is marked afresh with the abandoned call's source, so a public
  // call waits at an active gateway again.
  redial.gatewayPending = false;
  redial.routingService = abandoned->routingService ? *abandoned->routingService : abandoned->service.str();
  redial.gatewayRequestedService = abandoned->service.str();
  redial.opener = "REDIAL: " + abandoned->opener;
  // These copies are taken before the append: the redial is moved from, and the abandoned pointer
  // may be left dangling when the list grows.
  const std::string abandonedIdCopy = abandoned->id;
  const std::string id = redial.id;
  const std::string address = redial.address;
  // Read before the field is cleared, because markIncidentOrigin needs it below; a call without a
  // recorded source counts as a public one.
  const std::string source = redial.callSource.value_or("PUBLIC_999");
  redial.callSource.reset();

  s.incidents.push_back(std::move(redial));
  markIncidentOrigin(world, s.incidents.back(), source);
  if (s.stats) {
    s.stats->callsReceived++;
    s.stats->redials = s.stats->redials.value_or(0) + 1;
  }
  world.addLog(id + " — CALLER REDIALLED AFTER " + abandonedIdCopy + " ABANDONED");
  world.showBanner("REDIAL RECEIVED: " + address);
  return id;
}

// Handles two stages for each incident: a waiting call may be abandoned, and an abandoned call
// whose redial time has come gets its redial. The count is fixed up front, so redials appended
// during the loop wait for the next step.
void updateAbandonment(World& world) {
  GameState& s = world.state;
  const std::size_t count = s.incidents.size();
  // About 0.2 % per sim-second at every speed: faster speeds take fewer steps.
  const double chance = 0.0005 * std::max(1, s.speed);
  for (std::size_t i = 0; i < count; ++i) {
    Incident& inc = s.incidents[i];
    // The random draw comes last, so a number is consumed only for calls that have waited over 90
    // seconds. Moving it forward would shift the random sequence for everything else. At speed 4
    // the chance is 0.002 per step.
    if (!inc.closed && !inc.answered && !inc.remoteHandled && !inc.abandoned &&
        s.shiftElapsed - inc.createdAt > 90 && world.random() < chance) {
      inc.abandoned = true;
      inc.ended = true;
      inc.lineState = LineState::Disconnected;
      inc.status = "ABANDONED";
      // A draw of 0.5 puts the redial 60 seconds after the abandonment.
      inc.redialDue = s.shiftElapsed + 30 + world.random() * 60;
      inc.redialCreated = false;
      if (s.stats) s.stats->callsAbandoned++;
      world.addLog(inc.id + " — CALLER ABANDONED / REDIAL POSSIBLE");
    }
    Incident& again = s.incidents[i];
    if (again.abandoned && again.redialDue && *again.redialDue <= s.shiftElapsed && !again.redialCreated.value_or(false)) {
      // Marked before the redial is created, since that call appends to the list and this
      // reference may not survive it. The flag also limits each abandoned call to one redial.
      again.redialCreated = true;
      const std::string id = again.id;
      v22CreateRedial(world, id);
    }
  }
}

}  // namespace korvane
