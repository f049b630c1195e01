// Operations of this subsystem, in the order the operation table lists them:
// the workstation sign-on, the station planner (the session template in
// memory), live station control, the 999 gateway and the kernel queries.
#include <algorithm>

#include "korvane/calls.h"
#include "korvane/session.h"
#include "korvane/story.h"
#include "ops/registry.h"

namespace korvane {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Takes the keys of a labelled list in list order. They serve both as the allowed values and,
// through checkedNames, as the order in which choices are stored.
std::vector<std::string> names(const LabelledList& list) {
  std::vector<std::string> out;
  for (const auto& entry : list) out.push_back(entry.first);
  return out;
}

// Characters as the sign-on fields count them (UTF-8 code points).
std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  // Counts every byte except UTF-8 continuation bytes, which have the form 10xxxxxx. A two-byte
  // letter such as é therefore adds 1, not 2.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The checked boxes of a list, in the list's own order; an unknown name is an error.
std::optional<std::string> checkedNames(const std::vector<std::string>& given, const std::vector<std::string>& allowed,
                                        const char* what, std::vector<std::string>& out) {
  // All names are checked before out is touched, so an error leaves the caller's list as it was.
  for (const auto& name : given) {
    if (!contains(allowed, name)) return "Unknown " + std::string(what) + ": " + name + ".";
  }
  out.clear();
  // Walking the allowed list instead of the given one sorts the result and removes repeats: with
  // a, b, c allowed, the input c, a, c gives a, c.
  for (const auto& name : allowed) {
    if (contains(given, name)) out.push_back(name);
  }
  return std::nullopt;
}

// A comma-separated field: items trimmed, blank ones dropped.
std::vector<std::string> commaList(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  // The test is <= so that the piece after the last comma is also read. For "A, ,B" the pieces are
  // "A", " " and "B", the blank one is dropped, and pos then becomes 6, past the size of 5, which
  // ends the loop. Empty text makes one pass and yields an empty list.
  while (pos <= text.size()) {
    std::size_t end = text.find(',', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view item = text.substr(pos, end - pos);
    std::size_t b = item.find_first_not_of(" \t\r\n");
    if (b != std::string_view::npos) {
      std::size_t e = item.find_last_not_of(" \t\r\n");
      out.emplace_back(item.substr(b, e - b + 1));
    }
    pos = end + 1;
  }
  return out;
}

// The counterpart of commaList: it turns a stored list into the text of a form field, with the
// separator before each item but the first.
std::string joined(const std::vector<std::string>& list, const char* separator) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? separator : "") + list[i];
  return out;
}

// A refusal the page shows as a banner (every refusal's default).
Prepared refuseWithBanner(World&, const std::string& text) { return Prepared::refuse(text); }

void repaint(World& world, std::initializer_list<Panel> panels) { world.repaint(panels); }

// The station fields the planner and the live window edit; each starts from
// the station's current value so an argument left out changes nothing.
struct StationForm {
  // The three lists hold names already checked and put in order. The text fields below stay as
  // comma-separated text, and each operation splits them with commaList, because the planner and
  // the live window treat an empty field differently.
  std::vector<std::string> services, roles, permissions;
  std::string visibilityMode, geography, resourceIds, talkgroups;
};

// Fills the form from the station's current values, lays the given arguments over them and checks
// the result. It returns the error text, or nothing on success. The current values go through the
// same checks, so a station already holding an unlisted name is refused even when that argument is
// left out.
std::optional<std::string> readStationForm(Args& args, const SessionStation& current, StationForm& form) {
  std::vector<std::string> services = current.services, roles = current.roles, permissions = current.permissions;
  form.visibilityMode = current.visibilityMode;
  form.geography = joined(current.geography, ", ");
  form.resourceIds = joined(current.resourceIds, ", ");
  form.talkgroups = joined(current.talkgroups, ", ");
  args.strings("services", services);
  args.strings("roles", roles);
  args.strings("permissions", permissions);
  args.string("visibilityMode", form.visibilityMode);
  args.string("geography", form.geography);
  args.string("resourceIds", form.resourceIds);
  args.string("talkgroups", form.talkgroups);
  // Args holds on to its error, so one test after all the reads is enough. It also catches errors
  // from arguments the caller read before this call.
  if (!args.error().empty()) return args.error();
  if (auto e = checkedNames(services, SERVICES, "service", form.services)) return e;
  if (auto e = checkedNames(roles, names(roleLabels()), "role", form.roles)) return e;
  if (auto e = checkedNames(permissions, PERMISSIONS, "permission", form.permissions)) return e;
  if (!contains(names(visibilityLabels()), form.visibilityMode)) {
    return "Unknown visibility mode: " + form.visibilityMode + ".";
  }
  return std::nullopt;
}

// ------------------------------------------------------------- sign-on ---

}  // namespace

// Returns the first problem found, or nothing if the sign-on may proceed. The signOn argument is
// not const, because the desk and station fields are handed to the story desk lock.
std::optional<std::string> checkSignOn(const GameState& state, SignOn& signOn) {
  // Must come first, so that the limits and the desk check below apply to the values the lock
  // leaves behind.
  applyStoryDeskLock(state, signOn.deskName, signOn.stationId);
  // The limits are inclusive and count characters, not bytes: a name of 32 accented letters passes
  // although it takes more than 32 bytes.
  if (characters(signOn.operatorName) > 32) return "Operator name is limited to 32 characters.";
  if (characters(signOn.callsign) > 20) return "Callsign is limited to 20 characters.";
  if (characters(signOn.stationId) > 24) return "Station ID is limited to 24 characters.";
  if (!contains(signOnDesks(state), signOn.deskName)) {
    return "Unknown desk: " + signOn.deskName +
           ". Use Combined Control, Call Handling, Dispatch or Control Supervisor.";
  }
  return std::nullopt;
}

namespace {

// ------------------------------------------------------------- planner ---

// The planner's selected station: the chosen one, else the first.
SessionStation* plannerStation(SessionDefinition& definition, const GameState& s) {
  if (s.sessionSelectedStationId) {
    if (SessionStation* chosen = definition.station(*s.sessionSelectedStationId)) return chosen;
  }
  return definition.stations.empty() ? nullptr : &definition.stations.front();
}

// Makes sure a template exists in memory before returning it, so the planner has something to show
// on first use.
Prepared sessionTemplateOp(World&, Args&) {
  return Prepared::accept([](World& w) {
    ensureTemplateInMemory(w);
    return w.state.sessionTemplate;
  });
}

// Operations here work in two steps. The body reads arguments and refuses bad ones without
// changing the world, and the function given to accept makes the changes. A refused selection
// therefore leaves the old one standing.
Prepared selectSessionStationOp(World& world, Args& args) {
  args.require("stationId");
  std::string id;
  args.string("stationId", id);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  if (!currentTemplate(world).station(id)) return Prepared::refuse("Unknown station " + id);
  return Prepared::accept([id](World& w) {
    ensureTemplateInMemory(w);
    w.state.sessionSelectedStationId = id;
    repaint(w, {Panel::SessionPlanner});
    return Json{{"stationId", id}};
  });
}

Prepared createSessionStationOp(World&, Args&) {
  return Prepared::accept([](World& w) {
    ensureTemplateInMemory(w);
    // This is a working copy. Nothing changes in the world until setCurrentTemplate puts it back,
    // and the edit stays in memory because saveTemplate is not called.
    SessionDefinition definition = currentTemplate(w);
    std::size_t count = definition.stations.size() + 1;
    // Pads to two digits: with three stations present the new one is STATION-04, and with nine it
    // is STATION-10.
    std::string number = (count < 10 ? "0" : "") + std::to_string(count);
    SessionStation station;
    station.id = "STATION-" + number;
    station.name = "Dispatcher Station " + std::to_string(count);
    station.services = {"AMBULANCE"};
    station.roles = {"CALL_HANDLING"};
    station.geography = {"ALL"};
    station.resourceIds = {"*"};
    station.talkgroups = {"*"};
    station.visibilityMode = "AUTHORISED_SERVICES";
    // The permissions are derived from the services set above, so that line has to come first. For
    // AMBULANCE alone this gives the general set plus DISPATCH_AMBULANCE.
    station.permissions = v18Permissions(station.services);
    station.occupant = Occupant{"VACANT", "Vacant", std::nullopt};
    definition.stations.push_back(station);
    setCurrentTemplate(w, definition);
    // Selecting the new station makes it the target of the next apply or delete, which find their
    // station through plannerStation.
    w.state.sessionSelectedStationId = station.id;
    repaint(w, {Panel::SessionPlanner});
    return Json{{"stationId", station.id}};
  });
}

// Edits the planner's selected station, which may also be given a new id. Everything is checked
// against a copy of the template first. The edit is then made on a second copy inside the accepted
// step, and only in memory until the template is saved.
Prepared applySessionStationOp(World& world, Args& args) {
  SessionDefinition definition = currentTemplate(world);
  SessionStation* station = plannerStation(definition, world.state);
  if (!station) return Prepared::refuse("Select or create a station.");
  // The old id is kept because the accepted step works on a fresh copy and must find the station
  // under the name it has there, before the rename.
  std::string oldId = station->id;
  std::string id = station->id, name = station->name, occupantType = station->occupant.type;
  args.string("id", id);
  args.string("name", name);
  args.string("occupantType", occupantType);
  StationForm form;
  if (auto error = readStationForm(args, *station, form)) return Prepared::refuse(*error);
  if (!contains(names(occupantTypes()), occupantType)) return Prepared::refuse("Unknown occupant type: " + occupantType + ".");
  std::string newId = normaliseStationId(id);
  // The comparison uses the normalised id, since that is the form stored. The edited station is
  // skipped by address, so keeping its own id does not count as a clash.
  for (const auto& other : definition.stations) {
    if (&other != station && other.id == newId) return refuseWithBanner(world, "Station ID already exists.");
  }
  // Only services are required here. Roles may be left empty in the planner, whereas
  // updateStationOp refuses a live station without one.
  if (form.services.empty()) return refuseWithBanner(world, "A station needs at least one service.");
  return Prepared::accept([oldId, newId, name, occupantType, form](World& w) {
    ensureTemplateInMemory(w);
    SessionDefinition edited = currentTemplate(w);
    SessionStation* target = edited.station(oldId);
    target->id = newId;
    // A name made only of spaces, tabs or line breaks counts as blank and is replaced by the new
    // id. Any other name is stored as typed, without trimming.
    bool blank = name.find_first_not_of(" \t\r\n") == std::string::npos;
    target->name = blank ? newId : name;
    target->occupant = Occupant{occupantType, occupantType, std::nullopt};
    target->visibilityMode = form.visibilityMode;
    target->services = form.services;
    target->roles = form.roles;
    // An emptied field is stored as an empty list here. The live update puts a default in its
    // place instead.
    target->geography = commaList(form.geography);
    target->resourceIds = commaList(form.resourceIds);
    target->talkgroups = commaList(form.talkgroups);
    target->permissions = form.permissions;
    setCurrentTemplate(w, edited);
    // The selection must follow the rename. Left on the old id it would find no station, and
    // plannerStation would fall back to the first one.
    w.state.sessionSelectedStationId = newId;
    repaint(w, {Panel::SessionPlanner});
    w.showBanner("Station updated.");
    return toJson(*edited.station(newId));
  });
}

// Takes no station argument and deletes whichever station plannerStation finds: the selected one,
// or the first if the selection is missing or stale.
Prepared deleteSessionStationOp(World& world, Args&) {
  SessionDefinition definition = currentTemplate(world);
  SessionStation* station = plannerStation(definition, world.state);
  if (!station) return Prepared::refuse("Select or create a station.");
  // Keeping at least one station is also what makes stations.front() valid after the erase in the
  // accepted step.
  if (definition.stations.size() <= 1) return refuseWithBanner(world, "A session must keep at least one station.");
  std::string id = station->id;
  return Prepared::accept([id](World& w) {
    ensureTemplateInMemory(w);
    SessionDefinition edited = currentTemplate(w);
    auto& stations = edited.stations;
    // Erasing needs a real match, which holds because the id was taken from a station in the
    // template.
    stations.erase(std::find_if(stations.begin(), stations.end(), [&](const SessionStation& s) { return s.id == id; }));
    setCurrentTemplate(w, edited);
    // The selection moves to the first remaining station, so it does not name the deleted one.
    w.state.sessionSelectedStationId = stations.front().id;
    repaint(w, {Panel::SessionPlanner});
    return Json{{"deleted", id}, {"stationId", stations.front().id}};
  });
}

// Saves the session-wide settings along with whatever station edits the in-memory template already
// holds. Arguments that are left out keep their current values.
Prepared saveSessionTemplateOp(World& world, Args& args) {
  SessionDefinition definition = currentTemplate(world);
  // Must run before the reads below: the assignment mode and the gateway switch are optional in
  // the definition, and both are dereferenced to get their starting values.
  fillPlannerDefaults(world, definition);
  std::string name = definition.name, hostName = definition.hostName, policy = definition.disconnectPolicy;
  // The flag is exposed as the words private and shared, so it is turned into text here, checked
  // as text and turned back into a flag when applied.
  std::string information = definition.privateServiceInformation ? "private" : "shared";
  std::string mode = *definition.stationAssignmentMode;
  std::string gatewaySwitch = *definition.gatewayEnabled ? "on" : "off";
  args.string("name", name);
  args.string("hostName", hostName);
  args.string("disconnectPolicy", policy);
  args.string("serviceInformation", information);
  args.string("stationAssignmentMode", mode);
  args.string("gateway", gatewaySwitch);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  if (gatewaySwitch != "on" && gatewaySwitch != "off") return Prepared::refuse("Argument 'gateway' must be on or off.");
  bool gateway = gatewaySwitch == "on";
  if (!contains(names(disconnectPolicyLabels()), policy)) return Prepared::refuse("Unknown disconnect policy: " + policy + ".");
  if (information != "private" && information != "shared") {
    return Prepared::refuse("Argument 'serviceInformation' must be private or shared.");
  }
  if (!contains(names(assignmentModeLabels()), mode)) return Prepared::refuse("Unknown assignment mode: " + mode + ".");
  return Prepared::accept([name, hostName, policy, information, mode, gateway](World& w) {
    ensureTemplateInMemory(w);
    SessionDefinition edited = currentTemplate(w);
    // Blank session and host names are replaced by fixed defaults rather than refused.
    bool blankName = name.find_first_not_of(" \t\r\n") == std::string::npos;
    bool blankHost = hostName.find_first_not_of(" \t\r\n") == std::string::npos;
    edited.name = blankName ? "Private Network Session" : name;
    edited.hostName = blankHost ? "Session Holder" : hostName;
    edited.disconnectPolicy = policy;
    // Only private or shared can reach this point, so anything other than shared means private.
    edited.privateServiceInformation = information != "shared";
    edited.stationAssignmentMode = mode;
    edited.gatewayEnabled = gateway;
    // Two separate steps: setCurrentTemplate replaces the template in memory, and saveTemplate
    // stores it. The station edits above do only the first.
    setCurrentTemplate(w, edited);
    saveTemplate(w, edited);
    repaint(w, {Panel::SessionPlanner});
    w.showBanner("Session template saved.");
    return Json{{"status", "v2.0 session template saved locally."}};
  });
}

// Replaces the template, including unsaved station edits, with the default definition and saves it
// at once. The selected station id is not cleared, and if it no longer exists plannerStation uses
// the first station.
Prepared resetSessionTemplateOp(World&, Args&) {
  return Prepared::accept([](World& w) {
    SessionDefinition definition = defaultDefinition(w);
    // These two settings are set explicitly on top of the default definition, so a reset gives the
    // same mode and gateway state each time.
    definition.stationAssignmentMode = "HOST_ASSIGN";
    definition.gatewayEnabled = true;
    setCurrentTemplate(w, definition);
    saveTemplate(w, definition);
    repaint(w, {Panel::SessionPlanner});
    return w.state.sessionTemplate;
  });
}

Prepared loadRecommendedOp(World&, Args&) {
  return Prepared::accept([](World& w) {
    // The recommended layout is built from the current template rather than from nothing, then
    // replaces it both in memory and in storage.
    SessionDefinition definition = recommendedControlRoom(w, currentTemplate(w));
    setCurrentTemplate(w, definition);
    saveTemplate(w, definition);
    repaint(w, {Panel::SessionPlanner});
    w.showBanner("Recommended v2.0 multi-station control room loaded.");
    return w.state.sessionTemplate;
  });
}

// ---------------------------------------------------------------- live ---

Prepared selectLiveStationOp(World& world, Args& args) {
  args.require("stationId");
  std::string id;
  args.string("stationId", id);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  LocalSessionServer* server = currentServer(world);
  // While a server runs, its own stations decide which ids are known, because they may differ from
  // the template's. Without one, the template is used.
  bool known = server ? server->station(id) != nullptr : currentTemplate(world).station(id) != nullptr;
  if (!known) return Prepared::refuse("Unknown station " + id);
  return Prepared::accept([id](World& w) {
    w.state.liveManagedStationId = id;
    repaint(w, {Panel::LiveSession});
    return Json{{"stationId", id}};
  });
}

// Applies the station form to a running session. The target is the managed station, then this
// workstation's own, then the first in the definition, and a stationId argument overrides all
// three. The body repeats the conditions for a live update, so the accepted step can apply the
// patch directly.
Prepared updateStationOp(World& world, Args& args) {
  LocalSessionServer* server = currentServer(world);
  if (!server) return Prepared::refuse("No local session is running.");
  std::string id;
  // The managed id is used only if the server still knows it, so a selection left from an earlier
  // session does not block the update.
  if (world.state.liveManagedStationId && server->station(*world.state.liveManagedStationId)) {
    id = *world.state.liveManagedStationId;
  } else if (server->station(localStationId(world))) {
    id = localStationId(world);
  } else if (!server->definition().stations.empty()) {
    id = server->definition().stations.front().id;
  }
  args.string("stationId", id);
  const SessionStation* station = server->station(id);
  // The argument error is reported before the lookup result, so a malformed stationId is not
  // described as an unknown station.
  if (!args.error().empty()) return Prepared::refuse(args.error());
  if (!station) return refuseWithBanner(world, "Unknown station " + id);
  StationForm form;
  if (auto error = readStationForm(args, *station, form)) return Prepared::refuse(*error);
  if (form.services.empty()) return refuseWithBanner(world, "A station needs at least one service.");
  if (form.roles.empty()) return refuseWithBanner(world, "A station needs at least one role.");
  // The request is made as the local client, which must be connected and marked as host. This is
  // tested here so that a refusal reaches the user before anything is changed.
  const SessionClient* requester = server->client(LOCAL_CLIENT_ID);
  if (!requester || !requester->isHost) return refuseWithBanner(world, "Only the session host can update stations.");
  // Splits a field and puts one default in place of an empty result. An empty geography, or one
  // holding only commas and blanks, becomes the single entry ALL, and the other two fields become
  // *.
  auto orBlank = [](const std::string& text, const char* blank) {
    std::vector<std::string> list = commaList(text);
    return list.empty() ? std::vector<std::string>{blank} : list;
  };
  Json patch = {{"services", form.services},
                {"roles", form.roles},
                {"visibilityMode", form.visibilityMode},
                {"geography", orBlank(form.geography, "ALL")},
                {"resourceIds", orBlank(form.resourceIds, "*")},
                {"talkgroups", orBlank(form.talkgroups, "*")},
                {"permissions", form.permissions}};
  // Copied now because the accepted step shows it in the banner. The patch has no name field, so
  // this update does not rename the station.
  std::string name = station->name;
  return Prepared::accept([id, patch, name](World& w) {
    LocalSessionServer* live = currentServer(w);
    live->updateStation(w.store(), id, patch, LOCAL_CLIENT_ID);  // checked above
    repaint(w, {Panel::LiveSession, Panel::EngineStatus, Panel::All});
    w.showBanner(name + " updated live.");
    // The station is looked up again, so the reply shows the server's state after the patch rather
    // than the form's values.
    return toJson(*live->station(id));
  });
}

// Passes the running server's definition to saveTemplate, so changes made through updateStation
// carry over to the stored template.
Prepared saveLiveTemplateOp(World& world, Args&) {
  if (!currentServer(world)) return Prepared::refuse("No local session is running.");
  return Prepared::accept([](World& w) {
    saveTemplate(w, currentServer(w)->definition());
    w.showBanner("Live station configuration saved as template.");
    return Json{{"saved", true}};
  });
}

// ------------------------------------------------------------- gateway ---

std::optional<std::string> readService(Args& args, std::string& service) {
  args.require("service");
  args.string("service", service);
  if (!args.error().empty()) return args.error();
  if (!contains(SERVICES, service)) return "Unknown service: " + service + ". Use AMBULANCE, POLICE or FIRE.";
  return std::nullopt;
}

// The caller sets kind before the call, and both callers here start it at GATEWAY. Leaving the
// argument out therefore means GATEWAY, and TRANSFER has to be asked for.
std::optional<std::string> readKind(Args& args, std::string& kind) {
  args.string("kind", kind);
  if (!args.error().empty()) return args.error();
  if (kind != "GATEWAY" && kind != "TRANSFER") return std::string("Argument 'kind' must be GATEWAY or TRANSFER.");
  return std::nullopt;
}

// The named incident, or the selected one when the id is left out.
std::optional<std::string> readIncident(World& world, Args& args, std::string& id) {
  if (world.state.selectedIncidentId) id = *world.state.selectedIncidentId;
  args.string("incidentId", id);
  if (!args.error().empty()) return args.error();
  // Reached when nothing is selected and no id was given, and also when the id was given as empty
  // text.
  if (id.empty()) return std::string("No incident is selected.");
  if (!findIncident(world.state, id)) return "Unknown incident: " + id + ".";
  return std::nullopt;
}

Prepared routeIncidentOp(World& world, Args& args) {
  std::string id, service, kind = "GATEWAY";
  if (auto error = readIncident(world, args, id)) return Prepared::refuse(*error);
  if (auto error = readService(args, service)) return Prepared::refuse(*error);
  if (auto error = readKind(args, kind)) return Prepared::refuse(*error);
  // Prefers this workstation's station in the session and falls back to the local station id. The
  // choice is made during the checks, and the accepted step uses that same id.
  std::optional<SessionStation> station = v20SessionStation(world);
  std::string stationId = station ? station->id : localStationId(world);
  return Prepared::accept([id, service, kind, stationId](World& w) {
    // The incident is looked up again by id instead of keeping a pointer from the checks, since a
    // pointer would depend on the incident list staying put in between.
    v20RouteIncident(w, *findIncident(w.state, id), service, stationId, kind);
    repaint(w, {Panel::All});
    return toJson(*findIncident(w.state, id));
  });
}

// Unlike routeIncidentOp it takes no incidentId and works only on the selected incident. The
// station is not passed either, and checkRouteCurrentCall adds conditions of its own.
Prepared routeCurrentCallOp(World& world, Args& args) {
  std::string service, kind = "GATEWAY";
  if (auto error = readService(args, service)) return Prepared::refuse(*error);
  if (auto error = readKind(args, kind)) return Prepared::refuse(*error);
  if (!world.state.selectedIncidentId || !findIncident(world.state, *world.state.selectedIncidentId)) {
    return Prepared::refuse("No incident is selected.");
  }
  // Checked first: a refusal is shown and changes nothing.
  if (auto error = checkRouteCurrentCall(world, kind)) return refuseWithBanner(world, *error);
  // Kept so that the reply describes the incident that was selected when the request was checked,
  // even if the selection has moved by the time it is read.
  std::string id = *world.state.selectedIncidentId;
  return Prepared::accept([id, service, kind](World& w) {
    v20RouteCurrentCall(w, service, kind);
    return toJson(*findIncident(w.state, id));
  });
}

// Lets this workstation take over a call. It needs a station in the session, a pass from
// checkTakeCall and, for an unanswered call, the kernel's consent to answer it. When applied, the
// answer is submitted first, then the call is taken, then the kernel is synced.
Prepared takeCallOp(World& world, Args& args) {
  std::string id;
  if (auto error = readIncident(world, args, id)) return Prepared::refuse(*error);
  std::optional<SessionStation> station = v20SessionStation(world);
  if (!station) return Prepared::refuse("This workstation has no station in the session.");
  const Incident& incident = *findIncident(world.state, id);
  if (auto error = checkTakeCall(incident, *station)) return refuseWithBanner(world, *error);
  // The kernel checks the answer here and records it when it is applied.
  if (!incident.answered) {
    if (auto refusal = checkLocalCommand(world, {{"type", "ANSWER_CALL"}, {"incidentId", id}})) {
      return Prepared::refuse(*refusal);
    }
  }
  // The station is captured by value, because the optional that holds it is gone once this
  // function returns.
  return Prepared::accept([id, station = *station](World& w) {
    GameState& s = w.state;
    // Submitted before the take-over, so the log records the answer ahead of what follows. The
    // answered flag is read again here, so the command is sent only if the call is still
    // unanswered.
    if (!findIncident(s, id)->answered) submitLocalCommand(w, {{"type", "ANSWER_CALL"}, {"incidentId", id}});
    std::string name = s.profile && !s.profile->name.empty() ? s.profile->name : "Local Player";
    v20TakeCallLocal(w, *findIncident(s, id), station, name);
    // Runs after the incident has changed, so the kernel is brought up to date with the finished
    // take-over and not a half-done one.
    syncKernel(w);
    repaint(w, {Panel::All});
    return toJson(*findIncident(w.state, id));
  });
}

// ------------------------------------------------------------- queries ---

Prepared kernelEventsOp(World&, Args&) {
  return Prepared::accept([](World& w) {
    Json events = Json::array();
    Kernel* kernel = currentKernel(w);
    if (kernel) {
      for (const auto& e : kernel->events()) events.push_back(toJson(e));
    }
    return Json{{"kernel", kernel != nullptr}, {"localStationId", localStationId(w)}, {"events", events}};
  });
}

Prepared kernelSnapshotOp(World& world, Args&) {
  if (!currentKernel(world)) return Prepared::refuse("No kernel is running.");
  return Prepared::accept([](World& w) { return currentKernel(w)->snapshot(); });
}

// Returns the session as one station sees it, by default this workstation's own.
Prepared snapshotForOp(World& world, Args& args) {
  LocalSessionServer* server = currentServer(world);
  if (!server) return Prepared::refuse("No local session is running.");
  std::string id = localStationId(world);
  args.string("stationId", id);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  std::string error;
  // The view is built during the checks because snapshotFor itself decides whether to refuse. The
  // accepted step only returns that finished view, so it shows the session as it was at this
  // point.
  auto view = server->snapshotFor(id, error);
  if (!view) return Prepared::refuse(error);
  return Prepared::accept([view = *view](World&) { return view; });
}

}  // namespace

// Ties the operation names that callers use to the functions above. Some names differ from their
// function, as with v20TakeCallLocal and takeCallOp, so renaming a function leaves callers
// unaffected but changing a string does not. The three queries at the end pass false as a third
// field, and the other entries leave it at its default.
const std::vector<OperationEntry>& sessionOperations() {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid.
  static const std::vector<OperationEntry> entries{
      {"sessionTemplate", sessionTemplateOp},
      {"selectSessionStation", selectSessionStationOp},
      {"createSessionStation", createSessionStationOp},
      {"applySessionStation", applySessionStationOp},
      {"deleteSessionStation", deleteSessionStationOp},
      {"saveSessionTemplate", saveSessionTemplateOp},
      {"resetSessionTemplate", resetSessionTemplateOp},
      {"loadRecommendedControlRoom", loadRecommendedOp},
      {"selectLiveStation", selectLiveStationOp},
      {"updateStation", updateStationOp},
      {"saveLiveTemplate", saveLiveTemplateOp},
      {"v20RouteIncident", routeIncidentOp},
      {"v20RouteCurrentCall", routeCurrentCallOp},
      {"v20TakeCallLocal", takeCallOp},
      {"kernelEvents", kernelEventsOp, false},
      {"kernelSnapshot", kernelSnapshotOp, false},
      {"sessionSnapshotFor", snapshotForOp, false},
  };
  return entries;
}

}  // namespace korvane
