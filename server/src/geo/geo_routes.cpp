// /geo/osrm/... and /geo/photon/...: the routing service and the geocoder
// that the client uses by default when it was served by this server.
//
//   GET /geo/osrm/route/v1/driving/{lon,lat;lon,lat}?overview=full&geometries=geojson
//   GET /geo/osrm/table/v1/driving/{lon,lat;...}?sources=0;1&destinations=2&annotations=duration
//   GET /geo/photon/api?q=Temple%20Meads&limit=6&bbox=-3.35,50.95,-2.20,51.70
//
// Each request runs on the listener's pool for heavy work and is counted
// against its address's share (KORVANE_GEO_RATE, KORVANE_GEO_BURST): over it,
// 429 with Retry-After.
//
// The catalogue comes from KORVANE_CATALOGUE, else the build's
// catalogue.json, else the served client's data/data.js. Without one the
// endpoints answer 503 and the client keeps to its fallback routing.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "geo/geo_service.h"
#include "server/routes.h"

#ifndef KORVANE_DEFAULT_CATALOGUE
#define KORVANE_DEFAULT_CATALOGUE ""
#endif

namespace korvane::server {

namespace {

std::shared_ptr<GeoService> loadGeoService(const ServerConfig& config) {
  std::vector<std::string> candidates;
  if (const char* chosen = std::getenv("KORVANE_CATALOGUE"); chosen && *chosen) {
    candidates.push_back(chosen);
  } else {
    candidates.push_back(KORVANE_DEFAULT_CATALOGUE);
    if (!config.clientDir.empty()) candidates.push_back((std::filesystem::path(config.clientDir) / "data" / "data.js").string());
  }
  std::string errors;
  for (const auto& file : candidates) {
    if (file.empty()) continue;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
      errors += "\n  " + file + ": not found";
      continue;
    }
    std::string error;
    if (auto geo = GeoService::load(file, error)) return geo;
    errors += "\n  " + error;
  }
  std::fprintf(stderr, "korvane-server: no world catalogue for the geo services; /geo answers 503:%s\n",
               errors.c_str());
  return nullptr;
}

Response unavailable() {
  Response res = jsonResponse(503, Json{{"code", "Unavailable"},
                                         {"message", "Geo services are not available on this server."},
                                         {"error", "Geo services are not available on this server."}});
  res.setHeader("Access-Control-Allow-Origin", "*");
  return res;
}

// Refused for now: this address has used its share of the geo services.
Response tooMany(int64_t retryAfterSeconds) {
  const char* text = "Too many map requests from this address. Try again shortly.";
  Response res = jsonResponse(429, Json{{"code", "TooManyRequests"}, {"message", text}, {"error", text}});
  res.setHeader("Retry-After", std::to_string(retryAfterSeconds));
  res.setHeader("Access-Control-Allow-Origin", "*");
  return res;
}

}  // namespace

void registerGeoRoutes(Router& router, Services& services) {
  std::shared_ptr<const GeoService> geo = loadGeoService(services.config);
  RateLimiter* limiter = services.geoRequests.get();
  // Every geo request is heavy (its own pool) and counted per address first.
  auto limited = [limiter](auto work) {
    return [limiter, work](const Request& req, const PathParams& p) -> Response {
      if (limiter) {
        if (auto wait = limiter->take(req.remoteAddress)) return tooMany(*wait);
      }
      return work(req, p);
    };
  };
  const RouteOptions heavy{.heavy = true};
  router.add("GET", "/geo/osrm/route/v1/driving/{coordinates}", heavy, limited([geo](const Request& req, const PathParams& p) {
               return geo ? geo->route(req, p[0]) : unavailable();
             }));
  router.add("GET", "/geo/osrm/table/v1/driving/{coordinates}", heavy, limited([geo](const Request& req, const PathParams& p) {
               return geo ? geo->table(req, p[0]) : unavailable();
             }));
  auto search = limited([geo](const Request& req, const PathParams&) { return geo ? geo->search(req) : unavailable(); });
  router.add("GET", "/geo/photon/api", heavy, search);
  router.add("GET", "/geo/photon/api/", heavy, search);
}

}  // namespace korvane::server
