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
// The listener asks rulesFor() as soon as a request's headers are in, so a
// route's body limit holds before its body is read, a refusal that the
// headers already decide (415, 403, 405, 404 under /api) is sent without
// reading the body, and a route that needs a signed-in account answers 401
// (checkHeaders, on a worker: it reads the store) before its body is read
// or parsed.
//
//   router.add("PUT", "/api/cloud-saves/{slot}", {.bodyLimit = 2 << 20, .signIn = true},
//              [&](const Request& req, const PathParams& p) { return putSave(req, p[0]); });
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http/http.h"
#include "http/listener.h"

namespace korvane::server {

/** The {name} segments of the matched pattern, percent-decoded, in order. */
using PathParams = std::vector<std::string>;
using RouteHandler = std::function<Response(const Request&, const PathParams&)>;

struct RouteOptions {
  uint64_t bodyLimit = 0;  // larger bodies are refused with 413
  // Needs a signed-in account: a request with a body is refused with 401
  // from its headers alone, before any of the body is read or parsed (the
  // handler still checks the sign-in itself).
  bool signIn = false;
  // Expensive work (the geo services): runs on the listener's own pool for
  // it, so sign-in, /ready and the game never wait behind it.
  bool heavy = false;
};

class Router {
 public:
  /** publicOrigin: the origin browsers see (empty: scheme and Host of each request). */
  explicit Router(std::string publicOrigin) : publicOrigin_(std::move(publicOrigin)) {}

  void add(std::string method, std::string pattern, uint64_t bodyLimit, RouteHandler handler);
  void add(std::string method, std::string pattern, RouteOptions options, RouteHandler handler);
  /** Serves GET and HEAD requests that match no route. */
  void setFallback(std::function<Response(const Request&)> fallback) { fallback_ = std::move(fallback); }
  /** Whether a request's cookie names a live session (the routes marked signIn ask it). */
  void setSignInCheck(std::function<bool(const Request&)> check) { signInCheck_ = std::move(check); }

  /** From the headers alone, no I/O: the body limit, a refusal the headers decide, the pool. */
  RequestRules rulesFor(const Request& headersOnly) const;
  /** From the headers alone, on a worker: 401 for a signIn route without a live session. */
  std::optional<Response> checkHeaders(const Request& headersOnly) const;

  Response handle(const Request& req) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;  // "{x}" captures one segment
    RouteOptions options;
    RouteHandler handler;
  };
  struct Match {
    const Route* route = nullptr;  // null: no route of this method and path
    PathParams params;
    bool head = false;             // HEAD served by the GET route
    std::string allowed;           // methods of routes with this path, when none has this method
  };

  Match match(const Request& req) const;
  /** Null when allowed, else the refusal. */
  std::optional<Response> checkStateChange(const Request& req) const;
  /** The answer for a path no route of this method serves, when the headers decide it. */
  std::optional<Response> unrouted(const Request& req, const Match& m) const;

  std::string publicOrigin_;
  std::vector<Route> routes_;
  std::function<Response(const Request&)> fallback_;
  std::function<bool(const Request&)> signInCheck_;
};

/** The body as a JSON object, or HttpError 400 with a clear text. */
Json parseJsonObject(const Request& req);
/**
 * JSON the server wrote earlier and reads back (stored saves, audit details):
 * nullopt when it is not JSON or nests too deeply to be written out again
 * safely (a record from before requests were bounded, or a damaged one).
 */
std::optional<Json> parseStoredJson(std::string_view text);
/** A required text field (400 when missing or not text). */
std::string requireString(const Json& body, const char* name);
/** An optional text field (400 when present but not text). */
std::optional<std::string> optionalString(const Json& body, const char* name);
/** An optional boolean field (400 when present but not boolean). */
std::optional<bool> optionalBool(const Json& body, const char* name);

}  // namespace korvane::server
