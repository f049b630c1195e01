// The /game WebSocket transport: one thread runs every game connection and
// the 250 ms main step of every session (GameServer is called from it only).
// The HTTP listener checks the upgrade request (sign-in cookie, Origin) and
// hands the connected socket over with adopt().
//
// Each connection has one write in flight; messages queue behind it (a
// connection whose queue passes its limit is cut off) and views wait in one
// slot where a newer view replaces an unsent older one, so a slow client
// never holds up a session or grows the server's memory. Messages larger than
// the limit are dropped; a client that sends faster than its token bucket
// allows is disconnected.
//
// Each account has a few sockets at most (reserveSocket, at the upgrade).
// About once a second a watcher thread asks which of the sockets' login
// sessions still hold (one store query for all of them) and closes the
// sockets of any that has ended with close code 4401 "signed-out".
//
// This is the second translation unit that includes Boost.Beast.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/game_server.h"
#include "http/http.h"

namespace korvane::server {

struct GameHostConfig {
  uint64_t messageLimit = 64 * 1024;      // larger messages are dropped
  uint64_t hardMessageLimit = 1 << 20;    // larger ones end the connection
  uint64_t sendQueueLimit = 4 << 20;      // bytes of queued messages before a client is cut off
  int messagesPerSecond = 30;
  int messageBurst = 60;
  int tickMs = 250;
  int idleTimeoutSeconds = 30;            // pings keep a live connection open
  // permessage-deflate, when the client offers it (browsers do): views are
  // mostly what the previous view said, and with the previous messages kept
  // as the compression window they shrink to a small fraction on the wire.
  bool deflate = true;
  int deflateLevel = 1;                   // zlib level: speed over the last few bytes
  int socketsPerAccount = 4;              // open sockets of one account at once
  // Of the login session ids given, those still in force (called off the
  // game thread, once per round for every socket); unset: never checked.
  std::function<std::vector<std::string>(const std::vector<std::string>&)> liveLoginSessions;
  int signInCheckMs = 1000;
};

// The WebSocket close code of a socket whose sign-in has ended.
inline constexpr uint16_t CLOSE_SIGNED_OUT = 4401;

// How late each main step ran, for the load bench and the owner's eyes.
struct TickStats {
  uint64_t ticks = 0;
  double p50LatenessMs = 0, p99LatenessMs = 0, maxLatenessMs = 0;
  double meanStepMs = 0;      // time spent in GameServer::tick
  double threadCpuShare = 0;  // CPU time of the game thread (steps, views, compression, sockets) per wall time
  uint64_t bytesSent = 0;     // WebSocket payload bytes written (before compression)
  uint64_t viewsReplaced = 0; // views dropped for a newer one before they left
};

class GameHost {
 public:
  GameHost(GameServer& server, GameHostConfig config);
  ~GameHost();
  GameHost(const GameHost&) = delete;
  GameHost& operator=(const GameHost&) = delete;

  void start();
  /** Saves every session, closes every connection and joins the thread. */
  void stop();
  // A place among one account's open sockets, held from the upgrade's
  // acceptance until the socket ends (or until dropped unused).
  class SocketSlot;
  /** From any thread: a place for another socket of `who`, or null when the account has its limit open. */
  std::shared_ptr<SocketSlot> reserveSocket(const PlayerIdentity& who);
  /** From any thread: serves the socket `fd`, whose upgrade request was accepted, for `who`. */
  void adopt(int fd, const Request& upgrade, PlayerIdentity who, std::shared_ptr<SocketSlot> slot = nullptr);
  /** Counters since the last reset (reset clears them). */
  TickStats stats(bool reset = false);

  struct Impl;  // the io_context, the connections and the step timer

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace korvane::server
