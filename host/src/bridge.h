// The host bridge: the two commands a bundle page may invoke
// (`desktop_status`, `open_online`), independent of the web view.
// The window layer hands every message over with the URI of the page that
// sent it; a page that is not from the document bundle gets no command.
//
//   Bridge bridge(config, pool);
//   bridge.handle("desktop_status", "korvane://app/index.html", window,
//                 [](BridgeOutcome out) { /* resolve or reject the page's promise */ });
//
// `reply` is always called on the main thread (through window.runOnMain for
// the commands that run on the worker pool), exactly once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app_config.h"
#include "readiness.h"
#include "worker_pool.h"

namespace korvane::host {

/** The custom scheme of the document bundle: korvane://app/index.html. */
inline constexpr const char* BUNDLE_SCHEME = "korvane";
inline constexpr const char* BUNDLE_ORIGIN = "korvane://app";

/** True for a URI of the document bundle (scheme "korvane", any case). */
bool isBundleUri(std::string_view uri);

struct BridgeOutcome {
  enum class Kind { Value, Empty, Error };
  Kind kind = Kind::Empty;
  /** Value: a JSON text; Error: the rejection's text. */
  std::string text;

  static BridgeOutcome value(std::string json) { return {Kind::Value, std::move(json)}; }
  static BridgeOutcome empty() { return {Kind::Empty, {}}; }
  static BridgeOutcome error(std::string message) { return {Kind::Error, std::move(message)}; }
};

using BridgeReply = std::function<void(BridgeOutcome)>;

/** What the bridge asks of the window that a message came from. */
class BridgeWindow {
 public:
  virtual ~BridgeWindow() = default;
  /** Loads `uri` in the window; returns false with `error` if it cannot. */
  virtual bool navigate(const std::string& uri, std::string& error) = 0;
  /** Runs `task` on the main (event-loop) thread; callable from any thread. */
  virtual void runOnMain(std::function<void()> task) = 0;
};

using ReadinessCheck = std::function<DesktopStatus(const std::string& origin)>;

class Bridge {
 public:
  /**
   * `config` is read at each command (it is filled in after the commands are
   * registered, in start-up order) and must outlive the bridge;
   * `check` defaults to checkReadiness with the standard options.
   */
  Bridge(const AppConfig& config, WorkerPool& pool, ReadinessCheck check = {});

  void handle(const std::string& command, const std::string& senderUri, BridgeWindow& window, BridgeReply reply);

  /** Makes readiness checks in flight give up (at exit, before the window goes). */
  void cancelAll() { cancelled_->store(true); }

 private:
  void desktopStatus(BridgeWindow& window, BridgeReply reply);
  void openOnline(BridgeWindow& window, const BridgeReply& reply);

  const AppConfig& config_;
  WorkerPool& pool_;
  ReadinessCheck check_;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace korvane::host
