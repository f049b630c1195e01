/*
 * Checks the procedural side of the world: how calls are chosen and built from catalogue
 * archetypes, evolve, bring further callers, hang up and appear in panels. Most tests trim the
 * catalogue to one archetype, open a running shift on it, call an engine function directly and
 * read the changed state. Ordinary randomness comes from the scripted source, while world draws
 * depend on a counter in the game state and on the shift time. Tests steer a world draw by moving
 * that counter just before the call under test, and they count draws by how far it has advanced.
 */
#include <algorithm>
#include <cmath>
#include <functional>

#include "korvane/cad.h"
#include "korvane/panels.h"
#include "korvane/calls.h"
#include "korvane/services.h"
#include "korvane/shift.h"
#include "korvane/world.h"
#include "test_support.h"

namespace korvane {
namespace {

using testing::catalogueText;

// The shipped catalogue with its procedural world dataset changed by `edit`
// (which may remove it).
std::string catalogueWith(const std::function<void(Json&)>& edit) {
  // The edit works on a freshly parsed copy, so the shared catalogue text stays as it is for the
  // other tests.
  Json document = *parseJson(catalogueText());
  edit(document);
  return document.dump();
}

// Keeps only the archetypes with these keys.
std::function<void(Json&)> onlyArchetypes(std::vector<std::string> keys) {
  // The keys are captured by value because the returned function outlives the parameter. With a
  // single key left, each spawned call comes from that archetype, which makes its plan
  // predictable.
  return [keys](Json& d) {
    Json kept = Json::array();
    for (const auto& a : d["proceduralWorld"]["archetypes"]) {
      if (std::find(keys.begin(), keys.end(), getString(a, "key")) != keys.end()) kept.push_back(a);
    }
    d["proceduralWorld"]["archetypes"] = kept;
  };
}

// A running shift on a world with scripted ordinary draws and no call timer.
struct WorldDesk : testing::ScriptedWorld {
  // The shift must be prepared before it is started. Pushing the call timer to 1e9 seconds keeps
  // ordinary calls away, and draining the effects leaves each test with those it caused itself.
  explicit WorldDesk(std::vector<std::string> services = {"AMBULANCE"}, const std::string& catalogue = catalogueText())
      : ScriptedWorld(catalogue) {
    ShiftChoice choice;
    choice.services = std::move(services);
    prepareCustom(*world, choice);
    startShift(*world);
    world->state.nextCallIn = 1e9;
    world->drainEffects();
  }
  GameState& s() { return world->state; }
  // The lookup is dereferenced without a check, so the id must belong to an incident in the state.
  Incident& inc(const std::string& id) { return *findIncident(world->state, id); }
  // Builds a procedural call directly, without the 0.72 choice that spawnIncident makes.
  std::string spawn(const char* service) {
    auto id = spawnProceduralIncident(*world, std::string(service));
    EXPECT_TRUE(id.has_value());
    return id.value_or("");
  }
  // Sets the world counter so that the next world draw satisfies `wanted`.
  void nextWorldDraw(const std::function<bool(double)>& wanted) {
    // A world draw is a function of the counter and the shift time, so the search can look at
    // coming draws without using them up. Steer last: another draw or a tick in between makes the
    // result stale. The condition must be one that some draw can meet, as the loop has no other
    // end.
    for (std::uint64_t c = s().proceduralSeedCounter;; ++c) {
      if (wanted(WorldRandom::draw(c, s().shiftElapsed))) {
        s().proceduralSeedCounter = c;
        return;
      }
    }
  }
  void runFor(double seconds) {
    // Adding 0.5 rounds to the nearest whole tick instead of cutting off: at a quarter second
    // each, 200 seconds are 800 ticks.
    for (int i = 0; i < static_cast<int>(seconds / TICK_SECONDS + 0.5); ++i) gameTick(*world);
  }
};

int countKind(const Incident& inc, const char* kind) {
  int n = 0;
  for (const auto& e : inc.worldTimeline) n += e.kind == kind;
  return n;
}

// ------------------------------------------------------ the 0.72 choice ---

TEST(ProceduralChoice, OrdinaryCallsDrawOnceAndOnlyWithTheDataset) {
  struct Case {
    const char* name;
    bool dataset;
    double draw;  // the world draw the choice sees
    bool procedural;
  };
  // The limit is exclusive: 0.5 gives a procedural call, 0.72 itself a handcrafted one. The third
  // case has a draw of 0.1, which would pass, so the missing dataset alone decides it.
  for (const Case& c : {Case{"below 0.72", true, 0.5, true}, Case{"at 0.72", true, 0.72, false},
                        Case{"no dataset", false, 0.1, false}}) {
    SCOPED_TRACE(c.name);
    WorldDesk desk({"AMBULANCE"},
                   c.dataset ? catalogueText() : catalogueWith([](Json& d) { d.erase("proceduralWorld"); }));
    // Draws are not available at an exact value, so a window of 0.01 is used: for the middle case
    // from 0.72 up to but not including 0.73.
    desk.nextWorldDraw([&](double d) { return d >= c.draw && d < c.draw + 0.01; });
    std::uint64_t before = desk.s().proceduralSeedCounter;
    auto id = spawnIncident(*desk.world, {});
    ASSERT_TRUE(id);
    const Incident& inc = desk.inc(*id);
    EXPECT_EQ(inc.procedural.value_or(false), c.procedural);
    if (!c.dataset) {
      EXPECT_EQ(desk.s().proceduralSeedCounter, before) << "no world draw without the dataset";
    } else if (!c.procedural) {
      // The count is checked for handcrafted calls only, where the choice is the single world
      // draw. For procedural calls the test leaves it open.
      EXPECT_EQ(desk.s().proceduralSeedCounter, before + 1) << "one draw for the choice";
    }
    if (!c.procedural) {
      ASSERT_EQ(inc.worldTimeline.size(), 1u);
      EXPECT_EQ(inc.worldTimeline[0].kind, "created");
      EXPECT_EQ(inc.worldTimeline[0].text, "Incident created from handcrafted scenario content.");
    }
  }
  // Forced scripts, linked CADs and callbacks never take the branch.
  WorldDesk desk;
  std::uint64_t before = desk.s().proceduralSeedCounter;
  SpawnOptions forced;
  // A forced key settles the script in advance, so the choice is skipped: the counter stands still
  // and the procedural flag is left unset, not set to false.
  forced.forcedKey = "stroke";
  auto id = spawnIncident(*desk.world, forced);
  ASSERT_TRUE(id);
  EXPECT_FALSE(desk.inc(*id).procedural.has_value());
  EXPECT_EQ(desk.s().proceduralSeedCounter, before);
}

// ---------------------------------------------------- the built record ---

TEST(ProceduralCall, RecordCarriesTheArchetypePersonalityAndPlace) {
  WorldDesk desk({"AMBULANCE", "POLICE", "FIRE"});
  const std::string id = desk.spawn("POLICE");
  const Incident& inc = desk.inc(id);
  const Json& world = proceduralWorld(desk.world->catalogue());
  const Json* archetype = nullptr;
  // The archetype is drawn at random, so it is found again through the template key and the record
  // is compared with whatever was picked.
  for (const auto& a : world["archetypes"]) {
    if (getString(a, "key") == inc.templateKey) archetype = &a;
  }
  ASSERT_NE(archetype, nullptr) << inc.templateKey;
  EXPECT_EQ(id.substr(0, 4), "POL-");
  EXPECT_EQ(inc.service, Service::Police);
  EXPECT_EQ(inc.expectedType, getString(*archetype, "type"));
  EXPECT_EQ(inc.expectedPriority, getString(*archetype, "priority"));
  EXPECT_EQ(inc.caller, getString(inc.callerPersonality, "label"));
  EXPECT_TRUE(inc.procedural.value_or(false));
  EXPECT_TRUE(inc.requiredCapabilities.empty());
  EXPECT_FALSE(inc.deterioration);
  // The order of the truth list is fixed: first the expected type, then the risk drawn for this
  // call. The size check guards the two index reads.
  ASSERT_GE(inc.truth.size(), 2u);
  EXPECT_EQ(inc.truth[0], inc.expectedType);
  EXPECT_EQ(inc.truth[1], *inc.proceduralRisk);
  ASSERT_EQ(inc.questions.size(), 5u);
  EXPECT_EQ(inc.questions[3].key, "risk");
  EXPECT_EQ(inc.freeMap.size(), 10u);
  EXPECT_EQ(inc.worldTimeline.front().kind, "created");
  EXPECT_EQ(inc.worldTimeline.front().text, "999 call created from procedural archetype " + inc.expectedType + ".");
  ASSERT_TRUE(inc.policeMeta);
  // The arrest chance varies from call to call, so its range is checked: 0.35 is included, 0.75 is
  // not.
  EXPECT_GE(inc.policeMeta->arrestChance, 0.35);
  EXPECT_LT(inc.policeMeta->arrestChance, 0.75);
  EXPECT_EQ(inc.policeMeta->suspectDescription, "Subject / suspect");
  EXPECT_FALSE(inc.fireMeta);
  EXPECT_EQ(inc.callSource.value_or(""), "PUBLIC_999");
  // The first procedural call is picked up at once when nothing is selected.
  EXPECT_EQ(desk.s().selectedIncidentId.value_or(""), id);
  EXPECT_EQ(inc.lineState, LineState::Connected);
  EXPECT_EQ(desk.s().stats->policeCalls, 1);
  // The log is newest first, so the answer is at the front and the received line behind it.
  // substr(9) skips the nine characters in front of the message.
  EXPECT_EQ(desk.s().log->at(1).substr(9), "999 CALL RECEIVED — " + id + " • PROCEDURAL");
  EXPECT_EQ(desk.s().log->front().substr(9), id + " — CALL ANSWERED");
  // A second one waits ringing in the queue.
  const std::string second = desk.spawn("FIRE");
  // The first call still holds the selection, so this one is not answered automatically and its
  // received line stays at the front of the log.
  EXPECT_EQ(desk.inc(second).lineState, LineState::Ringing);
  EXPECT_EQ(desk.inc(second).status, "WAITING");
  EXPECT_EQ(desk.s().log->front().substr(9), "999 CALL RECEIVED — " + second + " • PROCEDURAL");
  ASSERT_TRUE(desk.inc(second).fireMeta);
  // A Critical fire needs two fire units; any other priority needs one.
  EXPECT_EQ(desk.inc(second).fireMeta->requiredFireUnits, desk.inc(second).expectedPriority == "Critical" ? 2 : 1);
}

TEST(ProceduralCall, AgesComeFromTheArchetypeOrTheRecurringPerson) {
  // Only the fight (no ages) and one recurring person aged 8; story mode
  // skips the first of the recurring draws.
  WorldDesk desk({"POLICE"}, catalogueWith([](Json& d) {
    // onlyArchetypes returns an edit, which is applied at once to the same document before the
    // people are filtered.
    onlyArchetypes({"proc_fight"})(d);
    Json people = Json::array();
    for (const auto& p : d["proceduralWorld"]["recurringPeople"]) {
      if (getString(p, "id") == "rp003") people.push_back(p);
    }
    d["proceduralWorld"]["recurringPeople"] = people;
  }));
  int withPerson = 0, without = 0;
  for (int i = 0; i < 60; ++i) {
    const Incident& inc = desk.inc(desk.spawn("POLICE"));
    if (inc.recurringPersonId) {
      ++withPerson;
      EXPECT_EQ(*inc.recurringPersonId, "rp003");
      // The age is a JSON value: the number 8 when the recurring person is used, an empty string
      // when neither the person nor the archetype supplies one.
      EXPECT_EQ(inc.age, Json(8));
      EXPECT_EQ(inc.patient, "Oliver Ashdown");
    } else {
      ++without;
      EXPECT_EQ(inc.age, Json("")) << "the fight has no ages";
    }
  }
  EXPECT_GT(without, 0);
  // Without the first draw people come often enough to see in a few calls.
  desk.s().mode = "story";
  // Stops at the first call with a person, and does not run at all if the earlier 60 calls already
  // had one.
  for (int i = 0; i < 40 && withPerson == 0; ++i) withPerson += desk.inc(desk.spawn("POLICE")).recurringPersonId ? 1 : 0;
  EXPECT_GT(withPerson, 0);
}

TEST(ProceduralCall, PersonalitiesReplaceAnswersAndColourTheOpener) {
  WorldDesk desk;
  Json archetype = {{"type", "Structure Fire"}, {"service", "FIRE"}};
  struct Case {
    const char* personality;
    const char* key;
    std::string answer;
  };
  Json calm = defaultPersonality();
  Json uncooperative = calm, confused = calm;
  // Each variant changes one trait of the default personality, so a different answer can be traced
  // to that trait: 0.2 cooperation cuts the "now" answer short, 0.45 comprehension garbles
  // "exact".
  uncooperative["cooperation"] = 0.2;
  confused["comprehension"] = 0.45;
  // The type is put in lower case within the sentence, so "Structure Fire" reads "structure fire".
  // The risk passed in appears both there and as the plain answer to "risk".
  for (const Case& c : {Case{"calm", "exact", "The caller describes structure fire and mentions gas cylinder."},
                        Case{"calm", "now", "The situation is still ongoing. Caller behaviour: Caller."},
                        Case{"calm", "people", "The caller is unsure how many people are involved."},
                        Case{"calm", "risk", "gas cylinder"},
                        Case{"uncooperative", "now", "Caller becomes frustrated and gives only a very limited answer."},
                        Case{"confused", "exact", "The answer is fragmented and difficult to follow."}}) {
    const Json& p = std::string(c.personality) == "calm" ? calm : std::string(c.personality) == "confused" ? confused
                                                                                                          : uncooperative;
    auto rows = proceduralQuestionsFor(*desk.world, archetype, p, "gas cylinder");
    // Rows are found by key, so these cases do not depend on the order of the questions.
    auto row = std::find_if(rows.begin(), rows.end(), [&](const Question& q) { return q.key == c.key; });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->answer, c.answer) << c.personality << " / " << c.key;
  }
  // A dishonest caller's risk answer changes on a 0.55 world chance; an
  // honest one draws nothing.
  Json dishonest = calm;
  dishonest["honesty"] = 0.2;
  std::uint64_t before = desk.s().proceduralSeedCounter;
  proceduralQuestionsFor(*desk.world, archetype, calm, "x");
  EXPECT_EQ(desk.s().proceduralSeedCounter, before);
  desk.nextWorldDraw([](double d) { return d < 0.55; });
  // Index 3 is the risk question. A draw below 0.55 replaces its answer with a denial; from 0.55
  // up the true risk "x" comes through, as the next case shows.
  EXPECT_EQ(proceduralQuestionsFor(*desk.world, archetype, dishonest, "x")[3].answer,
            "Caller says there is no danger, but this may not be reliable.");
  desk.nextWorldDraw([](double d) { return d >= 0.55; });
  EXPECT_EQ(proceduralQuestionsFor(*desk.world, archetype, dishonest, "x")[3].answer, "x");
}

TEST(ProceduralCall, LocalHistoryOfTheAddressIsAttached) {
  WorldDesk desk({"FIRE"});
  // One record tests the singular wording, two the plural, and six the cap of four.
  for (int records : {1, 2, 6}) {
    SCOPED_TRACE(records);
    desk.world->store().remove(INCIDENT_HISTORY_KEY);
    Incident inc;
    inc.address = "Broadmead, Bristol";
    inc.patient = "Unknown";
    Json items = Json::array();
    for (int i = 0; i < records; ++i) {
      // The stored address is in capitals while the incident's is in mixed case, so a match must
      // ignore case. The patient names differ, which leaves the address as the link.
      items.push_back({{"id", "AMB-0" + std::to_string(2000 + i)}, {"address", "BROADMEAD, BRISTOL"}, {"patient", "x"}});
    }
    // Saved last, this record is the newest of all, yet it must not be listed because neither
    // address nor patient matches.
    items.push_back({{"id", "AMB-09999"}, {"address", "Elsewhere"}, {"patient", "y"}});
    saveHistory(*desk.world, items);
    injectPersistentHistory(*desk.world, inc);
    int expected = std::min(records, 4);
    ASSERT_EQ(inc.proceduralHistory.size(), static_cast<std::size_t>(expected));
    // Records are saved oldest first and attached in reverse. With six, the ids run from AMB-02000
    // to AMB-02005 and AMB-02005 comes first.
    EXPECT_EQ(inc.proceduralHistory[0]["id"], "AMB-0" + std::to_string(2000 + records - 1)) << "newest first";
    ASSERT_EQ(inc.worldTimeline.size(), 1u);
    EXPECT_EQ(inc.worldTimeline[0].kind, "history");
    EXPECT_EQ(inc.worldTimeline[0].text, std::to_string(expected) + " previous local record" +
                                             (expected == 1 ? "" : "s") + " found for this address/person.");
  }
}

// ----------------------------------------------------------- evolutions ---

TEST(Evolution, TriggerTimesStayWithinTheirBounds) {
  struct Case {
    double after, draw, low, high;
  };
  // The draw spreads the time from 85% to 115% of "after", with a floor of 12 seconds. For 100
  // that is 85 at draw 0 and 100 at 0.5; for 10 even the longest, 11.5, is lifted to 12.
  for (const Case& c : {Case{10, 0.0, 12, 12}, Case{10, 0.999999, 12, 12}, Case{100, 0.0, 85, 85},
                        Case{100, 0.5, 100, 100}, Case{100, 0.999999, 114.99, 115}, Case{40, 0.0, 34, 34}}) {
    double delay = evolutionDelay(c.after, c.draw);
    EXPECT_GE(delay, c.low) << c.after << " @ " << c.draw;
    EXPECT_LE(delay, c.high) << c.after << " @ " << c.draw;
  }
  // Every plan of built calls keeps to those bounds; at intensity 0 each
  // evolution is still planned one time in five.
  WorldDesk desk({"AMBULANCE", "POLICE", "FIRE"});
  // A start other than zero shows that triggerAt is a shift time, not a delay: the creation time
  // must be subtracted before the bounds are compared.
  desk.s().shiftElapsed = 300;
  desk.s().worldSettings->evolutionIntensity = 0;
  int planned = 0, authored = 0;
  for (const char* service : {"AMBULANCE", "POLICE", "FIRE"}) {
    for (int i = 0; i < 40; ++i) {
      const Incident& inc = desk.inc(desk.spawn(service));
      for (const auto& e : inc.evolutionPlan) {
        double after = getNumber(e, "after");
        double at = getNumber(e, "triggerAt") - inc.createdAt;
        EXPECT_GE(at, std::max(12.0, after * 0.85));
        EXPECT_LE(at, std::max(12.0, after * 1.15));
        EXPECT_FALSE(getBool(e, "fired"));
      }
      planned += static_cast<int>(inc.evolutionPlan.size());
      // Counts the evolutions each call's archetype offers, planned or not, as the base for the
      // share below.
      for (const auto& a : proceduralWorld(desk.world->catalogue())["archetypes"]) {
        if (getString(a, "key") == inc.templateKey) authored += static_cast<int>(a["evolutions"].size());
      }
    }
  }
  // One in five is an average, so the total may lie between a tenth and a half of what was
  // offered. For 200 offered, 21 to 99 planned would pass.
  EXPECT_GT(planned, authored / 10);
  EXPECT_LT(planned, authored / 2);
}

TEST(Evolution, FiresOnceInPlanOrderChangingPriorityAndPlace) {
  WorldDesk desk({"POLICE"}, catalogueWith(onlyArchetypes({"proc_burglary"})));
  desk.s().worldSettings->evolutionIntensity = 1;
  const std::string id = desk.spawn("POLICE");
  const std::string closed = desk.spawn("POLICE");
  // The second call has a plan of its own, and closing it before any tick makes it the control for
  // the final checks.
  desk.inc(closed).closed = true;
  Incident& inc = desk.inc(id);
  ASSERT_EQ(inc.evolutionPlan.size(), 1u);
  const double at = getNumber(inc.evolutionPlan[0], "triggerAt");
  const double lat = inc.lat, lon = inc.lon;
  // Lowered by hand so that the evolution's change to High can be seen.
  inc.expectedPriority = "Medium";
  desk.world->drainEffects();
  while (desk.s().shiftElapsed + TICK_SECONDS < at) gameTick(*desk.world);
  // The loop stops at the last tick before the trigger time, so the next single tick must reach
  // it. This catches an evolution that fires early as well as one that fires late.
  EXPECT_FALSE(getBool(desk.inc(id).evolutionPlan[0], "fired"));
  gameTick(*desk.world);
  const Incident& fired = desk.inc(id);
  EXPECT_TRUE(getBool(fired.evolutionPlan[0], "fired"));
  EXPECT_EQ(fired.expectedPriority, "High");
  EXPECT_EQ(fired.status, "UPDATED / REVIEW PRIORITY");
  const std::string text = getString(fired.evolutionPlan[0], "text");
  EXPECT_EQ(fired.conversation.back(), std::make_pair(std::string("system"), "UPDATE: " + text));
  EXPECT_TRUE(fired.lat != lat || fired.lon != lon);
  // The move is at most 0.004 degrees on each axis, and the check before it requires that at least
  // one of them changed.
  EXPECT_LE(std::abs(fired.lat - lat), 0.004);
  EXPECT_LE(std::abs(fired.lon - lon), 0.004);
  EXPECT_EQ(fired.worldTimeline.back().text, "Incident location has moved from the original report.");
  // One evolution leaves two entries of this kind, the update itself and the change of location,
  // so the count stays at 2 when nothing fires again.
  EXPECT_EQ(countKind(fired, "evolution"), 2);
  bool banner = false;
  for (const auto& e : desk.world->drainEffects()) banner = banner || getString(e, "text") == id + " UPDATE: " + text;
  EXPECT_TRUE(banner);
  // Never again; a closed incident never evolves.
  desk.runFor(200);
  EXPECT_EQ(countKind(desk.inc(id), "evolution"), 2);
  EXPECT_FALSE(getBool(desk.inc(closed).evolutionPlan[0], "fired"));
  EXPECT_EQ(countKind(desk.inc(closed), "evolution"), 0);
}

TEST(Evolution, SecondaryServiceMustBeEnabled) {
  struct Case {
    const char* name;
    std::vector<std::string> services;
    double draw;  // the 0.65 chance of police_optional
    bool created;
  };
  for (const Case& c : {Case{"police on, chance met", {"AMBULANCE", "POLICE"}, 0.3, true},
                        Case{"police on, chance missed", {"AMBULANCE", "POLICE"}, 0.9, false},
                        Case{"no police, chance met", {"AMBULANCE"}, 0.3, false}}) {
    SCOPED_TRACE(c.name);
    WorldDesk desk(c.services, catalogueWith(onlyArchetypes({"proc_overdose"})));
    desk.s().worldSettings->evolutionIntensity = 1;
    const std::string id = desk.spawn("AMBULANCE");
    ASSERT_EQ(getString(desk.inc(id).evolutionPlan[0], "secondary"), "police_optional");
    const std::size_t before = desk.s().incidents.size();
    // Steered after the spawn, because building a call uses world draws too. The window is 0.05
    // wide: 0.3 to 0.35 lies under the 0.65 chance, 0.9 to 0.95 above it.
    desk.nextWorldDraw([&](double d) { return d >= c.draw && d < c.draw + 0.05; });
    const std::uint64_t counter = desk.s().proceduralSeedCounter;
    // The evolution is run directly by its index in the plan, with no need to wait for its trigger
    // time.
    handleWorldEvolution(*desk.world, id, 0);
    // The draw comes out of the counter even when police are not in play, so enabling a service
    // does not shift the world draws at this point.
    EXPECT_EQ(desk.s().proceduralSeedCounter, counter + 1) << "the chance is drawn either way";
    EXPECT_EQ(desk.s().incidents.size(), before + (c.created ? 1 : 0));
    EXPECT_EQ(countKind(desk.inc(id), "secondary"), c.created ? 1 : 0);
    if (c.created) {
      const Incident& police = desk.s().incidents.back();
      EXPECT_EQ(police.service, Service::Police);
      // Both incidents share one master id, and each timeline names the other's id together with
      // the evolution text.
      EXPECT_EQ(police.masterId, desk.inc(id).masterId);
      EXPECT_EQ(police.worldTimeline.back().text,
                "Linked from " + id + ": " + getString(desk.inc(id).evolutionPlan[0], "text"));
      EXPECT_EQ(desk.inc(id).worldTimeline.back().text, "POLICE incident " + police.id + " created: " +
                                                            getString(desk.inc(id).evolutionPlan[0], "text"));
    }
  }
  // The template depends on both the requested service and the source archetype: proc_rtc_multi
  // gives rtc for an ambulance but rtc_trapped for fire.
  EXPECT_EQ(worldSecondaryTemplate("AMBULANCE", "proc_rtc_multi"), "rtc");
  EXPECT_EQ(worldSecondaryTemplate("AMBULANCE", "proc_fight"), "collapse");
  EXPECT_EQ(worldSecondaryTemplate("POLICE", "proc_house_fire"), "police_welfare");
  EXPECT_EQ(worldSecondaryTemplate("POLICE", "proc_vehicle_fire"), "fight");
  EXPECT_EQ(worldSecondaryTemplate("FIRE", "proc_rtc_multi"), "rtc_trapped");
  EXPECT_EQ(worldSecondaryTemplate("FIRE", "proc_robbery"), "fire_alarm");
}

TEST(Evolution, MakePumpsAsksFireControlOnTheFireTalkgroup) {
  WorldDesk desk({"FIRE"}, catalogueWith(onlyArchetypes({"proc_house_fire"})));
  desk.s().worldSettings->evolutionIntensity = 1;
  const std::string id = desk.spawn("FIRE");
  ASSERT_EQ(desk.inc(id).evolutionPlan.size(), 2u);
  const std::string text = getString(desk.inc(id).evolutionPlan[1], "text");
  // Index 1 of the house fire's plan is the make pumps step and index 0 the secondary ambulance,
  // so each is run by itself and out of plan order.
  handleWorldEvolution(*desk.world, id, 1);
  ASSERT_EQ(desk.s().radioMessages.size(), 1u);
  const RadioMessage& message = desk.s().radioMessages[0];
  EXPECT_EQ(message.unitId, "FIRE CONTROL");
  EXPECT_EQ(message.incidentId.value_or(""), id);
  EXPECT_EQ(message.channel, "FIRE-OPS");
  EXPECT_EQ(message.type, "urgent");
  EXPECT_EQ(message.text, "Incident escalation: make pumps 4. " + text);
  ASSERT_EQ(message.actions.size(), 1u);
  // The message offers a single action; asking for more pumps is left to the player and is not
  // done by the evolution.
  EXPECT_EQ(message.actions[0].label, "MAKE PUMPS 4");
  EXPECT_EQ(message.actions[0].action, ACTION_MAKE_PUMPS_4);
  // The fire's secondary ambulance is not in play this shift: no incident.
  handleWorldEvolution(*desk.world, id, 0);
  EXPECT_EQ(countKind(desk.inc(id), "secondary"), 0);
}

TEST(MassCalls, CountFollowsThePressure) {
  struct Case {
    double massCalls, pressure;
    int count;
  };
  // The product is rounded to the nearest whole number, halves upwards, and is at least 1: 2 x
  // 1.25 = 2.5 gives 3, 3 x 0.8 = 2.4 gives 2, and 0.2 x 0 still gives 1.
  for (const Case& c : {Case{2, 0.85, 2}, Case{2, 1.25, 3}, Case{0.2, 0.8, 1}, Case{0.2, 1.25, 1}, Case{0.2, 0, 1},
                        Case{3, 0.8, 2}, Case{4, 1.25, 5}}) {
    EXPECT_EQ(massCallCount(c.massCalls, c.pressure), c.count) << c.massCalls << " x " << c.pressure;
  }
}

TEST(MassCalls, ExtraCallersCopyTheSourceAsPossibleDuplicates) {
  WorldDesk desk({"POLICE"}, catalogueWith(onlyArchetypes({"proc_robbery"})));
  desk.s().worldSettings->evolutionIntensity = 1;
  desk.s().worldSettings->massCallerPressure = 1.25;
  const std::string id = desk.spawn("POLICE");
  const std::string other = desk.spawn("POLICE");  // keeps the selection on the first
  ASSERT_EQ(desk.s().selectedIncidentId.value_or(""), id);
  // The counters are read after both spawns, so the differences below belong to the extra callers.
  const int received = desk.s().stats->callsReceived;
  const int police = desk.s().stats->policeCalls;
  desk.world->drainEffects();
  handleWorldEvolution(*desk.world, id, 0);
  const Incident& source = desk.inc(id);
  ASSERT_EQ(source.linkedIds.size(), 3u);
  EXPECT_EQ(source.masterId.value_or(""), id);
  EXPECT_EQ(desk.s().stats->callsReceived, received + 3);
  // Extra callers count as calls received but not as further police calls, since they report the
  // same incident.
  EXPECT_EQ(desk.s().stats->policeCalls, police);
  EXPECT_EQ(countKind(source, "masscall"), 3);
  for (int index = 1; index <= 3; ++index) {
    // linkedIds keeps the order of creation and starts at 0, while the caller numbers in the text
    // start at 1.
    const Incident& call = desk.inc(source.linkedIds[index - 1]);
    EXPECT_EQ(call.id.substr(0, 4), "POL-");
    EXPECT_EQ(call.caller, getString(call.callerPersonality, "label") + " • caller " + std::to_string(index));
    // rfind with position 0 tests the beginning of the text only, because the rest of the opener
    // varies with the caller.
    EXPECT_EQ(call.opener.rfind("I'm calling about the emergency at " + source.address + ". ", 0), 0u);
    EXPECT_EQ(call.status, "POSSIBLE DUPLICATE");
    EXPECT_EQ(call.lineState, LineState::Ringing);
    EXPECT_FALSE(call.answered);
    EXPECT_TRUE(call.conversation.empty());
    EXPECT_EQ(call.duplicateOf.value_or(""), id);
    EXPECT_EQ(call.masterId.value_or(""), id);
    EXPECT_EQ(call.linkedIds, std::vector<std::string>{id});
    // A copy has no evolutions of its own, so a duplicate cannot bring in yet more callers.
    EXPECT_TRUE(call.evolutionPlan.empty());
    EXPECT_EQ(call.expectedType, source.expectedType);
    EXPECT_EQ(call.truth, source.truth);
    ASSERT_EQ(call.worldTimeline.size(), 1u);
    EXPECT_EQ(call.worldTimeline[0].text, "Additional caller reporting master incident " + id + ".");
    EXPECT_EQ(call.callSource, source.callSource);
  }
  // Three lines were added, newest first: position 0 is the third caller and position 1 the
  // second, which is linkedIds[1].
  EXPECT_EQ(desk.s().log->at(1).substr(9), "MULTIPLE CALLER — " + source.linkedIds[1] + " POSS DUP " + id);
  EXPECT_EQ(desk.s().selectedIncidentId.value_or(""), id) << "no selection of their own";
  int calls = 0;
  for (const auto& e : desk.world->drainEffects()) calls += getString(e, "cue") == "call";
  EXPECT_EQ(calls, 0) << "no call cue";
  // A closed source gets no more callers.
  desk.inc(other).closed = true;
  EXPECT_FALSE(generateMassCall(*desk.world, other, 1));
}

TEST(CallerDisconnects, OnlyProceduralCallersOnTheLineHangUp) {
  WorldDesk desk({"AMBULANCE"});
  const std::string procedural = desk.spawn("AMBULANCE");  // answered: nothing was selected
  // The drawn personality is replaced by the default with a set aggression, so the hang-up risk
  // can be worked out exactly below.
  desk.inc(procedural).callerPersonality = defaultPersonality();
  desk.inc(procedural).callerPersonality["aggression"] = 0.95;
  SpawnOptions forced;
  forced.forcedKey = "stroke";
  const std::string handcrafted = *spawnIncident(*desk.world, forced);
  // Put on the line by hand, so being handcrafted is the one thing that keeps this call out of the
  // draw.
  desk.inc(handcrafted).answered = true;
  desk.inc(handcrafted).lineState = LineState::Connected;
  const double dt = 0.25;
  // The sum is 0.00008 + 0.0003325 + 0.000024 = 0.0004365 per second. Multiplied by the quarter
  // second of dt, the caller hangs up on a draw below about 0.000109.
  const double risk = (1 - 0.9) * 0.0008 + 0.95 * 0.00035 + 0.2 * 0.00012;
  desk.nextWorldDraw([&](double d) { return d >= risk * dt; });
  std::uint64_t counter = desk.s().proceduralSeedCounter;
  updateCallerDisconnects(*desk.world, dt);
  EXPECT_EQ(desk.s().proceduralSeedCounter, counter + 1) << "one draw: the handcrafted call draws none";
  EXPECT_EQ(desk.inc(procedural).lineState, LineState::Connected);
  desk.nextWorldDraw([&](double d) { return d < risk * dt; });
  updateCallerDisconnects(*desk.world, dt);
  const Incident& gone = desk.inc(procedural);
  EXPECT_EQ(gone.lineState, LineState::Disconnected);
  EXPECT_TRUE(gone.ended);
  // The line is gone but the CAD stays open, so the incident can still be worked. The same reason
  // goes into both the conversation and the timeline.
  EXPECT_EQ(gone.status, "CAD OPEN • CALL DISCONNECTED");
  EXPECT_EQ(gone.conversation.back().second, UNEXPECTED_DISCONNECT_REASON);
  EXPECT_EQ(gone.worldTimeline.back().text, UNEXPECTED_DISCONNECT_REASON);
  EXPECT_EQ(desk.inc(handcrafted).lineState, LineState::Connected);
  // Nothing left on the line: no more draws.
  counter = desk.s().proceduralSeedCounter;
  // A flag explicitly set to false must count the same as the unset one of a handcrafted call.
  desk.inc(handcrafted).procedural = false;
  updateCallerDisconnects(*desk.world, dt);
  EXPECT_EQ(desk.s().proceduralSeedCounter, counter);
}

TEST(WorldPanels, CallerPersonalityAndNewestUpdateAreShown) {
  WorldDesk desk({"POLICE"}, catalogueWith(onlyArchetypes({"proc_fight"})));
  desk.s().worldSettings->evolutionIntensity = 1;
  const std::string id = desk.spawn("POLICE");
  Incident& inc = desk.inc(id);
  // The personality is fixed because the flags follow from its traits: honesty 0.3 gives
  // "RELIABILITY ?" and aggression 0.95 gives "AGGRESSIVE".
  inc.callerPersonality = defaultPersonality();
  inc.callerPersonality["label"] = "Aggressive caller";
  inc.callerPersonality["aggression"] = 0.95;
  inc.callerPersonality["honesty"] = 0.3;
  inc.caller = "Aggressive caller";
  std::string error;
  // Both helpers build the panel afresh on each use, so they show the state at that moment. The
  // plain auto return copies "active" out of the temporary panel.
  auto call = [&] { return buildPanel(*desk.world, "call", error).value_or(Json())["active"]; };
  auto timeline = [&] { return buildPanel(*desk.world, "timeline", error).value_or(Json()); };
  EXPECT_EQ(call()["caller"],
            (Json{{"label", "Aggressive caller"}, {"procedural", true}, {"flags", {"RELIABILITY ?", "AGGRESSIVE"}}}));
  EXPECT_TRUE(call()["evolution"].is_null());
  EXPECT_EQ(timeline()["badge"], "PROCEDURAL");
  EXPECT_EQ(timeline()["chips"], (Json{"Aggressive caller", "RELIABILITY ?", "AGGRESSIVE"}));

  // The update is stamped with the shift time, which no tick has moved so far: 10 seconds show as
  // 00:10, and 5 more put the second update at 00:15.
  desk.s().shiftElapsed += 10;
  handleWorldEvolution(*desk.world, id, 0);
  Json update = call()["evolution"];
  EXPECT_EQ(update["text"], getString(desk.inc(id).evolutionPlan[0], "text"));
  EXPECT_EQ(update["time"], "00:10");
  EXPECT_EQ(update["review"], "REVIEW PRIORITY");
  desk.s().shiftElapsed += 5;
  handleWorldEvolution(*desk.world, id, 1);
  EXPECT_EQ(call()["evolution"]["text"], getString(desk.inc(id).evolutionPlan[1], "text")) << "the newest one";
  EXPECT_EQ(call()["evolution"]["time"], "00:15");

  // A handcrafted call names its caller without flags or badge.
  SpawnOptions forced;
  forced.forcedKey = "fight";
  // The fight call still holds the selection, so the new one must be selected by hand before the
  // panels show it.
  selectIncident(*desk.world, *spawnIncident(*desk.world, forced));
  EXPECT_FALSE(call()["caller"]["procedural"].get<bool>());
  EXPECT_TRUE(call()["caller"]["flags"].empty());
  EXPECT_EQ(timeline()["badge"], "");
}

TEST(WorldOperations, SpawnProceduralIncidentByName) {
  auto engine = testing::makeEngine();
  testing::ok(*engine, "prepareCustom", {{"services", {"AMBULANCE", "FIRE"}}});
  testing::ok(*engine, "startShift");
  Json made = testing::ok(*engine, "spawnProceduralIncident", {{"service", "FIRE"}});
  const std::string id = made["incidentId"].get<std::string>();
  EXPECT_EQ(id.substr(0, 4), "FIR-");
  EXPECT_TRUE(findIncident(engine->world().state, id)->procedural.value_or(false));
  // Without a service the operation picks one itself, so only the presence of an id is checked.
  Json any = testing::ok(*engine, "spawnProceduralIncident");
  EXPECT_TRUE(any["incidentId"].is_string());
  // Goes through run because a refusal is expected here. An unknown name is answered with an error
  // that lists the accepted ones, not with a call for some other service.
  Json refused = engine->run("spawnProceduralIncident", {{"service", "COASTGUARD"}});
  EXPECT_FALSE(refused["ok"].get<bool>());
  EXPECT_EQ(refused["error"], "Unknown service: COASTGUARD. Use AMBULANCE, POLICE or FIRE.");
}

}  // namespace
}  // namespace korvane
