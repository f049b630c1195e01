// The world catalogue: the read-only record of the region and its services.
//
// Loaded once from the generated catalogue document (the object that the
// client's data/data.js assigns to QK_DATA). Loading builds the road-graph
// lookups ROAD_NODES and ROAD_ADJ; a catalogue without roads, or with an edge
// naming an unknown node, is refused with a text that names the problem.
//
//   auto loaded = korvane::Catalogue::load(text);
//   if (!loaded.ok()) report(loaded.error);
//   const korvane::Catalogue& world = *loaded.catalogue;
//   double km = korvane::distanceKm(51.45, -2.59, 51.38, -2.36);
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/json.h"

namespace korvane {

// Great-circle distance in kilometres (haversine, earth radius 6371 km). The
// trigonometry is the engine's own so that native and WebAssembly builds agree
// to the last bit.
double distanceKm(double lat1, double lon1, double lat2, double lon2);

// Portable sin, cos and atan2 (fdlibm-style kernels; results identical on
// every standard library).
double portableSin(double x);
double portableCos(double x);
double portableAtan2(double y, double x);

struct RoadNode {
  std::string id;
  std::string name;
  double lat = 0;
  double lon = 0;
};

// One direction of a road edge, as it appears in a node's adjacency list.
struct RoadAdjacency {
  std::string to;
  std::string type;
  double speed = 0;  // km/h
  double km = 0;
};

class Catalogue {
 public:
  struct LoadResult {
    std::shared_ptr<const Catalogue> catalogue;
    std::string error;
    bool ok() const { return catalogue != nullptr; }
  };

  // Accepts the bare JSON object or the data.js script text around it.
  static LoadResult load(std::string_view text);
  static LoadResult fromJson(Json document);

  const Json& document() const { return document_; }
  // The dataset under a top-level key, or null JSON when absent.
  const Json& dataset(std::string_view key) const;

  // ROAD_NODES in catalogue order, with an id lookup.
  const std::vector<RoadNode>& roadNodes() const { return roadNodes_; }
  const RoadNode* roadNode(std::string_view id) const;
  // ROAD_ADJ: every node's adjacency list in catalogue edge order.
  const std::vector<RoadAdjacency>& roadAdjacency(std::string_view nodeId) const;

 private:
  Json document_;
  std::vector<RoadNode> roadNodes_;
  std::map<std::string, std::size_t, std::less<>> nodeIndex_;
  std::vector<std::vector<RoadAdjacency>> roadAdj_;
};

}  // namespace korvane
