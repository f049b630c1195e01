/*
 * Answers route, travel-time table and place-search requests from a catalogue held in memory.
 * load() reads the catalogue file and builds the service, whose constructor flattens the
 * catalogue's addresses and named points into one list of searchable places. The three request
 * methods are const and work from that list and the road graph. route() and table() share one
 * path: parse the coordinates, refuse points too far from a road node, then work out a leg for
 * each pair. search() matches the query's words as prefixes against the place list and ranks what
 * it finds. Bad input is refused with a 400 before the costly work starts.
 */
#include "geo/geo_service.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>

#include "korvane/catalogue.h"
#include "korvane/routes.h"

namespace korvane::server {

// One search result. Any text field may be empty, but a stored place has at least a name, a street
// or a city.
struct GeoService::Place {
  std::string name, street, housenumber, city, postcode, type;
  double lat = 0, lon = 0;
  // Words of the name, or of the street when there is no name; a match here scores 3, against 1
  // for a match in `tokens`.
  std::vector<std::string> nameTokens;
  std::vector<std::string> tokens;  // every searchable word
};

namespace {

// Longitude comes first, as in the requests and in GeoJSON. The catalogue functions take latitude
// first, so calls to them swap the two.
struct Point {
  double lon = 0, lat = 0;
};

// A 400 in the routing service's own words, with the text also as `error`.
Response osrmError(int status, std::string_view code, std::string_view message) {
  Response res = jsonResponse(status, Json{{"code", code}, {"message", message}, {"error", message}});
  // Without this header a page from another origin could not read why it was refused.
  res.setHeader("Access-Control-Allow-Origin", "*");
  return res;
}

Response geoAnswer(const Json& body) {
  Response res = jsonResponse(200, body);
  // Public, read-only data: pages served from elsewhere (the desktop bundle
  // pointed at this server) may read it.
  res.setHeader("Access-Control-Allow-Origin", "*");
  return res;
}

// The whole text has to be one finite number: "-2.59" is read, while "2.5x", "1e999", "inf" and an
// empty text give nothing.
std::optional<double> parseNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '+') return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops quietly at the first character it cannot use, so the end position must be
  // checked as well as the error code.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Empty parts are kept: "a,,b" gives three parts, and an empty text gives one empty part. The
// views point into the caller's text, which has to outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  while (true) {
    std::size_t at = text.find(separator);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return out;
}

// "lon,lat;lon,lat;..." into points, or the reason it cannot be read.
std::optional<std::string> parseCoordinates(std::string_view text, std::size_t most, std::vector<Point>& out) {
  // The number of pairs is checked before any is parsed. On failure `out` may already hold the
  // points before the bad one.
  auto pairs = split(text, ';');
  if (pairs.size() < 2) return "At least two coordinates are needed.";
  if (pairs.size() > most) return "Too many coordinates (at most " + std::to_string(most) + ").";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    auto parts = split(pairs[i], ',');
    std::optional<double> lon, lat;
    // Any other number of parts, such as "1,2,3", leaves both values unset and is refused below.
    if (parts.size() == 2) {
      lon = parseNumber(parts[0]);
      lat = parseNumber(parts[1]);
    }
    if (!lon || !lat) return "Coordinate " + std::to_string(i) + " is not a longitude,latitude pair of numbers.";
    if (*lon < -180 || *lon > 180 || *lat < -90 || *lat > 90) {
      return "Coordinate " + std::to_string(i) + " is out of range.";
    }
    out.push_back({*lon, *lat});
  }
  return std::nullopt;
}

// "all" or indexes joined by ';', each below `count`.
std::optional<std::string> parseIndexes(const Request& req, const char* name, std::size_t count,
                                        std::vector<std::size_t>& out) {
  // A missing option means the same as "all".
  auto value = queryParam(req, name);
  if (!value || *value == "all") {
    for (std::size_t i = 0; i < count; ++i) out.push_back(i);
    return std::nullopt;
  }
  for (auto part : split(*value, ';')) {
    std::size_t index = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), index);
    // An unsigned from_chars takes no minus sign, so "-1" fails here too, as does the empty part
    // in "0;;1".
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || index >= count) {
      return std::string("Option ") + name + " must be \"all\" or indexes of the coordinates joined by ';'.";
    }
    // Order and repeats are kept: "2;0;2" asks for three rows or columns, two of them alike.
    out.push_back(index);
  }
  return std::nullopt;
}

// One leg on the road graph, or nothing when the graph cannot join the ends.
struct Leg {
  std::vector<Point> points;
  double duration = 0;  // seconds
  double distance = 0;  // metres
};

// Checks that each step of `path` is a road in the graph: A, B, C needs A to B and B to C. A path
// of no nodes or one node passes.
bool joined(const Catalogue& catalogue, const std::vector<std::string>& path) {
  for (std::size_t i = 1; i < path.size(); ++i) {
    const auto& next = catalogue.roadAdjacency(path[i - 1]);
    if (std::none_of(next.begin(), next.end(), [&](const RoadAdjacency& a) { return a.to == path[i]; })) return false;
  }
  return true;
}

std::optional<Leg> roadLeg(const Catalogue& catalogue, Point from, Point to) {
  TimedRoute route = fallbackTimedRoute(catalogue, from.lat, from.lon, to.lat, to.lon, RouteMode::Normal, false);
  // A route can come back with steps that are not roads, so its path is checked before its times
  // and distances are used.
  if (!joined(catalogue, route.path)) return std::nullopt;
  Leg leg;
  for (const auto& p : route.points) leg.points.push_back({p.lon, p.lat});
  leg.duration = route.durationSeconds;
  // `cumulative` runs in kilometres and its last value is the total: 12.345 becomes 12345 metres.
  // With no values the distance is 0.
  leg.distance = (route.cumulative.empty() ? 0 : route.cumulative.back()) * 1000;
  return leg;
}

// The first point farther than the snap distance from every road node.
std::optional<std::size_t> unsnappable(const Catalogue& catalogue, const std::vector<Point>& points) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    NearestNode nearest = nearestRoadNode(catalogue, points[i].lat, points[i].lon);
    // `km` is looked at only when a node was found. The index returned is the lowest one that
    // fails, and the error message names it.
    if (!nearest.node || nearest.km > GeoService::MAX_SNAP_KM) return i;
  }
  return std::nullopt;
}

// Rounded to a number of decimals, as the nearest double to that decimal.
double rounded(double value, double scale) { return std::round(value * scale) / scale; }

// Scales for rounded(): -2.5879104 times 1e6 is -2587910.4, which rounds to -2587910 and comes
// back as -2.58791.
constexpr double MICRO = 1e6;  // coordinates: six decimals (about 0.1 m)
constexpr double TENTH = 10;   // seconds and metres: one decimal

Json lngLat(Point p) { return Json::array({rounded(p.lon, MICRO), rounded(p.lat, MICRO)}); }

// `location` repeats the point that was asked for, not the road node; `distance` is how far the
// nearest node lies from it, in metres.
Json waypoints(const Catalogue& catalogue, const std::vector<Point>& points) {
  Json out = Json::array();
  for (const auto& p : points) {
    NearestNode nearest = nearestRoadNode(catalogue, p.lat, p.lon);
    out.push_back({{"location", lngLat(p)},
                   {"name", nearest.node ? nearest.node->name : ""},
                   {"distance", rounded(nearest.km * 1000, TENTH)}});
  }
  return out;
}

// ------------------------------------------------------------- places ---

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, which a plain char above 127 can be, hence the cast
  // to unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Lower-case words of letters and digits; other bytes separate words
// (bytes above 127 stay inside words, so accented names still match).
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  // "St. Mary's" becomes "st", "mary" and "s". Queries and places are both cut up here, so they
  // split alike.
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || u >= 128) {
      word += static_cast<char>(std::tolower(u));
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      // A moved-from string has no promised content, so it is emptied before the next word starts.
      word.clear();
    }
  }
  // A word that runs to the end of the text has no separator after it to push it.
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::string trim(std::string_view text) {
  const char* space = " \t\r\n";
  auto first = text.find_first_not_of(space);
  // Text of nothing but white space has no first character, and `first` could not be used below.
  if (first == std::string_view::npos) return "";
  auto last = text.find_last_not_of(space);
  return std::string(text.substr(first, last - first + 1));
}

// "BS1 6QF", "TA6 7HU": outward code, a space, digit and two letters.
bool looksLikePostcode(std::string_view text) {
  auto space = text.find(' ');
  // For "BS1 6QF" the space is at 3 and the size is 7. The size test also guarantees that the
  // three characters read after the space exist.
  if (space == std::string_view::npos || space < 2 || space > 4 || text.size() != space + 4) return false;
  // Of the outward code only the first character is checked; its length of 2 to 4 was checked
  // above.
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  return std::isdigit(static_cast<unsigned char>(text[space + 1])) &&
         std::isalpha(static_cast<unsigned char>(text[space + 2])) &&
         std::isalpha(static_cast<unsigned char>(text[space + 3]));
}

// "22 Wellsway" → house number "22", street "Wellsway".
bool numberedStreet(std::string_view part, std::string& number, std::string& street) {
  std::size_t digits = 0;
  while (digits < part.size() && std::isdigit(static_cast<unsigned char>(part[digits]))) ++digits;
  if (digits == 0) return false;
  std::size_t end = digits;
  // One letter directly after the digits belongs to the number if a space or the end follows: "22a
  // Wellsway" gives "22a". In "22nd Avenue" the "n" is followed by "d", so the part is not taken
  // as numbered.
  if (end < part.size() && std::isalpha(static_cast<unsigned char>(part[end])) &&
      (end + 1 == part.size() || part[end + 1] == ' ')) {
    ++end;
  }
  if (end >= part.size() || part[end] != ' ') return false;
  number = std::string(part.substr(0, end));
  street = trim(part.substr(end));
  return !street.empty();
}

// An address line of the catalogue ("Beechcroft Care Home, 22 Wellsway,
// Bath, BA2 4SH") as place fields: the postcode at the end, the town before
// it, a numbered part as house number and street, the rest as the name.
void readAddress(std::string_view address, GeoService::Place& place) {
  std::vector<std::string> parts;
  // Parts are trimmed and empty ones dropped, so a trailing comma does not hide the postcode from
  // the check on the last part.
  for (auto part : split(address, ',')) {
    std::string text = trim(part);
    if (!text.empty()) parts.push_back(std::move(text));
  }
  if (!parts.empty() && looksLikePostcode(parts.back())) {
    place.postcode = parts.back();
    parts.pop_back();
  }
  // A single remaining part is the name, not the town: "Temple Meads, BS1 6QF" gets a name and a
  // postcode but no city.
  if (parts.size() >= 2) {
    place.city = parts.back();
    parts.pop_back();
  }
  std::vector<std::string> nameParts;
  for (const auto& part : parts) {
    std::string number, street;
    // The first numbered part is the street, and parts after it are dropped: "Flat 2, 10 High
    // Street, Annexe, Bath" keeps "Flat 2" as the name and loses "Annexe".
    if (place.street.empty() && numberedStreet(part, number, street)) {
      place.housenumber = number;
      place.street = street;
    } else if (place.street.empty()) {
      nameParts.push_back(part);
    }
  }
  for (std::size_t i = 0; i < nameParts.size(); ++i) place.name += (i ? ", " : "") + nameParts[i];
}

}  // namespace

// Builds the place list once. The order of the sections below matters twice: the first of two
// equal places is the one kept, and search() leaves equal scores in this order.
GeoService::GeoService(std::shared_ptr<const Catalogue> catalogue) : catalogue_(std::move(catalogue)) {
  auto add = [this](Place place, double lat, double lon, std::string type) {
    // Records without coordinates arrive here as NAN from the callers' defaults and are left out.
    if (!std::isfinite(lat) || !std::isfinite(lon)) return;
    place.lat = lat;
    place.lon = lon;
    place.type = std::move(type);
    if (place.name.empty() && place.street.empty() && place.city.empty()) return;
    // The same place listed twice (a call script and a recurring address) is one result.
    for (const auto& known : places_) {
      if (known.name == place.name && known.street == place.street && known.housenumber == place.housenumber &&
          known.city == place.city && known.postcode == place.postcode) {
        return;
      }
    }
    // A nameless address is ranked by its street, so "Wellsway" scores as a name match for "22
    // Wellsway".
    place.nameTokens = words(place.name.empty() ? place.street : place.name);
    for (const auto* field : {&place.name, &place.street, &place.housenumber, &place.city, &place.postcode}) {
      for (auto& w : words(*field)) place.tokens.push_back(std::move(w));
    }
    places_.push_back(std::move(place));
  };
  auto addAddress = [&](const korvane::Json& record, double lat, double lon, const char* type) {
    std::string address = korvane::getString(record, "address");
    if (address.empty()) return;
    Place place;
    readAddress(address, place);
    add(std::move(place), lat, lon, type);
  };
  auto addNamed = [&](const korvane::Json& list, const char* type) {
    if (!list.is_array()) return;
    for (const auto& item : list) {
      const korvane::Json* lat = item.is_object() ? korvane::member(item, "lat") : nullptr;
      const korvane::Json* lon = item.is_object() ? korvane::member(item, "lon") : nullptr;
      // Checked before getNumber, so an item without numeric coordinates is skipped and not placed
      // at a default position.
      if (!lat || !lon || !lat->is_number() || !lon->is_number()) continue;
      Place place;
      place.name = korvane::getString(item, "name");
      add(std::move(place), korvane::getNumber(item, "lat"), korvane::getNumber(item, "lon"), type);
    }
  };

  // Call-script and recurring addresses, then localities with their streets,
  // then the named places of the services, then towns and junctions.
  const korvane::Json& templates = catalogue_->dataset("templates");
  if (templates.is_array()) {
    for (const auto& t : templates) {
      if (t.is_object()) addAddress(t, korvane::getNumber(t, "lat", NAN), korvane::getNumber(t, "lon", NAN), "house");
    }
  }
  const korvane::Json& world = catalogue_->dataset("proceduralWorld");
  if (const korvane::Json* recurring = korvane::member(world, "recurringAddresses"); recurring && recurring->is_array()) {
    for (const auto& r : *recurring) {
      if (r.is_object()) addAddress(r, korvane::getNumber(r, "lat", NAN), korvane::getNumber(r, "lon", NAN), "house");
    }
  }
  if (const korvane::Json* locations = korvane::member(world, "locations"); locations && locations->is_array()) {
    for (const auto& l : *locations) {
      if (!l.is_object()) continue;
      double lat = korvane::getNumber(l, "lat", NAN), lon = korvane::getNumber(l, "lon", NAN);
      Place locality;
      locality.name = korvane::getString(l, "label");
      add(std::move(locality), lat, lon, "locality");
      if (const korvane::Json* addresses = korvane::member(l, "addresses"); addresses && addresses->is_array()) {
        for (const auto& a : *addresses) {
          // A bare address string is wrapped as a record so that addAddress can read it. It has no
          // position of its own and takes the locality's.
          if (a.is_string()) addAddress(korvane::Json{{"address", a}}, lat, lon, "street");
        }
      }
    }
  }
  addNamed(catalogue_->dataset("hospitals"), "hospital");
  addNamed(catalogue_->dataset("stations"), "ambulance_station");
  addNamed(catalogue_->dataset("custodySuites"), "police");
  addNamed(catalogue_->dataset("standbyPoints"), "standby");
  // Added last, so a road node whose name matches a locality or other place with nothing but a
  // name is dropped as a repeat.
  for (const auto& node : catalogue_->roadNodes()) {
    Place place;
    place.name = node.name;
    add(std::move(place), node.lat, node.lon, "place");
  }
}

// Defined here because destroying the places needs the full Place type, which this source file
// defines.
GeoService::~GeoService() = default;

std::size_t GeoService::placeCount() const { return places_.size(); }

// Returns null with the reason in `error` when the file cannot be read, holds no object or is not
// accepted as a catalogue.
std::shared_ptr<GeoService> GeoService::load(const std::string& file, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot read " + file;
    return nullptr;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  // data.js: "...QK_DATA = {...};" — the object is everything from the first
  // brace to the last.
  if (!text.empty() && text.front() != '{') {
    auto open = text.find('{');
    auto close = text.rfind('}');
    // The last test catches text whose final '}' comes before its first '{', where the length
    // below would wrap around.
    if (open == std::string::npos || close == std::string::npos || close < open) {
      error = file + " holds no catalogue object";
      return nullptr;
    }
    // `x = {"a":1};` is cut down to `{"a":1}`.
    text = text.substr(open, close - open + 1);
  }
  auto loaded = Catalogue::load(text);
  if (!loaded.ok()) {
    error = file + ": " + loaded.error;
    return nullptr;
  }
  return std::make_shared<GeoService>(loaded.catalogue);
}

Response GeoService::route(const Request& req, const std::string& coordinates) const {
  std::vector<Point> points;
  if (auto problem = parseCoordinates(coordinates, MAX_ROUTE_POINTS, points)) {
    return osrmError(400, "InvalidQuery", *problem);
  }
  // Leaving the option out is accepted and gives GeoJSON as well.
  auto geometries = queryParam(req, "geometries");
  if (geometries && *geometries != "geojson") {
    return osrmError(400, "InvalidOptions", "Only geometries=geojson is offered.");
  }
  // Runs before any routing, so a far-off point gets an error naming it and not a plain "no
  // route".
  if (auto far = unsnappable(*catalogue_, points)) {
    return osrmError(400, "NoSegment", "Could not find a matching segment for coordinate " + std::to_string(*far) + ".");
  }
  Json line = Json::array();
  Json legs = Json::array();
  double duration = 0, distance = 0;
  // n points make n - 1 legs, and one leg that cannot be joined refuses the whole route.
  for (std::size_t i = 1; i < points.size(); ++i) {
    auto leg = roadLeg(*catalogue_, points[i - 1], points[i]);
    if (!leg) return osrmError(400, "NoRoute", "No route found between the coordinates.");
    // Legs meet at a waypoint, which the line holds once.
    for (std::size_t p = line.empty() ? 0 : 1; p < leg->points.size(); ++p) line.push_back(lngLat(leg->points[p]));
    legs.push_back({{"duration", rounded(leg->duration, TENTH)},
                    {"distance", rounded(leg->distance, TENTH)},
                    {"summary", ""},
                    {"steps", Json::array()}});
    // Totals add the unrounded values: two legs of 10.04 s show as 10.0 each, but the total of
    // 20.08 shows as 20.1.
    duration += leg->duration;
    distance += leg->distance;
  }
  Json route = {{"geometry", {{"type", "LineString"}, {"coordinates", std::move(line)}}},
                {"duration", rounded(duration, TENTH)},
                {"distance", rounded(distance, TENTH)},
                {"weight", rounded(duration, TENTH)},
                {"weight_name", "duration"},
                {"legs", std::move(legs)}};
  return geoAnswer({{"code", "Ok"},
                    {"routes", Json::array({std::move(route)})},
                    {"waypoints", waypoints(*catalogue_, points)}});
}

Response GeoService::table(const Request& req, const std::string& coordinates) const {
  std::vector<Point> points;
  if (auto problem = parseCoordinates(coordinates, MAX_TABLE_POINTS, points)) {
    return osrmError(400, "InvalidQuery", *problem);
  }
  std::vector<std::size_t> sources, destinations;
  if (auto problem = parseIndexes(req, "sources", points.size(), sources)) return osrmError(400, "InvalidQuery", *problem);
  if (auto problem = parseIndexes(req, "destinations", points.size(), destinations)) {
    return osrmError(400, "InvalidQuery", *problem);
  }
  // Each cell costs a route, so the product is checked before any is worked out. It is needed
  // besides the limit on points because repeated indexes can make the lists longer than the
  // points.
  if (sources.size() * destinations.size() > MAX_TABLE_CELLS) {
    return osrmError(400, "InvalidOptions",
                     "Too many table cells: " + std::to_string(sources.size()) + " sources times " +
                         std::to_string(destinations.size()) + " destinations is more than " +
                         std::to_string(MAX_TABLE_CELLS) + ".");
  }
  bool wantDurations = true, wantDistances = false;
  if (auto annotations = queryParam(req, "annotations")) {
    // Naming annotations replaces the default: "distance" alone turns durations off. An empty
    // value splits into one empty part and is refused.
    wantDurations = wantDistances = false;
    for (auto part : split(*annotations, ',')) {
      if (part == "duration") wantDurations = true;
      else if (part == "distance") wantDistances = true;
      else return osrmError(400, "InvalidOptions", "annotations must be duration, distance or both.");
    }
  }
  if (auto far = unsnappable(*catalogue_, points)) {
    return osrmError(400, "NoSegment", "Could not find a matching segment for coordinate " + std::to_string(*far) + ".");
  }
  // Both tables are filled from the same leg, whichever was asked for; the choice is made when the
  // answer is put together.
  Json durations = Json::array(), distances = Json::array();
  // Rows are sources and columns destinations: sources=0;1 with destinations=2 gives two rows of
  // one cell.
  for (std::size_t s : sources) {
    Json durationRow = Json::array(), distanceRow = Json::array();
    for (std::size_t d : destinations) {
      // A pair the road graph cannot join is a null cell, as the service gives it.
      auto leg = roadLeg(*catalogue_, points[s], points[d]);
      durationRow.push_back(leg ? Json(rounded(leg->duration, TENTH)) : Json(nullptr));
      distanceRow.push_back(leg ? Json(rounded(leg->distance, TENTH)) : Json(nullptr));
    }
    durations.push_back(std::move(durationRow));
    distances.push_back(std::move(distanceRow));
  }
  Json sourceList = Json::array(), destinationList = Json::array();
  for (std::size_t s : sources) sourceList.push_back({{"location", lngLat(points[s])}});
  for (std::size_t d : destinations) destinationList.push_back({{"location", lngLat(points[d])}});
  Json answer = {{"code", "Ok"}};
  if (wantDurations) answer["durations"] = std::move(durations);
  if (wantDistances) answer["distances"] = std::move(distances);
  answer["sources"] = std::move(sourceList);
  answer["destinations"] = std::move(destinationList);
  return geoAnswer(answer);
}

Response GeoService::search(const Request& req) const {
  auto q = queryParam(req, "q");
  if (!q) return osrmError(400, "InvalidQuery", "The search text q is missing or malformed.");
  // The size is checked before the text is split into words, which bounds that work.
  if (q->size() > MAX_QUERY_BYTES) {
    return osrmError(400, "InvalidQuery", "The search text is too long (at most " + std::to_string(MAX_QUERY_BYTES) + " bytes).");
  }
  int limit = 10;
  if (auto text = queryParam(req, "limit")) {
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), limit);
    // The end check refuses "5x", which from_chars would otherwise read as 5.
    if (text->empty() || ec != std::errc() || end != text->data() + text->size() || limit < 1 || limit > MAX_RESULTS) {
      return osrmError(400, "InvalidQuery", "limit must be a whole number from 1 to " + std::to_string(MAX_RESULTS) + ".");
    }
  }
  // bbox: west, south, east, north.
  double west = -180, south = -90, east = 180, north = 90;
  if (auto text = queryParam(req, "bbox")) {
    auto parts = split(*text, ',');
    std::vector<double> box;
    for (auto part : parts) {
      // An unreadable part is not added, so `box` ends up shorter than `parts` and the size test
      // below refuses it.
      if (auto value = parseNumber(part)) box.push_back(*value);
    }
    // The sizes are tested first, since the later tests index into `box`. West must not exceed
    // east, so a box across the 180° meridian is refused.
    if (parts.size() != 4 || box.size() != 4 || box[0] < -180 || box[2] > 180 || box[1] < -90 || box[3] > 90 ||
        box[0] > box[2] || box[1] > box[3]) {
      return osrmError(400, "InvalidQuery", "bbox must be west,south,east,north in degrees.");
    }
    west = box[0], south = box[1], east = box[2], north = box[3];
  }

  const std::vector<std::string> query = words(*q);
  if (query.size() > MAX_QUERY_WORDS) {
    return osrmError(400, "InvalidQuery", "The search text has too many words (at most " + std::to_string(MAX_QUERY_WORDS) + ").");
  }
  // Unlike the words, the phrase keeps its punctuation and inner spaces, because it is compared
  // with the start of the whole name.
  const std::string phrase = lower(trim(*q));
  struct Hit {
    // Points into places_, which is filled by the constructor and not changed by the request
    // methods.
    const Place* place;
    int score;
  };
  std::vector<Hit> hits;
  // A query with no letters or digits has no words and gets an empty result list, not an error.
  if (!query.empty()) {
    for (const auto& place : places_) {
      if (place.lon < west || place.lon > east || place.lat < south || place.lat > north) continue;
      int score = 0;
      bool all = true;
      // Searching "temple meads" scores a place named "Temple Meads" 3 + 3, plus 5 for the phrase
      // below, so 11. A place with both words just in its city scores 2.
      for (const auto& word : query) {
        // A prefix test: "tem" finds "temple", but a token shorter than the word does not match.
        auto starts = [&word](const std::string& token) { return token.compare(0, word.size(), word) == 0; };
        if (std::any_of(place.nameTokens.begin(), place.nameTokens.end(), starts)) {
          score += 3;
        } else if (std::any_of(place.tokens.begin(), place.tokens.end(), starts)) {
          score += 1;
        } else {
          // One word without a match rules the place out, whatever the others scored.
          all = false;
          break;
        }
      }
      if (!all) continue;
      // rfind from position 0 can match only at the very start, so this asks whether the name
      // begins with the phrase.
      if (lower(place.name.empty() ? place.street : place.name).rfind(phrase, 0) == 0) score += 5;
      hits.push_back({&place, score});
    }
  }
  // Stable, so equal scores keep the order of the place list and the same query gives the same
  // order each time.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.score > b.score; });
  // Cut after sorting, so that the lowest scores are the ones dropped.
  if (hits.size() > static_cast<std::size_t>(limit)) hits.resize(static_cast<std::size_t>(limit));

  Json features = Json::array();
  for (const auto& hit : hits) {
    const Place& p = *hit.place;
    Json properties = Json::object();
    properties["osm_key"] = "place";
    properties["type"] = p.type;
    // The first pair spells out its type so that the list's type can be deduced for the shorter
    // ones after it.
    for (auto [key, value] : {std::pair<const char*, const std::string*>{"name", &p.name},
                              {"street", &p.street},
                              {"housenumber", &p.housenumber},
                              {"city", &p.city},
                              {"postcode", &p.postcode}}) {
      // Empty fields are left out, so a reader sees a missing field and not a blank one.
      if (!value->empty()) properties[key] = *value;
    }
    properties["country"] = "United Kingdom";
    features.push_back({{"type", "Feature"},
                        {"geometry", {{"type", "Point"}, {"coordinates", lngLat({p.lon, p.lat})}}},
                        {"properties", std::move(properties)}});
  }
  return geoAnswer({{"type", "FeatureCollection"}, {"features", std::move(features)}});
}

}  // namespace korvane::server
