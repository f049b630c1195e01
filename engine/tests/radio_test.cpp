// Radio traffic and system alerts: talkgroups, sending, the radio panel and
// its filter, acknowledgement, action buttons, misses and the alerts drawer.
#include "korvane/calls.h"
#include "korvane/dispatch.h"
#include "korvane/panels.h"
#include "korvane/services.h"
#include "korvane/session.h"
#include "test_support.h"

namespace korvane {
namespace {

using testing::ok;

// Exercises radio messages and system alerts from start to finish through a real engine. Each test
// builds a fresh Desk, puts incidents and units straight into the session state, creates traffic
// with the add functions, then drives the engine by named operations and reads back state, panels,
// log, statistics and effects. The engine's run gives the whole answer with ok, error, result and
// effects, while the ok helper hands back just the result. Effects pile up in the world until they
// are drained, so tests that count them drain first. Time moves only through ticks, a quarter of a
// second each at speed 1.
constexpr double CENTRE_LAT = 51.4545, CENTRE_LON = -2.5879;  // Bristol city centre

// A running shift with police, fire and ambulance, no call timer, and a few
// incidents and units put in place by hand.
struct Desk : testing::HandPlacedDesk {
  Desk() : HandPlacedDesk({"AMBULANCE", "POLICE", "FIRE"}) {}

  // Appends the incident directly to the state, so no call taking or dispatch runs and no radio
  // traffic arises from it. The returned id is what the tests pass on: POLICE with serial 1001
  // gives POL-01001.
  std::string incident(const std::string& service, int serial, bool closed = false) {
    Incident inc;
    inc.id = incidentId(service, serial);
    inc.service = OpenEnum<Service>::fromText(service);
    inc.lat = CENTRE_LAT;
    inc.lon = CENTRE_LON;
    inc.answered = true;
    inc.closed = closed;
    // The status text is kept in step with the closed flag, so a closed incident does not still
    // read as an open CAD.
    inc.status = closed ? "CLOSED" : "CAD OPEN";
    s().incidents.push_back(inc);
    return inc.id;
  }
  // A unit `away` degrees north of the incidents.
  void unit(const std::string& id, const std::string& service, const std::string& status = "AVAILABLE",
            double away = 0.05, const std::string& type = "") {
    Unit u;
    u.id = id;
    u.service = OpenEnum<Service>::fromText(service);
    // With no type given the unit's type is its service name, which makes it an ordinary unit.
    // Tests about pumps, rescue units or an ARV must name the type themselves.
    u.type = type.empty() ? service : type;
    u.status = OpenEnum<UnitStatus>::fromText(status);
    u.lat = CENTRE_LAT + away;
    u.lon = CENTRE_LON;
    s().units.push_back(u);
  }
  // Sends through the same addRadioMessage that the tests examine and keeps just the id. Messages
  // are looked up again by id afterwards, because a copy taken here would not show a later
  // acknowledgement or miss.
  int send(const std::string& from, std::optional<std::string> incidentId, const std::string& type = "update",
           std::vector<RadioAction> actions = {}, std::optional<std::string> channel = std::nullopt) {
    return addRadioMessage(world(), from, std::move(incidentId), "Message from " + from, type, std::move(actions),
                           std::move(channel))
        .id;
  }
  // Returns a reference to the message held in the state, so it shows the current flags. Use it at
  // once and do not hold it across another send, which appends to the same list and may move its
  // items.
  const RadioMessage& message(int id) {
    const RadioMessage* m = findRadioMessage(s(), id);
    // This has to be the non-fatal EXPECT, because GoogleTest's ASSERT macros return without a
    // value and cannot be used in a function that returns one.
    EXPECT_NE(m, nullptr) << id;
    // A static blank message gives the caller something valid to refer to after a failed lookup.
    // The test then fails on its expectations instead of crashing on a null pointer.
    static const RadioMessage none;
    return m ? *m : none;
  }
  void ticks(int count) { ok(*engine, "tick", {{"count", count}}); }
  // The newest log line is at the front. A log that is absent or empty gives an empty string, so a
  // comparison fails plainly instead of reading past the end.
  std::string lastLog() { return s().log && !s().log->empty() ? s().log->front() : ""; }
};

// Copies out the effects of one kind in the order they were raised. No match gives an empty
// vector, which is how tests show that no sound, banner or remote action was produced.
std::vector<Json> effectsOfKind(const Json& effects, const std::string& kind) {
  std::vector<Json> out;
  for (const auto& e : effects) {
    if (getString(e, "kind") == kind) out.push_back(e);
  }
  return out;
}

// Looks through the panel list of each repaint effect, since one effect can name several panels
// and one answer can hold several effects. The name must match exactly: a repaint of "all" does
// not count as a repaint of "radio", so a test that expects both asks twice.
bool repaints(const Json& effects, const std::string& panel) {
  for (const auto& e : effectsOfKind(effects, "repaint")) {
    for (const auto& p : e["panels"]) {
      if (p == panel) return true;
    }
  }
  return false;
}

// Keeps the order of the cards, so comparing the result with a literal list checks sorting as well
// as membership.
std::vector<int> cardIds(const Json& list) {
  std::vector<int> ids;
  for (const auto& card : list) ids.push_back(card["id"].get<int>());
  return ids;
}

// ------------------------------------------------------------ talkgroups ---

TEST(RadioTalkgroup, FollowsTheSenderThenTheIncidentUnlessNamed) {
  Desk d;
  std::string amb = d.incident("AMBULANCE", 1001);
  std::string pol = d.incident("POLICE", 1002);
  std::string fire = d.incident("FIRE", 1003);
  d.unit("POL 12", "POLICE");
  d.unit("F01", "FIRE");
  d.unit("AMB 07", "AMBULANCE");
  // Each row gives a sender, an optional incident, an optional explicit channel and the talkgroup
  // expected. An explicit channel wins, then a control sender gives COMMAND, then a known unit
  // gives its own service, then the incident's service, and AMB-OPS is what remains. AMB 07 on a
  // fire incident shows the unit beating the incident, and still lands on AMB-OPS.
  struct {
    const char* from;
    std::optional<std::string> incident;
    std::optional<std::string> channel;
    const char* expected;
  } rows[] = {
      {"CONTROL", pol, std::nullopt, "COMMAND"},  // control's own traffic, not the incident's service
      {"COMMAND", fire, std::nullopt, "COMMAND"},
      {"POL 12", amb, std::nullopt, "POL-OPS"},  // a unit speaks on its own service's talkgroup
      {"F01", std::nullopt, std::nullopt, "FIRE-OPS"},
      {"AMB 07", fire, std::nullopt, "AMB-OPS"},
      {"CALLER", pol, std::nullopt, "POL-OPS"},  // not a unit: the incident's service
      {"FIRE CONTROL", fire, std::nullopt, "FIRE-OPS"},
      {"CALLER", amb, std::nullopt, "AMB-OPS"},
      {"CALLER", std::nullopt, std::nullopt, "AMB-OPS"},
      {"CALLER", std::string("POL-09999"), std::nullopt, "AMB-OPS"},  // unknown incident
      {"CONTROL", pol, std::string("POL-OPS"), "POL-OPS"},            // suspect updates
      {"CONTROL", fire, std::string("FIRE-OPS"), "FIRE-OPS"},         // make-pumps confirmations
  };
  for (const auto& r : rows) {
    EXPECT_EQ(d.message(d.send(r.from, r.incident, "update", {}, r.channel)).channel, r.expected)
        << r.from << " on " << r.incident.value_or("none");
  }
}

// Covers both message types with sound on and off. The type picks the cue, alert for urgent and
// radio for an update, while audioCues decides whether there is a cue at all. The repaint must
// come in either case.
TEST(RadioSending, NumbersStampsAndCuesEachMessage) {
  Desk d;
  std::string pol = d.incident("POLICE", 1001);
  d.ticks(12);  // 3 s into the shift
  struct {
    const char* type;
    bool audio;
    const char* cue;  // null: no sound
  } rows[] = {{"urgent", true, "alert"}, {"update", true, "radio"}, {"urgent", false, nullptr}, {"update", false, nullptr}};
  int expectedId = 1;
  for (const auto& r : rows) {
    d.s().audioCues = r.audio;
    // The returned message is kept as a copy so that it can be compared below with the entry that
    // was stored in the state.
    RadioMessage m = addRadioMessage(d.world(), "CALLER", pol, "Shots heard", r.type, {radioButton(ACTION_BACKUP)});
    // Draining inside the loop leaves each round with the effects of its own message. Without it
    // the second round would find two audio effects, one of them from the first.
    Json effects = d.world().drainEffects();
    EXPECT_EQ(m.id, expectedId++);
    EXPECT_EQ(m.createdAt, 3);
    EXPECT_FALSE(m.ack);
    EXPECT_FALSE(m.missed);
    EXPECT_EQ(toJson(m), toJson(d.s().radioMessages.back()));
    EXPECT_TRUE(repaints(effects, "radio"));
    auto audio = effectsOfKind(effects, "audio");
    if (r.cue) {
      ASSERT_EQ(audio.size(), 1u) << r.type;
      EXPECT_EQ(audio[0]["cue"], r.cue);
    } else {
      EXPECT_TRUE(audio.empty()) << r.type;
    }
  }
  // Four messages took ids 1 to 4, so the counter already holds the id for the next one.
  EXPECT_EQ(d.s().nextRadioId, 5);
}

// Pins the JSON shape of both records: field names, their order, and a round trip that gives the
// same JSON again. Records with wrong types must be refused with an error text, not read with
// defaults.
TEST(RadioRecord, KeepsTheFieldNamesInOrderAndReadsBack) {
  RadioMessage m;
  m.id = 3;
  m.unitId = "POL 12";
  m.incidentId = "POL-01004";
  m.text = "Backup";
  m.type = "urgent";
  m.actions = {radioButton(ACTION_BACKUP), radioButton(ACTION_AMBULANCE)};
  m.channel = "POL-OPS";
  m.createdAt = 12.5;
  Json j = toJson(m);
  // The keys are collected by iterating because comparing whole objects would not spell out the
  // order being promised.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "unitId", "incidentId", "text", "type", "actions", "channel",
                                            "createdAt", "ack", "missed"}));
  EXPECT_EQ(j["actions"][0], (Json{{"label", "ASSIGN BACKUP"}, {"action", "backup"}}));
  // ackedAt is missing from the key list above because it is written only once it has a value. An
  // absent incidentId behaves differently: its key stays and its value becomes null.
  m.ackedAt = 40;
  m.incidentId.reset();
  j = toJson(m);
  EXPECT_EQ(j["incidentId"], nullptr);
  EXPECT_EQ(j["ackedAt"], 40);
  std::string error;
  auto back = radioMessageFromJson(j, error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(toJson(*back), j);

  SystemAlert a;
  a.id = 2;
  a.source = "Southmead Hospital";
  a.meta = {{"kind", "hospital"}, {"hospitalId", "SMH"}};
  Json aj = toJson(a);
  keys.clear();
  for (auto it = aj.begin(); it != aj.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "source", "title", "message", "level", "createdAt", "ack", "missed",
                                            "meta"}));
  auto alertBack = systemAlertFromJson(aj, error);
  ASSERT_TRUE(alertBack) << error;
  EXPECT_EQ(toJson(*alertBack), aj);

  // Each record has one fault, and the flag picks the reader to try. The faults are a text id, a
  // number for a boolean, an action without its action key, a numeric incident id, an array in
  // place of an object, meta that is not an object, and a text time.
  struct {
    Json record;
    bool radio;
  } bad[] = {
      {{{"id", "3"}}, true},
      {{{"ack", 1}}, true},
      {{{"actions", {{{"label", "X"}}}}}, true},
      {{{"incidentId", 1004}}, true},
      {Json::array(), true},
      {{{"meta", "hospital"}}, false},
      {{{"createdAt", "now"}}, false},
  };
  for (const auto& r : bad) {
    // The same error string serves each row, so it is cleared first. Otherwise text left by an
    // earlier row would satisfy the check that this one reported something.
    error.clear();
    bool read = r.radio ? radioMessageFromJson(r.record, error).has_value()
                        : systemAlertFromJson(r.record, error).has_value();
    EXPECT_FALSE(read) << r.record;
    EXPECT_FALSE(error.empty()) << r.record;
  }
}

// Starting a shift empties both lists and sets both id counters back to 1, so ids are unique only
// within a shift. The talkgroup filter is the desk's own setting and survives.
TEST(RadioShift, StartEmptiesTheStreamsAndKeepsTheFilter) {
  Desk d;
  d.send("CONTROL", std::nullopt);
  addSystemAlert(d.world(), "STAFFING", "SHORT", "One colleague short.");
  ok(*d.engine, "setRadioChannel", {{"channel", "FIRE-OPS"}});
  ok(*d.engine, "finishShift");
  ok(*d.engine, "startShift");
  EXPECT_TRUE(d.s().radioMessages.empty());
  EXPECT_TRUE(d.s().systemAlerts.empty());
  EXPECT_EQ(d.s().nextRadioId, 1);
  EXPECT_EQ(d.s().nextAlertId, 1);
  EXPECT_EQ(d.s().radioChannel, "FIRE-OPS");
}

// ----------------------------------------------------------- radio panel ---

TEST(RadioPanel, FilterShowsOneTalkgroupNewestFirstWhileTheCounterCountsAll) {
  // Five messages are sent and one is acknowledged, so the count must read 4 under each filter,
  // even under AMB-OPS where the list is empty. Only the list of cards follows the filter.
  Desk d;
  std::string pol = d.incident("POLICE", 1001);
  d.unit("POL 12", "POLICE");
  d.unit("F01", "FIRE");
  int p1 = d.send("POL 12", pol, "urgent", {radioButton(ACTION_BACKUP), radioButton(ACTION_AMBULANCE)});
  int c1 = d.send("CONTROL", std::nullopt);
  // Named explicitly, this message from CONTROL belongs to POL-OPS. It therefore appears under
  // that filter and not under COMMAND.
  int p2 = d.send("CONTROL", pol, "update", {}, std::string("POL-OPS"));
  int f1 = d.send("F01", std::nullopt);
  int p3 = d.send("CALLER", pol);
  ok(*d.engine, "ackRadio", {{"radioId", p3}});  // acknowledged: gone from the queue and the count

  struct {
    const char* channel;
    std::vector<int> shown;
  } rows[] = {
      {"ALL", {f1, p2, c1, p1}},
      {"POL-OPS", {p2, p1}},
      {"FIRE-OPS", {f1}},
      {"COMMAND", {c1}},
      {"AMB-OPS", {}},
  };
  for (const auto& r : rows) {
    Json answer = d.engine->run("setRadioChannel", {{"channel", r.channel}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer;
    EXPECT_TRUE(repaints(answer["effects"], "radio"));
    Json panel = d.panel("radio");
    EXPECT_EQ(cardIds(panel["radioQueue"]), r.shown) << r.channel;
    EXPECT_EQ(panel["radioCount"], 4) << r.channel;
    EXPECT_EQ(panel["radioChannelFilter"]["value"], r.channel);
  }

  EXPECT_EQ(d.engine->run("setRadioChannel", {{"channel", "POLICE"}})["error"],
            "Unknown talkgroup: POLICE. Use ALL, AMB-OPS, POL-OPS, FIRE-OPS or COMMAND.");
  // The refused change leaves the filter at the value set by the last row of the loop.
  EXPECT_EQ(d.s().radioChannel, "AMB-OPS");
}

TEST(RadioPanel, CardShowsSenderIncidentBadgeTextAndButtons) {
  Desk d;
  std::string pol = d.incident("POLICE", 1001);
  d.unit("POL 12", "POLICE");
  int backup = d.send("POL 12", pol, "urgent", {radioButton(ACTION_BACKUP), radioButton(ACTION_AMBULANCE)});
  d.send("CONTROL", std::nullopt);
  Json panel = d.panel("radio");
  EXPECT_EQ(panel["title"], "RADIO TRAFFIC");
  Json options = Json::array();
  for (const auto& o : panel["radioChannelFilter"]["options"]) options.push_back(o["label"]);
  EXPECT_EQ(options, (Json{"ALL TALKGROUPS", "AMB-OPS", "POL-OPS", "FIRE-OPS", "COMMAND"}));

  // Cards run newest first, so the message from CONTROL, sent second, is card 0 and the police
  // message is card 1.
  const Json& control = panel["radioQueue"][0];
  EXPECT_EQ(control["head"], "CONTROL");
  EXPECT_EQ(control["urgent"], false);
  EXPECT_EQ(control["channel"], "COMMAND");
  // A message without actions still gets its ACK button, so the smallest number of buttons is one.
  EXPECT_EQ(control["buttons"].size(), 1u);

  const Json& card = panel["radioQueue"][1];
  EXPECT_EQ(card["head"], "POL 12 • POL-01001");
  EXPECT_EQ(card["unread"], true);
  EXPECT_EQ(card["urgent"], true);
  EXPECT_EQ(card["channel"], "POL-OPS");
  EXPECT_EQ(card["text"], "Message from POL 12");
  std::vector<std::string> labels;
  for (const auto& b : card["buttons"]) labels.push_back(b["label"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"ACK", "ASSIGN BACKUP", "CREATE AMB CAD"}));
  // Each button carries the arguments of the operation it starts. ACK needs just the message id,
  // while an action button also names its action, and both must point at this card's message.
  EXPECT_EQ(card["buttons"][0]["args"], (Json{{"radioId", backup}}));
  EXPECT_EQ(card["buttons"][2]["args"], (Json{{"radioId", backup}, {"action", "ambulance"}}));
}

// ------------------------------------------------------- acknowledgement ---

TEST(RadioAck, CountsOnceLogsTheSenderAndAlsoTakesMissedMessages) {
  // Being missed does not close a message. The first one is left for 55 seconds, past the limit,
  // and then acknowledged, so it counts once as missed and once as acknowledged.
  Desk d;
  d.unit("POL 12", "POLICE");
  int first = d.send("POL 12", std::nullopt);
  d.ticks(220);  // 55 s: missed
  ASSERT_TRUE(d.message(first).missed);
  int second = d.send("CONTROL", std::nullopt);

  Json answer = ok(*d.engine, "ackRadio", {{"radioId", first}});
  EXPECT_EQ(answer["acked"], true);
  EXPECT_TRUE(d.message(first).ack);
  EXPECT_EQ(d.s().stats->radioAcked, 1);
  EXPECT_EQ(d.s().stats->radioMissed, 1);
  EXPECT_EQ(d.lastLog(), "19:00:55 RADIO ACK — POL 12");

  // Again: refused without a word, nothing changes and the kernel records nothing.
  const std::size_t events = currentKernel(d.world())->events().size();
  // Uses run here because the ok helper expects success. The silent flag marks a refusal with
  // nothing to tell the user, such as a second press on the same button.
  answer = d.engine->run("ackRadio", {{"radioId", first}});
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["silent"], true);
  EXPECT_EQ(d.s().stats->radioAcked, 1);
  EXPECT_EQ(currentKernel(d.world())->events().size(), events);

  // Acknowledging the first message, twice over, must not have touched the other one in the queue.
  EXPECT_FALSE(d.message(second).ack);
  EXPECT_EQ(d.engine->run("ackRadio", {{"radioId", 9}})["error"], "Unknown radio message: 9.");
  EXPECT_EQ(d.engine->run("ackRadio", Json::object())["error"], "Missing argument 'radioId'.");
  EXPECT_EQ(d.engine->run("ackRadio", {{"radioId", "1"}})["error"], "Argument 'radioId' must be a whole number.");
}

// An acknowledgement is put to the session kernel as an ACK_RADIO action, and the message changes
// only if the kernel accepts it. The test does it once with the permission and once without.
TEST(RadioAck, PassesTheKernelAndARefusalLeavesTheMessageOpen) {
  Desk d;
  int first = d.send("CONTROL", std::nullopt);
  ok(*d.engine, "ackRadio", {{"radioId", first}});
  const KernelEvent& recorded = currentKernel(d.world())->events().back();
  EXPECT_EQ(recorded.type, "RADIO_ACKNOWLEDGED");
  EXPECT_EQ(recorded.stationId, "LOCAL-001");
  EXPECT_EQ(recorded.payload, (Json{{"type", "ACK_RADIO"}, {"radioId", first}}));

  // The desk loses ACK_RADIO during the shift.
  std::vector<std::string> permissions;
  // Builds the list from PERMISSIONS with one entry left out, so ACK_RADIO is the only permission
  // the station lacks and the refusal can have no other cause.
  for (const auto& p : PERMISSIONS) {
    if (p != "ACK_RADIO") permissions.push_back(p);
  }
  ok(*d.engine, "updateStation", {{"permissions", permissions}});
  int second = d.send("CONTROL", std::nullopt);
  // Clears the effects of the setup, so that the banner count below covers the refused operation
  // alone.
  d.world().drainEffects();
  // Both routes to an acknowledgement must meet the same refusal. The first message is already
  // acknowledged, so the second is also the oldest one open.
  for (const char* op : {"ackRadio", "ackOldestRadio"}) {
    Json answer = d.engine->run(op, {{"radioId", second}});
    ASSERT_FALSE(answer["ok"].get<bool>()) << answer;
    EXPECT_EQ(answer["error"], "SESSION SERVER: Station LOCAL-001 lacks ACK_RADIO") << op;
    auto banners = effectsOfKind(answer["effects"], "banner");
    ASSERT_EQ(banners.size(), 1u) << op;
    EXPECT_EQ(banners[0]["text"], "SESSION SERVER: Station LOCAL-001 lacks ACK_RADIO");
    EXPECT_FALSE(d.message(second).ack) << op;
    // The count stays at 1 from the acknowledgement made before the permission was taken away.
    EXPECT_EQ(d.s().stats->radioAcked, 1) << op;
  }
  // An action button does not pass the kernel, so it still clears the message.
  addRadioMessage(d.world(), "CONTROL", std::nullopt, "Pumps", "update", {radioButton(ACTION_MAKE_PUMPS_4)});
  // Id 3 is the message just added, after the two sent earlier in this test.
  ok(*d.engine, "radioAction", {{"radioId", 3}, {"action", "make_pumps_4"}});
  EXPECT_TRUE(d.message(3).ack);
}

TEST(RadioAck, KeyboardTakesTheOldestOpenMessageOfAnyTalkgroup) {
  Desk d;
  d.unit("F01", "FIRE");
  int a = d.send("F01", std::nullopt);
  int b = d.send("CONTROL", std::nullopt);
  int c = d.send("CALLER", std::nullopt);
  // Sent together from the record's point of view: creation time decides,
  // list order breaks the tie.
  d.s().radioMessages[0].createdAt = 5;
  // Times of 5, 2 and 2 give the order b, c, a: b and c are older than a, and b comes before c in
  // the list. Setting the times by hand is what pulls creation time and list order apart.
  d.s().radioMessages[1].createdAt = 2;
  d.s().radioMessages[2].createdAt = 2;
  ok(*d.engine, "setRadioChannel", {{"channel", "FIRE-OPS"}});  // the filter does not matter

  std::vector<int> order;
  // Each call acknowledges one message, so the next call finds the next oldest. Collecting the
  // returned ids gives the whole order in which the queue empties.
  for (int i = 0; i < 3; ++i) order.push_back(ok(*d.engine, "ackOldestRadio")["radioId"].get<int>());
  EXPECT_EQ(order, (std::vector<int>{b, c, a}));
  EXPECT_EQ(d.s().stats->radioAcked, 3);

  Json none = d.engine->run("ackOldestRadio", Json::object());
  EXPECT_EQ(none["ok"], false);
  EXPECT_EQ(none["error"], "No radio message is waiting.");
  EXPECT_EQ(none["silent"], true);
}

// A guest workstation does not own the shared state. It sends the request on as a remote action
// and leaves its own copy of the message and its statistics alone, so ok here means the request
// was sent, not that the message is acknowledged.
TEST(RadioAck, SharedShiftWorkstationAsksTheAuthorityInstead) {
  Desk d;
  int id = d.send("CONTROL", std::nullopt);
  d.world().drainEffects();
  d.s().multiplayerRole = MultiplayerRole::Guest;
  Json answer = d.engine->run("ackRadio", {{"radioId", id}});
  ASSERT_TRUE(answer["ok"].get<bool>());
  EXPECT_EQ(answer["result"]["outcome"], "sentToAuthority");
  auto sent = effectsOfKind(answer["effects"], "remoteAction");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["action"], "ACK_RADIO");
  EXPECT_EQ(sent[0]["data"], (Json{{"radioId", id}}));
  EXPECT_FALSE(d.message(id).ack);
  EXPECT_EQ(d.s().stats->radioAcked, 0);
}

// ---------------------------------------------------------------- misses ---

TEST(RadioMisses, AMessageIsMissedOnlyPastFiftySeconds) {
  // The limit itself is not a miss: 200 ticks make exactly 50 seconds, and tick 201 makes 50.25.
  struct {
    int ticks;  // 0.25 s each at speed 1
    bool missed;
  } rows[] = {{199, false}, {200, false}, {201, true}, {204, true}};
  for (const auto& r : rows) {
    Desk d;
    // Sending at 2 seconds shows that age is measured from the message's creation time and not
    // from the start of the shift.
    d.ticks(8);  // sent at 2 s
    int id = d.send("CONTROL", std::nullopt);
    d.ticks(r.ticks);
    EXPECT_EQ(d.message(id).missed, r.missed) << r.ticks;
    EXPECT_EQ(d.s().stats->radioMissed, r.missed ? 1 : 0) << r.ticks;
    EXPECT_FALSE(d.message(id).ack);
    if (r.missed) {
      // The first nine characters are the clock and a space, as in "19:00:55 ", so the comparison
      // starts at the text.
      EXPECT_EQ(d.lastLog().substr(9), "MISSED RADIO MESSAGE — CONTROL");
    }
    // Missed or not, it stays in the queue.
    EXPECT_EQ(cardIds(d.panel("radio")["radioQueue"]), std::vector<int>{id});
  }
}

TEST(RadioMisses, PausedTimeAndAcknowledgedMessagesNeverMiss) {
  Desk d;
  int acked = d.send("CONTROL", std::nullopt);
  int open = d.send("COMMAND", std::nullopt);
  ok(*d.engine, "ackRadio", {{"radioId", acked}});
  ok(*d.engine, "setSpeed", {{"speed", 0}});
  // These ticks would be 100 seconds at speed 1, twice the limit, but at speed 0 the simulated
  // clock stands still.
  d.ticks(400);
  EXPECT_FALSE(d.message(open).missed);
  ok(*d.engine, "setSpeed", {{"speed", 8}});
  // At speed 8 a tick is worth 2 seconds, so 26 ticks make 52 and pass the limit.
  d.ticks(26);  // 52 s
  EXPECT_TRUE(d.message(open).missed);
  EXPECT_FALSE(d.message(acked).missed);
  // Another 200 seconds pass with the message still open. The missed flag must stop it from being
  // counted again on later ticks.
  d.ticks(100);
  EXPECT_EQ(d.s().stats->radioMissed, 1);  // counted once
}

// ---------------------------------------------------------- radio actions ---

TEST(RadioActions, EachActionAcknowledgesWithoutCountingARadioAck) {
  // Using an action button answers the message, so it leaves the queue, but it is not an
  // acknowledgement in the statistics or in the kernel's event list. The closed rows show that a
  // request counts as answered even when nothing can be opened for it.
  struct {
    const char* action;
    bool closedIncident;  // the incident still exists either way
  } rows[] = {
      {"make_pumps_4", false}, {"make_rescue", false}, {"ambulance", false},
      {"police", false},       {"ambulance", true},    {"police", true},
  };
  for (const auto& r : rows) {
    Desk d;
    std::string fire = d.incident("FIRE", 1001, r.closedIncident);
    int id = d.send("F01", fire, "urgent", {radioButton(r.action)});
    d.world().drainEffects();
    // The number of kernel events is taken after the setup, so an unchanged number afterwards
    // means that the button itself recorded nothing there.
    std::size_t events = currentKernel(d.world())->events().size();
    Json answer = d.engine->run("radioAction", {{"radioId", id}, {"action", r.action}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer;
    EXPECT_TRUE(d.message(id).ack) << r.action;
    EXPECT_EQ(answer["result"]["ack"], true) << r.action;
    EXPECT_EQ(d.s().stats->radioAcked, 0) << r.action;
    EXPECT_EQ(currentKernel(d.world())->events().size(), events) << r.action;  // no ACK_RADIO
    EXPECT_TRUE(repaints(answer["effects"], "radio")) << r.action;
    EXPECT_TRUE(effectsOfKind(answer["effects"], "remoteAction").empty()) << r.action;
    for (const auto& card : d.panel("radio")["radioQueue"]) EXPECT_NE(card["id"], id) << r.action;
    // A closed source gets no linked CAD, but the request has been answered.
    if (r.closedIncident) {
      EXPECT_EQ(d.s().incidents.size(), 1u) << r.action;
    }
  }
}

TEST(RadioActions, AMessageAlreadyAcknowledgedActsNoMore) {
  for (const char* action : {"make_pumps_4", "make_rescue", "ambulance", "police", "backup"}) {
    SCOPED_TRACE(action);
    Desk d;
    std::string fire = d.incident("FIRE", 1001);
    // A pump, a rescue unit and a police unit are all free, so unchanged statuses at the end
    // cannot be put down to an empty fleet.
    d.unit("F01", "FIRE", "AVAILABLE", 0.05, "PUMP");
    d.unit("FRU 1", "FIRE", "AVAILABLE", 0.05, "RESCUE");
    d.unit("P01", "POLICE");
    int id = d.send("F01", fire, "urgent", {radioButton(action)});
    ok(*d.engine, "ackRadio", {{"radioId", id}});
    ASSERT_TRUE(d.message(id).ack);
    // Taken after the acknowledgement, so the comparison shows only what the late button press
    // does.
    const Json before = toJson(d.s());
    // The answer is not checked. What matters is that no incident, unit, message, alert or
    // statistic changes.
    d.engine->run("radioAction", {{"radioId", id}, {"action", action}});
    EXPECT_EQ(d.s().incidents.size(), 1u);
    EXPECT_TRUE(d.s().incidents[0].unitIds.empty());
    for (const auto& unit : d.s().units) EXPECT_EQ(unit.status, UnitStatus::Available) << unit.id;
    EXPECT_EQ(toJson(d.s())["radioMessages"], before["radioMessages"]);
    EXPECT_EQ(toJson(d.s())["systemAlerts"], before["systemAlerts"]);
    EXPECT_EQ(toJson(d.s())["stats"], before["stats"]);
  }
}

TEST(RadioActions, LinkedCadRequestsOpenTheOtherServiceCadAndSayItOnCommand) {
  // The action decides the service of the new CAD and the reason that opens it. For the first row
  // the opener reads "Officer requests ambulance attendance. Linked from POL-01001."
  struct {
    const char* source;
    const char* action;
    const char* service;
    const char* reason;
  } rows[] = {
      {"POLICE", "ambulance", "AMBULANCE", "Officer requests ambulance attendance."},
      {"FIRE", "police", "POLICE", "Police attendance requested for scene management."},
  };
  for (const auto& r : rows) {
    Desk d;
    std::string source = d.incident(r.source, 1001);
    int id = d.send("CALLER", source, "urgent", {radioButton(r.action)});
    Json answer = ok(*d.engine, "radioAction", {{"radioId", id}, {"action", r.action}});
    EXPECT_EQ(answer["done"], true);
    ASSERT_EQ(d.s().incidents.size(), 2u) << r.action;
    const Incident& linked = d.s().incidents[1];
    EXPECT_EQ(linked.service.text(), r.service);
    EXPECT_EQ(linked.opener, std::string(r.reason) + " Linked from " + source + ".");
    ASSERT_TRUE(linked.masterId);
    // Linking gives the source incident a master too, and both incidents must name the same one.
    EXPECT_EQ(d.s().incidents[0].masterId, linked.masterId);
    const RadioMessage& said = d.s().radioMessages.back();
    EXPECT_EQ(said.unitId, "CONTROL");
    EXPECT_EQ(said.incidentId, source);
    // The announcement concerns the source incident but is control's own traffic, so it goes out
    // on COMMAND and not on that incident's service talkgroup.
    EXPECT_EQ(said.channel, "COMMAND");
    EXPECT_EQ(said.text, std::string(r.service) + " CAD " + linked.id + " created and linked under " + *linked.masterId + ".");
    EXPECT_TRUE(d.message(id).ack);
  }
}

// Covers a message with no incident and one whose incident id matches nothing. Both answer ok with
// done false, stay open and raise no banner. The full repaint is the only visible result.
TEST(RadioActions, RequestsForAVanishedIncidentOnlyRedraw) {
  for (const char* action : {"backup", "ambulance", "police"}) {
    Desk d;
    int noIncident = d.send("POL 12", std::nullopt, "urgent", {radioButton(action)});
    int unknown = d.send("POL 12", std::string("POL-09999"), "urgent", {radioButton(action)});
    d.world().drainEffects();
    for (int id : {noIncident, unknown}) {
      Json answer = d.engine->run("radioAction", {{"radioId", id}, {"action", action}});
      ASSERT_TRUE(answer["ok"].get<bool>()) << answer;
      EXPECT_EQ(answer["result"]["done"], false) << action;
      EXPECT_FALSE(d.message(id).ack) << action;
      EXPECT_TRUE(repaints(answer["effects"], "radio")) << action;
      EXPECT_TRUE(repaints(answer["effects"], "all")) << action;
      EXPECT_TRUE(effectsOfKind(answer["effects"], "banner").empty()) << action;
    }
  }
}

// Each row places its own units, and distance is degrees north of the incident. In the first row
// the ambulance and two police units are closer than POL 03 but are of the wrong service or not
// AVAILABLE, so POL 03 at 0.04 wins over POL 02 at 0.25.
TEST(RadioActions, BackupSendsTheNearestAvailablePoliceUnit) {
  struct Row {
    const char* what;
    std::vector<std::tuple<const char*, const char*, const char*, double>> units;  // id, service, status, away
    const char* sent;  // null: none available
  } rows[] = {
      {"nearest free police unit",
       {{"AMB 01", "AMBULANCE", "AVAILABLE", 0.002},
        {"POL 01", "POLICE", "MOBILE", 0.005},
        {"POL 02", "POLICE", "AVAILABLE", 0.25},
        {"POL 03", "POLICE", "AVAILABLE", 0.04},
        {"POL 04", "POLICE", "MEAL BREAK", 0.0}},
       "POL 03"},
      {"equal minutes: the earlier unit",
       {{"POL 05", "POLICE", "AVAILABLE", 0.03}, {"POL 06", "POLICE", "AVAILABLE", 0.03}},
       "POL 05"},
      {"no free police unit",
       {{"AMB 01", "AMBULANCE", "AVAILABLE", 0.01}, {"POL 01", "POLICE", "ON SCENE", 0.01}},
       nullptr},
  };
  for (const auto& r : rows) {
    Desk d;
    std::string other = d.incident("AMBULANCE", 1001);
    std::string pol = d.incident("POLICE", 1002);
    // Starts with another incident selected. Sending backup must move the selection to the
    // message's own incident, and finding no unit must leave it where it was.
    d.s().selectedIncidentId = other;
    for (const auto& [id, service, status, away] : r.units) d.unit(id, service, status, away);
    int id = d.send("POL 01", pol, "urgent", {radioButton(ACTION_BACKUP)});
    Json answer = d.engine->run("radioAction", {{"radioId", id}, {"action", "backup"}});
    ASSERT_TRUE(answer["ok"].get<bool>()) << r.what;
    auto banners = effectsOfKind(answer["effects"], "banner");
    // With no unit to send, the request stays open: a banner explains, the card remains in the
    // queue, and nothing is counted as handled, so the button can be tried again later.
    if (!r.sent) {
      ASSERT_EQ(banners.size(), 1u) << r.what;
      EXPECT_EQ(banners[0]["text"], "No police backup resource currently available.");
      EXPECT_FALSE(d.message(id).ack) << r.what;
      EXPECT_EQ(d.s().stats->backupRequestsHandled, 0) << r.what;
      EXPECT_EQ(d.s().selectedIncidentId, other) << r.what;
      EXPECT_EQ(cardIds(d.panel("radio")["radioQueue"]), std::vector<int>{id}) << r.what;
      continue;
    }
    EXPECT_TRUE(banners.empty()) << r.what;
    EXPECT_EQ(d.s().selectedIncidentId, pol) << r.what;
    // Comparing the whole list shows that exactly one unit was assigned.
    EXPECT_EQ(findIncident(d.s(), pol)->unitIds, std::vector<std::string>{r.sent}) << r.what;
    EXPECT_EQ(findUnit(d.s(), r.sent)->status, UnitStatus::Mobilising) << r.what;
    EXPECT_EQ(d.s().stats->backupRequestsHandled, 1) << r.what;
    EXPECT_EQ(d.s().stats->radioAcked, 0) << r.what;
    EXPECT_TRUE(d.message(id).ack) << r.what;
  }
}

// The ARV is the nearest police unit, at 0.01 against 0.2, so it is the one asked for, and the
// request is denied. POL 02 is not tried in its place. The backup request is nevertheless handled
// and acknowledged, unlike the case where no unit is available.
TEST(RadioActions, BackupRefusedByTheSupervisorStillCountsAsHandled) {
  Desk d;
  std::string pol = d.incident("POLICE", 1001);
  d.unit("ARV 1", "POLICE", "AVAILABLE", 0.01, "ARV");
  d.unit("POL 02", "POLICE", "AVAILABLE", 0.2);
  int id = d.send("POL 02", pol, "urgent", {radioButton(ACTION_BACKUP)});
  ok(*d.engine, "radioAction", {{"radioId", id}, {"action", "backup"}});
  EXPECT_EQ(findUnit(d.s(), "ARV 1")->status, UnitStatus::Available);  // retained, not sent
  EXPECT_TRUE(findIncident(d.s(), pol)->unitIds.empty());
  EXPECT_EQ(d.s().stats->specialistDenied, 1);
  EXPECT_EQ(d.s().stats->backupRequestsHandled, 1);
  EXPECT_TRUE(d.message(id).ack);
  EXPECT_TRUE(d.panel("radio")["radioQueue"].empty());
  EXPECT_EQ(d.s().systemAlerts.back().title, "ARV request reviewed");
}

TEST(RadioActions, BadArgumentsAreRefused) {
  Desk d;
  int id = d.send("CONTROL", std::nullopt);
  // Each row has one fault: an unknown action, a missing action, an unknown message and a missing
  // id. None of them may acknowledge the message that does exist.
  struct {
    Json args;
    const char* error;
  } rows[] = {
      {{{"radioId", id}, {"action", "evacuate"}},
       "Unknown radio action: evacuate. Use backup, ambulance, police, make_pumps_4 or make_rescue."},
      {{{"radioId", id}}, "Missing argument 'action'."},
      {{{"radioId", 42}, {"action", "backup"}}, "Unknown radio message: 42."},
      {{{"action", "backup"}}, "Missing argument 'radioId'."},
  };
  for (const auto& r : rows) EXPECT_EQ(d.engine->run("radioAction", r.args)["error"], r.error) << r.args;
  EXPECT_FALSE(d.message(id).ack);
}

// -------------------------------------------------------------- alerts ---

TEST(SystemAlerts, RaisedNumberedAndCuedByLevel) {
  // The level picks the cue, and a normal alert has its own sound, different from that of a radio
  // update. As with radio messages, turning sound off removes the cue but not the repaint.
  Desk d;
  struct {
    const char* level;
    bool audio;
    const char* cue;
  } rows[] = {{"urgent", true, "alert"}, {"normal", true, "normal"}, {"urgent", false, nullptr}};
  int expected = 1;
  for (const auto& r : rows) {
    d.s().audioCues = r.audio;
    SystemAlert a = addSystemAlert(d.world(), "SUPERVISOR", "QUEUE", "Calls waiting.", r.level);
    Json effects = d.world().drainEffects();
    EXPECT_EQ(a.id, expected++);
    // An alert raised without meta holds an empty object and not null, so readers can look up keys
    // in it directly.
    EXPECT_EQ(a.meta, Json::object());
    EXPECT_FALSE(a.ack);
    EXPECT_TRUE(repaints(effects, "alerts"));
    auto audio = effectsOfKind(effects, "audio");
    if (r.cue) {
      ASSERT_EQ(audio.size(), 1u);
      EXPECT_EQ(audio[0]["cue"], r.cue);
    } else {
      EXPECT_TRUE(audio.empty());
    }
  }
}

TEST(SystemAlerts, DrawerListsTheFiveNewestOpenAndCountsThemAll) {
  Desk d;
  EXPECT_EQ(d.panel("alerts")["hasAlerts"], false);
  for (int i = 1; i <= 8; ++i) {
    addSystemAlert(d.world(), "STAFFING", "NOTE " + std::to_string(i), "Text " + std::to_string(i),
                   i == 6 ? "urgent" : "normal");
  }
  // Of eight alerts one is closed, so seven are counted. The list skips number 7 and shows 8, 6,
  // 5, 4 and 3, while 2 and 1 are open but appear only in the count.
  ok(*d.engine, "ackAlert", {{"alertId", 7}});
  Json panel = d.panel("alerts");
  EXPECT_EQ(panel["hasAlerts"], true);
  EXPECT_EQ(panel["alertCount"], 7);
  EXPECT_EQ(cardIds(panel["alertsList"]), (std::vector<int>{8, 6, 5, 4, 3}));
  // Index 1 is alert 6, the only urgent one, because the acknowledged alert 7 has dropped out
  // between it and alert 8.
  const Json& urgent = panel["alertsList"][1];
  EXPECT_EQ(urgent["heading"], "STAFFING — NOTE 6");
  EXPECT_EQ(urgent["message"], "Text 6");
  EXPECT_EQ(urgent["urgent"], true);
  EXPECT_EQ(panel["alertsList"][0]["urgent"], false);
  EXPECT_EQ(urgent["button"], (Json{{"label", "ACKNOWLEDGE"}, {"op", "ackAlert"}, {"args", {{"alertId", 6}}}}));
}

TEST(SystemAlerts, MissedPastSixtySecondsWithHospitalAlertsCounted) {
  // As with radio messages the limit itself does not count: 240 ticks are exactly 60 seconds, and
  // one more tick passes it.
  struct {
    int ticks;
    bool missed;
  } rows[] = {{240, false}, {241, true}};
  for (const auto& r : rows) {
    Desk d;
    int hospital = addSystemAlert(d.world(), "Southmead Hospital", "DIVERT", "On divert.", "urgent",
                                  {{"kind", "hospital"}, {"hospitalId", "SMH"}})
                       .id;
    int staffing = addSystemAlert(d.world(), "STAFFING", "SHORT", "One short.").id;
    d.ticks(r.ticks);
    EXPECT_EQ(findSystemAlert(d.s(), hospital)->missed, r.missed) << r.ticks;
    EXPECT_EQ(findSystemAlert(d.s(), staffing)->missed, r.missed) << r.ticks;
    // Both alerts are missed together, but only the one whose meta says hospital adds to this
    // figure, so it reads 1 and not 2.
    EXPECT_EQ(d.s().stats->hospitalCallsMissed, r.missed ? 1 : 0) << r.ticks;
    if (r.missed) {
      // The log is newest first. The hospital alert was raised first and logged first, so the
      // staffing line stands above it.
      EXPECT_EQ((*d.s().log)[0].substr(9), "UNACKNOWLEDGED MESSAGE — STAFFING");
      EXPECT_EQ((*d.s().log)[1].substr(9), "UNACKNOWLEDGED MESSAGE — Southmead Hospital");
    }
    // Still listed, still acknowledgeable.
    EXPECT_EQ(d.panel("alerts")["alertCount"], 2);
  }
}

TEST(SystemAlerts, AcknowledgementCountsHospitalAlertsOnce) {
  Desk d;
  int hospital = addSystemAlert(d.world(), "Southmead Hospital", "DIVERT", "On divert.", "urgent",
                                {{"kind", "hospital"}, {"hospitalId", "SMH"}})
                     .id;
  int supervisor = addSystemAlert(d.world(), "SUPERVISOR", "QUEUE", "Calls waiting.").id;
  // This is 62.5 seconds, just past the limit. Acknowledging afterwards must still work and still
  // count.
  d.ticks(250);  // both missed first
  struct {
    int id;
    bool acked;
    int hospitalAcked;
    const char* log;
  } rows[] = {
      {hospital, true, 1, "MESSAGE ACKNOWLEDGED — Southmead Hospital"},
      {hospital, false, 1, "MESSAGE ACKNOWLEDGED — Southmead Hospital"},
      {supervisor, true, 1, "MESSAGE ACKNOWLEDGED — SUPERVISOR"},
  };
  for (const auto& r : rows) {
    Json answer = ok(*d.engine, "ackAlert", {{"alertId", r.id}});
    EXPECT_EQ(answer["acked"], r.acked);
    EXPECT_EQ(d.s().stats->hospitalCallsAcked, r.hospitalAcked);
    EXPECT_EQ(d.lastLog().substr(9), r.log);
  }
  // A late acknowledgement does not take back the miss, so the same alert stands in both figures.
  EXPECT_EQ(d.s().stats->hospitalCallsMissed, 1);
  EXPECT_EQ(d.panel("alerts")["hasAlerts"], false);
  EXPECT_EQ(d.engine->run("ackAlert", {{"alertId", 3}})["error"], "Unknown system alert: 3.");
}

}  // namespace
}  // namespace korvane
