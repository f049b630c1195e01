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
  PlayerIdentity identity{who->account.id, who->account.displayName.empty() ? "Operator" : who->account.displayName};
  return UpgradeDecision{std::nullopt, [host, req, identity](int fd) { host->adopt(fd, req, identity); }};
}

}  // namespace korvane::server
