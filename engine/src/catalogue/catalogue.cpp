/*
 * Turns world data text into a road graph plus named datasets and answers lookups on both. Text
 * passes through load, which cuts out the JSON object, and then fromJson, which reads the nodes
 * before the edges because edges are resolved through the node index. The first fault found ends
 * loading with a message and a null catalogue, so a caller gets a complete graph or none. Nodes
 * and their neighbour lists sit in two parallel vectors, and nodeIndex_ maps an id to the position
 * shared by both.
 */
#include "korvane/catalogue.h"

namespace korvane {
namespace {

// Lookups that miss return references to these two, so they need static lifetime; a temporary
// would dangle.
const Json NULL_JSON;
const std::vector<RoadAdjacency> NO_ADJACENCY;

Catalogue::LoadResult failure(std::string error) { return {nullptr, std::move(error)}; }

}  // namespace

Catalogue::LoadResult Catalogue::load(std::string_view text) {
  // data.js wraps the object in one assignment statement; take the object.
  auto first = text.find('{');
  // Searching from the end drops what follows the object: x = {"a":1}; leaves {"a":1}.
  auto last = text.rfind('}');
  if (first == std::string_view::npos || last == std::string_view::npos || last < first) {
    return failure("World catalogue is missing: no catalogue object was found.");
  }
  auto parsed = parseJson(text.substr(first, last - first + 1));
  if (!parsed) return failure("World catalogue is not valid JSON.");
  return fromJson(std::move(*parsed));
}

Catalogue::LoadResult Catalogue::fromJson(Json document) {
  if (!document.is_object()) return failure("World catalogue is missing: expected a JSON object.");
  const Json* roads = member(document, "roads");
  if (!roads || !roads->is_object()) return failure("World catalogue has no road graph (\"roads\").");
  const Json* nodes = member(*roads, "nodes");
  const Json* edges = member(*roads, "edges");
  if (!nodes || !nodes->is_array()) return failure("World catalogue road graph has no \"nodes\" list.");
  if (!edges || !edges->is_array()) return failure("World catalogue road graph has no \"edges\" list.");

  auto catalogue = std::make_shared<Catalogue>();
  for (std::size_t i = 0; i < nodes->size(); ++i) {
    const Json& node = (*nodes)[i];
    std::string id = getString(node, "id");
    const Json* lat = member(node, "lat");
    const Json* lon = member(node, "lon");
    if (id.empty() || !lat || !lat->is_number() || !lon || !lon->is_number()) {
      return failure("Road node " + std::to_string(i + 1) + " needs an id, lat and lon.");
    }
    if (catalogue->nodeIndex_.count(id)) return failure("Road node '" + id + "' is listed twice.");
    // The size before push_back is the position the new node will take, so the index entry has to
    // be made first.
    catalogue->nodeIndex_.emplace(id, catalogue->roadNodes_.size());
    catalogue->roadNodes_.push_back({id, getString(node, "name", id), lat->get<double>(), lon->get<double>()});
  }
  // Gives a node without edges an empty list as well, so a position from nodeIndex_ is valid in
  // roadAdj_ too.
  catalogue->roadAdj_.resize(catalogue->roadNodes_.size());

  for (std::size_t i = 0; i < edges->size(); ++i) {
    const Json& edge = (*edges)[i];
    std::string where = "Road edge " + std::to_string(i + 1);
    // The size test comes before the elements are read; elements after the fourth are ignored.
    if (!edge.is_array() || edge.size() < 4 || !edge[0].is_string() || !edge[1].is_string() ||
        !edge[2].is_string() || !edge[3].is_number()) {
      return failure(where + " must be [from, to, type, speed].");
    }
    std::string a = edge[0].get<std::string>();
    std::string b = edge[1].get<std::string>();
    where += " (" + a + " - " + b + ")";
    auto ia = catalogue->nodeIndex_.find(a);
    if (ia == catalogue->nodeIndex_.end()) return failure(where + " names unknown node '" + a + "'.");
    auto ib = catalogue->nodeIndex_.find(b);
    if (ib == catalogue->nodeIndex_.end()) return failure(where + " names unknown node '" + b + "'.");
    const RoadNode& na = catalogue->roadNodes_[ia->second];
    const RoadNode& nb = catalogue->roadNodes_[ib->second];
    double km = distanceKm(na.lat, na.lon, nb.lat, nb.lon);
    std::string type = edge[2].get<std::string>();
    double speed = edge[3].get<double>();
    // The road is entered from both ends, so it can be travelled either way with the same speed
    // and length.
    catalogue->roadAdj_[ia->second].push_back({b, type, speed, km});
    catalogue->roadAdj_[ib->second].push_back({a, type, speed, km});
  }
  // The nodes and edges pointers lead into document, so it is moved only after both loops are
  // done.
  catalogue->document_ = std::move(document);
  return {std::move(catalogue), ""};
}

// The reference points into the catalogue, so the caller must keep the catalogue alive while using
// it.
const Json& Catalogue::dataset(std::string_view key) const {
  const Json* value = member(document_, key);
  return value ? *value : NULL_JSON;
}

const RoadNode* Catalogue::roadNode(std::string_view id) const {
  auto it = nodeIndex_.find(id);
  return it == nodeIndex_.end() ? nullptr : &roadNodes_[it->second];
}

const std::vector<RoadAdjacency>& Catalogue::roadAdjacency(std::string_view nodeId) const {
  auto it = nodeIndex_.find(nodeId);
  return it == nodeIndex_.end() ? NO_ADJACENCY : roadAdj_[it->second];
}

}  // namespace korvane
