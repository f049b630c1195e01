// The one small interface between the host and the platform's web view: a
// window with a label, a title and restorable geometry, whose web view loads
// the document bundle under the custom scheme korvane://app/, passes bridge
// messages (with the URI of the page that sent them) to the host and
// answers them, and reports the window's geometry when it closes.
//
// WebKitGTK implements it on Linux (webview_gtk.cpp); a WebView2 back end
// for Windows implements the same class. Nothing outside webview_*.cpp
// includes a GTK, WebKit or Windows header.
//
//   std::unique_ptr<WebViewApp> app = createWebViewApp();
//   if (!app->init(error)) ...;                       // the event loop's toolkit
//   app->openWindow(spec, handlers, error);           // window + web view
//   return app->run();                                // until the window closes
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_config.h"
#include "bridge.h"
#include "bundle.h"
#include "window_state.h"

namespace korvane::host {

struct WindowSpec {
  WindowConfig window;
  WindowPlacement placement;
  /** The first document, e.g. korvane://app/index.html. */
  std::string startUri;
  /** Where the web view keeps the pages' local store and its caches. */
  std::string dataDir;
  std::string cacheDir;
  /**
   * Downloads (the client's backup export) are saved where the player picks
   * in a save dialog; with this set (the test driver) they go straight to
   * the Downloads folder under their suggested name.
   */
  bool downloadsWithoutDialog = false;
};

struct WebViewHandlers {
  /** Answers a request for korvane://app<path>; called on the main thread. */
  std::function<BundleResponse(const std::string& path)> serveDocument;
  /** A bridge message: the command, the URI of the sending page and the reply. Main thread. */
  std::function<void(const std::string& command, const std::string& senderUri, BridgeReply reply)> onBridgeMessage;
  /** The window is closing: its geometry, for the window state. */
  std::function<void(const WindowGeometry& geometry)> onClosing;
  /** A document finished loading in the window (optional; the test driver listens). */
  std::function<void(const std::string& uri)> onLoadFinished;
  /** A download was written to `path` (optional; the test driver listens). */
  std::function<void(const std::string& path)> onDownloadFinished;
};

/** What the window shows now, for the test driver and the window state. */
struct WindowReport {
  std::string title;
  WindowGeometry geometry;
  int innerWidth = 0;
  int innerHeight = 0;
};

class WebViewApp : public BridgeWindow {
 public:
  /** Starts the toolkit (opens the display). False with `error` when it cannot. */
  virtual bool init(std::string& error) = 0;
  /** The monitors' work areas (for placing a restored window). Only after init. */
  virtual std::vector<Rect> monitors() = 0;
  virtual bool openWindow(const WindowSpec& spec, WebViewHandlers handlers, std::string& error) = 0;
  /** Runs the event loop until the window has closed; returns the exit status. */
  virtual int run() = 0;

  // Used by the test driver (main thread only).
  virtual std::string currentUri() = 0;
  /** Runs `functionBody` (may await) in the page; `done(ok, jsonOrError)`. */
  virtual void evaluate(const std::string& functionBody, std::function<void(bool, std::string)> done) = 0;
  virtual WindowReport report() = 0;
  virtual void resize(int width, int height) = 0;
  /** Closes the window as the window manager's close button does. */
  virtual void requestClose() = 0;
};

/** The platform's implementation (WebKitGTK here). */
std::unique_ptr<WebViewApp> createWebViewApp();

}  // namespace korvane::host
