// The map panel's address search through the geocoder: the request, and the
// results list made from its answer. Choosing a result (moving the selected
// incident) belongs to the live map.
#include <cstdio>

#include "routes/live_routes_internal.h"
#include "korvane/routes.h"

namespace korvane {
namespace {

// Turns typed text into a geocoder request and the reply into the list shown on the map panel,
// with the address fields of RoutingRuntime as the shared state. searchAddress records a pending
// request and emits an effect with the service path. The host later brings the reply to
// answerGeocode, which changes the list only if that request is still pending. addressResultsView
// just reads the same fields.
constexpr const char* SEARCHING_TEXT = "Searching OpenStreetMap places…";
constexpr const char* NO_RESULTS_TEXT = "No matching locations found.";
constexpr const char* UNAVAILABLE_TEXT = "Address service unavailable. Try again later.";
// West, south, east, north of the region.
constexpr const char* SEARCH_BOX = "-3.35,50.95,-2.20,51.70";

// The result is a view into the caller's text, so that text must outlive it. Whitespace alone
// gives an empty view, which searchAddress refuses.
std::string_view trim(std::string_view text) {
  const char* space = " \t\n\r\f\v";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

// Percent-encoding of everything but the characters a URI component keeps.
std::string encodeUriComponent(std::string_view text) {
  std::string out;
  // Bytes are read as unsigned so that one above 127 prints as two hex digits, not as a negative
  // int: the UTF-8 bytes of "é" become %C3%A9, and a space becomes %20.
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    for (char mark : std::string_view("-_.!~*'()")) keep = keep || c == static_cast<unsigned char>(mark);
    if (keep) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// A place property as text; absent, empty or zero values count as missing.
std::string propertyText(const Json& properties, std::string_view key) {
  const Json* value = member(properties, key);
  if (!value) return "";
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number() && value->get<double>() != 0) {
    double number = value->get<double>();
    // A whole number loses its fraction, so a house number sent as 12.0 reads "12", while 12.5
    // keeps its JSON form.
    if (number == static_cast<double>(static_cast<long long>(number))) return std::to_string(static_cast<long long>(number));
    return value->dump();
  }
  return "";
}

std::optional<AddressResult> readPlace(const Json& feature) {
  const Json* geometry = member(feature, "geometry");
  const Json* coordinates = geometry ? member(*geometry, "coordinates") : nullptr;
  // The pair is in GeoJSON order, longitude first. A feature without two numbers here has no
  // position and is dropped.
  if (!coordinates || !coordinates->is_array() || coordinates->size() < 2 || !(*coordinates)[0].is_number() ||
      !(*coordinates)[1].is_number()) {
    return std::nullopt;
  }
  static const Json NO_PROPERTIES = Json::object();
  const Json* found = member(feature, "properties");
  const Json& properties = found ? *found : NO_PROPERTIES;
  AddressResult place;
  // The first filled property names the place. One named by its street still repeats the street in
  // the detail, as in "High Street, 12, Bath".
  for (const char* key : {"name", "street", "city"}) {
    place.name = propertyText(properties, key);
    if (!place.name.empty()) break;
  }
  if (place.name.empty()) place.name = "Result";
  for (const char* key : {"street", "housenumber", "city", "county", "postcode"}) {
    std::string part = propertyText(properties, key);
    if (part.empty()) continue;
    if (!place.detail.empty()) place.detail += ", ";
    place.detail += part;
  }
  place.lon = (*coordinates)[0].get<double>();
  place.lat = (*coordinates)[1].get<double>();
  return place;
}

}  // namespace

bool searchAddress(World& world, std::string_view text) {
  std::string_view query = trim(text);
  // Blank text returns before anything changes, so an earlier search stays in flight and its
  // results stay as they are.
  if (query.empty()) return false;
  RoutingRuntime& rt = routing(world);
  // A new search supersedes any still in flight.
  for (auto it = rt.pending.begin(); it != rt.pending.end();) {
    // With its entry gone, a late reply to the old search finds nothing in takePending and cannot
    // replace the newer results.
    it = it->kind == PendingRequest::Kind::Geocode ? rt.pending.erase(it) : it + 1;
  }
  PendingRequest& request = live::addPending(world, PendingRequest::Kind::Geocode);
  rt.addressRequestId = request.id;
  rt.addressResultsVisible = true;
  rt.addressMessage = SEARCHING_TEXT;
  rt.addressResults.clear();
  world.effect(EffectKind::GeocodeRequest, {{"requestId", request.id},
                                            {"query", std::string(query)},
                                            {"path", "/api/?q=" + encodeUriComponent(query) + "&limit=6&bbox=" + SEARCH_BOX}});
  live::repaint(world, {Panel::Map});
  return true;
}

// The request stays in flight: its answer still fills the list, but answerGeocode leaves the
// visible flag alone, so the list stays hidden until the next search.
void hideAddressResults(World& world) {
  RoutingRuntime& rt = routing(world);
  rt.addressResultsVisible = false;
  live::repaint(world, {Panel::Map});
}

Json addressResultsView(World& world) {
  const RoutingRuntime& rt = routing(world);
  Json results = Json::array();
  for (const auto& place : rt.addressResults) {
    results.push_back({{"name", place.name}, {"detail", place.detail}, {"lat", place.lat}, {"lon", place.lon}});
  }
  return {{"visible", rt.addressResultsVisible}, {"message", rt.addressMessage}, {"results", std::move(results)}};
}

bool answerGeocode(World& world, std::uint64_t requestId, const ServiceAnswer& answer) {
  // The request is taken out before anything else, so a second answer with the same id returns
  // false.
  auto request = live::takePending(world, requestId, PendingRequest::Kind::Geocode);
  if (!request) return false;
  RoutingRuntime& rt = routing(world);
  std::string failure;
  auto reply = live::readReply(answer, failure);
  const Json* features = reply ? member(*reply, "features") : nullptr;
  rt.addressResults.clear();
  if (!features || !features->is_array()) {
    rt.addressMessage = UNAVAILABLE_TEXT;
  } else {
    // Unreadable features are skipped one by one, so a reply with none that can be read ends as no
    // results, not as an unavailable service.
    for (const auto& feature : *features) {
      if (auto place = readPlace(feature)) rt.addressResults.push_back(std::move(*place));
    }
    rt.addressMessage = rt.addressResults.empty() ? NO_RESULTS_TEXT : "";
  }
  live::repaint(world, {Panel::Map});
  return true;
}

}  // namespace korvane
