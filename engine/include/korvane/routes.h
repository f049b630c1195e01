// The road network and route engine: every movement in the world follows a
// timed route, and every travel estimate the player sees comes from here.
//
// Two engines answer. The fallback engine runs on the catalogue's road graph
// and answers at once. The live engine asks an outside routing service, but
// the engine never calls the network itself: it emits a request effect
// ("routeRequest", "durationTableRequest", "geocodeRequest") carrying a
// request id, and the host answers later through an operation
// (liveRouteAnswer, durationTableAnswer, geocodeAnswer). Each answer is tied to
// the request, and through it to the movement or incident that asked.
//
//   // A dispatch: the fallback route at once, the live upgrade later.
//   korvane::TimedRoute route = korvane::fallbackTimedRoute(world, unit.lat, unit.lon,
//                                                           incident.lat, incident.lon,
//                                                           korvane::RouteMode::Response);
//   korvane::setUnitRoute(unit.movement, route);
//   korvane::upgradeUnitRouteToLive(world, unit.id, unit.movement, {unit.lat, unit.lon},
//                                   {incident.lat, incident.lon},
//                                   korvane::RouteMode::Response, findUnitRoute);
//   // Each tick while travelling:
//   korvane::RouteStep step = korvane::moveUnitAlongRoute(unit.movement, dt);
//   if (step.position) { unit.lat = step.position->lat; unit.lon = step.position->lon; }
//   if (step.arrived) { /* snap to the target, clear the route */ }
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/incident.h"
#include "korvane/json.h"

namespace korvane {

// The unit record holds a route (korvane/resources.h), and the game state
// holds units, so this header declares what it needs from core.h and
// includes it at the end.
class Catalogue;
class World;
struct GameState;
struct RoadNode;

// "response": travel to an incident after a dispatch, nearest-unit estimates,
// choosing a police backup. "normal": everything else (conveyance, custody
// transport, relocation, hospital ranking).
enum class RouteMode { Normal, Response };
const char* routeModeName(RouteMode mode);  // "normal" / "response"
std::optional<RouteMode> parseRouteMode(std::string_view text);

constexpr const char* PROVIDER_FALLBACK = "FALLBACK";
constexpr const char* PROVIDER_OSRM = "OSRM";
// Conveyance to hospital runs slower than the route's timing.
constexpr double CONVEYING_PACE = 0.85;
// A live route request is abandoned after this much real time.
constexpr std::int64_t LIVE_ROUTE_TIMEOUT_MS = 5500;
// Minutes of a road leg that cannot be reached.
constexpr double UNREACHABLE_MINUTES = 999;

struct RoutePoint {
  double lat = 0;
  double lon = 0;
};

// The route record every movement follows. Timed when `cumulative`,
// `totalKm` and `durationSeconds` are filled in (prepareTimedRoute).
struct TimedRoute {
  std::vector<RoutePoint> points;     // start to end
  double minutes = 0;                 // estimated simulated minutes
  std::vector<std::string> path;      // road node ids (fallback routes only)
  std::string provider;               // "FALLBACK" or "OSRM"
  double durationSeconds = 0;         // simulated seconds the movement takes
  std::optional<double> distanceKm;   // road distance reported by the service (live only)
  std::vector<double> cumulative;     // great-circle km from the first point, one per point
  double totalKm = 0;                 // length used to place a unit along the route
};

// The unit's `route` field. Reading refuses a record whose fields have the
// wrong kinds; absent fields take their defaults.
Json toJson(const TimedRoute& route);
std::optional<TimedRoute> timedRouteFromJson(const Json& record, std::string& error);

// True in the "storm" scenario: slower roads and longer live durations.
bool stormScenario(const GameState& state);

// ------------------------------------------------------- fallback engine ---

struct NearestNode {
  const RoadNode* node = nullptr;  // null only for a catalogue without nodes
  double km = 0;
};
// The catalogue node nearest by great-circle distance; the first of equally
// near nodes wins.
NearestNode nearestRoadNode(const Catalogue& catalogue, double lat, double lon);

struct ShortestPath {
  std::vector<std::string> path;  // node ids, start first
  double minutes = 0;
};
// Fastest road path (array-scan Dijkstra, first node in catalogue order wins
// ties). An edge takes km / max(20, speed x weather x boost) x 60 minutes,
// weather 0.72 in a storm, boost 1.18 in response mode. An end that cannot be
// reached gives the two-node path (start, end) and 999 minutes.
ShortestPath dijkstra(const Catalogue& catalogue, std::string_view startId, std::string_view endId,
                      RouteMode mode = RouteMode::Normal, bool storm = false);

// Start point, the road path between the nodes nearest each end, end point;
// minutes are road minutes plus the off-road legs at 55 km/h (response) or
// 40 km/h (normal). Untimed.
TimedRoute buildRoute(const Catalogue& catalogue, double lat1, double lon1, double lat2, double lon2,
                      RouteMode mode = RouteMode::Normal, bool storm = false);

// Fills in `cumulative`, `totalKm` and (when zero) `durationSeconds`. Timing a
// timed route again changes nothing.
TimedRoute& prepareTimedRoute(TimedRoute& route);

// The estimate every other subsystem asks for: buildRoute marked "FALLBACK",
// lasting max(1, minutes x 60) seconds, timed.
TimedRoute fallbackTimedRoute(const Catalogue& catalogue, double lat1, double lon1, double lat2, double lon2,
                              RouteMode mode, bool storm);
// The same under the world's own conditions (its scenario's weather).
TimedRoute fallbackTimedRoute(const World& world, double lat1, double lon1, double lat2, double lon2,
                              RouteMode mode = RouteMode::Normal);

// The coordinate at fraction f (clamped to [0, 1]) of the route's length;
// nullopt for a route without points.
std::optional<RoutePoint> coordinateAtRouteFraction(const TimedRoute& route, double f);

// ------------------------------------------------------------- movement ---

// The route fields a moving unit carries (`route`, `routeElapsed`,
// `routeSource`) and the live request of its current movement.
struct RouteProgress {
  std::optional<TimedRoute> route;
  double routeElapsed = 0;  // simulated seconds travelled on the route
  std::string routeSource = PROVIDER_FALLBACK;
  // The live request that belongs to the current movement (0: none). Not
  // saved: requests live as long as the window.
  std::uint64_t liveRequestId = 0;
};

// Gives the unit a route (timed here) and restarts its progress; any live
// answer still due for the previous movement no longer applies.
void setUnitRoute(RouteProgress& progress, TimedRoute route);

struct RouteStep {
  std::optional<RoutePoint> position;  // where the unit now is (none without a route)
  bool arrived = false;                // the caller snaps to the target and clears the route
};
// Advances dt x pace simulated seconds along the route at a uniform rate; a
// unit without a route (or with an empty one) arrives at once.
RouteStep moveUnitAlongRoute(RouteProgress& progress, double dt, double pace = 1);
// Clears the route at arrival or stand-down.
void clearUnitRoute(RouteProgress& progress);

// Writes `route`, `routeElapsed` and `routeSource` into a unit record, and
// reads them back.
void writeRouteFields(Json& unit, const RouteProgress& progress);
bool readRouteFields(const Json& unit, RouteProgress& progress, std::string& error);

// ----------------------------------------------------------- live engine ---

// What the host got back from an outside service: a failure before any reply
// (network, abort), or the HTTP status and the reply text.
struct ServiceAnswer {
  std::optional<std::string> error;
  int status = 200;
  std::string body;
};

// "51.4545,-2.5879>51.3810,-2.3590:response": four decimals per coordinate.
std::string routeCacheKey(double lat1, double lon1, double lat2, double lon2, RouteMode mode);
// The key a live route is cached under: a route carries the weather it was
// timed in, so a storm timing (":storm" after the trip's key) is never served
// in clear weather, nor a clear one in a storm.
std::string liveRouteCacheKey(double lat1, double lon1, double lat2, double lon2, RouteMode mode, bool storm);

struct LiveNearestEta {
  std::string unit;
  double seconds = 0;
  double minutes = 0;
  std::string provider = PROVIDER_OSRM;
};

struct HospitalEta {
  std::string hospitalId;
  double minutes = 0;
};

struct AddressResult {
  std::string name;
  std::string detail;
  double lat = 0;
  double lon = 0;
};

// Called with the live route, or with null and the failure text.
using LiveRouteDone = std::function<void(World&, const TimedRoute* route, const std::string& error)>;

// A request sent to the host and not yet answered.
struct PendingRequest {
  enum class Kind { Route, NearestTable, HospitalTable, Geocode };
  std::uint64_t id = 0;
  Kind kind = Kind::Route;
  std::uint64_t shiftSerial = 0;  // the shift that asked
  // Route requests.
  std::string cacheKey;
  RouteMode mode = RouteMode::Normal;
  bool storm = false;  // the weather when asked: the answer is timed and cached in it
  LiveRouteDone done;
  // Table requests: the incident, and the ids of the candidates or hospitals
  // in request order.
  std::string incidentId;
  std::vector<std::string> placeIds;
};

// Routing state of the window: it outlives shifts and is never saved.
struct RoutingRuntime {
  std::map<std::string, TimedRoute> liveRouteCache;  // successful answers only, never evicted
  std::optional<LiveNearestEta> liveNearestEta;
  std::optional<std::string> lastLiveEtaIncidentId;
  std::map<std::string, std::vector<HospitalEta>> liveHospitalEtas;  // by incident id, hospitals in state order
  // The address search results list of the map panel.
  bool addressResultsVisible = false;
  std::string addressMessage;  // a single line in place of results, or empty
  std::vector<AddressResult> addressResults;
  std::uint64_t addressRequestId = 0;  // the latest search; older answers are ignored

  std::uint64_t nextRequestId = 1;
  std::uint64_t shiftSerial = 0;  // moves on at every shift start
  std::vector<PendingRequest> pending;
};

RoutingRuntime& routing(World& world);

// Shift start: forgets the live ETA values and the table requests in flight;
// the route cache stays. Answers to route requests of an earlier shift only
// fill the cache.
void clearLiveEtas(World& world);
// Incident selection: no nearest-unit value until the refresh answers.
void noteIncidentSelected(World& world, std::string_view incidentId);

// The live route between two points: from the cache at once (done runs before
// this returns, and the result is 0), or a "routeRequest" effect whose answer
// (or the 5500 ms time-out) runs done. Returns the request id.
std::uint64_t requestRealRoute(World& world, RoutePoint from, RoutePoint to, RouteMode mode, LiveRouteDone done);
// The cached live route of the trip in the shift's weather, or null.
const TimedRoute* cachedLiveRoute(World& world, RoutePoint from, RoutePoint to, RouteMode mode);

// How the route engine reaches a unit when an answer comes back: its movement
// fields and status, or a null progress when the unit is gone. The units code
// provides it.
struct UnitRouteRef {
  RouteProgress* progress = nullptr;
  std::string status;
};
using UnitRouteLookup = UnitRouteRef (*)(World& world, std::string_view unitId);

// Asks for the live route of the unit's current movement (call right after
// setUnitRoute). The answer replaces the route only while the shift runs, the
// unit is "MOBILISING" or "CONVEYING", has not moved (routeElapsed 0) and is
// still on the movement that asked. A failure is logged and the unit keeps its
// route. Returns the request id.
std::uint64_t upgradeUnitRouteToLive(World& world, const std::string& unitId, RouteProgress& progress,
                                     RoutePoint from, RoutePoint to, RouteMode mode, UnitRouteLookup lookup);
// Relocation and custody transport: the live route warms the cache and a
// failure is logged, but the unit keeps its fallback route.
std::uint64_t warmLiveRoute(World& world, const std::string& unitId, RoutePoint from, RoutePoint to,
                            RouteMode mode);

// A place taking part in a duration table: a candidate unit or a hospital.
struct EtaPlace {
  std::string id;
  double lat = 0;
  double lon = 0;
};
// Candidates: the available units of the incident's service, in unit order.
void refreshNearestLiveEta(World& world, const Incident& incident, const std::vector<EtaPlace>& candidates);
// Hospitals in state order.
void refreshHospitalLiveEtas(World& world, const Incident& incident, const std::vector<EtaPlace>& hospitals);
// Live minutes from the incident to the hospital, when the table gave one.
std::optional<double> liveHospitalEta(World& world, std::string_view incidentId, std::string_view hospitalId);

// The address search box: a trimmed empty text does nothing (false).
bool searchAddress(World& world, std::string_view text);
void hideAddressResults(World& world);
// The results list as the map panel shows it.
Json addressResultsView(World& world);

// Answers from the host. False when no request in flight has that id and
// kind (answered, timed out, superseded by a shift start, or never asked).
bool answerLiveRoute(World& world, std::uint64_t requestId, const ServiceAnswer& answer);
bool answerDurationTable(World& world, std::uint64_t requestId, const ServiceAnswer& answer);
bool answerGeocode(World& world, std::uint64_t requestId, const ServiceAnswer& answer);

}  // namespace korvane

#include "korvane/core.h"  // IWYU pragma: export
