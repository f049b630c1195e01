/*
 * Tests dispatch: making units, choosing the nearest one, approvals, the unit status cycle,
 * hospital choice, breaks, cover and standby posting. Most tests build a seeded desk, put units
 * and incidents in a known state, queue the random draws the code will consume, then advance the
 * simulation tick by tick and compare state, log and banners. Others go through the engine's
 * operation table, so argument errors and emitted effects are covered too. Order matters
 * throughout: a draw has to be queued before the step that uses it, and reading effects empties
 * their queue.
 */
#include <deque>
#include <set>

#include "korvane/calls.h"
#include "korvane/dispatch.h"
#include "korvane/panels.h"
#include "korvane/shift.h"
#include "test_support.h"

namespace korvane {
namespace {

using testing::catalogueText;
using testing::makeEngine;
using testing::ok;

// A running shift with scripted draws, no call timer and no hospital events.
struct Desk : testing::ScriptedWorld {
  // The catalogue is a parameter so that a test can alter the JSON before any unit is made from
  // it; units come from the catalogue and the chosen services, so changing either after
  // construction would be too late.
  explicit Desk(std::vector<std::string> services = {"AMBULANCE"}, const std::string& catalogue = catalogueText())
      : ScriptedWorld(catalogue) {
    ShiftChoice choice;
    choice.services = std::move(services);
    choice.shiftLength = 0;
    prepareCustom(*world, choice);
    startShift(*world);
    // Both timers are pushed out of reach once the shift has started. Without this, a long tick
    // loop could spawn a call or change a hospital status, using up scripted draws and adding log
    // lines that the tests do not expect.
    s().nextCallIn = 1e9;
    s().nextHospitalEvent = 1e9;
    // Drops the effects produced by setting up, so the first read in a test holds just what the
    // test caused.
    world->drainEffects();
  }
  GameState& s() { return world->state; }
  Unit& unit(const std::string& id) {
    Unit* found = findUnit(world->state, id);
    EXPECT_NE(found, nullptr) << id;
    return *found;
  }
  Incident& inc(const std::string& id) {
    Incident* found = findIncident(world->state, id);
    EXPECT_NE(found, nullptr) << id;
    return *found;
  }
  // An answered call from a script, selected.
  std::string call(const std::string& key) {
    // Forcing the key picks the script, which fixes the incident's type and so the capabilities
    // and hospital it needs.
    SpawnOptions options;
    options.forcedKey = key;
    auto id = spawnIncident(*world, options);
    EXPECT_TRUE(id.has_value()) << key;
    selectIncident(*world, id.value_or(""));
    // Clears draws only after spawning and selecting, so nothing left in the queue can be taken by
    // the dispatch that follows. A test therefore scripts its draws after this helper, not before
    // it.
    draws->clear();
    world->drainEffects();
    return id.value_or("");
  }
  // A hand-made open incident at a place.
  std::string incident(const std::string& service, double lat, double lon, std::vector<std::string> needs = {}) {
    Incident inc;
    // Takes the next number from the state, so hand-made incidents get distinct ids in the same
    // format as spawned ones. The incident goes straight into the state without being spawned or
    // selected, so a test that needs a selection sets it itself.
    inc.id = incidentId(service, s().nextIncidentNumber++);
    inc.service = OpenEnum<Service>::fromText(service);
    inc.lat = lat;
    inc.lon = lon;
    inc.answered = true;
    inc.status = "CAD OPEN";
    inc.requiredCapabilities = std::move(needs);
    s().incidents.push_back(inc);
    return inc.id;
  }
  void tick() { gameTick(*world); }
  // Ticks at speed 1 until the unit's status changes; the sim-seconds taken.
  double untilStatusChanges(const std::string& id, double limit = 3600) {
    // Copied by value before the loop; a reference into the unit would change along with it and
    // the loop could not see the difference.
    const OpenEnum<UnitStatus> from = unit(id).status;
    double start = s().shiftElapsed;
    while (unit(id).status == from && s().shiftElapsed - start < limit) tick();
    // The result is a whole number of ticks, so a timer that ends between two ticks reads up to
    // one tick long. When the limit is reached the elapsed time is returned without a failure, so
    // callers check the new status as well.
    return s().shiftElapsed - start;
  }
  // Entry 0 is the latest one. The first nine characters are cut off, so comparisons cover the
  // message and not the prefix in front of it. A missing log or an index past the end gives an
  // empty text.
  std::string log(std::size_t i = 0) { return s().log && i < s().log->size() ? (*s().log)[i].substr(9) : ""; }
  // Searches the whole log, for messages that may have been followed by others in the same tick
  // and so are not the latest entry.
  bool logged(const std::string& text) {
    if (!s().log) return false;
    for (const auto& line : *s().log) {
      if (line.substr(9) == text) return true;
    }
    return false;
  }
  // Takes all waiting effects and keeps the banner texts, so a second call returns only banners
  // raised since the first, and other kinds of effect are lost. Some tests call it just to empty
  // the queue.
  std::vector<std::string> banners() {
    std::vector<std::string> out;
    for (const auto& e : world->drainEffects()) {
      if (getString(e, "kind") == "banner") out.push_back(getString(e, "text"));
    }
    return out;
  }
  // A panel that cannot be built comes back as a null value, so the comparison in the test fails
  // instead of the helper.
  Json panel(const char* name) {
    std::string error;
    return buildPanel(*world, name, error).value_or(Json());
  }
};

// Keeps the list order, since the callers compare the size of this list with that of a set made
// from it.
std::vector<std::string> ids(const std::vector<Unit>& units) {
  std::vector<std::string> out;
  for (const auto& u : units) out.push_back(u.id);
  return out;
}

// ------------------------------------------------------------- records ---

TEST(UnitRecord, JsonRoundTripKeepsEveryFieldAndDropsAnEmptiedRoute) {
  Desk desk;
  std::string id = desk.incident("AMBULANCE", 51.47, -2.59);
  // The unit is dispatched first so that the record holds a real route and incident, not just the
  // resting values of a fresh unit.
  ASSERT_EQ(dispatchUnit(*desk.world, "AMB 01", id).outcome, DispatchOutcome::Dispatched);
  Unit& unit = desk.unit("AMB 01");
  unit.prisoner = Prisoner{"Detainee", id};
  // A key with no field of its own is kept in the extra map and written at the top level of the
  // record, next to the known fields. That lets it survive a load and a save.
  unit.extra = {{"pursuitTarget", "SUS-1"}};
  Json record = toJson(unit);
  EXPECT_TRUE(record["route"].is_object());
  EXPECT_EQ(record["pursuitTarget"], "SUS-1");

  std::string error;
  auto back = unitFromJson(record, error);
  ASSERT_TRUE(back) << error;
  // Compares the two written records rather than the units, so every field that is written out is
  // covered without being listed here.
  EXPECT_EQ(toJson(*back), record);

  // The autosave writes an empty list in place of the route.
  Json saved = record;
  saved["route"] = Json::array();
  saved["routeElapsed"] = 0;
  back = unitFromJson(saved, error);
  ASSERT_TRUE(back) << error;
  // The empty list has to load as no route at all, while the unit keeps its status. No tick has
  // run since the dispatch, so that status is still mobilising.
  EXPECT_FALSE(back->movement.route.has_value());
  EXPECT_EQ(back->status, UnitStatus::Mobilising);

  for (const auto& [field, value] : std::vector<std::pair<const char*, Json>>{
           {"status", 3}, {"capabilities", "FIREARMS"}, {"incidentId", 7}, {"lat", "north"}, {"prisoner", 1}}) {
    // Starts again from the good record each time, so exactly one field is wrong and the error has
    // to name that one.
    Json bad = record;
    bad[field] = value;
    EXPECT_FALSE(unitFromJson(bad, error)) << field;
    EXPECT_NE(error.find(field), std::string::npos) << error;
  }
  Json hospital = toJson(desk.s().hospitals[0]);
  // Looks at the position as well as the value: the id has to be the first key of the written
  // hospital.
  EXPECT_EQ(hospital.begin().key(), "id");
  EXPECT_EQ(hospital["short"], "BRI");
  auto h = hospitalFromJson(hospital, error);
  ASSERT_TRUE(h) << error;
  EXPECT_EQ(toJson(*h), hospital);
}

// -------------------------------------------------------------- making ---

TEST(MakeUnits, CountsFollowTheEnabledServicesWithSpecialistsLast) {
  // Each row gives the number of ordinary and specialist units for a choice of services. The
  // counts add up across services: POLICE has 5 and 6, FIRE has 4 and 6, so the two together give
  // 9 and 12.
  struct {
    std::vector<std::string> services;
    std::size_t roster, specialists;
    const char* first;
    const char* firstSpecialist;
  } rows[] = {
      {{"AMBULANCE"}, 9, 5, "AMB 01", "AP 1"},
      {{"POLICE"}, 5, 6, "P01", "DOG 1"},
      {{"FIRE"}, 4, 6, "F01", "AERIAL 1"},
      {{"POLICE", "FIRE"}, 9, 12, "P01", "DOG 1"},
      {{"AMBULANCE", "POLICE", "FIRE"}, 18, 17, "AMB 01", "AP 1"},
  };
  for (const auto& r : rows) {
    Desk desk(r.services);
    const auto& units = desk.s().units;
    ASSERT_EQ(units.size(), r.roster + r.specialists);
    EXPECT_EQ(units.front().id, r.first);
    // Specialists follow the whole roster, so the index equal to the roster count is the first of
    // them. With two services this is index 9, after both rosters, and not after the first
    // service's own units.
    EXPECT_EQ(units[r.roster].id, r.firstSpecialist);
    auto names = ids(units);
    // A set drops repeats, so equal sizes mean that no callsign occurs twice.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    for (const auto& u : units) {
      EXPECT_NE(std::find(r.services.begin(), r.services.end(), u.service.str()), r.services.end()) << u.id;
    }
  }

  Desk all({"AMBULANCE", "POLICE", "FIRE"});
  // Meal times are seconds since midnight: 68820 is 19 x 3600 + 420, or 19:07. An empty
  // qualifications list in a row does not mean that the unit has none; it means that the exact
  // list is not compared.
  struct {
    const char* id;
    const char* status;
    std::vector<std::string> capabilities;
    std::vector<std::string> qualifications;
    double speed;
    double mealStart;
  } units[] = {
      {"AMB 01", "AVAILABLE", {"STANDARD_RESPONSE"}, {"DCA"}, 1.15, 68820},
      {"RRV 02", "AVAILABLE", {"STANDARD_RESPONSE"}, {"RRV"}, 1.45, 69060},
      {"HART 01", "AVAILABLE", {"STANDARD_RESPONSE"}, {"HART"}, 1.0, 69300},
      {"AMB 21", "NOT STARTED", {"STANDARD_RESPONSE"}, {"DCA"}, 1.15, 70200},
      {"ARV 1", "AVAILABLE", {"FIREARMS", "RESPONSE"}, {"ARV"}, 1.55, 70080},
      {"TRF 1", "AVAILABLE", {"PURSUIT", "ROADS_POLICING", "RESPONSE"}, {"TRAFFIC"}, 1.45, 69840},
      {"P01", "AVAILABLE", {"RESPONSE"}, {"RESPONSE"}, 1.3, 69360},
      {"FRU 1", "AVAILABLE", {"HEAVY_RESCUE", "RTC"}, {"RESCUE"}, 1.0, 70080},
      {"F02", "AVAILABLE", {"PUMP", "WATER_SUPPLY"}, {"PUMP"}, 1.05, 69840},
      {"AIR 1", "AVAILABLE", {"AIR", "CRITICAL_CARE", "MAJOR_TRAUMA", "HIGH_ACUITY"},
       {"HEMS Crew", "Critical Care Paramedic", "Pre-Hospital Emergency Medicine"}, 2.8, 69900},
      {"NPAS 1", "AVAILABLE", {"AIR_SUPPORT", "PURSUIT", "SEARCH", "MISSING_PERSON"}, {}, 2.8, 69900},
      {"DOG 1", "AVAILABLE", {"DOG", "SEARCH", "TRACKING", "PUBLIC_ORDER"}, {}, 1.35, 69900},
      {"HRU 1", "AVAILABLE", {"HEAVY_RESCUE", "RTC", "ENTRAPMENT"}, {}, 1.0, 69900},
      {"MH 1", "AVAILABLE", {"MENTAL_HEALTH", "SAFEGUARDING", "CLINICAL_REVIEW"}, {}, 1.18, 69900},
  };
  for (const auto& r : units) {
    const Unit& u = all.unit(r.id);
    EXPECT_EQ(u.status.text(), r.status) << r.id;
    EXPECT_EQ(u.capabilities, r.capabilities) << r.id;
    if (!r.qualifications.empty()) {
      EXPECT_EQ(u.qualifications, r.qualifications) << r.id;
    }
    // Applies to every row, including those whose list was skipped above, so a specialist must
    // have been given some qualification.
    EXPECT_FALSE(u.qualifications.empty()) << r.id;
    EXPECT_DOUBLE_EQ(u.speed, r.speed) << r.id;
    EXPECT_DOUBLE_EQ(u.mealStart, r.mealStart) << r.id;
  }
  // 70800 is 19:40, fifteen minutes after this unit's window opens at 19:25.
  EXPECT_DOUBLE_EQ(all.unit("AIR 1").mealEnd, 70800);
  // 69900 is 19:25, so this crew finishes well before the 20:00 end that AMB 01 has. The roster
  // test relies on that early finish.
  EXPECT_DOUBLE_EQ(all.unit("AMB 12").shiftEnd, 69900);
  // At home: Weston station for AMB 03, Bath for MH 1.
  EXPECT_DOUBLE_EQ(all.unit("AMB 03").lat, 51.35);
  EXPECT_DOUBLE_EQ(all.unit("MH 1").lon, -2.37);
}

TEST(MakeUnits, UnknownHomeIsTheFirstStationAndNoCallsignIsMadeTwice) {
  Json doc = *parseJson(catalogueText());
  // Entry 1 of the roster is AMB 03, whose home now names a station that is not in the catalogue.
  doc["roster"]["units"][1]["home"] = "atlantis";
  Json twin = doc["serviceResourcesV16"]["specialistUnits"][0];
  twin["id"] = "AMB 03";  // already a roster callsign
  // The array stores a copy, so renaming the twin afterwards does not touch the entry already
  // added. The two additions clash with a roster unit and with a specialist.
  doc["serviceResourcesV16"]["specialistUnits"].push_back(twin);
  twin["id"] = "AP 1";  // already a specialist callsign
  doc["serviceResourcesV16"]["specialistUnits"].push_back(twin);
  Desk desk({"AMBULANCE"}, doc.dump());
  const Unit& moved = desk.unit("AMB 03");
  EXPECT_DOUBLE_EQ(moved.lat, 51.455);  // bristol_central
  EXPECT_DOUBLE_EQ(moved.lon, -2.59);
  // The type shows which AMB 03 survived: the roster's own DCA, made first, and not the specialist
  // twin with the same callsign.
  EXPECT_EQ(moved.type, "DCA");
  // Still 9 roster units and 5 specialists, as with the plain catalogue, so neither added twin
  // became a unit.
  EXPECT_EQ(desk.s().units.size(), 14u);
  auto names = ids(desk.s().units);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

// --------------------------------------------------------- nearest unit ---

TEST(NearestUnit, FreeUnitsOfTheServiceOnlyAndTheEarlierWinsATie) {
  Desk desk({"AMBULANCE", "POLICE"});
  std::string id = desk.incident("AMBULANCE", 51.38, -2.36);  // Bath
  auto nearest = nearestAvailableUnit(*desk.world, desk.inc(id));
  ASSERT_TRUE(nearest);
  EXPECT_EQ(nearest->unitId, "AMB 07");
  EXPECT_EQ(nearest->route.provider, "FALLBACK");
  // The expected time starts from AMB 07's own position, 51.389, -2.37. No live table has been
  // answered here, so the choice has to rest on the fallback estimate.
  EXPECT_DOUBLE_EQ(nearest->route.minutes,
                   fallbackTimedRoute(*desk.world, 51.389, -2.37, 51.38, -2.36, RouteMode::Response).minutes);

  // The police car parked on the spot does not count; a busy ambulance neither.
  desk.unit("P02").lat = 51.38;
  desk.unit("P02").lon = -2.36;
  // With the closest ambulance busy, the choice has to move on to the pair placed next.
  desk.unit("AMB 07").status = UnitStatus::Mobile;
  // Two ambulances at one place: list order decides.
  for (const char* u : {"AMB 15", "AMB 03"}) {
    // AMB 15 is moved before AMB 03, so a win for AMB 03 comes from its earlier place in the unit
    // list and not from the order of these moves.
    desk.unit(u).lat = 51.385;
    desk.unit(u).lon = -2.365;
  }
  nearest = nearestAvailableUnit(*desk.world, desk.inc(id));
  ASSERT_TRUE(nearest);
  EXPECT_EQ(nearest->unitId, "AMB 03");

  // Takes every ambulance off duty but leaves the police as they were. The result must be empty
  // even though P02 is free and parked at the incident.
  for (auto& u : desk.s().units) u.status = u.service == Service::Ambulance ? UnitStatus::OffDuty : u.status;
  EXPECT_FALSE(nearestAvailableUnit(*desk.world, desk.inc(id)));
}

// ------------------------------------------------------------ approvals ---

TEST(Approvals, HartAndRrvByModeRankAndIncident) {
  const char* hartRefused =
      "Duty supervisor: HART 01 not authorised for this incident. Use a standard ambulance / RRV unless "
      "circumstances change.";
  const char* rrvRefused = "Duty supervisor: RRV 02 retained for higher-acuity cover. Dispatch a DCA.";
  const char* dispatcher = "Emergency Medical Dispatcher";
  const char* trainee = "Trainee Emergency Control Operator";
  // The HART rows turn on the kind of incident: a critical stroke is refused while a high-priority
  // rtc passes. For the RRV, the low-priority fall is left to chance, and a draw of 0.549 is
  // refused where 0.55 is approved. A trainee rank brings these rules into custom mode, where the
  // other rank shown is approved without a draw.
  struct {
    const char* mode;
    const char* rank;
    const char* unit;
    const char* templateKey;
    const char* priority;
    double draw;  // scripted for the RRV decision
    bool drew;
    bool approved;
    const char* banner;
  } rows[] = {
      {"custom", "Session Operator", "HART 01", "fall", "Low", 0, false, true, ""},
      {"custom", "Session Operator", "RRV 02", "fall", "Low", 0, false, true, ""},
      {"custom", trainee, "HART 01", "fall", "Low", 0, false, false, hartRefused},
      {"custom", trainee, "RRV 02", "fall", "Low", 0.2, true, false, rrvRefused},
      {"story", dispatcher, "HART 01", "stroke", "Critical", 0, false, false, hartRefused},
      {"story", dispatcher, "HART 01", "rtc", "High", 0, false, true, ""},
      {"story", dispatcher, "HART 01", "electric", "Critical", 0, false, true, ""},
      {"story", dispatcher, "RRV 02", "fall", "Low", 0.549, true, false, rrvRefused},
      {"story", dispatcher, "RRV 02", "fall", "Low", 0.55, true, true, ""},
      {"story", dispatcher, "RRV 02", "headache", "Critical", 0, false, true, ""},
      {"story", dispatcher, "RRV 02", "collapse", "High", 0, false, true, ""},
      {"story", dispatcher, "RRV 02", "bee", "High", 0, false, true, ""},
      {"story", dispatcher, "AMB 01", "fall", "Low", 0, false, true, ""},
  };
  for (const auto& r : rows) {
    // A new desk per row keeps the denial count, banners and queued draws of one row out of the
    // next.
    Desk desk;
    desk.s().mode = r.mode;
    desk.s().profile->rank = r.rank;
    Incident incident;
    incident.id = "AMB-01001";
    incident.templateKey = r.templateKey;
    incident.expectedPriority = r.priority;
    // One draw is queued for every row, including those that should not need it, so the check at
    // the end of the loop can tell whether it was taken.
    desk.script({r.draw});
    bool approved = specialistApproved(*desk.world, desk.unit(r.unit), incident);
    std::string what = std::string(r.mode) + " " + r.rank + " " + r.unit + " " + r.templateKey;
    EXPECT_EQ(approved, r.approved) << what;
    EXPECT_EQ(desk.s().stats->specialistDenied, r.approved ? 0 : 1) << what;
    EXPECT_EQ(desk.banners(), r.approved ? std::vector<std::string>{} : std::vector<std::string>{r.banner}) << what;
    // The queue is empty only if the decision consumed the draw. An approval or refusal that
    // should be certain must leave it there, or later random decisions would shift.
    EXPECT_EQ(desk.draws->empty(), r.drew) << what;
  }

  Desk desk;
  desk.s().mode = "story";
  Incident incident;
  incident.id = "AMB-01004";
  incident.templateKey = "stroke";
  EXPECT_FALSE(specialistApproved(*desk.world, desk.unit("HART 01"), incident));
  EXPECT_EQ(desk.log(), "SUPERVISOR DENIED HART 01 FOR AMB-01004");
  incident.templateKey = "fall";
  // A low draw refuses the fall and the 0.9 further down approves it, for the same unit and
  // incident. The earlier refusal is not remembered.
  desk.script({0.1});
  EXPECT_FALSE(specialistApproved(*desk.world, desk.unit("RRV 02"), incident));
  EXPECT_EQ(desk.log(), "SUPERVISOR RETAINED RRV 02 — REQUEST FOR AMB-01004 DENIED");
  // A repeated request is decided afresh.
  desk.script({0.9});
  EXPECT_TRUE(specialistApproved(*desk.world, desk.unit("RRV 02"), incident));
  // One denial for HART and one for the RRV; the approval on the repeat neither adds to the count
  // nor takes from it.
  EXPECT_EQ(desk.s().stats->specialistDenied, 2);
}

TEST(Approvals, ArvOnlyForAWeaponsReportInEveryMode) {
  // The type is compared exactly, including capitals: the lower-case r in Weapons report is enough
  // for a refusal. The rule touches the ARV alone, so P01 and TRF 1 pass with types that are not
  // weapons reports.
  struct {
    const char* mode;
    const char* unit;
    const char* type;
    bool approved;
  } rows[] = {
      {"custom", "ARV 1", "Weapons Report", true},     {"custom", "ARV 1", "Public Order / Fight", false},
      {"story", "ARV 1", "Weapons Report", true},      {"scenario", "ARV 1", "Weapons report", false},
      {"custom", "P01", "Public Order / Fight", true}, {"custom", "TRF 1", "Vehicle Pursuit", true},
  };
  for (const auto& r : rows) {
    Desk desk({"POLICE"});
    desk.s().mode = r.mode;
    Incident incident;
    incident.id = "POL-01001";
    incident.service = Service::Police;
    incident.expectedType = r.type;
    EXPECT_EQ(policeSpecialistApproved(*desk.world, desk.unit(r.unit), incident), r.approved) << r.unit << r.type;
    EXPECT_EQ(desk.s().stats->specialistDenied, r.approved ? 0 : 1);
  }
}

// ------------------------------------------------------------- dispatch ---

TEST(Dispatch, MobilisesTheUnitOnItsFallbackRoute) {
  Desk desk;
  std::string id = desk.call("stroke");
  const Incident& inc = desk.inc(id);
  // Sets the turn-out time: 6 + 10 x 0.3 = 9 seconds, checked below.
  desk.script({0.3});
  DispatchResult result = dispatchUnit(*desk.world, "AMB 07", id);
  ASSERT_EQ(result.outcome, DispatchOutcome::Dispatched) << result.reason;

  const Unit& u = desk.unit("AMB 07");
  EXPECT_EQ(u.status, UnitStatus::Mobilising);
  EXPECT_EQ(u.incidentId, id);
  EXPECT_DOUBLE_EQ(u.mobiliseRemaining, 9);
  // Computed separately from the unit's home to the incident in response mode, so the test fails
  // if dispatch uses another start point or the normal driving mode.
  TimedRoute expected = fallbackTimedRoute(*desk.world, 51.389, -2.37, inc.lat, inc.lon, RouteMode::Response);
  ASSERT_TRUE(u.movement.route);
  EXPECT_DOUBLE_EQ(u.movement.route->minutes, expected.minutes);
  EXPECT_EQ(u.movement.routeSource, "FALLBACK");
  EXPECT_EQ(inc.unitIds, std::vector<std::string>{"AMB 07"});
  EXPECT_EQ(inc.status, "UNIT ASSIGNED");
  EXPECT_EQ(desk.s().stats->unitsDispatched, 1);
  // The logged ETA is rounded up to whole minutes, so a route of 4.1 minutes reads 5.
  EXPECT_EQ(desk.log(), "AMB 07 ASSIGNED TO " + id + " — FALLBACK ETA " +
                            std::to_string(static_cast<int>(std::ceil(expected.minutes))) + " MIN");
}

TEST(Dispatch, RefusedForABusyWrongServiceOrClosedPairAndNothingChanges) {
  // The kernel column says whether the session is there to answer first. The same request then has
  // a different outcome, wording and banner, which is why most pairs appear twice.
  struct {
    bool kernel;
    const char* unit;
    int incident;  // 1 open, 2 closed
    DispatchOutcome outcome;
    std::string reason;
    bool banner;
  } rows[] = {
      // The session server answers first, with its own text on the banner.
      {true, "AMB 01", 1, DispatchOutcome::SessionRefused, "SESSION SERVER: AMB 01 is not available", true},
      {true, "AMB 21", 1, DispatchOutcome::SessionRefused, "SESSION SERVER: AMB 21 is not available", true},
      {true, "P01", 1, DispatchOutcome::SessionRefused,
       "SESSION SERVER: Resource service does not match incident service", true},
      // It does not know about closure: the base check stops it silently.
      {true, "AMB 03", 2, DispatchOutcome::NotAllowed, " is closed.", false},
      // Without a session running, the base checks stop each one silently.
      {false, "AMB 01", 1, DispatchOutcome::NotAllowed, "AMB 01 is not available.", false},
      {false, "AMB 21", 1, DispatchOutcome::NotAllowed, "AMB 21 is not available.", false},
      {false, "P01", 1, DispatchOutcome::NotAllowed, "P01 is not a AMBULANCE resource.", false},
      {false, "AMB 03", 2, DispatchOutcome::NotAllowed, " is closed.", false},
  };
  for (const auto& r : rows) {
    Desk desk({"AMBULANCE", "POLICE"});
    // Removing the session leaves the plain checks on unit and incident as the ones that answer.
    if (!r.kernel) desk.world->session.reset();
    std::string first = desk.incident("AMBULANCE", 51.46, -2.59);
    std::string second = desk.incident("AMBULANCE", 51.47, -2.58);
    std::string closed = desk.incident("AMBULANCE", 51.48, -2.57);
    desk.inc(closed).closed = true;
    desk.inc(closed).status = "CLOSED";
    // Makes AMB 01 busy by a real dispatch, so the session and the state agree that it is taken.
    // Setting its status by hand would tell only the state.
    ASSERT_EQ(dispatchUnit(*desk.world, "AMB 01", first).outcome, DispatchOutcome::Dispatched);
    desk.world->drainEffects();
    // Taken after the setup and its effects, so any difference later comes from the refused
    // request. Comparing the whole state catches a changed count, log line or incident status as
    // well as a changed unit.
    Json before = toJson(desk.s());
    // Compared with the count before the request rather than with zero, because the successful
    // dispatch above may have queued work of its own.
    const std::size_t delays = desk.world->pendingDelays();
    std::string target = r.incident == 1 ? second : closed;
    DispatchResult result = dispatchUnit(*desk.world, r.unit, target);
    std::string what = std::string(r.kernel ? "kernel " : "no kernel ") + r.unit;
    EXPECT_EQ(result.outcome, r.outcome) << what;
    // Rows for the closed incident hold just the end of the sentence, as its id is not known until
    // the incident is made; it is put in front here.
    EXPECT_EQ(result.reason, r.incident == 2 ? closed + r.reason : r.reason) << what;
    auto banners = desk.banners();
    EXPECT_EQ(banners, r.banner ? std::vector<std::string>{r.reason} : std::vector<std::string>{}) << what;
    EXPECT_EQ(toJson(desk.s()), before) << what;
    EXPECT_EQ(desk.world->pendingDelays(), delays) << "no crew challenge for " << what;
  }

  // Through the operation table the refusal is reported with the same text.
  auto engine = makeEngine();
  ok(*engine, "prepareCustom", {{"services", {"AMBULANCE"}}});
  ok(*engine, "startShift");
  Incident inc;
  inc.id = "AMB-01001";
  inc.service = Service::Ambulance;
  inc.lat = 51.46;
  inc.lon = -2.59;
  // Added straight to the state because the refusal under test concerns the unit: AMB 21 exists
  // but has not started its shift.
  engine->world().state.incidents.push_back(inc);
  Json answer = engine->run("dispatchUnit", {{"unitId", "AMB 21"}, {"incidentId", "AMB-01001"}});
  ASSERT_FALSE(answer["ok"].get<bool>()) << answer;
  EXPECT_EQ(answer["error"], "SESSION SERVER: AMB 21 is not available");
  // The banner is expected as the second effect, so this check also fixes the position of effects
  // in the answer.
  EXPECT_EQ(answer["effects"][1], (Json{{"kind", "banner"}, {"text", "SESSION SERVER: AMB 21 is not available"}}));
}

TEST(Dispatch, FieldCrewChallengesFiftyMillisecondsLaterWhenPoorlyMatched) {
  // The world draw at counter c and shift time 0: pick counters either side of 0.62.
  std::uint64_t low = 1, high = 1;
  while (WorldRandom::draw(low, 0) >= 0.62) ++low;
  while (WorldRandom::draw(high, 0) < 0.62) ++high;
  // The challenge needs both a poor match and a draw below 0.62. A unit with a matching capability
  // must not draw at all, which shows as an unchanged counter in the last row.
  struct {
    const char* unit;
    std::uint64_t counter;
    bool challenged;
    bool drew;
  } rows[] = {
      {"AMB 07", low, true, true},    // STANDARD_RESPONSE only: score 0
      {"AMB 07", high, false, true},  // the crew lets it go
      {"AP 1", low, false, false},    // carries ADVANCED_ASSESSMENT
  };
  for (const auto& r : rows) {
    Desk desk;
    std::string id = desk.call("stroke");
    // Set after the call is spawned, which may use the counter itself. No tick may run before the
    // challenge, since the draw depends on the shift time too and the counters above were searched
    // for time 0.
    desk.s().proceduralSeedCounter = r.counter;
    ASSERT_EQ(dispatchUnit(*desk.world, r.unit, id).outcome, DispatchOutcome::Dispatched);
    // Counted after the dispatch, so entries that the dispatch writes are not mistaken for the
    // challenge.
    const std::size_t entries = desk.inc(id).worldTimeline.size();
    desk.clock->advance(49);
    desk.world->pump();
    // At 49 ms nothing has been drawn yet; the extra millisecond below brings the delay to 50 and
    // the queued work runs.
    EXPECT_EQ(desk.s().proceduralSeedCounter, r.counter) << "not yet";
    desk.clock->advance(1);
    desk.world->pump();
    // The counter moves by one for each draw, so it tells a crew that drew and let the matter go
    // from one that never needed to draw.
    EXPECT_EQ(desk.s().proceduralSeedCounter, r.counter + (r.drew ? 1 : 0)) << r.unit;
    const auto& timeline = desk.inc(id).worldTimeline;
    ASSERT_EQ(timeline.size(), entries + (r.challenged ? 1 : 0)) << r.unit;
    if (r.challenged) {
      EXPECT_EQ(timeline.back().kind, "secondary");
      EXPECT_EQ(timeline.back().text, std::string(r.unit) + " challenged the resource plan and requested specialist review.");
    }
  }
}

TEST(Capability, RecommendationFollowsTheTypeAndScoresTheShare) {
  Desk desk({"AMBULANCE", "POLICE", "FIRE"});
  // The selected type replaces the expected one when it is set. The lower-case fall row still
  // finds its rule, so case does not matter here, unlike in the ARV approval. A type without a
  // rule gives an empty list.
  struct {
    const char* service;
    const char* expectedType;
    const char* selectedType;
    std::vector<std::string> recommended;
  } rows[] = {
      {"AMBULANCE", "Stroke / CVA", "", {"ADVANCED_ASSESSMENT"}},
      {"AMBULANCE", "Stroke / CVA", "Chest Pain", {"CARDIAC"}},  // the operator's type wins
      {"AMBULANCE", "fall / lift assist - elderly", "", {"FALLS"}},
      {"AMBULANCE", "Road Traffic Collision", "", {}},
      {"POLICE", "Vehicle Pursuit", "", {"PURSUIT", "AIR_SUPPORT"}},
      {"FIRE", "RTC Persons Trapped", "", {"HEAVY_RESCUE"}},
      {"POLICE", "RTC Persons Trapped", "", {}},  // another service's rule
  };
  for (const auto& r : rows) {
    Incident inc;
    inc.service = OpenEnum<Service>::fromText(r.service);
    inc.expectedType = r.expectedType;
    inc.selectedType = r.selectedType;
    EXPECT_EQ(recommendedCapabilitiesV16(*desk.world, inc), r.recommended) << r.expectedType;
  }
  const Unit& npas = desk.unit("NPAS 1");
  // With nothing recommended, any unit is a full match. Otherwise the score is the share of
  // capabilities carried: TRF 1 has PURSUIT but not AIR_SUPPORT, so 1 of 2 gives 0.5.
  EXPECT_DOUBLE_EQ(resourceCapabilityScoreV16(npas, {}), 1);
  EXPECT_DOUBLE_EQ(resourceCapabilityScoreV16(npas, {"PURSUIT", "AIR_SUPPORT"}), 1);
  EXPECT_DOUBLE_EQ(resourceCapabilityScoreV16(desk.unit("TRF 1"), {"PURSUIT", "AIR_SUPPORT"}), 0.5);
  EXPECT_DOUBLE_EQ(resourceCapabilityScoreV16(desk.unit("P01"), {"PURSUIT", "AIR_SUPPORT"}), 0);
}

// ----------------------------------------------------------- unit cycle ---

TEST(UnitCycle, AmbulanceTakesAStrokeCallToAStrokeHospitalAndClears) {
  Desk desk;
  std::string id = desk.call("stroke");
  desk.script({0.4});  // turn-out 6 + 10 x 0.4 = 10 s
  ASSERT_EQ(dispatchUnit(*desk.world, "AMB 07", id).outcome, DispatchOutcome::Dispatched);
  // Read now, because the route is removed from the unit on arrival.
  const double travel = desk.unit("AMB 07").movement.route->durationSeconds;

  // The draws in this test give times that are whole numbers of ticks, so the turn-out, scene and
  // handover can be compared exactly. Travel times are not chosen that way and are checked to
  // within one tick.
  EXPECT_DOUBLE_EQ(desk.untilStatusChanges("AMB 07"), 10);
  EXPECT_EQ(desk.unit("AMB 07").status, UnitStatus::Mobile);
  EXPECT_EQ(desk.log(), "AMB 07 MOBILE — FALLBACK ROUTE");

  // Queued while the crew is still travelling, because the scene time is drawn on arrival.
  // Scripted any later, it would miss the step that needs it.
  desk.script({0.25});  // scene 22 + 30 x 0.25 = 29.5 s
  double took = desk.untilStatusChanges("AMB 07");
  // Arrival is noticed on the first tick at or after the route's end, so the time taken may exceed
  // the travel time by less than one tick.
  EXPECT_GE(took, travel);
  EXPECT_LT(took, travel + TICK_SECONDS);
  const Unit& u = desk.unit("AMB 07");
  EXPECT_EQ(u.status, UnitStatus::OnScene);
  // The unit is put exactly on the incident, not on the last point it reached along the route.
  EXPECT_DOUBLE_EQ(u.lat, desk.inc(id).lat);
  EXPECT_DOUBLE_EQ(u.lon, desk.inc(id).lon);
  EXPECT_FALSE(u.movement.route);
  EXPECT_EQ(desk.inc(id).status, "ON SCENE");
  EXPECT_EQ(desk.log(), "AMB 07 ON SCENE — " + id);

  EXPECT_DOUBLE_EQ(desk.untilStatusChanges("AMB 07"), 29.5);
  EXPECT_EQ(u.status, UnitStatus::Conveying);
  ASSERT_TRUE(u.destinationHospitalId);
  const Hospital& ruh = *findHospital(desk.s(), *u.destinationHospitalId);
  EXPECT_EQ(ruh.shortCode, "RUH");  // Stroke-capable and nearest
  EXPECT_EQ(desk.log(), "AMB 07 CONVEYING TO RUH");
  // Conveying uses the normal driving mode, the default when none is given, and not the response
  // mode of the drive to the scene.
  TimedRoute conveyance = fallbackTimedRoute(*desk.world, desk.inc(id).lat, desk.inc(id).lon, ruh.lat, ruh.lon);
  EXPECT_DOUBLE_EQ(u.movement.route->durationSeconds, conveyance.durationSeconds);

  // The 10 is this hospital's handover delay, which counts twice. As with the scene time, the draw
  // has to be waiting before the crew arrives.
  desk.script({0.5});  // handover 2 x 10 + 20 x 0.5 = 30 s
  took = desk.untilStatusChanges("AMB 07");
  // The pace shortens or lengthens the drive without changing the route: the time on the road is
  // the route's duration divided by it.
  EXPECT_GE(took, conveyance.durationSeconds / CONVEYING_PACE);
  EXPECT_LT(took, conveyance.durationSeconds / CONVEYING_PACE + TICK_SECONDS);
  EXPECT_EQ(u.status, UnitStatus::AtHospital);
  EXPECT_DOUBLE_EQ(u.lat, ruh.lat);
  EXPECT_EQ(desk.log(), "AMB 07 AT RUH");

  EXPECT_DOUBLE_EQ(desk.untilStatusChanges("AMB 07"), 30);
  EXPECT_EQ(u.status, UnitStatus::Available);
  EXPECT_FALSE(u.incidentId);
  EXPECT_FALSE(u.destinationHospitalId);
  EXPECT_EQ(desk.inc(id).status, "CREW CLEAR");
  // The crew clearing changes the incident's status text but does not close the incident; that is
  // a separate step.
  EXPECT_FALSE(desk.inc(id).closed);
  EXPECT_EQ(desk.log(), "AMB 07 CLEAR / AVAILABLE");
  // Free where it finished: no drive home.
  desk.tick();
  EXPECT_DOUBLE_EQ(u.lat, ruh.lat);
}

TEST(UnitCycle, IncidentClosedMidCycle) {
  // Closed while the crew travels: it stands down at once where it is.
  {
    Desk desk;
    std::string id = desk.incident("AMBULANCE", 51.2, -2.9);
    desk.script({0});
    ASSERT_EQ(dispatchUnit(*desk.world, "AMB 15", id).outcome, DispatchOutcome::Dispatched);
    // Ends the turn-out, which a draw of 0 makes its shortest, 6 seconds.
    desk.untilStatusChanges("AMB 15");
    // Twenty ticks on the road move the unit away from its base, so the position check below can
    // tell stopping where it is from being sent home.
    for (int i = 0; i < 20; ++i) desk.tick();
    const Unit& u = desk.unit("AMB 15");
    ASSERT_EQ(u.status, UnitStatus::Mobile);
    double lat = u.lat;
    desk.inc(id).closed = true;
    desk.inc(id).status = "CLOSED";
    // Kept to show that standing down is silent: the latest log entry is the same afterwards.
    std::string lastLog = desk.log();
    desk.tick();
    EXPECT_EQ(u.status, UnitStatus::Available);
    EXPECT_FALSE(u.incidentId);
    EXPECT_FALSE(u.movement.route);
    EXPECT_DOUBLE_EQ(u.lat, lat);
    EXPECT_EQ(desk.log(), lastLog);
    // Standing down must not write CREW CLEAR or another status over the closed one.
    EXPECT_EQ(desk.inc(id).status, "CLOSED");
  }
  // Closed while on scene: conveys and hands over, the incident stays CLOSED.
  {
    Desk desk;
    std::string id = desk.incident("AMBULANCE", 51.46, -2.6);
    ASSERT_EQ(dispatchUnit(*desk.world, "AMB 01", id).outcome, DispatchOutcome::Dispatched);
    // Two changes of status bring the unit from mobilising through mobile to on scene.
    desk.untilStatusChanges("AMB 01");
    desk.untilStatusChanges("AMB 01");
    ASSERT_EQ(desk.unit("AMB 01").status, UnitStatus::OnScene);
    desk.inc(id).closed = true;
    desk.inc(id).status = "CLOSED";
    // With the crew already there, closing the incident does not cut the cycle short. Each step
    // would normally write its own incident status, so CLOSED is checked after every one.
    for (const char* next : {"CONVEYING", "AT HOSPITAL", "AVAILABLE"}) {
      desk.untilStatusChanges("AMB 01");
      EXPECT_EQ(desk.unit("AMB 01").status.text(), next);
      EXPECT_EQ(desk.inc(id).status, "CLOSED") << next;
    }
  }
}

TEST(UnitCycle, HandoverTimingAndTheCrewsShiftEnd) {
  // The handover is twice the hospital's delay of 12, plus 20 times the draw, plus 20 on divert:
  // 24 + 20 = 44 for a draw of 0. In the last row it starts at 71990, or 19:59:50, and the 34
  // seconds carry it past the crew's end at 72000.
  struct {
    double draw;
    const char* status;
    double simTime;
    double handover;
    const char* after;
  } rows[] = {
      {0.0, "OPEN", 68500, 24, "AVAILABLE"},   {0.999, "OPEN", 68500, 2 * 12 + 20 * 0.999, "AVAILABLE"},
      {0.0, "DIVERT", 68500, 44, "AVAILABLE"}, {0.999, "DIVERT", 68500, 44 + 20 * 0.999, "AVAILABLE"},
      {0.5, "OPEN", 71990, 34, "OFF DUTY"},  // the handover ends after 20:00
  };
  for (const auto& r : rows) {
    Desk desk;
    std::string id = desk.incident("AMBULANCE", 51.46, -2.59);
    desk.s().simTime = r.simTime;
    Hospital& bri = *findHospital(desk.s(), "bristol_royal");
    bri.status = OpenEnum<HospitalStatus>::fromText(r.status);
    Unit& u = desk.unit("AMB 01");
    // The unit is put into the conveying state by hand, which skips the drive and lets each row
    // choose the clock time at which the handover starts.
    u.status = UnitStatus::Conveying;
    u.incidentId = id;
    u.destinationHospitalId = "bristol_royal";  // no route: arrives on its next step
    desk.script({r.draw});
    desk.tick();
    ASSERT_EQ(u.status, UnitStatus::AtHospital);
    EXPECT_DOUBLE_EQ(u.handoverRemaining, r.handover) << r.status << r.draw;
    double took = desk.untilStatusChanges("AMB 01");
    EXPECT_GE(took, r.handover);
    // A draw of 0.999 gives 43.98 seconds, which is not a whole number of ticks, so the time is
    // checked as a range.
    EXPECT_LT(took, r.handover + TICK_SECONDS);
    EXPECT_EQ(u.status.text(), r.after);
    EXPECT_EQ(desk.log(), std::string("AMB 01 CLEAR / ") + r.after);
  }
}

TEST(UnitCycle, PoliceAndFireClearAfterTheScene) {
  Desk desk({"POLICE", "FIRE"});
  std::string police = desk.incident("POLICE", 51.46, -2.59);
  std::string fire = desk.incident("FIRE", 51.47, -2.58);
  ASSERT_EQ(dispatchUnit(*desk.world, "P01", police).outcome, DispatchOutcome::Dispatched);
  ASSERT_EQ(dispatchUnit(*desk.world, "F01", fire).outcome, DispatchOutcome::Dispatched);
  std::vector<std::string> policeSeen, fireSeen;
  // Both units have to be free before the loop ends; the cap of 4000 ticks only stops a cycle that
  // never finishes from hanging the test.
  for (int i = 0; i < 4000 && (desk.unit("P01").status != UnitStatus::Available || desk.unit("F01").status != UnitStatus::Available); ++i) {
    desk.tick();
    // Records a status only when it differs from the last one seen, which turns thousands of ticks
    // into the order of steps. Looking after every tick means a status that lasts for one tick is
    // still caught.
    if (policeSeen.empty() || policeSeen.back() != desk.unit("P01").status.text()) policeSeen.push_back(desk.unit("P01").status.str());
    if (fireSeen.empty() || fireSeen.back() != desk.unit("F01").status.text()) fireSeen.push_back(desk.unit("F01").status.str());
  }
  EXPECT_EQ(policeSeen, (std::vector<std::string>{"MOBILISING", "MOBILE", "ON SCENE", "CLEARING", "AVAILABLE"}));
  // Fire crews have an extra stage between the scene and clearing. Neither service conveys or goes
  // to a hospital.
  EXPECT_EQ(fireSeen,
            (std::vector<std::string>{"MOBILISING", "MOBILE", "ON SCENE", "FIRE OPERATIONS", "CLEARING", "AVAILABLE"}));
  EXPECT_EQ(desk.inc(police).status, "UNIT CLEAR");
  EXPECT_EQ(desk.inc(fire).status, "UNIT CLEAR");
  EXPECT_TRUE(desk.logged("P01 CLEAR / AVAILABLE"));
}

// ------------------------------------------------------------ hospitals ---

TEST(Hospitals, RankingAndChoiceWithMismatchDivertAndClosure) {
  // A capable open hospital comes first, then a capable one on divert, which is logged as an
  // override. An empty name in the last row means that the top of the ranking is expected, since
  // no capable hospital can be used.
  struct {
    std::vector<std::pair<const char*, const char*>> statuses;
    const char* chosen;
    bool overrideLogged;
  } rows[] = {
      {{}, "bristol_royal", false},
      {{{"bristol_royal", "DIVERT"}}, "southmead", false},
      {{{"bristol_royal", "DIVERT"}, {"southmead", "CLOSED"}, {"ruh_bath", "CLOSED"}, {"musgrove", "DIVERT"}},
       "bristol_royal", true},
      // No stroke unit open or diverting: the lowest score wins, whatever it lacks.
      {{{"bristol_royal", "CLOSED"}, {"southmead", "CLOSED"}, {"ruh_bath", "CLOSED"}, {"musgrove", "CLOSED"}}, "", false},
  };
  for (const auto& r : rows) {
    Desk desk;
    std::string id = desk.incident("AMBULANCE", 51.46, -2.6, {"Stroke"});
    for (const auto& [hospital, status] : r.statuses) findHospital(desk.s(), hospital)->status = OpenEnum<HospitalStatus>::fromText(status);
    const Incident& inc = desk.inc(id);
    auto ranked = rankHospitals(*desk.world, inc);
    ASSERT_EQ(ranked.size(), 6u);
    for (std::size_t i = 0; i < ranked.size(); ++i) {
      const Hospital& h = *ranked[i].h;
      bool stroke = std::find(h.capabilities.begin(), h.capabilities.end(), "Stroke") != h.capabilities.end();
      EXPECT_EQ(ranked[i].capabilityOK, stroke) << h.id;
      double minutes = fallbackTimedRoute(*desk.world, inc.lat, inc.lon, h.lat, h.lon).minutes;
      EXPECT_DOUBLE_EQ(ranked[i].minutes, minutes);
      // Lacking the capability costs 60, divert 25 and closure 120, each added to the minutes of
      // travel. The delay counts at 0.6, so 12 minutes add 7.2. A closed hospital with the right
      // unit thus scores worse than an equally near open one without it.
      double score = minutes + (stroke ? 0 : 60) + (h.status == HospitalStatus::Divert ? 25 : 0) + (h.status == HospitalStatus::Closed ? 120 : 0) +
                     0.6 * h.handoverDelay;
      EXPECT_DOUBLE_EQ(ranked[i].score, score) << h.id;
      EXPECT_EQ(ranked[i].provider, "FALLBACK");
      // The list is sorted with the lowest score first; equal neighbours are allowed.
      if (i) {
        EXPECT_LE(ranked[i - 1].score, ranked[i].score);
      }
    }
    const Hospital* chosen = chooseHospital(*desk.world, inc);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->id, *r.chosen ? std::string(r.chosen) : ranked.front().h->id);
    EXPECT_EQ(desk.logged("DESTINATION OVERRIDE — BRI USED DESPITE DIVERT FOR REQUIRED CAPABILITY"), r.overrideLogged);
  }
}

TEST(Hospitals, DestinationOptionsMarkMismatchAndStatus) {
  Desk desk;
  // No listed requirement: an emergency department is needed, so the
  // children's hospital is a mismatch.
  std::string id = desk.incident("AMBULANCE", 51.4599, -2.5948);
  desk.s().selectedIncidentId = id;
  // Closing or diverting the other five lets the children's hospital into the top three despite
  // its 60-point mismatch, because each closure costs 120. The text then has a mismatch, a divert
  // and a closure to show at once.
  findHospital(desk.s(), "bristol_royal")->status = HospitalStatus::Closed;
  findHospital(desk.s(), "southmead")->status = HospitalStatus::Closed;
  findHospital(desk.s(), "ruh_bath")->status = HospitalStatus::Divert;
  findHospital(desk.s(), "weston_general")->status = HospitalStatus::Closed;
  findHospital(desk.s(), "musgrove")->status = HospitalStatus::Closed;
  auto ranked = rankHospitals(*desk.world, desk.inc(id));
  // Built from the ranking itself, so the panel has to show the same first three in the same
  // order. Minutes are rounded up, and an open hospital gets no status mark.
  std::string expected = "DESTINATION OPTIONS:";
  for (std::size_t i = 0; i < 3; ++i) {
    const Hospital& h = *ranked[i].h;
    expected += (i ? " • " : " ") + h.shortCode + " " +
                std::to_string(static_cast<int>(std::ceil(ranked[i].minutes))) + "m" +
                (h.id == "bristol_childrens" ? " (capability mismatch)" : "") + (h.status != HospitalStatus::Open ? " [" + h.status.str() + "]" : "");
  }
  EXPECT_EQ(desk.panel("destination")["text"], expected);
  // The expected text is checked as well: if the ranking changed so that one of the marks no
  // longer appeared, the comparison above would still pass without testing it.
  EXPECT_NE(expected.find("BRHC"), std::string::npos);
  EXPECT_NE(expected.find("(capability mismatch)"), std::string::npos);
  EXPECT_NE(expected.find("[DIVERT]"), std::string::npos);
  EXPECT_NE(expected.find("[CLOSED]"), std::string::npos);
  desk.s().selectedIncidentId.reset();
  EXPECT_EQ(desk.panel("destination")["text"], "");
}

TEST(Hospitals, StatusEventsCycleOneRandomHospital) {
  Desk desk;
  // The rows share one desk and build on each other. The first draw picks the hospital; an open
  // one takes a second draw, where 0.64 gives divert and 0.65 closure. One that is already
  // diverted or closed reopens without a second draw. The count rises for a divert or a closure,
  // not for a reopening.
  struct {
    std::vector<double> draws;
    const char* hospital;
    const char* status;
    int diverts;
  } rows[] = {
      {{0.0, 0.64}, "bristol_royal", "DIVERT", 1},
      {{0.0}, "bristol_royal", "OPEN", 1},
      {{0.99, 0.65}, "musgrove", "CLOSED", 2},
      {{0.99}, "musgrove", "OPEN", 2},
  };
  for (const auto& r : rows) {
    for (double d : r.draws) desk.script({d});
    hospitalStatusEvent(*desk.world);
    // An empty queue shows that the event took as many draws as the row lists, so reopening really
    // used just one.
    EXPECT_TRUE(desk.draws->empty());
    const Hospital& h = *findHospital(desk.s(), r.hospital);
    EXPECT_EQ(h.status.text(), r.status);
    EXPECT_EQ(desk.s().stats->hospitalDiverts, r.diverts);
    EXPECT_EQ(desk.log(), "HOSPITAL CALL — " + h.shortCode + " STATUS " + r.status);
  }
  Json cards = desk.panel("hospitals")["cards"];
  EXPECT_EQ(cards[0]["name"], "Bristol Royal Infirmary");
  EXPECT_EQ(cards[0]["capabilities"], "ED • Major Trauma • Stroke • Cardiac");
  EXPECT_EQ(cards[0]["pressure"], "Handover pressure: 12 min baseline");

  // The hospital scenario's first event comes 20 s in.
  auto engine = makeEngine();
  ok(*engine, "prepareCustom", {{"scenario", "hospital"}});
  ok(*engine, "startShift");
  // Only the call timer is pushed away here; the hospital timer is the one under test and keeps
  // the scenario's value.
  engine->world().state.nextCallIn = 1e9;
  auto hospitalCalls = [&] {
    int n = 0;
    for (const auto& line : *engine->state().log) n += line.find("HOSPITAL CALL") != std::string::npos;
    return n;
  };
  // A tick is a quarter of a second, so 79 of them reach 19.75 seconds and the next one reaches
  // 20.
  ok(*engine, "tick", {{"count", 79}});
  EXPECT_EQ(hospitalCalls(), 0);
  ok(*engine, "tick", {{"count", 1}});
  EXPECT_EQ(hospitalCalls(), 1);
  // After firing, the timer has been set again to a much longer wait than the opening one.
  EXPECT_GE(engine->state().nextHospitalEvent, 90);
}

// --------------------------------------------------------------- roster ---

TEST(Roster, BookingOnGoingOffDutyAndMealBreaks) {
  Desk desk;
  // The first tick ends a quarter of a second before 19:10 and the second exactly on it, so the
  // crew must book on at its start time and not a tick later.
  desk.s().simTime = 69000 - 2 * TICK_SECONDS;  // AMB 21 starts at 19:10:00
  desk.tick();
  EXPECT_EQ(desk.unit("AMB 21").status, UnitStatus::NotStarted);
  // Called for its side effect: it empties the queue so that the next read shows banners from the
  // booking tick alone.
  desk.banners();
  desk.tick();
  EXPECT_EQ(desk.unit("AMB 21").status, UnitStatus::Available);
  EXPECT_EQ(desk.banners(), std::vector<std::string>{"AMB 21 has booked on duty."});
  EXPECT_EQ(desk.log(), "AMB 21 BOOKED ON DUTY");
  // 19:10 lies in AMB 01's window (19:07-19:13), not yet in AMB 12's (19:12-19:18).
  EXPECT_TRUE(desk.unit("AMB 01").breakDue);
  EXPECT_FALSE(desk.unit("AMB 12").breakDue);

  // The break comes due only for a free crew, and a busy crew keeps the flag.
  Desk busy;
  Unit& amb = busy.unit("AMB 01");
  amb.status = UnitStatus::AtHospital;
  // A handover this long keeps the crew busy for the rest of the test, however many ticks run.
  amb.handoverRemaining = 1e6;
  busy.s().simTime = timeToSec("19:08").value();
  busy.tick();
  // The time is inside the 19:07-19:13 window, but the crew is at a hospital, so nothing is
  // flagged until it is free.
  EXPECT_FALSE(amb.breakDue);
  amb.status = UnitStatus::Available;
  busy.tick();
  EXPECT_TRUE(amb.breakDue);
  amb.status = UnitStatus::AtHospital;
  busy.tick();
  EXPECT_TRUE(amb.breakDue);
  amb.status = UnitStatus::Available;

  // Delayed: due again once the moved window has passed, and again after that.
  for (int round = 1; round <= 2; ++round) {
    ASSERT_TRUE(delayMealBreak(*busy.world, "AMB 01"));
    EXPECT_FALSE(amb.breakDue);
    EXPECT_TRUE(amb.breakDelayed);
    // Each delay moves the end by two minutes from where it stood, not from the current time:
    // 19:13 becomes 19:15, then 19:17.
    EXPECT_DOUBLE_EQ(amb.mealEnd, timeToSec("19:13").value() + 120.0 * round);
    EXPECT_EQ(busy.s().stats->breaksDelayed, round);
    EXPECT_EQ(busy.banners().back(), "AMB 01 meal break delayed by control. Crew welfare impact recorded.");
    // One tick short of the end, so the two ticks below land exactly on it and just beyond it. A
    // delayed break comes due only beyond it.
    busy.s().simTime = amb.mealEnd - TICK_SECONDS;
    busy.tick();  // reaches the end of the window: still inside, but delayed
    EXPECT_FALSE(amb.breakDue);
    busy.tick();  // past it
    EXPECT_TRUE(amb.breakDue);
  }
  EXPECT_FALSE(delayMealBreak(*busy.world, "AMB 21"));  // its window is 19:30-19:36

  ASSERT_TRUE(startMealBreak(*busy.world, "AMB 01"));
  EXPECT_EQ(amb.status, UnitStatus::MealBreak);
  EXPECT_FALSE(amb.breakDue);
  EXPECT_EQ(busy.s().stats->breaksTaken, 1);
  EXPECT_EQ(busy.log(), "AMB 01 STARTED PROTECTED MEAL BREAK");
  // The break is a fixed length with no draw in it, so it is compared exactly.
  EXPECT_DOUBLE_EQ(busy.untilStatusChanges("AMB 01"), MEAL_BREAK_SECONDS);
  EXPECT_EQ(amb.status, UnitStatus::Available);
  EXPECT_TRUE(amb.breakTaken);
  EXPECT_TRUE(busy.logged("AMB 01 MEAL BREAK COMPLETE"));
  // Ten more minutes with the crew free: the completed break has to keep the flag from being set
  // again.
  busy.s().simTime += 600;
  busy.tick();
  EXPECT_FALSE(amb.breakDue) << "one protected break per shift";
  // An unknown callsign is refused with false, the same answer as for a unit that cannot take a
  // break.
  EXPECT_FALSE(startMealBreak(*busy.world, "HART 99"));

  // AMB 12 finishes at 19:25 when free; a meal break running past the end finishes off duty.
  Desk late;
  late.s().simTime = 69900 - TICK_SECONDS;
  ASSERT_TRUE(startMealBreak(*late.world, "AMB 03"));
  late.tick();
  EXPECT_EQ(late.unit("AMB 12").status, UnitStatus::OffDuty);
  EXPECT_TRUE(late.logged("AMB 12 FINISHED SHIFT"));
  // Jumps the clock to 20:00 while the break is running. The end of the shift does not interrupt
  // the break; it decides the status the crew gets when the break ends.
  late.s().simTime = 72000;
  late.untilStatusChanges("AMB 03");
  EXPECT_EQ(late.unit("AMB 03").status, UnitStatus::OffDuty);
}

// ---------------------------------------------------------------- cover ---

TEST(Cover, LevelsCountFreeAmbulancesWithinTheRadiusInclusive) {
  Desk desk({"AMBULANCE", "POLICE"});
  for (auto& u : desk.s().units) u.status = UnitStatus::OffDuty;
  const double lat = 51.4545, lon = -2.5879;
  const double edgeLat = 51.5, edgeLon = -2.6;
  // The radius is the measured distance to the edge point itself, so a unit placed there is at
  // exactly the limit, with no rounding between the two values.
  Json zone = {{"id", "bristol"}, {"lat", lat}, {"lon", lon}, {"radiusKm", distanceKm(lat, lon, edgeLat, edgeLon)}};
  // One unit placed for a row, either at the centre of the zone or exactly on its edge.
  struct Placed {
    const char* unit;
    const char* status;
    bool onEdge;
  };
  // No free ambulance is red, one is amber and two are green. Relocating units count as free,
  // while crews on a break, mobile or not started do not, and police units are ignored whatever
  // their status.
  struct {
    std::vector<Placed> units;
    const char* level;
    int count;
  } rows[] = {
      {{}, "RED", 0},
      {{{"AMB 01", "AVAILABLE", true}}, "AMBER", 1},  // exactly on the radius
      {{{"AMB 01", "AVAILABLE", false}, {"AMB 03", "RELOCATING", true}}, "GREEN", 2},
      {{{"AMB 01", "MEAL BREAK", false}, {"AMB 03", "MOBILE", false}, {"AMB 21", "NOT STARTED", false}}, "RED", 0},
      {{{"P01", "AVAILABLE", false}, {"P02", "RELOCATING", false}, {"AMB 07", "AVAILABLE", false}}, "AMBER", 1},
  };
  for (const auto& r : rows) {
    // Puts everything off duty again, so units placed for one row do not count in the next.
    for (auto& u : desk.s().units) u.status = UnitStatus::OffDuty;
    for (const auto& p : r.units) {
      Unit& u = desk.unit(p.unit);
      u.status = OpenEnum<UnitStatus>::fromText(p.status);
      u.lat = p.onEdge ? edgeLat : lat;
      u.lon = p.onEdge ? edgeLon : lon;
    }
    CoverStatus cover = coverStatus(desk.s(), zone);
    EXPECT_EQ(cover.level, r.level);
    EXPECT_EQ(cover.count, r.count);
  }
  // Just outside the radius no longer counts.
  for (auto& u : desk.s().units) u.status = UnitStatus::OffDuty;
  desk.unit("AMB 01").status = UnitStatus::Available;
  // The edge point lies north of the centre, so a slightly larger latitude is slightly farther
  // away: a millionth of a degree is about 11 centimetres.
  desk.unit("AMB 01").lat = edgeLat + 1e-6;
  desk.unit("AMB 01").lon = edgeLon;
  EXPECT_EQ(coverStatus(desk.s(), zone).level, "RED");

  Json rowsShown = desk.panel("cover")["rows"];
  ASSERT_EQ(rowsShown.size(), 4u);
  EXPECT_EQ(rowsShown[0]["name"], "Bristol City");
  // AMB 01 is free but near Bristol, so it does not reach this row. The wording is checked with 0
  // here and with 1 below, where resource loses its final s.
  EXPECT_EQ(rowsShown[1]["text"], "0 available/relocating ambulance resources within 9 km");
  desk.unit("AMB 07").status = UnitStatus::Available;
  desk.unit("AMB 07").lat = 51.381;  // Bath
  desk.unit("AMB 07").lon = -2.359;
  EXPECT_EQ(desk.panel("cover")["rows"][1]["text"], "1 available/relocating ambulance resource within 9 km");
  EXPECT_EQ(desk.panel("cover")["rows"][1]["level"], "AMBER");
}

TEST(Standby, PostingRelocatesAndArrivesAtThePoint) {
  auto engine = makeEngine();
  ok(*engine, "prepareCustom", {{"services", {"AMBULANCE", "POLICE"}}});
  ok(*engine, "startShift");
  GameState& s = engine->world().state;
  s.nextCallIn = 1e9;
  s.nextHospitalEvent = 1e9;
  // Opens the standby choice for the unit. The choice is held in the state, and the panel and the
  // relocation both read it from there.
  ok(*engine, "selectStandbyUnit", {{"unitId", "AMB 01"}});
  Json dialog = ok(*engine, "panel", {{"name", "standby"}});
  EXPECT_EQ(dialog["title"], "RELOCATE / STANDBY");
  EXPECT_EQ(dialog["unitLine"], "AMB 01 • DCA • S. Patel / J. Morgan");
  ASSERT_EQ(dialog["points"].size(), 6u);
  EXPECT_EQ(dialog["points"][1]["name"], "North Bristol Standby");
  double minutes = fallbackTimedRoute(engine->world(), 51.455, -2.59, 51.5, -2.6).minutes;
  EXPECT_EQ(dialog["points"][1]["estimate"],
            "Estimated relocation " + std::to_string(static_cast<int>(std::ceil(minutes))) + " min");

  // No unit id is given, so the one from the open choice is used; a successful posting then clears
  // the choice and closes the dialog.
  Json moved = ok(*engine, "relocateUnit", {{"standbyId", "north_bristol"}});  // the open choice's unit
  EXPECT_EQ(moved["status"], "RELOCATING");
  EXPECT_EQ(moved["standbyTarget"]["name"], "North Bristol Standby");
  EXPECT_FALSE(s.selectedStandbyUnitId);
  EXPECT_EQ(ok(*engine, "panel", {{"name", "standby"}})["open"], false);
  EXPECT_EQ(s.stats->relocations, 1);
  EXPECT_EQ(s.log->front().substr(9), "AMB 01 RELOCATING TO North Bristol Standby");
  // Relocating is not free: no dispatch, post or break.
  Json refused = engine->run("relocateUnit", {{"unitId", "AMB 01"}, {"standbyId", "bath_centre"}});
  EXPECT_EQ(refused["error"], "AMB 01 is not available to post.");
  EXPECT_EQ(s.stats->relocations, 1);

  const Unit& u = *findUnit(s, "AMB 01");
  // Saved before the loop, as the route belongs to the drive and the comparison happens after
  // arrival.
  double duration = u.movement.route->durationSeconds;
  int ticks = 0;
  // The cap on ticks keeps a unit that never arrives from hanging the test; the range check below
  // then fails.
  while (u.status == UnitStatus::Relocating && ticks < 100000) {
    gameTick(engine->world());
    ++ticks;
  }
  EXPECT_GE(ticks * TICK_SECONDS, duration);
  EXPECT_LT(ticks * TICK_SECONDS, duration + TICK_SECONDS);
  EXPECT_EQ(u.status, UnitStatus::Available);
  EXPECT_DOUBLE_EQ(u.lat, 51.5);
  EXPECT_DOUBLE_EQ(u.lon, -2.6);
  // The target is cleared on arrival, and its name is still used in the log line that reports it.
  EXPECT_TRUE(u.standbyTarget.is_null());
  EXPECT_EQ(s.log->front().substr(9), "AMB 01 ARRIVED STANDBY — North Bristol Standby");

  // A police car can be posted too (it never counts for cover).
  EXPECT_EQ(ok(*engine, "relocateUnit", {{"unitId", "P01"}, {"standbyId", "bath_centre"}})["status"], "RELOCATING");
}

// ---------------------------------------------------- operations, panels ---

TEST(UnitOperations, BadArgumentsAreRefusedWithClearErrors) {
  auto engine = makeEngine();
  ok(*engine, "prepareCustom", {{"services", {"AMBULANCE"}}});
  ok(*engine, "startShift");
  GameState& s = engine->world().state;
  // Unit 1 is AMB 03. Making it mobile gives the break and posting rows a unit that exists but is
  // not free.
  s.units[1].status = UnitStatus::Mobile;
  // The rows follow the order of the checks: an argument is there, has the right type, names
  // something known, and only then does the state allow the operation. With nothing selected and
  // no standby choice open, leaving out an incident or a unit has no default to fall back on.
  struct {
    const char* op;
    Json args;
    const char* error;
  } rows[] = {
      {"dispatchUnit", Json::object(), "Missing argument 'unitId'."},
      {"dispatchUnit", {{"unitId", 7}}, "Argument 'unitId' must be a text."},
      {"dispatchUnit", {{"unitId", "AMB 99"}}, "Unknown unit: AMB 99."},
      {"dispatchUnit", {{"unitId", "AMB 01"}}, "No incident selected."},
      {"dispatchUnit", {{"unitId", "AMB 01"}, {"incidentId", "AMB-09999"}}, "Unknown incident: AMB-09999."},
      {"startMealBreak", {{"unitId", "AMB 03"}}, "AMB 03 is not available for a meal break."},
      {"delayMealBreak", {{"unitId", "AMB 01"}}, "No meal break is due for AMB 01."},
      {"chooseHospital", Json::object(), "No incident selected."},
      {"selectStandbyUnit", {{"unitId", "AMB 03"}}, "AMB 03 is not available to post."},
      {"relocateUnit", {{"unitId", "AMB 01"}}, "Missing argument 'standbyId'."},
      {"relocateUnit", {{"unitId", "AMB 01"}, {"standbyId", "mars"}}, "Unknown standby point: mars."},
      {"relocateUnit", {{"standbyId", "bath_centre"}}, "Missing argument 'unitId'."},
  };
  // Compared once after all the rows, so no refusal among them may have changed anything, not even
  // a log line.
  Json before = toJson(s);
  for (const auto& r : rows) {
    Json answer = engine->run(r.op, r.args);
    ASSERT_FALSE(answer["ok"].get<bool>()) << r.op << " " << r.args;
    EXPECT_EQ(answer["error"], r.error) << r.op;
  }
  EXPECT_EQ(toJson(s), before);
}

TEST(UnitPanels, ResourcesRowsShowDispatchBreaksAndCapability) {
  Desk desk({"AMBULANCE", "POLICE"});
  std::string id = desk.call("stroke");
  desk.unit("AMB 03").status = UnitStatus::OnScene;
  desk.unit("AMB 07").breakDue = true;
  desk.unit("AMB 07").breakDelayed = true;
  // A copy taken at this moment; the changes made further down do not appear in it, which is why
  // the later checks build the panel again.
  Json rows = desk.panel("resources")["rows"];
  // Finds a row by callsign, so the test does not depend on the order of the panel. A callsign
  // that is not listed gives a null value.
  auto row = [&](const std::string& unit) {
    for (const auto& r : rows) {
      if (r["unitId"] == unit) return r;
    }
    return Json();
  };
  Json amb = row("AMB 01");
  EXPECT_EQ(amb["line"], "DCA • AVAILABLE");
  EXPECT_EQ(amb["crew"], "S. Patel / J. Morgan");
  EXPECT_EQ(amb["shift"], "shift 19:00–20:00");
  EXPECT_EQ(amb["dispatch"], (Json{{"label", "DISPATCH"}, {"enabled", true}}));
  EXPECT_EQ(amb["actions"], Json::array({{{"label", "POST"}, {"op", "selectStandbyUnit"}}}));
  // The stroke call recommends ADVANCED_ASSESSMENT. AMB 01 carries only STANDARD_RESPONSE and
  // scores 0, which the row shows as poor, while AP 1 carries it and shows as a match.
  EXPECT_EQ(amb["capability"], "poor");
  EXPECT_EQ(amb["chips"], Json::array({"STANDARD RESPONSE"}));
  EXPECT_EQ(row("AP 1")["capability"], "match");
  EXPECT_EQ(row("AP 1")["chips"], Json::array({"ADVANCED ASSESSMENT", "FALLS", "FRAILTY", "COMPLEX MEDICAL"}));
  EXPECT_EQ(row("AMB 03")["dispatch"]["enabled"], false);
  EXPECT_EQ(row("AMB 03")["actions"], Json::array());
  EXPECT_EQ(row("P01")["dispatch"]["enabled"], false);  // another service
  // A unit of another service gets no rating at all, rather than a poor one.
  EXPECT_TRUE(row("P01")["capability"].is_null());
  EXPECT_EQ(row("AMB 07")["crew"], "K. Okafor / M. Bennett • BREAK DUE (DELAYED)");
  // A free crew with a break due has three actions instead of the single POST, and a crew that is
  // on scene has none.
  EXPECT_EQ(row("AMB 07")["actions"].size(), 3u);
  EXPECT_EQ(row("AMB 21")["line"], "DCA • NOT STARTED");

  Json chips = desk.panel("capability");
  EXPECT_EQ(chips["label"], "RESOURCE CAPABILITY:");
  EXPECT_EQ(chips["chips"], Json::array({{{"text", "ADVANCED ASSESSMENT"}, {"state", "available"}}}));
  // The chip reflects who is free now. Once AP 1 is conveying, the capability turns into a
  // shortfall.
  desk.unit("AP 1").status = UnitStatus::Conveying;
  EXPECT_EQ(desk.panel("capability")["chips"][0]["state"], "shortfall");
  // The operator's type replaces the expected one. It has no recommendation of its own, so the
  // panel falls back to the standard response, which free crews can cover.
  desk.inc(id).selectedType = "Welfare Check";
  EXPECT_EQ(desk.panel("capability")["chips"], Json::array({{{"text", "STANDARD RESPONSE"}, {"state", "available"}}}));
  desk.inc(id).closed = true;
  // A closed incident takes away the dispatch button even from a unit that is free and of the
  // right service.
  EXPECT_EQ(desk.panel("resources")["rows"][0]["dispatch"]["enabled"], false);
  desk.s().selectedIncidentId.reset();
  EXPECT_EQ(desk.panel("capability")["label"], "");
}


// ---------------------------------------------------- live estimates ---

namespace wire {

// Picks out the effects of one kind in their original order, so a test can count the requests and
// read the id it has to send back.
std::vector<Json> requests(const Json& effects, const char* kind) {
  std::vector<Json> out;
  for (const auto& e : effects) {
    if (e["kind"] == kind) out.push_back(e);
  }
  return out;
}

// Builds an answer in the shape that an OSRM route service returns. Coordinates are longitude
// first, the reverse of the latitude-first points used in the engine, and the duration is in
// seconds.
Json osrmRoute(double seconds, RoutePoint from, RoutePoint to) {
  Json body = {{"code", "Ok"},
               {"routes",
                {{{"duration", seconds},
                  {"distance", 2500},
                  {"geometry", {{"coordinates", {{from.lon, from.lat}, {to.lon, to.lat}}}}}}}}};
  return body;
}

}  // namespace wire

TEST(LiveEstimates, TablesFeedTheNearestUnitAndHospitalRankingAndDispatchAdoptsTheLiveRoute) {
  auto engine = makeEngine();
  ok(*engine, "prepareCustom", {{"services", {"AMBULANCE"}}});
  ok(*engine, "startShift");
  World& world = engine->world();
  world.state.nextCallIn = 1e9;
  world.state.nextHospitalEvent = 1e9;
  std::string id = ok(*engine, "spawnIncident", {{"forcedKey", "stroke"}})["incidentId"];
  // Goes through run to get at the effects: selecting the incident is what asks for the two
  // duration tables.
  Json selected = engine->run("selectIncident", {{"id", id}});
  auto tables = wire::requests(selected["effects"], "durationTableRequest");
  ASSERT_EQ(tables.size(), 2u);
  // Nearest-unit table: every free ambulance, the incident last.
  const Json& nearest = tables[0];
  const std::size_t candidates = nearest["sources"].size();
  EXPECT_EQ(candidates, 13u);  // 14 ambulances, AMB 21 not yet on duty
  Json rows = Json::array();
  // One row per ambulance with a single column, the time to the incident. Index 3 is AMB 12, so
  // the live figures have to win over whichever ambulance the fallback would put first.
  for (std::size_t i = 0; i < candidates; ++i) rows.push_back({i == 3 ? 100.0 : 900.0});  // AMB 12 nearest
  // The answer carries the id of its request, which is how it is matched to the nearest-unit table
  // and not to the hospital one.
  ok(*engine, "durationTableAnswer",
     {{"requestId", nearest["requestId"]}, {"body", Json{{"code", "Ok"}, {"durations", rows}}.dump()}});
  const Incident& inc = *findIncident(world.state, id);
  auto unit = nearestAvailableUnit(world, inc);
  ASSERT_TRUE(unit);
  EXPECT_EQ(unit->unitId, "AMB 12");
  EXPECT_EQ(unit->route.provider, "OSRM");
  // Live times for a response drive are scaled by 0.82: 100 seconds become 82, or about 1.37
  // minutes.
  EXPECT_DOUBLE_EQ(unit->route.minutes, 100 * 0.82 / 60);
  // Hospital table: the incident first, the six hospitals after it.
  const Json& hospitals = tables[1];
  EXPECT_EQ(hospitals["destinations"].size(), 6u);
  // A null means that no route was found to that hospital, the fourth in the list. Only that one
  // keeps its fallback estimate; the others use the live figures.
  Json row = Json::array({600, 60, 600, nullptr, 600, 600});
  ok(*engine, "durationTableAnswer",
     {{"requestId", hospitals["requestId"]}, {"body", Json{{"code", "Ok"}, {"durations", {row}}}.dump()}});
  for (const auto& rank : rankHospitals(world, inc)) {
    bool live = rank.h->id != "ruh_bath";
    EXPECT_EQ(rank.provider, live ? "OSRM" : "FALLBACK") << rank.h->id;
    if (rank.h->id == "bristol_childrens") {
      // The 60 seconds stay exactly 1 minute: hospital drives are normal driving, so the 0.82 for
      // a response drive is not applied.
      EXPECT_DOUBLE_EQ(rank.minutes, 1);
    }
  }

  // Dispatch: the live route arrives while the crew turns out and replaces the fallback.
  Json sent = engine->run("dispatchUnit", {{"unitId", "AMB 12"}});
  ASSERT_EQ(sent["result"]["dispatched"], true) << sent;
  auto routes = wire::requests(sent["effects"], "routeRequest");
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0]["mode"], "response");
  const Unit& amb = *findUnit(world.state, "AMB 12");
  EXPECT_EQ(amb.movement.routeSource, "FALLBACK");
  // Taken before any tick, while the unit is still at its base, so the route sent back starts
  // where the unit is.
  RoutePoint from{amb.lat, amb.lon}, to{inc.lat, inc.lon};
  ok(*engine, "liveRouteAnswer",
     {{"requestId", routes[0]["requestId"]}, {"body", wire::osrmRoute(120, from, to).dump()}});
  EXPECT_EQ(amb.movement.routeSource, "OSRM");
  // 120 x 0.82 = 98.4 seconds replaces the fallback duration. That is 1.64 minutes, which the log
  // line rounds up to 2.
  EXPECT_DOUBLE_EQ(amb.movement.route->durationSeconds, 120 * 0.82);
  EXPECT_EQ(engine->state().log->front().substr(9), "AMB 12 LIVE OSM ROUTE RECEIVED — ETA 2 MIN");
  // Now busy: the live nearest value no longer applies.
  unit = nearestAvailableUnit(world, *findIncident(world.state, id));
  ASSERT_TRUE(unit);
  EXPECT_EQ(unit->route.provider, "FALLBACK");
  EXPECT_NE(unit->unitId, "AMB 12");

  // A relocation asks for its live route but keeps the fallback timing.
  Json posted = engine->run("relocateUnit", {{"unitId", "AMB 01"}, {"standbyId", "north_bristol"}});
  auto relocation = wire::requests(posted["effects"], "routeRequest");
  ASSERT_EQ(relocation.size(), 1u);
  EXPECT_EQ(relocation[0]["mode"], "normal");
  // The answer is accepted without an error, and yet the unit's route source stays as it was,
  // unlike after a dispatch.
  ok(*engine, "liveRouteAnswer",
     {{"requestId", relocation[0]["requestId"]},
      {"body", wire::osrmRoute(90, {51.455, -2.59}, {51.5, -2.6}).dump()}});
  EXPECT_EQ(findUnit(world.state, "AMB 01")->movement.routeSource, "FALLBACK");
}

}  // namespace
}  // namespace korvane
