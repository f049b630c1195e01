// The /game endpoint: a WebSocket for signed-in players of this server's own
// pages. The upgrade is decided here (on a worker thread, as it reads the
// store) and the socket handed to the game host; a plain GET is told to
// upgrade.
#include "game/game_routes.h"

#include "auth/login_session.h"
#include "server/routes.h"

namespace korvane::server {

namespace {

std::string lowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The browser's Origin must be this server's: the public origin when one is
// set, else the scheme and Host of the request itself (as for HTTP writes).
bool sameOrigin(const Request& req, const std::string& publicOrigin) {
  const std::string* origin = req.header("origin");
  if (!origin) return true;  // not a browser: the cookie alone decides
  std::string expected = publicOrigin;
  if (expected.empty()) {
    const std::string* host = req.header("host");
    if (!host) return false;
    expected = std::string(req.secure ? "https://" : "http://") + *host;
  }
  return lowerCase(*origin) == lowerCase(expected);
}

}  // namespace

void registerGameRoutes(Router& router, Services&) {
  router.add("GET", "/game", 0, [](const Request&, const PathParams&) {
    Response res = errorResponse(426, "Connect to /game with a WebSocket.");
    res.setHeader("Upgrade", "websocket");
    return res;
  });
}

std::optional<UpgradeDecision> decideGameUpgrade(const Request& req, Services& services, GameHost* host) {
  if (req.path != "/game") return std::nullopt;
  if (!sameOrigin(req, services.config.publicOrigin)) {
    return UpgradeDecision{errorResponse(403, "Cross-site request refused."), nullptr};
  }
  std::optional<SignedIn> who;
  {
    auto store = services.stores.acquire();
    who = authenticate(req, *store, services.config);
  }
  if (!who) return UpgradeDecision{errorResponse(401, "Sign in to continue."), nullptr};
  if (!host) return UpgradeDecision{errorResponse(503, "Multiplayer is not available on this server."), nullptr};
  PlayerIdentity identity{who->account.id, who->account.displayName.empty() ? "Operator" : who->account.displayName,
                          who->session.id};
  // The slot is held from here: dropped unused (the handshake never handed
  // over), it is given back with the decision.
  std::shared_ptr<GameHost::SocketSlot> slot = host->reserveSocket(identity);
  if (!slot) {
    return UpgradeDecision{errorResponse(429, "This account has " + std::to_string(services.config.gameSocketsPerAccount) +
                                                  " multiplayer connections open already. Close one (another tab "
                                                  "or window) and try again."),
                           nullptr};
  }
  return UpgradeDecision{std::nullopt,
                         [host, req, identity, slot](int fd) { host->adopt(fd, req, identity, slot); }};
}

std::function<std::vector<std::string>(const std::vector<std::string>&)> liveLoginSessionCheck(Services& services) {
  return [&services](const std::vector<std::string>& ids) {
    int64_t now = nowMs();
    auto store = services.stores.acquire();
    return store->liveSessionIds(ids, now, now - services.config.sessionIdleMs);
  };
}

}  // namespace korvane::server
