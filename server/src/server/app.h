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

#include "game/game_host.h"
#include "server/config.h"

namespace korvane::server {

struct Services;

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
  /** How late the multiplayer main step runs (the load bench reads it). */
  TickStats gameTickStats(bool reset = false);

 private:
  bool openGames(Services& services, std::string& error);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::server
