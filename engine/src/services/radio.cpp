// Radio traffic: the message record, talkgroups, sending, acknowledgement and
// misses. The action buttons are in radio_actions.cpp.
#include <utility>

#include "korvane/calls.h"
#include "korvane/dispatch.h"
#include "korvane/services.h"
#include "korvane/session.h"
#include "korvane/training.h"

namespace korvane {
namespace {

void repaintRadio(World& world) { world.repaint({Panel::Radio}); }

// The service of a unit of this shift, or nullopt when the sender is not one.
std::optional<std::string> unitService(const GameState& state, std::string_view unitId) {
  // Senders such as "CONTROL" need not be units, so a failed lookup is a normal result here and
  // lets channelFor try the incident instead.
  const Unit* unit = findUnit(state, unitId);
  return unit ? std::optional<std::string>(unit->service.str()) : std::nullopt;
}

// The match is exact, and AMB-OPS is the fallback: any other text, the empty one included, ends
// there.
std::string serviceTalkgroup(std::string_view service) {
  if (service == "POLICE") return "POL-OPS";
  if (service == "FIRE") return "FIRE-OPS";
  return "AMB-OPS";
}

}  // namespace

// The radio panel builds its filter options from this list, and setRadioChannelOp accepts only
// these names or the all-talkgroups value.
const std::vector<std::string> TALKGROUPS{"AMB-OPS", "POL-OPS", "FIRE-OPS", "COMMAND"};

// ------------------------------------------------------------- sending ---

const std::vector<RadioAction>& radioActionKeys() {
  static const std::vector<RadioAction> keys{
      {"ASSIGN BACKUP", ACTION_BACKUP},     {"CREATE AMB CAD", ACTION_AMBULANCE},
      {"CREATE POL CAD", ACTION_POLICE},    {"MAKE PUMPS 4", ACTION_MAKE_PUMPS_4},
      {"MAKE RESCUE", ACTION_MAKE_RESCUE},
  };
  return keys;
}

RadioAction radioButton(std::string_view actionKey) {
  for (const auto& entry : radioActionKeys()) {
    if (entry.action == actionKey) return entry;
  }
  // An unknown key is not an error: the caller gets the key back with an empty label.
  return {"", std::string(actionKey)};
}

// The sender decides before the incident does: a police unit reporting on a fire incident still
// speaks on POL-OPS. The incident's service counts only when the sender is not a known unit, and
// with neither the message goes to AMB-OPS.
std::string channelFor(const GameState& state, std::string_view unitId,
                       const std::optional<std::string>& incidentId) {
  if (unitId == "COMMAND" || unitId == "CONTROL") return "COMMAND";
  if (auto service = unitService(state, unitId)) return serviceTalkgroup(*service);
  const Incident* incident = incidentId ? findIncident(state, *incidentId) : nullptr;
  return serviceTalkgroup(incident ? incident->service.text() : std::string_view());
}

RadioMessage addRadioMessage(World& world, std::string_view unitId, std::optional<std::string> incidentId,
                             std::string_view text, std::string_view type, std::vector<RadioAction> actions,
                             std::optional<std::string> channel) {
  GameState& s = world.state;
  RadioMessage m;
  // The message takes the current number and the counter then moves on: with nextRadioId at 8 it
  // gets id 8 and the next one gets 9.
  m.id = s.nextRadioId++;
  m.unitId = std::string(unitId);
  // The channel must be worked out before the next line, which moves incidentId away while
  // channelFor still needs it. A channel given by the caller is used unchecked.
  m.channel = channel ? std::move(*channel) : channelFor(s, unitId, incidentId);
  m.incidentId = std::move(incidentId);
  m.text = std::string(text);
  m.type = std::string(type);
  m.actions = std::move(actions);
  m.createdAt = s.shiftElapsed;
  // The list stores a copy, so changing the returned message does not alter the stored one; use
  // findRadioMessage for that.
  s.radioMessages.push_back(m);
  repaintRadio(world);
  if (s.audioCues) world.effect(EffectKind::Audio, {{"cue", m.type == "urgent" ? "alert" : "radio"}});
  return m;
}

// -------------------------------------------------------------- lookups ---

RadioMessage* findRadioMessage(GameState& state, int id) {
  for (auto& m : state.radioMessages) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

const RadioMessage* findRadioMessage(const GameState& state, int id) {
  // The search changes nothing, so const is cast away just to share the loop, and the result is
  // const again on return.
  return findRadioMessage(const_cast<GameState&>(state), id);
}

const RadioMessage* oldestOpenRadioMessage(const GameState& state) {
  const RadioMessage* oldest = nullptr;
  for (const auto& m : state.radioMessages) {
    // The strict comparison keeps the first in the list on a tie: with open messages created at
    // 40, 25 and 25, the second is returned.
    if (!m.ack && (!oldest || m.createdAt < oldest->createdAt)) oldest = &m;
  }
  return oldest;
}

int openRadioCount(const GameState& state) {
  int count = 0;
  // Missed messages still count as open until they are acknowledged.
  for (const auto& m : state.radioMessages) count += m.ack ? 0 : 1;
  return count;
}

// ------------------------------------------------------- acknowledgement ---

AckOutcome ackRadio(World& world, int radioId) {
  GameState& s = world.state;
  // 1. A workstation of a shared shift asks the session authority, whose
  //    answer (or refusal banner) arrives through the shared-shift transport.
  if (isSharedShiftWorkstation(s)) {
    // A workstation returns here without touching its own message, statistics or log.
    world.effect(EffectKind::RemoteAction, {{"action", "ACK_RADIO"}, {"data", {{"radioId", radioId}}}});
    return AckOutcome::SentToAuthority;
  }
  // 2. The kernel checks the station's ACK_RADIO permission; a refusal has
  //    already put up its banner.
  if (!submitLocalCommand(world, {{"type", "ACK_RADIO"}, {"radioId", radioId}}).ok) return AckOutcome::Refused;
  // 3.
  RadioMessage* m = findRadioMessage(s, radioId);
  // A message that is gone or already acknowledged stops here, so that a second acknowledgement is
  // neither counted nor logged.
  if (!m || m->ack) return AckOutcome::Unchanged;
  m->ack = true;
  if (s.stats) s.stats->radioAcked++;
  world.addLog("RADIO ACK — " + m->unitId);
  repaintRadio(world);
  // 4.
  advanceTutorialByEvent(world, "radio_acked");
  // 5.
  syncKernel(world);
  return AckOutcome::Acknowledged;
}

// --------------------------------------------------------------- misses ---

void updateRadioMisses(World& world) {
  GameState& s = world.state;
  bool changed = false;
  for (auto& m : s.radioMessages) {
    // The wait must exceed the limit, so a message exactly RADIO_MISS_SECONDS old is not yet
    // missed. The missed flag keeps each message from being counted and logged again on later
    // calls.
    if (m.ack || m.missed || !(s.shiftElapsed - m.createdAt > RADIO_MISS_SECONDS)) continue;
    // Only missed is set; ack stays false, so the message remains open and can still be
    // acknowledged.
    m.missed = true;
    if (s.stats) s.stats->radioMissed++;
    world.addLog("MISSED RADIO MESSAGE — " + m.unitId);
    changed = true;
  }
  // One redraw after the loop covers however many messages were missed, and none happens when
  // nothing changed.
  if (changed) repaintRadio(world);
}

void setRadioChannel(World& world, std::string_view channel) {
  // The name is stored without a check; setRadioChannelOp does the checking before it calls this.
  world.state.radioChannel = std::string(channel);
  repaintRadio(world);
}

}  // namespace korvane
