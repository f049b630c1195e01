// Live travel estimates from the routing service's duration tables: the
// nearest available unit to the selected incident, and the minutes from an
// incident to each hospital.
#include "routes/live_routes_internal.h"
#include "korvane/routes.h"

namespace korvane {
namespace {

// The end is exclusive: 0 to 3 gives "0;1;2", and 3 to 4 gives "3".
std::string indexList(std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) text += (i > from ? ";" : "") + std::to_string(i);
  return text;
}

// Sends one list of points and two half-open index ranges into it, saying which points are origins
// and which are destinations. The effect carries the same query twice, as structured fields and as
// a ready-made path, so both are built from the same ranges.
void sendTable(World& world, const PendingRequest& request, const std::vector<EtaPlace>& points,
               std::size_t sourcesFrom, std::size_t sourcesTo, std::size_t destinationsFrom,
               std::size_t destinationsTo) {
  Json pointList = Json::array();
  std::string path = "/table/v1/driving/";
  for (std::size_t i = 0; i < points.size(); ++i) {
    pointList.push_back({{"lat", points[i].lat}, {"lon", points[i].lon}});
    path += (i ? ";" : "") + live::servicePoint(points[i].lat, points[i].lon);
  }
  Json sources = Json::array();
  for (std::size_t i = sourcesFrom; i < sourcesTo; ++i) sources.push_back(i);
  Json destinations = Json::array();
  for (std::size_t i = destinationsFrom; i < destinationsTo; ++i) destinations.push_back(i);
  path += "?sources=" + indexList(sourcesFrom, sourcesTo) +
          "&destinations=" + indexList(destinationsFrom, destinationsTo) + "&annotations=duration";
  world.effect(EffectKind::DurationTableRequest, {{"requestId", request.id},
                                                  {"points", std::move(pointList)},
                                                  {"sources", std::move(sources)},
                                                  {"destinations", std::move(destinations)},
                                                  {"path", std::move(path)}});
}

// The cell of a duration table, when the service gave a number there.
std::optional<double> durationCell(const Json& reply, std::size_t row, std::size_t column) {
  const Json* durations = member(reply, "durations");
  if (!durations || !durations->is_array() || row >= durations->size()) return std::nullopt;
  const Json& cells = (*durations)[row];
  if (!cells.is_array() || column >= cells.size() || !cells[column].is_number()) return std::nullopt;
  return cells[column].get<double>();
}

// Turns a table with one row per candidate unit and a single column, the incident, into the
// quickest unit. A reply that cannot be read clears the estimate.
void answerNearest(World& world, const PendingRequest& request, const ServiceAnswer& answer) {
  RoutingRuntime& rt = routing(world);
  // Only the latest incident's table counts.
  if (rt.lastLiveEtaIncidentId != request.incidentId) return;
  std::string failure;
  auto reply = live::readReply(answer, failure);
  if (!reply) {
    rt.liveNearestEta.reset();
    live::repaint(world, {Panel::Supervisor, Panel::Map});
    return;
  }
  if (getString(*reply, "code") != "Ok") return;
  const bool storm = stormScenario(world.state);
  std::optional<LiveNearestEta> best;
  // Row i belongs to placeIds[i], since both were built in candidate order. Units without a cell
  // are skipped, and the strict comparison keeps the earlier of two equal times. If no row has a
  // number, the estimate ends up empty.
  for (std::size_t i = 0; i < request.placeIds.size(); ++i) {
    auto cell = durationCell(*reply, i, 0);
    if (!cell) continue;
    double seconds = *cell * live::RESPONSE_FACTOR;
    if (storm) seconds *= live::STORM_FACTOR;
    if (!best || seconds < best->seconds) best = LiveNearestEta{request.placeIds[i], seconds, seconds / 60};
  }
  rt.liveNearestEta = best;
  live::repaint(world, {Panel::Supervisor, Panel::Map});
}

// Reads a table with a single row, the incident, and one column per hospital. The new list
// replaces the incident's earlier one whole, so a hospital without a cell has no estimate
// afterwards.
void answerHospitals(World& world, const PendingRequest& request, const ServiceAnswer& answer) {
  std::string failure;
  auto reply = live::readReply(answer, failure);
  // Failures keep the values the incident already has.
  if (!reply || getString(*reply, "code") != "Ok") return;
  const bool storm = stormScenario(world.state);
  std::vector<HospitalEta> etas;
  for (std::size_t j = 0; j < request.placeIds.size(); ++j) {
    auto cell = durationCell(*reply, 0, j);
    if (!cell) continue;
    // The response factor is not applied here, unlike for the nearest unit: a cell of 720 seconds
    // gives 12 minutes, before any storm factor.
    double minutes = *cell / 60;
    if (storm) minutes *= live::STORM_FACTOR;
    etas.push_back({request.placeIds[j], minutes});
  }
  routing(world).liveHospitalEtas[request.incidentId] = std::move(etas);
  live::repaint(world, {Panel::Destination});
}

}  // namespace

// Asks for the times from each candidate to the incident. With no candidates there is nothing to
// ask, so the old estimate is cleared and no request goes out.
void refreshNearestLiveEta(World& world, const Incident& incident, const std::vector<EtaPlace>& candidates) {
  RoutingRuntime& rt = routing(world);
  if (candidates.empty()) {
    rt.liveNearestEta.reset();
    return;
  }
  std::vector<EtaPlace> points = candidates;
  // The incident goes last, so candidate indexes equal table rows. With three candidates the
  // sources are 0;1;2 and the destination is 3.
  points.push_back({incident.id, incident.lat, incident.lon});
  // Set before the request is sent, because answerNearest accepts only a table for this incident.
  rt.lastLiveEtaIncidentId = incident.id;
  PendingRequest& request = live::addPending(world, PendingRequest::Kind::NearestTable);
  request.incidentId = incident.id;
  for (const auto& c : candidates) request.placeIds.push_back(c.id);
  sendTable(world, request, points, 0, candidates.size(), candidates.size(), candidates.size() + 1);
}

void refreshHospitalLiveEtas(World& world, const Incident& incident, const std::vector<EtaPlace>& hospitals) {
  if (hospitals.empty()) return;
  // Here the incident goes first, as the only source. With two hospitals the source is 0 and the
  // destinations are 1;2, so column j of the reply matches placeIds[j].
  std::vector<EtaPlace> points{{incident.id, incident.lat, incident.lon}};
  points.insert(points.end(), hospitals.begin(), hospitals.end());
  PendingRequest& request = live::addPending(world, PendingRequest::Kind::HospitalTable);
  request.incidentId = incident.id;
  for (const auto& h : hospitals) request.placeIds.push_back(h.id);
  sendTable(world, request, points, 0, 1, 1, hospitals.size() + 1);
}

// Reads stored estimates only and sends no request. An incident with no table yet and a hospital
// the table had no time for both give nothing.
std::optional<double> liveHospitalEta(World& world, std::string_view incidentId, std::string_view hospitalId) {
  const auto& etas = routing(world).liveHospitalEtas;
  auto found = etas.find(std::string(incidentId));
  if (found == etas.end()) return std::nullopt;
  for (const auto& eta : found->second) {
    if (eta.hospitalId == hospitalId) return eta.minutes;
  }
  return std::nullopt;
}

// The caller does not say which table was answered, so both kinds are tried; ids are shared out
// from one counter, so at most one matches. False means no table request is waiting under this id,
// for instance because it was already answered or dropped by clearLiveEtas.
bool answerDurationTable(World& world, std::uint64_t requestId, const ServiceAnswer& answer) {
  if (auto request = live::takePending(world, requestId, PendingRequest::Kind::NearestTable)) {
    answerNearest(world, *request, answer);
    return true;
  }
  if (auto request = live::takePending(world, requestId, PendingRequest::Kind::HospitalTable)) {
    answerHospitals(world, *request, answer);
    return true;
  }
  return false;
}

}  // namespace korvane
