// Panel view models of call handling: the call queue, the call handler and
// the neighbour network with the routing protocol button.
#include <algorithm>

#include "calls/call_support.h"
#include "korvane/calls.h"
#include "korvane/catalogue.h"
#include "korvane/world.h"
#include "ops/registry.h"

namespace korvane {
namespace {

// Builds the JSON that the call screens are drawn from, reading the game state and changing none
// of it. callPanels pairs each panel name with its builder: queue lists the open incidents oldest
// first, callHandler describes the selected one, and network shows the routing switch and the
// neighbouring centres. A builder makes its whole panel anew from World, so nothing is kept
// between calls. The small helpers choose the texts and fall back to plain values when a field is
// unset.
constexpr std::size_t PREVIEW_LENGTH = 76;
// Caps the buttons on show; a seventh unasked question appears once one of the first six has been
// asked.
constexpr std::size_t QUESTION_BUTTONS = 6;

// The first `limit` characters (as the browser counts them: UTF-16 units)
// followed by "…" when the text is longer.
std::string preview(const std::string& text, std::size_t limit) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the UTF-8 sequence; only a four-byte one takes two UTF-16
    // units.
    std::size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::size_t width = bytes == 4 ? 2 : 1;
    // Tested before the character is taken, so the cut falls between whole characters. With limit
    // 76, 76 ASCII letters come back unchanged and 77 give 76 plus the ellipsis. An emoji after 75
    // letters would make 75 + 2 = 77 units, so it is dropped whole.
    if (units + width > limit) return text.substr(0, i) + "…";
    units += width;
    i += bytes;
  }
  return text;
}

// Null both when nothing is selected and when the selected id matches no incident, so callHandler
// needs a single check.
const Incident* selectedIncident(const GameState& s) {
  return s.selectedIncidentId ? findIncident(s, *s.selectedIncidentId) : nullptr;
}

bool atGateway(const Incident& inc) { return inc.gatewayPending.value_or(false); }

Json queue(World& world) {
  const GameState& s = world.state;
  std::vector<const Incident*> open;
  for (const auto& inc : s.incidents) {
    if (!inc.closed) open.push_back(&inc);
  }
  // Stable, so calls created at the same moment keep their incident list order and their cards do
  // not swap places between rebuilds.
  std::stable_sort(open.begin(), open.end(),
                   [](const Incident* a, const Incident* b) { return a->createdAt < b->createdAt; });
  // Built field by field: the queue is rebuilt on most steps of a busy shift,
  // and a card written from a list of pairs costs several times as much.
  Json cards = Json::array();
  cards.get_ref<Json::array_t&>().reserve(open.size());
  for (const Incident* inc : open) {
    bool gateway = atGateway(*inc);
    Json& card = cards.emplace_back(Json::object());
    auto& fields = card.get_ref<Json::object_t&>();
    // emplace_back appends without looking for an existing key, so each key must be written once.
    // Ten are written, matching the reserve.
    fields.reserve(10);
    fields.emplace_back("id", inc->id);
    // A call still at the gateway shows neither its service nor its opener. After that a routing
    // service, when set, takes the place of the incident's own.
    fields.emplace_back("serviceBadge", gateway ? std::string("999") : inc->routingService.value_or(inc->service.str()));
    fields.emplace_back("wait", formatMMSS(s.shiftElapsed - inc->createdAt));
    fields.emplace_back("preview", gateway ? std::string("999 call awaiting service routing")
                                           : preview(inc->opener, PREVIEW_LENGTH));
    fields.emplace_back("status", inc->status);
    fields.emplace_back("selected", s.selectedIncidentId == inc->id);
    fields.emplace_back("duplicate", inc->duplicateOf.has_value());
    fields.emplace_back("callback", inc->callbackOf.has_value());
    fields.emplace_back("remote", inc->remoteHandled);
    fields.emplace_back("gateway", gateway);
  }
  Json view = Json::object();
  view["count"] = open.size();
  view["cards"] = std::move(cards);
  return view;
}

// The first match wins: a second caller that was also handled remotely shows only POSS DUP.
std::string duplicateBadge(const Incident& inc) {
  if (inc.duplicateOf) return "POSS DUP " + *inc.duplicateOf;
  if (inc.callbackOf) return "CALLBACK " + *inc.callbackOf;
  if (inc.remoteHandled) return "REMOTE CAD";
  return "";
}

const char* speakerLabel(const std::string& speaker) {
  if (speaker == "caller") return "CALLER";
  if (speaker == "operator") return "CALL HANDLER";
  return "SYSTEM";
}

// Who is on the line: the caller, and for a procedural caller the flags
// that the personality raises.
Json callerView(const Incident& inc) {
  const bool procedural = inc.procedural.value_or(false) && inc.callerPersonality.is_object();
  return {{"label", inc.caller},
          {"procedural", procedural},
          {"flags", procedural ? Json(personalityFlags(inc.callerPersonality)) : Json::array()}};
}

// The newest evolution that has fired on the call, with its time since the
// call came in; null before the first.
Json evolutionView(const Incident& inc) {
  if (!inc.evolutionPlan.is_array()) return nullptr;
  for (auto entry = inc.worldTimeline.rbegin(); entry != inc.worldTimeline.rend(); ++entry) {
    if (entry->kind != "evolution") continue;
    for (const auto& planned : inc.evolutionPlan) {
      // A timeline entry counts only if a fired plan item has the same text; otherwise the search
      // goes on to older entries.
      if (getBool(planned, "fired") && getString(planned, "text") == entry->text) {
        return {{"title", "LIVE UPDATE"},
                {"time", formatMMSS(std::max(0.0, entry->at - inc.createdAt))},
                {"text", entry->text},
                {"review", inc.status == "UPDATED / REVIEW PRIORITY" ? "REVIEW PRIORITY" : ""}};
      }
    }
  }
  return nullptr;
}

Json callHandler(World& world) {
  const GameState& s = world.state;
  const Incident* inc = selectedIncident(s);
  Json panel = {{"title", "CALL HANDLER"}};
  if (!inc) {
    panel["duplicateBadge"] = "";
    panel["lineState"] = "";
    panel["placeholder"] = "Select a waiting call.";
    panel["active"] = nullptr;
    return panel;
  }
  // One answer drives the question list, the free question box and the end button, so they switch
  // on and off together.
  const bool talk = canTalkToCallV16(*inc);
  Json conversation = Json::array();
  for (const auto& [speaker, text] : inc->conversation) {
    conversation.push_back({{"speaker", speakerLabel(speaker)}, {"text", text}});
  }
  // Questions show only while the caller can be talked to: the next six
  // not yet asked, in script order.
  Json questions = Json::array();
  if (talk) {
    for (const auto& q : inc->questions) {
      if (questions.size() == QUESTION_BUTTONS) break;
      if (std::find(inc->askedKeys.begin(), inc->askedKeys.end(), q.key) != inc->askedKeys.end()) continue;
      questions.push_back({{"key", q.key}, {"label", q.text}, {"enabled", true}});
    }
  }
  panel["duplicateBadge"] = duplicateBadge(*inc);
  panel["lineState"] = inc->lineState;
  panel["placeholder"] = nullptr;
  panel["active"] = {
      {"id", inc->id},
      {"location", inc->address},
      {"callAge", formatMMSS(s.shiftElapsed - inc->createdAt)},
      {"caller", callerView(*inc)},
      {"evolution", evolutionView(*inc)},
      {"conversation", conversation},
      {"questionsTitle", "CONTEXT QUESTIONS"},
      {"questions", questions},
      {"freeQuestion", {{"placeholder", "Type a question..."}, {"button", "ASK"}, {"enabled", talk}}},
      {"endButton",
       {{"label", inc->lineState == LineState::Disconnected ? "CALL DISCONNECTED" : "END / PARK CALL"}, {"enabled", talk}}},
  };
  return panel;
}

// A missing or non-numeric field reads as 0, and 3.0 reads as 3.
std::string whole(const Json& record, const char* key) {
  const Json* value = member(record, key);
  return value && value->is_number() ? calls::displayValue(*value) : "0";
}

Json network(World& world) {
  const GameState& s = world.state;
  const bool on = s.intelligentRouting;
  Json cards = Json::array();
  cards.push_back({{"name", "LOCAL PROTOCOL"},
                   {"status", on ? "ACTIVE" : "STANDBY"},
                   {"style", on ? "busy" : "available"},
                   {"text", "Routes unanswered 999 calls to neighbouring control centres when capacity exists."}});
  if (s.neighbourCentres.is_array()) {
    for (const auto& centre : s.neighbourCentres) {
      std::string status = getString(centre, "status", "AVAILABLE");
      // A centre without a status counts as AVAILABLE. A status other than BUSY keeps its own text
      // but takes the available style.
      cards.push_back({{"id", getString(centre, "id")},
                       {"name", getString(centre, "name")},
                       {"status", status},
                       {"style", status == "BUSY" ? "busy" : "available"},
                       {"text", "Call handling load: " + whole(centre, "load") + "/" + whole(centre, "capacity")}});
    }
  }
  return {{"routingButton", {{"label", on ? "INTELLIGENT ROUTING: ON" : "INTELLIGENT ROUTING: OFF"}, {"active", on}}},
          {"cards", cards}};
}

}  // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const std::vector<PanelEntry>& callPanels() {
  static const std::vector<PanelEntry> entries{{"queue", queue}, {"call", callHandler}, {"network", network}};
  return entries;
}

}  // namespace korvane
