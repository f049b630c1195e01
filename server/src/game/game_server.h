// Dedicated multiplayer: the sessions the server hosts over the /game
// WebSocket (protocol 6). Each session is a lobby (its definition, the
// players and their seats) and, once started, one engine instance that owns
// the shared shift as its session authority: it ticks on the server's clock,
// applies each player's ACTION through the engine's operation runner from
// that player's own station, and sends every seated player the view of their
// station several times a second.
//
// GameServer knows no sockets and no threads: the transport (game_host.h)
// calls it from its one thread, so one engine is only ever touched by one
// thread. Peers are the transport's connections.
//
//   GameServer games(config, [&](DedicatedSession s) { saver.save(s); }, [&](std::string c) { saver.drop(c); });
//   games.restore(store->listDedicatedSessions(), nowMs());
//   games.onOpen(peer);                        // a signed-in account connected
//   games.onMessage(peer, text, nowMs());      // one WebSocket text message
//   games.setStepMs(250);
//   games.tick(nowMs());                       // every 250 ms
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

namespace korvane::server {

inline constexpr int GAME_PROTOCOL_VERSION = 6;

struct PlayerIdentity {
  std::string accountId;
  std::string displayName;
  std::string loginSessionId;  // the sign-in the socket was opened with; the socket lasts no longer
};

// One connection as the session logic sees it.
class GamePeer {
 public:
  virtual ~GamePeer() = default;
  /** Queued behind earlier messages. */
  virtual void send(std::string text) = 0;
  /** A view: replaces an older view that has not left yet. */
  virtual void sendView(std::string text) = 0;
  /** Ends the connection (after what is queued, when it can). */
  virtual void close() = 0;

  PlayerIdentity who;
  // Set by GameServer while the peer is attached to a session.
  std::string sessionCode, playerId;
};

struct GameServerConfig {
  std::string catalogueText;  // empty: multiplayer sessions cannot start
  int64_t saveIntervalMs = 5000;
  int64_t viewIntervalMs = 500;
  int maxSessions = 2000;
  int maxPlayersPerSession = 32;
  // One account cannot fill the table: it holds this many sessions (lobbies
  // and running shifts) at once, and a lobby nobody is connected to is
  // dropped after lobbyIdleMs (counted from the restart for a restored one).
  int maxSessionsPerAccount = 3;
  int64_t lobbyIdleMs = 10 * 60 * 1000;
};

struct GameCounters {
  size_t sessions = 0, runningSessions = 0, connectedPlayers = 0;
};

class GameServer {
 public:
  using SaveSession = std::function<void(DedicatedSession)>;
  using DropSession = std::function<void(std::string code)>;

  GameServer(GameServerConfig config, SaveSession save, DropSession drop);
  ~GameServer();
  GameServer(const GameServer&) = delete;
  GameServer& operator=(const GameServer&) = delete;

  /** Takes back the stored sessions; running ones resume from their saved shift. */
  void restore(const std::vector<DedicatedSession>& stored, int64_t nowMs);

  void onOpen(GamePeer& peer);
  /**
   * One text message; anything but a protocol 6 envelope is dropped. Never
   * throws: a request that fails inside is answered ERROR with its requestId.
   */
  void onMessage(GamePeer& peer, std::string_view text, int64_t nowMs);
  void onClose(GamePeer& peer, int64_t nowMs);
  /** The main step of every running session; views and saves when due. */
  void tick(int64_t nowMs);
  /** How often tick() is called: views and saves are counted in steps. */
  void setStepMs(int64_t ms);
  /** Saves every session now (at shutdown). */
  void saveAll(int64_t nowMs);

  GameCounters counters() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::server
