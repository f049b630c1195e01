// Police operations: suspects, pursuits, scene resolution, custody and
// patrol-found incidents.
#include <cmath>
#include <deque>
#include <memory>

#include "korvane/calls.h"
#include "korvane/catalogue.h"
#include "korvane/dispatch.h"
#include "korvane/police.h"
#include "korvane/services.h"
#include "korvane/shift.h"
#include "test_support.h"

namespace korvane {
namespace {


// Exercises the police side of the simulation through a Desk, which builds and starts a custom
// shift and then parks its spawn timers so that nothing arrives unless a test asks for it. Most
// tests spawn an incident, place or dispatch a unit, queue draws with script() and then step the
// world or call one police function directly. The draws are used up in order, so each script()
// call has to match the order in which the code under test asks for them. Results are read back
// from the shared GameState: unit and incident status, suspects, custody suites, radio messages,
// log and statistics.
constexpr double BATH_LAT = 51.3825, BATH_LON = -2.36;
// The Bristol pair serves only as a starting point for the nearest-suite search. The Bath pair
// must also equal the Bath suite's own position exactly, because the booking test compares the
// unit's final coordinates with it.
constexpr double BRISTOL_LAT = 51.454, BRISTOL_LON = -2.5865;

// A running shift with scripted ordinary draws, no call timer and no
// hospital events.
struct Desk : testing::ScriptedWorld {
  explicit Desk(std::vector<std::string> services = {"AMBULANCE", "POLICE"}) {
    ShiftChoice choice;
    choice.services = std::move(services);
    choice.shiftLength = 0;
    prepareCustom(*world, choice);
    startShift(*world);
    // Timers set this far ahead cannot run out within a test, so no call, hospital event or patrol
    // finding uses up scripted draws. Tests of patrol work set their own timer again afterwards.
    s().nextCallIn = 1e9;
    s().nextHospitalEvent = 1e9;
    s().nextSelfGeneratedPolice = 1e9;
    // Effects queued while the shift started are dropped here, so a test begins with none pending.
    world->drainEffects();
  }
  GameState& s() { return world->state; }
  // Returns a reference into the live state, so tests can write through it to set up a situation,
  // and a reference kept across updates shows the later values.
  Unit& unit(const std::string& id) {
    Unit* found = findUnit(s(), id);
    EXPECT_NE(found, nullptr) << id;
    return *found;
  }
  Incident& inc(const std::string& id) {
    Incident* found = findIncident(s(), id);
    EXPECT_NE(found, nullptr) << id;
    return *found;
  }
  std::string spawn(const std::string& key) {
    SpawnOptions options;
    options.forcedKey = key;
    auto id = spawnIncident(*world, options);
    EXPECT_TRUE(id.has_value()) << key;
    // Scripted draws still queued after the spawn are thrown away, so the next script() call lines
    // up with the first draw of the step being tested.
    draws->clear();
    return id.value_or("");
  }
  // Puts a unit on scene at the incident, as an arrival would.
  void onScene(const std::string& unitId, const std::string& incidentId, double sceneRemaining = 30) {
    // Only the unit's side of the link is set; the incident's own unitIds are left alone. The
    // incident's position is copied at this moment, so a test that moves the incident must do so
    // before calling this.
    Unit& u = unit(unitId);
    u.status = UnitStatus::OnScene;
    u.incidentId = incidentId;
    u.lat = inc(incidentId).lat;
    u.lon = inc(incidentId).lon;
    u.sceneRemaining = sceneRemaining;
  }
  CustodySuite& suite(const std::string& id) {
    CustodySuite* found = findCustodySuite(s(), id);
    EXPECT_NE(found, nullptr) << id;
    return *found;
  }
  std::vector<std::string> radioTexts() {
    std::vector<std::string> out;
    for (const auto& m : s().radioMessages) out.push_back(m.text);
    return out;
  }
  // Finds the first message whose whole text matches and gives null when there is none, which the
  // tests also use to check that nothing was sent.
  const RadioMessage* radio(const std::string& text) {
    for (const auto& m : s().radioMessages) {
      if (m.text == text) return &m;
    }
    return nullptr;
  }
  bool logged(const std::string& text) {
    if (!s().log) return false;
    for (const auto& line : *s().log) {
      // The comparison starts after a nine-character prefix, so each log line must be at least
      // that long; substr throws if its start lies past the end.
      if (line.substr(9) == text) return true;
    }
    return false;
  }
};

// A null message gives an empty list, so the result of radio() can be passed straight in.
std::vector<std::string> actionKeys(const RadioMessage* m) {
  std::vector<std::string> keys;
  if (m) {
    for (const auto& a : m->actions) keys.push_back(a.action);
  }
  return keys;
}

// ------------------------------------------------------------- suspects ---

TEST(PoliceSuspects, AppearOnceOnlyForIncidentsWithSuspectMovement) {
  Desk desk;
  const std::string pursuit = desk.spawn("fail_to_stop");
  const std::string fight = desk.spawn("fight");
  // The first draw sets the move timer and the second the heading. Here 0.5 gives 27 seconds,
  // where a draw of 0 gives 18, and 0.25 of a full turn gives pi/2, which is north.
  desk.script({0.5, 0.25});
  EXPECT_TRUE(spawnSuspectForIncident(*desk.world, pursuit));
  EXPECT_FALSE(spawnSuspectForIncident(*desk.world, fight));
  // The pursuit incident already has its suspect, so a second request is refused and the list
  // stays at one entry.
  EXPECT_FALSE(spawnSuspectForIncident(*desk.world, pursuit));
  ASSERT_EQ(desk.s().suspects.size(), 1u);
  const Suspect& suspect = desk.s().suspects[0];
  EXPECT_EQ(suspect.id, "SUS-" + pursuit);
  EXPECT_EQ(suspect.description, "Dark hatchback");
  EXPECT_DOUBLE_EQ(suspect.moveTimer, 27);
  EXPECT_NEAR(suspect.direction, M_PI / 2, 1e-12);
  EXPECT_DOUBLE_EQ(suspect.lat, desk.inc(pursuit).lat);
  const RadioMessage* m = desk.radio("Dark hatchback has moved away from the original location.");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->unitId, "CALLER");
  EXPECT_EQ(m->type, "urgent");
  EXPECT_EQ(m->channel, "POL-OPS");
  // A suspect already stopped is never made again.
  desk.s().suspects[0].active = false;
  EXPECT_FALSE(spawnSuspectForIncident(*desk.world, pursuit));
}

TEST(PoliceSuspects, OpenIncidentFollowsItsSuspect) {
  struct Case {
    const char* key;
    double step;       // degrees north with the scripted draws
    double nextTimer;  // the timer after the move
    bool controlUpdate;
  };
  const Case cases[] = {
      {"fail_to_stop", 0.004, 5, false},
      {"police_welfare", 0.0015, 12, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Desk desk;
    const std::string id = desk.spawn(c.key);
    // This kind of incident needs the movement flag set by hand, because a suspect is only made
    // for an incident that has it.
    if (std::string(c.key) != "fail_to_stop") desk.inc(id).policeMeta->suspectMovement = true;
    const double lat0 = desk.inc(id).lat, lon0 = desk.inc(id).lon;
    desk.script({0, 0.25});  // moveTimer 18, heading north
    ASSERT_TRUE(spawnSuspectForIncident(*desk.world, id));
    desk.script({0.5, 0, 0});  // no turn, shortest step, shortest wait
    // 17.75 and the following 0.25 add up to exactly 18 in binary floating point, so the timer is
    // still running after the first call and runs out on the second.
    updateSuspects(*desk.world, 17.75);
    EXPECT_DOUBLE_EQ(desk.inc(id).lat, lat0);  // not yet
    updateSuspects(*desk.world, 0.25);
    const Suspect& suspect = desk.s().suspects[0];
    EXPECT_NEAR(suspect.lat, lat0 + c.step, 1e-12);
    // The cosine of pi/2 is not exactly zero in floating point, so the longitude is compared with
    // a tolerance.
    EXPECT_NEAR(suspect.lon, lon0, 1e-12);
    EXPECT_DOUBLE_EQ(suspect.moveTimer, c.nextTimer);
    EXPECT_DOUBLE_EQ(desk.inc(id).lat, suspect.lat);
    // The text is built from the incident's own suspect description. Control sends it for the
    // welfare call but not for the fail to stop.
    const std::string update = "Updated suspect location received. " +
                               desk.inc(id).policeMeta->suspectDescription + " is moving from the original scene.";
    EXPECT_EQ(desk.radio(update) != nullptr, c.controlUpdate);

    // A closed incident stays where it was closed.
    desk.inc(id).closed = true;
    const double closedAt = desk.inc(id).lat;
    desk.script({0.5, 0, 0});
    // Advancing by exactly the timer drawn for the next move makes the suspect take one more step,
    // which shows that it keeps moving while the closed incident does not.
    updateSuspects(*desk.world, c.nextTimer);
    EXPECT_GT(desk.s().suspects[0].lat, closedAt);
    EXPECT_DOUBLE_EQ(desk.inc(id).lat, closedAt);
  }
}

TEST(PoliceSuspects, ArrivingUnitStopsAtTheSuspectsLatestPosition) {
  Desk desk({"POLICE"});
  const std::string id = desk.spawn("police_welfare");
  desk.inc(id).policeMeta->suspectMovement = true;
  desk.script({0, 0.25});
  ASSERT_TRUE(spawnSuspectForIncident(*desk.world, id));
  ASSERT_EQ(dispatchUnit(*desk.world, "P01", id).outcome, DispatchOutcome::Dispatched);
  const double reported = desk.inc(id).lat;
  double before = reported;
  // The position is sampled before each tick, so when the loop ends it holds where the incident
  // stood at the start of the tick in which the unit arrived. The limit of 4000 ticks keeps a unit
  // that never arrives from hanging the test.
  for (int i = 0; i < 4000 && desk.unit("P01").status != UnitStatus::OnScene; ++i) {
    before = desk.inc(id).lat;
    gameTick(*desk.world);
  }
  ASSERT_EQ(desk.unit("P01").status, UnitStatus::OnScene);
  // Placed where the incident stood when it arrived, which had followed the suspect.
  EXPECT_DOUBLE_EQ(desk.unit("P01").lat, before);
  // Without this check the test would also pass if the incident had never moved during the
  // journey.
  EXPECT_NE(before, reported);
  EXPECT_NE(desk.radio("Updated suspect location received. Suspect is moving from the original scene."), nullptr);
}

// -------------------------------------------------------------- pursuits ---

TEST(PolicePursuit, FirstUnitOnScenePursuesAndRadios) {
  Desk desk;
  const std::string id = desk.spawn("fail_to_stop");
  desk.onScene("P01", id);
  desk.onScene("P02", id);
  // The next three calls follow the order of use within a single update: two draws for the
  // suspect's timer and heading, one for the pursuit length, one for the wait until the next radio
  // update.
  desk.script({0.5, 0.5});  // the suspect
  desk.script({0.5});       // pursuit length 85
  desk.script({0.0});       // first update interval
  updateUnits(*desk.world, 0.25, serviceCycles());
  EXPECT_EQ(desk.unit("P01").status, UnitStatus::Pursuit);
  EXPECT_EQ(desk.unit("P02").status, UnitStatus::OnScene);
  EXPECT_EQ(desk.inc(id).status, "ACTIVE PURSUIT");
  EXPECT_TRUE(getBool(desk.inc(id).extra, "_pursuitStarted"));
  // The pass that starts the pursuit also runs its first step, so 0.25 seconds have already gone
  // from the 85.
  EXPECT_NEAR(desk.unit("P01").pursuitRemaining, 85 - 0.25, 1e-9);
  // The first pursuit update is sent in this same pass and the timer is then set afresh; a draw of
  // 0.0 gives the shortest wait, 12 seconds.
  EXPECT_DOUBLE_EQ(desk.unit("P01").pursuitUpdate, 12);

  const RadioMessage* start =
      desk.radio("Fail to stop. Pursuit now active. Dark hatchback. Requesting traffic unit to monitor.");
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->unitId, "P01");
  EXPECT_EQ(actionKeys(start), std::vector<std::string>{"backup"});
  const RadioMessage* channel = desk.radio("Pursuit channel opened. Maintain updates and review proportionality.");
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->unitId, "CONTROL");
  EXPECT_EQ(channel->channel, "COMMAND");
  EXPECT_NE(desk.radio("Pursuit update: Dark hatchback, continuing at speed. Current map marker updated."), nullptr);

  // Once started, later passes start nothing more.
  desk.unit("P01").status = UnitStatus::OnScene;
  // The unit is back on scene at an incident already marked as started, and that mark is what
  // stops a second pursuit from beginning.
  updateUnits(*desk.world, 0.25, serviceCycles());
  EXPECT_EQ(desk.unit("P01").status, UnitStatus::OnScene);
}

TEST(PolicePursuit, EndsOnCatchingUpTimingOutOrLosingTheSuspect) {
  struct Case {
    const char* name;
    // Distance is judged after the unit's move. An offset of 0.0008 degrees is about 89 m; one
    // step of 0.25 s closes 0.000175 degrees, leaving about 70 m, which is inside the 80 m limit.
    // An offset of 0 does not count as a catch, because the suspect has not yet moved off.
    double northOffset;  // suspect's distance north of the unit, degrees
    // With 0.2 seconds left, one step of 0.25 uses up the time and stops the pursuit although the
    // suspect is far away.
    double remaining;    // pursuitRemaining before the step
    bool suspectActive;
    bool incidentKept;
    const char* unitStatus;
    // A stopped vehicle gives a drawn scene time, 13 for a draw of 0.5. Losing the suspect or the
    // incident gives a fixed 10 and sends no message about a stopped vehicle.
    double sceneRemaining;  // expected, when the unit is back on scene
    const char* incidentStatus;
  };
  const Case cases[] = {
      {"within 80 m", 0.0008, 60, true, true, "ON SCENE", 13, "PURSUIT STOPPED"},
      {"suspect not yet off", 0, 60, true, true, "PURSUIT", 0, "ACTIVE PURSUIT"},
      {"far and time left", 0.05, 60, true, true, "PURSUIT", 0, "ACTIVE PURSUIT"},
      {"time runs out", 0.05, 0.2, true, true, "ON SCENE", 13, "PURSUIT STOPPED"},
      {"suspect no longer active", 0.05, 60, false, true, "ON SCENE", 10, "ACTIVE PURSUIT"},
      {"incident gone", 0.05, 60, true, false, "ON SCENE", 10, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Desk desk;
    const std::string id = desk.spawn("fail_to_stop");
    desk.onScene("TRF 1", id);
    // startPursuit makes the suspect itself, so two of these draws go to the suspect and the third
    // to the pursuit length, which is overwritten below.
    desk.script({0.5, 0.5, 0.5});
    ASSERT_TRUE(startPursuit(*desk.world, "TRF 1", id));
    Unit& unit = desk.unit("TRF 1");
    unit.pursuitRemaining = c.remaining;
    // Five seconds is longer than the step, so no radio update falls due and the draw scripted
    // below is left for the scene time.
    unit.pursuitUpdate = 5;
    Suspect& suspect = desk.s().suspects[0];
    suspect.lat = unit.lat + c.northOffset;
    suspect.lon = unit.lon;
    suspect.active = c.suspectActive;
    // Only the incident goes; the suspect stays in the list, so the unit has to notice the missing
    // incident by itself.
    if (!c.incidentKept) desk.s().incidents.clear();
    const double lat0 = unit.lat;
    desk.script({0.5});  // sceneRemaining 13 when stopped
    updatePursuitUnits(*desk.world, 0.25);
    EXPECT_EQ(unit.status.text(), c.unitStatus);
    if (std::string(c.unitStatus) == "ON SCENE") {
      EXPECT_DOUBLE_EQ(unit.sceneRemaining, c.sceneRemaining);
    }
    if (c.incidentStatus) {
      EXPECT_EQ(desk.inc(id).status, c.incidentStatus);
    }
    // The null case is replaced by an empty string first, since building a std::string from a null
    // pointer is undefined.
    const bool stopped = std::string(c.incidentStatus ? c.incidentStatus : "") == "PURSUIT STOPPED";
    EXPECT_EQ(desk.radio("Vehicle stopped. Officers moving to detain occupants.") != nullptr, stopped);
    if (stopped) {
      EXPECT_FALSE(desk.s().suspects[0].active);
    }
    if (std::string(c.name) == "far and time left") {
      // Straight at the suspect, 0.0007 degrees per simulated second.
      EXPECT_NEAR(unit.lat - lat0, 0.0007 * 0.25, 1e-12);
      EXPECT_TRUE(desk.s().suspects[0].active);
    }
  }
}

TEST(PolicePursuit, LastsAtMostItsDrawnLength) {
  Desk desk;
  const std::string id = desk.spawn("fail_to_stop");
  desk.onScene("TRF 1", id);
  desk.script({0.5, 0.5, 0.999999});  // longest pursuit, ~115 s
  ASSERT_TRUE(startPursuit(*desk.world, "TRF 1", id));
  double elapsed = 0;
  // The suspect keeps running north faster than the unit closes.
  while (desk.unit("TRF 1").status == UnitStatus::Pursuit && elapsed < 400) {
    Suspect& suspect = desk.s().suspects[0];
    // Putting the suspect back 0.01 degrees ahead, over a kilometre, before each step means the
    // unit never gets within 80 m, so only the time limit can end the pursuit.
    suspect.lat = desk.unit("TRF 1").lat + 0.01;
    suspect.lon = desk.unit("TRF 1").lon;
    updatePursuitUnits(*desk.world, 0.25);
    elapsed += 0.25;
  }
  // A draw of 0.5 gives 85 seconds and one just under 1 gives almost 115. The bounds allow one
  // step of 0.25 s on either side of that.
  EXPECT_GE(elapsed, 114.75);
  EXPECT_LE(elapsed, 115.25);
  EXPECT_EQ(desk.inc(id).status, "PURSUIT STOPPED");
}

// ---------------------------------------------------------------- custody ---

TEST(PoliceCustody, ChoosesTheNearestOpenSuiteWithSpace) {
  struct Case {
    const char* name;
    double lat, lon;
    const char* fullSuite;    // made full first, or null
    const char* closedSuite;  // made closed first, or null
    const char* expected;     // null: none
  };
  const Case cases[] = {
      {"bath", BATH_LAT, BATH_LON, nullptr, nullptr, "bath_custody"},
      {"bristol", BRISTOL_LAT, BRISTOL_LON, nullptr, nullptr, "bristol_custody"},
      {"bath full", BATH_LAT, BATH_LON, "bath_custody", nullptr, "bristol_custody"},
      {"bath closed", BATH_LAT, BATH_LON, nullptr, "bath_custody", "bristol_custody"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Desk desk;
    if (c.fullSuite) desk.suite(c.fullSuite).occupied = desk.suite(c.fullSuite).capacity;
    if (c.closedSuite) desk.suite(c.closedSuite).status = "CLOSED";
    const CustodySuite* chosen = chooseCustody(*desk.world, c.lat, c.lon);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->id, c.expected);
  }
  // With no suite able to take anyone the choice is null, not the nearest full one, so callers
  // must handle having no suite.
  Desk desk;
  for (auto& suite : desk.s().custodySuites) suite.occupied = suite.capacity;
  EXPECT_EQ(chooseCustody(*desk.world, BATH_LAT, BATH_LON), nullptr);
}

TEST(PoliceCustody, PanelShowsOccupancyAsRead) {
  Desk desk;
  desk.suite("bath_custody").occupied = 10;
  desk.suite("bridgwater_custody").occupied = 12;  // damaged data: the bar stops at full
  Json panel = renderCustody(*desk.world);
  EXPECT_EQ(getString(panel, "title"), "POLICE CUSTODY");
  ASSERT_EQ(panel["cards"].size(), 3u);
  const Json& bristol = panel["cards"][0];
  EXPECT_EQ(getString(bristol, "name"), "Bristol Custody Suite");
  EXPECT_EQ(getString(bristol, "status"), "OPEN");
  EXPECT_EQ(getString(bristol, "occupancy"), "8 / 18 occupied");
  // 8 of 18 is 44.4 percent, shown as a whole number.
  EXPECT_EQ(bristol["percent"], 44);
  // The other two cards are Bath, full at 10, and Bridgwater, whose count is above its capacity;
  // both show 100.
  EXPECT_EQ(panel["cards"][1]["percent"], 100);
  EXPECT_EQ(panel["cards"][2]["percent"], 100);
  // The calls above build the panel directly; this one goes through the engine's command interface
  // to show that the panel can be reached by name.
  auto engine = testing::makeEngine();
  EXPECT_TRUE(engine->run("panel", {{"name", "custody"}})["ok"].get<bool>());
}

// ----------------------------------------------------------- the scene ---

TEST(PoliceScene, ResolutionFollowsTheDraws) {
  struct Case {
    const char* name;
    const char* key;
    std::vector<std::string> services;
    bool suitesFull;
    // The first three draws are taken even when their result cannot apply: without an ambulance
    // service the 0.0 is used but no request follows, and an ordinary call such as the fight uses
    // three zeros to no effect. The fourth is taken only when the unit goes on to clear, so a unit
    // leaving with a prisoner uses three.
    std::vector<double> draws;  // medical, backup, arrest, then clearing
    bool ambulanceRequest, backupRequest;
    // An arrest is counted even when every suite is full; the unit then clears without a prisoner.
    int arrests;
    const char* unitStatus;
    const char* incidentStatus;
  };
  const Case cases[] = {
      {"everything", "fail_to_stop", {"AMBULANCE", "POLICE"}, false, {0.1, 0.1, 0.1}, true, true, 1,
       "PRISONER TRANSPORT", "ARREST / CUSTODY"},
      {"nothing", "fail_to_stop", {"AMBULANCE", "POLICE"}, false, {0.18, 0.95, 0.82, 0.5}, false, false, 0,
       "CLEARING", "POLICE DEALING"},
      {"no ambulance service", "fail_to_stop", {"POLICE"}, false, {0.0, 0.99, 0.1}, false, false, 1,
       "PRISONER TRANSPORT", "ARREST / CUSTODY"},
      {"arrest without a suite", "fail_to_stop", {"POLICE"}, true, {0.9, 0.99, 0.1, 0.5}, false, false, 1,
       "CLEARING", "POLICE DEALING"},
      {"ordinary police call", "fight", {"AMBULANCE", "POLICE"}, false, {0, 0, 0, 0.5}, false, false, 0,
       "CLEARING", "POLICE DEALING"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Desk desk(c.services);
    const std::string id = desk.spawn(c.key);
    desk.onScene("P01", id);
    if (c.suitesFull) {
      for (auto& suite : desk.s().custodySuites) suite.occupied = suite.capacity;
    }
    desk.inc(id).closed = true;  // scene statuses are written even after closure
    for (double d : c.draws) desk.script({d});
    resolvePoliceScene(*desk.world, desk.unit("P01"), id);
    // An empty queue shows that the scene took at least as many draws as were scripted; a skipped
    // draw would leave one behind and shift later results.
    EXPECT_TRUE(desk.draws->empty()) << "draws left over";
    const Unit& unit = desk.unit("P01");
    EXPECT_EQ(unit.status.text(), c.unitStatus);
    EXPECT_EQ(desk.inc(id).status, c.incidentStatus);
    EXPECT_EQ(desk.s().stats->arrests, c.arrests);
    const RadioMessage* ambulance = desk.radio("Ambulance requested for an injured / unwell person at scene.");
    const RadioMessage* backup = desk.radio("Requesting an additional police unit to scene.");
    EXPECT_EQ(ambulance != nullptr, c.ambulanceRequest);
    EXPECT_EQ(backup != nullptr, c.backupRequest);
    if (ambulance) {
      EXPECT_EQ(actionKeys(ambulance), std::vector<std::string>{"ambulance"});
    }
    if (backup) {
      EXPECT_EQ(actionKeys(backup), std::vector<std::string>{"backup"});
    }
    // Transport needs the prisoner, the chosen suite and a route to it, all set together by the
    // scene's resolution.
    if (std::string(c.unitStatus) == "PRISONER TRANSPORT") {
      ASSERT_TRUE(unit.prisoner.has_value());
      EXPECT_EQ(unit.prisoner->incidentId, id);
      EXPECT_EQ(unit.custodyId.value_or(""), "bristol_custody");
      ASSERT_TRUE(unit.movement.route.has_value());
      EXPECT_FALSE(unit.movement.route->points.empty());
      EXPECT_NE(desk.radio("One under arrest. Conveying to BCS."), nullptr);
    } else {
      EXPECT_FALSE(unit.prisoner.has_value());
      // Clearing time is 12 plus 18 times the draw, so 0.5 gives 21 seconds.
      EXPECT_DOUBLE_EQ(unit.clearRemaining, 21);
    }
  }
}

TEST(PoliceScene, SuspectIsNoLongerActiveAfterTheScene) {
  Desk desk;
  const std::string id = desk.spawn("fail_to_stop");
  desk.onScene("P01", id);
  ASSERT_TRUE(spawnSuspectForIncident(*desk.world, id));
  desk.script({0.9, 0.99, 0.9});
  resolvePoliceScene(*desk.world, desk.unit("P01"), id);
  // The suspect is switched off but kept in the list, and that record is what prevents another
  // suspect from being made for the same incident.
  EXPECT_FALSE(desk.s().suspects[0].active);
  EXPECT_EQ(desk.s().suspects.size(), 1u);
}

TEST(PoliceCustody, PrisonerIsTakenInBookedAndTheUnitClears) {
  struct Case {
    const char* name;
    int occupiedOnArrival;  // set while the unit is on the way
    int expectedAfter;
  };
  const Case cases[] = {
      {"space", 4, 5},
      {"filled up meanwhile", 10, 10},  // never above capacity
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Desk desk({"POLICE"});
    const std::string id = desk.spawn("fail_to_stop");
    // The incident is moved about 1.1 km north of the Bath suite before the unit is placed, so
    // that Bath is the nearest suite and the unit starts from there.
    desk.inc(id).lat = BATH_LAT + 0.01;
    desk.inc(id).lon = BATH_LON;
    desk.onScene("P02", id);
    desk.script({0.9, 0.99, 0.1});
    resolvePoliceScene(*desk.world, desk.unit("P02"), id);
    ASSERT_EQ(desk.unit("P02").status, UnitStatus::PrisonerTransport);
    ASSERT_EQ(desk.unit("P02").custodyId.value_or(""), "bath_custody");
    // This must come after the scene is resolved, because a suite that is already full would not
    // be chosen. It stands for other prisoners arriving during the journey.
    desk.suite("bath_custody").occupied = c.occupiedOnArrival;

    double elapsed = 0;
    while (desk.unit("P02").status == UnitStatus::PrisonerTransport && elapsed < 3600) {
      updateUnits(*desk.world, 1, serviceCycles());
      elapsed += 1;
    }
    const Unit& unit = desk.unit("P02");
    ASSERT_EQ(unit.status, UnitStatus::Booking);
    EXPECT_DOUBLE_EQ(unit.lat, BATH_LAT);
    EXPECT_DOUBLE_EQ(unit.lon, BATH_LON);
    EXPECT_EQ(desk.suite("bath_custody").occupied, c.expectedAfter);
    // The booking is counted in both cases, even where the occupancy stays at 10 because the suite
    // is full.
    EXPECT_EQ(desk.s().stats->custodyBookings, 1);
    const RadioMessage* booked = desk.radio("At BTH. Prisoner booking started.");
    ASSERT_NE(booked, nullptr);
    EXPECT_EQ(booked->incidentId.value_or(""), id);
    EXPECT_GE(unit.bookingRemaining, 28);
    EXPECT_LE(unit.bookingRemaining, 63);

    // The elapsed count carries on from the transport loop, so 7200 limits the whole journey and
    // booking together.
    while (desk.unit("P02").status == UnitStatus::Booking && elapsed < 7200) {
      updateUnits(*desk.world, 1, serviceCycles());
      elapsed += 1;
    }
    EXPECT_EQ(unit.status, UnitStatus::Available);
    EXPECT_FALSE(unit.prisoner.has_value());
    EXPECT_FALSE(unit.custodyId.has_value());
    EXPECT_EQ(desk.inc(id).status, "ARREST COMPLETE / UNIT CLEAR");
    EXPECT_TRUE(desk.logged("P02 CLEAR FROM CUSTODY"));
    EXPECT_EQ(desk.suite("bath_custody").occupied, c.expectedAfter);  // nobody is released
  }
}

TEST(PoliceCustody, TransportToAMissingSuiteClearsOnItsOwnTimerAndDropsThePrisoner) {
  Desk desk({"POLICE"});
  const std::string id = desk.spawn("fail_to_stop");
  Unit& unit = desk.unit("P02");
  // A recovered shift whose suite record was damaged: the unit still holds a
  // prisoner for a suite the shift no longer has, and a spent clear timer.
  unit.status = UnitStatus::PrisonerTransport;
  unit.incidentId = id;
  unit.custodyId = "no_such_custody";
  unit.prisoner = Prisoner{"Detainee", id};
  // If this spent timer were carried over, the unit would be free at once. The test expects a
  // fresh draw instead, 12 + 18 * 0.5 = 21 seconds.
  unit.clearRemaining = 0;
  desk.script({0.5});
  updateUnits(*desk.world, 1, serviceCycles());
  EXPECT_EQ(unit.status, UnitStatus::Clearing);
  EXPECT_DOUBLE_EQ(unit.clearRemaining, 12 + 18 * 0.5);
  EXPECT_FALSE(unit.prisoner);
  EXPECT_FALSE(unit.custodyId);
  EXPECT_FALSE(unit.movement.route);

  // Twenty one-second steps leave one of the 21 seconds, so the unit is still clearing; the two
  // further steps take it past zero.
  for (int i = 0; i < 20; ++i) updateUnits(*desk.world, 1, serviceCycles());
  EXPECT_EQ(unit.status, UnitStatus::Clearing);
  for (int i = 0; i < 2; ++i) updateUnits(*desk.world, 1, serviceCycles());
  EXPECT_EQ(unit.status, UnitStatus::Available);
  // The prisoner was dropped without reaching a suite, so no booking may be counted.
  EXPECT_EQ(desk.s().stats->custodyBookings, 0);
}

TEST(PoliceCustody, FullSuiteIsNeverChosenAfterBookingFillsIt) {
  Desk desk({"POLICE"});
  // One place is left of ten, so Bath can still be chosen for this prisoner and is full once the
  // booking is made.
  desk.suite("bath_custody").occupied = 9;
  const std::string id = desk.spawn("fail_to_stop");
  desk.inc(id).lat = BATH_LAT;
  desk.inc(id).lon = BATH_LON;
  desk.onScene("P02", id);
  desk.script({0.9, 0.99, 0.1});
  resolvePoliceScene(*desk.world, desk.unit("P02"), id);
  for (int i = 0; i < 3600 && desk.unit("P02").status == UnitStatus::PrisonerTransport; ++i) updateUnits(*desk.world, 1, serviceCycles());
  EXPECT_EQ(desk.suite("bath_custody").occupied, 10);
  const CustodySuite* next = chooseCustody(*desk.world, BATH_LAT, BATH_LON);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->id, "bristol_custody");
}

// --------------------------------------------------- patrol-found work ---

TEST(PolicePatrols, PatrolPutsItsFindingOnCad) {
  Desk desk;
  for (auto& unit : desk.s().units) {
    // Every other police unit is made busy, so P02 is the only patrol that can report something.
    // Units of other services keep their status.
    if (unit.id != "P02") unit.status = unit.service == Service::Police ? UnitStatus::Clearing : unit.status;
  }
  desk.unit("P02").status = UnitStatus::Relocating;
  const int calls = desk.s().stats->callsReceived;
  std::optional<std::string> id = selfGeneratedPoliceIncidentV16(*desk.world);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->substr(0, 4), "POL-");
  const Incident& inc = desk.inc(*id);
  const PatrolFinding* kind = nullptr;
  // No draws are scripted here, so the finding can be whichever one comes up. It is looked up by
  // its type, and the later checks compare against that entry.
  for (const auto& k : PATROL_FINDINGS) {
    if (inc.expectedType == k.type) kind = &k;
  }
  ASSERT_NE(kind, nullptr) << inc.expectedType;
  EXPECT_EQ(inc.selectedPriority, kind->priority);
  EXPECT_EQ(inc.status, "OFFICER GENERATED CAD");
  EXPECT_EQ(inc.caller, "P02");
  EXPECT_EQ(inc.address, "Patrol location near bath");
  EXPECT_EQ(inc.opener, std::string("P02: ") + kind->text);
  EXPECT_EQ(inc.cad, std::string("SELF-GENERATED: ") + kind->text);
  EXPECT_EQ(inc.lineState, LineState::Disconnected);
  EXPECT_EQ(inc.callSource.value_or(""), "FIELD_UNIT");
  EXPECT_EQ(inc.unitIds, std::vector<std::string>{"P02"});
  ASSERT_FALSE(inc.worldTimeline.empty());
  EXPECT_EQ(inc.worldTimeline.back().text, "Self-generated by P02.");
  const Unit& patrol = desk.unit("P02");
  EXPECT_EQ(patrol.status, UnitStatus::OnScene);
  EXPECT_EQ(patrol.incidentId.value_or(""), *id);
  EXPECT_GE(patrol.sceneRemaining, 25);
  EXPECT_LT(patrol.sceneRemaining, 50);
  EXPECT_EQ(desk.s().stats->callsReceived, calls + 1);
  EXPECT_EQ(desk.s().stats->policeCalls, 1);
  EXPECT_TRUE(desk.logged("P02 SELF-GENERATED INCIDENT — " + *id));
  const RadioMessage* radio = desk.radio(kind->text);
  ASSERT_NE(radio, nullptr);
  EXPECT_EQ(radio->channel, "POL-OPS");
  // Only findings marked as needing an ambulance offer a button on the radio message.
  EXPECT_EQ(actionKeys(radio).size(), kind->ambulance ? 1u : 0u);

  // No patrol free now: nothing is created.
  const std::size_t count = desk.s().incidents.size();
  // P02 is now on scene with its own finding and the other police units are clearing, so there is
  // no patrol left to report anything.
  EXPECT_FALSE(selfGeneratedPoliceIncidentV16(*desk.world).has_value());
  EXPECT_EQ(desk.s().incidents.size(), count);
}

TEST(PolicePatrols, TimerRunsOnlyWhilePoliceIsEnabled) {
  struct Case {
    std::vector<std::string> services;
    bool runs;
  };
  const Case cases[] = {{{"AMBULANCE"}, false}, {{"POLICE"}, true}};
  for (const auto& c : cases) {
    Desk desk(c.services);
    desk.s().nextSelfGeneratedPolice = 0.1;
    // The 0.25 step passes the 0.1 left on the timer. With police enabled a new wait of 90 up to
    // 240 seconds is drawn; without it the timer is not even counted down, so it must still be
    // exactly 0.1.
    updateSelfGeneratedPolice(*desk.world, 0.25);
    if (c.runs) {
      EXPECT_GE(desk.s().nextSelfGeneratedPolice, 90);
      EXPECT_LT(desk.s().nextSelfGeneratedPolice, 240);
    } else {
      EXPECT_DOUBLE_EQ(desk.s().nextSelfGeneratedPolice, 0.1);
      EXPECT_TRUE(desk.s().incidents.empty());
    }
  }
}

TEST(PolicePatrols, ShiftOfPatrolsFindsWorkAndEveryScenePlaysOut) {
  // A long police shift: patrols report incidents, and with only patrol-found
  // work no scene ends in custody or a radio request.
  Desk desk({"POLICE"});
  // Only the patrol timer is brought forward. The ordinary call timer stays parked, so the
  // incidents in this shift come from patrols.
  desk.s().nextSelfGeneratedPolice = 1;
  setSpeed(*desk.world, 8);
  for (int i = 0; i < 4000; ++i) gameTick(*desk.world);
  int found = 0;
  for (const auto& inc : desk.s().incidents) found += inc.templateKey == "self_generated_police";
  EXPECT_GT(found, 0);
  EXPECT_EQ(desk.s().stats->arrests, 0);
  EXPECT_EQ(desk.radio("Requesting an additional police unit to scene."), nullptr);
  for (const auto& inc : desk.s().incidents) {
    // These scenes may still be in progress when the run ends, so only those that have moved on
    // are checked for their outcome.
    if (inc.status == "ON SCENE" || inc.status == "OFFICER GENERATED CAD") continue;
    EXPECT_TRUE(inc.status == "POLICE DEALING" || inc.status == "UNIT CLEAR") << inc.id << " " << inc.status;
  }
}

}  // namespace
}  // namespace korvane
