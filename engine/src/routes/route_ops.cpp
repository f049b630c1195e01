// Operations of the route engine: the fallback estimate between two points,
// live route requests, the host's answers from the routing service and the
// geocoder, the address search and a read-out of the live values.
#include <cmath>

#include "korvane/routes.h"
#include "ops/registry.h"

namespace korvane {
namespace {

// Exposes the route engine as named operations that work in two stages. The first stage reads and
// checks the arguments, then either refuses with a message or returns a lambda. Only the lambda
// touches the world, so a refused call changes nothing. The route operations share readTrip, and
// those that bring service replies back share readAnswer. A request started here is finished by
// the matching answer operation, which must carry the same id.
struct Trip {
  RoutePoint from, to;
  RouteMode mode = RouteMode::Normal;
};

std::optional<std::string> readTrip(Args& args, Trip& trip) {
  // The reads note their errors in args, which is checked once after them all and before a value
  // is used.
  for (const char* name : {"fromLat", "fromLon", "toLat", "toLon"}) args.require(name);
  args.number("fromLat", trip.from.lat);
  args.number("fromLon", trip.from.lon);
  args.number("toLat", trip.to.lat);
  args.number("toLon", trip.to.lon);
  std::string mode = "normal";
  args.string("mode", mode);
  if (!args.error().empty()) return args.error();
  for (double lat : {trip.from.lat, trip.to.lat}) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(lat >= -90 && lat <= 90)) return std::string("Latitudes must be -90 to 90.");
  }
  for (double lon : {trip.from.lon, trip.to.lon}) {
    if (!(lon >= -180 && lon <= 180)) return std::string("Longitudes must be -180 to 180.");
  }
  auto parsed = parseRouteMode(mode);
  if (!parsed) return "Argument 'mode' must be \"normal\" or \"response\".";
  trip.mode = *parsed;
  return std::nullopt;
}

// {requestId, error?, status?, body?}: what the host got for a request.
std::optional<std::string> readAnswer(Args& args, std::uint64_t& requestId, ServiceAnswer& answer) {
  args.require("requestId");
  int id = 0;
  args.integer("requestId", id);
  std::optional<std::string> error;
  args.optionalString("error", error);
  args.integer("status", answer.status);
  args.string("body", answer.body);
  if (!args.error().empty()) return args.error();
  // Ids start at 1, because requestRealRoute reports 0 for a route served from the cache.
  if (id < 1) return std::string("Argument 'requestId' must be 1 or more.");
  // A status alone is not an answer. With an error given, the body may be left out.
  if (!error && !args.has("body")) return std::string("An answer needs the reply 'body' or an 'error'.");
  requestId = static_cast<std::uint64_t>(id);
  answer.error = std::move(error);
  return std::nullopt;
}

Prepared routeOp(World&, Args& args) {
  Trip trip;
  if (auto error = readTrip(args, trip)) return Prepared::refuse(*error);
  // The lambda holds its own copy of trip, since the local ends with this function.
  return Prepared::accept([trip](World& w) {
    return toJson(fallbackTimedRoute(w, trip.from.lat, trip.from.lon, trip.to.lat, trip.to.lon, trip.mode));
  });
}

Prepared requestRealRouteOp(World&, Args& args) {
  Trip trip;
  if (auto error = readTrip(args, trip)) return Prepared::refuse(*error);
  return Prepared::accept([trip](World& w) {
    // A cached route is the answer at once; otherwise the host is asked.
    if (const TimedRoute* hit = cachedLiveRoute(w, trip.from, trip.to, trip.mode)) {
      return Json{{"requestId", 0}, {"route", toJson(*hit)}};
    }
    // The route is null for now; the host's reply comes in through liveRouteAnswer under this id.
    std::uint64_t id = requestRealRoute(w, trip.from, trip.to, trip.mode, nullptr);
    return Json{{"requestId", id}, {"route", nullptr}};
  });
}

// The handler is a template argument, so each instance is a plain function that fits the
// operations table. The handler's result becomes the accepted field: false is a normal reply, not
// a refusal.
template <bool (*Answer)(World&, std::uint64_t, const ServiceAnswer&)>
Prepared answerOp(World&, Args& args) {
  std::uint64_t id = 0;
  ServiceAnswer answer;
  if (auto error = readAnswer(args, id, answer)) return Prepared::refuse(*error);
  return Prepared::accept([id, answer](World& w) {
    // An answer nobody waits for any more (late, superseded) changes nothing.
    return Json{{"requestId", id}, {"accepted", Answer(w, id, answer)}};
  });
}

Prepared searchAddressOp(World&, Args& args) {
  args.require("text");
  std::string text;
  args.string("text", text);
  if (!args.error().empty()) return Prepared::refuse(args.error());
  return Prepared::accept([text](World& w) {
    // Blank text is not refused: searching is then false and the view still shows the earlier
    // search.
    bool searching = searchAddress(w, text);
    Json view = addressResultsView(w);
    view["searching"] = searching;
    return view;
  });
}

Prepared liveEtasOp(World&, Args&) {
  return Prepared::accept([](World& w) {
    RoutingRuntime& rt = routing(w);
    Json nearest = nullptr;
    if (rt.liveNearestEta) {
      const LiveNearestEta& e = *rt.liveNearestEta;
      nearest = {{"unit", e.unit}, {"seconds", e.seconds}, {"minutes", e.minutes}, {"provider", e.provider}};
    }
    Json hospitals = Json::object();
    for (const auto& [incidentId, etas] : rt.liveHospitalEtas) {
      Json byHospital = Json::object();
      // Entries are keyed by hospital id, so a repeated id would keep its last minutes.
      for (const auto& eta : etas) byHospital[eta.hospitalId] = eta.minutes;
      hospitals[incidentId] = std::move(byHospital);
    }
    return Json{{"liveNearestEta", std::move(nearest)},
                {"lastLiveEtaIncidentId", rt.lastLiveEtaIncidentId ? Json(*rt.lastLiveEtaIncidentId) : Json(nullptr)},
                {"liveHospitalEtas", std::move(hospitals)},
                {"cachedRoutes", rt.liveRouteCache.size()},
                {"pendingRequests", rt.pending.size()},
                {"addressSearch", addressResultsView(w)}};
  });
}

}  // namespace

const std::vector<OperationEntry>& routeOperations() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<OperationEntry> entries{
      {"route", routeOp},
      {"requestRealRoute", requestRealRouteOp},
      {"liveRouteAnswer", answerOp<answerLiveRoute>},
      {"durationTableAnswer", answerOp<answerDurationTable>},
      {"searchAddress", searchAddressOp},
      {"geocodeAnswer", answerOp<answerGeocode>},
      {"liveEtas", liveEtasOp},
  };
  return entries;
}

}  // namespace korvane
