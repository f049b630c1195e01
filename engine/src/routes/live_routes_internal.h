// Plumbing shared by the live route, duration table and address search
// requests: request ids, the requests in flight and reading service replies.
#pragma once

#include <optional>
#include <string>

#include "korvane/routes.h"

namespace korvane::live {

// Live durations: shorter under blue lights, longer in a storm.
constexpr double RESPONSE_FACTOR = 0.82;
constexpr double STORM_FACTOR = 1.30;

std::uint64_t newRequestId(World& world);
// Records a request as in flight, under `id` or a new id when 0.
PendingRequest& addPending(World& world, PendingRequest::Kind kind, std::uint64_t id = 0);
// Removes and returns the request in flight with this id and kind.
std::optional<PendingRequest> takePending(World& world, std::uint64_t id, PendingRequest::Kind kind);

// "lon,lat" as the routing service takes a point, each number in its shortest
// exact form.
std::string servicePoint(double lat, double lon);

// The parsed reply of a good answer, or the failure text: the host's error, a
// status that is not a success ("OSRM 503"), or a body that is not JSON.
std::optional<Json> readReply(const ServiceAnswer& answer, std::string& failure);

void repaint(World& world, std::initializer_list<Panel> panels);

}  // namespace korvane::live
