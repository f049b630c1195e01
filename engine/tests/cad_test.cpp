/*
 * Drives the CAD functions of the engine and checks the exact texts, counters, log lines and
 * records they produce. Most tests build a Desk, put incidents into its world by hand, and then
 * either call a function directly or go through the engine's named operations, whose answers carry
 * ok, a result or error, and effects. Both routes act on the same world state, so a test can save
 * through an operation and inspect the incident, the stats or the history store afterwards. Steps
 * inside a test often build on each other: counters are running totals, and drained effects are
 * gone for later checks. Grading, the supervisor, the timeline and the text helpers are also
 * tested as plain functions without a world.
 */
#include <cmath>

#include "korvane/cad.h"
#include "korvane/dispatch.h"
#include "korvane/calls.h"
#include "korvane/services.h"
#include "test_support.h"

namespace korvane {
namespace {

using testing::makeEngine;
using testing::ok;

// A control desk in a running shift with incidents placed by hand.
struct Desk {
  // Must stay declared before `world`: members are initialised in declaration order, and the
  // reference below is taken from this engine.
  std::unique_ptr<Engine> engine = makeEngine();
  World& world = engine->world();

  // The world is prepared by hand instead of through a shift start. Stats have to exist before any
  // test reads them, because `stats()` dereferences them without a check.
  Desk() {
    world.state.stats = defaultStats();
    world.state.running = true;
  }
  // Returns the stored incident so that a test can go on setting fields. Treat the reference as
  // good only until the next `add`, which may move the elements; later code looks the incident up
  // by id again or works on a copy.
  Incident& add(Incident incident) {
    world.state.incidents.push_back(std::move(incident));
    return world.state.incidents.back();
  }
  // The id must belong to an incident already added, since the lookup result is dereferenced
  // unchecked.
  Incident& incident(const std::string& id) { return *findIncident(world.state, id); }
  void select(const std::string& id) { world.state.selectedIncidentId = id; }
  Json run(std::string_view op, const Json& args) { return engine->run(op, args); }
  const Stats& stats() const { return *world.state.stats; }
  // Draining empties the world's effect queue, so this gives only the banners raised since the
  // last drain, and effects of other kinds are lost with it. Effects raised by an operation leave
  // with that operation's answer and don't turn up here.
  Json banners() {
    Json texts = Json::array();
    for (const auto& effect : world.drainEffects()) {
      if (effect["kind"] == "banner") texts.push_back(effect["text"]);
    }
    return texts;
  }
};

// The base incident for nearly all tests: answered, still open, with no type or priority chosen by
// the player. The five `truth` entries make each matched detail worth 20%. Mentioning "stroke"
// earns one of them, while "previous stroke" earns two, because it contains both entries.
Incident strokeCall(const std::string& id = "AMB-01001") {
  Incident inc;
  inc.id = id;
  inc.service = Service::Ambulance;
  inc.templateKey = "stroke";
  inc.expectedType = "Stroke / CVA";
  inc.expectedPriority = "Critical";
  inc.caller = "Priya Sharma";
  inc.patient = "Graham Whitcombe";
  inc.age = 59;
  inc.address = "Beechcroft Care Home, 22 Wellsway, Bath, BA2 4SH";
  inc.lat = 51.37;
  inc.lon = -2.38;
  inc.truth = {"stroke", "speech", "responsive", "59", "previous stroke"};
  inc.status = "CALL ACTIVE";
  inc.answered = true;
  return inc;
}

// An incident a given distance due north of another (1° latitude ≈ 111.195 km).
Incident northOf(const Incident& base, const std::string& id, double km) {
  // Starts from a fresh `strokeCall`, so only the position comes from `base`; master event, links
  // and closed state are not carried over. A distance of 0.7 km becomes about 0.0063 degrees of
  // latitude. Address and patient are made different so that the history doesn't match the two
  // incidents by text.
  Incident inc = strokeCall(id);
  inc.address = "Elsewhere " + id;
  inc.patient = "Someone " + id;
  inc.lat = base.lat + km / 111.195;
  inc.lon = base.lon;
  return inc;
}

// ---------------------------------------------------------------- grading ---

TEST(CadGrading, TextAtEachDifficulty) {
  // All rows grade the same CAD text, so only the difficulty and the two choices vary. One wrong
  // choice is enough to lose `good`, even with sufficient coverage. Standard, Assisted and Custom
  // name the expected value after a miss; Professional only hints at it.
  struct {
    const char* difficulty;
    const char* type;
    const char* priority;
    const char* text;
    bool good;
  } rows[] = {
      {"Standard", "Stroke / CVA", "Critical",
       "CAD key-detail coverage 60% • incident type matches • priority matches", true},
      {"Standard", "Fall / Lift Assist", "Critical",
       "CAD key-detail coverage 60% • expected type: Stroke / CVA • priority matches", false},
      {"Assisted", "Stroke / CVA", "Low",
       "CAD key-detail coverage 60% • incident type matches • expected priority: Critical", false},
      {"Custom", "", "",
       "CAD key-detail coverage 60% • expected type: Stroke / CVA • expected priority: Critical", false},
      {"Professional", "Stroke / CVA", "Critical",
       "CAD key-detail coverage 60% • incident type accepted • priority accepted", true},
      {"Professional", "Fall / Lift Assist", "High",
       "CAD key-detail coverage 60% • incident type may need review • priority may need review", false},
  };
  for (const auto& r : rows) {
    Incident inc = strokeCall();
    // Finds "speech", "responsive" and "59" but neither "stroke" nor "previous stroke": 3 of 5,
    // hence the 60% in every row.
    inc.cad = "Slurred speech, responsive, aged 59";
    inc.selectedType = r.type;
    inc.selectedPriority = r.priority;
    CadGrade grade = scoreCad(inc, r.difficulty);
    EXPECT_EQ(grade.text, r.text) << r.difficulty << " " << r.type;
    EXPECT_EQ(grade.good, r.good) << r.difficulty << " " << r.type;
    // Professional must not give the answer away, not even when the choice was right, so the
    // expected type and priority may not appear anywhere in the text.
    if (std::string(r.difficulty) == "Professional") {
      EXPECT_EQ(grade.text.find("Stroke"), std::string::npos);
      EXPECT_EQ(grade.text.find("Critical"), std::string::npos);
    }
  }
}

// Entries are looked up inside the text rather than as whole words: "drug" is found in "took
// drugs", giving 1 of 3, or 33%. Two of three is 66.7%, shown as 67%. The limit is inclusive, as
// the 60% row is good and the 40% row isn't. An empty `truth` counts as fully covered, which also
// avoids dividing by zero entries.
TEST(CadGrading, CoverageIsCaseInsensitiveSubstringRoundedWithSixtyPercentForGood) {
  struct {
    std::vector<std::string> truth;
    const char* cad;
    const char* coverage;
    bool good;
  } rows[] = {
      {{"stroke", "speech", "responsive", "59", "previous stroke"}, "STROKE, SPEECH, RESPONSIVE, 59, PREVIOUS STROKE",
       "100%", true},
      {{"stroke", "speech", "responsive", "59", "previous stroke"}, "male aged 59", "20%", false},
      {{"stroke", "speech", "responsive", "59", "previous stroke"}, "Stroke symptoms, speech slurred, responsive",
       "60%", true},
      {{"stroke", "speech", "responsive", "59", "previous stroke"}, "speech slurred, responsive", "40%", false},
      {{"unconscious", "breathing", "drug"}, "took drugs", "33%", false},
      {{"unconscious", "breathing", "drug"}, "Unconscious after drugs", "67%", true},
      {{"unconscious", "breathing", "drug"}, "", "0%", false},
      // Nothing to miss: full coverage.
      {{}, "anything", "100%", true},
  };
  for (const auto& r : rows) {
    Incident inc = strokeCall();
    inc.truth = r.truth;
    inc.cad = r.cad;
    // With both choices correct, `good` depends on coverage alone.
    inc.selectedType = inc.expectedType;
    inc.selectedPriority = inc.expectedPriority;
    CadGrade grade = scoreCad(inc, "Standard");
    // Cuts the feedback at its first separator, so the wording about type and priority can change
    // without touching these rows.
    EXPECT_EQ(grade.text.substr(0, grade.text.find(" • ")), std::string("CAD key-detail coverage ") + r.coverage)
        << r.cad;
    EXPECT_EQ(grade.good, r.good) << r.cad;
  }
}

// ----------------------------------------------------------------- saving ---

TEST(CadSave, PriorityIsCountedOnEveryChangedSaveAndNeverWhenEmpty) {
  // The expected numbers are totals over all steps so far, so the order of the rows matters.
  // "Critical" is counted as correct again on each of three saves because the CAD text changed
  // each time. In the fifth row only the priority changes, which is enough to be accepted.
  // "Select..." and the empty priority still count as an update but touch neither priority
  // counter.
  Desk desk;
  desk.add(strokeCall());
  desk.select("AMB-01001");
  struct {
    Json args;
    int cadUpdates, correct, incorrect;
  } steps[] = {
      {{{"priority", "Select..."}, {"cad", "one"}}, 1, 0, 0},
      {{{"priority", "Critical"}, {"cad", "two"}}, 2, 1, 0},
      {{{"priority", "Critical"}, {"cad", "three"}}, 3, 2, 0},
      {{{"priority", "Critical"}, {"cad", "four"}}, 4, 3, 0},
      {{{"priority", "High"}, {"cad", "four"}}, 5, 3, 1},
      {{{"priority", ""}, {"cad", "five"}}, 6, 3, 1},
  };
  for (const auto& s : steps) {
    Json answer = desk.run("saveCad", s.args);
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer;
    EXPECT_TRUE(answer["result"]["saved"].get<bool>());
    EXPECT_EQ(desk.stats().cadUpdates, s.cadUpdates) << s.args;
    EXPECT_EQ(desk.stats().correctPriority, s.correct) << s.args;
    EXPECT_EQ(desk.stats().incorrectPriority, s.incorrect) << s.args;
  }
  // The same content again (texts differing only in surrounding space) is refused and counts nothing.
  desk.world.drainEffects();
  // Trimming happens before the comparison, so "  five \n" equals the stored "five". The refusal
  // reaches the caller twice, as the error of the answer and as a banner among its effects.
  Json again = desk.run("saveCad", {{"priority", ""}, {"cad", "  five \n"}});
  EXPECT_FALSE(again["ok"].get<bool>());
  EXPECT_EQ(again["error"], "No CAD changes to save.");
  ASSERT_TRUE(again.contains("effects"));
  EXPECT_EQ(again["effects"][0], (Json{{"kind", "banner"}, {"text", "No CAD changes to save."}}));
  EXPECT_EQ(desk.stats().cadUpdates, 6);
  EXPECT_EQ(desk.stats().incorrectPriority, 1);
  // Called directly the save refuses in the same way.
  CadForm form = cadFormFor(desk.incident("AMB-01001"));
  // The form is filled from the incident as just saved, so it holds no change. Exactly one banner
  // is expected after it, because the one from the refused operation already went out with that
  // answer.
  EXPECT_EQ(saveCad(desk.world, form).outcome, CadSaveOutcome::Unchanged);
  EXPECT_EQ(desk.banners(), Json::array({"No CAD changes to save."}));
  EXPECT_EQ(desk.stats().cadUpdates, 6);
}

// Trimming has to cover the no-break space and the ideographic space as well as ASCII blanks. The
// age is given as a number and stored as text. The CAD text holds "stroke", "speech", "responsive"
// and "59" but not "previous stroke": 4 of 5, or 80%. The save also moves the status from CALL
// ACTIVE to CAD OPEN.
TEST(CadSave, AppliesTheTrimmedFormAndShowsTheFeedbackLine) {
  Desk desk;
  desk.add(strokeCall());
  Incident& assigned = desk.add(strokeCall("AMB-01002"));
  // Set before any save, so that the later save of this incident meets a status it must not
  // replace with CAD OPEN.
  assigned.unitIds = {"AMB-RRV-1"};
  assigned.status = "UNIT ASSIGNED";
  desk.select("AMB-01001");
  Json answer = desk.run("saveCad", {{"type", "Stroke / CVA"},
                                     {"priority", "Critical"},
                                     {"patient", "  Graham W \t"},
                                     {"age", 59},
                                     {"address", "\u00a0 22 Wellsway, Bath  "},
                                     {"cad", "\n STROKE, speech slurred, responsive, 59\u3000"}});
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer;
  EXPECT_EQ(answer["result"]["feedback"], "CAD key-detail coverage 80% • incident type matches • priority matches");
  const Incident& inc = desk.incident("AMB-01001");
  EXPECT_EQ(inc.selectedType, "Stroke / CVA");
  EXPECT_EQ(inc.patient, "Graham W");
  EXPECT_EQ(inc.age, "59");
  EXPECT_EQ(inc.address, "22 Wellsway, Bath");
  EXPECT_EQ(inc.cad, "STROKE, speech slurred, responsive, 59");
  EXPECT_EQ(inc.status, "CAD OPEN");
  // The entry just written is expected at the front of the log, so code reading the latest line
  // must take the first element and not the last.
  EXPECT_EQ(desk.world.state.log->front(), "19:00:00 AMB-01001 — CAD UPDATED");

  Json panel = ok(*desk.engine, "panel", {{"name", "cad"}});
  EXPECT_EQ(panel["feedback"],
            (Json{{"text", "CAD key-detail coverage 80% • incident type matches • priority matches"}, {"style", "good"}}));
  EXPECT_EQ(panel["patient"]["value"], "Graham W");
  EXPECT_EQ(panel["type"]["value"], "Stroke / CVA");

  // A unit assigned keeps its status; a poor save is styled "warn".
  desk.select("AMB-01002");
  // None of the truth entries occurs in "no detail" and no type or priority was chosen, so the
  // feedback can't be good.
  ok(*desk.engine, "saveCad", {{"cad", "no detail"}});
  EXPECT_EQ(desk.incident("AMB-01002").status, "UNIT ASSIGNED");
  EXPECT_EQ(ok(*desk.engine, "panel", {{"name", "cad"}})["feedback"]["style"], "warn");
}

// The type "Suspicious Vehicle" is not among `CAD_TYPES`, so the form can't show it and falls back
// to the empty choice. A save that sends only the CAD text still writes the whole form, and so
// replaces the stored type with "". The priority is a valid option and survives the same save.
TEST(CadSave, TypeOutsideTheOptionsShowsEmptyAndIsSavedEmpty) {
  Desk desk;
  Incident patrol = strokeCall("POL-01001");
  patrol.service = Service::Police;
  patrol.expectedType = patrol.selectedType = "Suspicious Vehicle";
  patrol.expectedPriority = patrol.selectedPriority = "Medium";
  desk.add(patrol);
  desk.select("POL-01001");
  Json panel = ok(*desk.engine, "panel", {{"name", "cad"}});
  EXPECT_EQ(panel["type"]["value"], "");
  EXPECT_EQ(panel["type"]["options"][0], (Json{{"value", ""}, {"label", "Select..."}}));
  // One more than the types, for the "Select..." entry with the empty value that comes first.
  EXPECT_EQ(panel["type"]["options"].size(), CAD_TYPES.size() + 1);
  EXPECT_EQ(panel["priority"]["value"], "Medium");
  ok(*desk.engine, "saveCad", {{"cad", "vehicle seen"}});
  EXPECT_EQ(desk.incident("POL-01001").selectedType, "");
  EXPECT_EQ(desk.incident("POL-01001").selectedPriority, "Medium");
}

TEST(CadSave, SignatureIsTheBrowsersJsonTextOfTheForm) {
  Desk desk;
  Incident& inc = desk.add(strokeCall());
  inc.serviceCad = {{"breathing", "Abnormal"}, {"presentation", "FAST positive"}};
  CadForm form = cadFormFor(inc);
  form.type = "Stroke / CVA";
  form.priority = "Critical";
  form.patient = " Graham ";
  form.cad = "Line one\nsaid \"help\" \\ caf\u00e9\x01\t";
  // Replaces all service fields of the form with just two. The expected signature then shows the
  // merge: "pathway" and "consciousness" come from the form, "breathing" and "presentation" from
  // the incident, and "destinationNeed", set in neither, becomes "". The fields follow the schema
  // order, not the order given here.
  form.serviceCad = {{"pathway", "Urgent response"}, {"consciousness", "Voice"}};
  EXPECT_EQ(cadSignature(inc, form),
            "[\"Stroke / CVA\",\"Critical\",\"Graham\",\"59\",\"Beechcroft Care Home, 22 Wellsway, Bath, BA2 4SH\","
            "\"Line one\\nsaid \\\"help\\\" \\\\ caf\u00e9\\u0001\","
            "{\"consciousness\":\"Voice\",\"breathing\":\"Abnormal\",\"presentation\":\"FAST positive\","
            "\"pathway\":\"Urgent response\",\"destinationNeed\":\"\"}]");
  // No incident is selected in this test, so the form made by `cadFormFor` has to be enough for
  // the save to find its incident.
  ASSERT_EQ(saveCad(desk.world, form).outcome, CadSaveOutcome::Saved);
  // `inc` refers to the incident after the save, so this also shows that storing the trimmed
  // values and merged fields doesn't alter the signature of the same form.
  EXPECT_EQ(desk.incident("AMB-01001").lastCadSignature, cadSignature(inc, form));
}

// Saving three fields stores all six of the fire schema. The ones not sent take their first
// option, such as "Unknown" or "1 pump", and the texts "true" and "false" are stored as real
// booleans. The panel turns them back into text, since its options hold text values.
TEST(ServiceCad, SaveStoresEveryFieldWithBooleansAndFirstOptions) {
  Desk desk;
  Incident fire = strokeCall("FIR-01001");
  fire.service = Service::Fire;
  desk.add(fire);
  desk.select("FIR-01001");
  ok(*desk.engine, "saveCad",
     {{"cad", "smoke"}, {"serviceCad", {{"baRequired", "true"}, {"waterIssue", "false"}, {"hazards", "gas bottles"}}}});
  EXPECT_EQ(desk.incident("FIR-01001").serviceCad,
            (Json{{"personsReported", "Unknown"}, {"hazards", "gas bottles"}, {"fireSpread", "Unknown"},
                  {"attendance", "1 pump"}, {"baRequired", true}, {"waterIssue", false}}));

  // The panel shows the stored values as form values, in schema order.
  Json panel = ok(*desk.engine, "panel", {{"name", "serviceCad"}});
  EXPECT_EQ(panel["title"], "FIRE CAD DETAIL");
  EXPECT_EQ(panel["sections"][1]["title"], "OPERATIONAL REQUIREMENT");
  const Json& ba = panel["sections"][1]["fields"][1];
  EXPECT_EQ(ba["label"], "Breathing apparatus likely");
  EXPECT_EQ(ba["value"], "true");
  EXPECT_EQ(ba["options"][0], (Json{{"value", ""}, {"label", "Unknown"}}));

  // One field changes at once; a bad one is refused.
  ok(*desk.engine, "updateServiceCadField", {{"fieldId", "baRequired"}, {"value", ""}});
  ok(*desk.engine, "updateServiceCadField", {{"fieldId", "fireSpread"}, {"value", "Rapid"}});
  // A yes/no field has three states: true, false and "" for unknown. Clearing it stores the empty
  // text and not false, so a reader of `serviceCad` can't assume a boolean.
  EXPECT_EQ(desk.incident("FIR-01001").serviceCad["baRequired"], "");
  EXPECT_EQ(desk.incident("FIR-01001").serviceCad["fireSpread"], "Rapid");
  // One row for each kind of refusal: a field not in the fire schema, a value not among the
  // options, a text that is no yes/no value, and an absent value. The messages name a known field
  // by its label but an unknown one by its id.
  struct {
    Json args;
    const char* error;
  } bad[] = {
      {{{"fieldId", "threat"}, {"value", "High"}}, "Unknown service CAD field: threat."},
      {{{"fieldId", "fireSpread"}, {"value", "Huge"}}, "Fire / incident spread has no option 'Huge'."},
      {{{"fieldId", "baRequired"}, {"value", "maybe"}}, "Breathing apparatus likely takes \"\", \"true\" or \"false\"."},
      {{{"fieldId", "hazards"}}, "Missing argument 'value'."},
  };
  for (const auto& b : bad) {
    Json answer = desk.run("updateServiceCadField", b.args);
    EXPECT_FALSE(answer["ok"].get<bool>());
    EXPECT_EQ(answer["error"], b.error);
  }
}

TEST(ServiceCad, PanelWithoutIncidentAndForAnUnknownService) {
  Desk desk;
  Json none = ok(*desk.engine, "panel", {{"name", "serviceCad"}});
  EXPECT_EQ(none["title"], "SERVICE CAD");
  EXPECT_EQ(none["message"], "No active incident.");
  Incident odd = strokeCall("XXX-01001");
  // The open enum keeps a text it doesn't know, so the service can still be named in the title.
  // The sections fall back to the patient assessment, and a field with nothing stored shows
  // "Unknown". The view is called directly here, without putting the incident into the world.
  odd.service = OpenEnum<Service>::fromText("COASTGUARD");
  Json view = serviceCadView(&odd);
  EXPECT_EQ(view["title"], "COASTGUARD CAD DETAIL");
  EXPECT_EQ(view["sections"][0]["title"], "PATIENT ASSESSMENT");
  EXPECT_EQ(view["sections"][0]["fields"][0]["value"], "Unknown");
}

// -------------------------------------------------------- closing, linking ---

TEST(CadClose, ClosingTwiceCountsOneClosureAndRecordsOnce) {
  // The first close does all the work: flag, status, log line, counter and history record. A later
  // attempt, through the operation or directly, must change none of these, or the statistics and
  // the address history would count the incident twice.
  Desk desk;
  desk.add(strokeCall());
  desk.select("AMB-01001");
  Json first = desk.run("closeCad", Json::object());
  ASSERT_TRUE(first["ok"].get<bool>()) << first;
  const Incident& inc = desk.incident("AMB-01001");
  EXPECT_TRUE(inc.closed);
  EXPECT_EQ(inc.status, "CLOSED");
  EXPECT_EQ(desk.world.state.log->front(), "19:00:00 AMB-01001 — INCIDENT CLOSED");
  Json second = desk.run("closeCad", {{"incidentId", "AMB-01001"}});
  EXPECT_FALSE(second["ok"].get<bool>());
  EXPECT_EQ(second["effects"][0]["text"], "AMB-01001 is already closed.");
  EXPECT_EQ(closeCad(desk.world, "AMB-01001"), CloseOutcome::AlreadyClosed);
  EXPECT_EQ(desk.stats().incidentsClosed, 1);
  Json history = loadHistory(desk.world);
  ASSERT_EQ(history.size(), 1u);
  // No type or priority was chosen, so the record carries the expected ones instead. `masterId` is
  // present as null when there is no master event. The time in `at` comes from another clock than
  // the 19:00:00 in the log line.
  EXPECT_EQ(history[0].dump(),
            Json({{"at", "2026-01-01T00:00:00.000Z"},
                  {"id", "AMB-01001"},
                  {"service", "AMBULANCE"},
                  {"address", "Beechcroft Care Home, 22 Wellsway, Bath, BA2 4SH"},
                  {"patient", "Graham Whitcombe"},
                  {"type", "Stroke / CVA"},
                  {"priority", "Critical"},
                  {"outcome", "CLOSED"},
                  {"masterId", nullptr}})
                .dump());
}

TEST(CadLink, LinksToTheNamedOrNearestOpenIncidentWithinEightHundredMetres) {
  struct {
    const char* name;
    std::vector<std::pair<double, bool>> others;  // km north of the call, closed
    bool secondCaller;
    const char* target;
  } rows[] = {
      {"named first caller, far away", {{5.0, false}}, true, "AMB-01002"},
      {"nearest open within 0.8 km", {{0.9, false}, {0.5, true}, {0.7, false}, {0.3, false}}, false, "AMB-01004"},
      {"none within 0.8 km", {{0.85, false}, {0.2, true}}, false, nullptr},
  };
  for (const auto& r : rows) {
    Desk desk;
    // The copy in `base` is taken at once, because adding the other incidents may invalidate
    // `call`. The others get their ids from AMB-01002 upwards in the order of the row.
    Incident& call = desk.add(strokeCall());
    Incident base = call;
    int serial = 1002;
    for (const auto& [km, closed] : r.others) {
      Incident other = northOf(base, "AMB-0" + std::to_string(serial++), km);
      other.closed = closed;
      desk.add(other);
    }
    // An incident named in `duplicateOf` is taken whatever its distance: in the first row it is 5
    // km away and still becomes the target.
    if (r.secondCaller) desk.incident("AMB-01001").duplicateOf = "AMB-01002";
    desk.select("AMB-01001");
    Json answer = desk.run("linkDuplicate", Json::object());
    // In the last row one incident is 0.85 km away, beyond the limit, and the one at 0.2 km is
    // closed. Nothing qualifies, so the call must stay open and no counter may move.
    if (!r.target) {
      EXPECT_FALSE(answer["ok"].get<bool>()) << r.name;
      EXPECT_EQ(answer["effects"][0]["text"], "No likely duplicate incident identified.") << r.name;
      EXPECT_FALSE(desk.incident("AMB-01001").closed);
      EXPECT_EQ(desk.stats().duplicatesLinked, 0);
      continue;
    }
    ASSERT_TRUE(answer["ok"].get<bool>()) << r.name << answer;
    EXPECT_EQ(answer["result"]["duplicateOf"], r.target) << r.name;
    const Incident& linked = desk.incident("AMB-01001");
    EXPECT_TRUE(linked.closed);
    EXPECT_EQ(linked.status, std::string("LINKED TO ") + r.target);
    // Linking closes the call but counts only as a linked duplicate. It is neither a closed
    // incident in the statistics nor a record in the history, unlike `closeCad`.
    EXPECT_EQ(desk.stats().duplicatesLinked, 1);
    EXPECT_EQ(desk.stats().incidentsClosed, 0);
    EXPECT_EQ(desk.world.state.log->front(), std::string("19:00:00 AMB-01001 LINKED AS DUPLICATE OF ") + r.target);
    EXPECT_EQ(answer["effects"][0]["text"], std::string("AMB-01001 linked to ") + r.target + ".");
    EXPECT_TRUE(loadHistory(desk.world).empty()) << "linking writes no history";
    // Linked is closed: a second link is refused.
    EXPECT_FALSE(desk.run("linkDuplicate", Json::object())["ok"].get<bool>());
    EXPECT_EQ(desk.stats().duplicatesLinked, 1);
  }
}

TEST(CadOperations, RefuseWithoutAnIncidentOrWithBadArguments) {
  // Nothing is selected on this desk, so operations without an `incidentId` have no incident to
  // work on. The other rows name one and fail on the id itself or on a single argument.
  Desk desk;
  desk.add(strokeCall());
  struct {
    const char* op;
    Json args;
    const char* error;
  } rows[] = {
      {"saveCad", Json::object(), "No incident selected."},
      {"closeCad", Json::object(), "No incident selected."},
      {"linkDuplicate", {{"incidentId", "AMB-09999"}}, "Unknown incident: AMB-09999."},
      {"saveCad", {{"incidentId", "AMB-01001"}, {"priority", "Urgent"}}, "Unknown priority: Urgent."},
      {"saveCad", {{"incidentId", "AMB-01001"}, {"type", "Cat stuck"}}, "Unknown incident type: Cat stuck."},
      {"saveCad", {{"incidentId", "AMB-01001"}, {"age", Json::array()}}, "Argument 'age' must be a text or a number."},
      {"saveCad", {{"incidentId", "AMB-01001"}, {"serviceCad", "x"}}, "Argument 'serviceCad' must be an object"},
      {"saveCad", {{"incidentId", "AMB-01001"}, {"serviceCad", {{"threat", "Low"}}}}, "Unknown service CAD field: threat."},
      {"saveCad", {{"incidentId", 7}}, "Argument 'incidentId' must be a text."},
  };
  // The whole state is compared before and after all rows, so an operation has to check its
  // arguments completely before it changes the first field.
  Json before = toJson(desk.world.state);
  for (const auto& r : rows) {
    Json answer = desk.run(r.op, r.args);
    ASSERT_FALSE(answer["ok"].get<bool>()) << r.op << r.args;
    EXPECT_NE(answer["error"].get<std::string>().find(r.error), std::string::npos) << answer;
  }
  EXPECT_EQ(toJson(desk.world.state), before);
}

// ---------------------------------------------------------------- history ---

TEST(IncidentHistory, KeepsTheNewestThreeHundred) {
  // 301 closures are one more than the store keeps. The oldest, AMB-01001, drops out, and the rest
  // stay in the order of closing, with the newest at the back.
  Desk desk;
  for (int i = 0; i < 301; ++i) {
    std::string id = incidentId("AMBULANCE", 1001 + i);
    desk.add(strokeCall(id));
    ASSERT_EQ(closeCad(desk.world, id), CloseOutcome::Closed);
  }
  Json history = loadHistory(desk.world);
  ASSERT_EQ(history.size(), 300u);
  EXPECT_EQ(history.front()["id"], "AMB-01002");
  EXPECT_EQ(history.back()["id"], "AMB-01301");
}

TEST(IncidentHistory, MatchesAddressInAnyCaseAndNamedPatientsNewestFirst) {
  Desk desk;
  auto record = [](const char* id, const char* address, const char* patient) {
    return Json{{"at", "2026-01-01T00:00:00.000Z"}, {"id", id}, {"service", "AMBULANCE"}, {"address", address},
                {"patient", patient}, {"type", "Fall / Lift Assist"}, {"priority", "Low"}, {"outcome", "CLOSED"},
                {"masterId", nullptr}};
  };
  // The records are listed oldest first, as the store keeps them, and the matches come back
  // reversed. Records 1 and 6 match by address in another case, 4 and 5 by patient. Record 2
  // abbreviates "Road" and record 3 has two spaces, and neither matches: apart from case, the
  // address must be the same text.
  saveHistory(desk.world, Json::array({
                              record("AMB-00001", "41 DURLEIGH ROAD, BRIDGWATER", "Unknown"),
                              record("AMB-00002", "41 Durleigh Rd, Bridgwater", "Unknown"),
                              record("AMB-00003", "41  Durleigh Road, Bridgwater", "unknown"),
                              record("AMB-00004", "9 Siston Common", "Eileen Dunford"),
                              record("AMB-00005", "Elsewhere", "EILEEN DUNFORD"),
                              record("AMB-00006", "41 durleigh road, bridgwater", ""),
                              record("AMB-00007", "Elsewhere", "unknown"),
                          }));
  Incident call = strokeCall();
  call.address = "41 Durleigh Road, Bridgwater";
  call.patient = "Eileen Dunford";
  auto ids = [&](const Incident& inc) {
    std::vector<std::string> out;
    for (const auto& r : matchingHistory(desk.world, inc)) out.push_back(r["id"].get<std::string>());
    return out;
  };
  EXPECT_EQ(ids(call), (std::vector<std::string>{"AMB-00006", "AMB-00005", "AMB-00004", "AMB-00001"}));
  // "Unknown" and empty patients never match by patient.
  call.address = "Nowhere";
  for (const char* patient : {"Unknown", "UNKNOWN", ""}) {
    call.patient = patient;
    EXPECT_TRUE(ids(call).empty()) << patient;
  }
}

// All six closed incidents share the address and patient of the seventh, so all match and only the
// newest four are listed. Odd values of `i` have a chosen type and show it; for even ones the
// choice is empty, so the line shows the expected type.
TEST(IncidentHistory, PanelListsTheFourNewestOfSixAndItsOwnClosing) {
  Desk desk;
  for (int i = 0; i < 6; ++i) {
    std::string id = incidentId("AMBULANCE", 1001 + i);
    Incident inc = strokeCall(id);
    inc.selectedType = i % 2 ? "Stroke / CVA" : "";
    inc.expectedType = "Fall / Lift Assist";
    desk.add(inc);
    closeCad(desk.world, id);
  }
  desk.add(strokeCall("AMB-01007"));
  desk.select("AMB-01007");
  Json panel = ok(*desk.engine, "panel", {{"name", "history"}});
  EXPECT_EQ(panel["title"], "ADDRESS / PERSON HISTORY:");
  EXPECT_EQ(panel["lines"], Json::array({"AMB-01006 • AMBULANCE • Stroke / CVA • CLOSED",
                                         "AMB-01005 • AMBULANCE • Fall / Lift Assist • CLOSED",
                                         "AMB-01004 • AMBULANCE • Stroke / CVA • CLOSED",
                                         "AMB-01003 • AMBULANCE • Fall / Lift Assist • CLOSED"}));

  // The new address and patient match no record, so the panel starts with its placeholder line.
  // After closing, the incident is still selected and finds its own record.
  Incident fresh = northOf(strokeCall(), "AMB-01008", 3);
  desk.add(fresh);
  desk.select("AMB-01008");
  EXPECT_EQ(ok(*desk.engine, "panel", {{"name", "history"}})["lines"],
            Json::array({"No previous local history recorded."}));
  ok(*desk.engine, "closeCad");
  EXPECT_EQ(ok(*desk.engine, "panel", {{"name", "history"}})["lines"],
            Json::array({"AMB-01008 • AMBULANCE • Stroke / CVA • CLOSED"}));
  desk.world.state.selectedIncidentId.reset();
  EXPECT_FALSE(ok(*desk.engine, "panel", {{"name", "history"}})["visible"].get<bool>());
}

// Covers text that is no JSON, an object and a bare number; only an array counts as a history.
// Reading must not fail on such content, and the next close stores a fresh array with just its own
// record.
TEST(IncidentHistory, UnreadableStoreReadsEmptyAndIsReplacedOnTheNextClose) {
  for (const char* stored : {"{not json", "{\"id\":\"AMB-00001\"}", "42"}) {
    Desk desk;
    desk.world.store().set(INCIDENT_HISTORY_KEY, stored);
    EXPECT_TRUE(loadHistory(desk.world).empty()) << stored;
    desk.add(strokeCall());
    closeCad(desk.world, "AMB-01001");
    Json history = loadHistory(desk.world);
    ASSERT_EQ(history.size(), 1u) << stored;
    EXPECT_EQ(history[0]["id"], "AMB-01001");
  }
}

// ------------------------------------------------------ supervisor, panels ---

TEST(Supervisor, AdviceByDifficultyRankAndSharedShift) {
  // Duplicate and callback hints come first, then the suggestion, which needs Assisted difficulty
  // or a rank with "Trainee" in it. Professional silences even the duplicate hint, except for a
  // trainee. A shared shift gives link facts only: no suggestion even when Assisted, and no
  // "review deterioration". The plain state has no units, so no resource is quoted.
  struct {
    const char* difficulty;
    const char* rank;
    bool shared;
    const char* duplicateOf;
    const char* callbackOf;
    const char* redialOf;
    const char* text;
  } rows[] = {
      {"Standard", "Call Handler", false, nullptr, nullptr, nullptr, "Continue assessment."},
      {"Custom", "Call Handler", false, "AMB-01002", "AMB-01003", nullptr,
       "Possible duplicate of AMB-01002. Callback linked to AMB-01003; review deterioration."},
      {"Assisted", "Call Handler", false, "AMB-01002", nullptr, nullptr,
       "Possible duplicate of AMB-01002. Suggested category Stroke / CVA; suggested priority Critical."},
      {"Standard", "Trainee Call Handler", false, nullptr, nullptr, nullptr,
       "Suggested category Stroke / CVA; suggested priority Critical."},
      {"Professional", "Senior Dispatcher", false, "AMB-01002", nullptr, nullptr, "No active recommendation."},
      {"Professional", "Trainee", false, nullptr, "AMB-01003", nullptr,
       "Callback linked to AMB-01003; review deterioration. Suggested category Stroke / CVA; suggested priority "
       "Critical."},
      {"Assisted", "Trainee", true, "AMB-01002", "AMB-01003", "AMB-01004",
       "Possible duplicate of AMB-01002. Callback linked to AMB-01003. Redial of AMB-01004."},
      {"Assisted", "Trainee", true, nullptr, nullptr, nullptr, "Use the information currently known to your workstation."},
  };
  for (const auto& r : rows) {
    GameState state;
    state.difficulty = r.difficulty;
    state.profile = Profile{"Alex Morgan", "CONTROL 1", r.rank, Json::object()};
    Incident inc = strokeCall();
    if (r.duplicateOf) inc.duplicateOf = r.duplicateOf;
    if (r.callbackOf) inc.callbackOf = r.callbackOf;
    if (r.redialOf) inc.redialOf = r.redialOf;
    Json view = supervisorView(state, &inc, r.shared);
    EXPECT_EQ(view["label"], "SUPERVISOR:");
    EXPECT_EQ(view["text"], r.text) << r.difficulty << " / " << r.rank;
  }
  GameState state;
  EXPECT_FALSE(supervisorView(state, nullptr, false)["visible"].get<bool>());
  // Without a profile nobody is a trainee.
  Incident inc = strokeCall();
  EXPECT_EQ(supervisorView(state, &inc, false)["text"], "Continue assessment.");
  // The panel takes the shared-shift wording from the workstation role.
  Desk desk;
  desk.add(strokeCall());
  desk.select("AMB-01001");
  // A guest is on a shared shift, so even the standard "Continue assessment." gives way to the
  // shared wording.
  desk.world.state.multiplayerRole = MultiplayerRole::Guest;
  EXPECT_EQ(ok(*desk.engine, "panel", {{"name", "supervisor"}})["text"],
            "Use the information currently known to your workstation.");
}

// With units on shift the supervisor quotes the nearest available one of the
// incident's service, and says nothing of it once none is free.
TEST(Supervisor, QuotesNearestAvailableResourceWhenAssisted) {
  Desk desk;
  desk.world.state.difficulty = "Assisted";
  desk.world.state.units = makeUnits(desk.world);
  desk.add(strokeCall());
  desk.select("AMB-01001");
  const Incident& inc = desk.incident("AMB-01001");
  auto nearest = nearestAvailableUnit(desk.world, inc);
  ASSERT_TRUE(nearest);
  // The expected text is built from the same lookup the engine offers, so the test checks wording
  // and rounding, not the choice of unit. Minutes are rounded up: 4.2 would read 5.
  std::string quote = "Nearest available resource " + nearest->unitId + ", route ETA " +
                      std::to_string(static_cast<int>(std::ceil(nearest->route.minutes))) + " min.";
  EXPECT_EQ(ok(*desk.engine, "panel", {{"name", "supervisor"}})["text"],
            "Suggested category Stroke / CVA; suggested priority Critical. " + quote);

  // Only the ambulances become unavailable. Police and fire units stay free, which shows that a
  // unit of another service is never quoted in their place.
  for (auto& unit : desk.world.state.units) {
    if (unit.service == Service::Ambulance) unit.status = UnitStatus::Mobile;
  }
  EXPECT_EQ(ok(*desk.engine, "panel", {{"name", "supervisor"}})["text"],
            "Suggested category Stroke / CVA; suggested priority Critical.");

  // Standard difficulty: no suggestion, so no resource either.
  for (auto& unit : desk.world.state.units) unit.status = UnitStatus::Available;
  desk.world.state.difficulty = "Standard";
  EXPECT_EQ(ok(*desk.engine, "panel", {{"name", "supervisor"}})["text"], "Continue assessment.");
}

TEST(LinkedCad, ScriptChosenByServiceAndSource) {
  // The source script is compared exactly: for FIRE, "rtc" leads to "rtc_trapped", but
  // "rtc_trapped" itself gives the default "fire_alarm". Each service has its own special case,
  // and the other sources here fall to its default: "collapse" for AMBULANCE, "fight" for POLICE.
  struct {
    const char* service;
    const char* source;
    const char* script;
  } rows[] = {
      {"AMBULANCE", "rtc_trapped", "rtc"},      {"AMBULANCE", "house_fire", "collapse"},
      {"AMBULANCE", "rtc", "collapse"},         {"POLICE", "rtc_trapped", "police_welfare"},
      {"POLICE", "collapse", "fight"},          {"FIRE", "rtc", "rtc_trapped"},
      {"FIRE", "rtc_trapped", "fire_alarm"},    {"FIRE", "fight", "fire_alarm"},
  };
  for (const auto& r : rows) EXPECT_EQ(linkedScriptKey(r.service, r.source), r.script) << r.service << " " << r.source;
}

// A source incident placed by hand, as if it came from `script`.
void placeSource(Desk& desk, const std::string& id, const std::string& service, const std::string& script) {
  Incident inc = strokeCall(id);
  inc.service = OpenEnum<Service>::fromText(service);
  inc.templateKey = script;
  inc.address = "Hand-placed source " + id;
  inc.lat = 51.4;
  inc.lon = -2.6;
  inc.status = "CAD OPEN";
  desk.add(inc);
  // The incident was added without drawing a number, so the counter is moved on by hand. Otherwise
  // the next incident made by the engine would get the serial already used here.
  desk.world.state.nextIncidentNumber++;
}

TEST(LinkedCad, CreatedAnsweredUnderANewMasterEventAtTheSourceLocation) {
  Desk desk;
  placeSource(desk, "AMB-01001", "AMBULANCE", "collapse");
  // Empties the queue first, so that the repaint looked for below can only come from creating the
  // link.
  desk.world.drainEffects();
  auto id = createLinkedServiceIncident(desk.world, "AMB-01001", "FIRE", "Smoke reported by crew.");
  // Serial numbers run across all services: AMB-01001 is followed by FIR-01002 and later
  // POL-01003.
  ASSERT_EQ(id, "FIR-01002");
  const Incident& linked = desk.incident("FIR-01002");
  EXPECT_EQ(linked.templateKey, "fire_alarm");
  EXPECT_TRUE(linked.answered);
  EXPECT_EQ(linked.status, "LINKED CAD");
  EXPECT_EQ(linked.selectedType, "Automatic Fire Alarm");
  EXPECT_EQ(linked.selectedPriority, "Medium");
  EXPECT_EQ(linked.opener, "Smoke reported by crew. Linked from AMB-01001.");
  EXPECT_EQ(linked.cad, "LINKED FROM AMB-01001: Smoke reported by crew.");
  EXPECT_EQ(linked.address, "Hand-placed source AMB-01001");
  EXPECT_DOUBLE_EQ(linked.lat, 51.4);
  // The source had no master event, so one is made and written to both incidents, and each lists
  // the other in `linkedIds`. Both sides have to be kept in step, because the panel can be opened
  // from either one.
  EXPECT_EQ(linked.masterId, "EVT-0001");
  EXPECT_EQ(linked.linkedIds, std::vector<std::string>{"AMB-01001"});
  EXPECT_EQ(linked.callSource, "AGENCY_LINK");
  EXPECT_EQ(desk.incident("AMB-01001").masterId, "EVT-0001");
  EXPECT_EQ(desk.incident("AMB-01001").linkedIds, std::vector<std::string>{"FIR-01002"});
  bool repainted = false;
  for (const auto& effect : desk.world.drainEffects()) {
    if (effect["kind"] != "repaint") continue;
    for (const auto& panel : effect["panels"]) repainted = repainted || panel == "linkedCad";
  }
  EXPECT_TRUE(repainted);

  // Through the operation, for the selected incident; both show under the master event.
  desk.world.state.selectedIncidentId = "AMB-01001";
  Json made = ok(*desk.engine, "createLinkedServiceIncident", {{"service", "POLICE"}, {"reason", "Crowd gathering."}});
  EXPECT_EQ(made["incidentId"], "POL-01003");
  EXPECT_EQ(desk.incident("POL-01003").templateKey, "fight");
  // The second link joins the event the source already has instead of starting another, so all
  // three incidents share EVT-0001.
  EXPECT_EQ(desk.incident("POL-01003").masterId, "EVT-0001");
  Json panel = ok(*desk.engine, "panel", {{"name", "linkedCad"}});
  EXPECT_EQ(panel["text"], "EVT-0001");
  ASSERT_EQ(panel["buttons"].size(), 2u);
  EXPECT_EQ(panel["buttons"][0]["label"], "FIR-01002 • FIRE");
  EXPECT_EQ(panel["buttons"][1]["label"], "POL-01003 • POLICE");
}

TEST(LinkedCad, ASecondRequestReturnsTheOpenCadOfThatService) {
  Desk desk;
  placeSource(desk, "FIR-01001", "FIRE", "rtc_trapped");
  auto first = createLinkedServiceIncident(desk.world, "FIR-01001", "AMBULANCE", "Driver injured.");
  ASSERT_TRUE(first);
  EXPECT_EQ(desk.incident(*first).templateKey, "rtc");
  std::size_t made = desk.world.state.incidents.size();
  // The repeated request is answered with the existing id. Its reason is dropped: the opener still
  // holds the first one, and no incident is added.
  EXPECT_EQ(createLinkedServiceIncident(desk.world, "FIR-01001", "AMBULANCE", "Again."), first);
  EXPECT_EQ(desk.world.state.incidents.size(), made);
  EXPECT_EQ(desk.incident(*first).opener, "Driver injured. Linked from FIR-01001.");
  // Once that CAD is closed, the next request makes a new one.
  ASSERT_EQ(closeCad(desk.world, *first), CloseOutcome::Closed);
  auto second = createLinkedServiceIncident(desk.world, "FIR-01001", "AMBULANCE", "Second casualty.");
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  // Exactly one more than before, so the closed incident stays in the list next to its
  // replacement.
  EXPECT_EQ(desk.world.state.incidents.size(), made + 1);
}

TEST(LinkedCad, NothingForAMissingOrClosedSource) {
  Desk desk;
  placeSource(desk, "AMB-01001", "AMBULANCE", "stroke");
  desk.incident("AMB-01001").closed = true;
  EXPECT_FALSE(createLinkedServiceIncident(desk.world, "AMB-01001", "POLICE", "x"));
  EXPECT_FALSE(createLinkedServiceIncident(desk.world, "AMB-09999", "POLICE", "x"));
  EXPECT_EQ(desk.world.state.incidents.size(), 1u);
  // The direct call answers both cases with an empty result, while the operation tells them apart
  // by message. A refused request must not leave a half-made incident, hence the count at the end.
  struct {
    Json args;
    const char* error;
  } rows[] = {
      {{{"incidentId", "AMB-01001"}, {"service", "POLICE"}}, "AMB-01001 is closed."},
      {{{"incidentId", "AMB-09999"}, {"service", "POLICE"}}, "Unknown incident: AMB-09999."},
      {{{"incidentId", "AMB-01001"}, {"service", "COASTGUARD"}}, "Unknown service: COASTGUARD."},
      {{{"incidentId", "AMB-01001"}}, "Missing argument 'service'."},
  };
  for (const auto& r : rows) {
    Json answer = desk.engine->run("createLinkedServiceIncident", r.args);
    ASSERT_FALSE(answer["ok"].get<bool>()) << r.args;
    EXPECT_NE(answer["error"].get<std::string>().find(r.error), std::string::npos) << answer;
  }
  EXPECT_EQ(desk.world.state.incidents.size(), 1u);
}

// An incident is listed if it is linked by id or shares the master event. POL-01002 has only the
// link and FIR-01003 only the event, and both appear; being closed doesn't hide the first.
// AMB-01004 stands at the same spot with neither and is left out, so position plays no part.
TEST(LinkedCadPanel, NoneOrTheMasterEventWithEveryRelatedIncident) {
  Desk desk;
  desk.add(strokeCall());
  desk.select("AMB-01001");
  EXPECT_EQ(ok(*desk.engine, "panel", {{"name", "linkedCad"}}),
            (Json{{"visible", true}, {"label", "LINKED CAD:"}, {"text", "None"}, {"buttons", Json::array()}}));
  desk.incident("AMB-01001").masterId = "EVT-0001";
  desk.incident("AMB-01001").linkedIds = {"POL-01002"};
  // A copy, because the incidents added next may move the stored one while `northOf` still needs
  // it.
  const Incident source = desk.incident("AMB-01001");
  Incident police = northOf(source, "POL-01002", 0);
  police.service = Service::Police;
  police.linkedIds = {"AMB-01001"};
  police.closed = true;
  desk.add(police);
  Incident fire = northOf(source, "FIR-01003", 0);
  fire.service = Service::Fire;
  fire.masterId = "EVT-0001";
  desk.add(fire);
  desk.add(northOf(source, "AMB-01004", 0));  // unrelated
  Json panel = ok(*desk.engine, "panel", {{"name", "linkedCad"}});
  EXPECT_EQ(panel["label"], "MASTER EVENT:");
  EXPECT_EQ(panel["text"], "EVT-0001");
  ASSERT_EQ(panel["buttons"].size(), 2u);
  EXPECT_EQ(panel["buttons"][0]["label"], "POL-01002 • POLICE");
  EXPECT_EQ(panel["buttons"][1]["label"], "FIR-01003 • FIRE");
  // Links without a master event.
  desk.select("POL-01002");
  panel = ok(*desk.engine, "panel", {{"name", "linkedCad"}});
  // The police incident has a link but no event id of its own, so the panel shows a dash rather
  // than borrowing the id from the linked incident.
  EXPECT_EQ(panel["text"], "—");
  EXPECT_EQ(panel["buttons"][0]["label"], "AMB-01001 • AMBULANCE");
}

TEST(TimelinePanel, TwelveNewestFirstTimedFromCreation) {
  Incident inc = strokeCall();
  inc.createdAt = 100;
  EXPECT_EQ(timelineView(&inc)["empty"], "No dynamic updates yet.");
  for (int i = 0; i < 14; ++i) {
    // Entry `i` happens at 95 + 10i seconds. Entry 13 is at 225, which is 125 after creation and
    // reads 02:05; entry 2 is at 115 and reads 00:15. Fourteen entries are made, so 0 and 1 fall
    // off the list of twelve.
    inc.worldTimeline.push_back({static_cast<std::uint64_t>(i + 1), 95.0 + 10.0 * i, "evolution", "entry " + std::to_string(i)});
  }
  Json view = timelineView(&inc);
  EXPECT_EQ(view["title"], "LIVE INCIDENT TIMELINE");
  EXPECT_EQ(view["empty"], "");
  ASSERT_EQ(view["entries"].size(), 12u);
  EXPECT_EQ(view["entries"][0], (Json{{"time", "02:05"}, {"text", "entry 13"}, {"kind", "evolution"}}));
  EXPECT_EQ(view["entries"][11]["text"], "entry 2");
  EXPECT_EQ(view["entries"][11]["time"], "00:15");
  inc.worldTimeline.resize(1);  // the entry before creation
  // Entry 0 lies 5 seconds before creation; the difference is held at zero instead of showing a
  // negative time.
  EXPECT_EQ(timelineView(&inc)["entries"][0]["time"], "00:00");
  EXPECT_FALSE(timelineView(nullptr)["visible"].get<bool>());
}

TEST(CadText, TrimLowerAndNumbersAsTheBrowserWritesThem) {
  // The set of blanks goes beyond ASCII: no-break space, ideographic space, byte order mark and
  // line separator are cut at the ends, while the blank between the words stays.
  EXPECT_EQ(trimText("\u00a0\u3000\ufeff\t a b \u2028\n"), "a b");
  EXPECT_EQ(trimText("   "), "");
  // Lower-casing must work beyond ASCII too, since a comparison that ignores case would otherwise
  // fail on accented, Greek or Polish letters.
  EXPECT_EQ(lowerText("CAFÉ Ω STRASSE Ł"), "café ω strasse ł");
  // Follows JavaScript's number-to-text rules: the shortest digits that read back as the same
  // double, plain notation below 1e21 and down to 0.000001, and an exponent outside that range.
  // Whole numbers get no decimal point, so an age of 59 stays "59".
  struct {
    double value;
    const char* text;
  } rows[] = {{59, "59"},   {7.5, "7.5"},    {-0.25, "-0.25"}, {1e21, "1e+21"},
              {1e20, "100000000000000000000"}, {0.000001, "0.000001"}, {1.5e-7, "1.5e-7"}, {0.1 + 0.2, "0.30000000000000004"}};
  for (const auto& r : rows) EXPECT_EQ(numberText(r.value), r.text) << r.value;
}

}  // namespace
}  // namespace korvane
