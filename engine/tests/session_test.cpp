/*
 * Exercises the control-room session layer, from stored templates through sign-on and shift start
 * to commands, gateway routing and what a desk may see. A typical test builds an engine,
 * optionally stores a template, starts a shift and then places incidents and units straight into
 * the game state before it submits a command. The template has to be stored before the shift
 * starts, because the session's desks are taken from it then. Commands pass the session server and
 * the kernel, which either logs a numbered event or refuses with an exact text. No state is shared
 * between tests: whichever needs an engine, kernel or world builds its own.
 */
#include <algorithm>

#include "korvane/calls.h"
#include "korvane/panels.h"
#include "korvane/session.h"
#include "test_support.h"

namespace korvane {
namespace {

using testing::makeEngine;
using testing::ok;
using Strings = std::vector<std::string>;

// ------------------------------------------------------------ fixtures ---

Json stationJson(const std::string& id, const Strings& services, const Strings& roles, const Strings& permissions,
                 const Strings& resources = {"*"}, const std::string& visibility = "AUTHORISED_SERVICES",
                 const Strings& talkgroups = {"*"}) {
  // The defaults give a desk the widest reach within its services: "*" as resource pool and as
  // talkgroups lets any unit and any channel through, so a test narrows only the one setting it is
  // about. The name is derived from the id, so "AMB-ONE" becomes "AMB-ONE desk".
  return {{"id", id},
          {"name", id + " desk"},
          {"services", services},
          {"roles", roles},
          {"geography", {"ALL"}},
          {"resourceIds", resources},
          {"talkgroups", talkgroups},
          {"visibilityMode", visibility},
          {"permissions", permissions},
          {"occupant", {{"type", "VACANT"}, {"name", "Vacant"}}}};
}

// Writes the template as text under the same store key that loadTemplate reads, so it goes through
// the real parsing. Call it before the shift starts; a session that is already running keeps the
// desks it was started with.
void storeTemplate(Engine& engine, const Json& stations, bool gatewayEnabled = true) {
  Json definition = {{"id", "SESSION-TEST"},     {"name", "Test Room"},          {"hostName", "Holder"},
                     {"hostClientId", ""},       {"disconnectPolicy", "ASK_HOST"}, {"privateServiceInformation", true},
                     {"gatewayEnabled", gatewayEnabled}, {"stations", stations}};
  engine.world().store().set(SESSION_TEMPLATE_KEY, definition.dump());
}

// Appends the incident directly, bypassing call generation: callSource, routingService and the
// gateway fields stay at their defaults until a test sets them or calls markIncidentOrigin. The id
// counter in the state is not advanced either. Returns the id so that callers can look the
// incident up again.
std::string addIncident(GameState& s, const std::string& id, const std::string& service) {
  Incident inc;
  inc.id = id;
  inc.service = OpenEnum<Service>::fromText(service);
  inc.status = "WAITING";
  inc.lineState = LineState::Ringing;
  inc.opener = "Help, please.";
  inc.expectedType = "Fall";
  inc.expectedPriority = "High";
  s.incidents.push_back(inc);
  return id;
}

// Service and status arrive as text and go through fromText, so tests write the spelling the JSON
// side uses, such as "EN ROUTE". The type is "DCA" whatever the service, so no test may draw
// conclusions from it.
Unit unit(const std::string& id, const std::string& service, const std::string& status) {
  Unit u;
  u.id = id;
  u.service = OpenEnum<Service>::fromText(service);
  u.type = "DCA";
  u.status = OpenEnum<UnitStatus>::fromText(status);
  u.lat = 51.45;
  u.lon = -2.59;
  return u;
}

Hospital hospital(const std::string& id, const std::string& name) {
  Hospital h;
  h.id = id;
  h.name = name;
  return h;
}

// Reads the log through the engine's own query instead of the kernel object, so these tests also
// cover the JSON form of the events.
Json eventsOf(Engine& engine) { return ok(engine, "kernelEvents")["events"]; }

Strings eventTypes(const Json& events) {
  Strings out;
  for (const auto& e : events) out.push_back(e["type"]);
  return out;
}

// The text must match in full, not just in part, and other kinds of effect are skipped, so a
// banner is found wherever it stands among the effects.
bool hasBanner(const Json& effects, const std::string& text) {
  for (const auto& e : effects) {
    if (getString(e, "kind") == "banner" && getString(e, "text") == text) return true;
  }
  return false;
}

// -------------------------------------------------------------- kernel ---

TEST(Kernel, SubmitChecksStationThenPermissionThenWorldWithExactTexts) {
  // Each refusal row breaks one rule, or two at once where the order of the checks matters. The
  // kernel is driven directly here, without an engine or a session server.
  GameState world;
  addIncident(world, "AMB-01001", "AMBULANCE");
  world.units = {unit("AMB 01", "AMBULANCE", "AVAILABLE"), unit("AMB 02", "AMBULANCE", "AT SCENE"),
                             unit("POL 01", "POLICE", "AVAILABLE"), unit("POL 02", "POLICE", "EN ROUTE")};
  Kernel kernel;
  // The desk's permissions follow from the services passed in: this one may dispatch ambulances
  // but not police, which the POL 02 row relies on.
  KernelStation amb = localStation({"AMBULANCE"});
  amb.id = "AMB";
  KernelStation all = localStation({"AMBULANCE", "POLICE", "FIRE"});
  all.id = "ALL";
  // Copied from the desk with all three services and then cut down to two permissions, so a
  // refusal of QUIET can only come from the missing permission and not from a missing service.
  KernelStation noAnswer = all;
  noAnswer.id = "QUIET";
  noAnswer.permissions = {"VIEW_INCIDENTS", "DISPATCH_AMBULANCE"};
  for (const auto* s : {&amb, &all, &noAnswer}) kernel.addStation(*s);
  // The kernel judges dispatches by what it was given here. Without this call it would know
  // neither the units nor the incident.
  kernel.syncWorld(world);

  auto dispatch = [](const char* unitId, const char* incidentId = "AMB-01001") {
    return Json{{"type", "DISPATCH_UNIT"}, {"incidentId", incidentId}, {"unitId", unitId}};
  };
  // Rows run in order against one kernel, so the log grows with each accepted command. The same
  // unit, POL 02, gives two different errors: desk AMB stops at the permission, while desk ALL
  // passes that check and stops at the unit's status.
  struct {
    const char* station;
    Json command;
    const char* error;  // empty: accepted
    const char* event;
  } rows[] = {
      {"NOPE", dispatch("POL 02"), "Unknown station NOPE", ""},
      {"QUIET", {{"type", "ANSWER_CALL"}, {"incidentId", "AMB-01001"}}, "Station QUIET lacks ANSWER_CALLS", ""},
      // The permission comes from the unit's service and is checked before the world.
      {"AMB", dispatch("POL 02"), "Station AMB lacks DISPATCH_POLICE", ""},
      {"AMB", dispatch("AMB 09"), "Unknown unit or incident", ""},
      {"AMB", dispatch("AMB 01", "AMB-09999"), "Unknown unit or incident", ""},
      {"ALL", dispatch("POL 02"), "POL 02 is not available", ""},  // busy wins over the service mismatch
      {"AMB", dispatch("AMB 02"), "AMB 02 is not available", ""},
      {"ALL", dispatch("POL 01"), "Resource service does not match incident service", ""},
      {"QUIET", {{"type", "UPDATE_CAD"}, {"incidentId", "AMB-01001"}}, "Station QUIET lacks UPDATE_CAD", ""},
      {"QUIET", {{"type", "REPOSITION"}}, "Station QUIET lacks MANAGE_RESOURCES", ""},
      {"AMB", dispatch("AMB 01"), "", "RESOURCE_ASSIGNED"},
      // Only dispatch is checked against the world.
      {"AMB", {{"type", "ANSWER_CALL"}, {"incidentId", "GHOST"}}, "", "CALL_ANSWERED"},
      {"AMB", {{"type", "UPDATE_CAD"}, {"incidentId", "AMB-01001"}}, "", "CAD_UPDATED"},
      {"AMB", {{"type", "CLOSE_INCIDENT"}, {"incidentId", "AMB-01001"}}, "", "INCIDENT_CLOSED"},
      {"AMB", {{"type", "ACK_RADIO"}, {"radioId", 4}}, "", "RADIO_ACKNOWLEDGED"},
      {"AMB", {{"type", "DECLARE_MAJOR"}, {"incidentId", "AMB-01001"}}, "", "MAJOR_INCIDENT_DECLARED"},
      {"AMB", {{"type", "REPOSITION"}}, "", "COMMAND_ACCEPTED"},
  };
  for (const auto& r : rows) {
    // The log length is taken per row, because earlier accepted rows have already added events. A
    // refusal must leave it unchanged.
    std::size_t before = kernel.events().size();
    KernelAnswer answer = kernel.submit(r.station, r.command);
    if (*r.error) {
      EXPECT_FALSE(answer.ok) << r.command;
      EXPECT_EQ(answer.error, r.error) << r.command;
      EXPECT_EQ(kernel.events().size(), before) << r.command;
    } else {
      ASSERT_TRUE(answer.ok) << answer.error;
      EXPECT_EQ(answer.event["type"], r.event);
      EXPECT_EQ(answer.event["stationId"], r.station);
      EXPECT_EQ(answer.event["payload"], r.command);
      // The sequence counter holds the number last given out, so right after an accepted command
      // it equals the id of that command's event.
      EXPECT_EQ(answer.event["id"], kernel.eventSeq());
    }
  }
}

// Delays count from the clock at the time of scheduling. With the clock at 68410, a delay of 5
// falls due at 68415 and one of 30 at 68440, so the final sync to 68415 fires B and C but leaves D
// waiting.
TEST(Kernel, DueScheduledItemsFireInTimeOrderWhenTheClockIsSynced) {
  Kernel kernel(0);
  EXPECT_DOUBLE_EQ(kernel.timeline().clock, 68400);
  kernel.syncClock(68410, 10, 2);
  kernel.schedule(5, "B", {{"n", 2}});
  // A negative delay counts as zero instead of reaching into the past: A falls due at 68410, not
  // 68407. That is why the sync back to 68409 below does not fire it. Scheduling alone fires
  // nothing either; A waits for a sync that reaches its time.
  kernel.schedule(-3, "A", {{"n", 1}});  // due at once
  kernel.schedule(5, "C", Json::object());
  kernel.schedule(30, "D", Json::object());
  kernel.syncClock(68409, 9, 1);  // a restore backwards fires only what is due then
  EXPECT_TRUE(kernel.events().empty());
  kernel.syncClock(68415, 15, 1);
  ASSERT_EQ(kernel.events().size(), 3u);
  Strings fired;
  for (const auto& e : kernel.events()) {
    EXPECT_EQ(e.type, "SCHEDULED_EVENT_FIRED");
    EXPECT_EQ(e.stationId, "SYSTEM");
    // Events carry the time of the sync that fired them, not the time they were due: A was due at
    // elapsed 10 and is still stamped 15.
    EXPECT_DOUBLE_EQ(e.elapsed, 15);
    fired.push_back(e.payload["scheduledType"]);
  }
  // A comes first because it is due earliest, although it was scheduled second. B and C are due at
  // the same moment and keep the order in which they were scheduled.
  EXPECT_EQ(fired, (Strings{"A", "B", "C"}));
  EXPECT_EQ(kernel.events()[1].payload["payload"], (Json{{"n", 2}}));
  // Scheduled ids are given out in order of scheduling, starting at 1. B was scheduled first, so
  // it has id 1 even though it fires second.
  EXPECT_EQ(kernel.events()[1].payload["scheduledId"], 1);
}

TEST(Kernel, ShiftStartsWithEveryStationThenShiftStartedAndIdsHaveNoGaps) {
  // The expected desks are listed in the order of their events. Signing on at an id the template
  // lacks puts that desk in front, so "desk 9" gives DESK-9 and then LOCAL-001; signing on at an
  // existing desk adds none.
  struct {
    const char* label;
    bool recommended;
    const char* signOnStation;
    Strings created;
  } rows[] = {
      {"default template, own desk", false, "desk 9", {"DESK-9", "LOCAL-001"}},
      {"default template, its desk", false, "LOCAL-001", {"LOCAL-001"}},
      {"recommended room", true, "AMB-DISPATCH",
       {"999-GATEWAY", "AMB-CALL", "AMB-DISPATCH", "POL-CALL", "POL-DISPATCH", "FIRE-CONTROL", "SUPERVISOR"}},
  };
  for (const auto& r : rows) {
    auto engine = makeEngine();
    if (r.recommended) ok(*engine, "loadRecommendedControlRoom");
    // The services are passed in reverse on purpose: the started event below lists them as
    // AMBULANCE, POLICE, so the shift puts them in its own fixed order.
    ok(*engine, "prepareCustom", {{"services", {"POLICE", "AMBULANCE"}}, {"difficulty", "Professional"}});
    ok(*engine, "signOnAndStartShift", {{"stationId", r.signOnStation}});
    Json events = eventsOf(*engine);
    // The colleagues' desks join after the shift has started.
    std::size_t colleagueDesks = 0;
    // A staff member seated at a desk from the template causes no further event; only those whose
    // station is not in the list add one. The count comes from the state, so the test does not
    // depend on how many colleagues the shift brings.
    for (const auto& m : engine->state().controlStaff) {
      colleagueDesks += std::find(r.created.begin(), r.created.end(), m.stationId) == r.created.end() ? 1 : 0;
    }
    // An ASSERT, because the loops and the index below read the events by position and would run
    // past the end of a shorter log.
    ASSERT_EQ(events.size(), r.created.size() + 1 + colleagueDesks) << r.label;
    for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i]["id"], i + 1) << r.label;
    for (std::size_t i = 0; i < r.created.size(); ++i) {
      EXPECT_EQ(events[i]["type"], "STATION_CREATED") << r.label;
      EXPECT_EQ(events[i]["payload"]["stationId"], r.created[i]) << r.label;
    }
    // Event ids start at 1 and indexes at 0. With two desks created, indexes 0 and 1 are
    // STATION_CREATED and index 2, which has id 3, is SHIFT_STARTED.
    const Json& started = events[r.created.size()];
    EXPECT_EQ(started["type"], "SHIFT_STARTED");
    EXPECT_EQ(started["stationId"], normaliseStationId(r.signOnStation));
    EXPECT_EQ(started["simTime"], 68400);
    EXPECT_EQ(started["payload"]["mode"], "custom");
    EXPECT_EQ(started["payload"]["services"], (Strings{"AMBULANCE", "POLICE"}));
    EXPECT_EQ(started["payload"]["difficulty"], "Professional");
    EXPECT_EQ(started["payload"]["sessionId"], currentServer(engine->world())->definition().id);
    EXPECT_EQ(started["payload"]["protocolVersion"], 2);
  }

  // Refusals take no number; the shift end closes the log.
  auto engine = makeEngine();
  ok(*engine, "prepareCustom");
  ok(*engine, "startShift");
  World& world = engine->world();
  // The unit is already at a scene, so the dispatch below is refused while the answered call is
  // accepted. The events that follow must then be numbered as if the refusal had never been
  // submitted.
  world.state.units = {unit("AMB 01", "AMBULANCE", "AT SCENE")};
  addIncident(world.state, "AMB-01001", "AMBULANCE");
  EXPECT_FALSE(submitLocalCommand(world, {{"type", "DISPATCH_UNIT"}, {"incidentId", "AMB-01001"}, {"unitId", "AMB 01"}}).ok);
  EXPECT_TRUE(submitLocalCommand(world, {{"type", "ANSWER_CALL"}, {"incidentId", "AMB-01001"}}).ok);
  // Set by hand so that the closing event has a known figure to report: its "calls" value is read
  // from these statistics and not counted from the log.
  world.state.stats->callsReceived = 3;
  // Four steps make one second at the starting speed, so eight steps give the elapsed value of 2
  // expected in the closing event.
  ok(*engine, "tick", {{"count", 8}});
  ok(*engine, "finishShift");
  Json events = eventsOf(*engine);
  // The colleagues' desks join right after the shift has started.
  Strings expected{"STATION_CREATED", "SHIFT_STARTED"};
  // Repeats the type once per colleague, which assumes that each of them sits at a desk of their
  // own, outside the one desk of the default template.
  expected.insert(expected.end(), engine->state().controlStaff.size(), "STATION_CREATED");
  expected.insert(expected.end(), {"CALL_ANSWERED", "SHIFT_ENDED"});
  EXPECT_EQ(eventTypes(events), expected);
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i]["id"], i + 1);
  EXPECT_EQ(events.back()["payload"], (Json{{"elapsed", 2}, {"calls", 3}}));
  EXPECT_EQ(ok(*engine, "panel", {{"name", "engineStatus"}})["line2"], "SHIFT COMPLETE");
}

// Steps are quarter seconds multiplied by the speed. Four steps at the starting speed move the
// clock from 68400 to 68401; at speed 4 a single step is worth a full second.
TEST(KernelClock, PausingKeepsTheClockAndTheFirstStepAfterResumingMovesIt) {
  auto engine = makeEngine();
  ok(*engine, "prepareCustom", {{"shiftLength", 0}});
  ok(*engine, "startShift");
  // Taken after the shift has started, since there is no kernel before that and the dereference
  // would fail. The reference is then read across several ticks and speed changes, so those must
  // keep the same kernel in place.
  Kernel& kernel = *currentKernel(engine->world());
  ok(*engine, "tick", {{"count", 4}});
  EXPECT_DOUBLE_EQ(kernel.timeline().clock, 68401);
  EXPECT_DOUBLE_EQ(kernel.timeline().elapsed, 1);
  ok(*engine, "setSpeed", {{"speed", 0}});
  EXPECT_EQ(kernel.timeline().speed, 0);
  // Uses run instead of ok because the effects are wanted here: ok hands back just the result
  // part, while run returns the whole answer.
  Json paused = engine->run("tick", {{"count", 12}});
  EXPECT_DOUBLE_EQ(kernel.timeline().clock, 68401);
  // The badge is repainted on every step, paused or not.
  EXPECT_EQ(paused["effects"][0]["panels"], (Json{"engineStatus"}));
  ok(*engine, "setSpeed", {{"speed", 4}});
  // One step at speed 4 adds 0.25 × 4 = 1 second, giving 68402. If the twelve paused steps had
  // been saved up, the clock would jump further than that here.
  ok(*engine, "tick", {{"count", 1}});
  EXPECT_DOUBLE_EQ(kernel.timeline().clock, 68402);
  EXPECT_EQ(kernel.timeline().speed, 4);
  // Commands are stamped with the time of the last step.
  CommandResult answered = submitLocalCommand(engine->world(), {{"type", "ANSWER_CALL"}, {"incidentId", "X"}});
  EXPECT_EQ(answered.event["simTime"], 68402);
  EXPECT_EQ(answered.event["elapsed"], 2);
}

// -------------------------------------------------------- command path ---

TEST(CommandPath, WithoutAKernelCommandsGoAheadUnchecked) {
  // No shift has been started, so there is no kernel to ask. The command is accepted and marked
  // legacy, which tells callers that nobody checked it and that no event was logged for it.
  auto engine = makeEngine();
  CommandResult result = submitLocalCommand(engine->world(), {{"type", "ANSWER_CALL"}, {"incidentId", "X"}});
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.legacy);
  // A workstation of a shared shift runs no kernel of its own.
  engine->world().state.multiplayerRole = MultiplayerRole::Guest;
  ok(*engine, "prepareCustom");
  ok(*engine, "startShift");
  EXPECT_EQ(currentKernel(engine->world()), nullptr);
  EXPECT_TRUE(submitLocalCommand(engine->world(), {{"type", "ANSWER_CALL"}, {"incidentId", "X"}}).legacy);
  EXPECT_FALSE(ok(*engine, "kernelEvents")["kernel"].get<bool>());
}

// The same template is used in both modes, with a desk that lacks ANSWER_CALLS. In a custom shift
// that gap holds and the command is refused; in story mode the desk's permissions are replaced, so
// the very same command is accepted.
TEST(CommandPath, ADeskWithoutAnswerCallsIsRefusedAndNothingChanges) {
  struct {
    const char* mode;  // story resets the desk to the shift's services
    bool refused;
  } rows[] = {{"custom", true}, {"story", false}};
  for (const auto& r : rows) {
    auto engine = makeEngine();
    storeTemplate(*engine, Json::array({stationJson("AMB-DISPATCH", {"AMBULANCE"}, {"DISPATCH"},
                                                    {"VIEW_INCIDENTS", "UPDATE_CAD", "DISPATCH_AMBULANCE"})}));
    if (std::string(r.mode) == "custom") ok(*engine, "prepareCustom");
    // The typed "amb dispatch" normalises to AMB-DISPATCH and so selects the desk from the
    // template. A different id would have added a new desk, and the missing permission would not
    // be tested.
    ok(*engine, "signOnAndStartShift", {{"stationId", "amb dispatch"}});
    World& world = engine->world();
    ASSERT_EQ(world.state.mode, r.mode);
    addIncident(world.state, "AMB-01001", "AMBULANCE");
    // Empties the effects left over from starting the shift, so the banner found later can only
    // come from the refused command.
    world.drainEffects();
    // The whole state is compared as JSON, so any field the refusal touched would show up. The
    // rejected badge changes without breaking this, which means the badge text is not part of the
    // serialised state.
    Json before = toJson(world.state);
    std::size_t events = currentKernel(world)->events().size();

    CommandResult result = submitLocalCommand(world, {{"type", "ANSWER_CALL"}, {"incidentId", "AMB-01001"}});
    // Read before any tick, because the next step replaces the rejected badge with the ordinary
    // one.
    Json status = engineStatusView(world);
    if (!r.refused) {
      EXPECT_TRUE(result.ok) << result.error;
      EXPECT_EQ(result.response["kind"], "EVENT");
      EXPECT_EQ(status["line2"], "LOCAL / OFFLINE");
      continue;
    }
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.legacy);
    EXPECT_EQ(result.error, "Station AMB-DISPATCH lacks ANSWER_CALLS");
    EXPECT_EQ(result.response["kind"], "REJECTED");
    EXPECT_TRUE(hasBanner(world.drainEffects(), "SESSION SERVER: Station AMB-DISPATCH lacks ANSWER_CALLS"));
    EXPECT_EQ(status, (Json{{"line1", "ENGINE 2.3"}, {"line2", "SERVER REJECTED"}, {"denied", true}}));
    EXPECT_EQ(toJson(world.state), before);
    EXPECT_EQ(currentKernel(world)->events().size(), events);
    // The next step repaints the ordinary badge.
    ok(*engine, "tick");
    EXPECT_EQ(engineStatusView(world), (Json{{"line1", "ENGINE 2.3"}, {"line2", "LOCAL / OFFLINE"}, {"denied", false}}));
  }
}

// Covers two layers. The first half goes through submitLocalCommand and shows that the kernel gets
// fresh units; the second half sends envelopes straight to the session server, which checks the
// client, the station and the resource pool.
TEST(CommandPath, DispatchSeesCurrentUnitsAndTheDeskResourcePool) {
  auto engine = makeEngine();
  storeTemplate(*engine, Json::array({stationJson("LOCAL-001", {"AMBULANCE", "POLICE"}, {"DISPATCH"}, PERMISSIONS),
                                      stationJson("AMB-ONE", {"AMBULANCE"}, {"DISPATCH"}, PERMISSIONS, {"AMB 01"})}));
  ok(*engine, "prepareCustom", {{"services", {"AMBULANCE", "POLICE"}}});
  ok(*engine, "startShift");
  World& world = engine->world();
  addIncident(world.state, "AMB-01001", "AMBULANCE");
  world.state.units = {unit("AMB 01", "AMBULANCE", "AVAILABLE"), unit("AMB 02", "AMBULANCE", "AVAILABLE"),
                                   unit("POL 01", "POLICE", "AVAILABLE")};
  syncKernel(world);
  // The unit became busy after the last synchronisation; the submission sees it.
  world.state.units[1].status = OpenEnum<UnitStatus>::fromText("EN ROUTE");
  auto dispatch = [&](const char* unitId) {
    return submitLocalCommand(world, {{"type", "DISPATCH_UNIT"}, {"incidentId", "AMB-01001"}, {"unitId", unitId}});
  };
  EXPECT_EQ(dispatch("AMB 02").error, "AMB 02 is not available");
  // POL 01 is free and the desk may dispatch police, so the service mismatch with the ambulance
  // incident is the one reason left.
  EXPECT_EQ(dispatch("POL 01").error, "Resource service does not match incident service");
  CommandResult accepted = dispatch("AMB 01");
  EXPECT_TRUE(accepted.ok);
  EXPECT_EQ(accepted.event["type"], "RESOURCE_ASSIGNED");

  // A desk whose pool lists only AMB 01 cannot send AMB 02, permission or not.
  LocalSessionServer& server = *currentServer(world);
  // connect returns something only when it fails, so a false value means that the client is in.
  // From here on CLIENT-B belongs to AMB-ONE and may speak for no other desk.
  ASSERT_FALSE(server.connect({"CLIENT-B", "Bea", "AMB-ONE", false, false}));
  world.state.units[1].status = UnitStatus::Available;
  // The rows below do not pass through submitLocalCommand, so the kernel's copy is refreshed by
  // hand. AMB 02 is free again at this point, which leaves the pool as the only reason to refuse
  // it.
  currentKernel(world)->syncWorld(world.state);
  // The same request id is used in each envelope, and each one is still judged afresh: a repeated
  // id brings back no earlier answer. The server merely echoes it, so that a client can match
  // answers to requests.
  auto envelope = [](const char* client, const char* station, const char* unitId) {
    return Json{{"protocolVersion", 2}, {"clientId", client}, {"stationId", station}, {"requestId", "REQ-1"},
                {"command", {{"type", "DISPATCH_UNIT"}, {"incidentId", "AMB-01001"}, {"unitId", unitId}}}};
  };
  // The checks run from the outside in: the client must be connected, must sit at the station it
  // names, and that station must have the unit in its pool. POL 01 also has the wrong service, but
  // the pool check speaks first.
  struct {
    Json envelope;
    const char* kind;
    const char* error;
  } rows[] = {
      {envelope("CLIENT-X", "AMB-ONE", "AMB 01"), "REJECTED", "Client is not connected."},
      {envelope("CLIENT-B", "LOCAL-001", "AMB 01"), "REJECTED", "Client is not assigned to this station."},
      {envelope("CLIENT-B", "AMB-ONE", "AMB 02"), "REJECTED", "Station AMB-ONE does not control AMB 02."},
      {envelope("CLIENT-B", "AMB-ONE", "POL 01"), "REJECTED", "Station AMB-ONE does not control POL 01."},
      {envelope("CLIENT-B", "AMB-ONE", "AMB 01"), "EVENT", ""},
  };
  for (const auto& r : rows) {
    // The revision is read before each submit, because rejected commands raise it by one as well,
    // just like accepted ones.
    std::uint64_t revision = server.revision();
    Json answer = server.submit(r.envelope);
    EXPECT_EQ(answer["kind"], r.kind) << answer;
    EXPECT_EQ(answer["revision"], revision + 1);
    EXPECT_EQ(answer["requestId"], "REQ-1");
    if (*r.error) {
      EXPECT_EQ(answer["error"], r.error);
    }
  }
}

// ------------------------------------------------------ stations & template ---

TEST(StationIds, NormaliseToUpperCaseWordsJoinedByHyphens) {
  // A run of characters other than letters, digits and hyphens turns into one hyphen, and hyphens
  // at either end are then cut off. Two spaces in "Fire  Control 2" thus give one hyphen, while "a
  // -b" gives two, since the typed hyphen is kept beside the one made from the space. The two
  // bytes of the UTF-8 letter in the last row become a leading hyphen, which is trimmed away.
  struct {
    const char* typed;
    const char* id;
  } rows[] = {
      {"amb dispatch!!", "AMB-DISPATCH"}, {"--x--", "X"},     {"!!!", "STATION"},  {"", "STATION"},
      {"  local-001 ", "LOCAL-001"},     {"Fire  Control 2", "FIRE-CONTROL-2"}, {"a -b", "A--B"},
      {"pol_call", "POL-CALL"},          {"\xC3\x84mb", "MB"},
  };
  for (const auto& r : rows) EXPECT_EQ(normaliseStationId(r.typed), r.id) << r.typed;
  // The second argument replaces STATION as the fallback when nothing usable is left of the text.
  EXPECT_EQ(normaliseStationId("?", "LOCAL-001"), "LOCAL-001");
}

TEST(SessionTemplate, AStoredTemplateIsUsedOnlyWhenItParsesAndHasAStation) {
  // Covers nothing stored, text that is not JSON, JSON that is not an object, an empty station
  // list and stations that are not a list. All of them fall back to the default as a whole: the
  // names "Empty" and "Odd" are dropped along with their stations.
  struct {
    const char* stored;  // null: nothing stored
    const char* name;
  } rows[] = {
      {nullptr, "Private Local Session"},
      {"not json", "Private Local Session"},
      {"[1, 2]", "Private Local Session"},
      {R"({"name": "Empty", "stations": []})", "Private Local Session"},
      {R"({"name": "Odd", "stations": "LOCAL-001"})", "Private Local Session"},
      {R"({"name": "Mine", "stations": [{"id": "DESK-1", "name": "Desk", "services": ["FIRE"]}]})", "Mine"},
  };
  for (const auto& r : rows) {
    auto engine = makeEngine();
    if (r.stored) engine->world().store().set(SESSION_TEMPLATE_KEY, r.stored);
    SessionDefinition loaded = loadTemplate(engine->world());
    // The check for null matters in the message too, because streaming a null character pointer is
    // undefined.
    EXPECT_EQ(loaded.name, r.name) << (r.stored ? r.stored : "nothing");
    ASSERT_EQ(loaded.stations.size(), 1u);
    if (std::string(r.name) == "Private Local Session") {
      const SessionStation& desk = loaded.stations[0];
      EXPECT_EQ(desk.id, "LOCAL-001");
      EXPECT_EQ(desk.name, "Combined Control");
      EXPECT_EQ(desk.permissions.size(), 12u);
      // These two permissions are left out of the default desk, so it does not count as a gateway
      // even though gatewayEnabled is true.
      EXPECT_FALSE(desk.has("MANAGE_STATIONS"));
      EXPECT_FALSE(desk.has("ROUTE_999_CALL"));
      EXPECT_EQ(loaded.hostClientId, "CLIENT-LOCAL");
      EXPECT_EQ(loaded.gatewayEnabled, true);
      // A prefix test: rfind with position 0 can match only at the very start, where it returns 0.
      // The rest of the id is left open.
      EXPECT_EQ(loaded.id.rfind("SESSION-", 0), 0u);
    }
  }
}

// The planner edits a copy held in the game state. The store is written by saveSessionTemplate and
// loadRecommendedControlRoom, and the test checks that it is still empty after creating, editing
// and deleting a station.
TEST(SessionPlanner, StationEditsStayInMemoryUntilSavedAndBadEditsChangeNothing) {
  auto engine = makeEngine();
  World& world = engine->world();
  // The new station is numbered after the one already there and becomes the selected one. The
  // later apply and delete calls name no station and act on that selection.
  EXPECT_EQ(ok(*engine, "createSessionStation")["stationId"], "STATION-02");
  EXPECT_FALSE(world.store().get(SESSION_TEMPLATE_KEY).has_value());
  Json planner = ok(*engine, "panel", {{"name", "sessionPlanner"}});
  ASSERT_EQ(planner["stations"].size(), 2u);
  EXPECT_EQ(planner["selectedStationId"], "STATION-02");
  EXPECT_EQ(planner["stations"][1]["detail"], "STATION-02 • VACANT");
  EXPECT_EQ(planner["stations"][0]["services"], "AMBULANCE + POLICE + FIRE");
  EXPECT_EQ(planner["stationAssignmentMode"], "HOST_ASSIGN");

  // Compared after each refused edit, so an edit has to be checked completely before the first
  // field is written.
  Json before = world.state.sessionTemplate;
  // "local 001" is refused although it is not spelled like the existing id: it is normalised to
  // LOCAL-001 first and compared afterwards.
  struct {
    Json args;
    const char* error;
  } refused[] = {
      {{{"id", "local 001"}}, "Station ID already exists."},
      {{{"services", Json::array()}}, "A station needs at least one service."},
      {{{"roles", {"JUGGLER"}}}, "Unknown role: JUGGLER."},
  };
  for (const auto& r : refused) {
    Json answer = engine->run("applySessionStation", r.args);
    EXPECT_EQ(answer["error"], r.error);
    EXPECT_EQ(world.state.sessionTemplate, before);
  }
  // One edit that needs tidying in nearly each field. A blank name falls back to the id, the
  // comma-separated talkgroups are split and the empty entry dropped, and services and permissions
  // come back in a fixed order, not in the order given.
  Json applied = ok(*engine, "applySessionStation",
                    {{"id", "pol desk"}, {"name", " "}, {"occupantType", "AI"}, {"services", {"POLICE", "AMBULANCE"}},
                     {"talkgroups", "POL-OPS, , COMMAND"}, {"permissions", {"DISPATCH_POLICE", "VIEW_INCIDENTS"}}});
  EXPECT_EQ(applied["id"], "POL-DESK");
  EXPECT_EQ(applied["name"], "POL-DESK");
  EXPECT_EQ(applied["occupant"], (Json{{"type", "AI"}, {"name", "AI"}}));
  EXPECT_EQ(applied["services"], (Strings{"AMBULANCE", "POLICE"}));
  EXPECT_EQ(applied["talkgroups"], (Strings{"POL-OPS", "COMMAND"}));
  EXPECT_EQ(applied["permissions"], (Strings{"VIEW_INCIDENTS", "DISPATCH_POLICE"}));

  // Removes the edited station and leaves the original one, so the second attempt runs into the
  // minimum of one station.
  ok(*engine, "deleteSessionStation");
  EXPECT_EQ(engine->run("deleteSessionStation", {})["error"], "A session must keep at least one station.");
  EXPECT_FALSE(world.store().get(SESSION_TEMPLATE_KEY).has_value());
  // An empty name is replaced by a default, "shared" switches private service information off, and
  // "off" disables the gateway. Reading the template back through loadTemplate shows that these
  // values reached the store.
  Json saved = engine->run("saveSessionTemplate", {{"name", ""}, {"serviceInformation", "shared"}, {"gateway", "off"}});
  EXPECT_EQ(saved["result"]["status"], "v2.0 session template saved locally.");
  EXPECT_TRUE(hasBanner(saved["effects"], "Session template saved."));
  SessionDefinition stored = loadTemplate(world);
  EXPECT_EQ(stored.name, "Private Network Session");
  EXPECT_FALSE(stored.privateServiceInformation);
  EXPECT_EQ(stored.gatewayEnabled, false);
  EXPECT_EQ(stored.stations.size(), 1u);

  // Unlike the single edits, this writes to the store at once, so no separate save is needed. It
  // also turns the gateway back on after the save above had disabled it.
  Json recommended = engine->run("loadRecommendedControlRoom", {});
  EXPECT_TRUE(hasBanner(recommended["effects"], "Recommended v2.0 multi-station control room loaded."));
  stored = loadTemplate(world);
  EXPECT_EQ(stored.name, "Private Network Session");  // kept from the template
  EXPECT_EQ(stored.hostClientId, "");
  EXPECT_EQ(stored.gatewayEnabled, true);
  ASSERT_EQ(stored.stations.size(), 7u);
  EXPECT_TRUE(stored.stations[0].isGateway());
}

// Edits a desk while the shift is running. The change must reach three places differently: the
// running session at once, the stored template as well, and the planner's copy in memory not at
// all.
TEST(LiveSession, StationChangesTakeEffectForTheNextCommandAndSaveTheTemplate) {
  auto engine = makeEngine();
  ok(*engine, "prepareCustom");
  ok(*engine, "startShift");
  World& world = engine->world();
  addIncident(world.state, "AMB-01001", "AMBULANCE");
  world.state.units = {unit("AMB 01", "AMBULANCE", "AVAILABLE")};
  Json memory = world.state.sessionTemplate;

  EXPECT_EQ(engine->run("updateStation", {{"roles", Json::array()}})["error"], "A station needs at least one role.");
  // Works on a copy of the full list. The entry must be present, since erasing the end iterator
  // that find returns for a missing one is undefined.
  Strings permissions = PERMISSIONS;
  permissions.erase(std::find(permissions.begin(), permissions.end(), "DISPATCH_AMBULANCE"));
  // Empty text for the resource pool is read as no restriction and becomes "*". The dispatch below
  // can therefore fail only for the removed permission, not for the pool.
  Json answer = engine->run("updateStation", {{"permissions", permissions}, {"resourceIds", ""}});
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer;
  EXPECT_TRUE(hasBanner(answer["effects"], "Combined Control updated live."));
  EXPECT_EQ(answer["result"]["resourceIds"], (Strings{"*"}));

  CommandResult refused = submitLocalCommand(world, {{"type", "DISPATCH_UNIT"}, {"incidentId", "AMB-01001"}, {"unitId", "AMB 01"}});
  EXPECT_EQ(refused.error, "Station LOCAL-001 lacks DISPATCH_AMBULANCE");
  // Written to the store; the planner's memory copy stays as it was.
  EXPECT_FALSE(loadTemplate(world).stations[0].has("DISPATCH_AMBULANCE"));
  EXPECT_EQ(world.state.sessionTemplate, memory);

  LocalSessionServer& server = *currentServer(world);
  // The guest joins the same desk as the local player. Sharing the desk does not make the guest a
  // host, so the update below is still refused.
  ASSERT_FALSE(server.connect({"CLIENT-G", "Guest", "LOCAL-001", true, false}));
  // updateStation reports failure as text. The edit itself is empty in both calls, so the first
  // can fail only because of who asks and the second only because of the station named.
  EXPECT_EQ(server.updateStation(world.store(), "LOCAL-001", Json::object(), "CLIENT-G"),
            "Only the session host can update stations.");
  EXPECT_EQ(server.updateStation(world.store(), "NOWHERE", Json::object(), LOCAL_CLIENT_ID), "Unknown station NOWHERE");

  Json live = ok(*engine, "panel", {{"name", "liveSession"}});
  // Tiles are addressed by position, so inserting one earlier in the panel breaks this check. The
  // revision is taken from the server at that moment, because connecting and updating may have
  // moved it.
  EXPECT_EQ(live["tiles"][1], (Json{{"label", "SERVER REV"}, {"value", std::to_string(server.revision())}}));
  EXPECT_EQ(live["tiles"][2]["value"], "2");
}

// ------------------------------------------------------------- gateway ---

TEST(Gateway, PublicCallsWaitAtTheGatewayOnlyWhenOneIsActive) {
  // A call is held only when three things come together: the session has its gateway enabled, a
  // desk has the GATEWAY role, and that desk may use ROUTE_999_CALL. Each of the last three rows
  // takes one or more of these away.
  Json gatewayDesk = stationJson("999-GATEWAY", {"AMBULANCE", "POLICE", "FIRE"}, {"GATEWAY"},
                                 {"VIEW_INCIDENTS", "ANSWER_CALLS", "ROUTE_999_CALL"}, {});
  Json roleOnly = stationJson("999-GATEWAY", {"AMBULANCE"}, {"GATEWAY"}, {"VIEW_INCIDENTS", "ANSWER_CALLS"}, {});
  Json callDesk = stationJson("AMB-CALL", {"AMBULANCE"}, {"CALL_HANDLING"}, {"ANSWER_CALLS", "UPDATE_CAD"});
  struct {
    const char* label;
    Json stations;
    bool enabled;
    bool held;
  } rows[] = {
      {"gateway desk, enabled", Json::array({gatewayDesk, callDesk}), true, true},
      {"gateway desk, bypassed", Json::array({gatewayDesk, callDesk}), false, false},
      {"role without ROUTE_999_CALL", Json::array({roleOnly, callDesk}), true, false},
      {"no gateway desk", Json::array({callDesk}), true, false},
  };
  for (const auto& r : rows) {
    auto engine = makeEngine();
    storeTemplate(*engine, r.stations, r.enabled);
    ok(*engine, "prepareCustom", {{"services", {"AMBULANCE", "POLICE"}}});
    ok(*engine, "startShift");
    GameState& s = engine->world().state;
    for (const char* source : {"PUBLIC_999", "AGENCY_LINK", "FIELD_UNIT"}) {
      std::string id = addIncident(s, std::string("POL-") + source, "POLICE");
      Incident& inc = *findIncident(s, id);
      // A held call records which service the caller asked for and leaves routingService empty
      // until the gateway decides. A call that is not held is routed to its own service at once
      // and keeps its status.
      markIncidentOrigin(engine->world(), inc, source);
      EXPECT_EQ(inc.callSource, source);
      bool held = r.held && std::string(source) == "PUBLIC_999";
      EXPECT_EQ(inc.gatewayPending, held) << r.label << " " << source;
      EXPECT_EQ(inc.status, held ? "999 GATEWAY • WAITING" : "WAITING") << r.label << " " << source;
      EXPECT_EQ(inc.gatewayRequestedService, held ? std::optional<std::string>("POLICE") : std::nullopt);
      EXPECT_EQ(inc.routingService, held ? std::nullopt : std::optional<std::string>("POLICE")) << r.label;
    }
  }

  // An incident that already has a source keeps its fields: marking happens once.
  auto engine = makeEngine();
  storeTemplate(*engine, Json::array({gatewayDesk}));
  ok(*engine, "startShift");
  // The service, the route and the source passed in below all differ from one another, so if
  // marking ran a second time the overwritten fields would show in the comparison.
  Incident redial;
  redial.id = "AMB-01002";
  redial.service = Service::Ambulance;
  redial.callSource = "PUBLIC_999";
  redial.routingService = "FIRE";
  redial.status = "REDIAL WAITING";
  Json before = toJson(redial);
  markIncidentOrigin(engine->world(), redial, "AGENCY_LINK");
  EXPECT_EQ(toJson(redial), before);
}

// The redial takes over the source of the abandoned call, and that decides its path: a public call
// starts again at a working gateway, while other sources, or a room with its gateway off, keep the
// earlier route.
TEST(Gateway, RedialOfAnAbandonedPublicCallWaitsAtTheGatewayAgain) {
  Json gatewayDesk = stationJson("999-GATEWAY", {"AMBULANCE", "POLICE", "FIRE"}, {"GATEWAY"},
                                 {"VIEW_INCIDENTS", "ANSWER_CALLS", "ROUTE_999_CALL"}, {});
  Json callDesk = stationJson("POL-CALL", {"POLICE"}, {"CALL_HANDLING"}, {"ANSWER_CALLS", "UPDATE_CAD"});
  struct {
    const char* source;
    bool gateway;
    bool held;
  } rows[] = {{"PUBLIC_999", true, true},
              {"PUBLIC_999", false, false},
              {"AGENCY_LINK", true, false},
              {"FIELD_UNIT", true, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.source) + (r.gateway ? " with the gateway" : " without it"));
    auto engine = makeEngine();
    storeTemplate(*engine, Json::array({gatewayDesk, callDesk}), r.gateway);
    ok(*engine, "prepareCustom", {{"services", {"AMBULANCE", "POLICE"}}});
    ok(*engine, "startShift");
    GameState& s = engine->world().state;
    // A call the gateway routed to police, then abandoned while it waited there.
    std::string id = addIncident(s, "POL-01001", "POLICE");
    // addIncident does not move the counter, so it is set past the hand-written number 01001 here.
    s.nextIncidentNumber = 1002;
    Incident& abandoned = *findIncident(s, id);
    abandoned.callSource = r.source;
    abandoned.gatewayPending = false;
    abandoned.routingService = "POLICE";
    abandoned.routedByStationId = "999-GATEWAY";
    abandoned.gatewayRoutedAt = 12;
    abandoned.abandoned = true;

    auto redialId = v22CreateRedial(engine->world(), id);
    ASSERT_TRUE(redialId);
    const Incident& redial = *findIncident(s, *redialId);
    EXPECT_EQ(redial.callSource, r.source);
    EXPECT_EQ(redial.gatewayPending, r.held);
    // The abandoned call never had a requested service set, yet the redial asks for POLICE in each
    // row, so the value is derived from the earlier call and not merely copied from that field.
    EXPECT_EQ(redial.gatewayRequestedService, "POLICE");
    // A held redial has to lose all traces of the earlier routing. If routingService stayed set,
    // it would look as though the gateway had already dealt with it.
    if (r.held) {
      EXPECT_FALSE(redial.routingService);
      EXPECT_FALSE(redial.routedByStationId);
      EXPECT_FALSE(redial.gatewayRoutedAt);
      EXPECT_EQ(redial.status, "999 GATEWAY • WAITING");
    } else {
      EXPECT_EQ(redial.routingService, "POLICE");
      EXPECT_EQ(redial.status, "REDIAL WAITING");
    }
  }
}

// Routing puts the call back to ringing with no handler, so that a desk of the chosen service can
// answer it afresh. An unknown service returns false and must leave the incident as it was.
TEST(Gateway, RoutingRingsTheCallAgainForTheChosenService) {
  auto engine = makeEngine();
  World& world = engine->world();
  ok(*engine, "startShift");
  // Twenty steps at four to the second give the 5.0 expected as the routing time.
  ok(*engine, "tick", {{"count", 20}});
  addIncident(world.state, "AMB-01001", "AMBULANCE");
  Incident& inc = world.state.incidents.back();
  inc.answered = true;
  inc.lineState = LineState::Connected;
  inc.handlerStationId = "999-GATEWAY";
  inc.gatewayPending = true;
  Json before = toJson(inc);
  EXPECT_FALSE(v20RouteIncident(world, inc, "COASTGUARD", "999-GATEWAY", "GATEWAY"));
  EXPECT_EQ(toJson(inc), before);

  // The timeline entry takes the current value and the counter moves on afterwards, so the entry's
  // id equals the number read here and the counter ends one higher.
  std::uint64_t seq = world.state.worldEventSeq;
  ASSERT_TRUE(v20RouteIncident(world, inc, "POLICE", "999-GATEWAY", "GATEWAY"));
  EXPECT_EQ(inc.routingService, "POLICE");
  EXPECT_EQ(inc.routedByStationId, "999-GATEWAY");
  EXPECT_EQ(inc.gatewayPending, false);
  EXPECT_EQ(inc.gatewayRoutedAt, 5.0);
  EXPECT_FALSE(inc.answered);
  EXPECT_EQ(inc.lineState, LineState::Ringing);
  EXPECT_FALSE(inc.handlerStationId.has_value());
  EXPECT_EQ(inc.status, "ROUTED TO POLICE • WAITING");
  EXPECT_EQ(inc.conversation.back(), (std::pair<std::string, std::string>{"system", "999 Gateway routed call to POLICE."}));
  ASSERT_EQ(inc.worldTimeline.size(), 1u);
  EXPECT_EQ(inc.worldTimeline[0].id, seq);
  EXPECT_EQ(inc.worldTimeline[0].kind, "secondary");
  EXPECT_EQ(inc.worldTimeline[0].text, "999-GATEWAY routed call to POLICE.");
  EXPECT_EQ(world.state.worldEventSeq, seq + 1);
  // The kind selects the wording: a transfer names neither the gateway nor the sending desk in the
  // conversation.
  v20RouteIncident(world, inc, "FIRE", "AMB-CALL", "TRANSFER");
  EXPECT_EQ(inc.conversation.back().second, "Call transferred to FIRE.");
}

// Follows one call through the gateway desk: shown but locked while it waits, unlocked once taken,
// and gone from the desk after routing.
TEST(Gateway, TheGatewayDeskTakesAsksAndRoutesTheSelectedCall) {
  auto engine = makeEngine();
  World& world = engine->world();
  ok(*engine, "loadRecommendedControlRoom");
  ok(*engine, "prepareCustom", {{"services", {"AMBULANCE", "POLICE", "FIRE"}}});
  ok(*engine, "signOnAndStartShift", {{"operatorName", "Sam"}, {"stationId", "999-gateway"}});
  addIncident(world.state, "FIR-01001", "FIRE");
  markIncidentOrigin(world, world.state.incidents.back(), "PUBLIC_999");
  // Replaces the value set by markIncidentOrigin with one that contains underscores, to show that
  // the panel turns them into spaces when it quotes the caller.
  world.state.incidents.back().gatewayRequestedService = "FIRE_AND_RESCUE";
  world.state.selectedIncidentId = "FIR-01001";

  Json panel = ok(*engine, "panel", {{"name", "gateway"}});
  EXPECT_EQ(panel["title"], "999 GATEWAY");
  EXPECT_EQ(panel["lines"], (Strings{"Emergency, which service?", "Caller: \"FIRE AND RESCUE please.\""}));
  EXPECT_TRUE(panel["conversationHidden"].get<bool>());
  EXPECT_TRUE(panel["questionsDisabled"].get<bool>());
  // Before the call is taken there is nothing to route, so each button is disabled. The same
  // buttons are checked again as enabled after the take.
  for (const auto& b : panel["buttons"]) EXPECT_FALSE(b["enabled"].get<bool>()) << b;

  ok(*engine, "v20TakeCallLocal");
  const Incident& taken = *findIncident(world.state, "FIR-01001");
  EXPECT_EQ(taken.status, "999 GATEWAY • CONNECTED");
  EXPECT_EQ(taken.conversation.front().second, "Sam answered from 999-GATEWAY.");
  EXPECT_EQ(eventTypes(eventsOf(*engine)).back(), "CALL_ANSWERED");
  panel = ok(*engine, "panel", {{"name", "gateway"}});
  Strings labels;
  for (const auto& b : panel["buttons"]) {
    EXPECT_TRUE(b["enabled"].get<bool>());
    labels.push_back(b["label"]);
  }
  EXPECT_EQ(labels, (Strings{"AMBULANCE", "POLICE", "FIRE"}));

  // Routing at the gateway and transferring are separate rights. The gateway desk has the first
  // but not the second, and the refusal reaches the operator as a banner too.
  Json refused = engine->run("v20RouteCurrentCall", {{"service", "FIRE"}, {"kind", "TRANSFER"}});
  EXPECT_EQ(refused["error"], "This station cannot transfer calls.");
  EXPECT_TRUE(hasBanner(refused["effects"], "This station cannot transfer calls."));
  // Without a kind, the call counts as gateway routing. On success the selection is cleared,
  // because the call now belongs to another desk, and the panel hides as a result.
  Json routed = engine->run("v20RouteCurrentCall", {{"service", "FIRE"}});
  ASSERT_TRUE(routed["ok"].get<bool>()) << routed;
  EXPECT_TRUE(hasBanner(routed["effects"], "Call routed to FIRE."));
  EXPECT_FALSE(world.state.selectedIncidentId.has_value());
  EXPECT_EQ(findIncident(world.state, "FIR-01001")->status, "ROUTED TO FIRE • WAITING");
  EXPECT_EQ(ok(*engine, "panel", {{"name", "gateway"}})["visible"], false);
}

// The mirror image of the gateway desk: this one may pass on a call it handles but not act as the
// gateway.
TEST(Gateway, CallHandlingDesksTransferButCannotRouteAtTheGateway) {
  auto engine = makeEngine();
  World& world = engine->world();
  ok(*engine, "loadRecommendedControlRoom");
  ok(*engine, "prepareCustom", {{"services", {"AMBULANCE", "POLICE"}}});
  ok(*engine, "signOnAndStartShift", {{"stationId", "AMB-CALL"}});
  addIncident(world.state, "AMB-01001", "AMBULANCE");
  world.state.incidents.back().routingService = "AMBULANCE";
  world.state.selectedIncidentId = "AMB-01001";
  Json panel = ok(*engine, "panel", {{"name", "gateway"}});
  EXPECT_EQ(panel["title"], "CALL ROUTING");
  EXPECT_EQ(panel["lines"],
            (Strings{"Current route: AMBULANCE", "Transfer only if the call needs another emergency service."}));
  EXPECT_FALSE(panel["conversationHidden"].get<bool>());
  // Labels and enabled flags are compared as pairs, so the order of the buttons counts as well.
  // The button for the current route is disabled, as a transfer to the same service would achieve
  // nothing.
  std::vector<std::pair<std::string, bool>> buttons;
  for (const auto& b : panel["buttons"]) buttons.emplace_back(b["label"], b["enabled"]);
  EXPECT_EQ(buttons, (std::vector<std::pair<std::string, bool>>{
                         {"TRANSFER AMBULANCE", false}, {"TRANSFER POLICE", true}, {"TRANSFER FIRE", true}}));

  Json before = toJson(world.state);
  // Leaves out the kind and so asks for gateway routing, which this desk may not do. The
  // comparison of the whole state shows that nothing moved before the check.
  Json refused = engine->run("v20RouteCurrentCall", {{"service", "POLICE"}});
  EXPECT_EQ(refused["error"], "This station is not authorised as a 999 Gateway.");
  EXPECT_EQ(toJson(world.state), before);
  EXPECT_EQ(engine->run("v20RouteCurrentCall", {{"service", "NAVY"}})["error"],
            "Unknown service: NAVY. Use AMBULANCE, POLICE or FIRE.");
  ok(*engine, "v20RouteCurrentCall", {{"service", "POLICE"}, {"kind", "TRANSFER"}});
  EXPECT_EQ(world.state.selectedIncidentId, "AMB-01001");  // a transfer keeps the selection
  EXPECT_EQ(findIncident(world.state, "AMB-01001")->routingService, "POLICE");
  EXPECT_EQ(ok(*engine, "panel", {{"name", "gateway"}})["lines"][0], "Current route: POLICE");
}

// Stations A and B are built on the spot and are not desks of the running session, which works
// because v20TakeCallLocal is handed the station and does not look it up.
TEST(Gateway, ACallIsTakenOnceAndNotFromAnotherDesk) {
  auto engine = makeEngine();
  World& world = engine->world();
  ok(*engine, "startShift");
  SessionStation a = stationFromJson(stationJson("A", {"AMBULANCE"}, {"CALL_HANDLING"}, {"ANSWER_CALLS"}));
  SessionStation b = stationFromJson(stationJson("B", {"AMBULANCE"}, {"CALL_HANDLING"}, {"ANSWER_CALLS"}));
  addIncident(world.state, "AMB-01001", "AMBULANCE");
  Incident& inc = world.state.incidents.back();
  // Returns an error text on failure and nothing on success, hence EXPECT_FALSE for a call that
  // was taken.
  EXPECT_FALSE(v20TakeCallLocal(world, inc, a, "Ana"));
  EXPECT_TRUE(inc.answered);
  EXPECT_EQ(inc.lineState, LineState::Connected);
  EXPECT_EQ(inc.status, "CALL ACTIVE");
  EXPECT_EQ(inc.handlerStationId, "A");
  EXPECT_EQ(inc.conversation, (std::vector<std::pair<std::string, std::string>>{
                                  {"system", "Ana answered from A."}, {"caller", "Help, please."}}));
  EXPECT_EQ(world.state.stats->callsAnswered, 1);
  Json once = toJson(inc);
  // Taking a call the desk already holds is accepted but does nothing: no second conversation line
  // and no second count in the statistics. A different desk gets an error instead.
  EXPECT_FALSE(v20TakeCallLocal(world, inc, a, "Ana"));
  EXPECT_EQ(v20TakeCallLocal(world, inc, b, "Bo"), "AMB-01001 was answered by another station.");
  EXPECT_EQ(toJson(inc), once);
  EXPECT_EQ(world.state.stats->callsAnswered, 1);
  // The closed check comes before the one for a repeated take. Desk A still holds the call and is
  // refused all the same.
  inc.closed = true;
  EXPECT_EQ(v20TakeCallLocal(world, inc, a, "Ana"), "AMB-01001 is closed.");
}

// ---------------------------------------------------------- visibility ---

TEST(Visibility, StationViewsFilterByServiceUnlessFullOperational) {
  // Units and incidents of several services are placed in one world, and each desk gets its own
  // filtered view of it from the same server.
  GameState world;
  addIncident(world, "AMB-1", "AMBULANCE");
  addIncident(world, "POL-1", "POLICE");
  addIncident(world, "FIR-1", "FIRE");
  world.units = {unit("AMB 01", "AMBULANCE", "AVAILABLE"), unit("AMB 02", "AMBULANCE", "AVAILABLE"),
                             unit("POL 01", "POLICE", "AVAILABLE"), unit("FIR 01", "FIRE", "AVAILABLE")};
  world.hospitals = {hospital("bri", "BRI"), hospital("smh", "SMH")};
  auto kernel = std::make_shared<Kernel>();
  // The server builds its views from the kernel, so the kernel needs the world before the first
  // snapshot is asked for.
  kernel->syncWorld(world);
  SessionDefinition definition;
  definition.stations = {
      stationFromJson(stationJson("AMB-ONLY", {"AMBULANCE"}, {"DISPATCH"},
                                  {"VIEW_INCIDENTS", "VIEW_HOSPITALS", "VIEW_POLICE_INTEL"}, {"AMB 01"}, "SERVICE_ONLY")),
      stationFromJson(stationJson("AMB-AUTH", {"AMBULANCE"}, {"DISPATCH"}, {"VIEW_INCIDENTS"}, {"*"})),
      stationFromJson(stationJson("ALL-SEEING", {"AMBULANCE"}, {"SUPERVISOR"},
                                  {"VIEW_INCIDENTS", "VIEW_HOSPITALS"}, {"*"}, "FULL_OPERATIONAL")),
      stationFromJson(stationJson("POL-INTEL", {"POLICE"}, {"DISPATCH"}, {"VIEW_POLICE_INTEL"}, {"*"})),
  };
  LocalSessionServer server(kernel, definition);
  // FULL_OPERATIONAL lifts the service filter for incidents and units but grants no permission:
  // ALL-SEEING gets no police intel because it lacks VIEW_POLICE_INTEL. AMB-ONLY has that
  // permission but not the POLICE service, so it gets none either. Units do not depend on
  // VIEW_INCIDENTS, as POL-INTEL shows.
  struct {
    const char* station;
    Strings incidents, units;
    std::size_t hospitals;
    bool policeIntel;
  } rows[] = {
      {"AMB-ONLY", {"AMB-1"}, {"AMB 01"}, 2, false},  // intel needs the POLICE service too
      {"AMB-AUTH", {"AMB-1"}, {"AMB 01", "AMB 02"}, 0, false},
      {"ALL-SEEING", {"AMB-1", "POL-1", "FIR-1"}, {"AMB 01", "AMB 02", "POL 01", "FIR 01"}, 2, false},
      {"POL-INTEL", {}, {"POL 01"}, 0, true},  // no VIEW_INCIDENTS
  };
  for (const auto& r : rows) {
    std::string error;
    // An unknown station gives an empty result and fills in the error text, which is why the
    // ASSERT prints it.
    auto view = server.snapshotFor(r.station, error);
    ASSERT_TRUE(view) << error;
    Strings incidents, units;
    for (const auto& i : (*view)["incidents"]) incidents.push_back(i["id"]);
    for (const auto& u : (*view)["units"]) units.push_back(u["id"]);
    EXPECT_EQ(incidents, r.incidents) << r.station;
    EXPECT_EQ(units, r.units) << r.station;
    EXPECT_EQ((*view)["hospitals"].size(), r.hospitals) << r.station;
    EXPECT_EQ((*view)["policeIntel"], r.policeIntel) << r.station;
    EXPECT_EQ((*view)["stationId"], r.station);
  }
  std::string error;
  EXPECT_FALSE(server.snapshotFor("NOPE", error));
  EXPECT_EQ(error, "Unknown station NOPE");
}

// Calls the visibility rules directly with hand-made desks and incidents, so no engine, session or
// kernel takes part in the outcome.
TEST(Visibility, IncidentUnitAndRadioRulesFollowTheDeskRoles) {
  SessionStation gateway = stationFromJson(stationJson("GW", {"AMBULANCE", "POLICE", "FIRE"}, {"GATEWAY"},
                                                       {"VIEW_INCIDENTS", "ROUTE_999_CALL"}, {}, "SERVICE_ONLY",
                                                       {"COMMAND"}));
  SessionStation dispatch = stationFromJson(stationJson("DSP", {"AMBULANCE"}, {"DISPATCH"}, {"VIEW_INCIDENTS"}));
  SessionStation handler = stationFromJson(stationJson("CH", {"AMBULANCE"}, {"CALL_HANDLING"}, {}));
  SessionStation supervisor = stationFromJson(stationJson("SUP", {"AMBULANCE"}, {"SUPERVISOR"}, {}));
  SessionStation full = stationFromJson(stationJson("FULL", {"AMBULANCE"}, {"INTELLIGENCE"}, {}, {"*"}, "FULL_OPERATIONAL"));
  SessionStation viewer = stationFromJson(stationJson("VIEW", {"AMBULANCE"}, {"INTELLIGENCE"}, {"VIEW_INCIDENTS"}));
  SessionStation label = stationFromJson(stationJson("LABEL", {"AMBULANCE"}, {"HOSPITAL_LIAISON"}, {}));

  auto incident = [](const char* service, const char* source, bool pending) {
    Incident inc;
    inc.id = "X";
    inc.service = OpenEnum<Service>::fromText(service);
    inc.callSource = source;
    inc.gatewayPending = pending;
    return inc;
  };
  Incident pendingPublic = incident("AMBULANCE", "PUBLIC_999", true);
  Incident waiting = incident("AMBULANCE", "PUBLIC_999", false);
  Incident agency = incident("AMBULANCE", "AGENCY_LINK", false);
  // The variants below are copies of the plain waiting call with one field changed each, so a row
  // that differs from the waiting call's row can be traced to that field.
  Incident answered = waiting;
  answered.answered = true;
  Incident withCad = waiting;
  withCad.cad = "Fall in kitchen";
  Incident withUnit = waiting;
  withUnit.unitIds = {"AMB 01"};
  Incident blankCad = waiting;
  // Text made only of spaces counts as empty. Otherwise a stray blank in the CAD field would show
  // an unanswered call to the dispatchers.
  blankCad.cad = "   ";
  Incident police = incident("POLICE", "PUBLIC_999", false);
  Incident routedToAmb = incident("POLICE", "PUBLIC_999", false);
  routedToAmb.routingService = "AMBULANCE";
  Incident closed = waiting;
  closed.closed = true;

  // Pointers are used so that a missing station can stand in the table as a row. Rows with the
  // same incident and a different desk show the effect of the role; rows with the same desk show
  // the effect of the incident.
  struct {
    const char* label;
    const Incident* incident;
    const SessionStation* station;
    bool visible;
  } rows[] = {
      {"gateway sees pending public calls", &pendingPublic, &gateway, true},
      {"gateway sees nothing else", &waiting, &gateway, false},
      {"gateway ignores agency links", &agency, &gateway, false},
      {"others never see pending calls", &pendingPublic, &supervisor, false},
      {"call handler sees its service", &waiting, &handler, true},
      {"call handler not another service", &police, &handler, false},
      {"routing decides the service", &routedToAmb, &handler, true},
      {"supervisor role keeps the service filter", &police, &supervisor, false},
      {"full operational lifts it", &police, &full, true},
      {"dispatch waits for an answer", &waiting, &dispatch, false},
      {"dispatch sees answered calls", &answered, &dispatch, true},
      {"dispatch sees CAD text", &withCad, &dispatch, true},
      {"blank CAD text is none", &blankCad, &dispatch, false},
      {"dispatch sees calls with units", &withUnit, &dispatch, true},
      {"other roles need VIEW_INCIDENTS", &waiting, &viewer, true},
      {"a label role alone sees nothing", &waiting, &label, false},
      {"closed incidents are hidden", &closed, &full, false},
      {"no station sees nothing", &waiting, nullptr, false},
  };
  for (const auto& r : rows) EXPECT_EQ(v20IncidentVisibleToStation(r.incident, r.station), r.visible) << r.label;
  EXPECT_FALSE(v20IncidentVisibleToStation(nullptr, &full));

  SessionStation pool = stationFromJson(stationJson("POOL", {"AMBULANCE"}, {"DISPATCH"}, {}, {"AMB 01"}));
  // The gateway covers the unit's service but has an empty pool, and it sees no unit. An empty
  // list means none, while "*" means any.
  EXPECT_FALSE(v20UnitVisibleToStation(toJson(unit("AMB 01", "AMBULANCE", "AVAILABLE")), &gateway));
  EXPECT_TRUE(v20UnitVisibleToStation(toJson(unit("AMB 01", "AMBULANCE", "AVAILABLE")), &pool));
  EXPECT_FALSE(v20UnitVisibleToStation(toJson(unit("AMB 02", "AMBULANCE", "AVAILABLE")), &pool));
  EXPECT_FALSE(v20UnitVisibleToStation(toJson(unit("POL 01", "POLICE", "AVAILABLE")), &dispatch));
  // FULL_OPERATIONAL lifts the service filter for units too, here with the pool left at "*".
  EXPECT_TRUE(v20UnitVisibleToStation(toJson(unit("POL 01", "POLICE", "AVAILABLE")), &full));

  Json command = {{"channel", "COMMAND"}}, ambOps = {{"channel", "AMB-OPS"}}, none = Json::object();
  EXPECT_TRUE(v20RadioVisibleToStation(command, &gateway));
  EXPECT_FALSE(v20RadioVisibleToStation(ambOps, &gateway));
  // A message without a channel cannot be matched to a talkgroup and is shown, even to a desk that
  // hears only COMMAND.
  EXPECT_TRUE(v20RadioVisibleToStation(none, &gateway));
  EXPECT_TRUE(v20RadioVisibleToStation(ambOps, &dispatch));  // hears "*"
  // Without a station, radio traffic is shown. Incidents behave the other way round: with no
  // station, nothing is visible.
  EXPECT_TRUE(v20RadioVisibleToStation(ambOps, nullptr));
}

// ------------------------------------------------------ sign-on & badge ---

TEST(SignOn, SetsTheIdentityProfileAndModeLabelAndTheKernelDesk) {
  // Covers how typed sign-on details are cleaned up and then spread to the identity, the profile,
  // the log, the mode label and the session's desk.
  auto engine = makeEngine();
  ok(*engine, "prepareCustom", {{"services", {"FIRE"}}});
  // The name is trimmed, the blank callsign becomes CONTROL and "desk 7" becomes DESK-7. That id
  // is not in the template, so a desk is created for it, with the shift's services, and placed
  // first.
  Json result = ok(*engine, "signOnAndStartShift",
                   {{"operatorName", "  Jo Bloggs "}, {"callsign", " "}, {"stationId", "desk 7"}, {"deskName", "Dispatch"}});
  World& world = engine->world();
  const WorkstationIdentity& id = world.state.workstationIdentity;
  EXPECT_EQ(id.operatorName, "Jo Bloggs");
  EXPECT_EQ(id.callsign, "CONTROL");
  EXPECT_EQ(id.stationId, "DESK-7");
  EXPECT_EQ(id.deskName, "Dispatch");
  EXPECT_EQ(world.state.profile->name, "Jo Bloggs");
  EXPECT_EQ(world.state.profile->rank, "Session Operator");
  EXPECT_EQ(result["gameMode"], "CUSTOM • FIRE • DESK-7");
  // The clock's starting value of 68400 seconds is 19 × 3600, which the log shows as 19:00:00.
  EXPECT_EQ(world.state.log->front(), "19:00:00 SHIFT STARTED — Jo Bloggs / CONTROL");
  EXPECT_EQ(localStationId(world), "DESK-7");
  const SessionStation* desk = currentServer(world)->station("DESK-7");
  ASSERT_NE(desk, nullptr);
  EXPECT_EQ(desk->name, "Dispatch");
  EXPECT_EQ(desk->services, (Strings{"FIRE"}));
  EXPECT_EQ(desk->occupant.type, "PLAYER");
  EXPECT_EQ(desk->occupant.name, "Jo Bloggs");
  EXPECT_EQ(currentServer(world)->definition().stations.front().id, "DESK-7");
  EXPECT_EQ(toJson(*currentKernel(world)->station("DESK-7"))["playerId"], "Jo Bloggs");
  // A shift started without signing on has the plain label.
  ok(*engine, "startShift");
  EXPECT_EQ(gameModeLabel(world), "CUSTOM • FIRE");
  ok(*engine, "signOnAndStartShift", {{"stationId", "???"}});
  EXPECT_EQ(world.state.workstationIdentity.stationId, "LOCAL-001");

  // The name is 33 characters long, one above the limit, and the number 7 tests the type check.
  // Each error needs only to begin with the text given, so a message may go on after it.
  struct {
    Json args;
    const char* error;
  } refused[] = {
      {{{"deskName", "Canteen"}}, "Unknown desk: Canteen."},
      {{{"operatorName", std::string(33, 'a')}}, "Operator name is limited to 32 characters."},
      {{{"stationId", 7}}, "Argument 'stationId' must be a text."},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(engine->run("signOnAndStartShift", r.args)["error"].get<std::string>().rfind(r.error, 0), 0u) << r.args;
  }
}

// The rows share one engine, so each sets all three inputs again and leaves nothing over from the
// row before. Without a station the dedicated badge shows LOBBY in its place.
TEST(EngineStatus, BadgeLinesForLocalAndDedicatedPlay) {
  auto engine = makeEngine();
  World& world = engine->world();
  struct {
    bool dedicated;
    std::optional<std::string> station;
    std::int64_t snap;
    const char* line1;
    const char* line2;
  } rows[] = {
      {false, std::nullopt, 0, "ENGINE 2.3", "LOCAL / OFFLINE"},
      {true, std::nullopt, 0, "ENGINE 2.3 • DEDICATED AUTHORITY", "SERVER SNAP 0 • LOBBY"},
      {true, "AMB-CALL", 42, "ENGINE 2.3 • DEDICATED AUTHORITY", "SERVER SNAP 42 • AMB-CALL"},
  };
  for (const auto& r : rows) {
    world.state.dedicatedMode = r.dedicated;
    world.state.multiplayerStationId = r.station;
    world.state.multiplayerSnapshotSeq = r.snap;
    // Called by hand because no step runs in this test, and the badge does not follow the state
    // until it is updated.
    qkUpdateEngineStatus(world);
    Json view = ok(*engine, "panel", {{"name", "engineStatus"}});
    EXPECT_EQ(view["line1"], r.line1);
    EXPECT_EQ(view["line2"], r.line2);
    EXPECT_EQ(view["denied"], false);
  }
  // A text passed in replaces the computed second line, and the flag marks the badge as denied.
  // This is the form seen after a refused command.
  qkUpdateEngineStatus(world, "SERVER REJECTED", true);
  EXPECT_EQ(engineStatusView(world)["line2"], "SERVER REJECTED");
  EXPECT_EQ(engineStatusView(world)["denied"], true);
}

}  // namespace
}  // namespace korvane
