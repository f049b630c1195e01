/*
 * Matches requests against a table of split patterns and applies the shared refusals around the
 * handlers. The rules run in stages: rulesFor() and checkHeaders() need only the headers, and
 * handle() repeats the origin, type and size checks with the body present, so it holds even when
 * called alone. All of them go through match(), which tells a missing path from a wrong method.
 * The JSON helpers at the end turn bad input into HttpError 400, except parseStoredJson(), which
 * returns nullopt.
 */
#include "http/router.h"

#include "korvane/json.h"

namespace korvane::server {

namespace {

// Drops one leading slash and keeps empty segments: "/api/x" gives "api", "x", while "/api/x/"
// gives "api", "x", "", so a trailing slash makes a different path. The views point into the
// argument's text and must not outlive it.
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool isStateChanging(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

}  // namespace

void Router::add(std::string method, std::string pattern, uint64_t bodyLimit, RouteHandler handler) {
  add(std::move(method), std::move(pattern), RouteOptions{.bodyLimit = bodyLimit}, std::move(handler));
}

void Router::add(std::string method, std::string pattern, RouteOptions options, RouteHandler handler) {
  std::vector<std::string> segments;
  // The segments are copied into strings because the views point into `pattern`, which ends with
  // this call.
  for (auto part : splitPath(pattern)) segments.emplace_back(part);
  routes_.push_back({std::move(method), std::move(segments), options, std::move(handler)});
}

std::optional<Response> Router::checkStateChange(const Request& req) const {
  if (mediaType(req) != "application/json") {
    return errorResponse(415, "Requests that change data must be sent as JSON (Content-Type: application/json).");
  }
  // A request without an Origin header passes this step; only a named origin is compared.
  if (const std::string* origin = req.header("origin")) {
    std::string expected = publicOrigin_;
    if (expected.empty()) {
      const std::string* host = req.header("host");
      if (!host) return errorResponse(403, "Cross-site request refused.");
      expected = std::string(req.secure ? "https://" : "http://") + *host;
    }
    if (lowerCase(*origin) != lowerCase(expected)) return errorResponse(403, "Cross-site request refused.");
  }
  return std::nullopt;
}

// Routes are tried in the order they were added and the first full match wins, so a literal
// pattern must be added before a "{x}" pattern that would also fit. The returned Match points into
// routes_, so adding a route afterwards can leave that pointer dangling.
Router::Match Router::match(const Request& req) const {
  Match out;
  auto parts = splitPath(req.path);
  for (const Route& route : routes_) {
    if (route.segments.size() != parts.size()) continue;
    PathParams params;
    bool same = true;
    for (size_t i = 0; i < parts.size() && same; ++i) {
      const std::string& want = route.segments[i];
      // The size test leaves "{}" as literal text; a capture needs at least one character between
      // the braces.
      if (want.size() > 2 && want.front() == '{' && want.back() == '}') {
        // Decoding happens after the split, so an encoded slash stays inside its parameter instead
        // of adding a segment. A segment that decodes to nothing, or cannot be decoded, does not
        // match.
        auto decoded = percentDecode(parts[i]);
        if (!decoded || decoded->empty()) same = false;
        else params.push_back(std::move(*decoded));
      } else if (want != parts[i]) {
        same = false;
      }
    }
    if (!same) continue;
    bool head = req.method == "HEAD" && route.method == "GET";
    // The path fits but the method does not: the method is noted and the search goes on, since a
    // later route may serve it. With GET and DELETE routes on a path, a PUT ends with allowed
    // "GET, DELETE" and no route.
    if (route.method != req.method && !head) {
      if (out.allowed.find(route.method) == std::string::npos) {
        out.allowed += (out.allowed.empty() ? "" : ", ") + route.method;
      }
      continue;
    }
    out.route = &route;
    out.params = std::move(params);
    out.head = head;
    return out;
  }
  return out;
}

std::optional<Response> Router::unrouted(const Request& req, const Match& m) const {
  if (!m.allowed.empty()) {
    Response res = errorResponse(405, "Method not allowed.");
    res.setHeader("Allow", m.allowed);
    return res;
  }
  // The slash in the prefix keeps a path such as "/apiary" out of the API's 404 and lets it reach
  // the fallback.
  if (req.path == "/api" || req.path.starts_with("/api/")) return errorResponse(404, "Not found.");
  if (req.method != "GET" && req.method != "HEAD") {
    Response res = errorResponse(405, "Method not allowed.");
    res.setHeader("Allow", "GET, HEAD");
    return res;
  }
  // Nothing here refuses the request, so handle() passes it to the fallback.
  return std::nullopt;
}

RequestRules Router::rulesFor(const Request& req) const {
  RequestRules rules;
  if (req.path.empty() || req.path.front() != '/') {
    rules.refusal = errorResponse(400, "Malformed request target.");
    return rules;
  }
  Match m = match(req);
  if (!m.route) {
    // This may be empty, for a GET that the fallback will serve; the zero body limit then still
    // applies.
    rules.refusal = unrouted(req, m);
    // The static files take no body.
    rules.bodyLimit = 0;
    return rules;
  }
  if (isStateChanging(req.method)) rules.refusal = checkStateChange(req);
  rules.bodyLimit = m.route->options.bodyLimit;
  rules.checkFirst = m.route->options.signIn;
  rules.heavy = m.route->options.heavy;
  return rules;
}

std::optional<Response> Router::checkHeaders(const Request& req) const {
  Match m = match(req);
  // Without a sign-in check installed nothing is refused here, and the decision is left to the
  // route's handler.
  if (!m.route || !m.route->options.signIn || !signInCheck_) return std::nullopt;
  if (!signInCheck_(req)) return errorResponse(401, "Sign in to continue.");
  return std::nullopt;
}

Response Router::handle(const Request& req) const {
  if (req.path.empty() || req.path.front() != '/') return errorResponse(400, "Malformed request target.");
  Match m = match(req);
  if (m.route) {
    if (isStateChanging(req.method)) {
      if (auto refusal = checkStateChange(req)) return *refusal;
    }
    if (req.body.size() > m.route->options.bodyLimit) return errorResponse(413, "Request body is too large.");
    Response res = m.route->handler(req, m.params);
    if (m.head) {
      // The length is taken before the body is cleared, so the HEAD answer can still report the
      // size a GET would have sent.
      res.headContentLength = res.body.size();
      res.body.clear();
    }
    return res;
  }
  if (auto refusal = unrouted(req, m)) return *refusal;
  if (!fallback_) return errorResponse(404, "Not found.");
  return fallback_(req);
}

Json parseJsonObject(const Request& req) {
  // Counted before parsing: nothing is built from a body that nests too deeply.
  if (!korvane::jsonDepthWithin(req.body)) throw HttpError(400, "The request is nested too deeply.");
  // The last argument turns off parse exceptions: bad text comes back as a discarded value, which
  // the next line turns into a 400.
  Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded()) throw HttpError(400, "Request body is not valid JSON.");
  if (!body.is_object()) throw HttpError(400, "Request body must be a JSON object.");
  return body;
}

std::optional<Json> parseStoredJson(std::string_view text) {
  // The depth is checked before parsing here too, but the caller gets nullopt rather than an
  // HttpError, as the text does not come from the current request. Any JSON value is accepted, not
  // just an object.
  if (!korvane::jsonDepthWithin(text)) return std::nullopt;
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string requireString(const Json& body, const char* name) {
  auto it = body.find(name);
  // An explicit null counts as missing, while an empty string is accepted and returned.
  if (it == body.end() || it->is_null()) throw HttpError(400, std::string("Missing field: ") + name + ".");
  if (!it->is_string()) throw HttpError(400, std::string("Field ") + name + " must be text.");
  return it->get<std::string>();
}

std::optional<std::string> optionalString(const Json& body, const char* name) {
  auto it = body.find(name);
  // Absent and null both give nullopt, so a caller cannot tell them apart; a value of the wrong
  // type is an error, not ignored.
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw HttpError(400, std::string("Field ") + name + " must be text.");
  return it->get<std::string>();
}

std::optional<bool> optionalBool(const Json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) throw HttpError(400, std::string("Field ") + name + " must be true or false.");
  return it->get<bool>();
}

}  // namespace korvane::server
