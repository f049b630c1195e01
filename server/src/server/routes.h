// Each folder adds its endpoints to the router here.
#pragma once

#include "http/router.h"
#include "server/services.h"

namespace korvane::server {

// /ready, /api/auth/..., /api/profile
void registerAuthRoutes(Router& router, Services& services);
// /api/cloud-saves
void registerSaveRoutes(Router& router, Services& services);
// /api/owner/...
void registerOwnerRoutes(Router& router, Services& services);
// /game
void registerGameRoutes(Router& router, Services& services);
// /geo/osrm/..., /geo/photon/...
void registerGeoRoutes(Router& router, Services& services);

}  // namespace korvane::server
