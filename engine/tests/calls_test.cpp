/*
 * Exercises the engine's emergency-call side: how calls are generated, deteriorate, are abandoned
 * and redialled, pass to neighbouring centres, and are answered, questioned and ended, then how
 * panels and operations show and drive them. Most tests build a Desk, queue the random draws that
 * the engine will take, call the engine functions directly, and read back state, log, banners and
 * panels. Those tests depend on the order of draws, so a change in how many draws a step takes
 * shows up here. A few tests instead run a seeded engine through its text operations. State is
 * often set by hand to reach a boundary without running the clock.
 */
#include <deque>
#include <map>

#include "korvane/cad.h"
#include "korvane/calls.h"
#include "korvane/panels.h"
#include "korvane/shift.h"
#include "test_support.h"

namespace korvane {
namespace {

using testing::catalogueText;
using testing::makeEngine;
using testing::ok;

// The catalogue without its procedural world dataset: every unforced call
// then comes from the handcrafted scripts, with no world draw.
const std::string& handcraftedCatalogue() {
  // The lambda runs once, and the edited catalogue then serves every caller. It is dumped back to
  // text because Desk and Engine::create both load a catalogue from text.
  static const std::string text = [] {
    Json document = *parseJson(catalogueText());
    document.erase("proceduralWorld");
    return document.dump();
  }();
  return text;
}

// A running shift on a world with scripted draws and no call timer.
struct Desk : testing::ScriptedWorld {
  // The order matters: the choice is prepared before the shift starts, and the timer is overridden
  // after the start so that nothing in the start can set it again. Draining the effects last keeps
  // start-up banners out of what a test later reads.
  explicit Desk(ShiftChoice choice = {}, const std::string& catalogue = catalogueText()) : ScriptedWorld(catalogue) {
    prepareCustom(*world, choice);
    startShift(*world);
    // A billion seconds is far beyond any run here, so gameTick brings no timed calls and each
    // incident comes from a step the test takes itself.
    world->state.nextCallIn = 1e9;
    world->drainEffects();
  }
  GameState& s() { return world->state; }
  Incident& inc(const std::string& id) {
    Incident* found = findIncident(world->state, id);
    EXPECT_NE(found, nullptr) << id;
    return *found;
  }
  // Forces the script by its key, so no draw is spent on choosing one. With an open first call
  // present, an ordinary spawn still takes the second-caller draw, so tests that care about it
  // queue that draw first.
  std::string spawn(const std::string& key, std::optional<std::string> linkedTo = std::nullopt) {
    SpawnOptions options;
    options.forcedKey = key;
    options.linkedTo = std::move(linkedTo);
    auto id = spawnIncident(*world, options);
    EXPECT_TRUE(id.has_value()) << key;
    return id.value_or("");
  }
  void runFor(double seconds) {
    // Adding 0.5 rounds to the nearest whole step, so a quotient that lands just under an integer
    // doesn't lose a step. With quarter-second steps, 94.75 s becomes 379 steps and 0.25 s becomes
    // one.
    for (int i = 0; i < static_cast<int>(seconds / TICK_SECONDS + 0.5); ++i) gameTick(*world);
  }
  // Drains the whole effect queue, not just the banners, so audio and other effects waiting there
  // are lost too. Tests also call it and ignore the result, to clear old banners before the step
  // under test.
  std::vector<std::string> banners() {
    std::vector<std::string> out;
    for (const auto& e : world->drainEffects()) {
      if (getString(e, "kind") == "banner") out.push_back(getString(e, "text"));
    }
    return out;
  }
  Json panel(const char* name) {
    std::string error;
    // A panel that can't be built comes back as null JSON and its error text is dropped, so the
    // failure surfaces in the caller's comparisons.
    return buildPanel(*world, name, error).value_or(Json());
  }
};

ShiftChoice services(std::vector<std::string> list) {
  ShiftChoice choice;
  choice.services = std::move(list);
  return choice;
}

ShiftChoice scenario(const char* key) {
  ShiftChoice choice;
  choice.scenario = key;
  return choice;
}

const Json& script(const char* key) {
  // The catalogue is kept in a static so that the returned script reference stays valid after the
  // call. Tests compare an incident with this source text rather than repeat it.
  static const auto catalogue = Catalogue::load(catalogueText()).catalogue;
  return *findCallScript(*catalogue, key);
}

// Flattens the transcript to "speaker: text" strings, so that one comparison checks speakers,
// wording and order together.
std::vector<std::string> lines(const Incident& inc) {
  std::vector<std::string> out;
  for (const auto& [speaker, text] : inc.conversation) out.push_back(speaker + ": " + text);
  return out;
}

// ------------------------------------------------------ call generation ---

TEST(CallGeneration, FirstCallComesAfterFourSecondsOrTwoInOverflow) {
  struct {
    Json args;
    // Counted in quarter-second steps: 16 steps are 4 s and 8 steps are 2 s.
    int ticks;
  } rows[] = {{{{"services", {"AMBULANCE"}}}, 16}, {{{"scenario", "overflow"}}, 8}, {{{"scenario", "friday"}}, 16}};
  for (const auto& r : rows) {
    auto engine = makeEngine(5);
    ok(*engine, "prepareCustom", r.args);
    ok(*engine, "startShift");
    // Stops one step short of the due time, at 3.75 s or 1.75 s, so the single step that follows
    // pins the call to an exact step rather than to a range.
    ok(*engine, "tick", {{"count", r.ticks - 1}});
    EXPECT_EQ(engine->state().stats->callsReceived, 0) << r.args;
    ok(*engine, "tick", {{"count", 1}});
    ASSERT_EQ(engine->state().incidents.size(), 1u) << r.args;
    EXPECT_DOUBLE_EQ(engine->state().incidents[0].createdAt, r.ticks * 0.25);
  }
}

// The gap is low + draw * (high - low), so a draw of 0.5 under Quiet gives 45 + 0.5 * 30 = 60 s.
// The last row uses a demand name with no range of its own and expects the Normal range.
TEST(CallGeneration, ScheduledGapFollowsTheDemandRange) {
  struct {
    const char* demand;
    double low, high;
  } rows[] = {{"Quiet", 45, 75}, {"Normal", 28, 55}, {"Busy", 18, 35}, {"Extreme", 10, 22}, {"Manic", 28, 55}};
  Desk desk;
  for (const auto& r : rows) {
    desk.s().demand = r.demand;
    // One draw for each of the three scheduling calls below, queued in the same order as the loop
    // reads them.
    desk.script({0.0, 0.5, 0.999999});
    for (double draw : {0.0, 0.5, 0.999999}) {
      scheduleNextCall(*desk.world);
      EXPECT_NEAR(desk.s().nextCallIn, r.low + draw * (r.high - r.low), 1e-9) << r.demand << " " << draw;
    }
  }
  // Driven by the main step: a call at the first step at or past its time.
  for (const auto& r : {rows[0], rows[3]}) {
    auto engine = makeEngine(11);
    ok(*engine, "prepareCustom", {{"demand", r.demand}, {"shiftLength", 0}});
    ok(*engine, "startShift");
    // 4000 steps cover 1000 s. Even at Quiet's longest gap of 75 s that leaves room for 13 further
    // calls after the first, so the check for more than 10 holds for both demands.
    ok(*engine, "tick", {{"count", 4000}});
    std::vector<double> times;
    for (const auto& inc : engine->state().incidents) {
      // Redials and callbacks follow from earlier calls and not from the demand timer, so they
      // would break the gap check if they were counted.
      if (!inc.redialOf && !inc.callbackOf) times.push_back(inc.createdAt);
    }
    ASSERT_GT(times.size(), 10u) << r.demand;
    for (std::size_t i = 1; i < times.size(); ++i) {
      EXPECT_GE(times[i] - times[i - 1], r.low) << r.demand;
      // The extra quarter second allows for the step size: a gap drawn as 45.1 s is seen at the
      // step that makes it 45.25 s.
      EXPECT_LE(times[i] - times[i - 1], r.high + 0.25) << r.demand;
    }
  }
}

TEST(CallGeneration, OnlyScriptsOfEnabledServicesAreDrawn) {
  // The handcrafted catalogue keeps the scripted draw for the choice of script. With three fire
  // scripts the index is the whole part of draw * 3: 0.333 gives 0.999 and so the first, 0.334
  // gives 1.002 and so the second.
  Desk desk(services({"FIRE"}), handcraftedCatalogue());
  struct {
    double draw;
    const char* key;
  } rows[] = {{0.0, "house_fire"},    {0.333, "house_fire"}, {0.334, "rtc_trapped"},
              {0.666, "rtc_trapped"}, {0.667, "fire_alarm"}, {0.9999, "fire_alarm"}};
  for (const auto& r : rows) {
    desk.script({r.draw});
    auto id = spawnIncident(*desk.world, {});
    ASSERT_TRUE(id);
    EXPECT_EQ(desk.inc(*id).templateKey, r.key) << r.draw;
    EXPECT_EQ(id->substr(0, 4), "FIR-");
    desk.inc(*id).closed = true;  // no open incident: no second-caller draw
  }
  // An empty queue shows that each spawn really used its draw to pick the script.
  EXPECT_TRUE(desk.draws->empty());

  // Over many calls each fire script comes about a third of the time.
  auto engine = std::move(Engine::create(handcraftedCatalogue(), {3, testing::TEST_EPOCH_MS}).engine);
  ok(*engine, "prepareCustom", {{"services", {"FIRE"}}});
  ok(*engine, "startShift");
  std::map<std::string, int> counts;
  for (int i = 0; i < 300; ++i) {
    std::string id = ok(*engine, "spawnIncident")["incidentId"];
    counts[findIncident(engine->state(), id)->templateKey]++;
  }
  // Checked before the loop, since a script that was never drawn would have no entry and the loop
  // alone would not notice it.
  ASSERT_EQ(counts.size(), 3u);
  for (const auto& [key, n] : counts) {
    EXPECT_GT(n, 70) << key;
    EXPECT_LT(n, 130) << key;
  }
}

// One counter feeds all three prefixes, and ordinary, linked and redialled calls alike. The number
// therefore keeps rising while the prefix changes with the service.
TEST(CallGeneration, SerialNumbersAreSharedByServicesAndCreationPaths) {
  Desk desk(services({"AMBULANCE", "POLICE", "FIRE"}));
  std::string amb = desk.spawn("stroke");
  std::string pol = desk.spawn("fight");
  std::string fir = desk.spawn("house_fire");
  std::string linked = desk.spawn("collapse", amb);
  EXPECT_EQ(amb, "AMB-01001");
  EXPECT_EQ(pol, "POL-01002");
  EXPECT_EQ(fir, "FIR-01003");
  EXPECT_EQ(linked, "AMB-01004");
  EXPECT_EQ(v22CreateRedial(*desk.world, pol), "POL-01005");
  EXPECT_EQ(desk.s().nextIncidentNumber, 1006);
  const Stats& stats = *desk.s().stats;
  // Four spawns, the linked one included, and one redial.
  EXPECT_EQ(stats.callsReceived, 5);
  EXPECT_EQ(stats.policeCalls, 1);  // the redial is counted as received only
  EXPECT_EQ(stats.fireCalls, 1);
  // An unknown forced key falls back to a random script of the enabled services.
  desk.script({0.0, 0.9});
  // The first draw, 0.0, picks the first enabled script, which is stroke. The second, 0.9, is well
  // above the second-caller chance, so the open incidents don't turn this call into a duplicate.
  std::string fallback = desk.spawn("no_such_script");
  EXPECT_EQ(desk.inc(fallback).templateKey, "stroke");
}

TEST(CallGeneration, IncidentRecordIsTheScriptsOwnCopy) {
  Desk desk(services({"AMBULANCE", "POLICE", "FIRE"}));
  // Read before the spawn, because the incident's "created" timeline entry takes the current
  // number and moves the counter on by one.
  std::uint64_t seq = desk.s().worldEventSeq;
  // Setting the elapsed time by hand changes the creation time but not the clock text in the log,
  // which is why the log line checked below still reads 19:00:00.
  desk.s().shiftElapsed = 42;
  std::string id = desk.spawn("stroke");
  // Taken straight after the spawn, so that the call sound can be looked for here and is gone from
  // the queue before the check with audio cues switched off.
  Json effects = desk.world->drainEffects();
  const Incident& inc = desk.inc(id);
  const Json& stroke = script("stroke");
  EXPECT_EQ(inc.service, Service::Ambulance);
  EXPECT_EQ(inc.expectedType, "Stroke / CVA");
  EXPECT_EQ(inc.expectedPriority, "Critical");
  EXPECT_EQ(inc.caller, getString(stroke, "caller"));
  EXPECT_EQ(inc.age, 59);
  EXPECT_EQ(inc.address, getString(stroke, "address"));
  EXPECT_EQ(inc.opener, getString(stroke, "opener"));
  EXPECT_EQ(inc.questions.size(), 7u);
  EXPECT_EQ(inc.freeMap.front(), (std::pair<std::string, std::string>{"conscious", "responsive"}));
  EXPECT_EQ(inc.requiredCapabilities, std::vector<std::string>{"Stroke"});
  ASSERT_TRUE(inc.deterioration);
  EXPECT_DOUBLE_EQ(inc.deterioration->after, 95);
  EXPECT_DOUBLE_EQ(inc.createdAt, 42);
  EXPECT_EQ(inc.status, "WAITING");
  EXPECT_FALSE(inc.answered);
  EXPECT_EQ(inc.lineState, LineState::Ringing);
  EXPECT_EQ(inc.callSource, "PUBLIC_999");
  EXPECT_EQ(inc.routingService, "AMBULANCE");
  EXPECT_FALSE(inc.policeMeta);
  EXPECT_FALSE(inc.fireMeta);
  ASSERT_EQ(inc.worldTimeline.size(), 1u);
  EXPECT_EQ(inc.worldTimeline[0].id, seq);
  EXPECT_EQ(inc.worldTimeline[0].kind, "created");
  EXPECT_EQ(inc.worldTimeline[0].text, "Incident created from handcrafted scenario content.");
  EXPECT_EQ(desk.s().worldEventSeq, seq + 1);
  // The log holds its newest line first, so front() is the line written by the latest action.
  EXPECT_EQ(desk.s().log->front(), "19:00:00 999 CALL CREATED — AMB-01001");
  EXPECT_NE(std::find(effects.begin(), effects.end(), Json{{"kind", "audio"}, {"cue", "call"}}), effects.end());
  EXPECT_FALSE(desk.s().selectedIncidentId);  // a new call waits in the queue

  // Service parameters, with defaults where the script has none.
  desk.s().audioCues = false;
  const Incident& fight = desk.inc(desk.spawn("fight"));
  ASSERT_TRUE(fight.policeMeta);
  EXPECT_FALSE(fight.policeMeta->suspectMovement);
  EXPECT_DOUBLE_EQ(fight.policeMeta->arrestChance, 0);
  EXPECT_EQ(fight.policeMeta->suspectDescription, "Suspect");
  // A script without an age yields an empty text, whereas the stroke script gives the number 59.
  // The field holds either kind.
  EXPECT_EQ(fight.age, "");
  const Incident& pursuit = desk.inc(desk.spawn("fail_to_stop"));
  EXPECT_TRUE(pursuit.policeMeta->suspectMovement);
  EXPECT_DOUBLE_EQ(pursuit.policeMeta->arrestChance, 0.82);
  EXPECT_EQ(pursuit.policeMeta->suspectDescription, "Dark hatchback");
  const Incident& fire = desk.inc(desk.spawn("house_fire"));
  ASSERT_TRUE(fire.fireMeta);
  EXPECT_EQ(fire.fireMeta->requiredFireUnits, 2);
  EXPECT_DOUBLE_EQ(fire.fireMeta->policeChance, 0.35);
  EXPECT_TRUE(fire.requiredCapabilities.empty());
  // Three calls were spawned since cues were switched off, and none may have queued a sound. Other
  // effects are still allowed.
  for (const auto& e : desk.world->drainEffects()) EXPECT_NE(getString(e, "kind"), "audio") << e;
}

TEST(CallGeneration, SecondCallersTakeTheFirstIncidentsAddress) {
  struct {
    const char* scenario;
    double draw;
    bool second;
  } rows[] = {{nullptr, 0.079, true}, {nullptr, 0.08, false}, {"friday", 0.219, true}, {"friday", 0.22, false}};
  for (const auto& r : rows) {
    Desk desk(r.scenario ? scenario(r.scenario) : ShiftChoice{});
    std::string first = desk.spawn("stroke");
    // The first draw decides whether this is a second caller, and the second chooses which open
    // first call it is about. When the first draw misses, the second isn't needed.
    desk.script({r.draw, 0.0});
    const Incident& inc = desk.inc(desk.spawn("fire_alarm"));
    const Incident& original = desk.inc(first);
    if (!r.second) {
      EXPECT_FALSE(inc.duplicateOf) << r.draw;
      // A miss leaves the call at its own script's address, even though another incident is open.
      EXPECT_EQ(inc.address, getString(script("fire_alarm"), "address"));
      continue;
    }
    EXPECT_EQ(inc.duplicateOf, first);
    EXPECT_EQ(inc.caller, "Second caller");
    EXPECT_EQ(inc.address, original.address);
    EXPECT_DOUBLE_EQ(inc.lat, original.lat);
    EXPECT_EQ(inc.opener, "I'm calling about the same emergency at " + original.address +
                              ". There are already people there calling for help.");
    // The classification stays the new call's own script's.
    EXPECT_EQ(inc.expectedType, "Automatic Fire Alarm");
    EXPECT_EQ(inc.expectedPriority, "Medium");
  }
}

// A second caller must point at an original call, not at a closed one or at another second caller,
// so that duplicates don't form chains.
TEST(CallGeneration, SecondCallerCandidatesAreOpenFirstCallsOnly) {
  Desk desk({}, handcraftedCatalogue());
  std::string open = desk.spawn("stroke");
  std::string closed = desk.spawn("bee");
  desk.inc(closed).closed = true;
  desk.script({0.0, 0.0});
  std::string second = desk.spawn("fall");
  // Asserted, because the next check relies on a second caller already being open beside the
  // original.
  ASSERT_EQ(desk.inc(second).duplicateOf, open);
  // Candidates now [stroke]; a last-place pick still lands on it.
  desk.script({0.0, 0.999});
  // The draw of 0.999 tells the cases apart. With one candidate the index is 0, the stroke call;
  // if the earlier second caller counted too, 0.999 * 2 would round down to 1 and pick it instead.
  EXPECT_EQ(desk.inc(desk.spawn("rtc")).duplicateOf, open);
  // With nothing open the second-caller draw is skipped.
  for (auto& inc : desk.s().incidents) inc.closed = true;
  desk.script({0.0, 0.0});
  spawnIncident(*desk.world, {});
  // Of the two queued draws, the first chose the script and the second is left over, so no draw
  // was taken for a second caller.
  EXPECT_EQ(desk.draws->size(), 1u);
  EXPECT_FALSE(desk.s().incidents.back().duplicateOf);
}

TEST(CallGeneration, LinkedCadsShareOneMasterEvent) {
  Desk desk(services({"AMBULANCE", "POLICE", "FIRE"}));
  std::string source = desk.spawn("stroke");
  std::string police = desk.spawn("fight", source);
  std::string fire = desk.spawn("house_fire", source);
  const Incident& src = desk.inc(source);
  const Incident& pol = desk.inc(police);
  const Incident& fir = desk.inc(fire);
  EXPECT_EQ(src.masterId, "EVT-0001");
  EXPECT_EQ(pol.masterId, "EVT-0001");
  EXPECT_EQ(fir.masterId, "EVT-0001");
  // Linking is mutual across the group: adding the fire CAD to the source also adds it to the
  // police CAD, and the other way round. Each list names its peers in the order they joined and
  // leaves out its own id.
  EXPECT_EQ(src.linkedIds, (std::vector<std::string>{police, fire}));
  EXPECT_EQ(pol.linkedIds, (std::vector<std::string>{source, fire}));
  EXPECT_EQ(fir.linkedIds, (std::vector<std::string>{source, police}));
  EXPECT_EQ(desk.s().nextMasterEvent, 2);
  // The group counts as one multi-agency event however many CADs join it, while each linked CAD
  // adds one to the other counter.
  EXPECT_EQ(desk.s().stats->multiAgencyEvents, 1);
  EXPECT_EQ(desk.s().stats->linkedIncidents, 2);

  EXPECT_EQ(pol.opener, "POLICE linked response requested for existing incident AMB-01001.");
  EXPECT_EQ(pol.address, src.address);
  EXPECT_EQ(pol.status, "LINKED CAD");
  EXPECT_TRUE(pol.answered);
  // A linked CAD starts out answered and connected, without a ringing stage. Deterioration relies
  // on this and treats it like a live caller.
  EXPECT_EQ(pol.lineState, LineState::Connected);
  EXPECT_EQ(pol.callSource, "AGENCY_LINK");
  EXPECT_EQ(lines(pol), std::vector<std::string>{"system: Linked service CAD created from AMB-01001."});
  EXPECT_EQ(pol.cad, "LINKED FROM AMB-01001. " + src.opener);
  // The classification is filled in from the linked script at creation, unlike on a public call,
  // where the handler has to choose it.
  EXPECT_EQ(pol.selectedType, "Public Order / Fight");
  EXPECT_EQ(pol.selectedPriority, "High");
  // The address is the same as that of an open call, but the link is recorded through the master
  // event and not as a duplicate.
  EXPECT_FALSE(pol.duplicateOf);
  EXPECT_EQ(desk.s().log->front(), "19:00:00 LINKED CAD CREATED — FIR-01003");

  // Unknown ids create nothing and spend no serial number.
  SpawnOptions bad;
  bad.linkedTo = "AMB-09999";
  EXPECT_FALSE(spawnIncident(*desk.world, bad));
  // Three incidents were created, 1001 to 1003, so the next number is still 1004 after the refused
  // spawn.
  EXPECT_EQ(desk.s().nextIncidentNumber, 1004);
}

TEST(CallGeneration, CallbackNeedsAnEligibleFirstCall) {
  Desk desk;
  std::string first = desk.spawn("stroke");
  SpawnOptions callback;
  callback.forcedKey = "stroke";
  // A callback is requested by script key, and the engine has to find an earlier call from that
  // script to attach it to. With no eligible one the spawn returns nothing.
  callback.callback = true;
  // Waiting, connected, abandoned or closed first calls cannot be called back.
  EXPECT_FALSE(spawnIncident(*desk.world, callback));
  selectIncident(*desk.world, first);
  EXPECT_FALSE(spawnIncident(*desk.world, callback));
  EXPECT_EQ(desk.s().incidents.size(), 1u);
  // The refused callbacks have spent no serial number, and the one real call used 1001.
  EXPECT_EQ(desk.s().nextIncidentNumber, 1002);
  // Ending an answered call is what makes it eligible: the caller has spoken to control, is off
  // the line, and the incident is still open.
  endCall(*desk.world, first);
  EXPECT_EQ(findCallbackSourceV16(desk.s(), "stroke"), first);
  desk.inc(first).closed = true;
  EXPECT_FALSE(findCallbackSourceV16(desk.s(), "stroke"));
}

// --------------------------------------------------------- deterioration ---

TEST(Deterioration, OutcomeDependsOnTheLine) {
  // The four line situations under test. They differ in whether somebody can report the change
  // now, could ring back, or has never spoken to control.
  enum Line { LIVE, ENDED, NEVER_ANSWERED, LINKED };
  struct {
    Line line;
    const char* key;
    double after;
  } rows[] = {{LIVE, "stroke", 95}, {ENDED, "stroke", 95}, {NEVER_ANSWERED, "stroke", 95}, {LINKED, "collapse", 65}};
  for (const auto& r : rows) {
    Desk desk;
    // A linked CAD needs a source. The source here is a fall, whose script has no deterioration,
    // so every change seen comes from the linked call.
    std::string id = r.line == LINKED ? desk.spawn(r.key, desk.spawn("fall")) : desk.spawn(r.key);
    // The shipped scripts keep their priority; a changed one shows it is applied.
    desk.inc(id).deterioration->priority = "High";
    if (r.line == LIVE || r.line == ENDED) selectIncident(*desk.world, id);
    if (r.line == ENDED) endCall(*desk.world, id);
    // Both sizes are kept from before the run, so the cases below can tell a new incident or a new
    // transcript line from what was already there.
    std::size_t count = desk.s().incidents.size();
    std::size_t said = desk.inc(id).conversation.size();
    // Ends one step before the change is due, at 94.75 s for stroke and 64.75 s for collapse.
    // Together with the single step below, this fixes the moment exactly.
    desk.runFor(r.after - 0.25);
    EXPECT_FALSE(desk.inc(id).deteriorated) << r.key;
    // Empties the effect queue, so the banners read after the next step belong to the
    // deterioration alone.
    desk.banners();
    desk.runFor(0.25);

    const Incident& inc = desk.inc(id);
    const Deterioration& d = *inc.deterioration;
    EXPECT_TRUE(inc.deteriorated);
    EXPECT_EQ(inc.expectedPriority, "High");
    EXPECT_EQ(inc.truth.back(), d.newFacts.back());
    std::vector<std::string> banners = desk.banners();
    switch (r.line) {
      case LIVE:
      case LINKED:
        EXPECT_EQ(lines(inc).back(), "caller: UPDATE: " + d.callback);
        EXPECT_EQ(inc.status, "CALL ACTIVE • CONDITION CHANGED");
        EXPECT_EQ(inc.worldTimeline.back().text, "Caller updated control while remaining on the line: " + d.callback);
        EXPECT_EQ(banners, std::vector<std::string>{id + ": caller reports a change in condition."});
        // The run ticks the clock, so the log shows the delay: 95 s after 19:00:00 is 19:01:35,
        // and 65 s after it is 19:01:05.
        EXPECT_EQ(desk.s().log->front(), "19:0" + std::string(r.line == LIVE ? "1:35 " : "1:05 ") + id +
                                             " — CONDITION CHANGED WHILE CALLER CONNECTED");
        EXPECT_EQ(desk.s().incidents.size(), count);
        break;
      case ENDED: {
        // A caller who has hung up rings back as a new incident. The size is asserted first
        // because back() must be that new call and not the original.
        ASSERT_EQ(desk.s().incidents.size(), count + 1);
        EXPECT_EQ(inc.conversation.size(), said);  // nobody on the line to say it
        const Incident& cb = desk.s().incidents.back();
        EXPECT_EQ(cb.opener, "CALLBACK: " + d.callback);
        EXPECT_EQ(cb.callbackOf, id);
        // The callback is marked as already deteriorated at creation. It comes from the same
        // script, whose timed change would otherwise be still to come.
        EXPECT_TRUE(cb.deteriorated);
        EXPECT_FALSE(cb.answered);
        EXPECT_EQ(cb.lineState, LineState::Ringing);
        EXPECT_EQ(cb.address, inc.address);
        // The callback carries the script's key details, not the new facts.
        EXPECT_EQ(cb.truth.size(), inc.truth.size() - d.newFacts.size());
        EXPECT_EQ(desk.s().stats->callbacks, 1);
        EXPECT_EQ(banners, std::vector<std::string>{"CALLBACK RECEIVED: " + inc.patient + "'s condition has changed."});
        EXPECT_EQ((*desk.s().log)[0], "19:01:35 " + id + " — DISCONNECTED CALLER CALLBACK TRIGGERED");
        break;
      }
      case NEVER_ANSWERED:
        // A caller who has not been answered gets neither an update nor a callback. The change is
        // applied to the incident and leaves just a timeline entry.
        EXPECT_EQ(desk.s().incidents.size(), count);
        EXPECT_TRUE(inc.conversation.empty());
        EXPECT_EQ(inc.worldTimeline.back().text,
                  "Condition changed, but no connected caller was available to update control.");
        EXPECT_TRUE(banners.empty());
        break;
    }
    // It happens once, and callbacks never deteriorate themselves.
    std::size_t after = desk.s().incidents.size();
    // 300 s is well past the longest delay in the table, so a second change on the original or one
    // on its callback would add an incident in this time.
    desk.runFor(300);
    EXPECT_EQ(desk.s().incidents.size(), after) << r.key;
  }
}

TEST(Deterioration, SecondCallersAndScriptsWithoutItNeverChange) {
  Desk desk;
  std::string fall = desk.spawn("fall");  // no deterioration in the script
  desk.script({0.0, 0.0});
  // The stroke script does deteriorate after 95 s, but here it is spawned as a second caller for
  // the fall, and that is what must hold the change back.
  std::string second = desk.spawn("stroke");
  ASSERT_EQ(desk.inc(second).duplicateOf, fall);
  selectIncident(*desk.world, fall);
  endCall(*desk.world, fall);
  selectIncident(*desk.world, second);
  // Both calls are answered and then ended, the state in which an ordinary stroke call would ring
  // back. The 200 s run is therefore long enough to show that neither does.
  endCall(*desk.world, second);
  desk.runFor(200);
  EXPECT_EQ(desk.s().incidents.size(), 2u);
  EXPECT_FALSE(desk.inc(second).deteriorated);
  EXPECT_FALSE(desk.inc(fall).deteriorated);
}

// ------------------------------------------------- abandonment, redials ---

TEST(Abandonment, WaitingCallersHangUpAtAChanceScaledBySpeed) {
  // The chance for each step is 0.0005 times the speed, compared strictly. At speed 8 the limit is
  // 0.004, so 0.0039 abandons and 0.004 does not. The last row shows that speed 0 is treated as 1
  // and doesn't reduce the chance to nothing.
  struct {
    int speed;
    double draw;
    bool abandons;
  } rows[] = {{1, 0.00049, true}, {1, 0.0005, false}, {8, 0.0039, true}, {8, 0.004, false}, {0, 0.00049, true}};
  for (const auto& r : rows) {
    Desk desk;
    std::string id = desk.spawn("stroke");
    desk.s().speed = r.speed;
    desk.s().shiftElapsed = 90;  // not yet more than 90 s: no draw
    desk.script({r.draw});
    updateAbandonment(*desk.world);
    EXPECT_FALSE(desk.inc(id).abandoned);
    // The queued draw is still there, so a wait of exactly 90 s was not tested at all. Without
    // this check an unlucky draw would look the same as no draw.
    ASSERT_EQ(desk.draws->size(), 1u);
    desk.s().shiftElapsed = 90.25;
    updateAbandonment(*desk.world);
    const Incident& inc = desk.inc(id);
    EXPECT_EQ(inc.abandoned, r.abandons) << r.speed << " " << r.draw;
    if (!r.abandons) continue;
    EXPECT_TRUE(inc.ended);
    EXPECT_EQ(inc.lineState, LineState::Disconnected);
    EXPECT_EQ(inc.status, "ABANDONED");
    EXPECT_EQ(inc.redialCreated, false);
    EXPECT_EQ(desk.s().stats->callsAbandoned, 1);
    EXPECT_EQ(desk.s().log->front(), "19:00:00 AMB-01001 — CALLER ABANDONED / REDIAL POSSIBLE");
  }
  // Answered and neighbour-handled calls are not waiting.
  Desk desk;
  std::string answered = desk.spawn("stroke");
  selectIncident(*desk.world, answered);
  std::string remote = desk.spawn("bee");
  desk.inc(remote).remoteHandled = true;
  desk.s().shiftElapsed = 500;
  desk.script({0.0, 0.0});
  updateAbandonment(*desk.world);
  // Both draws remain after 500 s, so neither call was considered: one is answered and the other
  // belongs to a neighbouring centre.
  EXPECT_EQ(desk.draws->size(), 2u);
}

TEST(Abandonment, RedialStartsWithoutTheAbandonedCallsSavedCad) {
  Desk desk;
  std::string id = desk.spawn("stroke");
  // The form starts from the incident's current values, so the test sets just the three fields
  // that the handler fills in.
  CadForm form = cadFormFor(desk.inc(id));
  form.type = "Stroke / CVA";
  form.priority = "Critical";
  form.cad = "Facial droop, slurred speech.";
  ASSERT_EQ(saveCad(*desk.world, form).outcome, CadSaveOutcome::Saved);
  // Makes sure there is feedback to lose. Without this, the empty text checked on the redial would
  // prove nothing.
  ASSERT_NE(cadFeedback(desk.inc(id))["text"], "");
  // Marks the call abandoned directly, which avoids the waiting time and the draws that the normal
  // path needs.
  desk.inc(id).abandoned = true;

  auto redialId = v22CreateRedial(*desk.world, id);
  ASSERT_TRUE(redialId);
  const Incident& redial = desk.inc(*redialId);
  // A redial is built from the abandoned incident, but the record of its last saved CAD must not
  // come along. Otherwise an identical form on the redial would count as already saved.
  EXPECT_FALSE(redial.lastCadSignature);
  EXPECT_EQ(cadFeedback(redial)["text"], "");
  // The handler records the same classification on the redial: it is saved
  // and graded, not taken for an unchanged CAD.
  const int updates = desk.s().stats->cadUpdates;
  form.incidentId = *redialId;
  EXPECT_EQ(saveCad(*desk.world, form).outcome, CadSaveOutcome::Saved);
  EXPECT_EQ(desk.s().stats->cadUpdates, updates + 1);
  EXPECT_EQ(desk.inc(*redialId).selectedType, "Stroke / CVA");
}

TEST(Abandonment, RedialComesThirtyToNinetySecondsLater) {
  for (double draw : {0.0, 0.5, 0.999}) {
    Desk desk;
    std::string id = desk.spawn("stroke");
    // Neither value comes from the script. Finding both on the redial shows that it copies the
    // abandoned incident as it stands and doesn't start afresh from the catalogue.
    desk.inc(id).truth.push_back("worsening weakness");
    desk.inc(id).deteriorated = true;
    desk.s().shiftElapsed = 100;
    // The first draw makes the caller hang up, and the second sets the delay within the 30 to 90 s
    // range.
    desk.script({0.0, draw});
    updateAbandonment(*desk.world);
    // Hanging up at 100 s with a draw of 0.5 gives 100 + 30 + 30 = 160 s.
    double due = 100 + 30 + draw * 60;
    ASSERT_DOUBLE_EQ(*desk.inc(id).redialDue, due);
    desk.s().shiftElapsed = due - 0.25;
    updateAbandonment(*desk.world);
    EXPECT_EQ(desk.s().incidents.size(), 1u);
    desk.banners();
    desk.s().shiftElapsed = due;
    updateAbandonment(*desk.world);
    ASSERT_EQ(desk.s().incidents.size(), 2u) << draw;

    const Incident& abandoned = desk.inc(id);
    const Incident& redial = desk.s().incidents.back();
    // Copied by value because more incidents are added below, so the later comparison doesn't
    // depend on a reference into the incident list.
    const std::string opener = abandoned.opener;
    EXPECT_EQ(abandoned.redialCreated, true);
    EXPECT_EQ(redial.id, "AMB-01002");
    EXPECT_EQ(redial.redialOf, id);
    EXPECT_EQ(redial.opener, "REDIAL: " + abandoned.opener);
    EXPECT_EQ(redial.expectedType, abandoned.expectedType);
    EXPECT_EQ(redial.expectedPriority, abandoned.expectedPriority);
    EXPECT_EQ(redial.address, abandoned.address);
    EXPECT_EQ(redial.truth, abandoned.truth);
    EXPECT_TRUE(redial.deteriorated);
    EXPECT_EQ(redial.worldTimeline.size(), abandoned.worldTimeline.size());
    EXPECT_DOUBLE_EQ(redial.createdAt, due);
    EXPECT_EQ(redial.status, "REDIAL WAITING");
    EXPECT_EQ(redial.lineState, LineState::Ringing);
    EXPECT_FALSE(redial.abandoned || redial.ended || redial.answered);
    // The due time of the abandoned call must not be copied, as it would describe a redial of the
    // redial before that caller has even hung up.
    EXPECT_FALSE(redial.redialDue);
    EXPECT_EQ(redial.routingService, "AMBULANCE");
    EXPECT_EQ(redial.gatewayPending, false);
    EXPECT_EQ(desk.s().stats->redials, 1);
    EXPECT_EQ(desk.s().stats->callsReceived, 2);
    EXPECT_EQ(desk.banners(), std::vector<std::string>{"REDIAL RECEIVED: " + abandoned.address});
    // Dropping nine characters removes the "HH:MM:SS " prefix, so the check concerns the wording
    // and not the clock.
    EXPECT_EQ(desk.s().log->front().substr(9), "AMB-01002 — CALLER REDIALLED AFTER AMB-01001 ABANDONED");

    // Once only; an abandoned redial redials again.
    updateAbandonment(*desk.world);
    EXPECT_EQ(desk.s().incidents.size(), 2u);
    // The redial's own wait starts at its creation, so at 91 s it is past the 90 s limit. The two
    // zero draws make it hang up and set the shortest delay of 30 s, which is why the next redial
    // is due at 121 s.
    desk.s().shiftElapsed = due + 91;
    desk.script({0.0, 0.0});
    updateAbandonment(*desk.world);
    desk.s().shiftElapsed = due + 121;
    updateAbandonment(*desk.world);
    ASSERT_EQ(desk.s().incidents.size(), 3u);
    EXPECT_EQ(desk.s().incidents.back().opener, "REDIAL: REDIAL: " + opener);
    EXPECT_EQ(desk.s().incidents.back().redialOf, "AMB-01002");
    EXPECT_EQ(desk.s().stats->redials, 2);
  }
}

// ------------------------------------------------------------- routing ---

TEST(IntelligentRouting, QueuePressureSwitchesItOnOncePerShift) {
  // Routing comes on with four waiting calls or an oldest wait of 75 s. In the second row three
  // calls wait and the oldest is at 74.75 s, so both tests just fail.
  struct {
    int waiting;
    double oldestWait;
    bool answeredExtra;
    bool activates;
  } rows[] = {{4, 10, false, true}, {3, 74.75, true, false}, {1, 75, false, true}, {3, 10, true, false}};
  for (const auto& r : rows) {
    Desk desk;
    desk.s().shiftElapsed = 200;
    // The first call gets the wait given in the row and the others get 1 s, so that one call alone
    // decides the oldest wait.
    for (int i = 0; i < r.waiting; ++i) desk.inc(desk.spawn("fall")).createdAt = 200 - (i == 0 ? r.oldestWait : 1);
    if (r.answeredExtra) {
      std::string answered = desk.spawn("bee");
      // This call is 200 s old and brings the total to four, so it would trip both limits if
      // answered calls were counted as waiting.
      desk.inc(answered).createdAt = 0;
      selectIncident(*desk.world, answered);
    }
    desk.banners();
    updateIntelligentRouting(*desk.world, 0.25);
    EXPECT_EQ(desk.s().intelligentRouting, r.activates) << r.waiting << " " << r.oldestWait;
    EXPECT_EQ(desk.s().autoRoutingActivated, r.activates);
    if (!r.activates) continue;
    EXPECT_EQ(desk.banners(), std::vector<std::string>{
                                  "Intelligent Routing Protocol automatically activated due to queue pressure."});
    EXPECT_EQ(desk.s().log->front().substr(9), "INTELLIGENT ROUTING PROTOCOL AUTO-ACTIVATED");

    // Switched off by the player, it stays off for the rest of the shift.
    toggleIntelligentRouting(*desk.world);
    // The queue is still just as long when the player switches routing off. The flag for the
    // earlier activation is what keeps the next update from turning it on again.
    EXPECT_EQ(desk.banners(), std::vector<std::string>{"Intelligent Routing Protocol OFF."});
    EXPECT_EQ(desk.s().log->front().substr(9), "INTELLIGENT ROUTING DEACTIVATED BY CONTROL");
    updateIntelligentRouting(*desk.world, 0.25);
    EXPECT_FALSE(desk.s().intelligentRouting);
    EXPECT_TRUE(desk.banners().empty());
  }
  // The overflow scenario starts with routing on, so only a player who
  // switches it off can see the automatic activation.
  Desk desk(scenario("overflow"));
  EXPECT_TRUE(desk.s().intelligentRouting);
  toggleIntelligentRouting(*desk.world);
  for (int i = 0; i < 4; ++i) desk.spawn("fall");
  desk.banners();
  updateIntelligentRouting(*desk.world, 0.25);
  EXPECT_TRUE(desk.s().intelligentRouting);
  EXPECT_EQ(desk.banners().front(), "Intelligent Routing Protocol automatically activated due to queue pressure.");
}

TEST(IntelligentRouting, FreeCentresTakeTheLongestWaitingCall) {
  // The limit is 0.035 for a quarter-second step and 0.14 at four times the speed, where the step
  // passed in is a full second. Each pair of rows lies on either side of its limit.
  struct {
    int speed;
    double draw;
    bool taken;
  } rows[] = {{1, 0.0349, true}, {1, 0.035, false}, {4, 0.139, true}, {4, 0.14, false}};
  for (const auto& r : rows) {
    Desk desk;
    desk.s().intelligentRouting = true;
    desk.s().speed = r.speed;
    std::string later = desk.spawn("fall");
    std::string earlier = desk.spawn("stroke");
    // Makes the call that was spawned second the one that has waited longest, so the choice must
    // follow the creation time and not the position in the list.
    desk.inc(earlier).createdAt = -5;
    desk.script({r.draw});
    updateIntelligentRouting(*desk.world, 0.25 * r.speed);
    const Incident& inc = desk.inc(earlier);
    EXPECT_EQ(inc.remoteHandled, r.taken) << r.speed << " " << r.draw;
    EXPECT_FALSE(desk.inc(later).remoteHandled);
    if (!r.taken) continue;
    EXPECT_TRUE(inc.answered);
    // All centres are empty at this point, and the first in the list wins a tie on load.
    EXPECT_EQ(inc.status, "REMOTE HANDLED — Gloucestershire Control");
    EXPECT_EQ(inc.selectedType, "Stroke / CVA");
    EXPECT_EQ(inc.selectedPriority, "Critical");
    // The centre does the handler's work: it sets the type and priority and writes the CAD text,
    // so local dispatch gets a complete record.
    EXPECT_EQ(inc.cad, "REMOTE CENTRE CAD: " + inc.opener + " Patient " + inc.patient + ", age 59.");
    EXPECT_EQ(desk.s().neighbourCentres[0]["load"], 1);
    EXPECT_EQ(desk.s().stats->remoteHandled, 1);
    EXPECT_EQ(desk.banners(), std::vector<std::string>{
                                  "Gloucestershire Control has answered AMB-01002; local dispatch responsibility retained."});
    EXPECT_EQ(desk.s().log->front().substr(9),
              "AMB-01002 ANSWERED BY GLOUCESTERSHIRE CONTROL — CAD PASSED TO LOCAL DISPATCH");
    // Next: Gloucestershire keeps its call (shedding draw 0.5); the lowest
    // load is now Wiltshire's, first of the empty centres.
    desk.script({0.5, 0.0});
    updateIntelligentRouting(*desk.world, 0.25);
    EXPECT_EQ(desk.inc(later).status, "REMOTE HANDLED — Wiltshire Control");
    EXPECT_EQ(desk.s().neighbourCentres[1]["load"], 1);
  }
}

TEST(IntelligentRouting, EqualWaitsGoInQueueOrder) {
  Desk desk;
  desk.s().intelligentRouting = true;
  std::string first = desk.spawn("fall");
  desk.spawn("bee");
  desk.script({0.0});
  updateIntelligentRouting(*desk.world, 0.25);
  // Both calls were created at the same moment, so the tie goes to the one that stands first in
  // the incident list.
  EXPECT_TRUE(desk.inc(first).remoteHandled);
  EXPECT_FALSE(desk.s().incidents[1].remoteHandled);
}

TEST(IntelligentRouting, CentresShedCallsAndFullCentresTakeNone) {
  Desk desk;
  desk.s().intelligentRouting = true;
  Json& centres = desk.s().neighbourCentres;
  for (auto& c : centres) {
    // Every centre is filled to its capacity but still labelled available, so the update has to
    // work out the busy status from the load.
    c["load"] = c["capacity"];
    c["status"] = "AVAILABLE";
  }
  desk.spawn("fall");
  // Nobody sheds (one draw per loaded centre) and nobody is free: no take draw.
  desk.script({0.5, 0.5, 0.5, 0.5, 0.0});
  updateIntelligentRouting(*desk.world, 0.25);
  // Four draws went on the four centres' chances to shed a call. The leftover 0.0 would have let a
  // centre take the call, so its being unused shows that capacity is checked before the draw.
  EXPECT_EQ(desk.draws->size(), 1u);
  EXPECT_FALSE(desk.s().incidents[0].remoteHandled);
  for (const auto& c : centres) EXPECT_EQ(c["status"], "BUSY") << c;
  // Gloucestershire sheds one (0.0 < 0.002) and is then free to take the call.
  desk.draws->clear();
  desk.script({0.0, 0.5, 0.5, 0.5, 0.0});
  updateIntelligentRouting(*desk.world, 0.25);
  EXPECT_TRUE(desk.draws->empty());
  EXPECT_EQ(centres[0]["status"], "AVAILABLE");
  // One call was shed and one taken, so the load is back at the level it started from. The status
  // still reads available because it was settled before the new call was taken.
  EXPECT_EQ(centres[0]["load"], 3);
  EXPECT_EQ(desk.s().incidents[0].status, "REMOTE HANDLED — Gloucestershire Control");
}

// --------------------------------------------------------- call handling ---

TEST(CallHandling, SelectingAnswersAWaitingCallOnce) {
  Desk desk;
  std::string id = desk.spawn("stroke");
  ASSERT_TRUE(selectIncident(*desk.world, id));
  const Incident& inc = desk.inc(id);
  EXPECT_EQ(desk.s().selectedIncidentId, id);
  EXPECT_TRUE(inc.answered);
  EXPECT_EQ(inc.status, "CALL ACTIVE");
  EXPECT_EQ(inc.lineState, LineState::Connected);
  EXPECT_EQ(lines(inc), std::vector<std::string>{"caller: " + inc.opener});
  EXPECT_EQ(desk.s().log->front(), "19:00:00 AMB-01001 — CALL ANSWERED");
  // A second selection must not repeat the opener in the transcript or count the answer again.
  selectIncident(*desk.world, id);
  EXPECT_EQ(inc.conversation.size(), 1u);
  EXPECT_EQ(desk.s().stats->callsAnswered, 1);

  // Answered by a colleague: connects here, not counted again.
  std::string colleague = desk.spawn("bee");
  // Sets just the answered flag, as if the call had been picked up elsewhere. Selecting it
  // connects the line but adds no opener, because the answering step is skipped.
  desk.inc(colleague).answered = true;
  selectIncident(*desk.world, colleague);
  EXPECT_EQ(desk.inc(colleague).lineState, LineState::Connected);
  EXPECT_TRUE(desk.inc(colleague).conversation.empty());
  EXPECT_EQ(desk.s().stats->callsAnswered, 1);

  // An abandoned call is selected but never answered.
  std::string abandoned = desk.spawn("fall");
  desk.inc(abandoned).abandoned = desk.inc(abandoned).ended = true;
  // Clears the line state, so selecting the call has to derive it again from the flags, and an
  // abandoned call comes out as disconnected.
  desk.inc(abandoned).lineState = {};
  selectIncident(*desk.world, abandoned);
  EXPECT_EQ(desk.s().selectedIncidentId, abandoned);
  EXPECT_FALSE(desk.inc(abandoned).answered);
  EXPECT_EQ(desk.inc(abandoned).lineState, LineState::Disconnected);
}

TEST(CallHandling, NeighbourHandledCallsGetTheTransferLinesOnce) {
  Desk desk;
  std::string id = desk.spawn("stroke");
  desk.s().intelligentRouting = true;
  desk.script({0.0});
  updateIntelligentRouting(*desk.world, 0.25);
  ASSERT_TRUE(desk.inc(id).remoteHandled);
  selectIncident(*desk.world, id);
  // Selected twice on purpose: the two transfer lines must appear once, although the call is
  // already marked as answered before the first selection.
  selectIncident(*desk.world, id);
  EXPECT_EQ(lines(desk.inc(id)),
            (std::vector<std::string>{"system: Call already answered by neighbouring control centre. CAD has been "
                                      "transferred to local dispatch.",
                                      "caller: " + desk.inc(id).opener}));
  EXPECT_EQ(desk.s().stats->callsAnswered, 0);
  // Nobody can be questioned on it.
  EXPECT_FALSE(askQuestion(*desk.world, id, "pain"));
  // Routing the call queued a banner of its own earlier, so only the last one is compared.
  EXPECT_EQ(desk.banners().back(), "The caller is no longer connected.");
  EXPECT_TRUE(desk.panel("call")["active"]["questions"].empty());
  EXPECT_EQ(desk.panel("call")["duplicateBadge"], "REMOTE CAD");
}

TEST(CallHandling, QuestionButtonsShowTheNextSixUnasked) {
  Desk desk;
  std::string id = desk.spawn("stroke");
  EXPECT_FALSE(askQuestion(*desk.world, id, "pain"));  // still ringing
  EXPECT_EQ(desk.banners(), std::vector<std::string>{"The caller is no longer connected."});
  selectIncident(*desk.world, id);
  // Builds the panel afresh on each use, so it shows the questions left at that moment. It also
  // checks that each listed button is enabled.
  auto keys = [&] {
    std::vector<std::string> out;
    Json panel = desk.panel("call");
    for (const auto& b : panel["active"]["questions"]) {
      EXPECT_TRUE(b["enabled"].get<bool>());
      out.push_back(b["key"]);
    }
    return out;
  };
  EXPECT_EQ(keys(), (std::vector<std::string>{"responsive", "breathing", "pain", "history", "face", "arms"}));
  EXPECT_EQ(desk.panel("call")["active"]["questions"][2]["label"], "Is he in pain?");
  ASSERT_TRUE(askQuestion(*desk.world, id, "pain"));
  // The script has seven questions and six are shown. Asking about pain removes that button and
  // lets the seventh, age, move in at the end.
  EXPECT_EQ(keys(), (std::vector<std::string>{"responsive", "breathing", "history", "face", "arms", "age"}));
  // When a wording is passed in, it replaces the script's label in the transcript. The answer
  // still comes from the key.
  askQuestion(*desk.world, id, "face", std::string("Does his face look right?"));
  askQuestion(*desk.world, id, "pain");
  const Incident& inc = desk.inc(id);
  auto all = lines(inc);
  // Skips the first line, which is the caller's opener from when the call was answered.
  std::vector<std::string> said(all.begin() + 1, all.end());
  EXPECT_EQ(said, (std::vector<std::string>{"operator: Is he in pain?", "caller: No pain.",
                                            "operator: Does his face look right?",
                                            "caller: His face looks slightly uneven on one side.",
                                            "operator: Is he in pain?", "caller: No pain."}));
  EXPECT_EQ(inc.askedKeys, (std::vector<std::string>{"pain", "face"}));
  // Repeating a question counts again in the statistics, while the list of asked keys holds each
  // key once.
  EXPECT_EQ(desk.s().stats->questionsAsked, 3);
  EXPECT_FALSE(askQuestion(*desk.world, id, "shoe size"));
  EXPECT_EQ(desk.s().stats->questionsAsked, 3);
}

TEST(CallHandling, FreeQuestionsMatchTheFirstNeedleInScriptOrder) {
  // A needle matches anywhere in the lowercased text, even inside a word: "damage" contains "age"
  // and so gets the age answer. If several match, the script's order decides. The first row
  // mentions breathing before conscious, yet conscious comes first in the script and wins.
  struct {
    const char* text;
    const char* handlerLine;
    const char* answer;
    const char* key;  // null: no match
  } rows[] = {
      {"is he breathing and conscious", "is he breathing and conscious", "Yes. He is responsive, but frightened.",
       "responsive"},
      {"  Can he lift his ARMS?  ", "Can he lift his ARMS?", "One arm seems weaker than the other.", "arms"},
      {"Is there any damage?", "Is there any damage?", "He is 59.", "age"},
      {"Has he had a STROKE before", "Has he had a STROKE before", "Yes. He has had a stroke before.", "history"},
      {"what colour is his car", "what colour is his car", UNKNOWN_ANSWER, nullptr},
  };
  for (const auto& r : rows) {
    Desk desk;
    std::string id = desk.spawn("stroke");
    selectIncident(*desk.world, id);
    ASSERT_TRUE(askFreeQuestion(*desk.world, id, r.text)) << r.text;
    const Incident& inc = desk.inc(id);
    auto said = lines(inc);
    ASSERT_EQ(said.size(), 3u);
    EXPECT_EQ(said[1], std::string("operator: ") + r.handlerLine);
    EXPECT_EQ(said[2], std::string("caller: ") + r.answer);
    // An unmatched question still gets a reply and still counts as asked, but marks no key, so no
    // button disappears.
    EXPECT_EQ(inc.askedKeys, r.key ? std::vector<std::string>{r.key} : std::vector<std::string>{}) << r.text;
    EXPECT_EQ(desk.s().stats->questionsAsked, 1);
  }
  // Blank text does nothing; asking an asked question again counts again.
  Desk desk;
  std::string id = desk.spawn("stroke");
  selectIncident(*desk.world, id);
  EXPECT_FALSE(askFreeQuestion(*desk.world, id, "   "));
  askQuestion(*desk.world, id, "responsive");
  // Matches the same key through "conscious", so the count rises to two while the key stays listed
  // once.
  askFreeQuestion(*desk.world, id, "Is he awake? Conscious?");
  EXPECT_EQ(desk.s().stats->questionsAsked, 2);
  EXPECT_EQ(desk.inc(id).askedKeys, std::vector<std::string>{"responsive"});
  // One of seven questions is used up, so the remaining six all fit and age takes the last place.
  EXPECT_EQ(desk.panel("call")["active"]["questions"].size(), 6u);
  EXPECT_EQ(desk.panel("call")["active"]["questions"][5]["key"], "age");
}

TEST(CallHandling, EndingChangesOnlyAPlainCallActiveStatus) {
  struct {
    const char* before;
    const char* after;
  } rows[] = {{"CALL ACTIVE", "CAD OPEN • CALL DISCONNECTED"},
              {"CALL ACTIVE • CONDITION CHANGED", "CALL ACTIVE • CONDITION CHANGED"},
              {"UNIT ASSIGNED", "UNIT ASSIGNED"}};
  const std::string reason = "Call ended / caller disconnected. Incident remains open on CAD.";
  for (const auto& r : rows) {
    Desk desk;
    std::string id = desk.spawn("stroke");
    selectIncident(*desk.world, id);
    // Sets the status by hand after answering. A status that says more than that the call is
    // active must survive the hang-up, or dispatch would lose it.
    desk.inc(id).status = r.before;
    ASSERT_TRUE(endCall(*desk.world, id));
    const Incident& inc = desk.inc(id);
    EXPECT_EQ(inc.status, r.after);
    EXPECT_EQ(inc.lineState, LineState::Disconnected);
    EXPECT_TRUE(inc.ended);
    EXPECT_EQ(lines(inc).back(), "system: " + reason);
    EXPECT_EQ(inc.worldTimeline.back().kind, "evolution");
    EXPECT_EQ(inc.worldTimeline.back().text, reason);
    desk.banners();
    EXPECT_FALSE(endCall(*desk.world, id));
    EXPECT_EQ(desk.banners(), std::vector<std::string>{"This call is already disconnected."});
    // The opener and one disconnect line. The refused second attempt added nothing.
    EXPECT_EQ(inc.conversation.size(), 2u);
    Json call = desk.panel("call")["active"];
    EXPECT_EQ(call["endButton"], (Json{{"label", "CALL DISCONNECTED"}, {"enabled", false}}));
    EXPECT_FALSE(call["freeQuestion"]["enabled"].get<bool>());
    EXPECT_TRUE(call["questions"].empty());
  }
  // Disconnecting an already disconnected line changes nothing.
  Desk desk;
  std::string id = desk.spawn("stroke");
  // Calls the lower-level step directly, without the check in endCall that refuses a disconnected
  // line, to show that it guards against this itself.
  desk.inc(id).lineState = LineState::Disconnected;
  disconnectCallerV16(*desk.world, id);
  EXPECT_TRUE(desk.inc(id).conversation.empty());
  EXPECT_FALSE(desk.inc(id).ended);
}

TEST(CallHandling, NextOpenCallSkipsClosedAndAbandonedAndWraps) {
  Desk desk;
  EXPECT_FALSE(nextOpenCall(*desk.world));
  std::string a = desk.spawn("stroke");
  std::string b = desk.spawn("bee");
  std::string c = desk.spawn("fall");
  std::string d = desk.spawn("rtc");
  desk.inc(b).abandoned = true;
  desk.inc(d).closed = true;
  EXPECT_EQ(nextOpenCall(*desk.world), a);
  // The search starts after the selected call, so it passes over the abandoned second call and
  // lands on the third. The next step skips the closed fourth call and wraps round to the first.
  EXPECT_EQ(nextOpenCall(*desk.world), c);
  EXPECT_EQ(nextOpenCall(*desk.world), a);
  // Moving to a call answers it, just as selecting it does.
  EXPECT_TRUE(desk.inc(c).answered);
}

TEST(LineStates, NormaliseTalkAndCallbackRules) {
  // A state that is already set is kept, even if the flags disagree. An empty one is derived:
  // ended or abandoned gives disconnected, otherwise answered gives connected, and the rest ring.
  // Talking needs a connected line that is not handled remotely. A callback needs an answered,
  // disconnected and not abandoned call.
  struct {
    bool answered, ended, abandoned, remote;
    const char* given;
    const char* normalised;
    bool talk, callback;
  } rows[] = {
      {false, false, false, false, "", "RINGING", false, false},
      {true, false, false, false, "", "CONNECTED", true, false},
      {true, true, false, false, "", "DISCONNECTED", false, true},
      {false, false, true, false, "", "DISCONNECTED", false, false},
      {true, false, false, true, "", "CONNECTED", false, false},
      {true, false, false, false, "RINGING", "RINGING", false, false},
      {true, false, false, false, "DISCONNECTED", "DISCONNECTED", false, true},
      {true, true, true, false, "", "DISCONNECTED", false, false},
  };
  for (const auto& r : rows) {
    Incident inc;
    inc.answered = r.answered;
    inc.ended = r.ended;
    inc.abandoned = r.abandoned;
    inc.remoteHandled = r.remote;
    inc.lineState = OpenEnum<LineState>::fromText(r.given);
    normaliseLineState(inc);
    EXPECT_EQ(inc.lineState.text(), r.normalised);
    EXPECT_EQ(canTalkToCallV16(inc), r.talk) << r.normalised;
    EXPECT_EQ(callbackEligibleV16(inc), r.callback) << r.normalised;
  }
}

// ---------------------------------------------------------------- panels ---

TEST(CallPanels, QueueListsOpenCallsOldestFirst) {
  Desk desk(services({"AMBULANCE", "FIRE"}));
  std::string fire = desk.spawn("house_fire");
  std::string gateway = desk.spawn("fall");
  std::string closed = desk.spawn("bee");
  std::string older = desk.spawn("stroke");
  desk.inc(gateway).gatewayPending = true;
  desk.inc(closed).closed = true;
  // A negative creation time puts this call first, although it was spawned last. At 75 s elapsed
  // its wait is 105 s, shown as 01:45.
  desk.inc(older).createdAt = -30;
  desk.s().shiftElapsed = 75;
  selectIncident(*desk.world, fire);
  Json q = desk.panel("queue");
  // The closed call is left out, while the answered one stays in the queue, since an incident
  // remains listed until it is closed.
  EXPECT_EQ(q["count"], 3);
  ASSERT_EQ(q["cards"].size(), 3u);
  EXPECT_EQ(q["cards"][0]["id"], older);
  EXPECT_EQ(q["cards"][0]["wait"], "01:45");
  const Json& f = q["cards"][1];
  EXPECT_EQ(f["id"], fire);
  EXPECT_EQ(f["serviceBadge"], "FIRE");
  // A longer opener is cut after 76 characters, even in the middle of a word, and an ellipsis is
  // added.
  EXPECT_EQ(f["preview"], "There's smoke pouring from an upstairs window and someone is shouting that a…");
  EXPECT_EQ(f["status"], "CALL ACTIVE");
  EXPECT_TRUE(f["selected"].get<bool>());
  const Json& g = q["cards"][2];
  EXPECT_EQ(g["serviceBadge"], "999");
  // A call still at the gateway hides its service and its opener, because it has not been routed
  // yet.
  EXPECT_EQ(g["preview"], "999 call awaiting service routing");
  EXPECT_TRUE(g["gateway"].get<bool>());
  EXPECT_FALSE(g["selected"].get<bool>());
  // An opener of exactly 76 characters is shown whole.
  desk.inc(older).opener = std::string(76, 'x');
  EXPECT_EQ(desk.panel("queue")["cards"][0]["preview"], std::string(76, 'x'));
}

TEST(CallPanels, CallHandlerShowsTheSelectedCall) {
  Desk desk;
  Json empty = desk.panel("call");
  EXPECT_EQ(empty["title"], "CALL HANDLER");
  EXPECT_EQ(empty["placeholder"], "Select a waiting call.");
  EXPECT_TRUE(empty["active"].is_null());
  EXPECT_EQ(empty["lineState"], "");

  std::string first = desk.spawn("stroke");
  // Makes the next call a second caller for the stroke, which gives the panel a duplicate badge
  // and the first call's address to show.
  desk.script({0.0, 0.0});
  std::string second = desk.spawn("bee");
  selectIncident(*desk.world, second);
  askFreeQuestion(*desk.world, second, "Any rash?");
  desk.s().shiftElapsed = 61;
  Json call = desk.panel("call");
  EXPECT_TRUE(call["placeholder"].is_null());
  EXPECT_EQ(call["duplicateBadge"], "POSS DUP " + first);
  EXPECT_EQ(call["lineState"], "CONNECTED");
  const Json& a = call["active"];
  EXPECT_EQ(a["id"], second);
  EXPECT_EQ(a["location"], desk.inc(first).address);
  EXPECT_EQ(a["callAge"], "01:01");
  EXPECT_EQ(a["conversation"][0]["speaker"], "CALLER");
  // The transcript stores the speaker as "operator", and the panel turns it into the displayed
  // name.
  EXPECT_EQ(a["conversation"][1], (Json{{"speaker", "CALL HANDLER"}, {"text", "Any rash?"}}));
  EXPECT_EQ(a["endButton"], (Json{{"label", "END / PARK CALL"}, {"enabled", true}}));
  EXPECT_TRUE(a["freeQuestion"]["enabled"].get<bool>());
  endCall(*desk.world, second);
  EXPECT_EQ(desk.panel("call")["active"]["conversation"].back()["speaker"], "SYSTEM");

  // Clears the duplicate link before setting the callback link, so that the badge has just one
  // reason to appear.
  desk.inc(second).duplicateOf.reset();
  desk.inc(second).callbackOf = first;
  EXPECT_EQ(desk.panel("call")["duplicateBadge"], "CALLBACK " + first);
}

TEST(CallPanels, NetworkShowsTheProtocolAndEachCentre) {
  Desk desk;
  Json off = desk.panel("network");
  EXPECT_EQ(off["routingButton"], (Json{{"label", "INTELLIGENT ROUTING: OFF"}, {"active", false}}));
  EXPECT_EQ(off["cards"][0]["name"], "LOCAL PROTOCOL");
  EXPECT_EQ(off["cards"][0]["status"], "STANDBY");
  EXPECT_EQ(off["cards"][0]["text"], "Routes unanswered 999 calls to neighbouring control centres when capacity exists.");
  // One card for the protocol itself, followed by the four neighbouring centres.
  ASSERT_EQ(off["cards"].size(), 5u);
  EXPECT_EQ(off["cards"][4]["name"], "Devon Control");
  EXPECT_EQ(off["cards"][4]["text"], "Call handling load: 0/2");
  toggleIntelligentRouting(*desk.world);
  EXPECT_EQ(desk.banners(), std::vector<std::string>{"Intelligent Routing Protocol ON."});
  EXPECT_EQ(desk.s().log->front().substr(9), "INTELLIGENT ROUTING ACTIVATED BY CONTROL");
  Json on = desk.panel("network");
  EXPECT_EQ(on["routingButton"], (Json{{"label", "INTELLIGENT ROUTING: ON"}, {"active", true}}));
  EXPECT_EQ(on["cards"][0]["status"], "ACTIVE");
}

// ------------------------------------------------------------ operations ---

TEST(CallOperations, DriveACallAndRefuseBadArguments) {
  auto engine = makeEngine(9);
  ok(*engine, "prepareCustom");
  ok(*engine, "startShift");
  // These run while no call is selected, so operations that fall back on the selected call must
  // refuse. Unknown ids and values of the wrong type are refused as well.
  struct {
    const char* op;
    Json args;
    const char* error;
  } rows[] = {
      {"selectIncident", Json::object(), "No call is selected; give 'id'."},
      {"selectIncident", {{"id", "AMB-09999"}}, "Unknown incident: AMB-09999."},
      {"selectIncident", {{"id", 7}}, "Argument 'id' must be a text."},
      {"askQuestion", {{"key", "pain"}}, "No call is selected; give 'incidentId'."},
      {"endCall", Json::object(), "No call is selected"},
      {"spawnIncident", {{"forcedKey", 3}}, "Argument 'forcedKey' must be a text."},
  };
  for (const auto& r : rows) {
    Json answer = engine->run(r.op, r.args);
    ASSERT_FALSE(answer["ok"].get<bool>()) << r.op;
    // Looks for the text inside the error instead of comparing it whole, since the endCall row
    // gives just the start of its message.
    EXPECT_NE(answer["error"].get<std::string>().find(r.error), std::string::npos) << answer;
  }
  std::string id = ok(*engine, "spawnIncident", {{"forcedKey", "stroke"}})["incidentId"];
  // The refused spawn above spent no serial number, so the first real call still gets 1001.
  EXPECT_EQ(id, "AMB-01001");
  struct {
    const char* op;
    Json args;
    const char* error;
  } bad[] = {
      {"askQuestion", {{"incidentId", id}}, "Missing argument 'key'."},
      {"askQuestion", {{"incidentId", id}, {"key", "shoe"}}, "Incident AMB-01001 has no question 'shoe'."},
      {"askFreeQuestion", {{"incidentId", id}, {"text", 5}}, "Argument 'text' must be a text."},
      {"askFreeQuestion", {{"incidentId", id}}, "Missing argument 'text'."},
  };
  for (const auto& r : bad) EXPECT_EQ(engine->run(r.op, r.args)["error"], r.error) << r.op;
  // With no id the selected call is meant.
  EXPECT_EQ(ok(*engine, "nextOpenCall")["incidentId"], id);
  EXPECT_EQ(ok(*engine, "askQuestion", {{"key", "pain"}})["asked"], true);
  EXPECT_EQ(ok(*engine, "askFreeQuestion", {{"text", "Is he breathing?"}})["asked"], true);
  EXPECT_EQ(ok(*engine, "endCall")["ended"], true);
  // Ending the call again is a valid operation that reports false. It isn't an error, unlike the
  // refused arguments above.
  EXPECT_EQ(ok(*engine, "endCall")["ended"], false);
  EXPECT_EQ(ok(*engine, "toggleIntelligentRouting")["intelligentRouting"], true);
  // Only the two questions that were really put to the caller count; the refused ones left the
  // total alone.
  EXPECT_EQ(engine->state().stats->questionsAsked, 2);
  EXPECT_EQ(engine->state().incidents[0].status, "CAD OPEN • CALL DISCONNECTED");
}

}  // namespace
}  // namespace korvane
