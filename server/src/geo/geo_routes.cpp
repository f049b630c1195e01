// /geo/osrm/... and /geo/photon/...: the routing service and the geocoder
// that the client uses by default when it was served by this server.
//
//   GET /geo/osrm/route/v1/driving/{lon,lat;lon,lat}?overview=full&geometries=geojson
//   GET /geo/osrm/table/v1/driving/{lon,lat;...}?sources=0;1&destinations=2&annotations=duration
//   GET /geo/photon/api?q=Temple%20Meads&limit=6&bbox=-3.35,50.95,-2.20,51.70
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

}  // namespace

void registerGeoRoutes(Router& router, Services& services) {
  std::shared_ptr<const GeoService> geo = loadGeoService(services.config);
  router.add("GET", "/geo/osrm/route/v1/driving/{coordinates}", 0,
             [geo](const Request& req, const PathParams& p) { return geo ? geo->route(req, p[0]) : unavailable(); });
  router.add("GET", "/geo/osrm/table/v1/driving/{coordinates}", 0,
             [geo](const Request& req, const PathParams& p) { return geo ? geo->table(req, p[0]) : unavailable(); });
  auto search = [geo](const Request& req, const PathParams&) { return geo ? geo->search(req) : unavailable(); };
  router.add("GET", "/geo/photon/api", 0, search);
  router.add("GET", "/geo/photon/api/", 0, search);
}

}  // namespace korvane::server
