// The /game upgrade check: Origin, then the sign-in cookie (a suspended
// account has no session); the accepted socket goes to the game host.
#pragma once

#include <optional>

#include "game/game_host.h"
#include "http/listener.h"
#include "server/services.h"

namespace korvane::server {

/** nullopt for any other path; `host` null when multiplayer is off (503). */
std::optional<UpgradeDecision> decideGameUpgrade(const Request& req, Services& services, GameHost* host);

}  // namespace korvane::server
