// The 999 gateway: new public calls wait at a gateway desk, which asks which
// service the caller needs and routes the call; call-handling desks may
// transfer a call to another service. Also the desk this workstation plays
// and the rule for taking a call at a desk.
#include <algorithm>

#include "korvane/calls.h"
#include "korvane/session.h"

namespace korvane {
namespace {

bool isService(std::string_view service) {
  return std::find(SERVICES.begin(), SERVICES.end(), service) != SERVICES.end();
}

// A timeline entry numbered from the state's page-lifetime counter.
void addTimelineEntry(GameState& s, Incident& incident, std::string kind, std::string text) {
  // The number is taken and advanced in one step, so later entries in the state get higher
  // numbers.
  incident.worldTimeline.push_back({s.worldEventSeq++, s.shiftElapsed, std::move(kind), std::move(text)});
  incident.hasTimeline = true;
}

}  // namespace

// Finds the desk in one of three places and returns a copy, because the definitions it may be read
// from are local to this function.
std::optional<SessionStation> v20SessionStation(World& world) {
  const GameState& s = world.state;
  if (isSharedShiftWorkstation(s)) {
    // A guest has no desk until the authority has assigned one.
    if (!s.multiplayerStationId) return std::nullopt;
    SessionDefinition lobby = definitionFromJson(s.multiplayerLobbyDefinition);
    const SessionStation* station = lobby.station(*s.multiplayerStationId);
    return station ? std::optional<SessionStation>(*station) : std::nullopt;
  }
  std::string id = localStationId(world);
  if (LocalSessionServer* server = currentServer(world)) {
    // While a server exists its record decides. A station it does not know gives no desk, rather
    // than falling back to the template.
    const SessionStation* station = server->station(id);
    return station ? std::optional<SessionStation>(*station) : std::nullopt;
  }
  // No server means no local shift kernel yet, so the template describes the desk.
  SessionDefinition definition = currentTemplate(world);
  const SessionStation* station = definition.station(id);
  return station ? std::optional<SessionStation>(*station) : std::nullopt;
}

// Returns the reason for a refusal, or nothing when routing may go ahead. It changes no state, so
// it can be called before the command is sent.
std::optional<std::string> checkRouteCurrentCall(World& world, std::string_view kind) {
  const GameState& s = world.state;
  if (!s.selectedIncidentId || !findIncident(s, *s.selectedIncidentId)) return std::string("No incident is selected.");
  if (isSharedShiftWorkstation(s)) return std::nullopt;  // the authority decides
  std::optional<SessionStation> station = v20SessionStation(world);
  // Any kind other than GATEWAY is held to the transfer rule below, which asks for the
  // call-handling role and the right to update CAD.
  if (kind == "GATEWAY") {
    if (!station || !station->isGateway()) return std::string("This station is not authorised as a 999 Gateway.");
  } else if (!station || !station->hasRole(StationRole::CallHandling) || !station->has("UPDATE_CAD")) {
    return std::string("This station cannot transfer calls.");
  }
  return std::nullopt;
}

bool v20GatewayActive(World& world) {
  const GameState& s = world.state;
  // A guest follows the lobby's definition, since its own template does not describe the shared
  // shift.
  if (isSharedShiftWorkstation(s)) return definitionFromJson(s.multiplayerLobbyDefinition).gatewayActive();
  return currentTemplate(world).gatewayActive();
}

void markIncidentOrigin(World& world, Incident& incident, std::string_view callSource) {
  // The origin is set once. A second call leaves the incident as it is and cannot send a routed
  // call back to the gateway.
  if (incident.callSource) return;
  incident.callSource = std::string(callSource);
  if (callSource == "PUBLIC_999" && v20GatewayActive(world)) {
    incident.gatewayPending = true;
    incident.gatewayRequestedService = incident.service.str();
    // The route is cleared so that no service owns the call yet; the service the caller wants is
    // kept in gatewayRequestedService.
    incident.routingService.reset();
    incident.routedByStationId.reset();
    incident.gatewayRoutedAt.reset();
    incident.status = "999 GATEWAY • WAITING";
    return;
  }
  incident.gatewayPending = false;
  // A route that is already set is kept, and only a missing or empty one takes the incident's own
  // service.
  if (!incident.routingService || incident.routingService->empty()) incident.routingService = incident.service.str();
}

bool v20RouteIncident(World& world, Incident& incident, std::string_view service, std::string_view stationId,
                      std::string_view kind) {
  // An unknown service is turned down before anything is changed.
  if (!isService(service)) return false;
  GameState& s = world.state;
  std::string to(service);
  incident.routingService = to;
  incident.routedByStationId = std::string(stationId);
  incident.gatewayPending = false;
  incident.gatewayRoutedAt = s.shiftElapsed;
  // The call rings again at its new service. With the handler cleared as well, checkTakeCall()
  // lets any desk take it, while answerCounted stays set so the next answer does not raise the
  // statistics again.
  incident.answered = false;
  incident.ended = false;
  incident.lineState = LineState::Ringing;
  incident.handlerStationId.reset();
  incident.handlerPlayerId.reset();
  incident.status = "ROUTED TO " + to + " • WAITING";
  std::string line = kind == "TRANSFER" ? "Call transferred" : "999 Gateway routed call";
  incident.conversation.emplace_back("system", line + " to " + to + ".");
  addTimelineEntry(s, incident, "secondary", std::string(stationId) + " routed call to " + to + ".");
  return true;
}

std::optional<std::string> v20RouteCurrentCall(World& world, std::string_view service, std::string_view kind) {
  // A successful check also proves what the code below relies on: the incident exists, and on a
  // local shift so does the station.
  if (auto error = checkRouteCurrentCall(world, kind)) return error;
  GameState& s = world.state;
  // Copied because the selection may be cleared further down.
  std::string incidentId = *s.selectedIncidentId;
  if (isSharedShiftWorkstation(s)) {
    // Sent to the session authority by the shared-shift transport; its answer arrives with the next view.
    world.effect(EffectKind::RemoteAction, {{"action", kind == "GATEWAY" ? "ROUTE_999_CALL" : "TRANSFER_CALL"},
                                            {"data", {{"incidentId", incidentId}, {"service", std::string(service)}}}});
    return std::nullopt;
  }
  std::string stationId = v20SessionStation(world)->id;
  Incident* incident = findIncident(s, incidentId);
  // An unknown service ends here without an error text, a repaint or a banner.
  if (!v20RouteIncident(world, *incident, service, stationId, kind)) return std::nullopt;
  // A routed call is no longer visible to the gateway desk, so its selection is dropped. After a
  // transfer the call stays selected.
  if (kind == "GATEWAY") s.selectedIncidentId.reset();
  world.repaint({Panel::All});
  world.showBanner("Call routed to " + std::string(service) + ".");
  return std::nullopt;
}

std::optional<std::string> checkTakeCall(const Incident& incident, const SessionStation& station) {
  if (incident.closed) return incident.id + " is closed.";
  // An answered call with no recorded handler also counts as taken by another station.
  if (incident.answered && (!incident.handlerStationId || *incident.handlerStationId != station.id)) {
    return incident.id + " was answered by another station.";
  }
  return std::nullopt;
}

std::optional<std::string> v20TakeCallLocal(World& world, Incident& incident, const SessionStation& station,
                                            std::string_view playerName) {
  if (auto error = checkTakeCall(incident, station)) return error;
  // Returning here makes a repeated request harmless: no second "answered" line and no second
  // count.
  if (incident.answered) return std::nullopt;  // already this desk's call
  incident.answered = true;
  incident.ended = false;
  incident.lineState = LineState::Connected;
  incident.status = station.isGateway() ? "999 GATEWAY • CONNECTED" : "CALL ACTIVE";
  incident.handlerStationId = station.id;
  incident.handlerPlayerId = std::string(LOCAL_CLIENT_ID);
  // The caller's opening words are added only to an empty conversation, so a transferred call
  // keeps what was said before.
  if (incident.conversation.empty()) incident.conversation.emplace_back("caller", incident.opener);
  // Placed in front, so a new conversation reads "answered from" first and the caller's opener
  // second.
  incident.conversation.insert(incident.conversation.begin(),
                               {"system", std::string(playerName) + " answered from " + station.id + "."});
  // Counted once per incident, however often the call is transferred and answered again.
  if (!incident.answerCounted.value_or(false)) {
    incident.answerCounted = true;
    GameState& s = world.state;
    if (!s.stats) s.stats = defaultStats();
    ++s.stats->callsAnswered;
  }
  return std::nullopt;
}

Json gatewayPanelView(World& world) {
  const GameState& s = world.state;
  // The shared answer when there is no selected incident, no desk or no right to route; the other
  // two views replace it completely.
  Json hidden = {{"visible", false}, {"conversationHidden", false}, {"questionsDisabled", false}};
  const Incident* incident = s.selectedIncidentId ? findIncident(s, *s.selectedIncidentId) : nullptr;
  std::optional<SessionStation> station = v20SessionStation(world);
  if (!incident || !station) return hidden;

  bool pending = incident->gatewayPending.value_or(false);
  if (station->isGateway() && pending) {
    std::string requested = incident->gatewayRequestedService ? *incident->gatewayRequestedService : incident->service.str();
    // Underscores in the service name become spaces, because the text is shown as the caller's
    // words.
    std::replace(requested.begin(), requested.end(), '_', ' ');
    // The service buttons are listed while the call still rings, but stay disabled until it has
    // been answered and the line is connected.
    bool connected = incident->answered && incident->lineState == LineState::Connected;
    Json buttons = Json::array();
    for (const auto& service : SERVICES) {
      buttons.push_back({{"label", service}, {"service", service}, {"kind", "GATEWAY"}, {"enabled", connected}});
    }
    return {{"visible", true},
            {"mode", "GATEWAY"},
            {"incidentId", incident->id},
            {"title", "999 GATEWAY"},
            {"lines", {"Emergency, which service?", "Caller: \"" + requested + " please.\""}},
            {"buttons", buttons},
            {"conversationHidden", true},
            {"questionsDisabled", true}};
  }
  // These are the same rights checkRouteCurrentCall() asks for a transfer. Calls still waiting at
  // the gateway are left out.
  if (station->hasRole(StationRole::CallHandling) && station->has("UPDATE_CAD") && !pending) {
    std::string route = operationalService(*incident);
    Json buttons = Json::array();
    for (const auto& service : SERVICES) {
      // The current route's own button is shown but disabled, so the panel offers no transfer to
      // the service that already has the call.
      buttons.push_back({{"label", "TRANSFER " + service},
                         {"service", service},
                         {"kind", "TRANSFER"},
                         {"enabled", service != route}});
    }
    return {{"visible", true},
            {"mode", "ROUTING"},
            {"incidentId", incident->id},
            {"title", "CALL ROUTING"},
            {"lines", {"Current route: " + route, "Transfer only if the call needs another emergency service."}},
            {"buttons", buttons},
            {"conversationHidden", false},
            {"questionsDisabled", false}};
  }
  return hidden;
}

}  // namespace korvane
