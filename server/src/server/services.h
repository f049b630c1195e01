// What every handler may use: the settings, the store connections, the
// password hasher, the name of the identity back end and the per-address
// rate limits.
#pragma once

#include <memory>
#include <string>

#include "auth/crypto.h"
#include "http/rate_limit.h"
#include "server/config.h"
#include "server/store_pool.h"

namespace korvane::server {

struct Services {
  ServerConfig config;
  StorePool stores;
  std::unique_ptr<PasswordHasher> passwords;
  std::string identityBackend;  // "sqlite" or "postgresql"
  std::unique_ptr<RateLimiter> registrations;  // new accounts per address
  std::unique_ptr<RateLimiter> geoRequests;    // /geo requests per address
};

}  // namespace korvane::server
