#include "http/router.h"

#include "korvane/json.h"

namespace korvane::server {

namespace {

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
  std::vector<std::string> segments;
  for (auto part : splitPath(pattern)) segments.emplace_back(part);
  routes_.push_back({std::move(method), std::move(segments), bodyLimit, std::move(handler)});
}

std::optional<Response> Router::checkStateChange(const Request& req) const {
  if (mediaType(req) != "application/json") {
    return errorResponse(415, "Requests that change data must be sent as JSON (Content-Type: application/json).");
  }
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

Response Router::handle(const Request& req) const {
  if (req.path.empty() || req.path.front() != '/') return errorResponse(400, "Malformed request target.");
  auto parts = splitPath(req.path);
  std::string allowed;
  for (const Route& route : routes_) {
    if (route.segments.size() != parts.size()) continue;
    PathParams params;
    bool match = true;
    for (size_t i = 0; i < parts.size() && match; ++i) {
      const std::string& want = route.segments[i];
      if (want.size() > 2 && want.front() == '{' && want.back() == '}') {
        auto decoded = percentDecode(parts[i]);
        if (!decoded || decoded->empty()) match = false;
        else params.push_back(std::move(*decoded));
      } else if (want != parts[i]) {
        match = false;
      }
    }
    if (!match) continue;
    bool head = req.method == "HEAD" && route.method == "GET";
    if (route.method != req.method && !head) {
      if (allowed.find(route.method) == std::string::npos) allowed += (allowed.empty() ? "" : ", ") + route.method;
      continue;
    }
    if (isStateChanging(req.method)) {
      if (auto refusal = checkStateChange(req)) return *refusal;
    }
    if (req.body.size() > route.bodyLimit) return errorResponse(413, "Request body is too large.");
    Response res = route.handler(req, params);
    if (head) {
      res.headContentLength = res.body.size();
      res.body.clear();
    }
    return res;
  }
  if (!allowed.empty()) {
    Response res = errorResponse(405, "Method not allowed.");
    res.setHeader("Allow", allowed);
    return res;
  }
  if (req.path == "/api" || req.path.starts_with("/api/")) return errorResponse(404, "Not found.");
  if (req.method != "GET" && req.method != "HEAD") {
    Response res = errorResponse(405, "Method not allowed.");
    res.setHeader("Allow", "GET, HEAD");
    return res;
  }
  if (!fallback_) return errorResponse(404, "Not found.");
  return fallback_(req);
}

Json parseJsonObject(const Request& req) {
  // Counted before parsing: nothing is built from a body that nests too deeply.
  if (!korvane::jsonDepthWithin(req.body)) throw HttpError(400, "The request is nested too deeply.");
  Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded()) throw HttpError(400, "Request body is not valid JSON.");
  if (!body.is_object()) throw HttpError(400, "Request body must be a JSON object.");
  return body;
}

std::string requireString(const Json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || it->is_null()) throw HttpError(400, std::string("Missing field: ") + name + ".");
  if (!it->is_string()) throw HttpError(400, std::string("Field ") + name + " must be text.");
  return it->get<std::string>();
}

std::optional<std::string> optionalString(const Json& body, const char* name) {
  auto it = body.find(name);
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
