// The desktop host's application configuration: the fixed settings of
// (product, version, the one window `main` and its sizes, the first
// document) plus the two things a player may set: the online origin (the
// game server the launcher checks and ENTER ONLINE opens) and, through XDG,
// the folder of `.window-state.json`.
//
//   Environment env = processEnvironment();
//   AppConfigResult built = buildAppConfig(env);
//   if (!built.ok()) { std::cerr << built.error; return 101; }
//   const AppConfig& config = *built.config;   // config.onlineOrigin, ...
//
// Where the values come from, first match wins:
//   onlineOrigin  $KORVANE_ONLINE_ORIGIN, else "onlineOrigin" in
//                 <configDir>/desktop.json, else http://127.0.0.1:8080
//   configDir     $XDG_CONFIG_HOME/korvane-control-centre, else
//                 $HOME/.config/korvane-control-centre
//   dataDir       $XDG_DATA_HOME/korvane-control-centre, else
//                 $HOME/.local/share/korvane-control-centre (the pages' local
//                 store: offline saves and settings)
//   cacheDir      $XDG_CACHE_HOME/korvane-control-centre, else
//                 $HOME/.cache/korvane-control-centre
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace korvane::host {

inline constexpr const char* PRODUCT_NAME = "Korvane Control Centre";
inline constexpr const char* APP_VERSION = "2.6.0";
inline constexpr const char* USER_AGENT = "KorvaneDesktop/2.6.0";
/** The folder name under the XDG config directory. */
inline constexpr const char* APP_FOLDER = "korvane-control-centre";
inline constexpr const char* WINDOW_STATE_FILE = ".window-state.json";
inline constexpr const char* SETTINGS_FILE = "desktop.json";
/** The game server that scripts/run (and the packaged service) serves. */
inline constexpr const char* DEFAULT_ONLINE_ORIGIN = "http://127.0.0.1:8080";
/** What open_online appends to the origin. */
inline constexpr const char* ONLINE_CLIENT_PATH = "/?desktop=1&clientVersion=2.6.0";

struct WindowConfig {
  std::string label = "main";
  std::string title = "Korvane: Control Centre";
  int width = 1600;
  int height = 950;
  int minWidth = 1100;
  int minHeight = 700;
  /** Relative to the bundle's root. */
  std::string firstDocument = "index.html";
};

struct AppConfig {
  std::string productName = PRODUCT_NAME;
  std::string version = APP_VERSION;
  WindowConfig window;
  /** scheme://host[:port], no trailing slash. */
  std::string onlineOrigin = DEFAULT_ONLINE_ORIGIN;
  /** Where onlineOrigin came from, for the one start-up line. */
  std::string onlineOriginSource = "default";
  /** The per-user application folder (holds .window-state.json). */
  std::string configDir;
  /** Where the web view keeps the pages' local store (the offline saves). */
  std::string dataDir;
  std::string cacheDir;

  std::string windowStatePath() const { return configDir + "/" + WINDOW_STATE_FILE; }
  std::string onlineClientUrl() const { return onlineOrigin + ONLINE_CLIENT_PATH; }
};

/** Reads one environment variable; empty optional when unset. */
using Environment = std::function<std::optional<std::string>(const std::string&)>;
Environment processEnvironment();

struct AppConfigResult {
  std::optional<AppConfig> config;
  std::string error;
  bool ok() const { return config.has_value(); }
};

/**
 * Builds the configuration. Fails (with a one-line reason) when no config
 * folder can be named, when desktop.json exists but is not a JSON object
 * with a text `onlineOrigin`, or when the origin is not an http(s) origin.
 */
AppConfigResult buildAppConfig(const Environment& env);

/**
 * Checks and normalises an origin: http or https, a host, an optional port,
 * no user name or password, no query or fragment, and no path beyond "/".
 * Returns the origin without a trailing slash, or nullopt with `error` set.
 */
std::optional<std::string> normaliseOrigin(const std::string& text, std::string& error);

}  // namespace korvane::host
