// The dedicated multiplayer endpoint. Shared shifts over the /game WebSocket
// live in this folder: the listener will hand an upgrade request on /game to
// a session here before it reaches the worker pool. Until then /game answers
// every request, upgrade or not, with a JSON 501.
#include "server/routes.h"

namespace korvane::server {

void registerGameRoutes(Router& router, Services&) {
  router.add("GET", "/game", 0, [](const Request&, const PathParams&) {
    return errorResponse(501, "Multiplayer is not available on this server yet.");
  });
}

}  // namespace korvane::server
