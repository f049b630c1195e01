// The HTTP/1.1 listener: accepts connections on one address and port, reads
// requests (keep-alive), runs the handler on a worker pool so that slow work
// (password hashing, the database) never stalls the network thread, writes
// the answers and logs one structured line per request.
//
//   HttpListener listener({.address = "127.0.0.1", .port = 0}, handler);
//   std::string error;
//   if (!listener.open(error)) { ... }
//   std::cout << listener.port();
//   std::thread t([&] { listener.run(); });   // until stop()
//   listener.stop(); t.join();
//
// One of the two translation units that include Boost.Beast (the other is the
// /game WebSocket, src/game/game_host.cpp, which takes upgraded sockets).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/http.h"

namespace korvane::server {

struct ListenerConfig {
  std::string address = "127.0.0.1";
  uint16_t port = 8080;  // 0: any free port
  int workerThreads = 4;
  uint64_t bodyLimit = 2 * 1024 * 1024;  // larger bodies are refused with 413
  uint32_t headerLimit = 16 * 1024;      // larger headers are refused with 431
  bool trustProxy = false;               // honour X-Forwarded-Proto / X-Forwarded-For
  bool accessLog = true;                 // one JSON line per request on stderr
};

using RequestHandler = std::function<Response(const Request&)>;

// What to do with a WebSocket upgrade request: answer it over HTTP (a
// refusal), or hand the connected socket to `take`, which then owns it.
struct UpgradeDecision {
  std::optional<Response> refusal;
  std::function<void(int fd)> take;
};
// Runs on the worker pool; nullopt when the path is not one it serves (the
// request then goes to the request handler as usual).
using UpgradeHandler = std::function<std::optional<UpgradeDecision>(const Request&)>;

class HttpListener {
 public:
  HttpListener(ListenerConfig config, RequestHandler handler);
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  /** Takes WebSocket upgrade requests (set before run()). */
  void setUpgradeHandler(UpgradeHandler handler);
  /** Binds and listens; false with `error` set when the address cannot be used. */
  bool open(std::string& error);
  /** The port actually bound (after open). */
  uint16_t port() const;
  /** Serves until stop(); then waits for handlers in flight. */
  void run();
  /** Stops accepting and ends run(); safe from any thread, and from a signal thread. */
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::server
