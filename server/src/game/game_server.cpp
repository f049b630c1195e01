// The lobby and the session authority of dedicated multiplayer.
#include "game/game_server.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

#include "auth/crypto.h"
#include "korvane/calls.h"
#include "korvane/ops.h"
#include "korvane/persist.h"
#include "korvane/session.h"
#include "korvane/station_view.h"
#include "game/view_round.h"

namespace korvane::server {
namespace {

using GJson = korvane::Json;  // insertion-ordered, as the engine writes it

// No 0/O, 1/I/L: codes are read aloud and typed.
constexpr std::string_view CODE_ALPHABET = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
// The alphabet above holds 31 symbols, so six of them make 31^6 = 887,503,681 possible codes;
// newCode draws again when a code is already in use.
constexpr size_t CODE_LENGTH = 6;
// The refusal text in readDefinition spells this limit out as 40, so the two must change together.
constexpr size_t MAX_STATIONS = 40;
// Counted in bytes, not characters: a name of 100 two-byte letters already fills it. It bounds
// text fields, request ids, station names and the stored player name.
constexpr size_t MAX_TEXT = 200;

// These words are sent to clients and written to the saved record, and restore compares against
// them. Respelling RUNNING would bring a stored running session back as a lobby. A session moves
// from LOBBY to RUNNING to ENDED, or straight from LOBBY to ENDED when it stands empty too long or
// its holder ends it.
constexpr const char* STATUS_LOBBY = "LOBBY";
constexpr const char* STATUS_RUNNING = "RUNNING";
constexpr const char* STATUS_ENDED = "ENDED";

// Digits come out lowest first, so each is put in front. 71 gives 'z' (35), then '1', hence "1z".
// The do-while makes 0 come out as "0" instead of an empty string.
std::string base36(uint64_t value) {
  const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.insert(out.begin(), digits[value % 36]);
    value /= 36;
  } while (value);
  return out;
}

// PREFIX-<ms in base 36>-<random below 10^9 in base 36>, as the client makes ids.
std::string newId(std::string_view prefix, int64_t nowMs) {
  // With prefix PLAYER and a time of 1000 ms the id begins "PLAYER-rs-", as 1000 = 27*36 + 28.
  // Nothing checks the id against those in use; two made in the same millisecond differ by the
  // random part.
  return std::string(prefix) + "-" + base36(static_cast<uint64_t>(nowMs)) + "-" +
         base36(randombytes_uniform(1000000000u));
}

// ASCII letters only, whatever the locale; other bytes pass unchanged. joinSession uses it so that
// a code typed in small letters matches the capitals of CODE_ALPHABET.
std::string upperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// At most `limit` bytes, ending on a character boundary: a cut never leaves
// half a UTF-8 sequence behind, which no JSON writer would accept.
std::string utf8Prefix(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte to be dropped, and the return above guarantees it exists. If it is
  // a continuation byte the cut falls inside a character, so the loop walks back to that
  // character's lead byte and drops it whole: "abc" plus a two-byte letter with limit 4 gives
  // "abc".
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// `text` with each byte that does not start a well-formed UTF-8 sequence
// (overlong, surrogate, past U+10FFFF, cut short) replaced by U+FFFD.
std::string validUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // Reads relative to i with no bounds check of its own; the loop below calls it for k > 0 only
    // once i + length is known to fit.
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    unsigned char lead = byte(0);
    // The lead byte's high bits give the sequence length. 0 marks a byte that cannot start one: a
    // stray continuation byte, or 0xF8 and above.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    bool ok = length > 0 && i + length <= text.size();
    // Keeps the lead byte's payload bits; the loop adds six more per continuation byte. E2 82 AC
    // gives 0x2, then 0x82, then 0x20AC. When length is 0 the value is meaningless, but ok is
    // already false by then.
    uint32_t point = length == 1 ? lead : length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
    for (size_t k = 1; ok && k < length; ++k) {
      ok = (byte(k) & 0xC0) == 0x80;
      point = (point << 6) | (byte(k) & 0x3Fu);
    }
    static constexpr uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    // A well-shaped sequence can still be refused. C0 AF decodes to 0x2F, which is below the 0x80
    // a two-byte form must reach, so it is overlong; surrogates D800 to DFFF and points past
    // 10FFFF fail here too.
    if (ok && length > 1) ok = point >= SMALLEST[length] && point <= 0x10FFFF && (point < 0xD800 || point > 0xDFFF);
    if (ok) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so good text right after a broken sequence survives: E2 82 41
      // becomes two replacement characters and then "A". A bad byte grows to three bytes, which is
      // why playerName cuts to length after this call and not before.
      ++i;
    }
  }
  return out;
}

// Empty or all-blank text makes both searches return npos, and the test on b then gives an empty
// string before e is used.
std::string trimmed(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  size_t e = text.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
}

// A refusal the player reads; thrown inside a request and answered as ERROR.
struct Refusal {
  // Sent to the player word for word. The type does not derive from std::exception, so onMessage
  // has a separate handler for it, while tick catches std::exception alone: code reached from step
  // must not throw a Refusal.
  std::string text;
};

// An explicit JSON null counts as absent, as does any field of a value that is not an object. The
// pointer leads into `object`, so it must not outlive it; do not pass a temporary.
const GJson* field(const GJson& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Absent or null gives nullopt, a wrong type or too many bytes throws, and an empty string comes
// back as empty text. assignStation relies on the difference: no stationId there means unseating
// the player.
std::optional<std::string> optText(const GJson& payload, const char* name) {
  const GJson* value = field(payload, name);
  if (!value) return std::nullopt;
  if (!value->is_string()) throw Refusal{std::string("Field ") + name + " must be text."};
  std::string text = value->get<std::string>();
  if (text.size() > MAX_TEXT) throw Refusal{std::string("Field ") + name + " is too long."};
  return text;
}

// Empty text is treated as missing, but blanks pass, so a caller that cares must trim the result
// itself, as joinSession does.
std::string needText(const GJson& payload, const char* name) {
  auto text = optText(payload, name);
  if (!text || text->empty()) throw Refusal{std::string("Missing field: ") + name + "."};
  return *text;
}

// The account's display name as the session shows it: the store's text is
// outside text too, and a name the JSON writer refuses would stop the shift.
std::string playerName(const GamePeer& peer) { return utf8Prefix(validUtf8(peer.who.displayName), MAX_TEXT); }

// A place in a session that outlives its connection. It is found again by accountId, while other
// clients know it by id. Nothing removes a player from a session before the session itself goes,
// so a returning account gets back its station and its holder role.
struct Player {
  std::string id, accountId, name, tokenHash;
  // Empty when unseated. claimStation and assignStation keep to at most one player per station;
  // Session::occupant returns the first match and relies on that.
  std::optional<std::string> stationId;
  bool holder = false;
  uint64_t viewSeq = 0;  // the last view sent to this player's station
  // Not owned, and null while disconnected. It pairs with the peer's own sessionCode and playerId:
  // attach sets both sides, while detach and endSession clear both. Changing one side alone breaks
  // the check in attachedPlayer.
  GamePeer* peer = nullptr;
};

// One lobby and, once started, its shift. The engine is null until startSession or restore builds
// it. Pointers returned by the lookups lead into the players vector, so adding a player can
// invalidate them.
struct Session {
  std::string code;
  std::string status = STATUS_LOBBY;
  SessionDefinition definition;
  int shiftMinutes = 20;
  std::string difficulty = "Standard";
  std::string demand = "Normal";
  std::vector<Player> players;
  std::unique_ptr<Engine> engine;
  // `revision` rises with each lobby broadcast and each ACTION request, refused ones included;
  // `authorityRevision` rises only when an action was applied and changed something. Both go out
  // with the views and are saved, so they carry on after a restart.
  uint64_t revision = 0, authorityRevision = 0;
  int64_t nextSaveMs = 0;  // 0: save at the next step
  uint64_t slot = 0;       // which of the host's steps carry this session's views and saves
  // A sentence shown with the lobby, written when a seated player drops from a running shift and
  // replaced or cleared when someone returns. It is not part of the saved record, so a restart
  // loses it.
  std::string notice;
  ViewCache views;  // the texts of the last view round
  int64_t emptySinceMs = 0;  // a lobby with nobody connected: since when (0: someone is)
  bool stepFailed = false;   // a step threw: said once in the log

  Player* player(std::string_view id) {
    for (auto& p : players) {
      if (p.id == id) return &p;
    }
    return nullptr;
  }
  Player* occupant(std::string_view stationId) {
    for (auto& p : players) {
      if (p.stationId && *p.stationId == stationId) return &p;
    }
    return nullptr;
  }
  Player* holder() {
    for (auto& p : players) {
      if (p.holder) return &p;
    }
    return nullptr;
  }
  bool anyoneConnected() const {
    for (const auto& p : players) {
      if (p.peer) return true;
    }
    return false;
  }
  // A missing mode counts as HOST_ASSIGN; players may seat themselves only under exactly
  // PLAYER_CLAIM.
  bool hostAssigns() const { return definition.stationAssignmentMode.value_or("HOST_ASSIGN") != "PLAYER_CLAIM"; }
};

// The real clock of a session's engine: the server's.
class ServerClock final : public RealClock {
 public:
  // Wall-clock time keeps its meaning across a restart, which steady_clock, with its unspecified
  // starting point, would not.
  std::int64_t nowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

// A reply echoes the request's id; messages the server sends unasked carry a null id, which is how
// a client can tell them apart.
GJson envelope(std::string_view type, const GJson& requestId, GJson payload) {
  return {{"protocolVersion", GAME_PROTOCOL_VERSION},
          {"type", type},
          {"requestId", requestId},
          {"payload", std::move(payload)}};
}

// The shared-shift actions: the operation that applies each and the data
// fields it passes on.
struct ActionRule {
  const char* action;
  const char* op;
  // A whitelist: applyAction copies these names out of the client's data and drops all other keys
  // before the engine sees them.
  std::vector<const char*> fields;
  // When true, applyAction demands a text incidentId, checks that the station may see that
  // incident, and compares revisions if the client sent one.
  bool namesIncident;
};

// Built on the first call and kept for the life of the program, so findAction may hand out
// pointers into it. ROUTE_999_CALL and TRANSFER_CALL share one operation; applyAction tells them
// apart by adding "kind", which is deliberately no listed field, so a client's own "kind" never
// gets through.
const std::vector<ActionRule>& actionRules() {
  static const std::vector<ActionRule> RULES{
      {"TAKE_CALL", "v20TakeCallLocal", {"incidentId"}, true},
      {"ASK_QUESTION", "askQuestion", {"incidentId", "key", "customText"}, true},
      {"ASK_FREE_QUESTION", "askFreeQuestion", {"incidentId", "text"}, true},
      {"END_CALL", "endCall", {"incidentId"}, true},
      {"SAVE_CAD", "saveCad",
       {"incidentId", "type", "priority", "patient", "age", "address", "cad", "serviceCad"}, true},
      {"DISPATCH_UNIT", "dispatchUnit", {"incidentId", "unitId"}, true},
      {"ACK_RADIO", "ackRadio", {"radioId"}, false},
      {"DECLARE_MAJOR", "declareMajorIncident", {"incidentId"}, true},
      {"CLOSE_CAD", "closeCad", {"incidentId"}, true},
      {"ROUTE_999_CALL", "v20RouteIncident", {"incidentId", "service"}, true},
      {"TRANSFER_CALL", "v20RouteIncident", {"incidentId", "service"}, true},
  };
  return RULES;
}

const ActionRule* findAction(std::string_view name) {
  for (const auto& rule : actionRules()) {
    if (name == rule.action) return &rule;
  }
  return nullptr;
}

}  // namespace

// The state behind GameServer: messages reach it through onMessage, time through tick. Nothing
// here takes a lock, so the calls must not overlap. Request handlers report a refusal by throwing
// Refusal; ACTION, once its player is found, answers its refusals in an ordinary reply instead.
struct GameServer::Impl {
  GameServerConfig config;
  SaveSession save;
  DropSession drop;
  // Keyed by session code. A peer remembers the code and not a pointer, so after an erase its next
  // lookup simply finds nothing.
  std::map<std::string, std::unique_ptr<Session>> sessions;
  uint64_t tickCount = 0;
  uint64_t sessionsStarted = 0;  // running sessions take the steps' slots in turn
  // Session periods are turned into whole numbers of steps by dividing by this, so a value that
  // differs from the real step length stretches or shrinks the view and save intervals.
  int64_t stepMs = 250;          // the host's main step

  Impl(GameServerConfig c, SaveSession s, DropSession d) : config(std::move(c)), save(std::move(s)), drop(std::move(d)) {}

  // ------------------------------------------------------------ sending ---

  static void sendTo(GamePeer* peer, std::string_view type, const GJson& requestId, GJson payload) {
    // A null peer is skipped, so callers can pass a disconnected player's pointer. The replace
    // handler swaps invalid UTF-8 for U+FFFD; the default handler would throw and the message
    // would be lost.
    if (peer) peer->send(envelope(type, requestId, std::move(payload)).dump(-1, ' ', false, GJson::error_handler_t::replace));
  }

  // Works on a copy: occupants are filled in from the players list for this one message, and the
  // stored definition is left alone. The players list therefore stays the one place that says who
  // sits where.
  GJson definitionJson(Session& s) {
    SessionDefinition shown = s.definition;
    for (auto& station : shown.stations) {
      Player* p = s.occupant(station.id);
      station.occupant = p ? Occupant{"PLAYER", p->name, p->id} : Occupant{"VACANT", "Vacant", std::nullopt};
    }
    return toJson(shown);
  }

  // Goes to everyone in the session, so it leaves out the account ids and token hashes that
  // lobbyRecord keeps for the store.
  GJson lobbyPayload(Session& s) {
    GJson players = GJson::array();
    for (const auto& p : s.players) {
      players.push_back({{"id", p.id},
                         {"name", p.name},
                         {"stationId", p.stationId ? GJson(*p.stationId) : GJson(nullptr)},
                         {"connected", p.peer != nullptr},
                         {"isHolder", p.holder}});
    }
    GJson payload = {{"definition", definitionJson(s)},
                     {"players", players},
                     {"sessionCode", s.code},
                     {"status", s.status}};
    if (!s.notice.empty()) payload["notice"] = s.notice;
    return payload;
  }

  // Call this after any change to seats, connections or stations. Desks are reviewed first, so
  // colleagues have already moved when the state goes out. The text is serialised once and shared
  // by all connected players, since nothing in it depends on the reader.
  void broadcastLobby(Session& s) {
    reviewDesks(s);
    ++s.revision;
    std::string text = envelope("LOBBY_STATE", nullptr, lobbyPayload(s)).dump(-1, ' ', false, GJson::error_handler_t::replace);
    for (auto& p : s.players) {
      if (p.peer) p.peer->send(text);
    }
    s.nextSaveMs = 0;  // the lobby changed: save at the next step
  }

  // Does nothing for a player who is disconnected, unseated or outside a running shift, so callers
  // can loop over all players. viewSeq moves only when a view really goes out; the first one after
  // seat() resets it carries 1.
  void sendView(Session& s, Player& p, ViewRound& round) {
    if (!p.peer || !p.stationId || s.status != STATUS_RUNNING) return;
    const SessionStation* station = s.definition.station(*p.stationId);
    if (!station) return;
    p.peer->sendView(round.message(*station, {s.revision, s.authorityRevision, ++p.viewSeq}));
  }

  // A round for a single player, used outside the regular schedule: after an action, a join, a
  // resync or a change of desk. Where several players need views, build one ViewRound and share
  // it, as startSession and step do.
  void sendViewNow(Session& s, Player& p) {
    if (!s.engine) return;
    ViewRound round(s.engine->state(), &s.views);
    sendView(s, p, round);
  }

  // Sent to connected players when the shift starts and to anyone who joins while it runs. An
  // unseated player gets it with a null stationId.
  void sessionStartedFor(Session& s, Player& p) {
    const SessionStation* station = p.stationId ? s.definition.station(*p.stationId) : nullptr;
    sendTo(p.peer, "SESSION_STARTED", nullptr,
           {{"definition", definitionJson(s)},
            {"stationId", station ? GJson(station->id) : GJson(nullptr)},
            {"shiftMinutes", s.shiftMinutes},
            {"difficulty", s.difficulty}});
  }

  // In a lobby the LOBBY_STATE broadcast is enough, so nothing is sent. In a running shift an
  // unseated player is told with null fields and gets no view; a seated one gets the new desk's
  // view at once.
  void stationReassigned(Session& s, Player& p) {
    if (s.status != STATUS_RUNNING) return;
    const SessionStation* station = p.stationId ? s.definition.station(*p.stationId) : nullptr;
    sendTo(p.peer, "STATION_REASSIGNED", nullptr,
           {{"stationId", station ? GJson(station->id) : GJson(nullptr)},
            {"stationName", station ? GJson(station->name) : GJson(nullptr)}});
    if (station) sendViewNow(s, p);
  }

  // --------------------------------------------------------- persistence ---

  GJson lobbyRecord(Session& s) {
    // The keys must match those read in GameServer::restore; a key renamed on one side falls back
    // to its default there. Connections are left out, as no socket survives a restart.
    GJson players = GJson::array();
    for (const auto& p : s.players) {
      players.push_back({{"id", p.id},
                         {"accountId", p.accountId},
                         {"name", p.name},
                         {"tokenHash", p.tokenHash},
                         {"stationId", p.stationId ? GJson(*p.stationId) : GJson(nullptr)},
                         {"holder", p.holder},
                         {"viewSeq", p.viewSeq}});
    }
    return {{"definition", toJson(s.definition)},
            {"shiftMinutes", s.shiftMinutes},
            {"difficulty", s.difficulty},
            {"demand", s.demand},
            {"revision", s.revision},
            {"authorityRevision", s.authorityRevision},
            {"players", players}};
  }

  // Writes the whole session, not a difference. Without a holder or a save callback it returns
  // early and leaves nextSaveMs as it was, so a pending save stays pending.
  void persist(Session& s, int64_t nowMs) {
    Player* holder = s.holder();
    if (!holder || !save) return;
    DedicatedSession record;
    record.code = s.code;
    record.holderAccountId = holder->accountId;
    record.status = s.status;
    record.lobbyJson = lobbyRecord(s).dump(-1, ' ', false, GJson::error_handler_t::replace);
    if (s.engine) record.shiftText = activeShiftText(s.engine->world());
    record.updatedAtMs = nowMs;
    save(std::move(record));
    // Readers test this value against 0 alone: a lobby then rests until its next change, while a
    // running shift also saves on the schedule that step works out.
    s.nextSaveMs = nowMs + config.saveIntervalMs;
  }

  // -------------------------------------------------------------- engine ---

  // The engine's copy of the definition: the lobby's stations with their
  // occupants, so its authority checks each desk as the lobby defines it.
  std::unique_ptr<Engine> makeEngine(Session& s, const std::string& shiftText, std::string& error) {
    // Empty shiftText prepares and starts a new shift; otherwise the saved one is recovered.
    // Failure returns null with a readable reason in `error`. The session's definition, minutes,
    // difficulty and demand must be set beforehand, since they are read here.
    if (config.catalogueText.empty()) {
      error = "Multiplayer is not available on this server.";
      return nullptr;
    }
    auto store = std::make_unique<MemoryStore>();
    SessionDefinition definition = s.definition;
    // The store is filled before Engine::create takes ownership of it; after that call the local
    // pointer is empty.
    store->set(SESSION_TEMPLATE_KEY, toJson(definition).dump());
    if (!shiftText.empty()) store->set(ACTIVE_SHIFT_KEY, shiftText);
    // Two 32-bit draws joined into one 64-bit seed, so each session gets its own run of chance.
    uint64_t seed = (static_cast<uint64_t>(randombytes_random()) << 32) | randombytes_random();
    auto made = Engine::create(config.catalogueText, {.seed = seed, .manualClockMs = std::nullopt},
                               std::make_unique<ServerClock>(), std::move(store));
    if (!made.engine) {
      error = "The shift could not be prepared.";
      return nullptr;
    }
    // The reference stays valid after the return at the end, because that moves the owning pointer
    // and not the engine.
    Engine& engine = *made.engine;
    engine.world().autosaveWrites = false;  // the server saves the session itself
    engine.world().sharedShiftAuthority = true;
    // front() needs at least one station: readDefinition refuses an empty list and restore skips
    // such a record. This is a starting value, as applyAction puts the acting player's station
    // here for each action.
    engine.world().state.workstationIdentity.stationId = definition.stations.front().id;
    engine.world().state.workstationIdentity.deskName = definition.stations.front().name;
    if (shiftText.empty()) {
      // The union of the stations' services in order of first appearance: desks with {AMBULANCE,
      // FIRE} and {FIRE, POLICE} give AMBULANCE, FIRE, POLICE.
      std::vector<std::string> services;
      for (const auto& station : definition.stations) {
        for (const auto& service : station.services) {
          if (std::find(services.begin(), services.end(), service) == services.end()) services.push_back(service);
        }
      }
      if (services.empty()) services.push_back("AMBULANCE");
      GJson prepared = engine.run("prepareCustom", {{"services", services},
                                                    {"demand", s.demand},
                                                    {"shiftLength", s.shiftMinutes},
                                                    {"difficulty", s.difficulty}});
      if (!getBool(prepared, "ok")) {
        error = getString(prepared, "error", "The shift could not be prepared.");
        return nullptr;
      }
      engine.run("startShift", GJson::object());
    } else {
      // Both tests are needed: a recovery that reports ok but leaves the shift stopped would be
      // ended by the very first step.
      GJson recovered = engine.run("recoverActiveShift", GJson::object());
      if (!getBool(recovered, "ok") || !engine.state().running) {
        error = "The saved shift could not be resumed.";
        return nullptr;
      }
    }
    // The authority must be running before any action is checked.
    if (!currentKernel(engine.world())) qkInitKernel(engine.world());
    // All desks share one clock, so a shift that comes up at any other speed is set back to 1.
    if (engine.state().speed != 1) engine.run("setSpeed", {{"speed", 1}});
    // The players staff the room: the colleagues wait to be called to a desk.
    for (auto& m : engine.world().state.controlStaff) standDown(m);
    engine.world().drainEffects();
    return std::move(made.engine);
  }

  // ------------------------------------------------------------ requests ---

  Session* attached(GamePeer& peer) {
    if (peer.sessionCode.empty()) return nullptr;
    auto it = sessions.find(peer.sessionCode);
    return it == sessions.end() ? nullptr : it->second.get();
  }

  // On return the session and the player are both set, so handlers use them without a test. The
  // peer comparison makes sure the seat still belongs to this very connection and not to a newer
  // one of the same account.
  Player* attachedPlayer(GamePeer& peer, Session*& session) {
    session = attached(peer);
    if (!session) throw Refusal{"Join a session first."};
    Player* p = session->player(peer.playerId);
    if (!p || p->peer != &peer) throw Refusal{"Join a session first."};
    return p;
  }

  // LEAVE passes true and gives up the station; a closed socket or a move to another session
  // passes false and keeps it. Either way the player stays listed, so the account can return. The
  // peer's fields are cleared before the early returns, which leaves it unattached in all cases.
  void detach(GamePeer& peer, bool releaseSeat) {
    Session* s = attached(peer);
    peer.sessionCode.clear();
    // Copied out first because the lookup below still needs it; the clear() that follows is there
    // because a moved-from string has unspecified content.
    std::string playerId = std::move(peer.playerId);
    peer.playerId.clear();
    if (!s) return;
    Player* p = s->player(playerId);
    if (!p || p->peer != &peer) return;
    // Must come before noteDisconnect: reviewDesks recognises an abandoned desk by an occupant
    // whose peer is null.
    p->peer = nullptr;
    if (releaseSeat && p->stationId) {
      p->stationId.reset();
    } else if (p->stationId && s->status == STATUS_RUNNING) {
      noteDisconnect(*s, *p);
    }
    broadcastLobby(*s);
  }

  // The seat is kept whatever the policy: the player's resume token brings
  // them back to it. Under AI_TAKEOVER a control-room colleague works the
  // desk meanwhile (reviewDesks); REDISTRIBUTE keeps the desk for its player
  // and leaves its calls to the others' desks as their stations allow.
  void noteDisconnect(Session& s, const Player& p) {
    // Sets the notice and leaves the sending to detach, whose broadcast follows.
    std::string station = p.stationId.value_or("");
    std::string policy = s.definition.disconnectPolicy.empty() ? "ASK_HOST" : s.definition.disconnectPolicy;
    if (policy == "AI_TAKEOVER") {
      // Run now so the names can go into the notice. The broadcast reviews the desks again, which
      // changes nothing, because seatColleague leaves a desk alone once the role is filled.
      reviewDesks(s);
      std::vector<std::string> names;
      if (s.engine) {
        for (const StaffMember* m : colleaguesAt(s, station)) names.push_back(m->name);
      }
      if (names.empty()) {
        s.notice = p.name + " disconnected; station " + station +
                   " is held for their return, but no AI colleague is free to work it.";
      } else {
        std::string who = names.front();
        for (size_t i = 1; i < names.size(); ++i) who += " and " + names[i];
        s.notice = p.name + " disconnected; AI colleague " + who + " is working station " + station +
                   " until they return.";
      }
    } else if (policy == "REDISTRIBUTE") {
      s.notice = p.name + " disconnected; station " + station +
                 " is held for their return. This server does not redistribute desks: the session holder may reassign it.";
    } else {
      s.notice = p.name + " disconnected; station " + station +
                 " is held for their return. The session holder may reassign it.";
    }
  }

  // ------------------------------------------------------- AI colleagues ---
  //
  // In a shared shift the desks are the players'. The engine's roster of
  // colleagues stands down at shift start (role OFFLINE), so no colleague
  // works a desk of its own or a desk nobody has claimed. Under AI_TAKEOVER a
  // desk whose player has dropped is worked by colleagues: one call handler
  // when the desk handles calls, one dispatcher when it dispatches. They act
  // through the engine's own colleague cycle from that desk's station, so the
  // kernel checks each answer and dispatch against the desk's permissions and
  // the journal records it under the desk. When the player is back (or the
  // desk is given to someone connected, or left empty) they stand down again.
  // Who sits where is read from the roster itself, so a restarted server
  // finds the same arrangement by reviewing the desks again.

  static bool atDesk(const StaffMember& m, std::string_view stationId) {
    // The station alone does not decide it: standDown puts a colleague back on their default
    // station, so an OFFLINE colleague can carry the id of a desk they do not work.
    return m.stationId == stationId && m.role != "OFFLINE";
  }

  // Uses s.engine without a test, so callers check it first. The pointers lead into the engine's
  // roster and should not be kept past the next engine run.
  std::vector<const StaffMember*> colleaguesAt(Session& s, std::string_view stationId) {
    std::vector<const StaffMember*> out;
    for (const auto& m : s.engine->state().controlStaff) {
      if (atDesk(m, stationId)) out.push_back(&m);
    }
    return out;
  }

  // ABSENT and LATE are left standing, because freeColleague relies on them to pass over people
  // who are not in the room.
  static void standDown(StaffMember& m) {
    m.role = "OFFLINE";
    m.stationId = m.defaultStation;
    if (m.status != "ABSENT" && m.status != "LATE") m.status = "OFFLINE";
  }

  // The first free colleague for the role who serves the desk's one service,
  // else a colleague of every service.
  StaffMember* freeColleague(Session& s, const SessionStation& desk, const std::string& role) {
    // Three passes, best match first: same service with this default role, same service with
    // another default role, then MULTI. A desk with two or more services skips the first two, so
    // only a MULTI colleague can cover it. Null means nobody is free.
    std::vector<StaffMember>& roster = s.engine->world().state.controlStaff;
    auto free = [&](const StaffMember& m) {
      if (m.status == "ABSENT" || m.status == "LATE" || m.role != "OFFLINE") return false;
      return role != "SUPERVISOR";
    };
    if (desk.services.size() == 1) {
      for (auto& m : roster) {
        if (free(m) && m.service == desk.services.front() && m.defaultRole == role) return &m;
      }
      for (auto& m : roster) {
        if (free(m) && m.service == desk.services.front()) return &m;
      }
    }
    for (auto& m : roster) {
      if (free(m) && m.service == "MULTI") return &m;
    }
    return nullptr;
  }

  void seatColleague(Session& s, const SessionStation& desk, const std::string& role) {
    // Makes the call repeatable: with the role already filled at this desk nothing happens, so
    // repeated reviews do not pile up colleagues.
    for (const StaffMember* m : colleaguesAt(s, desk.id)) {
      if (m->role == role) return;
    }
    StaffMember* m = freeColleague(s, desk, role);
    // No error is raised; the desk stays unworked, and a later review tries again.
    if (!m) return;
    m->role = role;
    m->stationId = desk.id;
    m->status = "AVAILABLE";
    m->aiCooldown = 0;
    s.engine->world().addLog(m->id + " TAKES OVER " + desk.id);
  }

  // Which desks colleagues work, after any change of seats or connections.
  void reviewDesks(Session& s) {
    if (s.status != STATUS_RUNNING || !s.engine) return;
    bool takeover = s.definition.disconnectPolicy == "AI_TAKEOVER";
    GameState& state = s.engine->world().state;
    for (const auto& desk : s.definition.stations) {
      const Player* p = s.occupant(desk.id);
      // All three must hold: the policy asks for cover, the desk has a player, and that player is
      // disconnected. An unclaimed desk is not covered.
      bool away = takeover && p && !p->peer;
      if (!away) {
        for (auto& m : state.controlStaff) {
          if (atDesk(m, desk.id)) {
            standDown(m);
            s.engine->world().addLog(m.id + " HANDS BACK " + desk.id);
          }
        }
        continue;
      }
      // Call handling needs both the role and the ANSWER_CALLS permission, dispatch only the role.
      // A desk that qualifies for both gets two colleagues, if enough are free.
      if (desk.hasRole(StationRole::CallHandling) && desk.has("ANSWER_CALLS")) seatColleague(s, desk, "CALL_HANDLER");
      if (desk.hasRole(StationRole::Dispatch)) seatColleague(s, desk, "DISPATCH");
    }
    // A colleague left at a desk that no longer exists stands down too.
    for (auto& m : state.controlStaff) {
      if (m.role != "OFFLINE" && !s.definition.station(m.stationId)) standDown(m);
    }
  }

  std::string newCode() {
    // Loops until a code is free. Only sessions held in memory are compared, so the code of an
    // ended and erased session can come up again.
    for (;;) {
      std::string code;
      for (size_t i = 0; i < CODE_LENGTH; ++i) {
        code += CODE_ALPHABET[randombytes_uniform(static_cast<uint32_t>(CODE_ALPHABET.size()))];
      }
      if (!sessions.count(code)) return code;
    }
  }

  // Turns the client's definition into one the rest of the code can rely on: 1 to 40 stations,
  // unique normalised ids, at least one service each, nobody seated, and known values for the mode
  // and the policy. Structural faults are refused; an overlong session name is cut and an unknown
  // mode or policy gets the default.
  SessionDefinition readDefinition(const GJson& payload) {
    const GJson* given = field(payload, "definition");
    if (!given || !given->is_object()) throw Refusal{"A session definition is required."};
    SessionDefinition d = definitionFromJson(*given);
    if (d.stations.empty()) throw Refusal{"A session needs at least one station."};
    if (d.stations.size() > MAX_STATIONS) throw Refusal{"A session has at most 40 stations."};
    for (size_t i = 0; i < d.stations.size(); ++i) {
      auto& station = d.stations[i];
      // Done before the duplicate check below, so two spellings that normalise to the same id are
      // caught.
      station.id = normaliseStationId(station.id);
      if (station.name.empty()) station.name = station.id;
      if (station.id.size() > 40 || station.name.size() > MAX_TEXT) throw Refusal{"Station names are too long."};
      if (station.services.empty()) throw Refusal{"Station " + station.id + " needs at least one service."};
      // Compares with earlier stations only, which covers each pair once: at most 40*39/2 = 780
      // comparisons.
      for (size_t k = 0; k < i; ++k) {
        if (d.stations[k].id == station.id) throw Refusal{"Station ID " + station.id + " is used twice."};
      }
      // Whatever occupant the client sent is discarded; seats come from the players list.
      station.occupant = Occupant{"VACANT", "Vacant", std::nullopt};
    }
    d.name = utf8Prefix(d.name, MAX_TEXT);
    if (d.stationAssignmentMode != std::optional<std::string>("PLAYER_CLAIM")) d.stationAssignmentMode = "HOST_ASSIGN";
    if (d.disconnectPolicy != "AI_TAKEOVER" && d.disconnectPolicy != "REDISTRIBUTE") d.disconnectPolicy = "ASK_HOST";
    return d;
  }

  // Absent fields keep the values already in `s`. A later field can throw after an earlier one was
  // stored, so a caller with a live session should pass a scratch one, as startSession does.
  void readShiftOptions(const GJson& payload, Session& s) {
    if (const GJson* minutes = field(payload, "shiftMinutes")) {
      if (!minutes->is_number()) throw Refusal{"Field shiftMinutes must be a number."};
      double m = minutes->get<double>();
      // The range is checked before the fraction is cut off: 20.9 becomes 20, while 0.5 and 720.5
      // are refused.
      if (!(m >= 1 && m <= 720)) throw Refusal{"A shift lasts 1 to 720 minutes."};
      s.shiftMinutes = static_cast<int>(m);
    }
    if (auto difficulty = optText(payload, "difficulty")) {
      if (std::find(DIFFICULTIES.begin(), DIFFICULTIES.end(), *difficulty) == DIFFICULTIES.end()) {
        throw Refusal{"Unknown difficulty: " + *difficulty + "."};
      }
      s.difficulty = *difficulty;
    }
    if (auto demand = optText(payload, "demand")) {
      if (std::find(DEMANDS.begin(), DEMANDS.end(), *demand) == DEMANDS.end()) {
        throw Refusal{"Unknown demand: " + *demand + "."};
      }
      s.demand = *demand;
    }
  }

  // The session and its saved record hold the hash and not the token itself. No token, or an empty
  // one, gives an empty string.
  std::string tokenHashOf(const GJson& payload) {
    auto token = optText(payload, "resumeToken");
    return token && !token->empty() ? sha256Hex(*token) : std::string();
  }

  // The peer must not still be attached to another session, as its old fields are overwritten
  // here; createSession and joinSession detach it first.
  void attach(GamePeer& peer, Session& s, Player& p) {
    if (p.peer && p.peer != &peer) {
      // The same account again (another tab, or a reconnect before the old
      // socket was seen closing): the newest connection holds the seat.
      GamePeer* old = p.peer;
      // Cleared before close(), so when the old socket's onClose arrives, detach finds no session
      // for it and does not mark the new connection as gone.
      old->sessionCode.clear();
      old->playerId.clear();
      old->close();
    }
    p.peer = &peer;
    peer.sessionCode = s.code;
    peer.playerId = p.id;
  }

  // Everything that can refuse comes before detach, so a refused request leaves the player in the
  // session they were in.
  void createSession(GamePeer& peer, const GJson& requestId, const GJson& payload, int64_t nowMs) {
    if (sessions.size() >= static_cast<size_t>(config.maxSessions)) {
      throw Refusal{"The server is at its session limit; try again later."};
    }
    int held = 0;
    for (const auto& [code, other] : sessions) {
      const Player* holder = other->holder();
      // The comparison chain yields a bool, which adds 1 for each session that has not ended and
      // whose holder is this account.
      held += other->status != STATUS_ENDED && holder && holder->accountId == peer.who.accountId;
    }
    if (held >= config.maxSessionsPerAccount) {
      throw Refusal{"You already hold " + std::to_string(held) +
                    " multiplayer sessions; end one before creating another."};
    }
    auto s = std::make_unique<Session>();
    s->definition = readDefinition(payload);
    readShiftOptions(payload, *s);
    s->code = newCode();
    // A client's id is kept when it has 1 to 80 bytes; otherwise the server makes one.
    if (s->definition.id.empty() || s->definition.id.size() > 80) s->definition.id = newId("SESSION", nowMs);
    Player holder;
    holder.id = newId("PLAYER", nowMs);
    holder.accountId = peer.who.accountId;
    holder.name = playerName(peer);
    holder.tokenHash = tokenHashOf(payload);
    holder.holder = true;
    s->definition.hostName = holder.name;
    s->definition.hostClientId = holder.id;
    s->players.push_back(holder);
    detach(peer, false);
    // Taken before the move below, which hands over the pointer and leaves the Session where it
    // is, so the reference stays good.
    Session& session = *s;
    sessions[session.code] = std::move(s);
    attach(peer, session, session.players.back());
    sendTo(&peer, "CREATE_SESSION", requestId,
           {{"ok", true}, {"sessionCode", session.code}, {"playerId", session.players.back().id}});
    broadcastLobby(session);
    // Saved right away, not at the next step; this also replaces the 0 that the broadcast left in
    // nextSaveMs.
    persist(session, nowMs);
  }

  void joinSession(GamePeer& peer, const GJson& requestId, const GJson& payload, int64_t nowMs) {
    std::string code = upperCase(trimmed(needText(payload, "sessionCode")));
    auto it = sessions.find(code);
    if (it == sessions.end() || it->second->status == STATUS_ENDED) throw Refusal{"No session with code " + code + "."};
    Session& s = *it->second;
    std::string tokenHash = tokenHashOf(payload);
    // The seat belongs to the account: a token presented by another account
    // never reaches it.
    Player* p = nullptr;
    // One entry per account: a new player is added only when this search finds none. A second tab
    // of the same account therefore lands on the same seat.
    for (auto& candidate : s.players) {
      if (candidate.accountId == peer.who.accountId) p = &candidate;
    }
    bool rejoined = p != nullptr;
    if (!p) {
      // The limit applies to newcomers only; a player already listed gets back into a full
      // session.
      if (s.players.size() >= static_cast<size_t>(config.maxPlayersPerSession)) throw Refusal{"The session is full."};
      Player joined;
      joined.id = newId("PLAYER", nowMs);
      joined.accountId = peer.who.accountId;
      joined.name = playerName(peer);
      s.players.push_back(joined);
      // Taken after the push_back, which may have moved the whole vector.
      p = &s.players.back();
    }
    if (!tokenHash.empty()) p->tokenHash = tokenHash;
    p->name = playerName(peer);
    // Joining the session one is already in skips the detach, which would otherwise announce a
    // disconnection that did not happen.
    if (attached(peer) != &s) detach(peer, false);
    attach(peer, s, *p);
    // Read before the broadcast: by then the player is attached, and the review inside it sends
    // these colleagues away from the desk.
    std::vector<std::string> covering;
    if (s.engine && p->stationId) {
      for (const StaffMember* m : colleaguesAt(s, *p->stationId)) covering.push_back(m->name);
    }
    // Clears the notice only if it begins with this player's own disconnection, so news about
    // someone else stays.
    if (rejoined && s.notice.find(p->name + " disconnected") == 0) s.notice.clear();
    if (rejoined && !covering.empty()) {
      std::string who = covering.front();
      for (size_t i = 1; i < covering.size(); ++i) who += " and " + covering[i];
      s.notice = p->name + " is back at station " + *p->stationId + "; AI colleague " + who + " handed the desk back.";
    }
    sendTo(&peer, "JOIN_SESSION", requestId,
           {{"ok", true},
            {"sessionCode", s.code},
            {"playerId", p->id},
            {"isHolder", p->holder},
            {"status", s.status},
            {"rejoined", rejoined}});
    broadcastLobby(s);
    // The client gets the join reply first, then LOBBY_STATE, SESSION_STARTED and, if seated, a
    // view.
    if (s.status == STATUS_RUNNING) {
      sessionStartedFor(s, *p);
      sendViewNow(s, *p);
    }
  }

  // Seats a player at a station (or none), telling a running shift's player.
  void seat(Session& s, Player& p, std::optional<std::string> stationId) {
    // An unchanged seat keeps its view numbering and sends nothing. Whether the station exists and
    // is free is for the caller to check.
    if (p.stationId == stationId) return;
    p.stationId = std::move(stationId);
    // Reset before stationReassigned, which may send a view at once: the new desk's first view
    // then carries 1.
    p.viewSeq = 0;
    stationReassigned(s, p);
  }

  void claimStation(GamePeer& peer, const GJson& requestId, const GJson& payload) {
    Session* s = nullptr;
    Player* p = attachedPlayer(peer, s);
    if (s->status == STATUS_ENDED) throw Refusal{"The session has ended."};
    std::string id = needText(payload, "stationId");
    const SessionStation* station = s->definition.station(id);
    if (!station) throw Refusal{"Unknown station " + id + "."};
    // Under HOST_ASSIGN the holder may still claim a desk for themselves.
    if (s->hostAssigns() && !p->holder) throw Refusal{"The session holder assigns stations in this session."};
    Player* other = s->occupant(id);
    // Claiming one's own station again is allowed: seat() does nothing and the reply is still ok.
    if (other && other != p) throw Refusal{"Station " + id + " is occupied by " + other->name + "."};
    seat(*s, *p, id);
    sendTo(&peer, "CLAIM_STATION", requestId, {{"ok", true}, {"stationId", id}});
    broadcastLobby(*s);
  }

  void assignStation(GamePeer& peer, const GJson& requestId, const GJson& payload) {
    Session* s = nullptr;
    Player* p = attachedPlayer(peer, s);
    if (!p->holder) throw Refusal{"Only the session holder can assign stations."};
    if (s->status == STATUS_ENDED) throw Refusal{"The session has ended."};
    Player* target = s->player(needText(payload, "playerId"));
    if (!target) throw Refusal{"Unknown player."};
    // Absent or null unseats the target. The existence check comes before anybody is moved, so an
    // unknown station changes no seat.
    std::optional<std::string> stationId = optText(payload, "stationId");
    if (stationId) {
      if (!s->definition.station(*stationId)) throw Refusal{"Unknown station " + *stationId + "."};
      // The holder's word moves whoever sat there.
      if (Player* other = s->occupant(*stationId); other && other != target) seat(*s, *other, std::nullopt);
    }
    seat(*s, *target, stationId);
    sendTo(&peer, "ASSIGN_STATION", requestId,
           {{"ok", true}, {"playerId", target->id}, {"stationId", stationId ? GJson(*stationId) : GJson(nullptr)}});
    broadcastLobby(*s);
  }

  void startSession(GamePeer& peer, const GJson& requestId, const GJson& payload, int64_t nowMs) {
    Session* s = nullptr;
    Player* p = attachedPlayer(peer, s);
    if (!p->holder) throw Refusal{"Only the session holder can start the session."};
    if (s->status == STATUS_RUNNING) throw Refusal{"The session is already running."};
    if (s->status == STATUS_ENDED) throw Refusal{"The session has ended."};
    // Options are read into a scratch session first, so a refused field leaves all three of the
    // real session's values untouched.
    Session draft;
    draft.shiftMinutes = s->shiftMinutes;
    draft.difficulty = s->difficulty;
    draft.demand = s->demand;
    readShiftOptions(payload, draft);
    s->shiftMinutes = draft.shiftMinutes;
    s->difficulty = draft.difficulty;
    s->demand = draft.demand;
    std::string error;
    // If this fails the status is still LOBBY and the engine null, so the holder can try again;
    // the options just accepted are kept.
    s->engine = makeEngine(*s, "", error);
    if (!s->engine) throw Refusal{error};
    // Set before the broadcast and the views, because reviewDesks and sendView do nothing unless
    // the session is running.
    s->status = STATUS_RUNNING;
    // Numbers started sessions 0, 1, 2 and so on; step uses the number to put their views and
    // saves on different ticks.
    s->slot = sessionsStarted++;
    sendTo(&peer, "START_SESSION", requestId, {{"ok", true}, {"status", s->status}});
    broadcastLobby(*s);
    for (auto& player : s->players) {
      if (player.peer) sessionStartedFor(*s, player);
    }
    ViewRound round(s->engine->state(), &s->views);
    for (auto& player : s->players) sendView(*s, player, round);
    persist(*s, nowMs);
  }

  void updateStation(GamePeer& peer, const GJson& requestId, const GJson& payload) {
    Session* s = nullptr;
    Player* p = attachedPlayer(peer, s);
    if (!p->holder) throw Refusal{"Only the session holder can update stations."};
    std::string id = needText(payload, "stationId");
    SessionStation* station = s->definition.station(id);
    if (!station) throw Refusal{"Unknown station " + id + "."};
    const GJson* patch = field(payload, "patch");
    if (!patch || !patch->is_object()) throw Refusal{"Field patch must be an object of station fields."};
    // The patch is laid over the station's full JSON, so fields it omits keep their values. The
    // merge is shallow: a patched list replaces the old list whole.
    GJson merged = toJson(*station);
    for (auto it = patch->begin(); it != patch->end(); ++it) {
      // A desk keeps its id and its occupant: players and the engine know it by them.
      if (it.key() != "id" && it.key() != "occupant") merged[it.key()] = it.value();
    }
    SessionStation updated = stationFromJson(merged);
    // Put back from the current station, whatever the parse made of them.
    updated.id = station->id;
    updated.occupant = station->occupant;
    if (updated.services.empty() || updated.roles.empty()) throw Refusal{"A station needs at least one service and role."};
    if (updated.name.empty()) updated.name = updated.id;
    if (updated.name.size() > MAX_TEXT) throw Refusal{"Station names are too long."};
    GJson clean = toJson(updated);
    // With a shift running the authority decides first. Its refusal throws before the lobby's copy
    // is assigned, so the two do not drift apart.
    if (s->engine) {
      LocalSessionServer* server = currentServer(s->engine->world());
      if (!server) throw Refusal{"The session authority is not running."};
      if (auto refused = server->updateStation(s->engine->world().store(), id, clean, LOCAL_CLIENT_ID)) {
        throw Refusal{*refused};
      }
    }
    *station = updated;
    sendTo(&peer, "UPDATE_STATION", requestId, {{"ok", true}, {"station", clean}});
    broadcastLobby(*s);
    if (s->engine) {
      ViewRound round(s->engine->state(), &s->views);
      for (auto& player : s->players) {
        // Only the player at the changed desk gets a fresh view at once; the lobby broadcast above
        // informs the rest.
        if (player.stationId == id) sendView(*s, player, round);
      }
    }
  }

  // Order matters: SESSION_ENDED and the last LOBBY_STATE go out while the peers are still
  // attached, then they are freed to join elsewhere, then the saved record is dropped. The session
  // is not erased here, since tick calls this while walking the map; the caller erases it.
  void endSession(Session& s, const std::string& reason, int64_t nowMs) {
    s.status = STATUS_ENDED;
    for (auto& p : s.players) {
      sendTo(p.peer, "SESSION_ENDED", nullptr, {{"reason", reason}});
    }
    broadcastLobby(s);
    for (auto& p : s.players) {
      if (p.peer) {
        p.peer->sessionCode.clear();
        p.peer->playerId.clear();
        p.peer = nullptr;
      }
    }
    (void)nowMs;
    if (drop) drop(s.code);
  }

  void endRequest(GamePeer& peer, const GJson& requestId, int64_t nowMs) {
    Session* s = nullptr;
    Player* p = attachedPlayer(peer, s);
    if (!p->holder) throw Refusal{"Only the session holder can end the session."};
    // Sent first, so the holder sees the answer to the request before SESSION_ENDED.
    sendTo(&peer, "END_SESSION", requestId, {{"ok", true}});
    // A copy, because erase destroys the session and the string inside it. `s` and `p` must not be
    // used after that.
    std::string code = s->code;
    endSession(*s, "HOLDER_ENDED", nowMs);
    sessions.erase(code);
  }

  // ------------------------------------------------------------- actions ---

  GJson refuseAction(std::string text) { return {{"ok", false}, {"error", std::move(text)}}; }

  // Checks the request, makes the engine act as the player's station, runs the operation and
  // builds the reply. Refusals are returned as ok:false and not thrown, so actionRequest still
  // sends a view afterwards.
  GJson applyAction(Session& s, Player& p, const GJson& payload) {
    if (s.status != STATUS_RUNNING || !s.engine) return refuseAction("The shift is not running.");
    if (!p.stationId) return refuseAction("This account has no station in the session.");
    const SessionStation* station = s.definition.station(*p.stationId);
    if (!station) return refuseAction("Station does not exist.");
    const GJson* actionName = field(payload, "action");
    if (!actionName || !actionName->is_string()) return refuseAction("Field action must be text.");
    const ActionRule* rule = findAction(actionName->get<std::string>());
    if (!rule) return refuseAction("Unknown action.");
    const GJson* data = field(payload, "data");
    if (data && !data->is_object()) return refuseAction("Field data must be an object.");
    static const GJson EMPTY = GJson::object();
    if (!data) data = &EMPTY;

    World& world = s.engine->world();
    GameState& state = world.state;
    GJson args = GJson::object();
    for (const char* name : rule->fields) {
      if (const GJson* value = field(*data, name)) args[name] = *value;
    }
    Incident* incident = nullptr;
    if (rule->namesIncident) {
      const GJson* id = field(args, "incidentId");
      if (!id || !id->is_string()) return refuseAction("Field incidentId must be text.");
      incident = findIncident(state, id->get<std::string>());
      // An unknown incident and one this station may not see get the same answer, so the reply
      // does not reveal which it was.
      if (!incident || !v20IncidentVisibleToStation(incident, station)) {
        return refuseAction("Incident " + id->get<std::string>() + " is not available at station " + station->id + ".");
      }
      // Two desks acting on one incident from different copies: the older copy loses.
      if (const GJson* expected = field(payload, "expectedIncidentRevision")) {
        int64_t current = incidentRevision(*incident);
        if (!expected->is_number() || static_cast<int64_t>(std::floor(expected->get<double>())) != current) {
          return {{"ok", false},
                  {"error", "Incident " + incident->id + " has changed; your view is being refreshed."},
                  {"conflict", true},
                  {"currentIncidentRevision", current}};
        }
      }
    }

    std::string action = rule->action;
    bool unchanged = false;
    if (action == "ASK_QUESTION" || action == "ASK_FREE_QUESTION" || action == "END_CALL") {
      if (!station->has("ANSWER_CALLS")) return refuseAction("Station " + station->id + " does not answer calls.");
      // The call must have been taken at this very desk; being able to see the incident is not
      // enough.
      if (incident->handlerStationId != std::optional<std::string>(station->id)) {
        return refuseAction("Take the call at this station first.");
      }
    } else if (action == "ROUTE_999_CALL") {
      if (!station->isGateway()) return refuseAction("This station is not authorised as a 999 Gateway.");
      if (!incident->gatewayPending.value_or(false)) return refuseAction(incident->id + " is not waiting at the 999 gateway.");
      args["kind"] = "GATEWAY";
    } else if (action == "TRANSFER_CALL") {
      if (!station->hasRole(StationRole::CallHandling) || !station->has("UPDATE_CAD")) {
        return refuseAction("This station cannot transfer calls.");
      }
      args["kind"] = "TRANSFER";
    } else if (action == "ACK_RADIO") {
      const GJson* radioId = field(args, "radioId");
      const RadioMessage* message = nullptr;
      if (radioId && radioId->is_number_integer()) {
        for (const auto& m : state.radioMessages) {
          if (m.id == radioId->get<int64_t>()) message = &m;
        }
      }
      if (!message || !v20RadioVisibleToStation(toJson(*message), station)) {
        return refuseAction("That radio message is not on this station's talkgroups.");
      }
    } else if (action == "TAKE_CALL") {
      // Worked out before the run, which may change both fields. A repeated TAKE_CALL still runs
      // the operation but is answered as unchanged and raises no authority revision.
      unchanged = incident->answered && incident->handlerStationId == std::optional<std::string>(station->id);
    }

    // The engine acts as this station: its authority checks the desk, its
    // kernel the permission and the world.
    if (!currentKernel(world) || !currentServer(world)) return refuseAction("The session authority is not running.");
    SessionRuntime& runtime = ensureSessionRuntime(world);
    // One engine serves all desks, so its local identity is set anew for each action. Leaving any
    // of these assignments out would let the operation run under the previous player's name or
    // station.
    runtime.localStationId = station->id;
    currentServer(world)->connect({LOCAL_CLIENT_ID, p.name, station->id, true, true});
    if (!state.profile) state.profile = Profile{};
    state.profile->name = p.name;
    state.workstationIdentity.operatorName = p.name;
    state.workstationIdentity.stationId = station->id;
    std::string incidentId = incident ? incident->id : std::string();
    if (incident) state.selectedIncidentId = incidentId;
    incident = nullptr;  // the operation may grow the incident list
    GJson answer = s.engine->run(rule->op, args);
    // The selection is shared engine state, so it is cleared again; otherwise it would linger into
    // another desk's action.
    state.selectedIncidentId.reset();
    world.drainEffects();
    if (!getBool(answer, "ok")) {
      std::string error = getString(answer, "error", "The server rejected the action.");
      const std::string prefix = "SESSION SERVER: ";
      // Cuts the authority's label: "SESSION SERVER: X" reaches the player as "X".
      if (error.rfind(prefix, 0) == 0) error = error.substr(prefix.size());
      return refuseAction(error);
    }
    GJson reply = {{"ok", true}, {"error", nullptr}};
    if (unchanged) {
      reply["unchanged"] = true;
    } else {
      ++s.authorityRevision;
      // Looked up again by id, as the earlier pointer was given up before the run. It comes ahead
      // of reading the revision below, so the reply reports the number after the touch.
      if (Incident* touched = incidentId.empty() ? nullptr : findIncident(state, incidentId)) touchIncident(*touched);
    }
    if (const Incident* now = incidentId.empty() ? nullptr : findIncident(state, incidentId)) {
      reply["incidentRevision"] = incidentRevision(*now);
    }
    reply["authorityRevision"] = s.authorityRevision;
    return reply;
  }

  void actionRequest(GamePeer& peer, const GJson& requestId, const GJson& payload) {
    Session* s = nullptr;
    Player* p = attachedPlayer(peer, s);
    GJson reply = applyAction(*s, *p, payload);
    // Raised for refused actions too. The view sent below is the refresh that the conflict message
    // promises.
    ++s->revision;
    sendTo(&peer, "ACTION", requestId, std::move(reply));
    // The answered desk sees the effect at once; the others at their next view.
    sendViewNow(*s, *p);
  }

  // No reply and no error: a peer without a session or a seat gets nothing.
  void resync(GamePeer& peer) {
    Session* s = attached(peer);
    if (!s) return;
    Player* p = s->player(peer.playerId);
    if (p && p->peer == &peer) sendViewNow(*s, *p);
  }

  // ------------------------------------------------------------ the step ---

  void step(Session& s, int64_t nowMs) {
    // One step of a running shift: the game tick, delayed work that has come due, the end check,
    // then views and saves. tick calls this only when the engine exists.
    Engine& engine = *s.engine;
    engine.run("gameTick", GJson::object());
    World& world = engine.world();
    if (auto due = world.nextDelayDueMs(); due && *due <= nowMs) engine.run("pump", GJson::object());
    world.drainEffects();
    // Return at once: the peers are detached and the record dropped, and a save further down would
    // write it back. tick sees the ENDED status and erases the session.
    if (!engine.state().running) {
      endSession(s, "SHIFT_COMPLETE", nowMs);
      return;
    }
    // Views and saves are spread over the steps: session k takes slot k of
    // each period, so no one step carries every session's round.
    auto due = [&](int64_t periodMs) {
      // With views every 1000 ms and steps of 250 ms this gives 4, so slot 1 is due at ticks 3, 7,
      // 11. The inner max prevents division by zero; the outer one makes a period shorter than a
      // step come due at every step.
      uint64_t steps = static_cast<uint64_t>(std::max<int64_t>(1, periodMs / std::max<int64_t>(1, stepMs)));
      return (tickCount + s.slot) % steps == 0;
    };
    if (due(config.viewIntervalMs)) {
      // Built for the first connected, seated player and shared by the others, so a session nobody
      // is watching costs no view work.
      std::optional<ViewRound> round;
      for (auto& p : s.players) {
        if (!p.peer || !p.stationId) continue;
        if (!round) round.emplace(engine.state(), &s.views);
        sendView(s, p, *round);
      }
    }
    if (s.nextSaveMs == 0 || due(config.saveIntervalMs)) persist(s, nowMs);
  }
};

GameServer::GameServer(GameServerConfig config, SaveSession save, DropSession drop)
    : impl_(std::make_unique<Impl>(std::move(config), std::move(save), std::move(drop))) {}

GameServer::~GameServer() = default;

// Rebuilds sessions from their saved records, with every player disconnected. A record that cannot
// be used is skipped and the rest go on; nothing here drops it from the store.
void GameServer::restore(const std::vector<DedicatedSession>& stored, int64_t nowMs) {
  for (const auto& record : stored) {
    if (record.status == STATUS_ENDED) continue;
    auto lobby = korvane::parseJson(record.lobbyJson);  // bounded: a stored lobby is outside text too
    if (!lobby || !lobby->is_object()) continue;
    auto s = std::make_unique<Session>();
    s->code = record.code;
    // A missing key yields null here instead of an error, as operator[] on a non-const object adds
    // it.
    s->definition = definitionFromJson((*lobby)["definition"]);
    if (s->definition.stations.empty()) continue;
    s->shiftMinutes = static_cast<int>(getNumber(*lobby, "shiftMinutes", 20));
    s->difficulty = getString(*lobby, "difficulty", "Standard");
    s->demand = getString(*lobby, "demand", "Normal");
    s->revision = static_cast<uint64_t>(getNumber(*lobby, "revision", 0));
    s->authorityRevision = static_cast<uint64_t>(getNumber(*lobby, "authorityRevision", 0));
    if (const GJson* players = field(*lobby, "players"); players && players->is_array()) {
      for (const GJson& entry : *players) {
        Player p;
        p.id = getString(entry, "id");
        p.accountId = getString(entry, "accountId");
        p.name = getString(entry, "name");
        p.tokenHash = getString(entry, "tokenHash");
        if (const GJson* station = field(entry, "stationId"); station && station->is_string()) {
          p.stationId = station->get<std::string>();
        }
        p.holder = getBool(entry, "holder");
        p.viewSeq = static_cast<uint64_t>(getNumber(entry, "viewSeq", 0));
        // An entry without an account could never be rejoined, and one without an id could not be
        // addressed, so both are left out.
        if (!p.id.empty() && !p.accountId.empty()) s->players.push_back(std::move(p));
      }
    }
    if (record.status == STATUS_RUNNING) {
      std::string error;
      s->engine = impl_->makeEngine(*s, record.shiftText, error);
      if (!s->engine) {
        std::fprintf(stderr, "korvane-server: session %s could not be resumed: %s\n", s->code.c_str(), error.c_str());
        continue;
      }
      // Set before reviewDesks, which ignores sessions that are not running.
      s->status = STATUS_RUNNING;
      s->slot = impl_->sessionsStarted++;
      impl_->reviewDesks(*s);  // nobody is connected yet: colleagues cover under AI_TAKEOVER
    }
    s->nextSaveMs = nowMs + impl_->config.saveIntervalMs;
    // Nobody is connected after a restart: a lobby gets the whole idle time from now.
    if (s->status == STATUS_LOBBY) s->emptySinceMs = nowMs;
    impl_->sessions[s->code] = std::move(s);
  }
}

void GameServer::setStepMs(int64_t ms) { impl_->stepMs = ms; }

void GameServer::onOpen(GamePeer&) {}

// A malformed envelope, wrong version or unusable request id is dropped in silence. Past that
// point a failure is answered with ERROR, provided the client sent a requestId to match it with.
void GameServer::onMessage(GamePeer& peer, std::string_view text, int64_t nowMs) {
  auto parsed = korvane::parseJson(text);  // nesting bounded before anything is built
  if (!parsed || !parsed->is_object()) return;
  const GJson& message = *parsed;
  const GJson* version = field(message, "protocolVersion");
  if (!version || !version->is_number() || version->get<double>() != GAME_PROTOCOL_VERSION) return;
  const GJson* type = field(message, "type");
  if (!type || !type->is_string()) return;
  GJson requestId = nullptr;
  if (const GJson* id = field(message, "requestId")) {
    // The id is echoed in the reply, so its size is bounded; being checked as text, it can be sent
    // back as it came.
    if (!id->is_string() || id->get<std::string>().size() > MAX_TEXT) return;
    requestId = *id;
  }
  static const GJson EMPTY = GJson::object();
  const GJson* payload = field(message, "payload");
  if (payload && !payload->is_object()) return;
  if (!payload) payload = &EMPTY;

  std::string name = type->get<std::string>();
  Impl& m = *impl_;
  try {
    if (name == "CREATE_SESSION") m.createSession(peer, requestId, *payload, nowMs);
    else if (name == "JOIN_SESSION") m.joinSession(peer, requestId, *payload, nowMs);
    else if (name == "CLAIM_STATION") m.claimStation(peer, requestId, *payload);
    else if (name == "ASSIGN_STATION") m.assignStation(peer, requestId, *payload);
    else if (name == "START_SESSION") m.startSession(peer, requestId, *payload, nowMs);
    else if (name == "UPDATE_STATION") m.updateStation(peer, requestId, *payload);
    else if (name == "ACTION") m.actionRequest(peer, requestId, *payload);
    else if (name == "END_SESSION") m.endRequest(peer, requestId, nowMs);
    else if (name == "RESYNC_REQUEST") m.resync(peer);
    else if (name == "LEAVE") m.detach(peer, true);
    else if (!requestId.is_null()) throw Refusal{"Unknown message type."};
  } catch (const Refusal& refusal) {
    if (!requestId.is_null()) Impl::sendTo(&peer, "ERROR", requestId, {{"ok", false}, {"error", refusal.text}});
  } catch (const std::exception& e) {
    // A fault of ours: the request is answered and the connection goes on.
    std::fprintf(stderr, "korvane-server: /game %s failed: %s\n", name.c_str(), e.what());
    if (!requestId.is_null()) {
      Impl::sendTo(&peer, "ERROR", requestId, {{"ok", false}, {"error", "The server could not complete that request."}});
    }
  }
}

// The seat is kept, unlike with LEAVE, so a dropped connection can come back to its desk.
void GameServer::onClose(GamePeer& peer, int64_t) { impl_->detach(peer, false); }

void GameServer::tick(int64_t nowMs) {
  Impl& m = *impl_;
  ++m.tickCount;
  // Sessions are gathered here and erased after the loop, as erasing the current entry would
  // invalidate the iterator.
  std::vector<std::string> ended;
  for (auto& [code, session] : m.sessions) {
    Session& s = *session;
    try {
      if (s.status == STATUS_RUNNING && s.engine) {
        m.step(s, nowMs);
        if (s.status == STATUS_ENDED) ended.push_back(code);
      } else if (s.status == STATUS_LOBBY) {
        // A lobby nobody comes back to would hold its code and its place for good.
        if (s.anyoneConnected()) {
          s.emptySinceMs = 0;
        } else if (s.emptySinceMs == 0) {
          // The first tick that finds the lobby empty starts the wait; a connection seen by a
          // later tick resets it to 0.
          s.emptySinceMs = nowMs;
        } else if (nowMs - s.emptySinceMs >= m.config.lobbyIdleMs) {
          s.status = STATUS_ENDED;
          if (m.drop) m.drop(s.code);
          ended.push_back(code);
          continue;
        }
        // A lobby is saved only after a change, whereas a running shift is also saved at
        // intervals.
        if (s.nextSaveMs == 0) m.persist(s, nowMs);
      }
    } catch (const std::exception& e) {
      // One session's fault must not stop the others' steps.
      if (!s.stepFailed) std::fprintf(stderr, "korvane-server: session %s step failed: %s\n", code.c_str(), e.what());
      // Silences repeats in the log only; the session is stepped again at the next tick.
      s.stepFailed = true;
    }
  }
  for (const auto& code : ended) m.sessions.erase(code);
}

// Ignores the schedule and saves lobbies and running shifts alike.
void GameServer::saveAll(int64_t nowMs) {
  for (auto& [code, session] : impl_->sessions) impl_->persist(*session, nowMs);
}

// `sessions` counts lobbies as well as running shifts, and connectedPlayers includes those without
// a station.
GameCounters GameServer::counters() const {
  GameCounters c;
  c.sessions = impl_->sessions.size();
  for (const auto& [code, session] : impl_->sessions) {
    if (session->status == STATUS_RUNNING) ++c.runningSessions;
    for (const auto& p : session->players) c.connectedPlayers += p.peer != nullptr;
  }
  return c;
}

}  // namespace korvane::server
