// Fuzzes the /game message handler on a live session. Two signed-in players
// hold a started shared shift (the holder at the call desk, a colleague at
// the dispatch desk); each input line is one WebSocket text message, sent by
// the holder, or by the colleague when the line starts with '>'. "$CODE" in
// a message becomes the session's code; a line "!" (or ">!") is that
// player's socket closing. After the messages the session runs
// one main step, as the game thread would.
//
//   {"protocolVersion":6,"type":"ACTION","requestId":"r1","payload":{"action":"TAKE_CALL","data":{"incidentId":"AMB-01001"}}}
//   >{"protocolVersion":6,"type":"RESYNC_REQUEST"}
//
// The session is made and started once; it lives on between inputs (starting
// an engine per input costs more than the messages do) and is made again
// when an input ended it, left it or the shift ran out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "auth/crypto.h"
#include "game/game_server.h"
#include "korvane/json.h"
#include "server/config.h"

namespace {

using namespace korvane::server;
using korvane::Json;

constexpr std::size_t MAX_MESSAGES = 16;
constexpr std::int64_t STEP_MS = 250;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz: %s\n", what.c_str());
  std::abort();
}

class FakePeer final : public GamePeer {
 public:
  explicit FakePeer(std::string accountId, std::string name) {
    who.accountId = std::move(accountId);
    who.displayName = std::move(name);
  }
  // Every message the server sends is a JSON object of protocol 6.
  void send(std::string text) override {
    check(text);
    last = std::move(text);
  }
  void sendView(std::string text) override { check(text); }
  void close() override { closed = true; }

  static void check(const std::string& text) {
    auto parsed = korvane::parseJson(text, 256);
    if (!parsed || !parsed->is_object() || !parsed->contains("type")) fail("the server sent a broken message: " + text.substr(0, 300));
  }

  std::string last;
  bool closed = false;
};

Json station(const std::string& id, const Json& roles, const Json& permissions) {
  return {{"id", id},         {"name", id + " desk"},    {"services", {"AMBULANCE"}},
          {"roles", roles},   {"geography", {"ALL"}},    {"resourceIds", {"*"}},
          {"talkgroups", {"*"}}, {"visibilityMode", "AUTHORISED_SERVICES"}, {"permissions", permissions}};
}

std::string envelope(const std::string& type, const Json& payload) {
  return Json{{"protocolVersion", GAME_PROTOCOL_VERSION}, {"type", type}, {"requestId", "setup"}, {"payload", payload}}
      .dump();
}

struct Live {
  std::unique_ptr<GameServer> games;
  FakePeer holder{"account-holder", "Alice"};
  FakePeer colleague{"account-colleague", "Bob"};
  std::string code;
  std::int64_t now = 1767225600000;

  static const std::string& catalogueText() {
    static const std::string text = [] {
      std::ifstream in(defaultCatalogueFile(), std::ios::binary);
      std::stringstream read;
      read << in.rdbuf();
      if (read.str().empty()) fail("no catalogue at " + defaultCatalogueFile());
      return read.str();
    }();
    return text;
  }

  bool alive() const {
    if (!games || code.empty() || holder.sessionCode != code || colleague.sessionCode != code) return false;
    GameCounters c = games->counters();
    return c.sessions == 1 && c.runningSessions == 1;
  }

  void start() {
    holder = FakePeer("account-holder", "Alice");
    colleague = FakePeer("account-colleague", "Bob");
    GameServerConfig config;
    config.catalogueText = catalogueText();
    config.maxSessions = 4;
    games = std::make_unique<GameServer>(config, [](DedicatedSession) {}, [](std::string) {});
    games->setStepMs(STEP_MS);
    games->onOpen(holder);
    games->onOpen(colleague);
    Json definition = {
        {"name", "Fuzz Room"},
        {"disconnectPolicy", "AI_TAKEOVER"},
        {"privateServiceInformation", true},
        {"stationAssignmentMode", "PLAYER_CLAIM"},
        {"gatewayEnabled", false},
        {"stations",
         {station("AMB-CALL", {"CALL_HANDLING"}, {"VIEW_INCIDENTS", "ANSWER_CALLS", "UPDATE_CAD", "VIEW_HOSPITALS"}),
          station("AMB-DISPATCH", {"DISPATCH"},
                  {"VIEW_INCIDENTS", "UPDATE_CAD", "DISPATCH_AMBULANCE", "ACK_RADIO", "VIEW_HOSPITALS"})}}};
    games->onMessage(holder, envelope("CREATE_SESSION", {{"definition", definition}, {"shiftMinutes", 30}}), now);
    auto created = korvane::parseJson(holder.last);
    if (!created || !created->contains("payload") || !(*created)["payload"].contains("sessionCode")) {
      fail("cannot create the session: " + holder.last);
    }
    code = (*created)["payload"]["sessionCode"].get<std::string>();
    games->onMessage(colleague, envelope("JOIN_SESSION", {{"sessionCode", code}}), now);
    games->onMessage(holder, envelope("CLAIM_STATION", {{"stationId", "AMB-CALL"}}), now);
    games->onMessage(colleague, envelope("CLAIM_STATION", {{"stationId", "AMB-DISPATCH"}}), now);
    games->onMessage(holder, envelope("START_SESSION", Json::object()), now);
    if (!alive()) fail("cannot start the session: " + holder.last);
  }
};

std::string withCode(std::string_view line, const std::string& code) {
  std::string text(line);
  for (size_t at = text.find("$CODE"); at != std::string::npos; at = text.find("$CODE", at + code.size())) {
    text.replace(at, 5, code);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Live live;
  if (!live.alive()) live.start();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::size_t n = 0; n < MAX_MESSAGES && !text.empty(); ++n) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    FakePeer* peer = &live.holder;
    if (!line.empty() && line.front() == '>') {
      peer = &live.colleague;
      line.remove_prefix(1);
    }
    if (line == "!") {
      // The socket dropped; the player may come back with JOIN_SESSION.
      live.games->onClose(*peer, live.now);
      continue;
    }
    live.games->onMessage(*peer, withCode(line, live.code), live.now);
  }
  live.now += STEP_MS;
  live.games->tick(live.now);
  return 0;
}
