#include "bridge.h"

#include <curl/curl.h>

#include <memory>
#include <utility>

namespace korvane::host {

namespace {

/** Parses the online client's address as a URL; the parser's text on failure. */
bool parseAddress(const std::string& address, std::string& error) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
  if (!url) {
    error = "out of memory";
    return false;
  }
  const CURLUcode parsed = curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0);
  if (parsed != CURLUE_OK) {
    error = curl_url_strerror(parsed);
    return false;
  }
  return true;
}

}  // namespace

bool isBundleUri(std::string_view uri) {
  const std::string_view scheme(BUNDLE_SCHEME);
  if (uri.size() <= scheme.size() || uri[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = uri[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

Bridge::Bridge(const AppConfig& config, WorkerPool& pool, ReadinessCheck check)
    : config_(config), pool_(pool), check_(std::move(check)) {
  if (!check_) {
    check_ = [cancelled = cancelled_](const std::string& origin) {
      ReadinessOptions options;
      options.cancel = cancelled.get();
      return checkReadiness(origin, options);
    };
  }
}

void Bridge::handle(const std::string& command, const std::string& senderUri, BridgeWindow& window,
                    BridgeReply reply) {
  // Checked on every message, not only when the bridge script is injected:
  // a page that navigated away from the bundle keeps no command.
  if (!isBundleUri(senderUri)) {
    reply(BridgeOutcome::error("The desktop bridge is not available to this page."));
    return;
  }
  if (command == "desktop_status") {
    desktopStatus(window, std::move(reply));
  } else if (command == "open_online") {
    openOnline(window, reply);
  } else {
    std::string name = command.substr(0, 80);
    reply(BridgeOutcome::error("Unknown command: " + name));
  }
}

void Bridge::desktopStatus(BridgeWindow& window, BridgeReply reply) {
  // A new check per call, nothing shared between calls in flight.
  pool_.post([origin = config_.onlineOrigin, check = check_, &window, reply = std::move(reply)]() mutable {
    std::string json = toJson(check(origin));
    window.runOnMain([reply = std::move(reply), json = std::move(json)]() mutable {
      reply(BridgeOutcome::value(std::move(json)));
    });
  });
}

void Bridge::openOnline(BridgeWindow& window, const BridgeReply& reply) {
  const std::string address = config_.onlineClientUrl();
  std::string error;
  if (!parseAddress(address, error) || !window.navigate(address, error)) {
    reply(BridgeOutcome::error(error));
    return;
  }
  reply(BridgeOutcome::empty());
}

}  // namespace korvane::host
