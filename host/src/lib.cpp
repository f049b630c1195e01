/*
 * Drives the desktop program from its arguments to its exit status. Configuration and bundle are
 * prepared on a helper thread, then the window is opened with handlers that route page requests to
 * the bundle, bridge messages to the bridge and the closing geometry to the state file. The
 * handlers refer to locals of runDesktop, which therefore has to stay on the stack until the event
 * loop has returned and the pending work has been stopped.
 */
#include "lib.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app_config.h"
#include "bridge.h"
#include "bundle.h"
#include "helper_thread.h"
#include "readiness.h"
#include "test_driver.h"
#include "webview.h"
#include "window_state.h"
#include "worker_pool.h"

namespace korvane::host {

namespace {

/** Threads for desktop_status calls in flight at once. */
constexpr std::size_t WORKER_THREADS = 4;

/** The window state: read at window creation, written when it closes. */
class WindowStatePersistence {
 public:
  // Must come before restore and save, which both use this path.
  void attach(std::string path) { path_ = std::move(path); }

  // Reads the states of all labels and keeps them, so that a later save writes the other windows'
  // entries back too. A load problem is only reported; the lookup goes on with whatever states
  // were returned, and an unknown label gives nullopt.
  std::optional<WindowGeometry> restore(const std::string& label) {
    LoadedWindowStates loaded = loadWindowStates(path_);
    if (!loaded.problem.empty()) std::cerr << "korvane-desktop: " << loaded.problem << "\n";
    states_ = std::move(loaded.states);
    const auto it = states_.find(label);
    if (it == states_.end()) return std::nullopt;
    return it->second;
  }

  void save(const std::string& label, const WindowGeometry& geometry) {
    // Only this label's entry is replaced before the whole map is written. A failed write is
    // reported and does not stop the window from closing.
    states_[label] = geometry;
    std::string error;
    if (!saveWindowStates(path_, states_, error)) {
      std::cerr << "korvane-desktop: the window state was not saved: " << error << "\n";
    }
  }

 private:
  std::string path_;
  WindowStates states_;
};

/** What step 2 builds. */
struct Prepared {
  AppConfig config;
  std::optional<DocumentBundle> bundle;
  std::string error;
};

// Returns either a message in error or a filled bundle. The first document is looked up here so
// that an incomplete bundle stops start-up with a clear message instead of opening a window on a
// 404.
Prepared prepare() {
  Prepared prepared;
  AppConfigResult built = buildAppConfig(processEnvironment());
  if (!built.ok()) {
    prepared.error = built.error;
    return prepared;
  }
  prepared.config = std::move(*built.config);
  DocumentBundle bundle = DocumentBundle::compiledIn();
  // Bundle keys start with a slash and firstDocument is joined without one, so "index.html"
  // becomes "/index.html".
  const std::string first = "/" + prepared.config.window.firstDocument;
  if (!bundle.contains(first)) {
    prepared.error = "the document bundle has no " + first +
                     " (build the client with `npm run build`, then build korvane-desktop again)";
    return prepared;
  }
  prepared.bundle = std::move(bundle);
  return prepared;
}

void printUsage() {
  std::cout << "Usage: korvane-desktop [--version] [--help]\n"
               "Opens the Korvane: Control Centre window.\n\n"
               "Settings:\n"
               "  KORVANE_ONLINE_ORIGIN   the game server the launcher checks and ENTER ONLINE opens\n"
               "                          (else \"onlineOrigin\" in $XDG_CONFIG_HOME/korvane-control-centre/desktop.json,\n"
               "                          else "
            << DEFAULT_ONLINE_ORIGIN
            << ")\n"
               "Files:\n"
               "  $XDG_CONFIG_HOME/korvane-control-centre/.window-state.json   window size, place and states\n"
               "  $XDG_DATA_HOME/korvane-control-centre/                       offline saves and settings\n";
}

}  // namespace

int runDesktop(int argc, char** argv) {
  // The first argument decides, as each branch returns: "--version --help" prints just the
  // version. Going on to open the window takes an empty argument list.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--version") {
      std::cout << PRODUCT_NAME << " " << APP_VERSION << "\n";
      return 0;
    }
    if (arg == "--help" || arg == "-h") {
      printUsage();
      return 0;
    }
    std::cerr << "korvane-desktop: unknown argument " << arg << " (try --help)\n";
    return 2;
  }

  // 1. The application: window-state persistence and the bridge commands.
  initHttpClientLibrary();
  AppConfig config;
  WindowStatePersistence windowState;
  // The HTTP library is initialised above, before the pool exists, because its global set-up
  // should precede other threads.
  WorkerPool pool(WORKER_THREADS);
  Bridge bridge(config, pool);

  // 2. Configuration and bundle table on a helper thread with an 8 MiB stack.
  Prepared prepared;
  const std::function<void()> work = [&prepared] {
    // An exception must not leave the thread's start function, where no caller could catch it, so
    // it becomes an error text. The runner joins the thread, so prepared can be read afterwards
    // without a lock.
    try {
      prepared = prepare();
    } catch (const std::exception& error) {
      prepared.error = error.what();
    }
  };
  if (!runOnThreadWithStack(HELPER_STACK_BYTES, work)) {
    std::cerr << "unable to create thread with 8MiB stack\n";
    return FATAL_EXIT_STATUS;
  }
  // The bundle is tested too, since an exception may carry an empty text and leave error empty.
  if (!prepared.error.empty() || !prepared.bundle) {
    std::cerr << "korvane-desktop: " << prepared.error << "\n";
    return FATAL_EXIT_STATUS;
  }
  config = prepared.config;
  const DocumentBundle& bundle = *prepared.bundle;
  windowState.attach(config.windowStatePath());

  // 3. Build and run the application: the window `main` on index.html.
  std::unique_ptr<WebViewApp> app = createWebViewApp();
  std::string error;
  if (!app->init(error)) {
    std::cerr << "error while running Korvane: " << error << "\n";
    return FATAL_EXIT_STATUS;
  }
  std::unique_ptr<TestDriver> driver;
  if (TestDriver::enabled()) driver = std::make_unique<TestDriver>(*app);

  WindowSpec spec;
  spec.window = config.window;
  // A first start has no saved geometry, so placementFor then receives nullopt along with the
  // configured window and the current monitors.
  spec.placement = placementFor(windowState.restore(config.window.label), config.window, app->monitors());
  spec.startUri = std::string(BUNDLE_ORIGIN) + "/" + config.window.firstDocument;
  spec.dataDir = config.dataDir;
  spec.cacheDir = config.cacheDir;
  spec.downloadsWithoutDialog = driver != nullptr;

  WebViewHandlers handlers;
  handlers.serveDocument = [&bundle](const std::string& path) { return bundle.serve(path); };
  handlers.onBridgeMessage = [&bridge, &app](const std::string& command, const std::string& sender,
                                             BridgeReply reply) {
    bridge.handle(command, sender, *app, std::move(reply));
  };
  handlers.onClosing = [&windowState, &config, &driver](const WindowGeometry& geometry) {
    windowState.save(config.window.label, geometry);
    if (driver) driver->closing(geometry);
  };
  // These two handlers use driver without a test, so they are set only when it exists; onClosing
  // is needed in both cases and tests it itself.
  if (driver) {
    handlers.onLoadFinished = [&driver](const std::string& uri) { driver->loadFinished(uri); };
    handlers.onDownloadFinished = [&driver](const std::string& path) { driver->downloadFinished(path); };
  }

  if (!app->openWindow(spec, std::move(handlers), error)) {
    std::cerr << "error while running Korvane: " << error << "\n";
    return FATAL_EXIT_STATUS;
  }
  if (driver) driver->start();

  // 4. Until the window closes. Checks still in flight then end before the
  // window they would answer goes away.
  const int status = app->run();
  // Locals are destroyed in reverse order, so app would go before bridge and pool. Stopping both
  // here, while app still exists, keeps late replies from reaching a destroyed window.
  bridge.cancelAll();
  pool.shutdown();
  return status;
}

}  // namespace korvane::host
