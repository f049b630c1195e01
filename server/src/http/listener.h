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
// Before a request's body is read, the rules handler (if set) says from the
// headers alone what the body may be, whether the request can be refused at
// once, and whether the handler's work is heavy: heavy work runs on a pool of
// its own (`heavyThreads`), so light requests never queue behind it. Every
// answer carries the browser headers of `answerHeaders` (unless the handler
// set them) and, over HTTPS, Strict-Transport-Security.
//
// One of the two translation units that include Boost.Beast (the other is the
// /game WebSocket, src/game/game_host.cpp, which takes upgraded sockets).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/http.h"

namespace korvane::server {

struct ListenerConfig {
  std::string address = "127.0.0.1";
  uint16_t port = 8080;  // 0: any free port
  int workerThreads = 4;
  int heavyThreads = 2;  // the pool for requests whose rules say heavy
  uint64_t bodyLimit = 2 * 1024 * 1024;  // larger bodies are refused with 413
  uint32_t headerLimit = 16 * 1024;      // larger headers are refused with 431
  bool trustProxy = false;               // honour X-Forwarded-Proto / X-Forwarded-For
  bool accessLog = true;                 // one JSON line per request on stderr
  // Set on every answer, errors included, unless the handler set that header.
  std::vector<std::pair<std::string, std::string>> answerHeaders;
};

using RequestHandler = std::function<Response(const Request&)>;

// What the headers alone decide about a request, before its body is read.
struct RequestRules {
  std::optional<Response> refusal;     // answer this at once; the body is not read
  std::optional<uint64_t> bodyLimit;   // below the listener's own; larger bodies get 413
  bool checkFirst = false;             // a body follows only after the header check passes
  bool heavy = false;                  // run the handler on the heavy pool
};
// Runs on the network thread: it must not block.
using RulesHandler = std::function<RequestRules(const Request& headersOnly)>;
// Runs on the worker pool for requests whose rules say checkFirst and that
// carry a body; a refusal is sent without reading the body.
using HeaderCheck = std::function<std::optional<Response>(const Request& headersOnly)>;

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
  /** Decides from the headers before a body is read (set before run()). */
  void setRules(RulesHandler rules, HeaderCheck check);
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
