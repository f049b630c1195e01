// Live routes from the routing service, as request effects and answers, and
// their adoption by a unit that has not started to move.
#include <algorithm>
#include <cmath>

#include "routes/live_routes_internal.h"
#include "korvane/routes.h"

namespace korvane {
namespace live {

// Draws from the one counter that route and duration-table requests share, so no two of them in
// the same runtime get the same id, whatever their kind.
std::uint64_t newRequestId(World& world) { return routing(world).nextRequestId++; }

// Registers a request so that a later answer can find it by id and kind. Passing 0 for the id
// draws a fresh one; issueRouteRequest passes an id it already holds. The returned reference
// points into the pending vector, so use it only until the next request is added or taken.
PendingRequest& addPending(World& world, PendingRequest::Kind kind, std::uint64_t id) {
  RoutingRuntime& rt = routing(world);
  PendingRequest request;
  request.id = id ? id : rt.nextRequestId++;
  request.kind = kind;
  // Stamps the request with the current serial. clearLiveEtas raises the serial, and
  // finishRouteRequest compares the two before it calls the asker back.
  request.shiftSerial = rt.shiftSerial;
  rt.pending.push_back(std::move(request));
  return rt.pending.back();
}

// Removes the request as it hands it over, so each one is finished once: whichever of answer and
// timeout comes first gets it, and the other finds nothing. The kind must match too, so a table
// answer cannot end a route request.
std::optional<PendingRequest> takePending(World& world, std::uint64_t id, PendingRequest::Kind kind) {
  auto& pending = routing(world).pending;
  for (auto it = pending.begin(); it != pending.end(); ++it) {
    if (it->id != id || it->kind != kind) continue;
    // Moved out before the erase, which destroys the element and invalidates the iterator; the
    // loop returns without touching it again.
    PendingRequest request = std::move(*it);
    pending.erase(it);
    return request;
  }
  return std::nullopt;
}

std::string servicePoint(double lat, double lon) { return Json(lon).dump() + "," + Json(lat).dump(); }

// Checks in order for a transport error, a status outside 200 to 299, and a body that does not
// parse; the first that applies fills the failure text, so a status of 429 gives "OSRM 429". The
// service's own "code" field is left to the callers.
std::optional<Json> readReply(const ServiceAnswer& answer, std::string& failure) {
  if (answer.error) {
    failure = answer.error->empty() ? "Request failed" : *answer.error;
    return std::nullopt;
  }
  if (answer.status < 200 || answer.status > 299) {
    failure = "OSRM " + std::to_string(answer.status);
    return std::nullopt;
  }
  auto reply = parseJson(answer.body);
  if (!reply) {
    failure = "Reply is not JSON";
    return std::nullopt;
  }
  return reply;
}

void repaint(World& world, std::initializer_list<Panel> panels) { world.repaint(panels); }

}  // namespace live

namespace {

// Rounds up, so 7.1 minutes reads "8" while exactly 7 stays "7".
std::string wholeMinutesUp(double minutes) {
  return std::to_string(static_cast<long long>(std::ceil(minutes)));
}

// Reads the routing service's route reply into a timed live route.
std::optional<TimedRoute> liveRouteFromAnswer(const ServiceAnswer& answer, RouteMode mode, bool storm,
                                              std::string& failure) {
  auto reply = live::readReply(answer, failure);
  if (!reply) return std::nullopt;
  const std::string code = getString(*reply, "code");
  const Json* routes = member(*reply, "routes");
  if (code != "Ok" || !routes || !routes->is_array() || routes->empty()) {
    failure = code.empty() ? "NoRoute" : code;
    return std::nullopt;
  }
  const Json& first = (*routes)[0];
  // Seconds from the service. Both factors are applied before the minutes are derived, so the
  // minutes and durationSeconds agree: 900 seconds with neither factor gives 15 minutes.
  double duration = getNumber(first, "duration", 0);
  if (mode == RouteMode::Response) duration *= live::RESPONSE_FACTOR;
  // The weather of the shift that asked: the answer may come after a new
  // shift has begun in other weather.
  if (storm) duration *= live::STORM_FACTOR;

  TimedRoute route;
  route.provider = PROVIDER_OSRM;
  const Json* geometry = member(first, "geometry");
  const Json* coordinates = geometry ? member(*geometry, "coordinates") : nullptr;
  if (coordinates && !coordinates->is_array()) coordinates = nullptr;
  if (coordinates) {
    for (const auto& pair : *coordinates) {
      // One malformed pair rejects the whole route rather than leaving a gap in its line.
      if (!pair.is_array() || pair.size() < 2 || !pair[0].is_number() || !pair[1].is_number()) {
        failure = "InvalidGeometry";
        return std::nullopt;
      }
      // GeoJSON pairs are longitude then latitude, while the route's points hold latitude first,
      // hence the swap.
      route.points.push_back({pair[1].get<double>(), pair[0].get<double>()});
    }
  }
  route.minutes = duration / 60;
  route.durationSeconds = duration;
  route.distanceKm = getNumber(first, "distance", 0) / 1000;
  prepareTimedRoute(route);
  return route;
}

// Ends a route request: caches a live route, then tells the asker unless the
// request belongs to an earlier shift.
void finishRouteRequest(World& world, const PendingRequest& request, std::optional<TimedRoute> route,
                        const std::string& failure) {
  RoutingRuntime& rt = routing(world);
  const TimedRoute* answer = nullptr;
  // The route is cached even when its shift is over, because the cache key carries the storm flag
  // of the time it was asked for. The asker gets a pointer to the cached entry, or null with the
  // failure text.
  if (route) {
    auto stored = rt.liveRouteCache.insert_or_assign(request.cacheKey, std::move(*route));
    answer = &stored.first->second;
  }
  if (request.shiftSerial != rt.shiftSerial || !request.done) return;
  request.done(world, answer, failure);
}

// Sends route request `id`, or answers it from the cache at once (returning 0).
std::uint64_t issueRouteRequest(World& world, std::uint64_t id, RoutePoint from, RoutePoint to, RouteMode mode,
                                LiveRouteDone done) {
  RoutingRuntime& rt = routing(world);
  const bool storm = stormScenario(world.state);
  std::string key = liveRouteCacheKey(from.lat, from.lon, to.lat, to.lon, mode, storm);
  // A cached route calls the asker back before this function returns, so whatever the callback
  // relies on must be set up beforehand. No request is registered and the id goes unused.
  if (auto cached = rt.liveRouteCache.find(key); cached != rt.liveRouteCache.end()) {
    if (done) done(world, &cached->second, "");
    return 0;
  }
  // The request is registered and filled in before the effect goes out, so an answer can find its
  // cache key, mode, storm flag and callback.
  PendingRequest& request = live::addPending(world, PendingRequest::Kind::Route, id);
  request.cacheKey = key;
  request.mode = mode;
  request.storm = storm;
  request.done = std::move(done);
  world.effect(EffectKind::RouteRequest, {{"requestId", id},
                                          {"from", {{"lat", from.lat}, {"lon", from.lon}}},
                                          {"to", {{"lat", to.lat}, {"lon", to.lon}}},
                                          {"mode", routeModeName(mode)},
                                          {"timeoutMs", LIVE_ROUTE_TIMEOUT_MS},
                                          {"path", "/route/v1/driving/" + live::servicePoint(from.lat, from.lon) + ";" +
                                                       live::servicePoint(to.lat, to.lon) +
                                                       "?overview=full&geometries=geojson&steps=false"}});
  // The timer is not cancelled when an answer arrives; it then finds no pending request and does
  // nothing. If it fires first, the request is gone and a later answer makes answerLiveRoute
  // return false.
  world.after(LIVE_ROUTE_TIMEOUT_MS, [id](World& w) {
    if (auto late = live::takePending(w, id, PendingRequest::Kind::Route)) {
      finishRouteRequest(w, *late, std::nullopt, "Timeout");
    }
  });
  return id;
}

void logUnavailable(World& world, const std::string& unitId) {
  world.addLog(unitId + " LIVE ROUTE UNAVAILABLE — USING FALLBACK ROUTING");
}

}  // namespace

// Creates the runtime on first use, so the other functions can call this without checking for it.
RoutingRuntime& routing(World& world) {
  if (!world.routingRuntime) world.routingRuntime = std::make_shared<RoutingRuntime>();
  return *world.routingRuntime;
}

// Drops the estimates and the table requests still waiting, so their answers find nothing to fill.
// Route requests stay pending: their answers can still fill the cache, but the raised serial keeps
// their callbacks from running.
void clearLiveEtas(World& world) {
  RoutingRuntime& rt = routing(world);
  rt.liveNearestEta.reset();
  rt.lastLiveEtaIncidentId.reset();
  rt.liveHospitalEtas.clear();
  rt.pending.erase(std::remove_if(rt.pending.begin(), rt.pending.end(),
                                  [](const PendingRequest& r) {
                                    return r.kind == PendingRequest::Kind::NearestTable ||
                                           r.kind == PendingRequest::Kind::HospitalTable;
                                  }),
                   rt.pending.end());
  ++rt.shiftSerial;
}

// Clears the previous incident's estimate at once and records the new id, which makes
// answerNearest ignore a table that was asked for another incident.
void noteIncidentSelected(World& world, std::string_view incidentId) {
  RoutingRuntime& rt = routing(world);
  rt.liveNearestEta.reset();
  rt.lastLiveEtaIncidentId = std::string(incidentId);
}

std::uint64_t requestRealRoute(World& world, RoutePoint from, RoutePoint to, RouteMode mode, LiveRouteDone done) {
  return issueRouteRequest(world, live::newRequestId(world), from, to, mode, std::move(done));
}

// Looks in the cache under the present weather and sends nothing; null means no live route is held
// for these points, mode and storm state.
const TimedRoute* cachedLiveRoute(World& world, RoutePoint from, RoutePoint to, RouteMode mode) {
  RoutingRuntime& rt = routing(world);
  auto hit = rt.liveRouteCache.find(
      liveRouteCacheKey(from.lat, from.lon, to.lat, to.lon, mode, stormScenario(world.state)));
  return hit != rt.liveRouteCache.end() ? &hit->second : nullptr;
}

// Returns whether the id belonged to a waiting route request, not whether the route was usable: a
// failed reply also returns true, after the asker has been told.
bool answerLiveRoute(World& world, std::uint64_t requestId, const ServiceAnswer& answer) {
  auto request = live::takePending(world, requestId, PendingRequest::Kind::Route);
  if (!request) return false;
  std::string failure;
  auto route = liveRouteFromAnswer(answer, request->mode, request->storm, failure);
  finishRouteRequest(world, *request, std::move(route), failure);
  return true;
}

std::uint64_t upgradeUnitRouteToLive(World& world, const std::string& unitId, RouteProgress& progress,
                                     RoutePoint from, RoutePoint to, RouteMode mode, UnitRouteLookup lookup) {
  // The movement is known by its request id before any answer can come back
  // (a cached route answers at once).
  const std::uint64_t movement = live::newRequestId(world);
  progress.liveRequestId = movement;
  // The callback captures the unit's id and the lookup instead of the progress reference, since
  // the unit may have changed or gone by the time an answer comes.
  auto done = [unitId, lookup, movement](World& w, const TimedRoute* route, const std::string&) {
    if (!route) return logUnavailable(w, unitId);
    if (!w.state.running || !lookup) return;
    UnitRouteRef unit = lookup(w, unitId);
    // A later upgrade of the same unit overwrites liveRequestId, so an answer for the earlier
    // movement stops here.
    if (!unit.progress || unit.progress->liveRequestId != movement) return;
    if (unit.status != toText(UnitStatus::Mobilising) && unit.status != toText(UnitStatus::Conveying)) return;
    // Once the unit has spent time on its route it keeps that route; swapping the line under it
    // would break the match between elapsed time and position.
    if (unit.progress->routeElapsed != 0) return;
    setUnitRoute(*unit.progress, *route);
    const std::string eta = wholeMinutesUp(route->minutes);
    w.addLog(unitId + " LIVE OSM ROUTE RECEIVED — ETA " + eta + " MIN");
    w.showBanner(unitId + ": live road route loaded (" + eta + " min ETA).");
    live::repaint(w, {Panel::Map});
  };
  return issueRouteRequest(world, movement, from, to, mode, std::move(done));
}

// Asks only for the cache's sake: success needs no action, because finishRouteRequest has stored
// the route by then. A later upgradeUnitRouteToLive with the same points, mode and weather is then
// answered at once.
std::uint64_t warmLiveRoute(World& world, const std::string& unitId, RoutePoint from, RoutePoint to,
                            RouteMode mode) {
  return requestRealRoute(world, from, to, mode, [unitId](World& w, const TimedRoute* route, const std::string&) {
    if (!route) logUnavailable(w, unitId);
  });
}

}  // namespace korvane
