// The /game upgrade check: Origin, then the sign-in cookie (a suspended
// account has no session), then the account's open sockets; the accepted
// socket goes to the game host, which keeps checking the sign-in through
// liveLoginSessionCheck.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "game/game_host.h"
#include "http/listener.h"
#include "server/services.h"

namespace korvane::server {

/** nullopt for any other path; `host` null when multiplayer is off (503). */
std::optional<UpgradeDecision> decideGameUpgrade(const Request& req, Services& services, GameHost* host);

/** For GameHostConfig::liveLoginSessions: one pooled-store query per round (as authenticate() judges a session). */
std::function<std::vector<std::string>(const std::vector<std::string>&)> liveLoginSessionCheck(Services& services);

}  // namespace korvane::server
