// Fire operations and major incidents: the scene phases, the crews' requests
// on arrival, make-pumps and make-rescue with their shortfall alerts, the
// major-incident declaration with its linked CADs, strategic command and the
// two command displays.
#include <algorithm>

#include "korvane/calls.h"
#include "korvane/dispatch.h"
#include "korvane/fire.h"
#include "korvane/panels.h"
#include "korvane/services.h"
#include "korvane/session.h"
#include "test_support.h"

namespace korvane {
namespace {

using testing::ok;

// Incidents placed by hand sit exactly on this point, while units are placed slightly north of it,
// so a dispatched unit still has a journey to make.
constexpr double CENTRE_LAT = 51.4545, CENTRE_LON = -2.5879;  // Bristol city centre

// A running shift of the given services, no call timer, with incidents and
// units put in place by hand.
struct Desk : testing::HandPlacedDesk {
  explicit Desk(const std::vector<std::string>& services = {"AMBULANCE", "POLICE", "FIRE"}) : HandPlacedDesk(services) {}

  // Appends an answered incident and returns its id, not a reference, so callers look the record
  // up again through get() when they need it. Service and serial make the id: FIRE with 1001 gives
  // FIR-01001, the text the alert messages below are compared with. The closed flag and the CLOSED
  // status are set together, so the two agree from the start.
  std::string incident(const std::string& service, int serial, const std::string& templateKey = "",
                       bool closed = false) {
    Incident inc;
    inc.id = incidentId(service, serial);
    inc.service = OpenEnum<Service>::fromText(service);
    inc.templateKey = templateKey;
    inc.lat = CENTRE_LAT;
    inc.lon = CENTRE_LON;
    inc.answered = true;
    inc.closed = closed;
    inc.status = closed ? "CLOSED" : "CAD OPEN";
    // Only fire incidents carry this block. It starts with default values here, and a test that
    // needs given request chances overwrites it afterwards.
    if (service == "FIRE") inc.fireMeta = FireMeta{};
    s().incidents.push_back(inc);
    return inc.id;
  }
  // Dereferences the lookup without a check, so the id must be that of an incident already placed
  // on this desk.
  Incident& get(const std::string& id) { return *findIncident(s(), id); }
  // Appends a unit and returns the stored element, so a test can go on to set its timers and
  // incident. Without further arguments it is a free fire unit. It is not linked to any incident:
  // a test does that by hand or through a dispatch.
  Unit& unit(const std::string& id, const std::string& type, const std::string& status = "AVAILABLE",
             const std::string& service = "FIRE") {
    Unit u;
    u.id = id;
    u.service = OpenEnum<Service>::fromText(service);
    u.type = type;
    u.status = OpenEnum<UnitStatus>::fromText(status);
    // 0.03 degrees of latitude is a little over 3 km, so a dispatched unit is not on scene at once
    // and passes through its travelling states first.
    u.lat = CENTRE_LAT + 0.03;
    u.lon = CENTRE_LON;
    // Far beyond any time these tests run to, so the end of a crew's shift cannot interfere with
    // what is being checked.
    u.shiftEnd = 1e9;
    s().units.push_back(u);
    return s().units.back();
  }
  // The unit as it is now (the list never moves during these tests).
  Unit& u(const std::string& id) { return *findUnit(s(), id); }
  std::vector<std::string> radioTexts(std::size_t from = 0) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < s().radioMessages.size(); ++i) out.push_back(s().radioMessages[i].text);
    return out;
  }
  std::vector<std::string> alertTitles() {
    std::vector<std::string> out;
    for (const auto& a : s().systemAlerts) out.push_back(a.title);
    return out;
  }
};

// Picks the effects of one kind and keeps their order, so callers can count them or look at the
// last one. An empty array gives an empty result.
std::vector<Json> effectsOfKind(const Json& effects, const std::string& kind) {
  std::vector<Json> out;
  for (const auto& e : effects) {
    if (getString(e, "kind") == kind) out.push_back(e);
  }
  return out;
}

// ---------------------------------------------------------- scene phases ---

TEST(FireScene, OperationsThenUnderControlThenClear) {
  Desk d;
  std::string id = d.incident("FIRE", 1001);
  Unit& pump = d.unit("F01", "PUMP", "ON SCENE");
  pump.incidentId = id;
  // With 1 left on scene, the step of 1.5 below is enough to end the assessment phase and begin
  // fire operations within a single update.
  pump.sceneRemaining = 1;

  updateUnits(d.world(), 1.5, serviceCycles());
  EXPECT_EQ(d.u("F01").status, UnitStatus::FireOperations);
  // The length of the operations phase is checked as a range, 35 up to but not including 90,
  // because the test does not rely on one exact value.
  EXPECT_GE(d.u("F01").fireRemaining, 35);
  EXPECT_LT(d.u("F01").fireRemaining, 90);
  EXPECT_EQ(d.get(id).status, "FIRE OPERATIONS");
  ASSERT_FALSE(d.s().radioMessages.empty());
  const RadioMessage underway = d.s().radioMessages.back();
  EXPECT_EQ(underway.text, "Fire operations underway. Further update to follow.");
  EXPECT_EQ(underway.unitId, "F01");
  EXPECT_EQ(underway.channel, "FIRE-OPS");
  EXPECT_EQ(underway.type, "update");

  // Part of the time leaves it in operations; the rest ends them.
  double left = d.u("F01").fireRemaining;
  // Stops 1 short of the end, whatever length was set. With 60 left, a step of 59 leaves 1 and the
  // unit stays in operations; the next step of 1.5 then passes zero and moves it to clearing.
  updateUnits(d.world(), left - 1, serviceCycles());
  EXPECT_EQ(d.u("F01").status, UnitStatus::FireOperations);
  updateUnits(d.world(), 1.5, serviceCycles());
  EXPECT_EQ(d.u("F01").status, UnitStatus::Clearing);
  EXPECT_GE(d.u("F01").clearRemaining, 15);
  EXPECT_LT(d.u("F01").clearRemaining, 35);
  EXPECT_EQ(d.get(id).status, "FIRE UNDER CONTROL");
  EXPECT_EQ(d.s().radioMessages.back().text, "Incident under control. Unit preparing to clear.");

  // The step equals the remaining time exactly, so reaching zero must be enough to free the unit.
  // The unit then drops its incident link, and the incident shows UNIT CLEAR.
  updateUnits(d.world(), d.u("F01").clearRemaining, serviceCycles());
  EXPECT_EQ(d.u("F01").status, UnitStatus::Available);
  EXPECT_FALSE(d.u("F01").incidentId);
  EXPECT_EQ(d.get(id).status, "UNIT CLEAR");
}

// A crew may still be working when its incident has been closed. The unit goes on through its
// phases, but the change that would otherwise write FIRE UNDER CONTROL must leave the incident's
// CLOSED status alone.
TEST(FireScene, ClosedIncidentKeepsItsStatusWhileTheCrewFinishes) {
  Desk d;
  std::string id = d.incident("FIRE", 1001, "house_fire", true);
  Unit& pump = d.unit("F01", "PUMP", "FIRE OPERATIONS");
  pump.incidentId = id;
  pump.fireRemaining = 1;
  updateUnits(d.world(), 2, serviceCycles());
  EXPECT_EQ(d.u("F01").status, UnitStatus::Clearing);
  EXPECT_EQ(d.get(id).status, "CLOSED");
}

// The template decides the first request: house_fire asks for pumps, rtc_trapped for rescue and
// fire_alarm for neither. Police and ambulance requests depend on the incident's chances and on
// the service being enabled: with only FIRE on shift, chances of 1 and 1 still give the pumps
// request alone.
TEST(FireScene, ArrivalRequestsFollowTheCallAndTheEnabledServices) {
  using Texts = std::vector<std::string>;
  const std::string pumps =
      "Smoke issuing from roof space. Make pumps 4 for additional crews and breathing apparatus.";
  const std::string rescue = "One person confirmed trapped. Request technical rescue capability.";
  const std::string police = "Police requested for traffic / scene control.";
  const std::string ambulance = "Ambulance requested for casualty assessment.";
  struct {
    const char* templateKey;
    double policeChance, medicalChance;  // 1 always asks, 0 never draws
    std::vector<std::string> services;
    Texts expected;
    std::vector<std::string> actions;
  } rows[] = {
      {"house_fire", 0, 0, {"AMBULANCE", "POLICE", "FIRE"}, {pumps}, {"make_pumps_4"}},
      {"rtc_trapped", 1, 1, {"AMBULANCE", "POLICE", "FIRE"}, {rescue, police, ambulance},
       {"make_rescue", "police", "ambulance"}},
      {"house_fire", 1, 1, {"FIRE"}, {pumps}, {"make_pumps_4"}},
      {"house_fire", 1, 1, {"FIRE", "POLICE"}, {pumps, police}, {"make_pumps_4", "police"}},
      {"fire_alarm", 0, 1, {"FIRE", "AMBULANCE"}, {ambulance}, {"ambulance"}},
      {"fire_alarm", 0, 0, {"AMBULANCE", "POLICE", "FIRE"}, {}, {}},
  };
  // A new desk for each row, so messages from one case cannot be counted in the next and the
  // enabled services are those of the row.
  for (const auto& r : rows) {
    Desk d(r.services);
    std::string id = d.incident("FIRE", 1001, r.templateKey);
    // Replaces the default block that incident() put in place, so the chances are 0 or 1 and the
    // outcome does not depend on a random draw.
    d.get(id).fireMeta = FireMeta{r.policeChance, r.medicalChance, 2};
    fireSceneRequests(d.world(), "F02", id);
    EXPECT_EQ(d.radioTexts(), r.expected) << r.templateKey;
    std::vector<std::string> actions;
    for (const auto& m : d.s().radioMessages) {
      EXPECT_EQ(m.unitId, "F02");
      EXPECT_EQ(m.incidentId, id);
      EXPECT_EQ(m.channel, "FIRE-OPS");
      // The police request is the one sent as an ordinary update; pumps, rescue and ambulance
      // requests are urgent.
      EXPECT_EQ(m.type, m.text == police ? "update" : "urgent") << m.text;
      // One button per request. The assertion stops the test here on a mismatch, before the first
      // element is read on the next line.
      ASSERT_EQ(m.actions.size(), 1u);
      actions.push_back(m.actions[0].action);
    }
    EXPECT_EQ(actions, r.actions) << r.templateKey;
  }
}

// Runs two pumps from dispatch to arrival through the engine's own ticks. The request belongs to
// the arriving appliance and not to the incident, so the second pump asks again even though the
// first has already done so.
TEST(FireScene, EveryArrivingApplianceAsksForMorePumps) {
  Desk d;
  std::string id = d.incident("FIRE", 1001, "house_fire");
  for (const char* callsign : {"F01", "F02"}) {
    d.unit(callsign, "PUMP");
    ASSERT_EQ(dispatchUnit(d.world(), callsign, id).outcome, DispatchOutcome::Dispatched);
  }
  // A higher speed makes the journeys take fewer ticks, which keeps the loop below within its
  // limit.
  ok(*d.engine, "setSpeed", {{"speed", 8}});
  // A unit counts as travelling from mobilisation until it leaves the Mobile state, so the loop
  // waits through both stages.
  auto travelling = [&](const char* callsign) {
    return d.u(callsign).status == UnitStatus::Mobilising || d.u(callsign).status == UnitStatus::Mobile;
  };
  // The limit of 2000 ticks keeps a unit that never arrives from hanging the test. The two
  // assertions after the loop then report it as still travelling.
  for (int i = 0; i < 2000 && (travelling("F01") || travelling("F02")); ++i) ok(*d.engine, "tick", {{"count", 1}});
  ASSERT_FALSE(travelling("F01"));
  ASSERT_FALSE(travelling("F02"));
  std::vector<std::string> askers;
  for (const auto& m : d.s().radioMessages) {
    if (!m.actions.empty() && m.actions[0].action == "make_pumps_4") askers.push_back(m.unitId);
  }
  // Sorting lets the pumps arrive in either order. A pump that asked twice would still fail the
  // comparison, since its callsign would be listed twice.
  std::sort(askers.begin(), askers.end());
  EXPECT_EQ(askers, (std::vector<std::string>{"F01", "F02"}));
}

// ------------------------------------------------------------ make pumps ---

TEST(MakePumps, SendsTheDifferenceAndReportsAShortfall) {
  // The number needed is the target less the units already sent, and never below zero. The number
  // sent is the smaller of that and the free pumps, and an alert follows when it falls short. With
  // 1 free, 2 sent and a target of 4, 2 are needed, 1 goes and the alert says only 1. With 5
  // already sent for a target of 4, nothing is needed, so there is no alert.
  struct {
    int freePumps;
    int alreadySent;  // fire units on the incident before the request
    int target;
    int expectSent;
    const char* radio;
    const char* shortfall;  // empty: no alert
  } rows[] = {
      {5, 0, 4, 4, "Make pumps 4: 4 additional appliances mobilised.", ""},
      {3, 0, 4, 3, "Make pumps 4: 3 additional appliances mobilised.",
       "Make pumps 4 requested for FIR-01001; only 3 additional pumps available."},
      {3, 2, 4, 2, "Make pumps 4: 2 additional appliances mobilised.", ""},
      {1, 2, 4, 1, "Make pumps 4: 1 additional appliance mobilised.",
       "Make pumps 4 requested for FIR-01001; only 1 additional pump available."},
      {0, 1, 4, 0, "Make pumps 4: 0 additional appliances mobilised.",
       "Make pumps 4 requested for FIR-01001; only 0 additional pumps available."},
      {2, 4, 4, 0, "Make pumps 4: 0 additional appliances mobilised.", ""},
      {2, 5, 4, 0, "Make pumps 4: 0 additional appliances mobilised.", ""},
  };
  for (const auto& r : rows) {
    Desk d;
    std::string id = d.incident("FIRE", 1001, "house_fire");
    // Units already sent count whatever they are doing now, including the
    // rescue unit; busy pumps and other services are never chosen.
    for (int i = 0; i < r.alreadySent; ++i) {
      // These units are linked only through the incident's unitIds; their own incidentId is not
      // set. The count of units already sent therefore has to come from the incident's list.
      std::string callsign = "S" + std::to_string(i);
      d.unit(callsign, i == 0 ? "RESCUE" : "PUMP", i % 2 ? "FIRE OPERATIONS" : "CLEARING");
      d.get(id).unitIds.push_back(callsign);
    }
    // Each of these three fails one condition for being chosen: the first is not free, the second
    // is not a pump, and the third is a free pump of another service. They stand ahead of the free
    // pumps in the list, so a missing check would pick them first.
    d.unit("BUSY", "PUMP", "MOBILE");
    d.unit("FRU 1", "RESCUE");
    d.unit("AMB 01", "PUMP", "AVAILABLE", "AMBULANCE");
    for (int i = 0; i < r.freePumps; ++i) d.unit("P" + std::to_string(i), "PUMP");
    // Cleared so that the later check proves the request itself selects the incident. It does so
    // even in the rows where no pump is sent.
    d.s().selectedIncidentId.reset();
    std::size_t radioBefore = d.s().radioMessages.size();

    MakePumpsResult result = dispatchAdditionalFireUnits(d.world(), id, r.target);
    EXPECT_EQ(result.sent, r.expectSent) << r.radio;
    EXPECT_EQ(result.already, r.alreadySent);
    EXPECT_EQ(d.s().selectedIncidentId, id);
    // The first free pumps in list order went.
    for (int i = 0; i < r.freePumps; ++i) {
      // With 5 free and 4 sent, P0 to P3 are mobilising and P4 stays available.
      EXPECT_EQ(d.u("P" + std::to_string(i)).status, i < r.expectSent ? UnitStatus::Mobilising : UnitStatus::Available) << i;
    }
    EXPECT_EQ(d.u("FRU 1").status, UnitStatus::Available);
    EXPECT_EQ(d.u("AMB 01").status, UnitStatus::Available);
    EXPECT_EQ(d.get(id).unitIds.size(), static_cast<std::size_t>(r.alreadySent + r.expectSent));

    const RadioMessage* confirm = nullptr;
    // Looks only at messages added by the request and picks out the one from CONTROL, so other
    // radio traffic from the dispatches does not matter. The pointer is used before anything more
    // is added to the list.
    for (std::size_t i = radioBefore; i < d.s().radioMessages.size(); ++i) {
      if (d.s().radioMessages[i].unitId == "CONTROL") confirm = &d.s().radioMessages[i];
    }
    ASSERT_NE(confirm, nullptr) << r.radio;
    EXPECT_EQ(confirm->text, r.radio);
    EXPECT_EQ(confirm->channel, "FIRE-OPS");
    EXPECT_EQ(confirm->incidentId, id);

    const SystemAlert* shortfall = nullptr;
    for (const auto& a : d.s().systemAlerts) {
      if (a.title == "RESOURCE SHORTFALL") shortfall = &a;
    }
    // Tests the first character: an empty string marks a row in which no shortfall alert may be
    // raised at all.
    if (*r.shortfall) {
      ASSERT_NE(shortfall, nullptr) << r.radio;
      EXPECT_EQ(shortfall->source, "FIRE SUPERVISOR");
      EXPECT_EQ(shortfall->level, "urgent");
      EXPECT_EQ(shortfall->message, r.shortfall);
    } else {
      EXPECT_EQ(shortfall, nullptr) << r.radio;
    }
  }
}

// The button's target is a total and not a number to add. With F01 already sent, the first press
// adds three, F02 to F04. The second finds four on the incident and sends none, though F05 is
// free, yet it still confirms on the radio with a count of 0.
TEST(MakePumps, RadioButtonRunsMakePumpsFourAndASecondPressSendsOnlyTheDifference) {
  Desk d;
  std::string id = d.incident("FIRE", 1001, "house_fire");
  for (const char* callsign : {"F01", "F02", "F03", "F04", "F05"}) d.unit(callsign, "PUMP");
  ASSERT_EQ(dispatchUnit(d.world(), "F01", id).outcome, DispatchOutcome::Dispatched);
  // Both messages exist before either button is pressed, so the second press comes from a request
  // made when only one pump had been sent. The difference must be worked out at the press, not
  // taken from the message.
  int first = addRadioMessage(d.world(), "F01", id, "Make pumps", "urgent", {radioButton(ACTION_MAKE_PUMPS_4)}).id;
  int second = addRadioMessage(d.world(), "F01", id, "Make pumps", "urgent", {radioButton(ACTION_MAKE_PUMPS_4)}).id;

  ok(*d.engine, "radioAction", {{"radioId", first}, {"action", "make_pumps_4"}});
  EXPECT_EQ(d.get(id).unitIds, (std::vector<std::string>{"F01", "F02", "F03", "F04"}));
  EXPECT_TRUE(findRadioMessage(d.s(), first)->ack);
  ok(*d.engine, "radioAction", {{"radioId", second}, {"action", "make_pumps_4"}});
  EXPECT_EQ(d.get(id).unitIds.size(), 4u);
  EXPECT_EQ(d.u("F05").status, UnitStatus::Available);
  EXPECT_EQ(d.s().radioMessages.back().text, "Make pumps 4: 0 additional appliances mobilised.");
  EXPECT_EQ(d.alertTitles(), (std::vector<std::string>{}));  // enough pumps: no shortfall
}

// Three pumps are free in both rows, so the result must count dispatches that succeeded and not
// candidates found. A closed incident ends the request in silence. A refused dispatch still gives
// the confirmation and the shortfall alert, both with 0.
TEST(MakePumps, CountsAndAnnouncesOnlyTheAppliancesMobilised) {
  struct {
    const char* name;
    bool closed;
    bool refused;  // the desk may not dispatch fire units
    std::vector<std::string> radio;
    std::vector<std::string> alerts;
  } rows[] = {
      {"closed incident", true, false, {}, {}},
      {"dispatch refused", false, true, {"Make pumps 4: 0 additional appliances mobilised."},
       {"Make pumps 4 requested for FIR-01001; only 0 additional pumps available."}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Desk d;
    std::string id = d.incident("FIRE", 1001, "house_fire", r.closed);
    for (const char* callsign : {"F01", "F02", "F03"}) d.unit(callsign, "PUMP");
    if (r.refused) {
      std::vector<std::string> permissions;
      // The station is given the complete list of permissions less one, so that fire dispatch is
      // the only thing it loses.
      for (const auto& p : PERMISSIONS) {
        if (p != "DISPATCH_FIRE") permissions.push_back(p);
      }
      ok(*d.engine, "updateStation", {{"permissions", permissions}});
    }
    MakePumpsResult result = dispatchAdditionalFireUnits(d.world(), id, 4);
    EXPECT_EQ(result.sent, 0);
    for (const char* callsign : {"F01", "F02", "F03"}) EXPECT_EQ(d.u(callsign).status, UnitStatus::Available);
    EXPECT_TRUE(d.get(id).unitIds.empty());
    EXPECT_EQ(d.radioTexts(), r.radio);
    std::vector<std::string> alerts;
    for (const auto& a : d.s().systemAlerts) alerts.push_back(a.message);
    EXPECT_EQ(alerts, r.alerts);
  }

  // Make rescue sends nothing to a closed incident and says nothing of it.
  Desk d;
  std::string id = d.incident("FIRE", 1001, "rtc_trapped", true);
  d.unit("FRU 1", "RESCUE");
  d.s().selectedIncidentId.reset();
  // An empty result here comes without an alert and without selecting the incident. That sets it
  // apart from an open incident with no free rescue unit, which does raise one.
  EXPECT_FALSE(dispatchRescueUnit(d.world(), id));
  EXPECT_EQ(d.u("FRU 1").status, UnitStatus::Available);
  EXPECT_TRUE(d.s().systemAlerts.empty());
  EXPECT_FALSE(d.s().selectedIncidentId);
}

// The type must be exactly RESCUE, so a free HEAVY RESCUE does not count, and the unit must be
// available. In the fourth row the first rescue unit is still clearing, so the search has to pass
// over it and take the second.
TEST(MakeRescue, TakesOnlyAFreeRescueUnit) {
  struct {
    std::vector<std::pair<std::string, std::string>> units;  // type, status
    bool sent;
  } rows[] = {
      {{{"RESCUE", "AVAILABLE"}}, true},
      {{{"HEAVY RESCUE", "AVAILABLE"}, {"PUMP", "AVAILABLE"}}, false},
      {{{"RESCUE", "MOBILE"}, {"HEAVY RESCUE", "AVAILABLE"}}, false},
      {{{"RESCUE", "CLEARING"}, {"RESCUE", "AVAILABLE"}}, true},
      {{}, false},
  };
  for (const auto& r : rows) {
    Desk d;
    std::string id = d.incident("FIRE", 1001, "rtc_trapped");
    for (std::size_t i = 0; i < r.units.size(); ++i) {
      d.unit("U" + std::to_string(i), r.units[i].first, r.units[i].second);
    }
    d.s().selectedIncidentId.reset();
    // The result holds the callsign of the unit sent, or nothing when none could go.
    auto sent = dispatchRescueUnit(d.world(), id);
    EXPECT_EQ(sent.has_value(), r.sent) << r.units.size();
    if (r.sent) {
      ASSERT_TRUE(sent);
      EXPECT_EQ(d.u(*sent).type, "RESCUE");
      EXPECT_EQ(d.u(*sent).status, UnitStatus::Mobilising);
      EXPECT_EQ(d.get(id).unitIds, std::vector<std::string>{*sent});
      EXPECT_EQ(d.s().selectedIncidentId, id);
      EXPECT_TRUE(d.s().systemAlerts.empty());
    } else {
      EXPECT_TRUE(d.get(id).unitIds.empty());
      // Unlike make pumps, which selects the incident even when it sends nothing, a failed rescue
      // request leaves the selection as it was.
      EXPECT_FALSE(d.s().selectedIncidentId);
      ASSERT_EQ(d.s().systemAlerts.size(), 1u);
      const SystemAlert& alert = d.s().systemAlerts[0];
      EXPECT_EQ(alert.source, "FIRE SUPERVISOR");
      EXPECT_EQ(alert.title, "RESCUE UNIT UNAVAILABLE");
      EXPECT_EQ(alert.message, "No technical rescue unit available for FIR-01001.");
      EXPECT_EQ(alert.level, "urgent");
    }
  }
}

// Covers an unknown id, a missing argument, a target outside 1 to 20 and an unknown command event.
// All rows share one desk, so the checks after the loop show that none of the refusals left an
// alert or a radio message behind.
TEST(MakePumps, OperationsRefuseBadArguments) {
  Desk d;
  d.incident("FIRE", 1001);
  struct {
    const char* op;
    Json args;
    const char* error;
  } rows[] = {
      {"dispatchAdditionalFireUnits", {{"incidentId", "FIR-09999"}, {"targetCount", 4}}, "Unknown incident: FIR-09999."},
      {"dispatchAdditionalFireUnits", {{"incidentId", "FIR-01001"}}, "Missing argument 'targetCount'."},
      {"dispatchAdditionalFireUnits", {{"incidentId", "FIR-01001"}, {"targetCount", 0}},
       "targetCount must be between 1 and 20."},
      {"dispatchRescueUnit", Json::object(), "Missing argument 'incidentId'."},
      {"activateStrategic", {{"masterId", "EVT-0042"}}, "Unknown command event: EVT-0042."},
  };
  for (const auto& r : rows) {
    Json answer = d.engine->run(r.op, r.args);
    EXPECT_EQ(answer["ok"], false) << r.op;
    EXPECT_EQ(answer["error"], r.error) << r.op;
  }
  EXPECT_TRUE(d.s().systemAlerts.empty());
  EXPECT_TRUE(d.s().radioMessages.empty());
}

// ------------------------------------------------------- major incidents ---

TEST(MajorIncident, LinkedCadsForEachOtherEnabledServiceWithoutAnOpenOne) {
  // Linked CADs are created in the order of the enabled services, leaving out the source's own
  // service and any that already has an open CAD under the event. With all three enabled, an
  // AMBULANCE source and an open POLICE CAD, only FIRE is created.
  struct {
    std::vector<std::string> services;
    const char* source;
    const char* openLinked;  // an open CAD of this service already under the master event; "" none
    std::vector<std::string> created;
  } rows[] = {
      {{"AMBULANCE", "POLICE", "FIRE"}, "AMBULANCE", "", {"POLICE", "FIRE"}},
      {{"FIRE", "AMBULANCE", "POLICE"}, "AMBULANCE", "", {"FIRE", "POLICE"}},
      {{"AMBULANCE", "FIRE"}, "FIRE", "", {"AMBULANCE"}},
      {{"FIRE"}, "FIRE", "", {}},
      {{"AMBULANCE", "POLICE", "FIRE"}, "AMBULANCE", "POLICE", {"FIRE"}},
  };
  for (const auto& r : rows) {
    Desk d(r.services);
    d.s().enabledServices = r.services;  // the order as the shift has it
    std::string id = d.incident(r.source, 1001);
    bool hadMaster = *r.openLinked != '\0';
    if (hadMaster) {
      std::string other = d.incident(r.openLinked, 1002);
      // Both incidents already share an event, so the declaration must keep EVT-0007 and not take
      // a new number. The counter is moved on to 8, as it would stand after 7 had been given out.
      d.get(id).masterId = "EVT-0007";
      d.get(other).masterId = "EVT-0007";
      d.s().nextMasterEvent = 8;
    }
    d.s().selectedIncidentId = id;
    std::size_t before = d.s().incidents.size();
    Json answer = ok(*d.engine, "declareMajorIncident");
    EXPECT_EQ(answer["outcome"], "declared");

    const std::string master = hadMaster ? "EVT-0007" : "EVT-0001";
    EXPECT_EQ(d.get(id).masterId, master);
    // The statistic counts new master events. It goes up when the declaration has to create one,
    // even with FIRE as the only service, and stays at 0 when the incident already belonged to
    // one.
    EXPECT_EQ(d.s().stats->multiAgencyEvents, hadMaster ? 0 : 1);
    std::vector<std::string> created;
    // Declaring appends its CADs at the end of the list, so those from the earlier size onwards
    // are the new ones, in order of creation.
    for (std::size_t i = before; i < d.s().incidents.size(); ++i) {
      const Incident& linked = d.s().incidents[i];
      created.push_back(linked.service.str());
      EXPECT_EQ(linked.masterId, master);
      EXPECT_EQ(linked.opener, "Major incident declaration — linked service response required. Linked from " + id + ".");
    }
    EXPECT_EQ(created, r.created) << r.source;
    // Every incident under the event at the declaration is a major incident.
    EXPECT_TRUE(isMajorIncident(d.get(id)));
    // Index 1 is the police CAD placed before the declaration. It was not created by it, but
    // becomes part of the major incident through the shared event.
    if (hadMaster) {
      EXPECT_TRUE(isMajorIncident(d.s().incidents[1]));
    }
    EXPECT_EQ(toJson(d.get(id))["majorIncident"], true);
  }
}

// Being a major incident follows from the shared event and not from being the CAD that was
// declared. A linked CAD therefore shows the same panel, and a second declaration from it is
// refused.
TEST(MajorIncident, LinkedCadsOfTheDeclarationAreMajorIncidentsOfTheSameEvent) {
  Desk d;
  std::string id = d.incident("AMBULANCE", 1001);
  d.s().selectedIncidentId = id;
  ok(*d.engine, "declareMajorIncident");
  // The source and one linked CAD for each of the two other services. The loop starts at 1 to skip
  // the source.
  ASSERT_EQ(d.s().incidents.size(), 3u);
  for (std::size_t i = 1; i < d.s().incidents.size(); ++i) {
    const std::string linked = d.s().incidents[i].id;
    SCOPED_TRACE(linked);
    EXPECT_TRUE(isMajorIncident(d.get(linked)));
    d.s().selectedIncidentId = linked;
    Json panel = d.panel("majorIncident");
    EXPECT_EQ(panel["label"], "MAJOR INCIDENT:");
    EXPECT_EQ(panel["masterId"], "EVT-0001");
    // Declaring again from a linked CAD is refused, naming the event already declared.
    d.world().drainEffects();
    Json answer = d.engine->run("declareMajorIncident", Json::object());
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"], "EVT-0001 is already declared as a major incident.");
  }
  // The refused attempts added no further command event, so the drawer shows a single card.
  EXPECT_EQ(d.s().commandEvents.size(), 1u);
  EXPECT_EQ(d.panel("commandDrawer")["commandList"].size(), 1u);

  // A shift saved with a second card for the event: strategic command clears
  // both, so no ACTIVATE STRATEGIC button is left behind.
  CommandEvent second = d.s().commandEvents[0];
  // The copy differs from the first card only in its source incident; the master id is the same,
  // and that is what activation looks for.
  second.sourceIncidentId = d.s().incidents[1].id;
  d.s().commandEvents.push_back(second);
  ok(*d.engine, "activateStrategic", {{"masterId", "EVT-0001"}});
  for (const auto& card : d.panel("commandDrawer")["commandList"]) {
    EXPECT_EQ(card["levels"][2]["state"], "ESTABLISHED");
    EXPECT_EQ(card["button"], nullptr);
  }
  const std::vector<std::string> said = d.radioTexts();
  // Two cards are updated, but the announcement goes out once for the event and not once per card.
  EXPECT_EQ(std::count(said.begin(), said.end(), "EVT-0001: Strategic command established."), 1);
}

// Follows one declaration through its traces: the stored command event, the radio message, the
// supervisor's alert, the kernel event and the sound cue. Event number 12 becomes EVT-0012, padded
// to four digits, and the counter moves on to 13.
TEST(MajorIncident, DeclarationRecordsTheEventAndTellsCommandAndTheSupervisor) {
  Desk d;
  std::string id = d.incident("AMBULANCE", 1001);
  d.s().selectedIncidentId = id;
  d.s().shiftElapsed = 125;
  d.s().nextMasterEvent = 12;
  Json answer = d.engine->run("declareMajorIncident", Json::object());
  ASSERT_EQ(answer["ok"], true);
  EXPECT_EQ(d.s().nextMasterEvent, 13);
  ASSERT_EQ(d.s().commandEvents.size(), 1u);
  // Comparing the dumped text and not the values also fixes how numbers are written: the shift
  // time of 125 must come out as 125.0.
  EXPECT_EQ(toJson(d.s().commandEvents[0]).dump(),
            (Json{{"masterId", "EVT-0012"},
                  {"declaredAt", 125.0},
                  {"sourceIncidentId", id},
                  {"operational", "ESTABLISHED"},
                  {"tactical", "ESTABLISHED"},
                  {"strategic", "REQUESTED"},
                  {"active", true}})
                .dump());
  const RadioMessage& said = d.s().radioMessages.back();
  EXPECT_EQ(said.unitId, "COMMAND");
  EXPECT_EQ(said.incidentId, id);
  EXPECT_EQ(said.channel, "COMMAND");
  EXPECT_EQ(said.type, "urgent");
  EXPECT_EQ(said.text,
            "MAJOR INCIDENT DECLARED — EVT-0012. Operational and Tactical command established. Strategic command "
            "requested.");
  const SystemAlert& alert = d.s().systemAlerts.back();
  EXPECT_EQ(alert.source, "CONTROL SUPERVISOR");
  EXPECT_EQ(alert.title, "MAJOR INCIDENT");
  EXPECT_EQ(alert.message, "EVT-0012 declared. Shared command structure activated.");
  EXPECT_EQ(alert.level, "urgent");
  const KernelEvent& recorded = currentKernel(d.world())->events().back();
  EXPECT_EQ(recorded.type, "MAJOR_INCIDENT_DECLARED");
  EXPECT_EQ(recorded.payload, (Json{{"type", "DECLARE_MAJOR"}, {"incidentId", id}}));
  auto cues = effectsOfKind(answer["effects"], "audio");
  // Guards the call to back() on the next line. Other sounds may come before it, but the major cue
  // has to be the last.
  ASSERT_FALSE(cues.empty());
  EXPECT_EQ(cues.back()["cue"], "major");
}

TEST(MajorIncident, NothingIsDeclaredTwiceOnAClosedOrMissingIncidentOrWhenRefused) {
  // Each is refused (the refusal's text, shown as a banner unless silent)
  // and changes nothing; the major cue still sounds where the declaration
  // got past the kernel.
  struct {
    const char* name;
    std::string error;
    std::string banner;  // empty: none
  } rows[] = {
      {"none selected", "No open incident is selected.", ""},
      {"closed", "No open incident is selected.", ""},
      {"declared", "EVT-0001 is already declared as a major incident.",
       "EVT-0001 is already declared as a major incident."},
      {"refused", "SESSION SERVER: Station LOCAL-001 lacks DECLARE_MAJOR",
       "SESSION SERVER: Station LOCAL-001 lacks DECLARE_MAJOR"},
  };
  for (const auto& r : rows) {
    Desk d;
    std::string name = r.name;
    std::string id = d.incident("FIRE", 1001, "", name == "closed");
    if (name != "none selected") d.s().selectedIncidentId = id;
    if (name == "declared") ok(*d.engine, "declareMajorIncident");
    if (name == "refused") {
      std::vector<std::string> permissions;
      for (const auto& p : PERMISSIONS) {
        if (p != "DECLARE_MAJOR") permissions.push_back(p);
      }
      ok(*d.engine, "updateStation", {{"permissions", permissions}});
    }
    // The sizes are taken after the set-up, so in the declared row they already include the first
    // declaration. Only what the refused attempt adds would show as a difference.
    const std::size_t incidents = d.s().incidents.size(), radio = d.s().radioMessages.size();
    const std::size_t alerts = d.s().systemAlerts.size(), events = d.s().commandEvents.size();
    // Throws away effects left by the set-up, so the banners counted below come from the refused
    // attempt alone.
    d.world().drainEffects();
    Json answer = d.engine->run("declareMajorIncident", Json::object());
    ASSERT_EQ(answer["ok"], false) << name;
    EXPECT_EQ(answer["error"], r.error) << name;
    // A refusal is marked silent exactly when it shows no banner. That is so when no open incident
    // is selected; a repeated declaration and a missing permission are both shown to the user.
    EXPECT_EQ(answer.value("silent", false), r.banner.empty()) << name;
    auto banners = effectsOfKind(answer.value("effects", Json::array()), "banner");
    if (r.banner.empty()) {
      EXPECT_TRUE(banners.empty()) << name;
    } else {
      ASSERT_EQ(banners.size(), 1u) << name;
      EXPECT_EQ(banners[0]["text"], r.banner);
    }
    EXPECT_EQ(d.s().incidents.size(), incidents) << name;
    EXPECT_EQ(d.s().radioMessages.size(), radio) << name;
    EXPECT_EQ(d.s().systemAlerts.size(), alerts) << name;
    EXPECT_EQ(d.s().commandEvents.size(), events) << name;
    // The declared row keeps the 1 from its first, successful declaration; the refused attempt
    // must not raise it to 2.
    EXPECT_EQ(d.s().stats->multiAgencyEvents, name == "declared" ? 1 : 0) << name;
  }
}

// A guest does not apply the declaration itself. The command succeeds, but its outcome is one
// remoteAction effect carrying the incident id, and the guest's own incident and command events
// stay unchanged.
TEST(MajorIncident, SharedShiftWorkstationAsksTheAuthority) {
  Desk d;
  std::string id = d.incident("FIRE", 1001);
  d.s().selectedIncidentId = id;
  d.s().multiplayerRole = MultiplayerRole::Guest;
  d.world().drainEffects();
  Json answer = d.engine->run("declareMajorIncident", Json::object());
  ASSERT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["result"]["outcome"], "sentToAuthority");
  auto sent = effectsOfKind(answer["effects"], "remoteAction");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["action"], "DECLARE_MAJOR");
  EXPECT_EQ(sent[0]["data"], (Json{{"incidentId", id}}));
  EXPECT_FALSE(isMajorIncident(d.get(id)));
  EXPECT_TRUE(d.s().commandEvents.empty());
}

// Follows both displays from before the declaration to after the incidents are closed. The drawer
// lists events whatever is selected, while the major-incident panel describes the selected
// incident, so the test changes the selection between reads.
TEST(MajorIncident, StrategicCommandAndTheCommandDisplays) {
  Desk d({"AMBULANCE", "FIRE"});
  EXPECT_EQ(d.panel("commandDrawer"), (Json{{"visible", false}, {"commandList", Json::array()}}));
  EXPECT_EQ(d.panel("majorIncident")["visible"], false);

  std::string id = d.incident("FIRE", 1001);
  d.s().selectedIncidentId = id;
  Json normal = d.panel("majorIncident");
  EXPECT_EQ(normal["label"], "COMMAND:");
  EXPECT_EQ(normal["text"], "Normal incident command. Major incident not declared.");

  ok(*d.engine, "declareMajorIncident");
  // With two services enabled there is one linked CAD, and it is the last in the list because the
  // source was placed first. The card lists them in the same order.
  const std::string linked = d.s().incidents.back().id;
  Json drawer = d.panel("commandDrawer");
  EXPECT_EQ(drawer["visible"], true);
  ASSERT_EQ(drawer["commandList"].size(), 1u);
  Json card = drawer["commandList"][0];
  EXPECT_EQ(card["title"], "EVT-0001 • MAJOR INCIDENT");
  EXPECT_EQ(card["incidents"], id + " / FIRE • " + linked + " / AMBULANCE");
  EXPECT_EQ(card["levels"], (Json::array({{{"label", "OPERATIONAL"}, {"state", "ESTABLISHED"}},
                                          {{"label", "TACTICAL"}, {"state", "ESTABLISHED"}},
                                          {{"label", "STRATEGIC"}, {"state", "REQUESTED"}}})));
  EXPECT_EQ(card["button"], (Json{{"label", "ACTIVATE STRATEGIC"},
                                  {"op", "activateStrategic"},
                                  {"args", {{"masterId", "EVT-0001"}}}}));
  Json major = d.panel("majorIncident");
  EXPECT_EQ(major["label"], "MAJOR INCIDENT:");
  EXPECT_EQ(major["masterId"], "EVT-0001");
  EXPECT_EQ(major["mark"], "ACTIVE");
  EXPECT_EQ(major["text"], "Operational: ESTABLISHED • Tactical: ESTABLISHED • Strategic: REQUESTED");

  d.s().selectedIncidentId = linked;  // selecting elsewhere moves nothing
  // Takes the event id from the card's own button, so the button's arguments are shown to be what
  // the operation accepts.
  Json answer = ok(*d.engine, "activateStrategic", {{"masterId", card["button"]["args"]["masterId"]}});
  EXPECT_EQ(answer["strategic"], "ESTABLISHED");
  const RadioMessage& said = d.s().radioMessages.back();
  EXPECT_EQ(said.text, "EVT-0001: Strategic command established.");
  EXPECT_EQ(said.unitId, "COMMAND");
  // The announcement is filed under the incident that was declared, although the linked one is
  // selected at this moment.
  EXPECT_EQ(said.incidentId, id);
  EXPECT_EQ(said.channel, "COMMAND");
  EXPECT_EQ(said.type, "update");
  // A panel is a snapshot, so it has to be read again to see the new state. The null button shows
  // that activation is no longer offered.
  card = d.panel("commandDrawer")["commandList"][0];
  EXPECT_EQ(card["levels"][2]["state"], "ESTABLISHED");
  EXPECT_EQ(card["button"], nullptr);
  d.s().selectedIncidentId = id;
  EXPECT_EQ(d.panel("majorIncident")["text"], "Operational: ESTABLISHED • Tactical: ESTABLISHED • Strategic: ESTABLISHED");

  // The event outlives its incidents: the card stays, listing none.
  for (auto& incident : d.s().incidents) incident.closed = true;
  // The card's incident text is built from open incidents only, so it is empty now, while the
  // event itself keeps the drawer visible.
  drawer = d.panel("commandDrawer");
  EXPECT_EQ(drawer["visible"], true);
  EXPECT_EQ(drawer["commandList"][0]["incidents"], "");
}

}  // namespace
}  // namespace korvane
