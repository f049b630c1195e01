/*
 * Checks the bundled catalogue against pinned counts, ordering and cross-references, and checks
 * the loader and the geographic maths. The tests of bundled data share one parsed Catalogue,
 * obtained through shipped(), so they must treat it as read-only. Two groups stand apart from it:
 * the loader cases feed small broken texts to Catalogue::load and Engine::create, and the Geo test
 * compares the portable trigonometry with the standard library. Many expected values are literal
 * figures, so a deliberate data change needs a matching change here.
 */
#include <cmath>
#include <filesystem>
#include <set>

#include "test_support.h"

namespace korvane {
namespace {

using testing::catalogueText;

// The function-local static is initialised on the first call and reused afterwards, so references
// taken from the result stay usable between tests. The expectation runs on each call, which makes
// a load failure show up in every test that asks for the catalogue.
const Catalogue& shipped() {
  static auto loaded = Catalogue::load(catalogueText());
  EXPECT_TRUE(loaded.ok()) << loaded.error;
  return *loaded.catalogue;
}

// Anything that is not an array counts as 0, so a dataset that turned into an object fails its row
// instead of passing on its number of keys.
std::size_t count(const Json& j) { return j.is_array() ? j.size() : 0; }

TEST(Catalogue, ShippedDatasetsHaveTheirCountsAndOrder) {
  const Catalogue& c = shipped();
  // Keys are collected as the document iterates them. The expected list is not alphabetical, so
  // this also requires the JSON type to keep insertion order.
  std::vector<std::string> order;
  for (auto it = c.document().begin(); it != c.document().end(); ++it) order.push_back(it.key());
  EXPECT_EQ(order, (std::vector<std::string>{
                       "regions", "hospitals", "stations", "templates", "roads", "neighbours", "roster",
                       "policeUnits", "fireUnits", "coverZones", "standbyPoints", "custodySuites", "updateLog",
                       "controlRoomStaff", "serviceResourcesV16", "creatorDefaults", "sessionDefaultsV18",
                       "multiplayerDefaultsV19", "multiplayerDefaultsV20", "accountRolesV21", "proceduralWorld"}));
  const Json& d = c.document();
  // One row per expected size; the label is printed when a row fails. The "v19 values" row calls
  // size() directly, without the array check that count() makes.
  struct Row {
    const char* what;
    std::size_t actual, expected;
  } rows[] = {
      {"regions", count(d["regions"]), 1},
      {"hospitals", count(d["hospitals"]), 6},
      {"stations", count(d["stations"]), 4},
      {"templates", count(d["templates"]), 16},
      {"road nodes", count(d["roads"]["nodes"]), 20},
      {"road edges", count(d["roads"]["edges"]), 23},
      {"neighbour centres", count(d["neighbours"]["centres"]), 4},
      {"ambulance roster", count(d["roster"]["units"]), 9},
      {"police units", count(d["policeUnits"]), 5},
      {"fire units", count(d["fireUnits"]), 4},
      {"cover zones", count(d["coverZones"]), 4},
      {"standby points", count(d["standbyPoints"]), 6},
      {"custody suites", count(d["custodySuites"]), 3},
      {"update log", count(d["updateLog"]), 26},
      {"staff", count(d["controlRoomStaff"]["staff"]), 12},
      {"desks", count(d["controlRoomStaff"]["stations"]), 12},
      {"specialist units", count(d["serviceResourcesV16"]["specialistUnits"]), 17},
      {"capability rules", count(d["serviceResourcesV16"]["incidentCapabilityRules"]), 17},
      {"session default stations", count(d["sessionDefaultsV18"]["stations"]), 1},
      {"v19 values", d["multiplayerDefaultsV19"].size(), 6},
      {"recommended stations", count(d["multiplayerDefaultsV20"]["recommendedStations"]), 7},
      {"account roles", count(d["accountRolesV21"]), 5},
      {"personalities", count(d["proceduralWorld"]["callerPersonalities"]), 12},
      {"locations", count(d["proceduralWorld"]["locations"]), 6},
      {"recurring people", count(d["proceduralWorld"]["recurringPeople"]), 6},
      {"recurring addresses", count(d["proceduralWorld"]["recurringAddresses"]), 5},
      {"archetypes", count(d["proceduralWorld"]["archetypes"]), 18},
  };
  for (const auto& row : rows) EXPECT_EQ(row.actual, row.expected) << row.what;
}

TEST(Catalogue, RoadGraphIsConnectedAndSymmetric) {
  const Catalogue& c = shipped();
  // Breadth-first from the first node reaches every node.
  std::set<std::string> seen{c.roadNodes().front().id};
  std::vector<std::string> frontier{c.roadNodes().front().id};
  // Nodes are taken from the back, so the walk goes deep before wide; the order does not matter
  // because only the final size of the set is compared.
  while (!frontier.empty()) {
    std::string at = frontier.back();
    frontier.pop_back();
    for (const auto& adj : c.roadAdjacency(at)) {
      // A neighbour is queued only when the insert is new, so each node is expanded once and the
      // loop ends even though the graph has cycles and two-way links.
      if (seen.insert(adj.to).second) frontier.push_back(adj.to);
    }
  }
  // The set holds distinct ids, so a repeated node id would fail here as well as an unreachable
  // node.
  EXPECT_EQ(seen.size(), c.roadNodes().size());

  double shortest = 1e9, longest = 0;
  std::string shortestEdge, longestEdge;
  for (const auto& node : c.roadNodes()) {
    EXPECT_FALSE(c.roadAdjacency(node.id).empty()) << node.id;
    for (const auto& adj : c.roadAdjacency(node.id)) {
      // Exactly one mirror is required: zero means a one-way link, two means the same road was
      // entered twice. Distances are compared with ==, so both directions must carry the identical
      // value, not merely a close one.
      int mirrors = 0;
      for (const auto& back : c.roadAdjacency(adj.to)) {
        if (back.to == node.id && back.km == adj.km && back.speed == adj.speed && back.type == adj.type) ++mirrors;
      }
      EXPECT_EQ(mirrors, 1) << node.id << " -> " << adj.to;
      if (adj.km < shortest) shortest = adj.km, shortestEdge = node.id + "/" + adj.to;
      if (adj.km > longest) longest = adj.km, longestEdge = node.id + "/" + adj.to;
    }
  }
  EXPECT_NEAR(shortest, 1.0, 0.05) << shortestEdge;
  EXPECT_NEAR(longest, 20.8, 0.05) << longestEdge;
  // Each road is seen from both ends with equal length, and the strict comparison keeps whichever
  // end came first. Both spellings are accepted so that node order does not matter.
  EXPECT_TRUE(shortestEdge == "m5_j20/clevedon" || shortestEdge == "clevedon/m5_j20") << shortestEdge;
  EXPECT_TRUE(longestEdge == "m5_j21/m5_j23" || longestEdge == "m5_j23/m5_j21") << longestEdge;
}

TEST(Catalogue, EveryNeedleLeadsToAQuestionAndEveryQuestionIsReachable) {
  for (const auto& script : shipped().dataset("templates")) {
    std::string key = getString(script, "key");
    std::set<std::string> questionKeys, reached;
    for (const auto& q : script["questions"]) {
      // A fatal check, because the next line reads q[0] as a string and relies on the
      // three-element shape.
      ASSERT_TRUE(q.is_array() && q.size() == 3) << key;
      questionKeys.insert(q[0].get<std::string>());
    }
    for (auto it = script["freeMap"].begin(); it != script["freeMap"].end(); ++it) {
      EXPECT_TRUE(questionKeys.count(it.value().get<std::string>())) << key << ": " << it.key();
      reached.insert(it.value().get<std::string>());
    }
    // Set equality covers both directions: a question that no freeMap entry points to fails here,
    // while the check inside the loop names the entry whose target is unknown.
    EXPECT_EQ(reached, questionKeys) << key;
  }
}

TEST(Catalogue, RosterHomesAreStationsOrFallBackToTheFirst) {
  const Catalogue& c = shipped();
  std::set<std::string> stations;
  for (const auto& s : c.dataset("stations")) stations.insert(getString(s, "id"));
  EXPECT_EQ(getString(c.dataset("stations")[0], "id"), "bristol_central");
  std::vector<const Json*> lists{&c.dataset("roster")["units"], &c.dataset("policeUnits"), &c.dataset("fireUnits"),
                                 &c.dataset("serviceResourcesV16")["specialistUnits"]};
  // One set spans all four lists, so an id used by both a police unit and a fire unit is reported
  // as a duplicate.
  std::set<std::string> callsigns;
  for (const Json* list : lists) {
    for (const auto& unit : *list) {
      EXPECT_TRUE(stations.count(getString(unit, "home"))) << getString(unit, "id");
      EXPECT_TRUE(callsigns.insert(getString(unit, "id")).second) << "duplicate " << getString(unit, "id");
      EXPECT_TRUE(timeToSec(getString(unit, "shiftStart")).has_value()) << getString(unit, "id");
      EXPECT_TRUE(timeToSec(getString(unit, "shiftEnd")).has_value()) << getString(unit, "id");
    }
  }
}

TEST(Catalogue, ExactlyOneUpdateLogEntryIsCurrentAndItIsTheLast) {
  const Json& log = shipped().dataset("updateLog");
  int current = 0;
  for (const auto& entry : log) current += getBool(entry, "current") ? 1 : 0;
  EXPECT_EQ(current, 1);
  // Together with the count of one, this rules out a current flag on any earlier entry.
  EXPECT_TRUE(getBool(log.back(), "current"));
  EXPECT_EQ(getString(log.back(), "version"), "2.6");
  EXPECT_EQ(getString(log.front(), "version"), "0.1");
}

TEST(Catalogue, StandaloneDocumentsAreGenerated) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(KORVANE_CATALOGUE_JSON).parent_path();
  const char* files[] = {"regions.json", "hospitals.json", "stations.json", "roads.json", "neighbours.json",
                         "roster.json", "police_units.json", "fire_units.json", "cover_zones.json",
                         "standby_points.json", "custody.json", "service_resources_v16.json",
                         "control_room_staff.json", "creator_defaults.json", "session_defaults_v18.json",
                         "multiplayer_defaults_v19.json", "multiplayer_defaults_v20.json", "update_log.json",
                         "incidents.json", "police_incidents.json", "fire_incidents.json",
                         "procedural_world.json"};
  for (const char* file : files) EXPECT_TRUE(fs::exists(dir / file)) << file;
  // The script counts add up to 8 + 5 + 3 = 16, the number of templates expected in the full
  // catalogue, so moving a script between services means changing two rows here.
  struct Split {
    const char* file;
    std::size_t scripts;
  } splits[] = {{"incidents.json", 8}, {"police_incidents.json", 5}, {"fire_incidents.json", 3}};
  for (const auto& split : splits) {
    auto doc = parseJson(testing::readText((dir / split.file).string()));
    ASSERT_TRUE(doc) << split.file;
    EXPECT_EQ((*doc)["templates"].size(), split.scripts) << split.file;
  }
  std::string dataJs = testing::readText((dir / "data.js").string());
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(dataJs.rfind("globalThis.QK_DATA = {", 0), 0u);
  // The script form, with its assignment in front, must load directly and give the same document
  // as the shared catalogue.
  auto reloaded = Catalogue::load(dataJs);
  ASSERT_TRUE(reloaded.ok()) << reloaded.error;
  EXPECT_EQ(reloaded.catalogue->document(), shipped().document());
}

TEST(CatalogueLoad, RefusesBrokenCataloguesNamingTheProblem) {
  // Each row pairs a text with a fragment of the expected message, so the surrounding wording may
  // change. The later rows are valid JSON and fail on structure: an edge to an undeclared node, an
  // edge with no speed, a node with no lon.
  struct Case {
    const char* text;
    const char* errorContains;
  } cases[] = {
      {"", "missing"},
      {"globalThis.QK_DATA = ;", "missing"},
      {"{\"roads\": [1, 2}", "not valid JSON"},
      {"[]", "missing"},
      {"{\"hospitals\": []}", "road graph"},
      {"{\"roads\": {\"edges\": []}}", "\"nodes\""},
      {R"({"roads": {"nodes": [{"id": "a", "lat": 51, "lon": -2}], "edges": [["a", "zz", "urban", 50]]}})",
       "unknown node 'zz'"},
      {R"({"roads": {"nodes": [{"id": "a", "lat": 51, "lon": -2}], "edges": [["a", "a", "urban"]]}})",
       "[from, to, type, speed]"},
      {R"({"roads": {"nodes": [{"id": "a", "lat": 51}], "edges": []}})", "id, lat and lon"},
  };
  for (const auto& c : cases) {
    auto loaded = Catalogue::load(c.text);
    EXPECT_FALSE(loaded.ok()) << c.text;
    EXPECT_NE(loaded.error.find(c.errorContains), std::string::npos) << c.text << " -> " << loaded.error;
  }
  // Engine creation must pass on the loader's reason and return no engine. Both ends of the edge
  // are undeclared, and the message must name the first, 'x'.
  auto engine = Engine::create("{\"roads\": {\"nodes\": [], \"edges\": [[\"x\", \"y\", \"urban\", 50]]}}", {});
  EXPECT_FALSE(engine.engine);
  EXPECT_NE(engine.error.find("unknown node 'x'"), std::string::npos) << engine.error;
}

TEST(Geo, DistanceAndTrigonometryMatchTheStandardLibrary) {
  // Bristol Royal Infirmary to Royal United Hospitals Bath, about 16 km, as
  // the haversine over the standard library computes it.
  auto reference = [](double lat1, double lon1, double lat2, double lon2) {
    const double rad = 3.14159265358979323846 / 180.0;
    double a = std::pow(std::sin((lat2 - lat1) * rad / 2), 2) +
               std::cos(lat1 * rad) * std::cos(lat2 * rad) * std::pow(std::sin((lon2 - lon1) * rad / 2), 2);
    return 6371.0 * 2.0 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
  };
  // The literal catches a mistake that the reference lambda might share; the next line then holds
  // the result to a much tighter tolerance.
  EXPECT_NEAR(distanceKm(51.4596, -2.5939, 51.3916, -2.3904), 16.0077, 1e-4);
  EXPECT_NEAR(distanceKm(51.4596, -2.5939, 51.3916, -2.3904), reference(51.4596, -2.5939, 51.3916, -2.3904), 1e-10);
  EXPECT_NEAR(distanceKm(51.015, -3.12, 51.64, -2.32), reference(51.015, -3.12, 51.64, -2.32), 1e-10);
  EXPECT_EQ(distanceKm(51.4, -2.5, 51.4, -2.5), 0.0);
  // The range exceeds one full turn (about 6.283) on either side of zero, so argument reduction is
  // exercised for both signs. Near pi, adjacent doubles are about 4.4e-16 apart, so 1e-15 allows
  // roughly two steps of error.
  for (double x = -7.0; x <= 7.0; x += 0.0137) {
    EXPECT_NEAR(portableSin(x), std::sin(x), 1e-15) << x;
    EXPECT_NEAR(portableCos(x), std::cos(x), 1e-15) << x;
    for (double y : {-3.0, -0.4, 0.0, 0.7, 2.5}) {
      EXPECT_NEAR(portableAtan2(y, x), std::atan2(y, x), 1e-15) << y << "," << x;
    }
  }
  // The sweep's steps do not land on x = 0, so the vertical axis is checked separately. These two
  // results must match exactly, with no tolerance.
  EXPECT_EQ(portableAtan2(0.0, -1.0), std::atan2(0.0, -1.0));
  EXPECT_EQ(portableAtan2(1.0, 0.0), std::atan2(1.0, 0.0));
}

}  // namespace
}  // namespace korvane
