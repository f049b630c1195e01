// The readiness check behind the bridge command `desktop_status`:
// GET <origin>/ready with User-Agent "KorvaneDesktop/2.6.0" and a 5-second
// limit, turned into the `DesktopStatus` record the launcher shows. Faults
// never throw: they come back as `online` false with the outcome's text.
//
//   DesktopStatus status = checkReadiness("http://127.0.0.1:8080");
//   std::string json = toJson(status);
//   // {"online":true,"version":"2.6.0","identityBackend":"sqlite",
//   //  "schemaVersion":3,"message":"Ostrelle service is ready."}
//
// The request never follows a redirect (a 3xx is reported as that status),
// reads at most `maxBodyBytes` of the body, and logs nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::host {

inline constexpr const char* READY_MESSAGE = "Ostrelle service is ready.";

struct DesktopStatus {
  bool online = false;
  std::optional<std::string> version;
  std::optional<std::string> identityBackend;
  std::optional<std::int64_t> schemaVersion;
  std::string message;

  bool operator==(const DesktopStatus&) const = default;
};

/** The record as the page receives it: online, version, identityBackend, schemaVersion, message, in that order. */
std::string toJson(const DesktopStatus& status);

struct ReadinessOptions {
  std::chrono::milliseconds timeout{5000};
  std::size_t maxBodyBytes = 64 * 1024;
  std::string userAgent = "KorvaneDesktop/2.6.0";
  /** When set and true, a request in flight gives up within about a second (program exit). */
  const std::atomic<bool>* cancel = nullptr;
};

/** Steps 1 to 5 of `desktop_status` against `origin` (scheme://host[:port]). */
DesktopStatus checkReadiness(const std::string& origin, const ReadinessOptions& options = {});

/** A status for a transport fault: online false, the optional fields null, the text. */
DesktopStatus faultStatus(std::string message);

/** Steps 3 to 5: the record for an HTTP answer that arrived. */
DesktopStatus statusFromAnswer(long httpStatus, std::string_view body);

/** "Server returned HTTP 503 Service Unavailable." */
std::string httpStatusMessage(long httpStatus);

/** The standard reason phrase of a status code, or "" for an unassigned one. */
std::string_view reasonPhrase(long httpStatus);

/** Calls curl_global_init once per process; call before starting threads. */
void initHttpClientLibrary();

}  // namespace korvane::host
