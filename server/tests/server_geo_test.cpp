// The server's own routing service and geocoder over real sockets: the
// reply shapes the client reads, routes along the catalogue's road graph,
// points too far from any road, pairs the graph cannot join, and requests
// that must be refused without upsetting the server.
#include <cmath>
#include <cstdlib>

#include "server_test_support.h"

namespace korvane::server::testing {
namespace {

const std::string ROUTE = "/geo/osrm/route/v1/driving/";
const std::string TABLE = "/geo/osrm/table/v1/driving/";
const std::string SEARCH = "/geo/photon/api";

// Bristol Centre, Bath, Weston-super-Mare (road nodes of the catalogue).
const std::string BRISTOL = "-2.5879,51.4545";
const std::string BATH = "-2.359,51.381";
const std::string WESTON = "-2.977,51.347";

TEST(GeoRoute, FollowsTheRoadGraphFromStartToEnd) {
  TestServer server;
  HttpClient client(server.url);
  auto res = client.get(ROUTE + "-2.60,51.46;-2.36,51.38?overview=full&geometries=geojson&steps=false");
  ASSERT_EQ(res.status, 200) << res.body;
  Json body = res.json();
  EXPECT_EQ(body["code"], "Ok");
  ASSERT_EQ(body["routes"].size(), 1u);
  const Json& route = body["routes"][0];
  EXPECT_EQ(route["geometry"]["type"], "LineString");
  const Json& line = route["geometry"]["coordinates"];
  // The exact start, the road nodes Bristol Centre → Keynsham → A4 East → Bath, the exact end.
  ASSERT_EQ(line.size(), 6u) << line.dump();
  EXPECT_EQ(line.front(), Json::array({-2.6, 51.46}));
  EXPECT_EQ(line[1], Json::array({-2.5879, 51.4545}));
  EXPECT_EQ(line[4], Json::array({-2.359, 51.381}));
  EXPECT_EQ(line.back(), Json::array({-2.36, 51.38}));
  // About 20 km by road; the catalogue's roads run at 60 km/h or less here.
  EXPECT_GT(route["distance"].get<double>(), 18000);
  EXPECT_LT(route["distance"].get<double>(), 26000);
  EXPECT_GT(route["duration"].get<double>(), route["distance"].get<double>() / 1000 / 60 * 3600 * 0.9);
  EXPECT_EQ(body["waypoints"].size(), 2u);
  EXPECT_EQ(res.header("access-control-allow-origin"), "*");
}

TEST(GeoTable, AnswersEverySourceAndDestination) {
  TestServer server;
  HttpClient client(server.url);
  auto res = client.get(TABLE + BRISTOL + ";" + WESTON + ";" + BATH + "?sources=0;1&destinations=2&annotations=duration");
  ASSERT_EQ(res.status, 200) << res.body;
  Json body = res.json();
  EXPECT_EQ(body["code"], "Ok");
  ASSERT_EQ(body["durations"].size(), 2u);
  ASSERT_EQ(body["durations"][0].size(), 1u);
  const double fromBristol = body["durations"][0][0].get<double>();
  const double fromWeston = body["durations"][1][0].get<double>();
  EXPECT_GT(fromBristol, 60);
  // Weston is farther from Bath than Bristol is, by road through Bristol.
  EXPECT_GT(fromWeston, fromBristol);
  EXPECT_FALSE(body.contains("distances"));

  // Every pair, with distances too; a point to itself is next to nothing.
  auto all = client.get(TABLE + BRISTOL + ";" + BATH + "?annotations=duration,distance").json();
  ASSERT_EQ(all["durations"].size(), 2u);
  EXPECT_LE(all["durations"][0][0].get<double>(), 1);
  EXPECT_DOUBLE_EQ(all["durations"][0][1].get<double>(), fromBristol);
  EXPECT_GT(all["distances"][1][0].get<double>(), 15000);
}

TEST(GeoSearch, FindsCataloguePlacesInsideTheBox) {
  TestServer server;
  HttpClient client(server.url);
  auto res = client.get(SEARCH + "?q=Temple%20Meads&limit=6&bbox=-3.35,50.95,-2.20,51.70");
  ASSERT_EQ(res.status, 200) << res.body;
  Json body = res.json();
  EXPECT_EQ(body["type"], "FeatureCollection");
  ASSERT_FALSE(body["features"].empty());
  const Json& first = body["features"][0];
  EXPECT_EQ(first["properties"]["name"], "Temple Meads Approach");
  EXPECT_EQ(first["properties"]["city"], "Bristol");
  EXPECT_NEAR(first["geometry"]["coordinates"][0].get<double>(), -2.58, 1e-9);
  EXPECT_NEAR(first["geometry"]["coordinates"][1].get<double>(), 51.4492, 1e-9);

  struct Case {
    std::string query;
    std::size_t atLeast, atMost;
    std::string firstName, firstStreet, firstPostcode;
  };
  const Case cases[] = {
      // House number, street and postcode come apart.
      {"q=durleigh", 1, 1, "", "Durleigh Road", "TA6 7HU"},
      {"q=bristol+royal", 1, 6, "Bristol Royal Infirmary", "", ""},
      // Word starts match, in any case.
      {"q=WESTON", 2, 10, "", "", ""},
      {"q=no+such+place+anywhere", 0, 0, "", "", ""},
      {"q=%20%20", 0, 0, "", "", ""},
      // Outside the box: Bristol places are left out.
      {"q=temple&bbox=-3.35,50.95,-2.9,51.2", 0, 0, "", "", ""},
      {"q=bristol&limit=2", 2, 2, "", "", ""},
  };
  for (const auto& c : cases) {
    auto reply = client.get(SEARCH + "?" + c.query);
    ASSERT_EQ(reply.status, 200) << c.query << ": " << reply.body;
    const Json body = reply.json();
    const Json& features = body["features"];
    EXPECT_GE(features.size(), c.atLeast) << c.query;
    EXPECT_LE(features.size(), c.atMost) << c.query;
    if (features.empty()) continue;
    const Json& props = features[0]["properties"];
    if (!c.firstName.empty()) {
      EXPECT_EQ(props.value("name", ""), c.firstName) << c.query;
    }
    if (!c.firstStreet.empty()) {
      EXPECT_EQ(props.value("street", ""), c.firstStreet) << c.query;
    }
    if (!c.firstPostcode.empty()) {
      EXPECT_EQ(props.value("postcode", ""), c.firstPostcode) << c.query;
    }
  }
}

// "0;1;0;1;..." with `count` indexes of a two-point table.
std::string indexes(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += (i ? ";" : "") + std::to_string(i % 2);
  return out;
}

// "a+a+a..." with `count` words.
std::string words(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += i ? "+a" : "a";
  return out;
}

// Each cell of a table is a shortest path: repeated indexes count, and
// 100 x 100 cells is the most one table may cost.
TEST(GeoTable, CountsEveryCellUpToTenThousand) {
  TestServer server;
  HttpClient client(server.url);
  auto largest = client.get(TABLE + BRISTOL + ";" + BATH + "?sources=" + indexes(100) + "&destinations=" + indexes(100));
  ASSERT_EQ(largest.status, 200) << largest.body.substr(0, 300);
  Json body = largest.json();
  ASSERT_EQ(body["durations"].size(), 100u);
  EXPECT_EQ(body["durations"][99].size(), 100u);
  EXPECT_EQ(body["durations"][0][1], body["durations"][2][3]);

  auto lopsided = client.get(TABLE + BRISTOL + ";" + BATH + "?sources=" + indexes(1000) + "&destinations=0;1;0;1;0;1;0;1;0;1;0");
  EXPECT_EQ(lopsided.status, 400);
  EXPECT_EQ(lopsided.json()["code"], "InvalidOptions");
  EXPECT_EQ(lopsided.error(), "Too many table cells: 1000 sources times 11 destinations is more than 10000.");
}

// Each address has its share of the geo services (a token bucket); over
// it, 429 with Retry-After, while other addresses and the rest of the
// server carry on.
TEST(GeoLimits, EachAddressHasItsShareThenGets429) {
  TestServer server([](ServerConfig& c) {
    c.trustProxy = true;  // the proxy names the address, so one test can be many clients
    c.geoRatePerSecond = 1;
    c.geoBurst = 3;
  });
  HttpClient client(server.url);
  const std::vector<std::string> first = {"X-Forwarded-For: 198.51.100.7"};
  const std::vector<std::string> second = {"X-Forwarded-For: 198.51.100.8"};
  // A refused request spends its token too: the count is of requests, not of answers.
  EXPECT_EQ(client.get(ROUTE + BRISTOL + ";" + BATH, first).status, 200);
  EXPECT_EQ(client.get(SEARCH + "?q=bath", first).status, 200);
  EXPECT_EQ(client.get(TABLE + BRISTOL, first).status, 400);
  auto refused = client.get(ROUTE + BRISTOL + ";" + BATH, first);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.header("retry-after"), "1");
  EXPECT_EQ(refused.json()["code"], "TooManyRequests");
  EXPECT_EQ(refused.error(), "Too many map requests from this address. Try again shortly.");
  EXPECT_EQ(refused.header("access-control-allow-origin"), "*");
  EXPECT_EQ(client.get(SEARCH + "?q=bath", first).status, 429);

  EXPECT_EQ(client.get(ROUTE + BRISTOL + ";" + BATH, second).status, 200);
  EXPECT_EQ(client.get("/ready", first).status, 200);
  // One token a second comes back.
  EXPECT_TRUE(eventually([&] { return client.get(ROUTE + BRISTOL + ";" + BATH, first).status == 200; },
                         std::chrono::seconds(5)));
}

TEST(GeoErrors, BadRequestsAreRefusedAndTheServerKeepsServing) {
  TestServer server;
  HttpClient client(server.url);
  std::string many;
  for (int i = 0; i < 26; ++i) many += (i ? ";" : "") + BRISTOL;
  std::string hundredAndOne;
  for (int i = 0; i < 101; ++i) hundredAndOne += (i ? ";" : "") + BATH;
  struct Case {
    std::string method, path;
    long status;
    std::string code;
  };
  const Case cases[] = {
      {"GET", ROUTE + BRISTOL, 400, "InvalidQuery"},
      {"GET", ROUTE + "nan,51.4;" + BATH, 400, "InvalidQuery"},
      {"GET", ROUTE + "-2.5,NaN;" + BATH, 400, "InvalidQuery"},
      {"GET", ROUTE + "inf,51.4;" + BATH, 400, "InvalidQuery"},
      {"GET", ROUTE + "1e999,51.4;" + BATH, 400, "InvalidQuery"},
      {"GET", ROUTE + "-2.5,91;" + BATH, 400, "InvalidQuery"},
      {"GET", ROUTE + "-181,51;" + BATH, 400, "InvalidQuery"},
      {"GET", ROUTE + "-2.5;" + BATH, 400, "InvalidQuery"},
      {"GET", ROUTE + "-2.5,51.4,3;" + BATH, 400, "InvalidQuery"},
      {"GET", ROUTE + "abc,def;" + BATH, 400, "InvalidQuery"},
      {"GET", ROUTE + "+2.5,51.4;" + BATH, 400, "InvalidQuery"},
      {"GET", ROUTE + BRISTOL + ";;" + BATH, 400, "InvalidQuery"},
      {"GET", ROUTE + many, 400, "InvalidQuery"},
      // New York is nowhere near a road of the region.
      {"GET", ROUTE + BRISTOL + ";-74.0,40.7", 400, "NoSegment"},
      {"GET", ROUTE + BRISTOL + ";" + BATH + "?geometries=polyline", 400, "InvalidOptions"},
      {"GET", TABLE + BRISTOL + ";" + BATH + "?sources=2", 400, "InvalidQuery"},
      {"GET", TABLE + BRISTOL + ";" + BATH + "?destinations=0;x", 400, "InvalidQuery"},
      {"GET", TABLE + BRISTOL + ";" + BATH + "?destinations=-1", 400, "InvalidQuery"},
      {"GET", TABLE + BRISTOL + ";" + BATH + "?annotations=speed", 400, "InvalidOptions"},
      {"GET", TABLE + hundredAndOne, 400, "InvalidQuery"},
      {"GET", TABLE + BRISTOL + ";" + BATH + "?sources=" + indexes(101) + "&destinations=" + indexes(100), 400,
       "InvalidOptions"},
      {"GET", TABLE + BRISTOL + ";" + BATH + "?sources=" + indexes(1000) + "&destinations=" + indexes(1000), 400,
       "InvalidOptions"},
      {"GET", TABLE + BRISTOL + ";0,0", 400, "NoSegment"},
      {"GET", SEARCH, 400, "InvalidQuery"},
      {"GET", SEARCH + "?q=%zz", 400, "InvalidQuery"},
      {"GET", SEARCH + "?q=" + std::string(201, 'a'), 400, "InvalidQuery"},
      {"GET", SEARCH + "?q=" + words(21), 400, "InvalidQuery"},
      {"GET", SEARCH + "?q=bath&limit=0", 400, "InvalidQuery"},
      {"GET", SEARCH + "?q=bath&limit=51", 400, "InvalidQuery"},
      {"GET", SEARCH + "?q=bath&limit=2x", 400, "InvalidQuery"},
      {"GET", SEARCH + "?q=bath&bbox=a,b,c,d", 400, "InvalidQuery"},
      {"GET", SEARCH + "?q=bath&bbox=-2,51,-3,52", 400, "InvalidQuery"},
      {"GET", SEARCH + "?q=bath&bbox=-2,51,-1", 400, "InvalidQuery"},
      {"POST", SEARCH + "?q=bath", 405, ""},
      {"DELETE", ROUTE + BRISTOL + ";" + BATH, 405, ""},
  };
  for (const auto& c : cases) {
    std::string empty = "{}";
    auto res = c.method == "GET" ? client.get(c.path) : client.request(c.method, c.path, &empty);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path << ": " << res.body;
    Json body = res.json();
    ASSERT_TRUE(body.is_object()) << c.path << ": " << res.body;
    EXPECT_FALSE(res.error().empty()) << c.path;
    if (!c.code.empty()) {
      EXPECT_EQ(body.value("code", ""), c.code) << c.path;
    }
  }
  // Still serving.
  EXPECT_EQ(client.get(ROUTE + BRISTOL + ";" + BATH).json()["code"], "Ok");
  EXPECT_EQ(client.get("/ready").status, 200);
}

// A catalogue whose road graph is in two pieces: Bristol–Bath, and Taunton alone.
const char* SPLIT_CATALOGUE = R"({
  "roads": {
    "nodes": [
      {"id": "bristol", "name": "Bristol", "lat": 51.4545, "lon": -2.5879},
      {"id": "bath", "name": "Bath", "lat": 51.381, "lon": -2.359},
      {"id": "taunton", "name": "Taunton", "lat": 51.015, "lon": -3.103}
    ],
    "edges": [["bristol", "bath", "primary", 60]]
  }
})";

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

TEST(GeoUnreachable, PairsTheGraphCannotJoinHaveNoRoute) {
  TempDir dir;
  writeFile(dir.path / "catalogue.json", SPLIT_CATALOGUE);
  ScopedEnv catalogue("KORVANE_CATALOGUE", (dir.path / "catalogue.json").string());
  TestServer server;
  HttpClient client(server.url);
  const std::string taunton = "-3.103,51.015";

  EXPECT_EQ(client.get(ROUTE + BRISTOL + ";" + BATH).json()["code"], "Ok");
  auto none = client.get(ROUTE + BRISTOL + ";" + taunton);
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.json()["code"], "NoRoute");

  auto table = client.get(TABLE + BRISTOL + ";" + BATH + ";" + taunton + "?sources=0&destinations=1;2");
  ASSERT_EQ(table.status, 200) << table.body;
  const Json tableBody = table.json();
  const Json& row = tableBody["durations"][0];
  EXPECT_TRUE(row[0].is_number());
  EXPECT_TRUE(row[1].is_null());
  // A catalogue without places still searches: its towns.
  auto towns = client.get(SEARCH + "?q=taunton").json();
  ASSERT_EQ(towns["features"].size(), 1u);
  EXPECT_EQ(towns["features"][0]["properties"]["name"], "Taunton");
}

TEST(GeoUnreachable, WithoutACatalogueTheEndpointsSayUnavailable) {
  TempDir dir;
  ScopedEnv catalogue("KORVANE_CATALOGUE", (dir.path / "missing.json").string());
  TestServer server;
  HttpClient client(server.url);
  for (const std::string& path : {ROUTE + BRISTOL + ";" + BATH, TABLE + BRISTOL + ";" + BATH, SEARCH + "?q=bath"}) {
    auto res = client.get(path);
    EXPECT_EQ(res.status, 503) << path;
    EXPECT_FALSE(res.error().empty()) << path;
  }
  EXPECT_EQ(client.get("/ready").status, 200);
}

}  // namespace
}  // namespace korvane::server::testing
