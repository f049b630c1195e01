// The server's settings, read from the environment with safe defaults.
//
//   std::string error;
//   auto config = configFromEnvironment(error);
//   if (!config) { std::cerr << error; return 2; }
//
// Every setting has a default that serves one player on this machine:
// 127.0.0.1:8080, SQLite in ./korvane-state, the client from the checkout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::server {

inline constexpr const char* SERVER_VERSION = "2.6.0";

struct ServerConfig {
  std::string listenAddress = "127.0.0.1";  // KORVANE_LISTEN_ADDRESS
  uint16_t port = 8080;                     // PORT (0: any free port)
  std::string stateDir = "./korvane-state"; // KORVANE_STATE_DIR (the SQLite file lives here)
  std::string databaseUrl;                  // KORVANE_DATABASE_URL (empty: SQLite)
  std::string clientDir;                    // KORVANE_CLIENT_DIR (the client build output)
  std::string ownerSetupCode;               // QK_OWNER_SETUP_CODE (empty: no owner setup)
  std::string publicOrigin;                 // KORVANE_PUBLIC_ORIGIN, e.g. https://play.example.org
  bool trustProxy = false;                  // KORVANE_TRUST_PROXY=1: honour X-Forwarded-Proto/-For
  bool accessLog = true;                    // KORVANE_ACCESS_LOG=0 turns the access log off
  int workerThreads = 8;                    // KORVANE_WORKERS

  // Passwords (Argon2id): 46 MiB and one pass, the smallest memory cost
  // that keeps GPU guessing expensive while a sign-in stays fast. Lower values
  // are for tests only.
  uint64_t passwordMemLimitBytes = 46ull * 1024 * 1024;  // KORVANE_ARGON2_MEMLIMIT_KIB
  uint64_t passwordOpsLimit = 1;                         // KORVANE_ARGON2_OPSLIMIT

  // Login sessions.
  int64_t sessionIdleMs = 14ll * 24 * 3600 * 1000;      // KORVANE_SESSION_IDLE_SECONDS
  int64_t sessionAbsoluteMs = 30ll * 24 * 3600 * 1000;  // KORVANE_SESSION_MAX_SECONDS

  // Failed sign-in throttling.
  int64_t throttleWindowMs = 15ll * 60 * 1000;  // KORVANE_LOGIN_THROTTLE_WINDOW_MS
  int throttlePerAccount = 5;                   // failures per email within the window
  int throttlePerAddress = 20;                  // failures per remote address within the window

  // Dedicated multiplayer (/game).
  std::string catalogueFile;                    // KORVANE_CATALOGUE (the generated catalogue.json)
  int64_t gameSaveIntervalMs = 5000;            // KORVANE_GAME_SAVE_INTERVAL_MS: each running session saved this often
  int gameMessagesPerSecond = 30;               // KORVANE_GAME_MESSAGE_RATE: a client's steady message rate
  int gameMessageBurst = 60;                    // messages a client may send at once before it is cut off
  uint64_t gameMessageLimit = 64 * 1024;        // bytes; larger messages are dropped
  int maxGameSessions = 2000;                   // KORVANE_GAME_MAX_SESSIONS
  int gameTickMs = 250;                         // KORVANE_GAME_TICK_MS: real ms per 0.25 s main step (tests run faster)
  int gameSocketsPerAccount = 4;                // KORVANE_GAME_SOCKETS_PER_ACCOUNT: open /game sockets of one account
  int gameLobbiesPerAccount = 3;                // KORVANE_GAME_LOBBIES_PER_ACCOUNT: sessions (lobbies, running shifts) one account holds
  int64_t gameLobbyIdleMs = 10ll * 60 * 1000;   // KORVANE_GAME_LOBBY_IDLE_SECONDS: a lobby nobody is in is dropped after this

  // Per-address rate limits (token buckets in memory, keyed by the remote
  // address; behind a proxy set KORVANE_TRUST_PROXY so that is the client's).
  int geoRatePerSecond = 10;                    // KORVANE_GEO_RATE: geo requests a second, steady
  int geoBurst = 40;                            // KORVANE_GEO_BURST: geo requests at once
  int registerLimitPerHour = 10;                // KORVANE_REGISTER_LIMIT: new accounts an hour
  int geoThreads = 2;                           // KORVANE_GEO_THREADS: the geo services' own pool

  // Outside origins the client's pages may fetch from (map styles and tiles,
  // outside routing or search services), for the Content-Security-Policy.
  std::vector<std::string> extraOrigins = {"https://tiles.openfreemap.org"};  // KORVANE_EXTRA_ORIGINS

  // Request limits.
  uint64_t smallBodyLimit = 16 * 1024;          // auth, profile, owner requests
  uint64_t savePayloadLimit = 1024 * 1024;      // KORVANE_SAVE_PAYLOAD_LIMIT (bytes of payload JSON)
};

/** The default client directory compiled into the binary (the checkout's client/dist). */
std::string defaultClientDir();
/** The default catalogue compiled into the binary (the build's generated catalogue.json). */
std::string defaultCatalogueFile();

/** Reads the environment; nullopt with `error` set when a value is unusable. */
std::optional<ServerConfig> configFromEnvironment(std::string& error);

}  // namespace korvane::server
