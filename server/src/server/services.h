// What every handler may use: the settings, the store connections, the
// password hasher and the name of the identity back end.
#pragma once

#include <memory>
#include <string>

#include "auth/crypto.h"
#include "server/config.h"
#include "server/store_pool.h"

namespace korvane::server {

struct Services {
  ServerConfig config;
  StorePool stores;
  std::unique_ptr<PasswordHasher> passwords;
  std::string identityBackend;  // "sqlite" or "postgresql"
};

}  // namespace korvane::server
