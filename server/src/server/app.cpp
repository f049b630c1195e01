/*
 * Assembles the server and runs it. open() builds the parts in order of need: crypto, store
 * connections, password hasher and rate limiters, routes, multiplayer, and the listener last. A
 * request then goes from the listener through the router's header checks to a handler or the
 * static files, and the session cookie step runs on the answer. Multiplayer is optional: without a
 * catalogue its pointers stay null, and the code that uses them tests for that. run(), stop() and
 * url() use the listener, so open() must have succeeded first.
 */
#include "server/app.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "game/game_host.h"
#include "game/game_routes.h"
#include "game/game_server.h"
#include "game/session_saver.h"
#include "auth/login_session.h"
#include "http/browser_headers.h"
#include "http/listener.h"
#include "http/router.h"
#include "http/static_files.h"
#include "server/routes.h"
#include "server/services.h"

namespace korvane::server {

// Members are destroyed in reverse order, the listener first and the services last. Handlers and
// callbacks hold raw pointers and references to the members above them, so moving a declaration
// can leave them dangling.
struct App::Impl {
  Services services;
  Router router;
  std::unique_ptr<StaticFiles> files;
  // Dedicated multiplayer: the saver outlives the sessions, the sessions the host.
  std::unique_ptr<SessionSaver> saver;
  std::unique_ptr<GameServer> games;
  std::unique_ptr<GameHost> gameHost;
  std::unique_ptr<HttpListener> listener;

  // The router reads publicOrigin in the initialiser list, before the body moves the config away.
  explicit Impl(ServerConfig config) : router(config.publicOrigin) { services.config = std::move(config); }
};

App::App(ServerConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

// Defaulted here and not in the header, because unique_ptr needs the complete Impl to delete it.
App::~App() = default;

bool App::open(std::string& error) {
  Services& s = impl_->services;
  const ServerConfig& config = s.config;
  // libsodium has to be initialised before its other functions are used, so this comes first.
  if (!initCrypto()) {
    error = "libsodium cannot be initialised";
    return false;
  }
  // One store connection for each worker thread, as a handler takes one handle for its work.
  size_t connections = static_cast<size_t>(config.workerThreads);
  if (!s.stores.open({.databaseUrl = config.databaseUrl, .stateDir = config.stateDir}, connections, error)) {
    return false;
  }
  s.identityBackend = s.stores.acquire()->backendName();
  s.passwords = std::make_unique<PasswordHasher>(config.passwordMemLimitBytes, config.passwordOpsLimit);
  // A limit per hour becomes a refill per second: 10 an hour is about 0.0028, one new try every
  // 360 seconds after a burst of 10. Dividing by 3600.0 keeps the fraction; integer division would
  // give 0.
  s.registrations = std::make_unique<RateLimiter>(
      RateLimit{.perSecond = config.registerLimitPerHour / 3600.0, .burst = static_cast<double>(config.registerLimitPerHour)});
  s.geoRequests = std::make_unique<RateLimiter>(
      RateLimit{.perSecond = static_cast<double>(config.geoRatePerSecond), .burst = static_cast<double>(config.geoBurst)});

  impl_->files = std::make_unique<StaticFiles>(config.clientDir);
  // A missing client directory is only a warning, so the API can run alone.
  if (!impl_->files->available()) {
    std::fprintf(stderr, "korvane-server: client directory %s not found; only the API is served\n",
                 config.clientDir.c_str());
  }
  Router& router = impl_->router;
  registerAuthRoutes(router, s);
  registerSaveRoutes(router, s);
  registerOwnerRoutes(router, s);
  registerGameRoutes(router, s);
  registerGeoRoutes(router, s);
  router.setFallback([files = impl_->files.get()](const Request& req) { return files->serve(req); });
  // Runs on the headers of routes marked signIn. It takes its own store handle and gives it back
  // on return, before the handler asks for one.
  router.setSignInCheck([&s](const Request& req) {
    auto store = s.stores.acquire();
    return authenticate(req, *store, s.config).has_value();
  });

  // Must come before the upgrade handler below, which copies the gameHost pointer as it is at that
  // moment.
  if (!openGames(s, error)) return false;

  ListenerConfig listen;
  listen.address = config.listenAddress;
  listen.port = config.port;
  listen.workerThreads = config.workerThreads;
  listen.heavyThreads = config.geoThreads;
  // The listener's own limit equals that of the largest route, the save upload; lowering it would
  // block uploads that route allows.
  listen.bodyLimit = config.savePayloadLimit + config.smallBodyLimit;
  listen.trustProxy = config.trustProxy;
  listen.accessLog = config.accessLog;
  listen.answerHeaders = browserHeaders({.publicOrigin = config.publicOrigin, .extraOrigins = config.extraOrigins});
  impl_->listener = std::make_unique<HttpListener>(listen, [&router, &s](const Request& req) {
    Response res = router.handle(req);
    moveSessionCookie(req, res, s.config);
    return res;
  });
  impl_->listener->setRules([&router](const Request& req) { return router.rulesFor(req); },
                            [&router](const Request& req) { return router.checkHeaders(req); });
  // `host` is null when multiplayer is off, and decideGameUpgrade receives it as such.
  impl_->listener->setUpgradeHandler([&s, host = impl_->gameHost.get()](const Request& req) {
    return decideGameUpgrade(req, s, host);
  });
  return impl_->listener->open(error);
}

// Sets up multiplayer. True means ready or deliberately off, because a missing or empty catalogue
// does not stop the server; false means the store could not be opened.
bool App::openGames(Services& s, std::string& error) {
  const ServerConfig& config = s.config;
  std::string file = config.catalogueFile.empty() ? defaultCatalogueFile() : config.catalogueFile;
  std::ifstream in(file, std::ios::binary);
  std::stringstream catalogue;
  if (in) catalogue << in.rdbuf();
  if (!in || catalogue.str().empty()) {
    std::fprintf(stderr, "korvane-server: catalogue %s not found; multiplayer is off\n", file.c_str());
    return true;
  }
  // A store of its own, outside the pool, so saving sessions does not use up a connection meant
  // for requests.
  auto store = openStore({.databaseUrl = config.databaseUrl, .stateDir = config.stateDir}, error);
  if (!store) return false;
  // Has to be read before the store is moved into the saver on the next line.
  std::vector<DedicatedSession> stored = store->listDedicatedSessions();
  impl_->saver = std::make_unique<SessionSaver>(std::move(store));
  GameServerConfig games;
  games.catalogueText = catalogue.str();
  games.saveIntervalMs = config.gameSaveIntervalMs;
  games.maxSessions = config.maxGameSessions;
  games.maxSessionsPerAccount = config.gameLobbiesPerAccount;
  games.lobbyIdleMs = config.gameLobbyIdleMs;
  SessionSaver* saver = impl_->saver.get();
  impl_->games = std::make_unique<GameServer>(
      games, [saver](DedicatedSession record) { saver->save(std::move(record)); },
      [saver](std::string code) { saver->drop(std::move(code)); });
  // Stored sessions are put back before the host exists, so no player can connect before they are
  // there.
  impl_->games->restore(stored, nowMs());
  GameHostConfig host;
  host.messageLimit = config.gameMessageLimit;
  host.messagesPerSecond = config.gameMessagesPerSecond;
  host.messageBurst = config.gameMessageBurst;
  host.tickMs = config.gameTickMs;
  host.socketsPerAccount = config.gameSocketsPerAccount;
  host.liveLoginSessions = liveLoginSessionCheck(s);
  impl_->gameHost = std::make_unique<GameHost>(*impl_->games, host);
  return true;
}

TickStats App::gameTickStats(bool reset) {
  return impl_->gameHost ? impl_->gameHost->stats(reset) : TickStats{};
}

// An IPv6 address is put in brackets so that its colons are not taken for the port: ::1 with port
// 8080 gives [::1]:8080. The port comes from the listener, since a configured 0 means the system
// picks one.
std::string App::url() const {
  const std::string& address = impl_->services.config.listenAddress;
  bool v6 = address.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(impl_->listener->port());
}

// Blocks until stop() ends the listener. The host is stopped before the flush, so that the last
// session states are already with the saver when it writes them out.
void App::run() {
  if (impl_->gameHost) impl_->gameHost->start();
  impl_->listener->run();
  // Every session is saved before the server stops.
  if (impl_->gameHost) impl_->gameHost->stop();
  if (impl_->saver) impl_->saver->flush();
}

// Only ends the listener. The final saving happens in run() on its own thread, so the process must
// wait for run() to return.
void App::stop() { impl_->listener->stop(); }

}  // namespace korvane::server
