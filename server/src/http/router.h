// Maps method and path to a handler, and holds the rules every request
// meets before any handler runs:
//   - a state-changing request (POST, PUT, PATCH, DELETE) must say
//     `Content-Type: application/json` (415 otherwise) and, when the browser
//     names its Origin, come from this server's own origin (403 otherwise);
//   - its body may not exceed the route's limit (413);
//   - a path that matches a route with another method answers 405;
//   - unknown /api paths answer 404; other GET/HEAD paths go to the fallback
//     (the static client files).
// Every refusal is a JSON error.
//
//   router.add("PUT", "/api/cloud-saves/{slot}", 2 << 20,
//              [&](const Request& req, const PathParams& p) { return putSave(req, p[0]); });
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "http/http.h"

namespace korvane::server {

/** The {name} segments of the matched pattern, percent-decoded, in order. */
using PathParams = std::vector<std::string>;
using RouteHandler = std::function<Response(const Request&, const PathParams&)>;

class Router {
 public:
  /** publicOrigin: the origin browsers see (empty: scheme and Host of each request). */
  explicit Router(std::string publicOrigin) : publicOrigin_(std::move(publicOrigin)) {}

  void add(std::string method, std::string pattern, uint64_t bodyLimit, RouteHandler handler);
  /** Serves GET and HEAD requests that match no route. */
  void setFallback(std::function<Response(const Request&)> fallback) { fallback_ = std::move(fallback); }

  Response handle(const Request& req) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // "{x}" captures one segment
    uint64_t bodyLimit;
    RouteHandler handler;
  };

  /** Null when allowed, else the refusal. */
  std::optional<Response> checkStateChange(const Request& req) const;

  std::string publicOrigin_;
  std::vector<Route> routes_;
  std::function<Response(const Request&)> fallback_;
};

/** The body as a JSON object, or HttpError 400 with a clear text. */
Json parseJsonObject(const Request& req);
/** A required text field (400 when missing or not text). */
std::string requireString(const Json& body, const char* name);
/** An optional text field (400 when present but not text). */
std::optional<std::string> optionalString(const Json& body, const char* name);
/** An optional boolean field (400 when present but not boolean). */
std::optional<bool> optionalBool(const Json& body, const char* name);

}  // namespace korvane::server
