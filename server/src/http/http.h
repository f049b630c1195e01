// The server's own view of HTTP: a plain request in, a plain response out.
// Only the listener (listener.cpp) knows Boost.Beast; every handler works on
// these two records, so handlers compile fast and are easy to test.
//
//   Response hello(const Request& req) {
//     if (req.header("origin")) ...
//     return jsonResponse(200, {{"ok", true}});
//   }
//
// Handlers report expected failures by throwing HttpError (status and the
// text the player sees); anything else becomes a 500 with no detail.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane::server {

using Json = nlohmann::json;

struct Request {
  std::string method;  // upper case as sent: GET, POST, ...
  std::string target;  // as sent, with the query
  std::string path;    // target before '?', still percent-encoded
  std::string query;   // after '?', without it
  std::vector<std::pair<std::string, std::string>> headers;  // names lower case
  std::string body;
  std::string remoteAddress;
  bool secure = false;  // arrived over HTTPS (directly or through a trusted proxy)

  /** The first header of that (lower-case) name, or null. */
  const std::string* header(std::string_view lowerName) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  /** HEAD: the body is left out but its length is announced. */
  std::optional<uint64_t> headContentLength;

  void setHeader(std::string name, std::string value);
};

/** An expected failure: the status and a text safe to show the player. */
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, std::string text) : std::runtime_error(std::move(text)), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

/** A JSON answer; `Cache-Control: no-store` (API answers are per account). */
Response jsonResponse(int status, const Json& body);
/** {"error": text} with that status. */
Response errorResponse(int status, std::string_view text);

inline constexpr const char* INTERNAL_ERROR_TEXT = "Internal server error.";

/** Decodes %XX; null when malformed or when it decodes to a NUL byte. */
std::optional<std::string> percentDecode(std::string_view text);
/** The (decoded) value of a query parameter, if present. */
std::optional<std::string> queryParam(const Request& req, std::string_view name);
/** The value of a cookie in the request's Cookie headers, if present. */
std::optional<std::string> cookieValue(const Request& req, std::string_view name);
/** The media type of Content-Type, lower case, without parameters ("" when absent). */
std::string mediaType(const Request& req);

/** Milliseconds since the Unix epoch. */
int64_t nowMs();
/** ISO 8601 in UTC with milliseconds: 2026-12-15T22:21:42.123Z. */
std::string isoTime(int64_t ms);

}  // namespace korvane::server
