#include "server/app.h"

#include <cstdio>

#include "http/listener.h"
#include "http/router.h"
#include "http/static_files.h"
#include "server/routes.h"
#include "server/services.h"

namespace korvane::server {

struct App::Impl {
  Services services;
  Router router;
  std::unique_ptr<StaticFiles> files;
  std::unique_ptr<HttpListener> listener;

  explicit Impl(ServerConfig config) : router(config.publicOrigin) { services.config = std::move(config); }
};

App::App(ServerConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

App::~App() = default;

bool App::open(std::string& error) {
  Services& s = impl_->services;
  const ServerConfig& config = s.config;
  if (!initCrypto()) {
    error = "libsodium cannot be initialised";
    return false;
  }
  size_t connections = static_cast<size_t>(config.workerThreads);
  if (!s.stores.open({.databaseUrl = config.databaseUrl, .stateDir = config.stateDir}, connections, error)) {
    return false;
  }
  s.identityBackend = s.stores.acquire()->backendName();
  s.passwords = std::make_unique<PasswordHasher>(config.passwordMemLimitBytes, config.passwordOpsLimit);

  impl_->files = std::make_unique<StaticFiles>(config.clientDir);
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

  ListenerConfig listen;
  listen.address = config.listenAddress;
  listen.port = config.port;
  listen.workerThreads = config.workerThreads;
  listen.bodyLimit = config.savePayloadLimit + config.smallBodyLimit;
  listen.trustProxy = config.trustProxy;
  listen.accessLog = config.accessLog;
  impl_->listener = std::make_unique<HttpListener>(listen, [&router](const Request& req) { return router.handle(req); });
  return impl_->listener->open(error);
}

std::string App::url() const {
  const std::string& address = impl_->services.config.listenAddress;
  bool v6 = address.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(impl_->listener->port());
}

void App::run() { impl_->listener->run(); }

void App::stop() { impl_->listener->stop(); }

}  // namespace korvane::server
