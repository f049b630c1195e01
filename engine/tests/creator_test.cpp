// The operation creator: ids and slugs, validation, the two libraries, and
// playing a project (custom units, creator incidents, triggers).
#include <limits>
#include <string>
#include <vector>

#include "creator/library.h"
#include "korvane/calls.h"
#include "korvane/creator.h"
#include "korvane/dispatch.h"
#include "test_support.h"

namespace korvane {
namespace {

using testing::makeEngine;
using testing::ok;

// Runs an operation that must fail and returns the full answer, so that callers can check `error`
// or `silent`. The check is not fatal: if the operation is accepted after all, the test goes on
// with a state that may already have changed.
Json refused(Engine& engine, std::string_view op, const Json& args = Json::object()) {
  Json answer = engine.run(op, args);
  EXPECT_FALSE(answer["ok"].get<bool>()) << op << " was accepted: " << answer.dump();
  return answer;
}

// Keeps list order, so comparing the result checks order as well as content. Items need a text
// `id`; one of another type makes get throw.
std::vector<std::string> ids(const Json& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item["id"].get<std::string>());
  return out;
}

// A project built through the page's operations: one fire service, a
// priority, a station with a resource, two incident templates and triggers.
struct Creator {
  // Built before the constructor body runs, so the constructor can already send operations to it.
  std::unique_ptr<Engine> engine = makeEngine();

  // creatorEnsure puts the starter project into the state, which `project()` then reads, so tests
  // need not create one first.
  Creator() { ok(*engine, "creatorEnsure"); }
  World& world() { return engine->world(); }
  GameState& s() { return engine->world().state; }
  // A live reference into the state. Tests write through it to make projects the operations would
  // refuse or convert, such as a latitude stored as text. References to items inside its lists go
  // stale when a list grows.
  Json& project() { return s().creatorProject; }
  // A panel that cannot be built comes back as null JSON and its error text is dropped, so a
  // failing check on a panel field may mean that there was no panel at all.
  Json panel(const char* name = "creator") {
    std::string error;
    return buildPanel(world(), name, error).value_or(Json());
  }
  // Empties the lists only. The name and the map stay, so a project refilled by hand can still
  // pass validation.
  void clearLists() {
    for (const auto& field : creatorListNames()) project()[field] = Json::array();
  }
  // A fire-only project with the given triggers after its content.
  void fireProject() {
    // The service and the priority come first because the later items name them by id. Those ids
    // follow from the names: Coast Rescue gives COAST_RESCUE and Urgent gives urgent. The result
    // validates without errors or warnings.
    clearLists();
    ok(*engine, "creatorAddService", {{"name", "Coast Rescue"}, {"baseService", "FIRE"}});
    ok(*engine, "creatorAddPriority", {{"name", "Urgent"}, {"weight", "10"}});
    ok(*engine, "creatorAddStation", {{"name", "Harbour"}, {"serviceId", "COAST_RESCUE"}, {"lat", "51.45"}, {"lon", "-2.6"}});
    // The station's id is generated, so it is read back instead of written out. The resource needs
    // it to take its position from this station when played.
    std::string station = project()["stations"][0]["id"];
    ok(*engine, "creatorAddResource",
       {{"callsign", "CR 1"}, {"unitType", "BOAT"}, {"serviceId", "COAST_RESCUE"}, {"homeStationId", station},
        {"qualifications", "Helm, Swimmer"}});
    ok(*engine, "creatorAddIncident",
       {{"type", "Vessel aground"}, {"serviceId", "COAST_RESCUE"}, {"priorityId", "urgent"},
        {"address", "Portishead Marina"}, {"lat", 51.49}, {"lon", -2.77}, {"riskNotes", "Rising tide"}});
  }
  // Template ids are generated as well; the index follows the order in which the templates were
  // added.
  std::string templateId(std::size_t i) { return project()["incidents"][i]["id"]; }
  void addTrigger(const Json& args) { ok(*engine, "creatorAddTrigger", args); }
  // creatorPlay prepares the shift from the project, then startShift begins it. No incident exists
  // yet at the end: the first template waits for real time, which tests pass with advanceReal.
  void play() {
    ok(*engine, "creatorPlay");
    ok(*engine, "startShift");
  }
  // The log is kept newest first, so it is walked backwards to give the lines in the order they
  // were written.
  std::vector<std::string> creatorLog() {
    std::vector<std::string> out;
    if (!s().log) return out;
    for (auto it = s().log->rbegin(); it != s().log->rend(); ++it) {
      // The clock is 8 characters and a space. substr throws on a line shorter than 9 characters.
      std::string text = it->substr(9);  // without the clock
      // rfind from position 0 can match only at the start, which makes this a prefix test.
      if (text.rfind("CREATOR ", 0) == 0) out.push_back(text);
    }
    return out;
  }
};

TEST(CreatorIds, SlugsAndTheIdsOfServicesAndPriorities) {
  struct Case {
    const char* text;
    const char* slug;
  };
  // Letters become lower case and a run of anything but letters and digits becomes one dash, with
  // none left at either end, so A1 / b2 gives a1-b2. The accented first letter of the fourth text
  // counts as such a character and is dropped, leaving clair. The fallback is used when nothing
  // remains.
  for (const Case& c : {Case{"Coast Rescue", "coast-rescue"}, Case{"  --Fire & Rescue!! ", "fire-rescue"},
                        Case{"A1 / b2", "a1-b2"}, Case{"ÉCLAIR", "clair"}, Case{"!!!", "fallback"}, Case{"", "fallback"}}) {
    EXPECT_EQ(creatorSlug(c.text, "fallback"), c.slug) << c.text;
  }

  Creator c;
  c.clearLists();
  // Duplicates are found by the resulting id, not by the name: coast-rescue reduces to the same id
  // as Coast Rescue and so takes the suffix _3. A name of question marks leaves nothing and
  // becomes SERVICE. Priorities keep the lower-case form, with -2 and -3 as suffixes.
  for (const char* name : {"Coast Rescue", "Coast Rescue", "coast-rescue", "???"}) {
    ok(*c.engine, "creatorAddService", {{"name", name}, {"baseService", "FIRE"}});
  }
  EXPECT_EQ(ids(c.project()["services"]), (std::vector<std::string>{"COAST_RESCUE", "COAST_RESCUE_2", "COAST_RESCUE_3", "SERVICE"}));
  for (const char* name : {"Urgent", "Urgent", "Urgent"}) ok(*c.engine, "creatorAddPriority", {{"name", name}});
  EXPECT_EQ(ids(c.project()["priorities"]), (std::vector<std::string>{"urgent", "urgent-2", "urgent-3"}));

  // Generated ids: prefix, the real time in base 36, a draw below 100000 in base 36.
  std::string uid = creatorUid(c.world(), "station");
  // The prefix with its dash is 8 characters long, so the time part runs from index 8 to the next
  // dash.
  std::string now = uid.substr(8, uid.find('-', 8) - 8);
  EXPECT_EQ(uid.rfind("station-", 0), 0u) << uid;
  EXPECT_EQ(std::stoll(now, nullptr, 36), c.world().nowMs()) << uid;
  EXPECT_LT(std::stoll(uid.substr(uid.rfind('-') + 1), nullptr, 36), 100000) << uid;
}

TEST(CreatorIds, AddButtonsIgnoreAnEmptyRequiredFieldAndApplyTheFormDefaults) {
  Creator c;
  c.clearLists();
  // Text of spaces alone counts as empty, just like a missing field. For a resource, a callsign on
  // its own is not enough.
  for (const auto& [op, args] : std::vector<std::pair<const char*, Json>>{
           {"creatorAddService", {{"name", "  "}}},
           {"creatorAddPriority", {{"name", ""}}},
           {"creatorAddStation", Json::object()},
           {"creatorAddHospital", {{"name", " "}}},
           {"creatorAddResource", {{"callsign", "R1"}}},
           {"creatorAddIncident", {{"type", ""}}}}) {
    Json answer = refused(*c.engine, op, args);
    EXPECT_TRUE(answer.value("silent", false)) << op;
  }
  // A refused form must not leave a half-filled item in its list.
  for (const auto& field : creatorListNames()) EXPECT_TRUE(c.project()[field].empty()) << field;

  // Header values are trimmed and unusable ones fall back to defaults. A centreLat of 0 counts as
  // not given and becomes 51.4545, just as abc becomes -2.5879 and the empty zoom becomes 10.
  ok(*c.engine, "creatorReadHeader",
     {{"name", "  "}, {"author", ""}, {"description", " d "}, {"mapMode", "REAL"}, {"centreLat", "0"},
      {"centreLon", "abc"}, {"zoom", ""}});
  EXPECT_EQ(c.project()["name"], "Untitled Project");
  EXPECT_EQ(c.project()["author"], "Local Creator");
  EXPECT_EQ(c.project()["description"], "d");
  EXPECT_EQ(c.project()["map"]["centreLat"], 51.4545);
  EXPECT_EQ(c.project()["map"]["centreLon"], -2.5879);
  EXPECT_EQ(c.project()["map"]["zoom"], 10);

  // The new centre has to be set before the station is added, because the station takes its
  // missing latitude from it. The defaults differ by field: a weight of 0 becomes 1, while a
  // condition value that is not a number becomes 0.
  ok(*c.engine, "creatorReadHeader", {{"name", "P"}, {"centreLat", "52.5"}, {"centreLon", "-3.25"}, {"zoom", "12"}});
  ok(*c.engine, "creatorAddPriority", {{"name", "Zero"}, {"weight", "0"}});
  ok(*c.engine, "creatorAddStation", {{"name", "Depot"}, {"lat", ""}, {"lon", "-3.5"}});
  ok(*c.engine, "creatorAddIncident", {{"type", "Flood"}});
  ok(*c.engine, "creatorAddTrigger", {{"conditionValue", "x"}});
  EXPECT_EQ(c.project()["priorities"][0]["weight"], 1);
  EXPECT_EQ(c.project()["stations"][0]["lat"], 52.5);  // empty: the map centre
  EXPECT_EQ(c.project()["stations"][0]["lon"], -3.5);
  // Taken after the last add operation, since a growing list may move its items and leave the
  // reference dangling.
  const Json& incident = c.project()["incidents"][0];
  EXPECT_EQ(incident["address"], "Creator location");
  EXPECT_EQ(incident["opener"], "Emergency reported: Flood.");
  const Json& trigger = c.project()["triggers"][0];
  EXPECT_EQ(trigger["name"], "Creator Trigger");
  EXPECT_EQ(trigger["conditionValue"], 0);
  EXPECT_EQ(trigger["incidentTemplateId"], nullptr);
  EXPECT_EQ(trigger["fired"], false);
}

TEST(CreatorProject, StarterComesFromTheCatalogueOrTheFallback) {
  Creator c;
  EXPECT_EQ(c.project()["id"], "creator-starter");
  EXPECT_EQ(c.project()["name"], "Bristol Regional Control");
  EXPECT_EQ(ids(c.project()["services"]), (std::vector<std::string>{"AMBULANCE", "POLICE", "FIRE"}));
  EXPECT_EQ(ids(c.project()["priorities"]), (std::vector<std::string>{"critical", "high", "medium", "low"}));

  Json catalogue = *parseJson(testing::catalogueText());
  // Taking this one dataset out of a copy of the catalogue forces the built-in fallback project,
  // with one service and one priority instead of three and four.
  catalogue.erase("creatorDefaults");
  auto bare = Engine::create(catalogue.dump(), {1, testing::TEST_EPOCH_MS});
  ASSERT_TRUE(bare.engine) << bare.error;
  ok(*bare.engine, "creatorEnsure");
  // Refers into the state that `bare.engine` owns, so `bare` has to outlive the checks below.
  const Json& fallback = bare.engine->state().creatorProject;
  EXPECT_EQ(fallback["id"], "creator-project");
  EXPECT_EQ(fallback["name"], "My Project");
  EXPECT_EQ(fallback["description"], "");
  EXPECT_EQ(ids(fallback["services"]), std::vector<std::string>{"AMBULANCE"});
  EXPECT_EQ(ids(fallback["priorities"]), std::vector<std::string>{"high"});
  EXPECT_EQ(fallback["map"]["zoom"], 10);
}

TEST(CreatorValidation, ErrorsAndWarningsComeInTheirOrder) {
  // Errors follow the sections: project, stations, resources, incidents, triggers. R1 gives an
  // error for its service and a warning for its home station, R2 only the error because s1 exists.
  // Only spawning triggers need a template, so T2 passes, and T4 passes although i1 has errors of
  // its own. Coordinates that are left out altogether are not reported.
  Json project = {{"name", " "},
                  {"services", Json::array()},
                  {"priorities", Json::array()},
                  {"stations", {{{"id", "s1"}, {"name", "North"}, {"serviceId", "GONE"}}}},
                  {"resources",
                   {{{"callsign", "R1"}, {"serviceId", "GONE"}, {"homeStationId", "nowhere"}},
                    {{"callsign", "R2"}, {"serviceId", "GONE"}, {"homeStationId", "s1"}}}},
                  {"incidents", {{{"id", "i1"}, {"type", "Flood"}, {"serviceId", "GONE"}, {"priorityId", "gone"}}}},
                  {"triggers",
                   {{{"name", "T1"}, {"actionType", "SPAWN_INCIDENT"}, {"incidentTemplateId", nullptr}},
                    {{"name", "T2"}, {"actionType", "CONTROL_MESSAGE"}},
                    {{"name", "T3"}, {"actionType", "SPAWN_INCIDENT"}, {"incidentTemplateId", "i9"}},
                    {{"name", "T4"}, {"actionType", "SPAWN_INCIDENT"}, {"incidentTemplateId", "i1"}}}}};
  CreatorValidation v = creatorValidate(project);
  EXPECT_FALSE(v.valid());
  EXPECT_EQ(v.errors, (std::vector<std::string>{
                          "Project name is required.", "Add at least one emergency service.", "Add at least one priority.",
                          "Station North has an unknown service.", "Resource R1 has an unknown service.",
                          "Resource R2 has an unknown service.", "Incident Flood has an unknown service.",
                          "Incident Flood has an unknown priority.", "Trigger T1 needs a valid incident template.",
                          "Trigger T3 needs a valid incident template."}));
  EXPECT_EQ(v.warnings, std::vector<std::string>{"Resource R1 has no valid home station."});

  // The smallest project that passes: a name, one service and one priority. The missing lists give
  // warnings, and warnings do not make a project invalid.
  Json empty = {{"name", "Valid"}, {"services", {{{"id", "A"}}}}, {"priorities", {{{"id", "p"}}}}};
  v = creatorValidate(empty);
  EXPECT_TRUE(v.valid());
  EXPECT_EQ(v.warnings, (std::vector<std::string>{"No custom stations have been created.",
                                                  "No custom resources have been created.",
                                                  "No custom incident templates have been created."}));

  // The page's box: heading, prefixed lines, and the ready line only when clean.
  Creator c;
  c.fireProject();
  Json box = c.panel()["validation"];
  EXPECT_EQ(box["heading"], "PROJECT VALID");
  ASSERT_EQ(box["lines"].size(), 1u);
  EXPECT_EQ(box["lines"][0]["text"], "Ready to save, play or publish.");
  // Station, resource and incident still name the deleted service, so several errors appear at
  // once. The missing service heads the box because project-wide errors come before those of
  // single items.
  ok(*c.engine, "creatorDeleteItem", {{"list", "services"}, {"index", 0}});
  box = c.panel()["validation"];
  EXPECT_EQ(box["heading"], "PROJECT NEEDS ATTENTION");
  EXPECT_EQ(box["lines"][0]["text"], "ERROR: Add at least one emergency service.");
  // Deleting a service leaves the items that named it for validation to report.
  EXPECT_EQ(c.project()["stations"][0]["serviceId"], "COAST_RESCUE");
}

TEST(CreatorValidation, PositionsTheMapCannotPlaceAreErrorsNamingTheField) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* list;  // "map" for the map centre
    const char* field;
    Json value;
    const char* error;  // nullptr: still valid
  };
  // The limits themselves are allowed, as the last three rows show. The check looks at the stored
  // value, so a text is refused even if it reads as a number. Infinity, text and null get the
  // wording without a value, while a finite number out of range is quoted in the message.
  const Case cases[] = {
      {"incidents", "lat", 5145, "Incident Vessel aground has latitude 5145: it must be -90 to 90."},
      {"incidents", "lon", -200.5, "Incident Vessel aground has longitude -200.5: it must be -180 to 180."},
      {"incidents", "lat", inf, "Incident Vessel aground has no valid latitude: it must be a number from -90 to 90."},
      {"stations", "lat", "51.45", "Station Harbour has no valid latitude: it must be a number from -90 to 90."},
      {"resources", "lon", nullptr, "Resource CR 1 has no valid longitude: it must be a number from -180 to 180."},
      {"hospitals", "lat", -90.5, "Destination Quay Clinic has latitude -90.5: it must be -90 to 90."},
      {"map", "centreLat", 5145, "The map centre has latitude 5145: it must be -90 to 90."},
      {"map", "centreLon", 181, "The map centre has longitude 181: it must be -180 to 180."},
      {"incidents", "lat", -90, nullptr},
      {"stations", "lon", 180, nullptr},
      {"map", "centreLon", -180, nullptr},
  };
  for (const Case& k : cases) {
    // A fresh project for each row keeps one bad value from adding its error to the exact list
    // expected of the next.
    Creator c;
    c.fireProject();
    // fireProject adds no destination, so the hospitals row needs this one.
    ok(*c.engine, "creatorAddHospital", {{"name", "Quay Clinic"}, {"lat", 51.4}, {"lon", -2.6}});
    // The map is a single object, while the other names are lists whose first item is changed.
    Json& item = std::string(k.list) == "map" ? c.project()["map"] : c.project()[k.list][0];
    // Written straight into the project, past the page's operations, which would have turned the
    // text 51.45 into a number.
    item[k.field] = k.value;
    CreatorValidation v = creatorValidate(c.project());
    if (!k.error) {
      EXPECT_TRUE(v.valid()) << k.list << "." << k.field << ": " << Json(v.errors).dump();
      continue;
    }
    EXPECT_EQ(v.errors, std::vector<std::string>{k.error}) << k.list << "." << k.field;
  }

  // The typo as typed into the page: listed in the box, and the project is
  // neither saved nor played.
  Creator c;
  c.fireProject();
  // Adding turns the text 5145 into a number and accepts it. The range is left to validation,
  // which stands in the way of both saving and playing.
  ok(*c.engine, "creatorAddIncident",
     {{"type", "Cliff fall"}, {"serviceId", "COAST_RESCUE"}, {"priorityId", "urgent"}, {"lat", "5145"}, {"lon", "-2.6"}});
  Json box = c.panel()["validation"];
  EXPECT_EQ(box["heading"], "PROJECT NEEDS ATTENTION");
  EXPECT_EQ(box["lines"][0]["text"], "ERROR: Incident Cliff fall has latitude 5145: it must be -90 to 90.");
  EXPECT_EQ(refused(*c.engine, "creatorSave")["error"], "Creator project has validation errors.");
  EXPECT_EQ(refused(*c.engine, "creatorPlay")["error"],
            "Creator project cannot be played until validation errors are fixed.");
}

TEST(CreatorLibrary, SavingTheStarterGivesItAFreshIdAndStoresReplaceByIdOrAppend) {
  Creator c;
  // The first save swaps the id creator-starter for a generated one. Saving replaces by id, so
  // without the swap two projects begun from the starter would overwrite each other. The second
  // save keeps the id and therefore updates the stored copy.
  ok(*c.engine, "creatorSave");
  std::string first = c.project()["id"];
  EXPECT_EQ(first.rfind("project-", 0), 0u) << first;
  ok(*c.engine, "creatorReadHeader", {{"name", "Renamed"}});
  ok(*c.engine, "creatorSave");
  Json stored = creatorLoadStore(c.world(), CREATOR_PROJECTS_KEY);
  ASSERT_EQ(stored.size(), 1u);  // replaced, not appended
  EXPECT_EQ(stored[0]["name"], "Renamed");

  // A new project is a fresh starter with its own id: saved beside the first.
  ok(*c.engine, "creatorNewProject");
  EXPECT_NE(c.project()["id"], first);
  EXPECT_EQ(c.project()["name"], "Bristol Regional Control");
  ok(*c.engine, "creatorSave");
  Json list = c.panel()["projects"];
  // The store keeps the oldest project first and the panel lists it in reverse, so the project
  // saved last stands at index 0.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["title"], "Bristol Regional Control");  // newest first
  EXPECT_EQ(list[1]["title"], "Renamed");
  EXPECT_EQ(list[1]["subtitle"], "3 services • 0 resources • 0 incidents");
  for (const auto& p : creatorLoadStore(c.world(), CREATOR_PROJECTS_KEY)) EXPECT_NE(p["id"], "creator-starter");

  ok(*c.engine, "creatorLoadProject", {{"projectId", first}});
  EXPECT_EQ(c.project()["name"], "Renamed");
  ok(*c.engine, "creatorDeleteProject", {{"projectId", first}});
  EXPECT_EQ(creatorLoadStore(c.world(), CREATOR_PROJECTS_KEY).size(), 1u);
  // The id is gone from the store, so loading it is refused although the same project is still the
  // working one.
  refused(*c.engine, "creatorLoadProject", {{"projectId", first}});

  // Invalid projects are neither saved nor published.
  c.project()["services"] = Json::array();
  // Both operations are stopped by the same missing services, but each answers with its own
  // message.
  EXPECT_EQ(refused(*c.engine, "creatorSave")["error"], "Creator project has validation errors.");
  EXPECT_EQ(refused(*c.engine, "creatorPublish")["error"], "Fix project errors before publishing.");
}

TEST(CreatorLibrary, UnreadableStoresCountAsEmptyUntilASaveReplacesThem) {
  Creator c;
  // Two kinds of unusable value: text that is not JSON, and valid JSON that is an object instead
  // of a list.
  c.world().store().set(CREATOR_PROJECTS_KEY, "{not json");
  c.world().store().set(CREATOR_COMMUNITY_KEY, "{\"a\":1}");
  EXPECT_TRUE(c.panel()["projects"].empty());
  EXPECT_EQ(c.panel()["emptyProjects"]["title"], "No saved projects");
  EXPECT_EQ(c.panel("creatorCommunity")["empty"]["title"], "Community Library is empty");
  ok(*c.engine, "creatorSave");
  ok(*c.engine, "creatorPublish");
  EXPECT_EQ(creatorLoadStore(c.world(), CREATOR_PROJECTS_KEY).size(), 1u);
  EXPECT_EQ(creatorLoadStore(c.world(), CREATOR_COMMUNITY_KEY).size(), 1u);
}

// A value nested far past the reader's limit: writing or copying it with a
// recursive walk used to overflow the stack.
constexpr int TOO_DEEP = 60000;
// deepList(3) gives [[[]]]. The parentheses in the constructor calls matter: braces would be read
// as a list of characters instead of a count and a character.
std::string deepList(int depth = TOO_DEEP) { return std::string(depth, '[') + std::string(depth, ']'); }
// Joined as text, because building it as a Json value would need the deep nesting itself. The id
// and name go in without escaping, so they must not contain quotes or backslashes.
std::string deepProject(const std::string& id, const std::string& name) {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","services":)" + deepList() + "}";
}

// The library the player saved, with one project in the middle that no
// longer reads (nested too deeply), and a bare too-deep entry with no id.
struct DeepLibrary : Creator {
  // Both ids are generated when the projects are saved, so they are kept here for the tests to
  // compare with.
  std::string first, last;
  std::string deepText = deepProject("project-deep", "Deep Harbour");

  // Leaves four entries in the store: the first project, the deep one, the last project and the
  // bare deep list. Two real saves supply the valid records; the text is then put together by
  // hand, because the deep entries have to go in raw. The line break before the deep project
  // checks that space between entries does no harm.
  DeepLibrary() {
    ok(*engine, "creatorSave");
    first = project()["id"];
    ok(*engine, "creatorNewProject");
    ok(*engine, "creatorReadHeader", {{"name", "Last One"}});
    ok(*engine, "creatorSave");
    last = project()["id"];
    Json items = creatorLoadStore(world(), CREATOR_PROJECTS_KEY);
    world().store().set(CREATOR_PROJECTS_KEY, "[" + items[0].dump() + ",\n " + deepText + "," + items[1].dump() +
                                                  "," + deepList() + "]");
  }
  // The raw text instead of the parsed library, so tests can search it for the deep project
  // exactly as it was written.
  std::string stored() { return world().store().get(CREATOR_PROJECTS_KEY).value_or(""); }
};

TEST(CreatorLibrary, EachStoredRecordIsReadOnItsOwn) {
  const std::string deep = deepList();
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> ids;  // "!" before an id: listed as unreadable
  };
  // A bad entry costs only itself; its neighbours still read. When the text stops early, open
  // texts and brackets are closed there, so a record ending in [[[ becomes readable, but one
  // ending in [[tru still holds a broken word and is listed as unreadable. An entry without an id
  // is named by its place counted from 1, hence unreadable-2 for the second.
  const Case cases[] = {
      {"entries that are not records are left out", R"([{"id":"a"}, 5, "x", null, {"id":"b"}])", {"a", "b"}},
      {"brackets and commas inside texts", R"([{"id":"a","name":"]},{\"]"},{"id":"b"}])", {"a", "b"}},
      {"an escaped quote in a deep record's id", R"([{"id":"q\"x","services":)" + deep + "}]", {"!q\"x"}},
      {"the id after the deep value", R"([{"services":)" + deep + R"(,"id":"late"}])", {"!late"}},
      {"a broken record keeps its id", R"([{"id":"a"},{"id":"b", oops}])", {"a", "!b"}},
      {"a record without an id is named by its place", R"([{"id":"a"},)" + deep + "]", {"a", "!unreadable-2"}},
      // A list cut short is closed where its text ends.
      {"a list that never closes", R"([{"id":"a"},{"id":"c","x":[[[)", {"a", "c"}},
      {"a list that ends inside a text", R"([{"id":"a"},{"id":"c","x":[[["ab)", {"a", "c"}},
      {"a list that ends on a lone escape", R"([{"id":"c","x":"ab\)", {"c"}},
      {"a cut record that still does not read", R"([{"id":"c","x":[[tru)", {"!c"}},
      {"not a list", R"({"id":"a"})", {}},
      {"an empty list", " [ ] ", {}},
  };
  for (const Case& k : cases) {
    Json items = creator::readLibrary(k.text);
    std::vector<std::string> seen;
    for (const auto& item : items) seen.push_back((creatorUnreadable(item) ? "!" : "") + getString(item, "id"));
    EXPECT_EQ(seen, k.ids) << k.name;
    // Written back, the library reads the same.
    Json again = creator::readLibrary(creator::writeLibrary(items));
    EXPECT_EQ(again, items) << k.name;
  }
  // A stored record cannot pass itself off as unreadable to be written out raw.
  Json forged = creator::readLibrary(R"([{"id":"a","unreadableText":"]["}])");
  // The key unreadableText is dropped from a stored record on reading. If it were kept, its value
  // ][ would be written out as it stands and break the list.
  EXPECT_FALSE(creatorUnreadable(forged.at(0)));
  EXPECT_EQ(creator::writeLibrary(forged), R"([{"id":"a"}])");
}

TEST(CreatorLibrary, AProjectTooDeepToReadIsListedAndCanOnlyBeDeleted) {
  DeepLibrary c;
  // This is the order of DeepLibrary reversed: the bare deep list is fourth in the store, so it is
  // named unreadable-4 and shown first.
  Json rows = c.panel()["projects"];  // newest first
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]["id"], "unreadable-4");
  EXPECT_EQ(rows[0]["title"], "Unreadable project");
  EXPECT_EQ(rows[1]["id"], c.last);
  EXPECT_EQ(rows[2]["id"], "project-deep");
  EXPECT_EQ(rows[2]["title"], "Deep Harbour");
  EXPECT_EQ(rows[2]["subtitle"], "Could not be read (damaged or nested too deeply): it can only be deleted.");
  EXPECT_EQ(rows[2]["unreadable"], true);
  EXPECT_FALSE(rows[1].contains("unreadable"));
  EXPECT_EQ(rows[3]["id"], c.first);

  // Loading or playing it is refused with the reason; the working project stays.
  Json working = c.project();
  for (const char* op : {"creatorLoadProject", "creatorPlay"}) {
    EXPECT_EQ(refused(*c.engine, op, {{"projectId", "project-deep"}})["error"], CREATOR_UNREADABLE_PROJECT) << op;
  }
  // The function behind the operation refuses too, by returning false. Project and mode are
  // compared afterwards because a load or play that stopped halfway would show there.
  EXPECT_FALSE(creatorLoadProject(c.world(), "project-deep"));
  EXPECT_EQ(c.project(), working);
  EXPECT_EQ(c.s().mode, "story");

  // Saving another project keeps the unreadable one as it was stored.
  ok(*c.engine, "creatorReadHeader", {{"name", "Last One, Renamed"}});
  ok(*c.engine, "creatorSave");
  // The search is character for character: the deep project has to pass through a save as text,
  // without being parsed and written anew.
  EXPECT_NE(c.stored().find(c.deepText), std::string::npos);
  // Index 2 counts in stored order, after the first project and the deep one; the save replaced
  // the record in its old place.
  EXPECT_EQ(creatorLoadStore(c.world(), CREATOR_PROJECTS_KEY)[2]["name"], "Last One, Renamed");

  // Deleting both leaves a library that reads whole again.
  ok(*c.engine, "creatorDeleteProject", {{"projectId", "project-deep"}});
  // This entry was unreadable-4 before. With the deep project deleted it is third, and its name
  // follows its place, so the order of these two deletions matters.
  ok(*c.engine, "creatorDeleteProject", {{"projectId", "unreadable-3"}});
  // parseJson reads the library in one piece and would fail on a deep entry, so success shows that
  // both are gone.
  auto whole = parseJson(c.stored());
  ASSERT_TRUE(whole.has_value()) << c.stored().substr(0, 200);
  EXPECT_EQ(ids(*whole), (std::vector<std::string>{c.first, c.last}));
}

TEST(CreatorLibrary, ABackupHoldingATooDeepProjectImportsOrIsRefusedWithoutCrashing) {
  const std::string library = "[" + deepProject("project-deep", "Deep Harbour") + "]";
  struct Case {
    const char* name;
    std::string backup;
    bool imported;
  };
  // In the first two rows the library is a string inside the backup, so its 60000 brackets are
  // mere characters to the reader. In the third they are real nesting, and the backup as a whole
  // fails to parse.
  const Case cases[] = {
      // Values are stored as text: the backup itself nests three levels.
      {"the project list as text", Json{{"data", {{CREATOR_PROJECTS_KEY, library}}}}.dump(), true},
      {"the community list as text", Json{{"data", {{CREATOR_COMMUNITY_KEY, library}}}}.dump(), true},
      // A value written as JSON nests with the file, past the reader's limit.
      {"the project list as JSON", R"({"data":{")" + std::string(CREATOR_PROJECTS_KEY) + R"(":)" + library + "}}",
       false},
  };
  for (const Case& k : cases) {
    Creator c;
    // A failed import is still an accepted operation that answers imported = false with a status
    // text, so `ok` fits all rows. Nothing may have been stored in that case.
    Json answer = ok(*c.engine, "importLocalData", {{"text", k.backup}});
    EXPECT_EQ(answer["imported"], k.imported) << k.name;
    if (!k.imported) {
      EXPECT_EQ(answer["status"], "Import failed: invalid Korvane backup.") << k.name;
      EXPECT_FALSE(c.world().store().get(CREATOR_PROJECTS_KEY)) << k.name;
      continue;
    }
    // Both pages still draw, the unreadable entry named.
    Json projects = c.panel()["projects"];
    Json community = c.panel("creatorCommunity")["items"];
    // Only one of the two pages holds the entry, depending on the key the backup used; the sum
    // below confirms that there is just one.
    const Json& row = projects.empty() ? community.at(0) : projects.at(0);
    EXPECT_EQ(row["unreadable"], true) << k.name;
    EXPECT_EQ(projects.size() + community.size(), 1u) << k.name;
    if (!community.empty()) {
      EXPECT_EQ(row["name"], "Deep Harbour");
      // A community entry is installed instead of loaded, and is refused with the same text.
      EXPECT_EQ(refused(*c.engine, "creatorInstallProject", {{"communityId", row["communityId"]}})["error"],
                CREATOR_UNREADABLE_PROJECT);
      continue;
    }
    EXPECT_EQ(row["title"], "Deep Harbour");
    // The stored text goes out again in a backup as it came in.
    Json exported = ok(*c.engine, "exportLocalData");
    // The library is a string inside the exported JSON, so its escaped form is searched for; the
    // plain text with bare quotes would not be found.
    EXPECT_NE(exported["text"].get<std::string>().find(Json(library).dump()), std::string::npos) << k.name;
    ok(*c.engine, "creatorDeleteProject", {{"projectId", "project-deep"}});
    EXPECT_TRUE(c.panel()["projects"].empty()) << k.name;
  }
}

// A local store that is full: every write is refused.
class FullStore final : public KeyValueStore {
 public:
  std::optional<std::string> get(std::string_view) const override { return std::nullopt; }
  // Refuses by returning false, without throwing, so a failed write shows only to a caller that
  // looks at the result.
  bool set(std::string_view, std::string_view) override { return false; }
  void remove(std::string_view) override {}
  std::vector<std::string> keys() const override { return {}; }
};

TEST(CreatorLibrary, AFullStoreIsReportedNotCalledSaved) {
  auto made = Engine::create(testing::catalogueText(), {1, testing::TEST_EPOCH_MS}, nullptr, std::make_unique<FullStore>());
  ASSERT_TRUE(made.engine) << made.error;
  Engine& engine = *made.engine;
  for (const char* op : {"creatorSave", "creatorPublish"}) {
    Json answer = engine.run(op, Json::object());
    ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    // A full store is not a refusal: ok stays true and the result carries false. The first value
    // is taken whatever its key, so the check suits both operations.
    EXPECT_EQ(answer["result"].begin().value(), false) << op;
    Json banners = Json::array();
    for (const auto& e : answer["effects"]) {
      if (e["kind"] == "banner") banners.push_back(e["text"]);
    }
    // The whole list is compared, so a banner announcing success beside this one would fail the
    // test as well.
    EXPECT_EQ(banners, Json::array({"The local store is full: the creator library could not be written."})) << op;
  }
}

TEST(CreatorLibrary, PublishingTwiceListsTwiceAndEveryInstallAddsInstalled) {
  Creator c;
  c.fireProject();
  ok(*c.engine, "creatorReadHeader", {{"name", "Harbour Night"}, {"author", "Jo"}, {"description", ""}});
  // Publishing adds an entry with a communityId of its own even for the same project, unlike
  // saving, which replaces by id.
  ok(*c.engine, "creatorPublish");
  ok(*c.engine, "creatorPublish");
  Json community = c.panel("creatorCommunity")["items"];
  ASSERT_EQ(community.size(), 2u);
  EXPECT_NE(community[0]["communityId"], community[1]["communityId"]);
  EXPECT_EQ(community[0]["author"], "by Jo");
  EXPECT_EQ(community[0]["description"], "No description");
  // The counts have no singular form: one service reads 1 services.
  EXPECT_EQ(community[0]["counts"], (Json{"1 services", "1 resources", "1 incidents", "0 triggers"}));
  Json stored = creatorLoadStore(c.world(), CREATOR_COMMUNITY_KEY);
  // The engine's clock starts at the test epoch, and no tick or advance has moved it by this
  // point.
  EXPECT_EQ(stored[0]["publishedAt"], "2026-01-01T00:00:00.000Z");

  std::string entry = community[0]["communityId"];
  // Each install stores a copy under a fresh project id, so the second does not replace the first.
  // Both copies start from the published name, so neither carries the suffix twice.
  ok(*c.engine, "creatorInstallProject", {{"communityId", entry}});
  ok(*c.engine, "creatorInstallProject", {{"communityId", entry}});
  Json projects = creatorLoadStore(c.world(), CREATOR_PROJECTS_KEY);
  ASSERT_EQ(projects.size(), 2u);
  for (const auto& p : projects) {
    EXPECT_EQ(p["name"], "Harbour Night (Installed)");
    EXPECT_EQ(getString(p, "id").rfind("project-", 0), 0u);
  }
  EXPECT_NE(projects[0]["id"], projects[1]["id"]);
  refused(*c.engine, "creatorInstallProject", {{"communityId", "community-none"}});
}

TEST(CreatorMapImage, TwoMillionBytesIsTheLargestImageAccepted) {
  // base64 of n bytes: 4 characters per 3 bytes, padded.
  auto dataUrl = [](std::size_t bytes) {
    // Rounds up to whole groups: 1 byte needs one group, written AA==. 2000000 and 2000001 bytes
    // both need 666667 groups, or 2666668 characters, and differ only in the padding, so a size
    // taken from the text length alone could not tell the allowed image from the refused one.
    std::size_t groups = (bytes + 2) / 3;
    std::string text(groups * 4, 'A');
    if (bytes % 3 == 1) text.replace(text.size() - 2, 2, "==");
    if (bytes % 3 == 2) text.back() = '=';
    return "data:image/png;base64," + text;
  };
  EXPECT_EQ(creatorImageBytes(dataUrl(2000000)), 2000000);
  EXPECT_EQ(creatorImageBytes(dataUrl(2000001)), 2000001);
  EXPECT_EQ(creatorImageBytes(dataUrl(1)), 1);
  EXPECT_FALSE(creatorImageBytes("data:text/html;base64,AAAA").has_value());
  EXPECT_FALSE(creatorImageBytes("javascript:alert(1)").has_value());

  Creator c;
  const char* banner = "Creator map image must be under 2 MB for local project storage.";
  // The limit is applied twice: here to a bare number, without the data, and below to the data
  // itself, so a caller that skips the first check is still stopped. The map mode checked
  // afterwards shows that the refused image changed nothing.
  EXPECT_EQ(refused(*c.engine, "creatorMapImageAllowed", {{"bytes", 2000001}})["error"], banner);
  ok(*c.engine, "creatorMapImageAllowed", {{"bytes", 2000000}});
  EXPECT_EQ(refused(*c.engine, "creatorSetMapImage", {{"dataUrl", dataUrl(2000001)}})["error"], banner);
  EXPECT_EQ(c.project()["map"]["mode"], "REAL");

  ok(*c.engine, "creatorSetMapImage", {{"dataUrl", dataUrl(2000000)}});
  EXPECT_EQ(c.project()["map"]["mode"], "FICTIONAL");
  Json preview = c.panel()["preview"];
  EXPECT_EQ(preview["caption"], "FICTIONAL MAP • 51.4545, -2.5879");
  EXPECT_TRUE(preview["showImage"]);
  // Clearing removes the image but not the mode, so the region stays fictional and the caption
  // shows the zoom again.
  ok(*c.engine, "creatorClearMapImage");
  EXPECT_EQ(c.panel()["preview"]["caption"], "FICTIONAL REGION • 51.4545, -2.5879 • zoom 10");
  ok(*c.engine, "creatorReadHeader", {{"name", "P"}, {"mapMode", "REAL"}, {"zoom", "12.5"}});
  EXPECT_EQ(c.panel()["preview"]["caption"], "REAL MAP REGION • 51.4545, -2.5879 • zoom 12.5");
}

TEST(CreatorPlay, PrioritiesPlayByWeight) {
  struct Case {
    Json weight;
    const char* priority;
  };
  Creator c;
  // 4 and 10 play as Critical, 3 as High, 2 as Medium and 1 as Low. 2.5 is not rounded up to High,
  // and an id that names no priority plays as Low.
  for (const Case& k : {Case{10, "Critical"}, Case{4, "Critical"}, Case{3, "High"}, Case{2.5, "Medium"},
                        Case{2, "Medium"}, Case{1, "Low"}}) {
    Json project = {{"priorities", {{{"id", "p"}, {"weight", k.weight}}}}};
    EXPECT_EQ(creatorPriorityGameValue(project, "p"), k.priority) << k.weight;
    EXPECT_EQ(creatorPriorityGameValue(project, "unknown"), "Low");
  }
  // The weight of 10 as the incident plays it.
  c.fireProject();
  c.play();
  ok(*c.engine, "advanceReal", {{"ms", CREATOR_FIRST_INCIDENT_DELAY_MS}});
  ASSERT_FALSE(c.s().incidents.empty());
  EXPECT_EQ(c.s().incidents.front().expectedPriority, "Critical");
}

TEST(CreatorPlay, AFireOnlyProjectPlaysAFireShiftWithItsUnitJoiningOnce) {
  Creator c;
  c.fireProject();
  ok(*c.engine, "creatorReadHeader", {{"name", "Harbour Night"}, {"author", "Jo"}});
  Json answer = ok(*c.engine, "creatorPlay");
  EXPECT_EQ(answer["briefingTitle"], "Creator Project — Harbour Night");
  EXPECT_EQ(answer["briefingText"],
            "Player-created operation by Jo. 1 custom resources, 1 incident templates and 0 triggers loaded.");
  EXPECT_EQ(c.s().mode, "scenario");
  EXPECT_EQ(c.s().scenario, "creator");
  // The shift runs the base services behind the project's own: COAST_RESCUE is built on FIRE, so
  // only FIRE is enabled and the units checked below all belong to it.
  EXPECT_EQ(c.s().enabledServices, std::vector<std::string>{"FIRE"});
  EXPECT_EQ(c.s().profile->name, "Creator Controller");
  EXPECT_EQ(c.s().shiftLength, 20);

  ok(*c.engine, "startShift");
  for (const auto& unit : c.s().units) EXPECT_EQ(unit.service, Service::Fire) << unit.id;
  // Points into the unit list, so it holds only while no unit is added; the checks on it come
  // before the second creatorCustomUnits call.
  const Unit* boat = findUnit(c.s(), "CR 1");
  ASSERT_NE(boat, nullptr);
  EXPECT_EQ(boat->type, "BOAT");
  // The qualifications were typed as a comma-separated text; they are split and joined again with
  // slashes.
  EXPECT_EQ(boat->crew, "Helm / Swimmer");
  EXPECT_EQ(boat->status, UnitStatus::Available);
  EXPECT_EQ(boat->creatorServiceName, "Coast Rescue");
  EXPECT_DOUBLE_EQ(boat->lat, 51.45);  // at its home station
  // Times are seconds of the day. 68400 is 19:00, so the unit's shift ends at 75600, or 21:00, and
  // its meal break starts at 70200, or 19:30.
  EXPECT_DOUBLE_EQ(boat->shiftEnd, 68400 + 7200);
  EXPECT_DOUBLE_EQ(boat->mealStart, 68400 + 1800);
  EXPECT_TRUE(c.s().creatorCustomUnitsAdded);
  std::size_t units = c.s().units.size();
  // A repeated call must add nothing, or the boat would stand in the list twice under one id; the
  // flag checked above records that the units have joined.
  creatorCustomUnits(c.world());
  EXPECT_EQ(c.s().units.size(), units);

  // The first template rings 600 ms of real time after the start, not before.
  ok(*c.engine, "advanceReal", {{"ms", CREATOR_FIRST_INCIDENT_DELAY_MS - 1}});
  EXPECT_TRUE(c.s().incidents.empty());
  ok(*c.engine, "advanceReal", {{"ms", 1}});
  ASSERT_EQ(c.s().incidents.size(), 1u);
  const Incident& inc = c.s().incidents.front();
  EXPECT_EQ(inc.id, "FIR-01001");
  EXPECT_EQ(inc.templateKey, "creator:" + c.templateId(0));
  EXPECT_EQ(inc.caller, "Coast Rescue caller");
  // The type comes first and the risk notes second, and the same notes return as the answer to the
  // second question.
  EXPECT_EQ(inc.truth, (std::vector<std::string>{"Vessel aground", "Rising tide"}));
  ASSERT_EQ(inc.questions.size(), 3u);
  EXPECT_EQ(inc.questions[1].answer, "Rising tide");
  ASSERT_TRUE(inc.fireMeta);
  EXPECT_EQ(inc.fireMeta->requiredFireUnits, 1);
  EXPECT_EQ(inc.extra["creatorContent"], true);
  EXPECT_EQ(inc.status, "WAITING");
  EXPECT_EQ(inc.lineState, LineState::Ringing);
  EXPECT_EQ(c.s().stats->fireCalls, 1);
  EXPECT_EQ(c.creatorLog(), std::vector<std::string>{"CREATOR INCIDENT — FIR-01001 • Vessel aground"});

  // The creator unit is dispatched like any other.
  ok(*c.engine, "dispatchUnit", {{"unitId", "CR 1"}, {"incidentId", "FIR-01001"}});
  EXPECT_NE(findUnit(c.s(), "CR 1")->status, UnitStatus::Available);
}

TEST(CreatorPlay, AResourceWhoseCallsignIsAnExistingUnitStaysOut) {
  Creator c;
  c.clearLists();
  ok(*c.engine, "creatorAddService", {{"name", "Ambulance"}, {"baseService", "AMBULANCE"}});
  ok(*c.engine, "creatorAddPriority", {{"name", "High"}});
  ok(*c.engine, "creatorPlay");
  ok(*c.engine, "startShift");
  ASSERT_FALSE(c.s().units.empty());
  // A copy, because the next shift rebuilds the unit list. This trial shift is there only to learn
  // the callsign of a unit the engine brings by itself.
  const Unit existing = c.s().units.front();
  ok(*c.engine, "finishShift");

  // This callsign clashes on purpose. The resource has no home station either, which is only a
  // warning and does not stop the project from playing.
  ok(*c.engine, "creatorAddResource", {{"callsign", existing.id}, {"unitType", "BIKE"}, {"serviceId", "AMBULANCE"}});
  ok(*c.engine, "creatorAddResource",
     {{"callsign", "NEW 1"}, {"unitType", "BIKE"}, {"serviceId", "AMBULANCE"}, {"homeStationId", "missing"},
      {"lat", 51.3}, {"lon", -2.4}});
  c.play();
  int named = 0;
  // Counts matches, since findUnit returns a single unit and would not reveal a second one with
  // the same id.
  for (const auto& unit : c.s().units) named += unit.id == existing.id;
  EXPECT_EQ(named, 1);
  EXPECT_EQ(findUnit(c.s(), existing.id)->type, existing.type);
  const Unit* added = findUnit(c.s(), "NEW 1");
  ASSERT_NE(added, nullptr);
  EXPECT_DOUBLE_EQ(added->lat, 51.3);  // no such home station: its own position
  // Without qualifications the unit type stands in for the crew.
  EXPECT_EQ(added->crew, "BIKE");
  EXPECT_DOUBLE_EQ(added->speed, 1.15);
}

TEST(CreatorPlay, InvalidProjectsAreNotPlayed) {
  Creator c;
  // Dropping the priorities is enough to make the starter invalid. The mode still being story
  // shows that the refusal comes before the shift is set up.
  c.project()["priorities"] = Json::array();
  EXPECT_EQ(refused(*c.engine, "creatorPlay")["error"],
            "Creator project cannot be played until validation errors are fixed.");
  EXPECT_EQ(c.s().mode, "story");
  refused(*c.engine, "creatorPlay", {{"projectId", "project-none"}});
}

TEST(CreatorTriggers, FireOnceInListOrderOnTheFirstTickTheirConditionHolds) {
  Creator c;
  c.fireProject();
  ok(*c.engine, "creatorAddIncident", {{"type", "Cliff fall"}, {"serviceId", "COAST_RESCUE"}, {"priorityId", "urgent"}});
  // The value is the text 60 here and a number in the next trigger, and both have to work. They
  // fall due on the same tick, so list order decides which goes first.
  c.addTrigger({{"name", "Minute"}, {"conditionType", "TIME_ELAPSED"}, {"conditionValue", "60"},
                {"actionType", "CONTROL_MESSAGE"}, {"message", "One minute in."}});
  c.addTrigger({{"name", "Second call"}, {"conditionType", "TIME_ELAPSED"}, {"conditionValue", 60},
                {"actionType", "SPAWN_INCIDENT"}, {"incidentTemplateId", c.templateId(1)}});
  // No message is given, so its alert will carry the default text.
  c.addTrigger({{"name", "Busy"}, {"conditionType", "OPEN_INCIDENTS_AT_LEAST"}, {"conditionValue", 2},
                {"actionType", "CONTROL_MESSAGE"}});
  c.addTrigger({{"name", "Odd"}, {"conditionType", "TIME_ELAPSED"}, {"conditionValue", 0},
                {"actionType", "CONTROL_MESSAGE"}});
  EXPECT_EQ(c.panel()["lists"]["triggers"][1]["subtitle"], "TIME_ELAPSED 60 → SPAWN_INCIDENT • Cliff fall");
  // The type is replaced in the project before play() sets up the triggers. With TIME_ELAPSED and
  // a value of 0 it would fire at once, so its silence is due to the unknown type.
  c.s().creatorProject["triggers"][3]["conditionType"] = "SOMETHING_ELSE";
  c.play();
  ok(*c.engine, "advanceReal", {{"ms", CREATOR_FIRST_INCIDENT_DELAY_MS}});
  // Has to follow play(), because starting a shift sets this timer itself.
  c.s().nextCallIn = 1e9;  // only creator calls in this test

  // 59.75 sim-seconds: nothing yet.
  ok(*c.engine, "tick", {{"count", 239}});
  EXPECT_EQ(c.s().shiftElapsed, 59.75);
  EXPECT_TRUE(c.s().systemAlerts.empty());
  ok(*c.engine, "tick", {{"count", 1}});
  // Both 60 s triggers fired on this tick, in list order. The open-incident
  // count was taken before the second call arrived: "Busy" waits a tick.
  EXPECT_EQ(c.creatorLog(), (std::vector<std::string>{"CREATOR INCIDENT — FIR-01001 • Vessel aground",
                                                      "CREATOR TRIGGER FIRED — Minute",
                                                      "CREATOR INCIDENT — FIR-01002 • Cliff fall",
                                                      "CREATOR TRIGGER FIRED — Second call"}));
  ASSERT_EQ(c.s().systemAlerts.size(), 1u);
  EXPECT_EQ(c.s().systemAlerts[0].source, "CREATOR TRIGGER");
  EXPECT_EQ(c.s().systemAlerts[0].title, "Minute");
  EXPECT_EQ(c.s().systemAlerts[0].message, "One minute in.");
  // Both incidents are open before this tick starts, so the count reaches 2 and "Busy" fires.
  ok(*c.engine, "tick", {{"count", 1}});
  ASSERT_EQ(c.s().systemAlerts.size(), 2u);
  EXPECT_EQ(c.s().systemAlerts[1].message, "Creator trigger fired.");
  ok(*c.engine, "tick", {{"count", 40}});
  EXPECT_EQ(c.s().systemAlerts.size(), 2u);  // at most once each; the unknown condition never
  EXPECT_EQ(c.s().incidents.size(), 2u);
  // The fired flags live in creatorTriggerRuntime, matched to the project's list by index, so
  // playing leaves the project itself unmarked.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(c.s().creatorTriggerRuntime[i]["fired"], true) << i;
  EXPECT_EQ(c.s().creatorTriggerRuntime[3]["fired"], false);
  EXPECT_EQ(c.s().creatorProject["triggers"][0]["fired"], false);  // the project keeps its own

  CreatorTriggerContext context = creatorTriggerContext(c.s());
  EXPECT_EQ(context.openIncidents, 2);
}

TEST(CreatorTriggers, ATriggerWhoseTemplateIsGoneFiresWithoutEffect) {
  Creator c;
  c.fireProject();
  // Condition and action types are left out, so the form's defaults apply.
  c.addTrigger({{"name", "Late"}, {"conditionValue", 1}, {"incidentTemplateId", c.templateId(0)}});
  c.play();
  // Cleared only after play(), because validation refuses a spawn trigger without its template.
  // This also takes away the template of the first timed call, so that one does not ring either.
  c.s().creatorProject["incidents"] = Json::array();
  c.s().nextCallIn = 1e9;
  ok(*c.engine, "advanceReal", {{"ms", CREATOR_FIRST_INCIDENT_DELAY_MS}});
  ok(*c.engine, "tick", {{"count", 8}});
  EXPECT_TRUE(c.s().incidents.empty());
  // Eight ticks cover 2 s, so the trigger is due for several of them, yet it is logged once:
  // firing uses it up even when the spawn has no effect.
  EXPECT_EQ(c.creatorLog(), std::vector<std::string>{"CREATOR TRIGGER FIRED — Late"});
}

}  // namespace
}  // namespace korvane
