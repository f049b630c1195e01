/*
 * Asks a server whether it is ready and condenses the outcome into one status record.
 * checkReadiness performs the request with libcurl, collecting the body through a size-limited
 * callback, and statusFromAnswer interprets the HTTP status and JSON. Failures on either path go
 * through faultStatus, which leaves online false and the optional fields empty. Each check has its
 * own curl handle and buffers, so checks on different threads share just the one-time library
 * set-up and whatever cancel flag the caller passes.
 */
#include "readiness.h"

#include <curl/curl.h>

#include <array>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

namespace korvane::host {

namespace {

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct BodySink {
  std::string body;
  std::size_t limit = 0;
  bool overflowed = false;
};

// Called by curl for each piece of the body, so the limit applies to the running total. With a
// limit of 65536 and 65000 bytes stored, a piece of 1000 is refused whole; a total of exactly
// 65536 is accepted.
std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t bytes = size * count;
  if (sink->body.size() + bytes > sink->limit) {
    // The flag lets checkReadiness tell this deliberate stop from a real transport fault, since
    // both end as a failed transfer.
    sink->overflowed = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  sink->body.append(data, bytes);
  return bytes;
}

// The flag may be set from another thread while the request runs, hence the atomic load.
int checkCancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(user);
  return cancel->load() ? 1 : 0;  // non-zero aborts the transfer
}

/** nlohmann's what() without its "[json.exception.parse_error.101] " prefix. */
std::string parserErrorText(const std::exception& error) {
  std::string text = error.what();
  // The text is cut only when it starts with the library's prefix; other texts are returned
  // unchanged.
  if (text.rfind("[json.exception.", 0) == 0) {
    const auto close = text.find("] ");
    if (close != std::string::npos) text.erase(0, close + 2);
  }
  return text;
}

// A missing field and one of the wrong type both give nullopt, so an odd answer costs that field
// and not the whole status. The object test comes first because an answer may be valid JSON such
// as an array or a number.
std::optional<std::string> textField(const nlohmann::json& body, const char* name) {
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> integerField(const nlohmann::json& body, const char* name) {
  if (!body.is_object()) return std::nullopt;
  const auto it = body.find(name);
  if (it == body.end()) return std::nullopt;
  // The parser keeps integers as int64 (negative) or uint64 (non-negative);
  // anything with a fraction or exponent, or beyond uint64, is a float.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    // Larger values would not fit the signed result: 9223372036854775807 is kept,
    // 9223372036854775808 gives nullopt.
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(value);
    }
  }
  return std::nullopt;
}

}  // namespace

// call_once makes this harmless to repeat, even from several threads at once; checkReadiness
// relies on that and calls it for every request.
void initHttpClientLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string toJson(const DesktopStatus& status) {
  // The ordered variant keeps insertion order, where the default json type would sort the keys.
  // Absent optionals are written as null, so all five keys are present in each record.
  nlohmann::ordered_json out;
  out["online"] = status.online;
  out["version"] = status.version ? nlohmann::ordered_json(*status.version) : nlohmann::ordered_json(nullptr);
  out["identityBackend"] =
      status.identityBackend ? nlohmann::ordered_json(*status.identityBackend) : nlohmann::ordered_json(nullptr);
  out["schemaVersion"] =
      status.schemaVersion ? nlohmann::ordered_json(*status.schemaVersion) : nlohmann::ordered_json(nullptr);
  out["message"] = status.message;
  // Texts from the server may hold anything: never fail on invalid UTF-8.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

DesktopStatus faultStatus(std::string message) {
  DesktopStatus status;
  status.message = std::move(message);
  return status;
}

std::string_view reasonPhrase(long httpStatus) {
  static constexpr std::pair<long, std::string_view> PHRASES[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : PHRASES) {
    if (code == httpStatus) return phrase;
  }
  // An unlisted code such as 599 gives an empty view, which httpStatusMessage uses to leave out
  // the phrase.
  return {};
}

std::string httpStatusMessage(long httpStatus) {
  const std::string_view phrase = reasonPhrase(httpStatus);
  std::string code = std::to_string(httpStatus);
  // Pads to three digits, so 42 is shown as "042".
  if (code.size() < 3) code.insert(0, 3 - code.size(), '0');
  return "Server returned HTTP " + code + (phrase.empty() ? std::string() : " " + std::string(phrase)) + ".";
}

DesktopStatus statusFromAnswer(long httpStatus, std::string_view body) {
  // The status is judged before the body, so an HTML error page is reported by its code and not as
  // invalid JSON. An empty 204 passes this test and then fails in the parser.
  if (httpStatus < 200 || httpStatus > 299) return faultStatus(httpStatusMessage(httpStatus));
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(body.begin(), body.end());
  } catch (const nlohmann::json::exception& error) {
    return faultStatus("Invalid readiness response: " + parserErrorText(error));
  }
  DesktopStatus status;
  // Only a JSON true counts: 1, "true" or a missing "ok" leave online false. The order of the
  // tests matters, because indexing a non-object or reading a non-boolean as bool would throw.
  status.online = parsed.is_object() && parsed.contains("ok") && parsed["ok"].is_boolean() &&
                  parsed["ok"].get<bool>();
  status.version = textField(parsed, "version");
  status.identityBackend = textField(parsed, "identityBackend");
  status.schemaVersion = integerField(parsed, "schemaVersion");
  status.message = READY_MESSAGE;
  return status;
}

DesktopStatus checkReadiness(const std::string& origin, const ReadinessOptions& options) {
  initHttpClientLibrary();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return faultStatus("Could not create the HTTP client.");

  std::array<char, CURL_ERROR_SIZE> errorText{};
  BodySink sink;
  sink.limit = options.maxBodyBytes;
  const std::string url = origin + "/ready";
  CURL* c = curl.get();
  // The results are gathered and tested once below, so no request is sent with an option missing,
  // for example without its time or protocol limit.
  bool setupOk = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK;
  setupOk &= curl_easy_setopt(c, CURLOPT_USERAGENT, options.userAgent.c_str()) == CURLE_OK;
  setupOk &= curl_easy_setopt(c, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  setupOk &= curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count())) == CURLE_OK;
  setupOk &= curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;  // threads: no SIGALRM
  setupOk &= curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  setupOk &= curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  setupOk &= curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText.data()) == CURLE_OK;
  setupOk &= curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &writeBody) == CURLE_OK;
  setupOk &= curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
  if (options.cancel != nullptr) {
    setupOk &= curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &checkCancel) == CURLE_OK;
    setupOk &= curl_easy_setopt(c, CURLOPT_XFERINFODATA, options.cancel) == CURLE_OK;
    // curl leaves the progress callback uncalled unless this option is switched off, and cancel
    // would then have no effect.
    setupOk &= curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  }
  if (!setupOk) return faultStatus("Could not create the HTTP client.");

  const CURLcode result = curl_easy_perform(c);
  long httpStatus = 0;
  // The code stays 0 when no response line arrived, which the overflow branch below uses. It is
  // read before the result is judged because a stopped transfer may already have a status.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &httpStatus);
  if (result != CURLE_OK) {
    // A body beyond the limit still lets a non-2xx status speak for itself.
    if (sink.overflowed && httpStatus != 0) {
      // A 503 with an oversized page is still reported as a 503; only a 2xx answer is blamed for
      // its size.
      if (httpStatus < 200 || httpStatus > 299) return faultStatus(httpStatusMessage(httpStatus));
      return faultStatus("Invalid readiness response: the body is larger than " +
                         std::to_string(options.maxBodyBytes) + " bytes.");
    }
    // curl does not fill the error buffer for every failure, so the general text for the result
    // code stands in. A cancelled request ends here too.
    const std::string detail = errorText[0] != '\0' ? std::string(errorText.data()) : curl_easy_strerror(result);
    return faultStatus(detail);
  }
  return statusFromAnswer(httpStatus, sink.body);
}

}  // namespace korvane::host
