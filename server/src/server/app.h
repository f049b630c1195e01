// The game server assembled: settings, store connections, password hasher,
// the router with every endpoint and the static client, and the listener.
//
//   App app(config);
//   std::string error;
//   if (!app.open(error)) { ... }
//   std::cout << app.url();          // http://127.0.0.1:PORT
//   app.run();                       // until stop() from another thread
#pragma once

#include <memory>
#include <string>

#include "server/config.h"

namespace korvane::server {

class App {
 public:
  explicit App(ServerConfig config);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  /** Opens the store (applying migrations) and binds the port; false with `error` on failure. */
  bool open(std::string& error);
  /** http://ADDRESS:PORT with the port actually bound. */
  std::string url() const;
  void run();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::server
