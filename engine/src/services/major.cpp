// Major incidents: the declaration that opens a shared command structure over
// a master event, strategic command, and the two command displays.
#include <cstdio>
#include <string>

#include "core/field_reader.h"
#include "korvane/cad.h"
#include "korvane/calls.h"
#include "korvane/fire.h"
#include "korvane/record_fields.h"
#include "korvane/services.h"
#include "korvane/session.h"

namespace korvane {
namespace {

// Declares major incidents, establishes strategic command and builds the two displays that show
// both. A declaration gives the selected incident a master event if it has none, appends a command
// event, marks the incidents under that master event and opens CADs for the enabled services not
// yet present. Command events and incidents are joined only by the text of masterId. The strategic
// level starts as REQUESTED, and activateStrategic turns it to ESTABLISHED, which also removes the
// button from the command drawer.
constexpr const char* ESTABLISHED = "ESTABLISHED";
constexpr const char* REQUESTED = "REQUESTED";

std::string masterEventText(int number) {
  char digits[16];
  // Pads to at least four digits: 7 gives EVT-0007, while 12345 keeps all its digits as EVT-12345.
  std::snprintf(digits, sizeof digits, "%04d", number);
  return std::string("EVT-") + digits;
}

// The first command event of a master event (GameState or const GameState).
template <typename State>
auto findEvent(State& state, std::string_view masterId) -> decltype(state.commandEvents.data()) {
  // The pointer returned leads into the vector, so it must not be kept across an append to
  // commandEvents.
  for (auto& event : state.commandEvents) {
    if (event.masterId == masterId) return &event;
  }
  return nullptr;
}

void repaint(World& world, std::initializer_list<Panel> panels) { world.repaint(panels); }

// The closing steps every declaration runs, whatever became of it.
void finishDeclaration(World& world) {
  // The cue depends on the audio setting, the kernel sync does not. SentToAuthority and Refused
  // return before these steps.
  if (world.state.audioCues) world.effect(EffectKind::Audio, {{"cue", "major"}});
  syncKernel(world);
}

}  // namespace

Json toJson(const CommandEvent& event) {
  Json j = {{"masterId", event.masterId},       {"declaredAt", event.declaredAt}, {"sourceIncidentId", event.sourceIncidentId},
            {"operational", event.operational}, {"tactical", event.tactical},     {"strategic", event.strategic},
            {"active", event.active}};
  // Unrecognised fields of a loaded record return to the top level here. They are written last, so
  // an extra field sharing a known name would replace that value.
  for (auto it = event.extra.begin(); it != event.extra.end(); ++it) j[it.key()] = it.value();
  return j;
}

std::optional<CommandEvent> commandEventFromJson(const Json& record, std::string& error) {
  if (!record.is_object()) {
    error = "A command event must be a JSON object.";
    return std::nullopt;
  }
  CommandEvent event;
  FieldReader r(record, "Command event");
  r.text("masterId", event.masterId);
  // Set only when no earlier error exists, so a fault in reading masterId keeps its own message
  // instead of being reported as a missing id.
  if (event.masterId.empty() && r.error.empty()) r.error = "A command event needs a master event id.";
  r.number("declaredAt", event.declaredAt);
  r.text("sourceIncidentId", event.sourceIncidentId);
  r.text("operational", event.operational);
  r.text("tactical", event.tactical);
  r.text("strategic", event.strategic);
  r.flag("active", event.active);
  if (!r.error.empty()) {
    error = r.error;
    return std::nullopt;
  }
  event.extra = otherFields(record, COMMAND_EVENT_FIELDS);
  return event;
}

// An incident whose flag was never set counts as not major.
bool isMajorIncident(const Incident& incident) { return incident.majorIncident.value_or(false); }

const CommandEvent* findCommandEvent(const GameState& state, std::string_view masterId) {
  return findEvent(state, masterId);
}

MajorOutcome declareMajorIncident(World& world) {
  GameState& s = world.state;
  // Copied at the start, so every step works on the same incident even if a call below changes the
  // selection.
  const std::optional<std::string> selectedId = s.selectedIncidentId;
  // 1. A workstation of a shared shift asks the session authority; its
  //    refusal comes back through the transport as a banner.
  if (isSharedShiftWorkstation(s)) {
    // Nothing in the local state is declared on this path. With no selection the request still
    // goes out, carrying a null incidentId.
    world.effect(EffectKind::RemoteAction, {{"action", "DECLARE_MAJOR"},
                                            {"data", {{"incidentId", selectedId ? Json(*selectedId) : Json(nullptr)}}}});
    return MajorOutcome::SentToAuthority;
  }
  // 2.
  if (selectedId && !submitLocalCommand(world, {{"type", "DECLARE_MAJOR"}, {"incidentId", *selectedId}}).ok) {
    return MajorOutcome::Refused;
  }
  // 3.
  Incident* incident = selectedId ? findIncident(s, *selectedId) : nullptr;
  // A closed incident is treated like no selection, and the closing steps still run so the cue is
  // heard.
  if (!incident || incident->closed) {
    finishDeclaration(world);
    return MajorOutcome::NoIncident;
  }
  // 4.
  if (isMajorIncident(*incident)) {
    world.showBanner(incident->masterId.value_or("") + " is already declared as a major incident.");
    finishDeclaration(world);
    return MajorOutcome::AlreadyDeclared;
  }
  // 5.
  if (!incident->masterId) {
    // A number is used up only when the incident has no master event yet: with nextMasterEvent at
    // 12 it becomes EVT-0012 and the counter moves to 13. An incident already linked keeps its id,
    // and the statistic does not count it again.
    incident->masterId = masterEventText(s.nextMasterEvent++);
    if (s.stats) s.stats->multiAgencyEvents++;
  }
  // These three are copies because the incident pointer may dangle once linked CADs are appended
  // below.
  const std::string id = incident->id;
  const std::string service = incident->service.str();
  const std::string masterId = *incident->masterId;
  // 6.
  CommandEvent event;
  event.masterId = masterId;
  // Time on the shift clock, not the time of day.
  event.declaredAt = s.shiftElapsed;
  event.sourceIncidentId = id;
  event.operational = ESTABLISHED;
  event.tactical = ESTABLISHED;
  event.strategic = REQUESTED;
  event.active = true;
  s.commandEvents.push_back(std::move(event));
  // 7. The incidents under the master event now.
  for (auto& other : s.incidents) {
    // Closed incidents are marked too. The selected one is among them because its masterId was
    // filled in above.
    if (other.masterId == masterId) other.majorIncident = true;
  }
  // 8. Linked CADs may append incidents: nothing above is used past here.
  //    The CADs the declaration opens are part of the same major incident:
  //    their command panel shows it, and declaring again from one of them
  //    finds the event already declared rather than opening a second one.
  const std::vector<std::string> services = s.enabledServices;
  // Walks through a copy of the enabled services, so the loop does not depend on the state's list
  // while incidents are being created.
  for (const auto& other : services) {
    if (other == service) continue;
    bool open = false;
    for (const auto& candidate : s.incidents) {
      // One open CAD is enough for a service. Declaring from FIRE with an open POLICE CAD under
      // the event, and all three services enabled, creates only an AMBULANCE one.
      open = open || (!candidate.closed && candidate.service.text() == other && candidate.masterId == masterId);
    }
    if (!open) {
      auto linked =
          createLinkedServiceIncident(world, id, other, "Major incident declaration — linked service response required.");
      // Step 7 ran before this incident existed, so it is marked here after a fresh lookup. If no
      // CAD could be made, the declaration carries on without it.
      if (Incident* created = linked ? findIncident(s, *linked) : nullptr) created->majorIncident = true;
    }
  }
  // 9.
  addRadioMessage(world, "COMMAND", id,
                  "MAJOR INCIDENT DECLARED — " + masterId +
                      ". Operational and Tactical command established. Strategic command requested.",
                  "urgent", {}, std::string("COMMAND"));
  // 10.
  addSystemAlert(world, "CONTROL SUPERVISOR", "MAJOR INCIDENT",
                 masterId + " declared. Shared command structure activated.", "urgent");
  // 11.
  repaint(world, {Panel::MajorIncident, Panel::CommandDrawer, Panel::All});
  // 12-13.
  finishDeclaration(world);
  return MajorOutcome::Declared;
}

bool activateStrategic(World& world, std::string_view masterId) {
  const CommandEvent* event = findEvent(world.state, masterId);
  // An unknown master event changes nothing and sends no message.
  if (!event) return false;
  const std::string source = event->sourceIncidentId;
  // Strategic command is the event's: a shift saved with a second card for
  // the same master event has every card cleared, so no button is left.
  for (auto& other : world.state.commandEvents) {
    if (other.masterId == masterId) other.strategic = ESTABLISHED;
  }
  const std::string id(masterId);
  // An event without a source incident still gets its message, but one tied to no incident.
  addRadioMessage(world, "COMMAND", source.empty() ? std::nullopt : std::optional<std::string>(source),
                  id + ": Strategic command established.", "update", {}, std::string("COMMAND"));
  repaint(world, {Panel::CommandDrawer, Panel::MajorIncident});
  return true;
}

// ------------------------------------------------------------- views ---

Json commandDrawerView(const GameState& state) {
  Json cards = Json::array();
  for (const auto& event : state.commandEvents) {
    if (!event.active) continue;
    const std::string& masterId = event.masterId;
    std::string incidents;
    for (const auto& incident : state.incidents) {
      // Closed incidents drop out of the line, and the separator goes only between entries: "A /
      // FIRE • B / POLICE". If all are closed, the card stays with an empty line.
      if (incident.closed || incident.masterId != masterId) continue;
      if (!incidents.empty()) incidents += " • ";
      incidents += incident.id + " / " + incident.service.str();
    }
    Json levels = Json::array();
    // The pairs hold pointers to the event's texts, which stay valid because the event outlives
    // this loop.
    for (const auto& level : {std::make_pair("OPERATIONAL", &event.operational),
                              std::make_pair("TACTICAL", &event.tactical), std::make_pair("STRATEGIC", &event.strategic)}) {
      levels.push_back({{"label", level.first}, {"state", *level.second}});
    }
    // Only the exact text ESTABLISHED removes the button; any other value, even an empty one,
    // still offers activation.
    const bool strategic = event.strategic == ESTABLISHED;
    cards.push_back({{"masterId", masterId},
                     {"title", masterId + " • MAJOR INCIDENT"},
                     {"incidents", incidents},
                     {"levels", std::move(levels)},
                     {"button", strategic ? Json(nullptr)
                                          : Json{{"label", "ACTIVATE STRATEGIC"},
                                                 {"op", "activateStrategic"},
                                                 {"args", {{"masterId", masterId}}}}}});
  }
  // Worked out before the return statement moves cards away.
  const bool visible = !cards.empty();
  return {{"visible", visible}, {"commandList", std::move(cards)}};
}

Json majorIncidentPanelView(const GameState& state) {
  const Incident* incident = state.selectedIncidentId ? findIncident(state, *state.selectedIncidentId) : nullptr;
  if (!incident) return {{"visible", false}, {"major", false}};
  if (!isMajorIncident(*incident)) {
    return {{"visible", true},
            {"major", false},
            {"label", "COMMAND:"},
            {"text", "Normal incident command. Major incident not declared."}};
  }
  const std::string masterId = incident->masterId.value_or("");
  const CommandEvent* found = findCommandEvent(state, masterId);
  // An incident marked major without a matching command event shows the levels of a
  // default-constructed event, so the panel never dereferences a null pointer.
  const CommandEvent event = found ? *found : CommandEvent{};
  const std::string levels = "Operational: " + event.operational + " • Tactical: " + event.tactical +
                             " • Strategic: " + event.strategic;
  return {{"visible", true},
          {"major", true},
          {"label", "MAJOR INCIDENT:"},
          {"masterId", masterId},
          {"mark", "ACTIVE"},
          {"text", levels}};
}

}  // namespace korvane
