// The game server's own routing and place search, so that live routes,
// travel-time tables and the map's address search work without any outside
// service. It answers in the shapes the client reads from an OSRM routing
// service and a Photon geocoder, computed from the world catalogue: routes
// and durations on the catalogue's road graph with the engine's own
// shortest-path code, places from the catalogue's addresses, towns,
// hospitals, stations and standby points.
//
//   auto geo = GeoService::load("build/native/data/catalogue.json", error);
//   Response r = geo->route(req, "-2.5879,51.4545;-2.359,51.381");
//   // {"code":"Ok","routes":[{"geometry":{"type":"LineString","coordinates":[...]},
//   //  "duration":1234.5,"distance":19000.2,...}],"waypoints":[...]}
//
// Every request is checked before any work: coordinate counts, numbers
// (finite, latitude -90..90, longitude -180..180), indexes, a table's cells
// and the search text's length and words, so each answer's cost is bounded. A bad request is a 400 with {code, message, error}; a point
// too far from every road is "NoSegment", a pair the graph cannot join is
// "NoRoute" (a null cell in a table).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "http/http.h"

namespace korvane {
class Catalogue;
}

namespace korvane::server {

class GeoService {
 public:
  // Most waypoints of one route, and most points of one table.
  static constexpr std::size_t MAX_ROUTE_POINTS = 25;
  static constexpr std::size_t MAX_TABLE_POINTS = 100;
  // Most cells of one table (sources times destinations, repeated indexes
  // counted): each cell is a shortest path, so this bounds a table's cost.
  static constexpr std::size_t MAX_TABLE_CELLS = 100 * 100;
  // Longest search text, in bytes after decoding, and most words in it
  // (each word is matched against every place).
  static constexpr std::size_t MAX_QUERY_BYTES = 200;
  static constexpr std::size_t MAX_QUERY_WORDS = 20;
  static constexpr int MAX_RESULTS = 50;
  // A point farther than this from every road node cannot be routed.
  static constexpr double MAX_SNAP_KM = 60;

  explicit GeoService(std::shared_ptr<const Catalogue> catalogue);
  ~GeoService();

  // Reads a catalogue: catalogue.json (the object), or data.js (the script
  // that assigns it). Null with `error` when it cannot be used.
  static std::shared_ptr<GeoService> load(const std::string& file, std::string& error);

  // GET .../route/v1/driving/{coordinates}
  Response route(const Request& req, const std::string& coordinates) const;
  // GET .../table/v1/driving/{coordinates}
  Response table(const Request& req, const std::string& coordinates) const;
  // GET .../api?q=...
  Response search(const Request& req) const;

  std::size_t placeCount() const;

  // A searchable place (defined with the search).
  struct Place;

 private:
  std::shared_ptr<const Catalogue> catalogue_;
  std::vector<Place> places_;
};

}  // namespace korvane::server
