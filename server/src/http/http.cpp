/*
 * Helpers that pick values out of a Request and build a Response, with no network code and no
 * state kept between calls. Header names are compared exactly, so header, cookieValue and
 * mediaType rely on the request's names already being lower case. Query values go through
 * percentDecode, and error answers are built by jsonResponse.
 */
#include "http/http.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace korvane::server {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// The pointer refers into this request's headers, so it holds only while they are unchanged.
const std::string* Request::header(std::string_view lowerName) const {
  for (const auto& [name, value] : headers) {
    if (name == lowerName) return &value;
  }
  return nullptr;
}

// Replaces the first entry spelled exactly like this, case included, so a second Set-Cookie set
// here overwrites the first.
void Response::setHeader(std::string name, std::string value) {
  for (auto& [n, v] : headers) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

Response jsonResponse(int status, const Json& body) {
  Response res;
  res.status = status;
  res.headers = {{"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-store"}};
  // Texts that reached a record unchecked must never make the answer fail.
  res.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  return res;
}

Response errorResponse(int status, std::string_view text) {
  return jsonResponse(status, Json{{"error", std::string(text)}});
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Two digits must follow: "%4" has size 2 and fails at i = 0, while "%41" gives 4 * 16 + 1 =
      // 65, 'A'.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexValue(text[i + 1]);
      int lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Tested after decoding, so a raw NUL and %00 are both refused.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

std::optional<std::string> queryParam(const Request& req, std::string_view name) {
  std::string_view q = req.query;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    // Advanced before the key is compared, so that continue moves to the next part.
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    size_t eq = part.find('=');
    std::string_view key = part.substr(0, eq);
    if (key != name) continue;
    // A name without '=' counts as present with an empty value.
    std::string value(eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1));
    for (char& c : value) {
      // Plus signs change before decoding, so "a+b%2Bc" becomes "a b+c" and an encoded plus
      // survives.
      if (c == '+') c = ' ';
    }
    // A malformed first match gives nullopt, as if absent; later duplicates are not tried.
    return percentDecode(value);
  }
  return std::nullopt;
}

std::optional<std::string> cookieValue(const Request& req, std::string_view name) {
  for (const auto& [headerName, value] : req.headers) {
    if (headerName != "cookie") continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      std::string_view pair = trim(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      size_t eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      // The value is returned without percent-decoding.
      if (trim(pair.substr(0, eq)) == name) return std::string(trim(pair.substr(eq + 1)));
    }
  }
  return std::nullopt;
}

std::string mediaType(const Request& req) {
  const std::string* value = req.header("content-type");
  if (!value) return "";
  std::string_view type = trim(std::string_view(*value).substr(0, value->find(';')));
  std::string out;
  for (char c : type) out.push_back(lower(c));
  return out;
}

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string isoTime(int64_t ms) {
  time_t seconds = static_cast<time_t>(ms / 1000);
  int millis = static_cast<int>(ms % 1000);
  // Division truncates towards zero, so times before 1970 leave a negative remainder: -1 ms
  // becomes second -1 and 999 ms.
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return text;
}

}  // namespace korvane::server
