// Call handling: answering a call from the queue, scripted and typed
// questions, ending or parking the call, and moving to the next open call.
//
// On a workstation of a shared shift each of these goes to the session
// authority instead (TAKE_CALL, ASK_QUESTION, ASK_FREE_QUESTION, END_CALL);
// that branch joins with shared shifts and is marked where it belongs.
#include <algorithm>

#include "calls/call_support.h"
#include "korvane/cad.h"
#include "korvane/calls.h"
#include "korvane/routes.h"
#include "korvane/session.h"
#include "korvane/training.h"
#include "korvane/workstation.h"

namespace korvane {

void refreshLiveEstimates(World& world, std::string_view incidentId) {
  const Incident* incident = findIncident(world.state, incidentId);
  if (!incident) return;
  std::vector<EtaPlace> candidates, hospitals;
  for (const auto& unit : world.state.units) {
    if (unit.status == UnitStatus::Available && unit.service == incident->service) {
      candidates.push_back({unit.id, unit.lat, unit.lon});
    }
  }
  for (const auto& hospital : world.state.hospitals) hospitals.push_back({hospital.id, hospital.lat, hospital.lon});
  refreshNearestLiveEta(world, *incident, candidates);
  incident = findIncident(world.state, incidentId);
  if (incident) refreshHospitalLiveEtas(world, *incident, hospitals);
}

namespace {

constexpr const char* NOT_CONNECTED = "The caller is no longer connected.";
constexpr const char* ALREADY_DISCONNECTED = "This call is already disconnected.";
constexpr const char* END_CALL_REASON = "Call ended / caller disconnected. Incident remains open on CAD.";

const Question* findQuestion(const Incident& inc, std::string_view key) {
  for (const auto& q : inc.questions) {
    if (q.key == key) return &q;
  }
  return nullptr;
}

// The handler's line and the scripted answer. Asking again (by typed text)
// counts again but the key is listed once.
void putQuestion(World& world, Incident& inc, const Question& question, const std::string& handlerText) {
  inc.conversation.emplace_back("operator", handlerText);
  inc.conversation.emplace_back("caller", question.answer);
  if (std::find(inc.askedKeys.begin(), inc.askedKeys.end(), question.key) == inc.askedKeys.end()) {
    inc.askedKeys.push_back(question.key);
  }
  if (world.state.stats) world.state.stats->questionsAsked++;
  calls::repaint(world, {Panel::Call});
  // The supervisor panel repaints with the CAD subsystem.
}

}  // namespace

bool selectIncident(World& world, std::string_view incidentId) {
  GameState& s = world.state;
  const std::string id(incidentId);
  // 1. Shared-shift workstation: local selection plus TAKE_CALL to the authority.
  if (!findIncident(s, id)) return false;
  if (isSharedShiftWorkstation(s)) {
    Incident& copy = *findIncident(s, id);
    s.selectedIncidentId = id;
    clearCadFeedback(copy);
    noteIncidentSelected(world, id);
    calls::repaint(world, {Panel::All});
    if (!copy.answered && !copy.closed) sendRemoteAction(world, "TAKE_CALL", {{"incidentId", id}});
    return true;
  }
  // 2.
  normaliseLineState(*findIncident(s, id));
  // 3. The kernel checks the answer first; a refusal leaves the selection as it was.
  {
    const Incident& inc = *findIncident(s, id);
    if (!inc.answered && !inc.abandoned) {
      CommandResult result = submitLocalCommand(world, {{"type", "ANSWER_CALL"}, {"incidentId", id}});
      if (!result.ok) return false;
    }
  }
  // 4. Select, and answer a waiting call.
  Incident& inc = *findIncident(s, id);
  s.selectedIncidentId = id;
  if (!inc.answered && !inc.abandoned) {
    inc.answered = true;
    inc.status = "CALL ACTIVE";
    if (s.stats) s.stats->callsAnswered++;
    inc.conversation.emplace_back("caller", inc.opener);
    world.addLog(id + " — CALL ANSWERED");
    inc.lineState = LineState::Connected;
  } else if (inc.remoteHandled && inc.conversation.empty()) {
    inc.conversation.emplace_back(
        "system", "Call already answered by neighbouring control centre. CAD has been transferred to local dispatch.");
    inc.conversation.emplace_back("caller", inc.opener);
  }
  // A call answered elsewhere (a colleague) connects when it is picked up here.
  if (inc.answered && inc.lineState == LineState::Ringing && !inc.ended && !inc.abandoned) inc.lineState = LineState::Connected;
  // 5. The call panel and the CAD form are drawn from the selection; the CAD
  //    feedback line starts empty.
  clearCadFeedback(inc);
  // 6. Live travel estimates are asked afresh for this incident (nearest unit
  //    and hospitals); the map eases to it.
  noteIncidentSelected(world, id);
  refreshLiveEstimates(world, id);
  // 7-8. Every panel repaints; the tutorial hears of it; the kernel catches up.
  calls::repaint(world, {Panel::All});
  advanceTutorialByEvent(world, "call_selected");
  syncKernel(world);
  return true;
}

bool askQuestion(World& world, std::string_view incidentId, std::string_view key,
                 const std::optional<std::string>& customText) {
  // 1. Shared-shift workstation: ASK_QUESTION goes to the authority.
  Incident* inc = findIncident(world.state, incidentId);
  if (!inc) return false;
  if (isSharedShiftWorkstation(world.state)) {
    sendRemoteAction(world, "ASK_QUESTION",
                     {{"incidentId", inc->id}, {"key", std::string(key)},
                      {"customText", customText ? Json(*customText) : Json(nullptr)}});
    return true;
  }
  // 2.
  if (!canTalkToCallV16(*inc)) {
    world.showBanner(NOT_CONNECTED);
    return false;
  }
  // 3.
  const Question* question = findQuestion(*inc, key);
  if (inc->ended || inc->abandoned || inc->remoteHandled || !question) return false;
  // 4-5. Only a scripted question moves the tutorial on, not a typed one.
  putQuestion(world, *inc, *question, customText ? *customText : question->text);
  advanceTutorialByEvent(world, "question_asked");
  return true;
}

bool askFreeQuestion(World& world, std::string_view incidentId, std::string_view rawText) {
  // 1. Shared-shift workstation: ASK_FREE_QUESTION goes to the authority.
  Incident* inc = findIncident(world.state, incidentId);
  if (!inc) return false;
  if (isSharedShiftWorkstation(world.state)) {
    const std::string asked(calls::trimmed(rawText));
    if (asked.empty()) return false;
    sendRemoteAction(world, "ASK_FREE_QUESTION", {{"incidentId", inc->id}, {"text", asked}});
    return true;
  }
  // 2.
  if (!canTalkToCallV16(*inc)) {
    world.showBanner(NOT_CONNECTED);
    return false;
  }
  // 3.
  const std::string text(calls::trimmed(rawText));
  if (text.empty() || inc->remoteHandled) return false;
  // 4. Needles are plain substrings, tried in script order.
  const std::string lower = calls::lowerAscii(text);
  const Question* question = nullptr;
  for (const auto& [needle, key] : inc->freeMap) {
    if (lower.find(needle) != std::string::npos) {
      question = findQuestion(*inc, key);
      break;
    }
  }
  // 5.
  if (question) {
    putQuestion(world, *inc, *question, text);
  } else {
    inc->conversation.emplace_back("operator", text);
    inc->conversation.emplace_back("caller", UNKNOWN_ANSWER);
    if (world.state.stats) world.state.stats->questionsAsked++;
    calls::repaint(world, {Panel::Call});
  }
  // 6. The client clears the input after every ask.
  return true;
}

bool endCall(World& world, std::string_view incidentId) {
  // 1. Shared-shift workstation: END_CALL goes to the authority.
  const Incident* inc = findIncident(world.state, incidentId);
  if (!inc) return false;
  if (isSharedShiftWorkstation(world.state)) {
    sendRemoteAction(world, "END_CALL", {{"incidentId", inc->id}});
    return true;
  }
  // 2.
  if (!canTalkToCallV16(*inc)) {
    world.showBanner(ALREADY_DISCONNECTED);
    return false;
  }
  // 3.
  disconnectCallerV16(world, incidentId, END_CALL_REASON);
  return true;
}

std::optional<std::string> nextOpenCall(World& world) {
  const GameState& s = world.state;
  std::vector<std::string> open;
  std::size_t selected = 0;
  bool found = false;
  for (const auto& inc : s.incidents) {
    if (inc.closed || inc.abandoned) continue;
    if (s.selectedIncidentId && inc.id == *s.selectedIncidentId) {
      selected = open.size();
      found = true;
    }
    open.push_back(inc.id);
  }
  if (open.empty()) return std::nullopt;
  const std::string next = found ? open[(selected + 1) % open.size()] : open.front();
  if (!selectIncident(world, next)) return std::nullopt;
  return next;
}

}  // namespace korvane
