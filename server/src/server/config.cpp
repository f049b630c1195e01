/*
 * Turns environment variables into a ServerConfig. Text settings are copied over the defaults one
 * by one, while numbers pass through integerSetting, which checks their range. An unset variable
 * leaves its default, and the first unusable value ends the reading with an error text that names
 * the variable. Times in seconds and memory in KiB are converted to the milliseconds and bytes the
 * config holds.
 */
#include "server/config.h"

#include <cstdlib>
#include <limits>
#include <sstream>

#include "http/browser_headers.h"

namespace korvane::server {

namespace {

// Keeps unset (nullopt) apart from set but empty (""), because some settings below treat the two
// differently.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// Accepts text only if the whole of it is a number within min and max, both included. `out` is
// written on success alone, so a failed call leaves the default in place.
bool parseInteger(const std::string& text, int64_t min, int64_t max, int64_t& out) {
  if (text.empty()) return false;
  size_t used = 0;
  try {
    long long value = std::stoll(text, &used, 10);
    // stoll stops at the first character it cannot use: "8080x" gives 8080 with 4 of 5 characters
    // used, and is refused here.
    if (used != text.size() || value < min || value > max) return false;
    out = value;
    return true;
  } catch (...) {
    // stoll throws when there is no number at all or when it does not fit in a long long; both
    // count as unusable.
    return false;
  }
}

/** Reads an integer setting into `out`; false with `error` when present but unusable. */
bool integerSetting(const char* name, int64_t min, int64_t max, int64_t& out, std::string& error) {
  auto text = env(name);
  // Empty counts as unset, so a line such as PORT= in a service file keeps the default.
  if (!text || text->empty()) return true;
  if (!parseInteger(*text, min, max, out)) {
    error = std::string(name) + " must be a whole number from " + std::to_string(min) + " to " +
            std::to_string(max);
    return false;
  }
  return true;
}

}  // namespace

// A build may compile in a path of its own; otherwise the path is relative to the directory the
// server is started from.
std::string defaultClientDir() {
#ifdef KORVANE_DEFAULT_CLIENT_DIR
  return KORVANE_DEFAULT_CLIENT_DIR;
#else
  return "./client/dist";
#endif
}

std::string defaultCatalogueFile() {
#ifdef KORVANE_DEFAULT_CATALOGUE
  return KORVANE_DEFAULT_CATALOGUE;
#else
  return "./data/catalogue.json";
#endif
}

// Starts from the defaults in ServerConfig and replaces what the environment sets. Fields not read
// here, such as throttlePerAccount and smallBodyLimit, keep their compiled values.
std::optional<ServerConfig> configFromEnvironment(std::string& error) {
  ServerConfig config;
  config.clientDir = defaultClientDir();
  config.catalogueFile = defaultCatalogueFile();
  if (auto v = env("KORVANE_CATALOGUE"); v && !v->empty()) config.catalogueFile = *v;
  if (auto v = env("KORVANE_LISTEN_ADDRESS"); v && !v->empty()) config.listenAddress = *v;
  if (auto v = env("KORVANE_STATE_DIR"); v && !v->empty()) config.stateDir = *v;
  // No test for empty, unlike the paths around it: an empty URL is a valid choice and means
  // SQLite.
  if (auto v = env("KORVANE_DATABASE_URL")) config.databaseUrl = *v;
  if (auto v = env("KORVANE_CLIENT_DIR"); v && !v->empty()) config.clientDir = *v;
  if (auto v = env("QK_OWNER_SETUP_CODE")) config.ownerSetupCode = *v;
  // Trailing slashes are removed, however many, because an origin as browsers send it has none and
  // would not compare equal.
  if (auto v = env("KORVANE_PUBLIC_ORIGIN")) {
    config.publicOrigin = *v;
    while (!config.publicOrigin.empty() && config.publicOrigin.back() == '/') config.publicOrigin.pop_back();
  }
  // Off unless asked for: only "1" or "true" turn it on, while "yes", "TRUE" or an empty value
  // turn it off.
  if (auto v = env("KORVANE_TRUST_PROXY")) config.trustProxy = (*v == "1" || *v == "true");
  // The other way round: only "0" or "false" turn the log off, and any other value leaves it on.
  if (auto v = env("KORVANE_ACCESS_LOG")) config.accessLog = !(*v == "0" || *v == "false");

  // Each number starts as its default in the unit of its variable, held in an int64_t so one
  // parser serves them all. With nothing set, the 46 MiB memory limit becomes 47,104 KiB here and
  // is multiplied back below. A new setting needs this line, a range check and a line that copies
  // it back.
  int64_t port = config.port;
  int64_t workers = config.workerThreads;
  int64_t memKiB = static_cast<int64_t>(config.passwordMemLimitBytes / 1024);
  int64_t ops = static_cast<int64_t>(config.passwordOpsLimit);
  int64_t idleSeconds = config.sessionIdleMs / 1000;
  int64_t maxSeconds = config.sessionAbsoluteMs / 1000;
  int64_t window = config.throttleWindowMs;
  int64_t payload = static_cast<int64_t>(config.savePayloadLimit);
  int64_t saveInterval = config.gameSaveIntervalMs;
  int64_t messageRate = config.gameMessagesPerSecond;
  int64_t maxSessions = config.maxGameSessions;
  int64_t tickMs = config.gameTickMs;
  int64_t geoRate = config.geoRatePerSecond;
  int64_t geoBurst = config.geoBurst;
  int64_t registerLimit = config.registerLimitPerHour;
  int64_t geoThreads = config.geoThreads;
  int64_t socketsPerAccount = config.gameSocketsPerAccount;
  int64_t lobbiesPerAccount = config.gameLobbiesPerAccount;
  int64_t lobbyIdleSeconds = config.gameLobbyIdleMs / 1000;
  // 366 days, or 31,622,400 seconds, so that a leap year still fits.
  constexpr int64_t YEAR_SECONDS = 366ll * 24 * 3600;
  // The chain stops at the first failure, so `error` describes one setting. The upper bounds also
  // protect the casts below: 65535 is the most a uint16_t port can hold, and the values cast to
  // int stay far within its range.
  if (!integerSetting("PORT", 0, 65535, port, error) ||
      !integerSetting("KORVANE_WORKERS", 1, 256, workers, error) ||
      !integerSetting("KORVANE_ARGON2_MEMLIMIT_KIB", 8, 4 * 1024 * 1024, memKiB, error) ||
      !integerSetting("KORVANE_ARGON2_OPSLIMIT", 1, 64, ops, error) ||
      !integerSetting("KORVANE_SESSION_IDLE_SECONDS", 60, YEAR_SECONDS, idleSeconds, error) ||
      !integerSetting("KORVANE_SESSION_MAX_SECONDS", 60, YEAR_SECONDS, maxSeconds, error) ||
      !integerSetting("KORVANE_LOGIN_THROTTLE_WINDOW_MS", 100, 24ll * 3600 * 1000, window, error) ||
      !integerSetting("KORVANE_SAVE_PAYLOAD_LIMIT", 1024, 64ll * 1024 * 1024, payload, error) ||
      !integerSetting("KORVANE_GAME_SAVE_INTERVAL_MS", 250, 10000, saveInterval, error) ||
      !integerSetting("KORVANE_GAME_MESSAGE_RATE", 1, 1000, messageRate, error) ||
      !integerSetting("KORVANE_GAME_MAX_SESSIONS", 1, 100000, maxSessions, error) ||
      !integerSetting("KORVANE_GAME_TICK_MS", 10, 1000, tickMs, error) ||
      !integerSetting("KORVANE_GEO_RATE", 1, 1000000, geoRate, error) ||
      !integerSetting("KORVANE_GEO_BURST", 1, 1000000, geoBurst, error) ||
      !integerSetting("KORVANE_REGISTER_LIMIT", 1, 1000000, registerLimit, error) ||
      !integerSetting("KORVANE_GEO_THREADS", 1, 64, geoThreads, error) ||
      !integerSetting("KORVANE_GAME_SOCKETS_PER_ACCOUNT", 1, 64, socketsPerAccount, error) ||
      !integerSetting("KORVANE_GAME_LOBBIES_PER_ACCOUNT", 1, 100, lobbiesPerAccount, error) ||
      !integerSetting("KORVANE_GAME_LOBBY_IDLE_SECONDS", 1, 7ll * 24 * 3600, lobbyIdleSeconds, error)) {
    return std::nullopt;
  }
  config.port = static_cast<uint16_t>(port);
  config.workerThreads = static_cast<int>(workers);
  config.passwordMemLimitBytes = static_cast<uint64_t>(memKiB) * 1024;
  config.passwordOpsLimit = static_cast<uint64_t>(ops);
  config.sessionIdleMs = idleSeconds * 1000;
  config.sessionAbsoluteMs = maxSeconds * 1000;
  config.throttleWindowMs = window;
  config.savePayloadLimit = static_cast<uint64_t>(payload);
  config.gameSaveIntervalMs = saveInterval;
  config.gameMessagesPerSecond = static_cast<int>(messageRate);
  // Has no variable of its own and follows the steady rate: 30 a second allows 60 at once, and a
  // rate of 100 allows 200.
  config.gameMessageBurst = static_cast<int>(messageRate * 2);
  config.maxGameSessions = static_cast<int>(maxSessions);
  config.gameTickMs = static_cast<int>(tickMs);
  config.geoRatePerSecond = static_cast<int>(geoRate);
  config.geoBurst = static_cast<int>(geoBurst);
  config.registerLimitPerHour = static_cast<int>(registerLimit);
  config.geoThreads = static_cast<int>(geoThreads);
  // Once set, the list replaces the default origins instead of adding to them. An empty value
  // therefore leaves none.
  if (auto v = env("KORVANE_EXTRA_ORIGINS")) {
    // Origins separated by spaces or commas; empty: this server only.
    config.extraOrigins.clear();
    std::string list = *v;
    // With commas turned into spaces, reading word by word splits on both, and "a, b" gives two
    // words with no empty one between.
    for (char& c : list) {
      if (c == ',') c = ' ';
    }
    std::istringstream words(list);
    for (std::string word; words >> word;) {
      auto origin = originOf(word);
      // The word must be exactly its own origin, so an entry with a path after the host is refused
      // rather than quietly shortened.
      if (!origin || *origin != word) {
        error = "KORVANE_EXTRA_ORIGINS: " + word.substr(0, 80) + " is not an origin such as https://tiles.example.org";
        return std::nullopt;
      }
      config.extraOrigins.push_back(*origin);
    }
  }
  config.gameSocketsPerAccount = static_cast<int>(socketsPerAccount);
  config.gameLobbiesPerAccount = static_cast<int>(lobbiesPerAccount);
  // Given in seconds and kept in milliseconds: 600 becomes 600,000.
  config.gameLobbyIdleMs = lobbyIdleSeconds * 1000;
  return config;
}

}  // namespace korvane::server
