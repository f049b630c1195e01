// Operations of radio traffic and system alerts, in the order the operation
// table lists them.
#include <algorithm>

#include "korvane/services.h"
#include "korvane/session.h"
#include "ops/lookup.h"
#include "ops/registry.h"

namespace korvane {
namespace {

const char* outcomeName(AckOutcome outcome) {
  switch (outcome) {
    case AckOutcome::Acknowledged: return "acknowledged";
    case AckOutcome::SentToAuthority: return "sentToAuthority";
    case AckOutcome::Refused: return "refused";
    case AckOutcome::Unchanged: return "unchanged";
  }
  // This is reached only by a value outside the listed outcomes, and gives the function a result
  // on every path.
  return "unchanged";
}

// Here acked means acknowledged locally and now: a request passed to the authority gives acked
// false with outcome "sentToAuthority", and a repeated one gives false with "unchanged".
Json ackResult(int radioId, AckOutcome outcome) {
  return {{"radioId", radioId}, {"acked", outcome == AckOutcome::Acknowledged}, {"outcome", outcomeName(outcome)}};
}

// Reads a required whole-number id argument naming an existing record.
template <typename Find>
int recordId(Args& args, const char* name, const char* what, Find exists, std::string& error) {
  args.require(name);
  int id = 0;
  args.integer(name, id);
  if (!args.error().empty()) {
    // A failed read returns 0 and an unknown record returns the id itself, so callers must judge
    // by error and not by the number.
    error = args.error();
    return 0;
  }
  if (!exists(id)) error = std::string("Unknown ") + what + ": " + std::to_string(id) + ".";
  return id;
}

// The acknowledgement's checks: the kernel's (ACK_RADIO), then a message
// already acknowledged stops quietly. A shared-shift workstation forwards it.
Prepared checkAck(World& world, int id) {
  // A workstation skips both local checks, because ackRadio will only forward the request and the
  // authority gives the answer.
  if (!isSharedShiftWorkstation(world.state)) {
    if (auto refused = refusedBySession(world, {{"type", "ACK_RADIO"}, {"radioId", id}})) return *refused;
    // The id must name an existing message, since the lookup is dereferenced at once; both callers
    // have just found it.
    if (findRadioMessage(world.state, id)->ack) {
      return Prepared::refuseQuietly("Radio message " + std::to_string(id) + " is already acknowledged.");
    }
  }
  // Acceptance does not fix the outcome: ackRadio makes its own checks when the step runs and can
  // still report refused or unchanged.
  return Prepared::accept([id](World& w) { return ackResult(id, ackRadio(w, id)); });
}

Prepared ackRadioOp(World& world, Args& args) {
  std::string error;
  int id = recordId(args, "radioId", "radio message",
                    [&](int i) { return findRadioMessage(world.state, i) != nullptr; }, error);
  if (!error.empty()) return Prepared::refuse(error);
  return checkAck(world, id);
}

// Keyboard R: the oldest open message of any talkgroup; nothing when the
// queue is empty.
Prepared ackOldestRadioOp(World& world, Args&) {
  const RadioMessage* oldest = oldestOpenRadioMessage(world.state);
  if (!oldest) return Prepared::refuseQuietly("No radio message is waiting.");
  // The message is chosen now and only its id is passed on, so the accepted step acknowledges this
  // one even if the queue has changed by then.
  return checkAck(world, oldest->id);
}

Prepared radioActionOp(World& world, Args& args) {
  std::string error;
  int id = recordId(args, "radioId", "radio message",
                    [&](int i) { return findRadioMessage(world.state, i) != nullptr; }, error);
  if (!error.empty()) return Prepared::refuse(error);
  args.require("action");
  std::string action;
  args.string("action", action);
  // The action is read only after the id has proved good, so when both are wrong the caller hears
  // about the id first.
  if (!args.error().empty()) return Prepared::refuse(args.error());
  const auto& keys = radioActionKeys();
  // The comparison is with the action keys, not the button labels, so "ASSIGN BACKUP" is not
  // matched by its label.
  bool known = std::any_of(keys.begin(), keys.end(), [&](const RadioAction& k) { return k.action == action; });
  if (!known) {
    return Prepared::refuse("Unknown radio action: " + action +
                            ". Use backup, ambulance, police, make_pumps_4 or make_rescue.");
  }
  return Prepared::accept([id, action](World& w) {
    bool done = radioAction(w, id, action);
    // The message is looked up afresh because radioAction can add messages to the list. Done and
    // ack are separate answers: a press on a message already acknowledged gives done false and ack
    // true.
    const RadioMessage* m = findRadioMessage(w.state, id);
    return Json{{"radioId", id}, {"action", action}, {"done", done}, {"ack", m && m->ack}};
  });
}

Prepared setRadioChannelOp(World&, Args& args) {
  args.require("channel");
  std::string channel;
  args.string("channel", channel);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  // The value for all talkgroups is tested apart from the list of real ones. Names must match
  // exactly, so "pol-ops" is refused.
  if (channel != ALL_TALKGROUPS && std::find(TALKGROUPS.begin(), TALKGROUPS.end(), channel) == TALKGROUPS.end()) {
    return Prepared::refuse("Unknown talkgroup: " + channel + ". Use ALL, AMB-OPS, POL-OPS, FIRE-OPS or COMMAND.");
  }
  return Prepared::accept([channel](World& w) {
    setRadioChannel(w, channel);
    return Json{{"radioChannel", w.state.radioChannel}};
  });
}

Prepared ackAlertOp(World& world, Args& args) {
  std::string error;
  int id = recordId(args, "alertId", "system alert",
                    [&](int i) { return findSystemAlert(world.state, i) != nullptr; }, error);
  if (!error.empty()) return Prepared::refuse(error);
  // An alert that exists is always accepted, and acked passes on what ackAlert returns.
  return Prepared::accept([id](World& w) { return Json{{"alertId", id}, {"acked", ackAlert(w, id)}}; });
}

}  // namespace

const std::vector<OperationEntry>& radioOperations() {
  // The names are a contract with the panels: the buttons and the channel filter carry "ackRadio",
  // "radioAction", "setRadioChannel" and "ackAlert" as text, so a rename here must be made there
  // too.
  static const std::vector<OperationEntry> entries{
      {"ackRadio", ackRadioOp},
      {"ackOldestRadio", ackOldestRadioOp},
      {"radioAction", radioActionOp},
      {"setRadioChannel", setRadioChannelOp},
      {"ackAlert", ackAlertOp},
  };
  return entries;
}

}  // namespace korvane
