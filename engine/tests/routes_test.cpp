/*
 * Checks route finding and timing from end to end: shortest paths over a road graph, fallback
 * routes built on them, movement along a timed route, and the request-and-answer exchange with
 * outside routing and address services. Graph results are compared with stored reference numbers
 * or with values worked out from distanceKm. The live tests make no network call: a request lands
 * in the world's outbox as an effect, and the test hands back a made-up reply under the same
 * requestId. Draining the outbox before a step is what lets that step's own effects be counted.
 * The live route tests share one static list of units, which LiveFixture empties and refills.
 */
#include <cmath>

#include "korvane/routes.h"
#include "test_support.h"

namespace korvane {
namespace {

using testing::catalogueText;
using testing::makeEngine;
using testing::ok;

// The catalogue is loaded on the first call and kept in a static, so the returned reference, and
// node references taken from it, stay usable across tests.
const Catalogue& shipped() {
  static auto loaded = Catalogue::load(catalogueText());
  EXPECT_TRUE(loaded.ok()) << loaded.error;
  return *loaded.catalogue;
}

// Two equally fast ways from a to d (through b or through c, mirror images
// across the equator), a node without roads, and two slow tracks.
Json fixtureDocument(bool cBeforeB) {
  // The two middle nodes differ only in the sign of their latitude, so both ways from a to d have
  // the same length, and with the same 60 km/h on each edge they tie on time.
  Json b = {{"id", "b"}, {"lat", 0.1}, {"lon", 0.1}};
  Json c = {{"id", "c"}, {"lat", -0.1}, {"lon", 0.1}};
  Json nodes = Json::array({{{"id", "a"}, {"lat", 0.0}, {"lon", 0.0}}});
  // Only the node order is swapped. The edges below keep theirs, with b's roads ahead of c's in
  // both versions, so a changed winner can come from node order alone.
  nodes.push_back(cBeforeB ? c : b);
  nodes.push_back(cBeforeB ? b : c);
  nodes.push_back({{"id", "d"}, {"lat", 0.0}, {"lon", 0.2}});
  nodes.push_back({{"id", "island"}, {"lat", 1.0}, {"lon", 1.0}});
  // These three nodes have no edge to the a-d group. They lie 0.1 degree apart on the equator,
  // about 11.1 km per leg, which keeps the speed tests free of other possible paths.
  nodes.push_back({{"id", "s1"}, {"lat", 0.0}, {"lon", 2.0}});
  nodes.push_back({{"id", "s2"}, {"lat", 0.0}, {"lon", 2.1}});
  nodes.push_back({{"id", "s3"}, {"lat", 0.0}, {"lon", 2.2}});
  // Each edge is two node ids, a road type and a speed in km/h. The speeds 10 and 25 are picked to
  // fall on either side of the 20 km/h floor before any factor is applied.
  Json edges = Json::array({{"a", "b", "urban", 60},
                            {"b", "d", "urban", 60},
                            {"a", "c", "urban", 60},
                            {"c", "d", "urban", 60},
                            {"s1", "s2", "track", 10},
                            {"s2", "s3", "rural", 25}});
  return {{"roads", {{"nodes", nodes}, {"edges", edges}}}};
}

// Returns shared ownership. A test must hold the pointer for as long as it uses RoadNode
// references from it, since the nodes belong to the catalogue.
std::shared_ptr<const Catalogue> fixture(bool cBeforeB = false) {
  auto loaded = Catalogue::fromJson(fixtureDocument(cBeforeB));
  EXPECT_TRUE(loaded.ok()) << loaded.error;
  return loaded.catalogue;
}

// Expected leg times are built from the same distanceKm as the code under test, so those tests
// check speeds and sums and not the distance formula.
double km(const RoadNode& a, const RoadNode& b) { return distanceKm(a.lat, a.lon, b.lat, b.lon); }

// ------------------------------------------------------- fallback engine ---

TEST(RoadGraph, DijkstraMatchesAnIndependentSearchUnderEachCondition) {
  // Paths and minutes from a separate heap-based search over the catalogue.
  using Path = std::vector<std::string>;
  const Path motorway{"bristol_centre", "m5_j18", "m5_j20", "m5_j21", "m5_j23", "m5_j25", "taunton"};
  const Path thornburyStogumber{"thornbury", "a38_north", "southmead", "bristol_centre", "m5_j18",
                                "m5_j20",    "m5_j21",    "m5_j23",    "bridgwater",     "stogumber"};
  // The rows fit together: storm divides road time by 0.72 and response mode by 1.18. For
  // bristol_centre to taunton, 53.211 / 0.72 = 73.904 and 53.211 / 1.18 = 45.094, and both factors
  // together give 62.631. The path stays the same under each condition. A trip from a node to
  // itself is a path of one node and 0 minutes.
  struct {
    const char* from;
    const char* to;
    RouteMode mode;
    bool storm;
    Path path;
    double minutes;
  } rows[] = {
      {"bristol_centre", "taunton", RouteMode::Normal, false, motorway, 53.21109729064601},
      {"bristol_centre", "taunton", RouteMode::Normal, true, motorway, 73.90430179256391},
      {"bristol_centre", "taunton", RouteMode::Response, false, motorway, 45.094150246310186},
      {"bristol_centre", "taunton", RouteMode::Response, true, motorway, 62.630764230986365},
      {"thornbury", "stogumber", RouteMode::Normal, false, thornburyStogumber, 91.29700875487771},
      {"thornbury", "stogumber", RouteMode::Response, true, thornburyStogumber, 107.45881444783159},
      {"siston", "keynsham", RouteMode::Normal, false, {"siston", "keynsham"}, 9.841440568600078},
      {"bath", "bath", RouteMode::Response, true, {"bath"}, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.from) + " -> " + r.to + " " + routeModeName(r.mode) + (r.storm ? " storm" : ""));
    ShortestPath found = dijkstra(shipped(), r.from, r.to, r.mode, r.storm);
    EXPECT_EQ(found.path, r.path);
    EXPECT_NEAR(found.minutes, r.minutes, 1e-9);
  }
}

TEST(RoadGraph, EveryPairTakesTheSameTimeBothWaysAndTheFactorsScaleRoadTime) {
  const auto& nodes = shipped().roadNodes();
  // The size is fixed so that a change to the shipped road data shows up here first. With 20 nodes
  // the loops cover 400 ordered pairs, including each node paired with itself at 0 minutes.
  ASSERT_EQ(nodes.size(), 20u);
  for (const auto& a : nodes) {
    for (const auto& b : nodes) {
      // Mode and storm are left to their defaults, normal mode in calm weather, which gives the
      // baseline for the two factor checks below.
      ShortestPath normal = dijkstra(shipped(), a.id, b.id);
      ShortestPath back = dijkstra(shipped(), b.id, a.id);
      // The way back is turned round before comparing. The check needs ties to be settled alike in
      // both directions, so a new road that creates equally fast routes could fail here even with
      // correct minutes.
      std::vector<std::string> reversed(back.path.rbegin(), back.path.rend());
      EXPECT_EQ(normal.path, reversed) << a.id << " / " << b.id;
      EXPECT_NEAR(normal.minutes, back.minutes, 1e-9) << a.id << " / " << b.id;
      EXPECT_LT(normal.minutes, UNREACHABLE_MINUTES) << "the shipped graph is connected";
      // No shipped road falls to the floor, so the factors divide road time exactly.
      EXPECT_NEAR(dijkstra(shipped(), a.id, b.id, RouteMode::Normal, true).minutes, normal.minutes / 0.72, 1e-9);
      // The division is exact only while the road speeds stay above the floor. A shipped road slow
      // enough for its storm speed to be lifted to 20 km/h would break the storm check above,
      // because its time would no longer grow by the full 1 / 0.72.
      EXPECT_NEAR(dijkstra(shipped(), a.id, b.id, RouteMode::Response, false).minutes, normal.minutes / 1.18, 1e-9);
    }
  }
}

// Covers the two results that do not follow from road times alone: which of two equal paths is
// returned, and what is returned when there is no path.
TEST(RoadGraph, FirstNodeInCatalogueOrderWinsTiesAndUnreachableEndsCost999) {
  for (bool cBeforeB : {false, true}) {
    auto graph = fixture(cBeforeB);
    ShortestPath tie = dijkstra(*graph, "a", "d");
    EXPECT_EQ(tie.path, (std::vector<std::string>{"a", cBeforeB ? "c" : "b", "d"}));
  }
  auto graph = fixture();
  // Without a road link the path is just the two ends and the cost is exactly 999. The search runs
  // in response mode in a storm, so these rows also show that neither factor scales the 999. An id
  // that is not in the catalogue gets the same result as an unlinked node, not an error, and a
  // node without roads still reaches itself in 0 minutes.
  struct {
    const char* from;
    const char* to;
    std::vector<std::string> path;
    double minutes;
  } rows[] = {
      {"a", "island", {"a", "island"}, 999},
      {"island", "a", {"island", "a"}, 999},
      {"island", "island", {"island"}, 0},
      {"a", "nowhere", {"a", "nowhere"}, 999},
  };
  for (const auto& r : rows) {
    ShortestPath found = dijkstra(*graph, r.from, r.to, RouteMode::Response, true);
    EXPECT_EQ(found.path, r.path) << r.from << " -> " << r.to;
    EXPECT_EQ(found.minutes, r.minutes) << r.from << " -> " << r.to;
  }
}

TEST(RoadGraph, RoadSpeedNeverCountsBelow20KmH) {
  auto graph = fixture();
  // These references point into the catalogue held by graph, which therefore has to outlive them.
  const RoadNode& s1 = *graph->roadNode("s1");
  const RoadNode& s2 = *graph->roadNode("s2");
  const RoadNode& s3 = *graph->roadNode("s3");
  // The floor applies after both factors, not between them. 25 x 0.72 = 18 is lifted to 20 in
  // normal mode, but 25 x 0.72 x 1.18 = 21.24 is already above the floor and stays. Lifting 18 to
  // 20 first and then multiplying by 1.18 would give 23.6 and fail the last row.
  struct {
    const char* from;
    const char* to;
    RouteMode mode;
    bool storm;
    double kmh;  // the speed the leg counts at
  } rows[] = {
      {"s1", "s2", RouteMode::Normal, false, 20},       // 10 km/h track
      {"s1", "s2", RouteMode::Response, false, 20},     // 11.8
      {"s2", "s3", RouteMode::Normal, false, 25},
      {"s2", "s3", RouteMode::Normal, true, 20},        // 18 in the storm
      {"s2", "s3", RouteMode::Response, true, 21.24},   // 25 x 0.72 x 1.18
  };
  for (const auto& r : rows) {
    const RoadNode& a = *graph->roadNode(r.from);
    const RoadNode& b = *graph->roadNode(r.to);
    EXPECT_NEAR(dijkstra(*graph, r.from, r.to, r.mode, r.storm).minutes, km(a, b) / r.kmh * 60, 1e-9)
        << r.from << " -> " << r.to;
  }
  // The floor works leg by leg, not on an average for the trip: the track counts at 20 and the
  // rural road at 25, so two legs of about 11.1 km take roughly 33.4 + 26.7 minutes.
  EXPECT_NEAR(dijkstra(*graph, "s1", "s3").minutes, km(s1, s2) / 20 * 60 + km(s2, s3) / 25 * 60, 1e-9);
}

TEST(RoadGraph, NearestNodeIsTheFirstOfEquallyNearNodes) {
  // Two nodes mirrored across the equator, in either order.
  for (bool southFirst : {false, true}) {
    Json north = {{"id", "north"}, {"lat", 0.5}, {"lon", 5.0}};
    Json south = {{"id", "south"}, {"lat", -0.5}, {"lon", 5.0}};
    Json nodes = southFirst ? Json::array({south, north}) : Json::array({north, south});
    // An empty edge list is accepted, because the nearest-node search needs nodes only.
    auto loaded = Catalogue::fromJson({{"roads", {{"nodes", nodes}, {"edges", Json::array()}}}});
    ASSERT_TRUE(loaded.ok()) << loaded.error;
    // The point lies on the equator, half a degree from either node, so the distances tie and the
    // list order decides.
    NearestNode between = nearestRoadNode(*loaded.catalogue, 0.0, 5.0);
    ASSERT_TRUE(between.node);
    EXPECT_EQ(between.node->id, southFirst ? "south" : "north");
    // From latitude -0.1 the southern node is 0.4 degrees away and the northern one 0.6. It wins
    // in both orders, so order matters for ties only.
    EXPECT_EQ(nearestRoadNode(*loaded.catalogue, -0.1, 5.0).node->id, "south");
  }
  // The query uses the node's own coordinates, which is why the distance can be compared with
  // exactly 0.
  NearestNode on = nearestRoadNode(shipped(), 51.381, -2.359);
  EXPECT_EQ(on.node->id, "bath");
  EXPECT_EQ(on.km, 0);
}

// Bristol Royal Infirmary to Musgrove Park: reference values from the same
// independent search.
constexpr double BRI_LAT = 51.4596, BRI_LON = -2.5939, MPH_LAT = 51.015, MPH_LON = -3.12;
// Straight-line distances between the trip's ends and their nearest road nodes. Together they are
// 1.8924 km, which adds 2.839 minutes at 40 km/h or 2.064 at 55.
constexpr double BRI_OFF_KM = 0.7031457598133577;   // to bristol_centre
constexpr double MPH_OFF_KM = 1.1892283505075476;   // from taunton

// A fallback route is an off-road leg to the nearest node, the Dijkstra path, and an off-road leg
// from the last node. Mode changes the speed of both parts, while storm changes the road part
// alone.
TEST(FallbackRoute, RoadAndOffRoadLegsWithTheirOwnFactors) {
  struct {
    RouteMode mode;
    bool storm;
    double roadMinutes;
    double offRoadKmh;
  } rows[] = {
      {RouteMode::Normal, false, 53.21109729064601, 40},
      {RouteMode::Normal, true, 73.90430179256391, 40},   // the storm slows roads only
      {RouteMode::Response, false, 45.094150246310186, 55},
      {RouteMode::Response, true, 62.630764230986365, 55},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(routeModeName(r.mode)) + (r.storm ? " storm" : ""));
    TimedRoute route = fallbackTimedRoute(shipped(), BRI_LAT, BRI_LON, MPH_LAT, MPH_LON, r.mode, r.storm);
    // In normal mode and calm weather this is 53.211 + 1.8924 / 40 x 60 = 56.050 minutes.
    const double minutes = r.roadMinutes + (BRI_OFF_KM + MPH_OFF_KM) / r.offRoadKmh * 60;
    EXPECT_NEAR(route.minutes, minutes, 1e-9);
    // Compared without tolerance: the seconds are the minutes times 60 with no rounding, so the
    // two fields cannot drift apart.
    EXPECT_EQ(route.durationSeconds, route.minutes * 60);
    EXPECT_EQ(route.provider, "FALLBACK");
    ASSERT_EQ(route.points.size(), 9u);  // start, seven road nodes, end
    EXPECT_EQ(route.path.front(), "bristol_centre");
    EXPECT_EQ(route.path.back(), "taunton");
    EXPECT_EQ(route.points.front().lat, BRI_LAT);
    EXPECT_EQ(route.points.back().lon, MPH_LON);
    EXPECT_EQ(route.points[1].lat, 51.4545);  // bristol_centre
    // There is one cumulative distance per point. It starts at 0 and ends at the total length, and
    // entry 1 is the first off-road leg.
    ASSERT_EQ(route.cumulative.size(), 9u);
    EXPECT_EQ(route.cumulative.front(), 0);
    EXPECT_EQ(route.totalKm, route.cumulative.back());
    EXPECT_NEAR(route.cumulative[1], BRI_OFF_KM, 1e-9);
  }
}

TEST(FallbackRoute, ShortAndDegenerateTrips) {
  // Both ends nearest one node: that node alone, off-road time only.
  TimedRoute near = fallbackTimedRoute(shipped(), 51.46, -2.58, 51.45, -2.59, RouteMode::Normal, false);
  // The path holds the shared node once, not twice, so the line has three points: start, node,
  // end. The 2.013 minutes are about 1.342 km of off-road travel at 40 km/h.
  EXPECT_EQ(near.path, std::vector<std::string>{"bristol_centre"});
  ASSERT_EQ(near.points.size(), 3u);
  EXPECT_NEAR(near.minutes, 2.012772716403497, 1e-9);
  // Start and end on a node: 0 minutes, and the movement lasts one second.
  TimedRoute still = fallbackTimedRoute(shipped(), 51.381, -2.359, 51.381, -2.359, RouteMode::Response, true);
  // A fallback trip of no length gets one second, unlike a bare route with neither minutes nor
  // duration, which prepareTimedRoute gives a full minute. The length is also held at a small
  // positive value instead of 0.
  EXPECT_EQ(still.minutes, 0);
  EXPECT_EQ(still.durationSeconds, 1);
  EXPECT_EQ(still.totalKm, 0.001);
  // A node with no roads: 999 minutes on the straight line through both nodes.
  auto graph = fixture();
  // Both ends lie exactly on a node, so the off-road legs add nothing and the total is exactly
  // 999. The four points are the start, the two nodes and the end.
  TimedRoute cut = fallbackTimedRoute(*graph, 0.0, 0.0, 1.0, 1.0, RouteMode::Normal, false);
  EXPECT_EQ(cut.path, (std::vector<std::string>{"a", "island"}));
  EXPECT_EQ(cut.points.size(), 4u);
  EXPECT_EQ(cut.minutes, 999);
}

TEST(FallbackRoute, WorldConditionsComeFromTheScenario) {
  auto engine = makeEngine();
  // This overload takes the storm setting from the world instead of from an argument. With no mode
  // given it travels in normal mode, hence the 40 km/h below.
  TimedRoute calm = fallbackTimedRoute(engine->world(), BRI_LAT, BRI_LON, MPH_LAT, MPH_LON);
  // Preparing the scenario is enough to change the conditions. No shift has to be started.
  ok(*engine, "prepareCustom", {{"scenario", "storm"}});
  TimedRoute storm = fallbackTimedRoute(engine->world(), BRI_LAT, BRI_LON, MPH_LAT, MPH_LON);
  const double offRoad = (BRI_OFF_KM + MPH_OFF_KM) / 40 * 60;
  // The off-road minutes are taken off both sides first, because a storm does not slow them.
  // Dividing the whole trip by 0.72 would give too long a time.
  EXPECT_NEAR(storm.minutes - offRoad, (calm.minutes - offRoad) / 0.72, 1e-9);
}

// ------------------------------------------------------- timing, movement ---

// Along the equator: 1 degree then 2 degrees of longitude.
TimedRoute equatorRoute(double minutes, std::optional<double> reportedKm = std::nullopt) {
  // Points are latitude then longitude. The duration is left unset so that prepareTimedRoute has
  // to derive it from the minutes, and a reported distance is passed on only when the caller gives
  // one.
  TimedRoute route;
  route.points = {{0, 0}, {0, 1}, {0, 3}};
  route.minutes = minutes;
  route.distanceKm = reportedKm;
  return prepareTimedRoute(route);
}

TEST(RouteTiming, TimingFillsItsFieldsOnceAndKeepsAGivenDuration) {
  TimedRoute route = equatorRoute(10);
  const double degree = distanceKm(0, 0, 0, 1);
  ASSERT_EQ(route.cumulative.size(), 3u);
  EXPECT_NEAR(route.cumulative[2], 3 * degree, 1e-9);
  EXPECT_EQ(route.totalKm, route.cumulative[2]);
  EXPECT_EQ(route.durationSeconds, 600);
  // Timing a route that is already timed must change nothing. The two are compared through their
  // JSON, which covers the written fields together and not one by one.
  TimedRoute again = route;
  prepareTimedRoute(again);
  EXPECT_EQ(toJson(again), toJson(route));

  // A duration already above zero wins, as with 42 beside 5 minutes. Otherwise the minutes count:
  // 5 gives 300 s, and 0.001 gives 0.06 s, which is raised to 1. A reported distance of 12.5 km
  // replaces the measured length of about 334 km, but a reported 0 counts as not reported.
  struct {
    double minutes, durationSeconds;
    std::optional<double> distanceKm;
    double expectDuration, expectTotalKm;
  } rows[] = {
      {0, 0, std::nullopt, 60, 3 * degree},  // no minutes: one minute
      {0.001, 0, std::nullopt, 1, 3 * degree},  // never below one second
      {5, 42, std::nullopt, 42, 3 * degree},
      {5, 0, 12.5, 300, 12.5},               // a reported road distance wins
      {5, 0, 0, 300, 3 * degree},
  };
  for (const auto& r : rows) {
    TimedRoute t;
    t.points = {{0, 0}, {0, 1}, {0, 3}};
    t.minutes = r.minutes;
    t.durationSeconds = r.durationSeconds;
    t.distanceKm = r.distanceKm;
    prepareTimedRoute(t);
    EXPECT_NEAR(t.durationSeconds, r.expectDuration, 1e-9) << r.minutes;
    EXPECT_NEAR(t.totalKm, r.expectTotalKm, 1e-9) << r.minutes;
  }
  // A route without points is accepted: it gets no cumulative distances and still ends with a
  // length above zero.
  TimedRoute empty;
  prepareTimedRoute(empty);
  EXPECT_TRUE(empty.cumulative.empty());
  EXPECT_EQ(empty.totalKm, 0.001);
}

TEST(RouteTiming, PositionAtFractions) {
  TimedRoute route = equatorRoute(10);
  // Fractions are shares of the distance, not of the number of points. Half of the three-degree
  // line is longitude 1.5, inside the second segment, though the middle point is at 1. Values
  // outside 0 to 1 are clamped, so 1.7 gives the end and -0.4 the start.
  struct {
    double f, lon;
  } rows[] = {{0, 0}, {0.5, 1.5}, {1, 3}, {1.7, 3}, {-0.4, 0}, {1.0 / 3, 1}, {2.0 / 3, 2}};
  for (const auto& r : rows) {
    auto at = coordinateAtRouteFraction(route, r.f);
    ASSERT_TRUE(at) << r.f;
    EXPECT_NEAR(at->lon, r.lon, 1e-9) << r.f;
    EXPECT_EQ(at->lat, 0) << r.f;
  }
  // A reported length longer than the line: past the last cumulative distance
  // the unit waits at the last point. A shorter one ends part-way.
  EXPECT_EQ(coordinateAtRouteFraction(equatorRoute(10, 1000.0), 0.9)->lon, 3);
  // The distance sought is the fraction times the total length, and a reported length replaces the
  // measured one. At 0.9 of 1000 km that is 900 km, far beyond a line of about 334 km. With a
  // reported length of two degrees, fraction 1 stops at longitude 2 of 3.
  const double degree = distanceKm(0, 0, 0, 1);
  EXPECT_NEAR(coordinateAtRouteFraction(equatorRoute(10, 2 * degree), 1)->lon, 2, 1e-9);

  // No points means no position, so callers have to test the result before using it. A single
  // point is returned for a fraction part-way along.
  EXPECT_FALSE(coordinateAtRouteFraction(TimedRoute{}, 0.5));
  TimedRoute single;
  single.points = {{51, -2}};
  prepareTimedRoute(single);
  EXPECT_EQ(coordinateAtRouteFraction(single, 0.5)->lat, 51);
}

// Moves in steps of one second and counts them until arrival. Each step advances the elapsed time
// by the step length times the pace.
TEST(RouteMovement, TravelTakesTheRouteDurationOverThePace) {
  struct {
    double pace;
    int arrivalSecond;
  } rows[] = {{1, 600}, {CONVEYING_PACE, 706}};  // 600 / 0.85 = 705.9
  for (const auto& r : rows) {
    RouteProgress progress;
    setUnitRoute(progress, equatorRoute(10));
    int second = 0;
    RouteStep step;
    // The limit of 2000 steps turns a unit that fails to arrive into a failed check instead of an
    // endless loop.
    while (!step.arrived && second < 2000) {
      step = moveUnitAlongRoute(progress, 1, r.pace);
      ++second;
      // Checked at pace 1 only: after 300 of 600 seconds the unit is half-way, at longitude 1.5.
      // At the slower pace it would still be short of that.
      if (second == 300 && r.pace == 1) {
        EXPECT_NEAR(step.position->lon, 1.5, 1e-9);
      }
    }
    EXPECT_EQ(second, r.arrivalSecond) << r.pace;
    EXPECT_EQ(step.position->lon, 3);
  }
  // Without a route, or with an empty one, the unit arrives on its first step.
  RouteProgress none;
  // Arrival and position are separate results. With no route the step reports arrival but has no
  // position to give, so the caller must not read one.
  EXPECT_TRUE(moveUnitAlongRoute(none, 0.25).arrived);
  EXPECT_FALSE(moveUnitAlongRoute(none, 0.25).position);
  RouteProgress empty;
  setUnitRoute(empty, TimedRoute{});
  EXPECT_TRUE(moveUnitAlongRoute(empty, 0.25).arrived);
}

TEST(RouteMovement, SettingARouteRestartsProgressAndRecordsItsSource) {
  RouteProgress progress;
  setUnitRoute(progress, equatorRoute(10));
  moveUnitAlongRoute(progress, 100);
  // Set by hand to stand for a request in flight. A new route has to clear it, or a late answer
  // for the old movement could still match this unit.
  progress.liveRequestId = 7;
  TimedRoute live = equatorRoute(4);
  live.provider = "OSRM";
  setUnitRoute(progress, live);
  EXPECT_EQ(progress.routeElapsed, 0);
  EXPECT_EQ(progress.routeSource, "OSRM");
  EXPECT_EQ(progress.liveRequestId, 0u);
  // Clearing drops the route but leaves the record of where it came from.
  clearUnitRoute(progress);
  EXPECT_FALSE(progress.route);
  EXPECT_EQ(progress.routeSource, "OSRM");
}

TEST(RouteRecord, JsonRoundTripOfFallbackAndLiveRoutes) {
  TimedRoute fallback = fallbackTimedRoute(shipped(), BRI_LAT, BRI_LON, MPH_LAT, MPH_LON, RouteMode::Response, false);
  TimedRoute live = equatorRoute(12.5, 380.25);
  live.provider = "OSRM";
  for (const TimedRoute& route : {fallback, live}) {
    // The written JSON is the yardstick: reading it and writing it again must give the same value,
    // and after a trip through text the same characters, so key order and number format count too.
    Json written = toJson(route);
    std::string error;
    auto read = timedRouteFromJson(written, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(toJson(*read), written);
    // Through text as the autosave stores it.
    auto reparsed = timedRouteFromJson(*parseJson(written.dump()), error);
    ASSERT_TRUE(reparsed) << error;
    EXPECT_EQ(toJson(*reparsed).dump(), written.dump());
  }
  // The key order is checked as well as the names. Optional fields are left out instead of written
  // empty: the fallback route has no distanceKm, and the live route has no path.
  Json written = toJson(fallback);
  std::vector<std::string> keys;
  for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"points", "minutes", "path", "provider", "durationSeconds",
                                            "cumulative", "totalKm"}));
  EXPECT_TRUE(toJson(live).contains("distanceKm"));
  EXPECT_FALSE(toJson(live).contains("path"));

  // Each text is valid JSON with a wrong type somewhere, so it gets past the parser and has to be
  // refused by the route reader, which returns nothing and fills in the error.
  for (const char* bad : {R"([1,2])", R"({"points":[{"lat":"51","lon":-2}]})", R"({"points":{}})",
                          R"({"minutes":"ten"})", R"({"path":[1]})", R"({"cumulative":[0,"x"]})",
                          R"({"provider":5})"}) {
    std::string error;
    EXPECT_FALSE(timedRouteFromJson(*parseJson(bad), error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }

  RouteProgress progress;
  setUnitRoute(progress, fallback);
  moveUnitAlongRoute(progress, 30);
  // The route fields are written into an existing unit object, next to its other keys. Elapsed
  // time and source have to survive along with the route, or a restored unit would start its trip
  // again.
  Json unit = {{"id", "AMB 01"}};
  writeRouteFields(unit, progress);
  RouteProgress back;
  std::string error;
  ASSERT_TRUE(readRouteFields(unit, back, error)) << error;
  EXPECT_EQ(back.routeElapsed, 30);
  EXPECT_EQ(back.routeSource, "FALLBACK");
  EXPECT_EQ(toJson(*back.route), toJson(*progress.route));
  // The autosave's units have no route.
  unit["route"] = nullptr;
  // The same progress object is reused on purpose. It still holds the route read above, so this
  // shows that a null route clears the old one.
  ASSERT_TRUE(readRouteFields(unit, back, error));
  EXPECT_FALSE(back.route);
}

// ------------------------------------------------------------ live engine ---

struct FakeUnit {
  // A cut-down unit with just what the live route code needs through the finder: an id to look up,
  // a status that decides whether an answer is adopted, and the route progress to change.
  std::string id;
  std::string status;
  RouteProgress progress;
};

// One list for the whole program. Building a second LiveFixture replaces the first one's unit, and
// from then on unit() on either fixture returns the new one.
std::vector<FakeUnit>& fakeUnits() {
  static std::vector<FakeUnit> units;
  return units;
}

// Handed to upgradeUnitRouteToLive so that an answer can find its unit again by id. The result
// points into the list, so it is good only until the list changes, and an unknown id gives an
// empty reference.
UnitRouteRef findFakeUnit(World&, std::string_view id) {
  for (auto& unit : fakeUnits()) {
    if (unit.id == id) return {&unit.progress, unit.status};
  }
  return {};
}

// A running shift with one unit that has just been given its fallback route
// and asked for the live one.
struct LiveFixture {
  std::unique_ptr<Engine> engine = makeEngine();
  RoutePoint from{51.4545, -2.5879}, to{51.0112, -3.1207};
  std::uint64_t requestId = 0;

  // The order matters. The shift starts before the unit asks for its route, because answers to
  // requests from an earlier shift do not reach units. The outbox is drained in between, so it
  // then holds the route request alone.
  explicit LiveFixture(const char* status = "MOBILISING") {
    ok(*engine, "prepareCustom", {{"services", {"AMBULANCE"}}});
    ok(*engine, "startShift");
    world().drainEffects();
    fakeUnits().clear();
    fakeUnits().push_back({"AMB 01", status, {}});
    requestId = dispatch();
  }
  World& world() { return engine->world(); }
  FakeUnit& unit() { return fakeUnits().front(); }
  // Sets the fallback first and asks second. Setting a route resets the request id, so the other
  // way round would wipe out the id just recorded. The return value is the request id, or 0 when a
  // cached route was used at once.
  std::uint64_t dispatch() {
    setUnitRoute(unit().progress, fallbackTimedRoute(world(), from.lat, from.lon, to.lat, to.lon, RouteMode::Response));
    return upgradeUnitRouteToLive(world(), "AMB 01", unit().progress, from, to, RouteMode::Response, findFakeUnit);
  }
  // Goes through run and not ok, so the caller gets the whole envelope, with result and effects,
  // and can look at both. The id is added to a copy of the arguments.
  Json answer(std::uint64_t id, const Json& args) {
    Json full = args;
    full["requestId"] = id;
    return engine->run("liveRouteAnswer", full);
  }
  // A missing log reads as an empty one. The newest entry comes first, so the tests look at
  // front() for the message they have just caused.
  std::vector<std::string> log() const { return engine->state().log.value_or(std::vector<std::string>{}); }
};

// An OSRM reply: 12.4 km over three points.
std::string routeReply(double duration = 600) {
  // The reply carries seconds and metres, with coordinates as longitude then latitude, the reverse
  // of RoutePoint. Json(duration).dump() writes the number as valid JSON.
  return R"({"code":"Ok","routes":[{"duration":)" + Json(duration).dump() +
         R"(,"distance":12400,"geometry":{"coordinates":[[-2.5879,51.4545],[-2.7,51.3],[-3.1207,51.0112]]}}]})";
}

TEST(LiveRoutes, RequestEffectNamesTheServiceCallAndTheCacheKeyRoundsToFourDecimals) {
  LiveFixture f;
  Json effects = f.world().drainEffects();
  ASSERT_EQ(effects.size(), 1u);
  const Json& request = effects[0];
  EXPECT_EQ(request["kind"], "routeRequest");
  EXPECT_EQ(request["requestId"], f.requestId);
  EXPECT_EQ(request["mode"], "response");
  EXPECT_EQ(request["timeoutMs"], 5500);
  // The service path puts longitude before latitude, while the points are given the other way
  // round. Swapping them would ask for a route somewhere else entirely.
  EXPECT_EQ(request["path"],
            "/route/v1/driving/-2.5879,51.4545;-3.1207,51.0112?overview=full&geometries=geojson&steps=false");
  EXPECT_EQ(f.unit().progress.liveRequestId, f.requestId);

  // Unlike the service path, the key has latitude first. 51.45454 rounds down to 51.4545 and
  // -2.58786 to -2.5879, so ends that agree after rounding share one cached route, and the mode
  // keeps normal and response timings apart.
  EXPECT_EQ(routeCacheKey(51.45454, -2.58786, 51.0112, -3.1207, RouteMode::Response),
            "51.4545,-2.5879>51.0112,-3.1207:response");
  // Whole numbers are padded to four decimals, and 51.00005001 lies just above the half-way point,
  // so it rounds up to 51.0001.
  EXPECT_EQ(routeCacheKey(51, -3, 51.00005001, -3, RouteMode::Normal), "51.0000,-3.0000>51.0001,-3.0000:normal");
}

TEST(LiveRoutes, AdoptedOnlyByAnUnmovedMobilisingOrConveyingUnitOfARunningShift) {
  // Three conditions have to hold when the answer arrives: the status is MOBILISING or CONVEYING,
  // no time has elapsed on the route, and the shift is still running. Each refused row breaks one
  // of them.
  struct {
    const char* what;
    const char* status;
    double moved;
    bool endShift;
    bool adopted;
  } rows[] = {
      {"mobilising", "MOBILISING", 0, false, true},
      {"conveying", "CONVEYING", 0, false, true},
      {"already mobile", "MOBILE", 0, false, false},
      {"relocating", "RELOCATING", 0, false, false},
      {"moved a tick", "CONVEYING", 0.25, false, false},
      {"shift over", "MOBILISING", 0, true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    LiveFixture f(r.status);
    // Changed after the request was sent, so the row shows that progress is judged on arrival of
    // the answer, not when asking.
    f.unit().progress.routeElapsed = r.moved;
    if (r.endShift) ok(*f.engine, "finishShift");
    f.world().drainEffects();
    Json answered = f.answer(f.requestId, {{"body", routeReply()}});
    // Accepted means that the request was known and still open. It is true in the refused rows
    // too, so it says nothing about whether the unit took the route.
    EXPECT_EQ(answered["result"]["accepted"], true);
    const RouteProgress& p = f.unit().progress;
    EXPECT_EQ(p.routeSource, r.adopted ? "OSRM" : "FALLBACK");
    ASSERT_TRUE(p.route);
    EXPECT_EQ(p.route->provider, r.adopted ? "OSRM" : "FALLBACK");
    // 600 s x 0.82 = 492 s, or 8.2 minutes, which is shown as 9: the ETA text rounds up. Nothing
    // is logged for a route that is not adopted.
    bool logged = !f.log().empty() && f.log().front().find("AMB 01 LIVE OSM ROUTE RECEIVED — ETA 9 MIN") != std::string::npos;
    EXPECT_EQ(logged, r.adopted);
    if (r.adopted) {
      EXPECT_EQ(p.routeElapsed, 0);
      EXPECT_EQ(p.route->points.size(), 3u);
      // 600 s x 0.82 in response mode.
      EXPECT_NEAR(p.route->durationSeconds, 492, 1e-9);
      Json effects = answered["effects"];
      ASSERT_EQ(effects.size(), 2u);
      EXPECT_EQ(effects[0]["text"], "AMB 01: live road route loaded (9 min ETA).");
      EXPECT_EQ(effects[1]["panels"], Json::array({"map"}));
    }
  }
}

TEST(LiveRoutes, AnAnswerForAnEarlierMovementIsIgnored) {
  LiveFixture f;
  const std::uint64_t first = f.requestId;
  // Re-dispatched before the first answer came back.
  const std::uint64_t second = f.dispatch();
  ASSERT_NE(first, second);
  // The first answer is still accepted, but the unit now carries the second request's id, so its
  // route stays as it was. The different durations, 900 and 300, show which answer was used.
  EXPECT_EQ(f.answer(first, {{"body", routeReply(900)}})["result"]["accepted"], true);
  EXPECT_EQ(f.unit().progress.routeSource, "FALLBACK");
  f.answer(second, {{"body", routeReply(300)}});
  EXPECT_EQ(f.unit().progress.routeSource, "OSRM");
  EXPECT_NEAR(f.unit().progress.route->durationSeconds, 300 * 0.82, 1e-9);
  // A movement given a plain route afterwards no longer takes the answer either.
  LiveFixture g;
  // Setting a plain route resets the unit's request id to 0. The unit is still MOBILISING and has
  // not moved, so the lost id is what keeps the answer out.
  setUnitRoute(g.unit().progress, fallbackTimedRoute(g.world(), 51.3, -2.9, 51.4, -2.6, RouteMode::Normal));
  g.answer(g.requestId, {{"body", routeReply(300)}});
  EXPECT_EQ(g.unit().progress.routeSource, "FALLBACK");
}

TEST(LiveRoutes, FailuresAreLoggedAndTheUnitKeepsItsFallbackRoute) {
  const std::string unavailable = "AMB 01 LIVE ROUTE UNAVAILABLE — USING FALLBACK ROUTING";
  // Covers a failed call, an error status, a refusal or missing code in the reply, an empty route
  // list, text that is not JSON, and a coordinate with one number. Rows without a status are
  // judged on the body alone.
  struct {
    const char* what;
    Json args;
  } rows[] = {
      {"network", {{"error", "Failed to fetch"}}},
      {"http status", {{"status", 503}, {"body", "Service Unavailable"}}},
      {"no route", {{"body", R"({"code":"NoRoute","routes":[]})"}}},
      {"no code", {{"body", R"({"routes":[]})"}}},
      {"ok without routes", {{"body", R"({"code":"Ok","routes":[]})"}}},
      {"not json", {{"body", "<html>"}}},
      {"bad geometry", {{"body", R"({"code":"Ok","routes":[{"duration":60,"geometry":{"coordinates":[[1]]}}]})"}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    LiveFixture f;
    // Snapshot of the whole route, so that a half-applied answer would show and not just a changed
    // provider.
    Json before = toJson(*f.unit().progress.route);
    f.answer(f.requestId, r.args);
    ASSERT_FALSE(f.log().empty());
    // Skips the nine characters that stand before the message in a log entry, so the rest can be
    // compared exactly.
    EXPECT_EQ(f.log().front().substr(9), unavailable);
    EXPECT_EQ(toJson(*f.unit().progress.route), before);
    // A failure leaves nothing in the cache, so the next movement asks the service again.
    EXPECT_EQ(routing(f.world()).liveRouteCache.size(), 0u);
  }
}

TEST(LiveRoutes, RequestsTimeOutAfter5500MsOfRealTime) {
  LiveFixture f;
  // Sits on both sides of the limit: after 5499 ms the request is still pending, and one more
  // millisecond ends it. The time-out writes the same log line as a failed call.
  ok(*f.engine, "advanceReal", {{"ms", 5499}});
  EXPECT_EQ(routing(f.world()).pending.size(), 1u);
  ok(*f.engine, "advanceReal", {{"ms", 1}});
  EXPECT_TRUE(routing(f.world()).pending.empty());
  ASSERT_FALSE(f.log().empty());
  EXPECT_NE(f.log().front().find("AMB 01 LIVE ROUTE UNAVAILABLE — USING FALLBACK ROUTING"), std::string::npos);
  // The answer that comes after the time-out is no longer wanted.
  const std::size_t logged = f.log().size();
  // The time-out removed the request, so the late answer is refused outright: no new route, no
  // second log line and no cache entry, although the reply itself is good.
  EXPECT_EQ(f.answer(f.requestId, {{"body", routeReply()}})["result"]["accepted"], false);
  EXPECT_EQ(f.unit().progress.routeSource, "FALLBACK");
  EXPECT_EQ(f.log().size(), logged);
  EXPECT_TRUE(routing(f.world()).liveRouteCache.empty());
}

TEST(LiveRoutes, LiveRoutesAreCachedWithTheirFactorsAndServeTheNextMovementAtOnce) {
  LiveFixture f;
  ok(*f.engine, "prepareCustom", {{"scenario", "storm"}});
  ok(*f.engine, "startShift");
  fakeUnits().front().status = "MOBILISING";
  // The fixture's own request was made in clear weather. This one is made after the storm shift
  // began, so its key ends in :storm.
  std::uint64_t id = f.dispatch();
  f.world().drainEffects();
  f.answer(id, {{"body", routeReply(0)}});  // a zero-length answer
  const auto& cache = routing(f.world()).liveRouteCache;
  ASSERT_EQ(cache.size(), 1u);
  const TimedRoute& cached = cache.begin()->second;
  EXPECT_EQ(cache.begin()->first, "51.4545,-2.5879>51.0112,-3.1207:response:storm");
  EXPECT_EQ(cached.durationSeconds, 60);  // a zero duration lasts one minute
  // The service reports 12400 metres and the route keeps kilometres. The next two checks confirm
  // that longitude and latitude were swapped back on reading.
  EXPECT_EQ(cached.distanceKm, 12.4);
  EXPECT_EQ(cached.points[1].lat, 51.3);
  EXPECT_EQ(cached.points[1].lon, -2.7);

  // A conveying unit moves on the next tick, so only a cached answer reaches it.
  f.unit().status = "CONVEYING";
  ok(*f.engine, "prepareCustom", {{"scenario", "storm"}});
  ok(*f.engine, "startShift");  // the cache outlives the shift
  f.world().drainEffects();
  // An id of 0 means that no request was sent. The cached route is put on the unit within the call
  // itself, before a tick can move it.
  EXPECT_EQ(f.dispatch(), 0u);
  EXPECT_EQ(f.unit().progress.routeSource, "OSRM");
  EXPECT_EQ(f.world().drainEffects().size(), 2u);  // banner and map repaint, no request

  // The storm factor is kept with the cached route.
  LiveFixture storm;
  ok(*storm.engine, "prepareCustom", {{"scenario", "storm"}});
  ok(*storm.engine, "startShift");
  std::uint64_t stormId = storm.dispatch();
  // This fixture has its own engine and so an empty cache, and the reply is really used: 1000 x
  // 0.82 x 1.30 = 1066 s, with the minutes scaled to match.
  storm.answer(stormId, {{"body", routeReply(1000)}});
  EXPECT_NEAR(storm.unit().progress.route->durationSeconds, 1000 * 0.82 * 1.30, 1e-9);
  EXPECT_NEAR(storm.unit().progress.route->minutes, 1000 * 0.82 * 1.30 / 60, 1e-9);
}

TEST(LiveRoutes, ACachedRouteIsServedOnlyInTheWeatherItWasTimedIn) {
  // Asked in clear weather; the answer comes once a storm shift has begun.
  LiveFixture f;
  // Belongs to the request made while the weather was clear. The answer is timed and filed by the
  // conditions at asking, not by those at arrival.
  const std::uint64_t clearId = f.requestId;
  ok(*f.engine, "prepareCustom", {{"scenario", "storm"}});
  ok(*f.engine, "startShift");
  f.answer(clearId, {{"body", routeReply(1000)}});
  // A reference to the engine's own cache, not a copy, so the later lookups see entries added
  // after this line.
  const auto& cache = routing(f.world()).liveRouteCache;
  ASSERT_EQ(cache.count("51.4545,-2.5879>51.0112,-3.1207:response"), 1u);
  // 820 s, without the storm factor, although a storm shift is running when the answer comes in.
  EXPECT_NEAR(cache.at("51.4545,-2.5879>51.0112,-3.1207:response").durationSeconds, 1000 * 0.82, 1e-9);

  // The storm shift does not take the clear timing: it asks again.
  f.world().drainEffects();
  const std::uint64_t stormId = f.dispatch();
  EXPECT_NE(stormId, 0u);
  EXPECT_EQ(f.unit().progress.routeSource, "FALLBACK");
  f.answer(stormId, {{"body", routeReply(1000)}});
  EXPECT_NEAR(cache.at("51.4545,-2.5879>51.0112,-3.1207:response:storm").durationSeconds, 1000 * 0.82 * 1.30, 1e-9);
  // The same trip asked for through the operation is served from the cache: id 0, and the storm
  // timing of 1066 s.
  Json asked = ok(*f.engine, "requestRealRoute",
                 {{"fromLat", f.from.lat}, {"fromLon", f.from.lon}, {"toLat", f.to.lat}, {"toLon", f.to.lon},
                  {"mode", "response"}});
  EXPECT_EQ(asked["requestId"], 0);
  EXPECT_NEAR(asked["route"]["durationSeconds"].get<double>(), 1000 * 0.82 * 1.30, 1e-9);

  // Back in clear weather the clear timing serves at once, never the storm one.
  ok(*f.engine, "prepareCustom", {{"services", {"AMBULANCE"}}});
  ok(*f.engine, "startShift");
  f.unit().status = "MOBILISING";
  f.unit().progress.routeElapsed = 0;
  EXPECT_EQ(f.dispatch(), 0u);
  EXPECT_NEAR(f.unit().progress.route->durationSeconds, 1000 * 0.82, 1e-9);
}

TEST(LiveRoutes, AnswersToAnEarlierShiftOnlyFillTheCache) {
  LiveFixture f;
  // A new shift begins while the request is out. The unit keeps its status, its request id and its
  // unmoved route, so the change of shift alone is what stops it from taking the answer.
  ok(*f.engine, "prepareCustom", {{"services", {"AMBULANCE"}}});
  ok(*f.engine, "startShift");
  const std::size_t logged = f.log().size();
  EXPECT_EQ(f.answer(f.requestId, {{"body", routeReply()}})["result"]["accepted"], true);
  EXPECT_EQ(f.unit().progress.routeSource, "FALLBACK");
  EXPECT_EQ(routing(f.world()).liveRouteCache.size(), 1u);
  EXPECT_EQ(f.log().size(), logged);
}

TEST(LiveRoutes, RelocationWarmsTheCacheButKeepsItsRoute) {
  LiveFixture f("RELOCATING");
  f.world().drainEffects();
  // Takes no progress and no finder, so an answer can fill the cache but has no unit to change.
  // The unit's name is needed for the log line on failure.
  std::uint64_t id = warmLiveRoute(f.world(), "AMB 01", {51.3, -2.9}, {51.4, -2.6}, RouteMode::Normal);
  f.answer(id, {{"error", "offline"}});
  EXPECT_NE(f.log().front().find("AMB 01 LIVE ROUTE UNAVAILABLE — USING FALLBACK ROUTING"), std::string::npos);
  // The failed attempt was not cached, so the same trip gets a new request. Its answer is filed
  // under the ends that were asked for, whatever points the reply holds.
  id = warmLiveRoute(f.world(), "AMB 01", {51.3, -2.9}, {51.4, -2.6}, RouteMode::Normal);
  f.answer(id, {{"body", routeReply()}});
  EXPECT_EQ(routing(f.world()).liveRouteCache.count("51.3000,-2.9000>51.4000,-2.6000:normal"), 1u);
  EXPECT_EQ(f.unit().progress.routeSource, "FALLBACK");
}

// --------------------------------------------------------- duration tables ---

Incident incidentAt(const char* id, double lat, double lon) {
  // The incident is built on its own and not added to the world. The ETA calls below work from the
  // object they are given.
  Incident incident;
  incident.id = id;
  incident.service = Service::Ambulance;
  incident.lat = lat;
  incident.lon = lon;
  return incident;
}

// The id of the request the last call sent; the outbox is emptied.
std::uint64_t sentRequestId(World& world) {
  // Starts from 0, which is not a valid request id, so a missing request is reported instead of
  // being answered by mistake. If several requests are waiting, the last one counts.
  std::uint64_t id = 0;
  for (const auto& effect : world.drainEffects()) {
    if (const Json* requestId = member(effect, "requestId")) id = requestId->get<std::uint64_t>();
  }
  EXPECT_NE(id, 0u) << "no request was sent";
  return id;
}

// The durations are raw JSON text, so a test can write nulls and short rows directly. There is one
// row per source and one column per destination.
std::string tableReply(const char* durations, const char* code = "Ok") {
  return std::string(R"({"code":")") + code + R"(","durations":)" + durations + "}";
}

TEST(LiveEtas, NearestUnitTableRequestAndItsReading) {
  auto engine = makeEngine();
  World& world = engine->world();
  const std::vector<EtaPlace> candidates{{"AMB 01", 51.45, -2.58}, {"AMB 02", 51.38, -2.36}, {"AMB 03", 51.1, -3.0}};
  Incident incident = incidentAt("AMB-01001", 51.4, -2.5);
  // Three units to one incident make three rows of one cell. With 600, null and 500 the third unit
  // wins, at 500 x 0.82 = 410 s. A null and an empty row both count as missing, and a tie goes to
  // the unit listed first.
  struct {
    const char* what;
    const char* durations;
    const char* unit;  // null: no value
    double seconds;
  } rows[] = {
      {"smallest wins", "[[600],[null],[500]]", "AMB 03", 500 * 0.82},
      {"first wins ties", "[[500],[500],[700]]", "AMB 01", 500 * 0.82},
      {"missing cells skipped", "[[null],[],[900]]", "AMB 03", 900 * 0.82},
      {"every cell missing", "[[null],[null],[null]]", nullptr, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // An answer counts only for the incident noted last, so the selection is recorded before the
    // table is requested.
    noteIncidentSelected(world, incident.id);
    refreshNearestLiveEta(world, incident, candidates);
    Json effects = world.drainEffects();
    ASSERT_EQ(effects.size(), 1u);
    const Json& request = effects[0];
    EXPECT_EQ(request["kind"], "durationTableRequest");
    // The units come first and the incident last, so the units are sources 0 to 2 and the incident
    // is destination 3. Rows of the reply therefore match the candidates by position.
    EXPECT_EQ(request["path"],
              "/table/v1/driving/-2.58,51.45;-2.36,51.38;-3.0,51.1;-2.5,51.4?sources=0;1;2&destinations=3"
              "&annotations=duration");
    Json answered = engine->run("durationTableAnswer",
                                {{"requestId", request["requestId"]}, {"body", tableReply(r.durations)}});
    EXPECT_EQ(answered["result"]["accepted"], true);
    const auto& eta = routing(world).liveNearestEta;
    // The last row must end with no value even though the row before it left one: a table without
    // a usable cell does not keep an old ETA.
    ASSERT_EQ(eta.has_value(), r.unit != nullptr);
    if (eta) {
      EXPECT_EQ(eta->unit, r.unit);
      EXPECT_NEAR(eta->seconds, r.seconds, 1e-9);
      EXPECT_NEAR(eta->minutes, r.seconds / 60, 1e-9);
      EXPECT_EQ(eta->provider, "OSRM");
    }
    EXPECT_EQ(answered["effects"][0]["panels"], Json::array({"supervisor", "map"}));
  }
  // In a storm the durations are also slowed.
  ok(*engine, "prepareCustom", {{"scenario", "storm"}});
  noteIncidentSelected(world, incident.id);
  refreshNearestLiveEta(world, incident, candidates);
  std::uint64_t id = sentRequestId(world);
  ASSERT_TRUE(answerDurationTable(world, id, {std::nullopt, 200, tableReply("[[600],[400],[500]]")}));
  // The smallest cell is 400, and both factors apply: 400 x 0.82 x 1.30 = 426.4 s.
  EXPECT_NEAR(routing(world).liveNearestEta->seconds, 400 * 0.82 * 1.30, 1e-9);
  // No candidates: no value and no request.
  world.drainEffects();
  // With nobody to ask about, the old value is cleared at once instead of waiting for an answer.
  refreshNearestLiveEta(world, incident, {});
  EXPECT_FALSE(routing(world).liveNearestEta);
  EXPECT_TRUE(world.drainEffects().empty());
}

TEST(LiveEtas, NearestUnitAnswersOnlyCountForTheLatestIncident) {
  auto engine = makeEngine();
  World& world = engine->world();
  const std::vector<EtaPlace> candidates{{"AMB 01", 51.45, -2.58}};
  Incident first = incidentAt("AMB-01001", 51.4, -2.5);
  Incident second = incidentAt("AMB-01002", 51.3, -2.9);
  noteIncidentSelected(world, first.id);
  refreshNearestLiveEta(world, first, candidates);
  std::uint64_t firstId = sentRequestId(world);
  noteIncidentSelected(world, second.id);
  refreshNearestLiveEta(world, second, candidates);
  std::uint64_t secondId = sentRequestId(world);
  // The answer is accepted because its request is still open, but the second incident has been
  // noted since, so no ETA is set from it.
  EXPECT_TRUE(answerDurationTable(world, firstId, {std::nullopt, 200, tableReply("[[100]]")}));
  EXPECT_FALSE(routing(world).liveNearestEta);
  EXPECT_TRUE(answerDurationTable(world, secondId, {std::nullopt, 200, tableReply("[[200]]")}));
  EXPECT_NEAR(routing(world).liveNearestEta->seconds, 200 * 0.82, 1e-9);

  // A reply that is not "Ok" is discarded; a failed request clears the value.
  refreshNearestLiveEta(world, second, candidates);
  std::uint64_t notOk = sentRequestId(world);
  answerDurationTable(world, notOk, {std::nullopt, 200, tableReply("[[50]]", "InvalidQuery")});
  EXPECT_NEAR(routing(world).liveNearestEta->seconds, 200 * 0.82, 1e-9);
  refreshNearestLiveEta(world, second, candidates);
  std::uint64_t failed = sentRequestId(world);
  answerDurationTable(world, failed, {std::string("Failed to fetch"), 0, ""});
  EXPECT_FALSE(routing(world).liveNearestEta);

  // A shift start forgets the values and the tables in flight.
  refreshNearestLiveEta(world, second, candidates);
  std::uint64_t beforeStart = sentRequestId(world);
  // Starting a shift drops the open table requests themselves, so the answer is refused and not
  // merely ignored.
  ok(*engine, "startShift");
  EXPECT_FALSE(routing(world).lastLiveEtaIncidentId);
  EXPECT_FALSE(answerDurationTable(world, beforeStart, {std::nullopt, 200, tableReply("[[10]]")}));
  EXPECT_FALSE(routing(world).liveNearestEta);
}

TEST(LiveEtas, HospitalTableStoresMinutesByIncidentAndKeepsThemOnFailure) {
  auto engine = makeEngine();
  World& world = engine->world();
  const std::vector<EtaPlace> hospitals{{"bristol_royal", 51.4596, -2.5939}, {"southmead", 51.4967, -2.5922},
                                        {"musgrove", 51.015, -3.12}};
  Incident incident = incidentAt("AMB-01001", 51.4, -2.5);
  refreshHospitalLiveEtas(world, incident, hospitals);
  Json request = world.drainEffects()[0];
  // The reverse of the nearest-unit table: the incident is the one source and the hospitals are
  // the destinations, so the reply is a single row with one cell per hospital, in the order given.
  EXPECT_EQ(request["sources"], Json::array({0}));
  EXPECT_EQ(request["destinations"], Json::array({1, 2, 3}));
  EXPECT_EQ(request["path"],
            "/table/v1/driving/-2.5,51.4;-2.5939,51.4596;-2.5922,51.4967;-3.12,51.015?sources=0&destinations=1;2;3"
            "&annotations=duration");
  Json answered = engine->run("durationTableAnswer", {{"requestId", request["requestId"]},
                                                       {"body", tableReply("[[600,null,3000]]")}});
  EXPECT_EQ(answered["effects"][0]["panels"], Json::array({"destination"}));
  // Stored in minutes, 600 / 60 = 10. A null cell leaves that hospital without a value and does
  // not disturb its neighbours.
  EXPECT_EQ(liveHospitalEta(world, incident.id, "bristol_royal"), 10.0);  // no response factor
  EXPECT_FALSE(liveHospitalEta(world, incident.id, "southmead"));
  EXPECT_EQ(liveHospitalEta(world, incident.id, "musgrove"), 50.0);

  // A failed call, an error status and a refused table each leave the earlier 10 minutes in place,
  // where the nearest-unit ETA would be cleared by a failed call. The answer still counts as
  // accepted, because the request was open.
  for (const ServiceAnswer& failure : {ServiceAnswer{std::string("offline"), 0, ""},
                                       ServiceAnswer{std::nullopt, 502, "Bad Gateway"},
                                       ServiceAnswer{std::nullopt, 200, tableReply("[[60,60,60]]", "NoTable")}}) {
    refreshHospitalLiveEtas(world, incident, hospitals);
    std::uint64_t id = sentRequestId(world);
    EXPECT_TRUE(answerDurationTable(world, id, failure));
    EXPECT_EQ(liveHospitalEta(world, incident.id, "bristol_royal"), 10.0);
  }
  ok(*engine, "prepareCustom", {{"scenario", "storm"}});
  refreshHospitalLiveEtas(world, incident, hospitals);
  std::uint64_t id = sentRequestId(world);
  // The storm factor alone applies: 600 x 1.30 / 60 = 13 minutes and 1200 x 1.30 / 60 = 26. The
  // third hospital now gets a null and ends without a value, although 50 minutes were stored for
  // it earlier.
  answerDurationTable(world, id, {std::nullopt, 200, tableReply("[[600,1200,null]]")});
  EXPECT_NEAR(*liveHospitalEta(world, incident.id, "bristol_royal"), 13, 1e-9);
  EXPECT_NEAR(*liveHospitalEta(world, incident.id, "southmead"), 26, 1e-9);
  EXPECT_FALSE(liveHospitalEta(world, incident.id, "musgrove"));
  world.drainEffects();
  refreshHospitalLiveEtas(world, incident, {});
  EXPECT_TRUE(world.drainEffects().empty());
}

// ---------------------------------------------------------- address search ---

TEST(AddressSearch, RequestResultsAndTheirTexts) {
  auto engine = makeEngine();
  // Text that is empty after trimming starts no search and shows no result list.
  Json searching = ok(*engine, "searchAddress", {{"text", "   "}});
  EXPECT_EQ(searching["searching"], false);
  EXPECT_EQ(searching["visible"], false);

  Json started = engine->run("searchAddress", {{"text", "  St Mary's & Co, Clifton  "}});
  EXPECT_EQ(started["result"]["message"], "Searching OpenStreetMap places…");
  const Json& request = started["effects"][0];
  EXPECT_EQ(request["kind"], "geocodeRequest");
  EXPECT_EQ(request["query"], "St Mary's & Co, Clifton");
  // The text is trimmed and then percent-encoded: a space becomes %20, the ampersand %26 and the
  // comma %2C, while the apostrophe stays. An unencoded ampersand would end the query early and
  // start another parameter.
  EXPECT_EQ(request["path"],
            "/api/?q=St%20Mary's%20%26%20Co%2C%20Clifton&limit=6&bbox=-3.35,50.95,-2.20,51.70");

  // The three features step down through the naming rules: a place with its own name, one with
  // just a street, and one with no properties at all. A house number that arrives as a number has
  // to become text.
  Json features = Json::array(
      {{{"geometry", {{"coordinates", {-2.62, 51.455}}}},
        {"properties", {{"name", "Clifton Suspension Bridge"}, {"city", "Bristol"}, {"postcode", "BS8 3PA"}}}},
       {{"geometry", {{"coordinates", {-2.6, 51.46}}}},
        {"properties", {{"street", "Whiteladies Road"}, {"housenumber", 12}, {"city", "Bristol"}}}},
       {{"geometry", {{"coordinates", {-2.5, 51.4}}}}, {"properties", Json::object()}}});
  Json answered = engine->run("geocodeAnswer", {{"requestId", request["requestId"]},
                                                {"body", Json{{"features", features}}.dump()}});
  EXPECT_EQ(answered["result"]["accepted"], true);
  Json view = addressResultsView(engine->world());
  EXPECT_EQ(view["message"], "");
  ASSERT_EQ(view["results"].size(), 3u);
  EXPECT_EQ(view["results"][0]["name"], "Clifton Suspension Bridge");
  // The detail line joins the address parts that are present with commas. A street used as the
  // name still appears in the detail, and a place with neither gets the name Result and an empty
  // detail.
  EXPECT_EQ(view["results"][0]["detail"], "Bristol, BS8 3PA");
  EXPECT_EQ(view["results"][0]["lat"], 51.455);
  EXPECT_EQ(view["results"][1]["name"], "Whiteladies Road");
  EXPECT_EQ(view["results"][1]["detail"], "Whiteladies Road, 12, Bristol");
  EXPECT_EQ(view["results"][2]["name"], "Result");
  EXPECT_EQ(view["results"][2]["detail"], "");

  // An empty feature list is a proper answer with no matches. A reply without the list is treated
  // as a failure of the service, like an error status or a failed call.
  struct {
    Json args;
    const char* message;
  } rows[] = {
      {{{"body", R"({"features":[]})"}}, "No matching locations found."},
      {{{"body", R"({"type":"FeatureCollection"})"}}, "Address service unavailable. Try again later."},
      {{{"status", 500}, {"body", "oops"}}, "Address service unavailable. Try again later."},
      {{{"error", "Failed to fetch"}}, "Address service unavailable. Try again later."},
  };
  for (const auto& r : rows) {
    ok(*engine, "searchAddress", {{"text", "Clifton"}});
    Json args = r.args;
    // Each search gets its own id, so the id of the current search is read back before answering.
    args["requestId"] = routing(engine->world()).addressRequestId;
    ok(*engine, "geocodeAnswer", args);
    Json shown = addressResultsView(engine->world());
    EXPECT_EQ(shown["message"], r.message) << r.args.dump();
    EXPECT_TRUE(shown["results"].empty());
  }
}

TEST(AddressSearch, ANewSearchSupersedesTheOneInFlight) {
  auto engine = makeEngine();
  World& world = engine->world();
  ASSERT_TRUE(searchAddress(world, "Bath"));
  std::uint64_t first = routing(world).addressRequestId;
  ASSERT_TRUE(searchAddress(world, "Bath Abbey"));
  const std::string oneResult = R"({"features":[{"geometry":{"coordinates":[-2.359,51.381]},"properties":{"name":"Bath"}}]})";
  // The older search is no longer open, so its answer is refused and the list goes on showing that
  // a search is running. The same reply under the current id is then taken.
  EXPECT_FALSE(answerGeocode(world, first, {std::nullopt, 200, oneResult}));
  EXPECT_EQ(addressResultsView(world)["message"], "Searching OpenStreetMap places…");
  EXPECT_TRUE(answerGeocode(world, routing(world).addressRequestId, {std::nullopt, 200, oneResult}));
  EXPECT_EQ(addressResultsView(world)["results"][0]["name"], "Bath");
  hideAddressResults(world);
  EXPECT_EQ(addressResultsView(world)["visible"], false);
}

// ------------------------------------------------------------- operations ---

TEST(RouteOperations, RouteQueryAndArgumentChecks) {
  auto engine = makeEngine();
  Json route = ok(*engine, "route",
                  {{"fromLat", BRI_LAT}, {"fromLon", BRI_LON}, {"toLat", MPH_LAT}, {"toLon", MPH_LON}, {"mode", "response"}});
  EXPECT_EQ(route["provider"], "FALLBACK");
  // 45.094 road minutes plus 1.8924 km at 55 km/h, together 47.159.
  EXPECT_NEAR(route["minutes"].get<double>(), 45.094150246310186 + (BRI_OFF_KM + MPH_OFF_KM) / 55 * 60, 1e-9);
  EXPECT_EQ(route["path"].size(), 7u);
  // The route query calculates and returns: it sends no request and asks for no repaint.
  EXPECT_TRUE(engine->run("route", {{"fromLat", 51.4}, {"fromLon", -2.5}, {"toLat", 51.3}, {"toLon", -2.9}})["effects"]
                  .empty());

  // Arguments are checked for presence, type and range, and the first problem is reported by name.
  // A number given as text is refused, not converted.
  struct {
    Json args;
    const char* error;
  } rows[] = {
      {{{"fromLon", -2.5}, {"toLat", 51.3}, {"toLon", -2.9}}, "Missing argument 'fromLat'."},
      {{{"fromLat", "51"}, {"fromLon", -2.5}, {"toLat", 51.3}, {"toLon", -2.9}}, "Argument 'fromLat' must be a number."},
      {{{"fromLat", 91}, {"fromLon", -2.5}, {"toLat", 51.3}, {"toLon", -2.9}}, "Latitudes must be -90 to 90."},
      {{{"fromLat", 51}, {"fromLon", -2.5}, {"toLat", 51.3}, {"toLon", -200}}, "Longitudes must be -180 to 180."},
      {{{"fromLat", 51}, {"fromLon", -2.5}, {"toLat", 51.3}, {"toLon", -2.9}, {"mode", "blue light"}},
       "Argument 'mode' must be \"normal\" or \"response\"."},
  };
  for (const auto& r : rows) {
    Json refused = engine->run("route", r.args);
    EXPECT_EQ(refused["ok"], false) << r.args.dump();
    EXPECT_EQ(refused["error"], r.error) << r.args.dump();
  }
  // The three answer operations share the same checks, made before the id is looked up: id 4 is
  // unknown here, yet the missing body is what gets reported. A well-formed answer to an unknown
  // id is not an error but comes back as not accepted, since late answers are normal.
  for (const char* op : {"liveRouteAnswer", "durationTableAnswer", "geocodeAnswer"}) {
    EXPECT_EQ(engine->run(op, {{"body", "{}"}})["error"], "Missing argument 'requestId'.") << op;
    EXPECT_EQ(engine->run(op, {{"requestId", 0}, {"body", "{}"}})["error"], "Argument 'requestId' must be 1 or more.");
    EXPECT_EQ(engine->run(op, {{"requestId", 4}})["error"], "An answer needs the reply 'body' or an 'error'.");
    EXPECT_EQ(ok(*engine, op, {{"requestId", 99}, {"body", "{}"}})["accepted"], false) << op;
  }
}

TEST(RouteOperations, LiveRouteRoundTripThroughTheOperationTable) {
  auto engine = makeEngine();
  Json trip = {{"fromLat", 51.4545}, {"fromLon", -2.5879}, {"toLat", 51.0112}, {"toLon", -3.1207}};
  // Works without a shift or a unit. With nothing cached the route is null and the id names the
  // request in the outbox.
  Json asked = engine->run("requestRealRoute", trip);
  std::uint64_t id = asked["result"]["requestId"];
  EXPECT_EQ(asked["result"]["route"], nullptr);
  EXPECT_EQ(asked["effects"][0]["requestId"], id);
  ok(*engine, "liveRouteAnswer", {{"requestId", id}, {"body", routeReply()}});
  Json cached = ok(*engine, "requestRealRoute", trip);
  EXPECT_EQ(cached["requestId"], 0);
  EXPECT_EQ(cached["route"]["provider"], "OSRM");
  // No mode was given, so normal mode applies and the 600 s stay as they are, without the 0.82 of
  // response mode.
  EXPECT_EQ(cached["route"]["durationSeconds"], 600);
  EXPECT_EQ(ok(*engine, "liveEtas")["cachedRoutes"], 1);
}

}  // namespace
}  // namespace korvane
