// Dedicated multiplayer over the /game WebSocket: the upgrade's checks, the
// envelope rules, the lobby, a shared shift run from two desks, resume
// tokens, and a server killed mid-shift that resumes it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <regex>
#include <set>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "auth/crypto.h"
#include "game/game_server.h"
#include "game/view_round.h"
#include "http/http.h"
#include "korvane/station_view.h"
#include "server_test_support.h"

namespace korvane::server::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// ------------------------------------------------------------ the client ---

struct Address {
  // Both parts stay text: the resolver takes the port as a string, and open() joins host and port
  // again for the Host header.
  std::string host, port;
};

// The pattern must match the whole URL, so the trailing wildcard takes a path if there is one and
// only the two groups are kept. A URL without an explicit port does not match, and both fields
// then come back empty.
Address addressOf(const std::string& url) {
  std::smatch m;
  std::regex_match(url, m, std::regex(R"(http://([^:/]+):(\d+).*)"));
  return {m[1], m[2]};
}

// One browser tab's WebSocket: the handshake is synchronous, then one thread
// reads every message into a list the test waits on; writes are queued on
// that thread.
class GameClient {
 public:
  // The reader thread uses the members below, so it has to be joined before they go. Destroying a
  // std::thread that is still joinable would also end the whole test process.
  ~GameClient() { shut(); }

  /** 101 when upgraded, else the HTTP status of the refusal (0 when none came). */
  int open(const std::string& url, const std::string& cookie, const std::string& origin = "") {
    // Up to the moment the thread starts, everything here runs on the caller's thread. A failed
    // connect or a refused handshake returns before that point, so shut() then finds nothing to
    // join and the client can simply be destroyed.
    Address a = addressOf(url);
    tcp::resolver resolver(ioc_);
    beast::error_code ec;
    asio::connect(ws_.next_layer(), resolver.resolve(a.host, a.port), ec);
    if (ec) return 0;
    // Three cases share this parameter: an empty string means the server's own URL, "-" means that
    // no Origin header is sent at all, and any other text is sent as it stands.
    std::string originHeader = origin.empty() ? url : origin;
    // The handshake calls this decorator while it builds the upgrade request, so it must be set
    // before ws_.handshake(). It captures copies and does not depend on the arguments' lifetime.
    ws_.set_option(websocket::stream_base::decorator([cookie, originHeader](websocket::request_type& req) {
      if (!cookie.empty()) req.set(beast::http::field::cookie, "korvane_session=" + cookie);
      if (originHeader != "-") req.set(beast::http::field::origin, originHeader);
    }));
    websocket::response_type res;
    ws_.handshake(res, a.host + ":" + a.port, "/game", ec);
    if (ec) return static_cast<int>(res.result_int());
    // Messages of up to 8 MiB (8 << 20 bytes) are accepted. A larger one makes the read fail,
    // which readNext() treats like any other end of the connection.
    ws_.read_message_max(8 << 20);
    // The first read is started before run(), because run() returns at once when the context has
    // no work. Later, when a read fails and no write is pending, the work is used up, run()
    // returns and the thread ends by itself.
    thread_ = std::thread([this] {
      readNext();
      ioc_.run();
    });
    return 101;
  }

  // Posting moves the text to the reader thread, the only one that touches outbox_, so the queue
  // needs no lock. A write starts only when the queue was empty: of three texts posted quickly,
  // the first starts it and the other two wait for writeNext() to reach them, as the stream allows
  // one write at a time.
  void sendText(std::string text) {
    asio::post(ioc_, [this, text = std::move(text)]() mutable {
      outbox_.push_back(std::move(text));
      if (outbox_.size() == 1) writeNext();
    });
  }

  // The defaults make a valid envelope of version 6 whose requestId is null. Tests pass another
  // version or their own id to see how a message is dropped or answered; this method itself waits
  // for nothing.
  void send(const std::string& type, const Json& payload, const Json& requestId = nullptr, int version = 6) {
    sendText(Json{{"protocolVersion", version}, {"type", type}, {"requestId", requestId}, {"payload", payload}}.dump());
  }

  /** Sends a request and waits for the message that answers it. */
  Json request(const std::string& type, const Json& payload) {
    // Ids count up within one client (REQ-1, REQ-2), so a reply is matched by id while snapshots
    // and lobby messages that arrive in between stay in the inbox. On a timeout or a closed
    // connection the result is null, which ok() reads as false and error() as an empty string.
    std::string id = "REQ-" + std::to_string(++requests_);
    send(type, payload, id);
    return waitFor([&](const Json& m) { return m["requestId"] == id; });
  }

  /** The first message not yet taken that matches, waiting up to `limit`; null when none came. */
  Json waitFor(const std::function<bool(const Json&)>& match, std::chrono::milliseconds limit = 20s) {
    // The inbox is searched in order of arrival and just the match is removed, so tests may wait
    // for messages in another order than they came. `match` runs with the mutex held and must not
    // call back into the same client, as the mutex is not recursive.
    std::unique_lock lock(mutex_);
    Json found;
    arrived_.wait_for(lock, limit, [&] {
      for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
        if (match(*it)) {
          found = *it;
          inbox_.erase(it);
          return true;
        }
      }
      // A closed connection ends the wait early, but only after the inbox was searched, so a
      // message that arrived before the close is still found.
      return closed_;
    });
    return found;
  }

  // Takes the oldest message of the type that is still in the inbox, which may describe an earlier
  // state. Calling it twice returns two successive messages, not the same one again.
  Json waitType(const std::string& type, std::chrono::milliseconds limit = 20s) {
    return waitFor([&](const Json& m) { return m["type"] == type; }, limit);
  }

  /** A view of the station that satisfies `match`. */
  Json waitView(const std::function<bool(const Json&)>& match, std::chrono::milliseconds limit = 30s) {
    // The type is tested first because `match` expects a snapshot in the payload. The result is
    // the oldest matching view not yet taken, so a condition that old views also meet can return
    // one from well before the latest change; tests put what they wait for, such as a revision,
    // into the condition.
    Json m = waitFor(
        [&](const Json& msg) { return msg["type"] == "STATE_SNAPSHOT" && match(msg["payload"]["snapshot"]); }, limit);
    return m.is_null() ? m : m["payload"]["snapshot"];
  }

  bool waitClosed(std::chrono::milliseconds limit = 10s) {
    // True for any end of the connection, whether by a close frame or a lost socket; false means
    // it was still open when the limit passed. closedWith() has its final values once this has
    // returned true.
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return closed_; });
  }

  /** The close frame the server sent: its code (0 when none came) and reason. */
  std::pair<int, std::string> closedWith() {
    std::lock_guard lock(mutex_);
    return {closeCode_, closeReason_};
  }

  /** Every view text received so far (for checks over all of them). */
  std::vector<std::string> viewTexts() {
    // These texts are kept apart from the inbox, so views already taken by waitView() are
    // included. The result is a copy made under the lock while the reader may still be adding.
    std::lock_guard lock(mutex_);
    return viewTexts_;
  }

  // Closes the TCP socket without a WebSocket close frame, so the server sees a dropped
  // connection. The close is posted because the reader thread owns the stream; it fails the
  // pending read, whose handler starts no new one, and join() can return. A second call does
  // nothing. It must not run on the reader thread, which cannot join itself.
  void shut() {
    if (!thread_.joinable()) return;
    asio::post(ioc_, [this] {
      beast::error_code ec;
      ws_.next_layer().close(ec);
    });
    thread_.join();
  }

 private:
  // One read is outstanding at a time, and its handler starts the next. That handler still holds
  // the mutex when it does so, which cannot deadlock because async_read never runs its handler
  // inside the call.
  void readNext() {
    ws_.async_read(buffer_, [this](beast::error_code ec, size_t) {
      std::lock_guard lock(mutex_);
      if (ec) {
        // The flag and the close details are set under one lock before the notification, so a
        // waiter that sees closed_ also sees the code and the reason.
        closed_ = true;
        closeCode_ = ws_.reason().code;
        closeReason_ = std::string(ws_.reason().reason.data(), ws_.reason().reason.size());
        arrived_.notify_all();
        return;
      }
      std::string text = beast::buffers_to_string(buffer_.data());
      // The buffer keeps its bytes until they are consumed; without this the next message would be
      // appended to this one and the joined text would not parse.
      buffer_.consume(buffer_.size());
      // With exceptions turned off, bad JSON gives a value that is not an object, and such a
      // message is dropped instead of ending the reader thread.
      Json message = Json::parse(text, nullptr, false);
      if (message.is_object()) {
        // The raw text is kept so that tests can search it for forbidden words at any depth and
        // recompute its checksum. The type has to be read before the message is moved into the
        // inbox on the next line.
        if (message["type"] == "STATE_SNAPSHOT") viewTexts_.push_back(text);
        inbox_.push_back(std::move(message));
      }
      arrived_.notify_all();
      readNext();
    });
  }

  void writeNext() {
    ws_.text(true);
    // The write refers to the bytes of the front string without copying them, so that string
    // leaves the queue only when the write has finished. Adding to the back of a deque does not
    // move its elements, so texts queued meanwhile leave it in place. After an error the queue is
    // not carried on.
    ws_.async_write(asio::buffer(outbox_.front()), [this](beast::error_code ec, size_t) {
      outbox_.pop_front();
      if (!ec && !outbox_.empty()) writeNext();
    });
  }

  // Declared before ws_, which is built on it, and so also destroyed after it.
  asio::io_context ioc_;
  websocket::stream<tcp::socket> ws_{ioc_};
  beast::flat_buffer buffer_;
  std::thread thread_;
  std::deque<std::string> outbox_;
  // Guards inbox_, viewTexts_, closed_, closeCode_ and closeReason_, which both threads use. Once
  // open() has succeeded, ws_, buffer_ and outbox_ belong to the reader thread; requests_ is used
  // by the test's thread only.
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Json> inbox_;
  std::vector<std::string> viewTexts_;
  bool closed_ = false;
  int closeCode_ = 0;
  std::string closeReason_;
  int requests_ = 0;
};

// ------------------------------------------------------------- fixtures ---

Json station(const std::string& id, const std::vector<std::string>& roles, const std::vector<std::string>& permissions) {
  // Only the id, the roles and the permissions vary; otherwise this is a vacant ambulance desk
  // with no limit on area, resources or talkgroups. Tests that need a police or supervisor desk
  // overwrite "services" and "visibilityMode" afterwards.
  return {{"id", id},
          {"name", id + " desk"},
          {"services", {"AMBULANCE"}},
          {"roles", roles},
          {"geography", {"ALL"}},
          {"resourceIds", {"*"}},
          {"talkgroups", {"*"}},
          {"visibilityMode", "AUTHORISED_SERVICES"},
          {"permissions", permissions},
          {"occupant", {{"type", "VACANT"}, {"name", "Vacant"}}}};
}

Json ambulanceRoom(const std::string& mode) {
  // The order of the stations matters, as the lobby test reads the call desk at index 0 and the
  // dispatch desk at index 1. The permissions are split on purpose for the refusals tested below:
  // only AMB-CALL has ANSWER_CALLS and only AMB-DISPATCH has DISPATCH_AMBULANCE. The given
  // hostName is replaced by the server.
  return {{"name", "Test Room"},
          {"hostName", "ignored"},
          {"hostClientId", ""},
          {"disconnectPolicy", "AI_TAKEOVER"},
          {"privateServiceInformation", true},
          {"stationAssignmentMode", mode},
          {"gatewayEnabled", false},
          {"stations",
           {station("AMB-CALL", {"CALL_HANDLING"}, {"VIEW_INCIDENTS", "ANSWER_CALLS", "UPDATE_CAD", "VIEW_HOSPITALS"}),
            station("AMB-DISPATCH", {"DISPATCH"},
                    {"VIEW_INCIDENTS", "UPDATE_CAD", "DISPATCH_AMBULANCE", "ACK_RADIO", "VIEW_HOSPITALS"})}}};
}

// A signed-in account: its cookie.
std::string signUp(const std::string& url, const std::string& email, const std::string& name) {
  // The HTTP client is gone on return, but the cookie's text stays usable, and several sockets may
  // present it. A failed registration is reported here, while the caller goes on with whatever
  // cookie there is.
  HttpClient http(url);
  auto res = http.registerAccount(email, "Secret-pass-123", name);
  EXPECT_EQ(res.status, 201) << res.body;
  return http.cookie("korvane_session");
}

// The server runs ten times faster than real time, so calls come in seconds.
TestServer fastServer() {
  return TestServer([](ServerConfig& c) { c.gameTickMs = 25; });
}

// A null reply, which is what request() gives on a timeout, counts as not ok instead of being
// indexed.
bool ok(const Json& reply) { return reply.is_object() && reply["payload"]["ok"] == true; }
std::string error(const Json& reply) {
  // Works for ERROR messages and for refused ACTION replies alike, since both carry the text in
  // payload.error. A success or a missing reply gives an empty string, so a comparison with the
  // expected text fails and shows it.
  return reply.is_object() && reply["payload"]["error"].is_string() ? reply["payload"]["error"].get<std::string>() : "";
}

// An unknown id gives null, returned by value. Reading "connected" from that gives null again,
// which is not equal to false, so the tests that wait for a player to drop do not take a lobby
// without that player for a match.
Json player(const Json& lobby, const std::string& id) {
  for (const auto& p : lobby["payload"]["players"]) {
    if (p["id"] == id) return p;
  }
  return nullptr;
}

// A hosted session with Alice (holder) and Bob joined, both seated under the
// given assignment mode at AMB-CALL and AMB-DISPATCH.
struct Room {
  // Two sockets in one test process stand for two people, each with an own reader thread and
  // inbox. No station is claimed or assigned by the constructor; the tests do that after it has
  // returned.
  GameClient alice, bob;
  std::string code, alicePlayer, bobPlayer;

  Room(const TestServer& server, const std::string& aliceCookie, const std::string& bobCookie, const std::string& mode) {
    // The checks are EXPECT because the ASSERT macros return from the function, which a
    // constructor does not allow. A failed set-up is therefore reported here and shows up again in
    // the test's own steps.
    EXPECT_EQ(alice.open(server.url, aliceCookie), 101);
    EXPECT_EQ(bob.open(server.url, bobCookie), 101);
    Json created = alice.request("CREATE_SESSION", {{"definition", ambulanceRoom(mode)},
                                                    {"shiftMinutes", 20},
                                                    {"difficulty", "Standard"},
                                                    {"resumeToken", "RESUME-a-TOKEN-a"}});
    EXPECT_TRUE(ok(created)) << created.dump();
    code = created["payload"]["sessionCode"];
    alicePlayer = created["payload"]["playerId"];
    // Bob types the code in lower case, so a join that succeeds also shows that the case of the
    // code does not matter. The cast to unsigned char is needed because std::tolower is undefined
    // for negative values.
    std::string lower = code;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Json joined = bob.request("JOIN_SESSION", {{"sessionCode", lower}, {"resumeToken", "RESUME-b-TOKEN-b"}});
    EXPECT_TRUE(ok(joined)) << joined.dump();
    bobPlayer = joined["payload"]["playerId"];
    EXPECT_EQ(joined["payload"]["isHolder"], false);
    EXPECT_EQ(joined["payload"]["rejoined"], false);
    EXPECT_EQ(joined["payload"]["status"], "LOBBY");
  }
};

// ----------------------------------------------------------- the views ---

// A round's messages carry, per desk, exactly the view stationView() makes:
// the shared texts never leak one desk's projection (police intelligence,
// hospitals, visibility) into another's, and the checksum holds.
// The round's message for `st` is exactly the view built for that desk on
// its own, in its envelope, and its checksum verifies.
static void expectViewAsAlone(ViewRound& round, const GameState& state, const SessionStation& st, const ViewStamp& stamp,
                       const std::string& what) {
  // Both sides are compared as printed text, not as JSON values. Comparing values would treat 0
  // and -0 as equal although they print differently, and a cached text that is out of date in just
  // that way would pass.
  korvane::Json sent = korvane::Json::parse(round.message(st, stamp));
  korvane::Json alone = {{"protocolVersion", 6},
                         {"type", "STATE_SNAPSHOT"},
                         {"requestId", nullptr},
                         {"payload", {{"stationId", st.id}, {"snapshot", stationView(state, st, stamp)}}}};
  EXPECT_EQ(sent.dump(), alone.dump()) << what << " / " << st.id;
  // The checksum is computed again from the message as it was received, so this fails if the text
  // was put together from parts that do not fit its checksum, even where the comparison above is
  // read only as a difference in text.
  EXPECT_EQ(sent["payload"]["snapshot"]["checksum"], viewChecksum(sent["payload"]["snapshot"])) << what << " / " << st.id;
}

TEST(ViewRound, EachDeskGetsTheSameViewAsOnItsOwn) {
  GameState state;
  // A small state with something for each kind of desk to see or not to see: one incident and one
  // unit per service, and a radio message from the police unit. Fractional times are included
  // because they too must be printed alike on both paths.
  state.simTime = 1234.75;
  state.shiftElapsed = 400;
  state.running = true;
  Incident ambulance;
  ambulance.id = "AMB-01001";
  ambulance.service = Service::Ambulance;
  ambulance.status = "WAITING";
  ambulance.expectedType = "Cardiac Arrest";
  ambulance.questions.push_back({"breathing", "Is the patient breathing?", "No."});
  // Copied from the ambulance incident, so it has the same question and expected type; only what
  // must differ is changed below. The policeMeta may be empty, since the test asks only whether
  // the field is present in a view.
  Incident police = ambulance;
  police.id = "POL-01002";
  police.service = Service::Police;
  police.status = "AWAITING DISPATCH";
  police.policeMeta = PoliceMeta{};
  touchIncident(police);
  touchIncident(police);
  state.incidents = {ambulance, police};
  Unit amb, arv;
  amb.id = "AMB 01";
  amb.service = Service::Ambulance;
  arv.id = "ARV 1";
  arv.service = Service::Police;
  arv.status = UnitStatus::Mobilising;
  arv.incidentId = "POL-01002";
  state.units = {amb, arv};
  RadioMessage message;
  message.id = 7;
  message.unitId = "ARV 1";
  message.channel = "POL-OPS";
  message.text = "On scene.";
  state.radioMessages = {message};

  // The three desks differ in what they may see: ambulance only, police with VIEW_POLICE_INTEL,
  // and a supervisor who sees all three services but lacks that permission.
  Json ambulanceDesk = station("AMB-CALL", {"CALL_HANDLING"}, {"VIEW_INCIDENTS", "ANSWER_CALLS", "VIEW_HOSPITALS"});
  Json policeDesk = station("POL", {"CALL_HANDLING", "DISPATCH"}, {"VIEW_INCIDENTS", "DISPATCH_POLICE", "VIEW_POLICE_INTEL"});
  policeDesk["services"] = {"POLICE"};
  Json everything = station("SUP", {"SUPERVISOR"}, {"VIEW_INCIDENTS"});
  everything["services"] = {"AMBULANCE", "POLICE", "FIRE"};
  everything["visibilityMode"] = "FULL_OPERATIONAL";

  // A single round serves every desk in the loop, which is where texts made for one desk could
  // reach another. The ambulance desk comes again at the end, to be checked after the police and
  // supervisor views were made. The sequence numbers run from 41 to 44, so a text that kept an old
  // stamp would not match.
  ViewRound round(state);
  uint64_t seq = 40;
  for (const Json& desk : {ambulanceDesk, policeDesk, everything, ambulanceDesk}) {
    expectViewAsAlone(round, state, stationFromJson(desk), {3, 2, ++seq}, "");
  }
  // The police desk saw its intelligence, the supervisor did not.
  EXPECT_TRUE(korvane::Json::parse(round.message(stationFromJson(policeDesk), {}))["payload"]["snapshot"]["incidents"][0]
                  .contains("policeMeta"));
  // The supervisor gets both incidents in the order of the state, so index 1 is the police one.
  // The police desk above has it at index 0, because the ambulance incident before it is left out
  // of that view.
  korvane::Json supervisor = korvane::Json::parse(round.message(stationFromJson(everything), {}));
  EXPECT_EQ(supervisor["payload"]["snapshot"]["incidents"].size(), 2u);
  EXPECT_FALSE(supervisor["payload"]["snapshot"]["incidents"][1].contains("policeMeta"));
}

// Rounds that share a session's cache keep only texts that are still true:
// after each change (by the engine, with or without an incident revision; a
// list that shifts; a value whose text changes though it compares equal as a
// number) every desk's message is still exactly the view made from scratch.
TEST(ViewRound, CachedTextsFollowEveryChange) {
  GameState state;
  state.simTime = 10;
  state.running = true;
  Incident first, second;
  first.id = "AMB-01001";
  first.service = Service::Ambulance;
  first.status = "WAITING";
  // The copy makes the two incidents alike except for id, service and policeMeta, so a text cached
  // for one and used for the other would show in those fields.
  second = first;
  second.id = "POL-01002";
  second.service = Service::Police;
  second.policeMeta = PoliceMeta{};
  state.incidents = {first, second};
  Unit unit;
  unit.id = "AMB 01";
  unit.service = Service::Ambulance;
  state.units = {unit};
  Hospital hospital;
  hospital.id = "H1";
  hospital.name = "General";
  state.hospitals = {hospital};
  RadioMessage message;
  message.id = 7;
  message.unitId = "AMB 01";
  message.channel = "AMB-OPS";
  message.text = "Clear.";
  state.radioMessages = {message};

  Json ambulanceDesk = station("AMB", {"CALL_HANDLING"}, {"VIEW_INCIDENTS", "VIEW_HOSPITALS"});
  Json policeDesk = station("POL", {"CALL_HANDLING"}, {"VIEW_INCIDENTS", "VIEW_POLICE_INTEL"});
  policeDesk["services"] = {"POLICE"};
  Json everything = station("SUP", {"SUPERVISOR"}, {"VIEW_INCIDENTS", "VIEW_HOSPITALS"});
  everything["services"] = {"AMBULANCE", "POLICE", "FIRE"};
  everything["visibilityMode"] = "FULL_OPERATIONAL";

  // The changes add up: the state is never reset between steps, so their order matters. The first
  // step changes nothing and fills the empty cache; those after it start from texts that the step
  // before left there.
  struct Step {
    const char* what;
    std::function<void(GameState&)> change;
  } steps[] = {
      {"nothing", [](GameState&) {}},
      {"the clock", [](GameState& s) { s.simTime += 0.25; }},
      {"an incident's status, revision untouched", [](GameState& s) { s.incidents[0].status = "DISPATCHED"; }},
      {"a touched police incident", [](GameState& s) { touchIncident(s.incidents[1]); }},
      {"police intelligence", [](GameState& s) { s.incidents[1].policeMeta->suspectDescription = "Tall, red coat"; }},
      {"a unit's status and incident",
       [](GameState& s) {
         // Both fields change in one step, and AMB-01001 is still in the list at this point; the
         // step that removes the first incident comes later and leaves the unit pointing to an id
         // that is gone.
         s.units[0].status = UnitStatus::Mobilising;
         s.units[0].incidentId = "AMB-01001";
       }},
      {"a position from 0 to -0", [](GameState& s) { s.units[0].lat = -0.0; }},
      {"a hospital", [](GameState& s) { s.hospitals[0].status = HospitalStatus::Divert; }},
      {"a radio acknowledgement", [](GameState& s) { s.radioMessages[0].ack = true; }},
      {"a hospital alert",
       [](GameState& s) {
         SystemAlert alert;
         alert.id = 3;
         alert.title = "General diverting";
         alert.meta = {{"kind", "hospital"}, {"hospitalId", "H1"}};
         s.systemAlerts.push_back(alert);
       }},
      {"the statistics", [](GameState& s) { s.stats = defaultStats(), s.stats->callsAnswered = 4; }},
      {"the first incident gone (the list shifts)", [](GameState& s) { s.incidents.erase(s.incidents.begin()); }},
      {"a new unit in front", [](GameState& s) {
         // Inserting in front moves AMB 01 from index 0 to index 1, so a text remembered by
         // position alone would now be sent for the wrong unit.
         Unit arv;
         arv.id = "ARV 1";
         arv.service = Service::Police;
         s.units.insert(s.units.begin(), arv);
       }},
  };
  // The cache lives through all the steps while a round lives for one. The state is changed before
  // the round is made and stays as it is while the round serves its three desks. With 13 steps the
  // stamps run from 1 to 39.
  ViewCache cache;
  uint64_t seq = 0;
  for (const Step& step : steps) {
    step.change(state);
    ViewRound round(state, &cache);
    for (const Json& desk : {ambulanceDesk, policeDesk, everything}) {
      expectViewAsAlone(round, state, stationFromJson(desk), {1, 1, ++seq}, step.what);
    }
  }
}

// ------------------------------------------------------------ the socket ---

TEST(GameSocket, UpgradesOnlyASignedInSessionFromThisOrigin) {
  TestServer server;
  std::string cookie = signUp(server.url, "ws@example.org", "Wendy");
  // In the origin column an empty string stands for the server's own URL and "-" for no header, as
  // open() defines them. The foreign origin is tried with a valid cookie, so that its 403 can only
  // come from the origin.
  struct Case {
    const char* what;
    std::string cookie, origin;
    int status;
  } cases[] = {
      {"no cookie", "", "", 401},
      {"an unknown cookie", "not-a-session-token", "", 401},
      {"a foreign origin", cookie, "http://evil.example", 403},
      {"the server's origin", cookie, "", 101},
      {"no origin (not a browser)", cookie, "-", 101},
  };
  for (const auto& c : cases) {
    // A new client for each case closes its socket at the end of the loop body, so the cases do
    // not add up against the limit on sockets for one account.
    GameClient client;
    EXPECT_EQ(client.open(server.url, c.cookie, c.origin), c.status) << c.what;
  }
  // An ordinary GET without upgrade headers gets 426 (Upgrade Required). This client never signed
  // in, so the answer does not depend on a cookie.
  HttpClient plain(server.url);
  EXPECT_EQ(plain.get("/game").status, 426);
}

TEST(GameSocket, DropsWhatIsNotAProtocol6EnvelopeAndKeepsServing) {
  // The limits are low so that the flood at the end exceeds them quickly, yet high enough for what
  // comes before: seven messages are sent up to the valid CREATE_SESSION, within the burst of 10.
  TestServer server([](ServerConfig& c) { c.gameMessagesPerSecond = 5, c.gameMessageBurst = 10; });
  std::string cookie = signUp(server.url, "env@example.org", "Eve");
  GameClient client;
  ASSERT_EQ(client.open(server.url, cookie), 101);
  Json create = {{"definition", ambulanceRoom("PLAYER_CLAIM")}};
  client.send("CREATE_SESSION", create, "OLD", 5);
  client.sendText(R"({"type":"CREATE_SESSION","requestId":"NOVERSION","payload":{}})");
  client.sendText("{not json");
  client.send("CREATE_SESSION", {{"definition", ambulanceRoom("PLAYER_CLAIM")}, {"pad", std::string(70 * 1024, 'x')}},
              "HUGE");
  // Nested far past the reader's bound (its walk would otherwise run out of stack).
  client.sendText(R"({"protocolVersion":6,"type":"CREATE_SESSION","requestId":"DEEP","payload":{"definition":)" +
                  std::string(20000, '[') + std::string(20000, ']') + "}}");
  // The envelope is valid and only the type is unknown, so this one is answered with an ERROR. The
  // answer also shows that the connection outlived the five bad messages before it.
  client.send("NO_SUCH_TYPE", Json::object(), "ODD");
  Json odd = client.waitFor([](const Json& m) { return m["requestId"] == "ODD"; });
  EXPECT_EQ(odd["type"], "ERROR");
  Json good = client.request("CREATE_SESSION", create);
  EXPECT_TRUE(ok(good)) << good.dump();
  // Nothing ever answered the dropped ones.
  for (const char* id : {"OLD", "NOVERSION", "HUGE", "DEEP"}) {
    // Each wait is meant to run out, so it is short: four ids at 300 ms take about 1.2 seconds.
    // The broken JSON is not in the list, as it had no id that an answer could carry. By now the
    // later valid request has already been answered.
    EXPECT_TRUE(client.waitFor([&](const Json& m) { return m["requestId"] == id; }, 300ms).is_null()) << id;
  }
  // A client that floods is cut off.
  for (int i = 0; i < 100; ++i) client.send("RESYNC_REQUEST", {{"stationId", "AMB-CALL"}});
  EXPECT_TRUE(client.waitClosed());
}

// One account cannot take the server's table: a few sockets and a few
// sessions at once, while another account is still served.
TEST(GameSocket, OneAccountHoldsAFewSocketsAndSessionsAndOthersAreStillServed) {
  // The table has room for exactly what the test needs: Greta's three sessions and Olav's one make
  // 4. When she ends one there are 3, and her next one fills the table again.
  TestServer server([](ServerConfig& c) { c.maxGameSessions = 4; });
  std::string greedy = signUp(server.url, "greedy@example.org", "Greta");
  std::string other = signUp(server.url, "other@example.org", "Olav");

  // Clients are held by pointer because one contains a mutex and a running thread that refers to
  // it, so it can be neither copied nor moved when the vector grows.
  std::vector<std::unique_ptr<GameClient>> tabs;
  for (int i = 0; i < 4; ++i) {
    tabs.push_back(std::make_unique<GameClient>());
    EXPECT_EQ(tabs.back()->open(server.url, greedy), 101) << "socket " << i + 1;
  }
  GameClient fifth;
  EXPECT_EQ(fifth.open(server.url, greedy), 429);
  GameClient olav;
  ASSERT_EQ(olav.open(server.url, other), 101);
  // A closed socket gives its place back.
  tabs.back()->shut();
  // The server learns of the closed socket a little later, hence the repeated attempts. Each
  // attempt uses a temporary client that closes again at once, so the place it took is given back
  // and tabs 0 to 2 are the ones still open.
  EXPECT_TRUE(eventually([&] { return GameClient().open(server.url, greedy) == 101; }, 10s));

  GameClient& greta = *tabs.front();
  Json create = {{"definition", ambulanceRoom("PLAYER_CLAIM")}};
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ok(greta.request("CREATE_SESSION", create))) << "session " << i + 1;
  Json refused = greta.request("CREATE_SESSION", create);
  EXPECT_EQ(refused["type"], "ERROR");
  EXPECT_EQ(error(refused), "You already hold 3 multiplayer sessions; end one before creating another.");
  // The same account on another socket gets the same refusal, so sessions are counted by account
  // and a second tab gains nothing.
  Json fromOtherTab = tabs[1]->request("CREATE_SESSION", create);
  EXPECT_EQ(error(fromOtherTab), error(refused));
  // The table still has room for someone else.
  EXPECT_TRUE(ok(olav.request("CREATE_SESSION", create)));
  // Ending one of hers makes room for another of hers.
  EXPECT_TRUE(ok(greta.request("END_SESSION", Json::object())));
  EXPECT_TRUE(ok(greta.request("CREATE_SESSION", create)));
}

// Outside text is cut only between characters, and a name the JSON writer
// would refuse never stops a request from being answered: each case creates
// a session, starts it (the engine's copy of the definition is written out
// then) and keeps being served.
TEST(GameSocket, NamesThatCouldBreakTheWriterNeverSilenceTheConnection) {
  TestServer server = fastServer();
  struct Case {
    const char* what;
    // In the first case 199 letters and the two-byte character make 201 bytes. A plain cut at 200
    // would keep half of that character, so the whole of it goes and 199 bytes remain. In the
    // second case 198 + 2 is exactly 200 and nothing is cut.
    std::string sessionName, displayName;  // displayName empty: as registered
    std::string shownSessionName;
  } cases[] = {
      {"a 201-byte session name whose cut falls inside 'é'", std::string(199, 'a') + "\xC3\xA9", "",
       std::string(199, 'a')},
      {"a session name of exactly 200 bytes ending in 'é'", std::string(198, 'a') + "\xC3\xA9", "",
       std::string(198, 'a') + "\xC3\xA9"},
      {"a display name that is not UTF-8", "Night shift", "Bad \xFF\xFE name \xC3", "Night shift"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.displayName.empty() && server.backend() == "postgresql") continue;  // PostgreSQL refuses such text itself
    // The number makes a new account for each case, since the cases share one server and an e-mail
    // can be registered once.
    std::string email = "utf" + std::to_string(++n) + "@example.org";
    std::string cookie = signUp(server.url, email, "Uma");
    if (!c.displayName.empty()) {
      // What the API would not take, arranged in the store: names from there are outside text too.
      auto store = server.openOwnStore();
      auto account = store->accountByEmail(email);
      ASSERT_TRUE(account);
      // Written after the sign-up and before the socket is opened, so the cookie comes from an
      // ordinary registration while the bad name is already stored when the connection begins.
      ASSERT_TRUE(store->updateProfile(account->id, c.displayName, "ANY", ""));
    }
    GameClient client;
    ASSERT_EQ(client.open(server.url, cookie), 101);
    Json room = ambulanceRoom("PLAYER_CLAIM");
    room["name"] = c.sessionName;
    Json created = client.request("CREATE_SESSION", {{"definition", room}});
    ASSERT_TRUE(ok(created)) << created.dump();
    Json lobby = client.waitType("LOBBY_STATE");
    EXPECT_EQ(lobby["payload"]["definition"]["name"], c.shownSessionName);
    // A desk is taken before the start so that there is a station for which views are sent; the
    // wait below needs one.
    ASSERT_TRUE(ok(client.request("CLAIM_STATION", {{"stationId", "AMB-CALL"}})));
    Json started = client.request("START_SESSION", Json::object());
    EXPECT_TRUE(ok(started)) << started.dump();
    // Any view will do. What matters is that the snapshot of a session with such a name could be
    // written as JSON, sent and parsed again.
    EXPECT_FALSE(client.waitView([](const Json&) { return true; }).is_null());
    EXPECT_TRUE(ok(client.request("END_SESSION", Json::object())));
  }
}

// A login session that ends, however it ends, closes its sockets with 4401
// "signed-out" within about a second; the seat is let go as on any drop (held
// for the player), the other players are told, and a socket of another login
// session of the same account that is still valid goes on and rejoins it.
TEST(GameSocket, AnEndedSignInClosesItsSocketsAndTheSeatIsHeld) {
  struct Case {
    const char* what;
    // Ends Lena's login session. `device` is the registered one whose cookie her socket normally
    // uses, and `otherDevice` is a second login of the same account. An ASSERT that fails inside
    // one of these functions leaves only that function.
    std::function<void(TestServer&, HttpClient& device, HttpClient& otherDevice)> end;
    // Whether the second login session is still valid afterwards. Signing out or revoking touches
    // one login session, while suspending the account ends both, and then the socket of the other
    // device must close too.
    bool otherDeviceStays;
    int64_t expiresInMs;  // else 0: Lena's socket's login session expires this soon after it opens
  } cases[] = {
      {"signing out", [](TestServer&, HttpClient& device, HttpClient&) {
         EXPECT_EQ(device.post("/api/auth/logout").status, 200);
       }, true, 0},
      {"revoked from the other device", [](TestServer&, HttpClient&, HttpClient& other) {
         // The list marks the session that asks as current. This account has two sessions, one
         // from registering and one from signing in, so the one not marked is the one behind
         // Lena's socket.
         std::string id;
         HttpResult listed = other.get("/api/auth/sessions");
         Json sessions = listed.json()["sessions"];
         for (const auto& session : sessions) {
           if (session["current"] == false) id = session["id"];
         }
         ASSERT_FALSE(id.empty()) << listed.status << " " << listed.body;
         EXPECT_EQ(other.del("/api/auth/sessions/" + id).status, 200);
       }, true, 0},
      {"the other device signs out everywhere else", [](TestServer&, HttpClient&, HttpClient& other) {
         EXPECT_EQ(other.post("/api/auth/logout-all").status, 200);
       }, true, 0},
      {"the account suspended", [](TestServer& server, HttpClient& device, HttpClient&) {
         std::string id = device.me()["account"]["id"];
         // The change goes through a second store on the same data and not through the server's
         // API, so the running server has to notice by itself that the account may no longer be
         // connected.
         EXPECT_TRUE(server.openOwnStore()->updateAccess(id, "PLAYER", "SUSPENDED", false));
       }, false, 0},
      {"the session expiring", [](TestServer&, HttpClient&, HttpClient&) {}, true, 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server for each case gives an empty store, which is why the same e-mail addresses can
    // be registered again.
    TestServer server;
    HttpClient device(server.url), otherDevice(server.url);
    ASSERT_EQ(device.registerAccount("leaver@example.org", "Secret-pass-123", "Lena").status, 201);
    ASSERT_EQ(otherDevice.login("leaver@example.org").status, 200);
    std::string lenaCookie = device.cookie("korvane_session");
    if (c.expiresInMs) {
      // A login session near its end, arranged in the store (the API gives only long ones).
      LoginSession shortLived;
      shortLived.id = "short-lived";
      shortLived.accountId = device.me()["account"]["id"];
      lenaCookie = "short-lived-token-0123456789";
      // The store holds only the hash of the token, while the socket presents the token itself as
      // its cookie. The record must exist before the socket opens, or the upgrade would be
      // refused.
      shortLived.tokenHash = sha256Hex(lenaCookie);
      shortLived.createdAtMs = shortLived.lastSeenAtMs = nowMs();
      // With 3000 ms, the steps up to c.end() (opening the sockets, Bob's sign-up, creating,
      // claiming and joining) have to finish before the session expires; new set-up work in
      // between uses up that time.
      shortLived.expiresAtMs = shortLived.createdAtMs + c.expiresInMs;
      server.openOwnStore()->createSession(shortLived);
    }
    // Declared after the server, so these are destroyed first and their sockets are closed before
    // the server goes away.
    GameClient lena, lenaElsewhere, bob;
    ASSERT_EQ(lena.open(server.url, lenaCookie), 101);
    ASSERT_EQ(lenaElsewhere.open(server.url, otherDevice.cookie("korvane_session")), 101);
    ASSERT_EQ(bob.open(server.url, signUp(server.url, "stays@example.org", "Bob")), 101);
    Json created = lena.request("CREATE_SESSION", {{"definition", ambulanceRoom("PLAYER_CLAIM")}});
    ASSERT_TRUE(ok(created));
    std::string code = created["payload"]["sessionCode"], lenaPlayer = created["payload"]["playerId"];
    ASSERT_TRUE(ok(lena.request("CLAIM_STATION", {{"stationId", "AMB-CALL"}})));
    ASSERT_TRUE(ok(bob.request("JOIN_SESSION", {{"sessionCode", code}})));

    c.end(server, device, otherDevice);
    // The expiring session needs its 3 seconds and then the time in which the server notices,
    // hence the longer limit; in the other cases the session has already ended.
    ASSERT_TRUE(lena.waitClosed(c.expiresInMs ? 15s : 5s));
    EXPECT_EQ(lena.closedWith(), (std::pair<int, std::string>{4401, "signed-out"}));
    Json dropped = bob.waitFor([&](const Json& m) {
      return m["type"] == "LOBBY_STATE" && player(m, lenaPlayer)["connected"] == false;
    });
    ASSERT_FALSE(dropped.is_null());
    EXPECT_EQ(player(dropped, lenaPlayer)["stationId"], "AMB-CALL");
    EXPECT_TRUE(ok(bob.request("CLAIM_STATION", {{"stationId", "AMB-DISPATCH"}})));  // Bob is still served
    if (c.otherDeviceStays) {
      // No resume token is sent here. The same account coming back is enough to get the same
      // player id.
      Json back = lenaElsewhere.request("JOIN_SESSION", {{"sessionCode", code}});
      EXPECT_TRUE(ok(back)) << back.dump();
      EXPECT_EQ(back["payload"]["playerId"], lenaPlayer);
    } else {
      // For the second socket only the code is compared, not the reason.
      EXPECT_TRUE(lenaElsewhere.waitClosed(5s));
      EXPECT_EQ(lenaElsewhere.closedWith().first, 4401);
    }
  }
}

// ------------------------------------------------------------- the lobby ---

class Lobby : public ::testing::TestWithParam<const char*> {};

TEST_P(Lobby, TwoAccountsHostJoinTakeTheirDesksAndStart) {
  // Copied into a std::string so that the comparison below is made by content; GetParam() returns
  // a plain pointer.
  std::string mode = GetParam();
  TestServer server = fastServer();
  Room room(server, signUp(server.url, "alice@example.org", "Alice"), signUp(server.url, "bob@example.org", "Bob"),
            mode);
  EXPECT_EQ(room.code.size(), 6u);
  EXPECT_EQ(room.code.find_first_of("0O1IL"), std::string::npos);
  // The lobby is sent again as it changes, and Alice's inbox may still hold one from before Bob
  // joined. The number of players picks the right message.
  Json lobby = room.alice.waitFor([&](const Json& m) {
    return m["type"] == "LOBBY_STATE" && m["payload"]["players"].size() == 2;
  });
  EXPECT_EQ(lobby["payload"]["sessionCode"], room.code);
  EXPECT_EQ(player(lobby, room.alicePlayer)["isHolder"], true);
  EXPECT_EQ(player(lobby, room.bobPlayer)["connected"], true);
  // The definition was sent with hostName "ignored"; the server puts the holder's display name
  // there, so a client cannot choose it.
  EXPECT_EQ(lobby["payload"]["definition"]["hostName"], "Alice");

  // Both branches end with Bob at AMB-DISPATCH, so the rest of the test is shared. With
  // HOST_ASSIGN he may neither claim the desk nor assign it to himself before Alice assigns it to
  // him.
  if (mode == "HOST_ASSIGN") {
    Json refused = room.bob.request("CLAIM_STATION", {{"stationId", "AMB-DISPATCH"}});
    EXPECT_EQ(refused["type"], "ERROR");
    EXPECT_EQ(error(refused), "The session holder assigns stations in this session.");
    EXPECT_EQ(error(room.bob.request("ASSIGN_STATION", {{"playerId", room.bobPlayer}, {"stationId", "AMB-DISPATCH"}})),
              "Only the session holder can assign stations.");
    EXPECT_TRUE(ok(room.alice.request("ASSIGN_STATION", {{"playerId", room.bobPlayer}, {"stationId", "AMB-DISPATCH"}})));
  } else {
    EXPECT_TRUE(ok(room.bob.request("CLAIM_STATION", {{"stationId", "AMB-DISPATCH"}})));
  }
  EXPECT_EQ(error(room.alice.request("CLAIM_STATION", {{"stationId", "AMB-DISPATCH"}})),
            "Station AMB-DISPATCH is occupied by Bob.");
  EXPECT_EQ(error(room.alice.request("CLAIM_STATION", {{"stationId", "NOPE"}})), "Unknown station NOPE.");
  // The holder may claim a desk in both modes; Alice does so here under HOST_ASSIGN as well.
  EXPECT_TRUE(ok(room.alice.request("CLAIM_STATION", {{"stationId", "AMB-CALL"}})));
  Json seated = room.bob.waitFor([](const Json& m) {
    if (m["type"] != "LOBBY_STATE") return false;
    const auto& stations = m["payload"]["definition"]["stations"];
    return stations[0]["occupant"]["name"] == "Alice" && stations[1]["occupant"]["name"] == "Bob";
  });
  ASSERT_FALSE(seated.is_null());
  EXPECT_EQ(seated["payload"]["definition"]["stations"][1]["occupant"]["type"], "PLAYER");

  EXPECT_EQ(error(room.bob.request("START_SESSION", {{"shiftMinutes", 20}})),
            "Only the session holder can start the session.");
  // The 30 minutes given at the start replace the 20 from the creation of the session, as Bob's
  // SESSION_STARTED shows below.
  EXPECT_TRUE(ok(room.alice.request("START_SESSION", {{"shiftMinutes", 30}, {"difficulty", "Standard"}})));
  Json aliceStarted = room.alice.waitType("SESSION_STARTED");
  Json bobStarted = room.bob.waitType("SESSION_STARTED");
  EXPECT_EQ(aliceStarted["payload"]["stationId"], "AMB-CALL");
  EXPECT_EQ(bobStarted["payload"]["stationId"], "AMB-DISPATCH");
  EXPECT_EQ(bobStarted["payload"]["shiftMinutes"], 30);
  EXPECT_EQ(error(room.alice.request("START_SESSION", Json::object())), "The session is already running.");
  Json running = room.bob.waitFor([](const Json& m) {
    return m["type"] == "LOBBY_STATE" && m["payload"]["status"] == "RUNNING";
  });
  EXPECT_FALSE(running.is_null());
}

// Runs the whole test once for each assignment mode.
INSTANTIATE_TEST_SUITE_P(AssignmentModes, Lobby, ::testing::Values("HOST_ASSIGN", "PLAYER_CLAIM"));

// ------------------------------------------------------- the shared shift ---

TEST(SharedShift, ACallIsTakenQuestionedSavedAndDispatchedFromTheRightDesks) {
  TestServer server = fastServer();
  Room room(server, signUp(server.url, "ch@example.org", "Alice"), signUp(server.url, "dsp@example.org", "Bob"),
            "PLAYER_CLAIM");
  ASSERT_TRUE(ok(room.alice.request("CLAIM_STATION", {{"stationId", "AMB-CALL"}})));
  ASSERT_TRUE(ok(room.bob.request("CLAIM_STATION", {{"stationId", "AMB-DISPATCH"}})));
  ASSERT_TRUE(ok(room.alice.request("START_SESSION", Json::object())));

  // The call handler sees the first call ring; the dispatcher does not yet.
  Json view = room.alice.waitView([](const Json& v) { return !v["incidents"].empty(); });
  ASSERT_FALSE(view.is_null());
  Json call = view["incidents"][0];
  std::string id = call["id"];
  ASSERT_FALSE(call["questions"].empty());
  // A question is an array of key, text and answer, so [0][0] is the key of the first one. The
  // answer at index 2 must be null in a view, which is checked at the end.
  std::string key = call["questions"][0][0];
  int revision = call["_revision"];
  // Performs one action and returns only the payload of its reply. `expected` is the incident
  // revision the desk believes to be current; the server compares it before a change, so each step
  // passes on the revision from the reply before.
  auto act = [](GameClient& desk, const std::string& action, const Json& data, const Json& expected) {
    return desk.request("ACTION", {{"action", action},
                                   {"data", data},
                                   {"expectedSnapshotSeq", 0},
                                   {"expectedIncidentRevision", expected}})["payload"];
  };

  Json wrongDesk = act(room.bob, "TAKE_CALL", {{"incidentId", id}}, revision);
  EXPECT_EQ(wrongDesk["ok"], false);
  Json taken = act(room.alice, "TAKE_CALL", {{"incidentId", id}}, revision);
  ASSERT_EQ(taken["ok"], true) << taken.dump();
  revision = taken["incidentRevision"];
  EXPECT_EQ(revision, 1);
  // Taking a call that one already holds is accepted and marked as unchanged, so a repeated click
  // does no harm and adds no revision.
  Json again = act(room.alice, "TAKE_CALL", {{"incidentId", id}}, revision);
  EXPECT_EQ(again["unchanged"], true);

  Json asked = act(room.alice, "ASK_QUESTION", {{"incidentId", id}, {"key", key}, {"customText", nullptr}}, revision);
  ASSERT_EQ(asked["ok"], true) << asked.dump();
  revision = asked["incidentRevision"];
  EXPECT_EQ(act(room.bob, "ASK_QUESTION", {{"incidentId", id}, {"key", key}}, revision)["ok"], false);

  Json cad = {{"incidentId", id},        {"type", "Breathing Difficulty"}, {"priority", "High"},
              {"patient", "Adult male"}, {"age", "60"},                    {"address", "1 Queen Square"},
              {"cad", "Caller reports difficulty breathing."}};
  // Sends the revision from before the last change. If asking the question moved the incident to
  // 2, this save claims 1 and is refused as a conflict, and the reply names 2 so that the desk can
  // catch up. The same save with the right number succeeds below.
  Json stale = act(room.alice, "SAVE_CAD", cad, revision - 1);
  EXPECT_EQ(stale["ok"], false);
  EXPECT_EQ(stale["conflict"], true);
  EXPECT_EQ(stale["currentIncidentRevision"], revision);
  Json saved = act(room.alice, "SAVE_CAD", cad, revision);
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  revision = saved["incidentRevision"];

  // Answered, the call reaches the dispatcher, who alone may send a unit.
  Json dispatchView = room.bob.waitView([&](const Json& v) {
    for (const auto& inc : v["incidents"]) {
      // Waits for the exact revision of the save, because older views may still be in Bob's inbox,
      // and for a list of units to choose from.
      if (inc["id"] == id) return inc["_revision"] == revision && !v["units"].empty();
    }
    return false;
  });
  ASSERT_FALSE(dispatchView.is_null());
  std::string unitId;
  for (const auto& unit : dispatchView["units"]) {
    // Takes the first available unit that is neither of the two excluded types.
    if (unit["status"] == "AVAILABLE" && unit["type"] != "HART" && unit["type"] != "RRV") {
      unitId = unit["id"];
      break;
    }
  }
  ASSERT_FALSE(unitId.empty());
  int current = 0;
  for (const auto& inc : dispatchView["incidents"]) {
    if (inc["id"] == id) current = inc["_revision"];
  }
  // The call desk lacks DISPATCH_AMBULANCE. Its attempt comes first and with the right revision,
  // so the refusal is about the desk, and Bob's same request right after shows that the refusal
  // left unit and incident unchanged.
  Json fromCallDesk = act(room.alice, "DISPATCH_UNIT", {{"incidentId", id}, {"unitId", unitId}}, current);
  EXPECT_EQ(fromCallDesk["ok"], false);
  Json dispatched = act(room.bob, "DISPATCH_UNIT", {{"incidentId", id}, {"unitId", unitId}}, current);
  ASSERT_EQ(dispatched["ok"], true) << dispatched.dump();
  Json moving = room.bob.waitView([&](const Json& v) {
    for (const auto& unit : v["units"]) {
      if (unit["id"] == unitId) return unit["incidentId"] == id;
    }
    return false;
  });
  EXPECT_FALSE(moving.is_null());

  // The answer came as a line of the conversation, never as a field; no view
  // carried a hidden field; every checksum holds and sequences grow per desk.
  Json after = room.alice.waitView([&](const Json& v) {
    for (const auto& inc : v["incidents"]) {
      if (inc["id"] == id) return inc["cad"] == "Caller reports difficulty breathing.";
    }
    return false;
  });
  ASSERT_FALSE(after.is_null());
  for (GameClient* desk : {&room.alice, &room.bob}) {
    uint64_t lastSeq = 0;
    for (const std::string& text : desk->viewTexts()) {
      for (const char* hidden : {"\"expectedType\"", "\"expectedPriority\"", "\"truth\"", "\"callerPersonality\"",
                                 "\"evolutionPlan\"", "\"freeMap\"", "\"hiddenTruth\"",
                                 // the authority's grading of a saved CAD names the expected values
                                 "\"_cadFeedback\"", "expected type", "expected priority"}) {
        // The raw text is searched, so a hidden name is found at whatever depth it stands, and
        // also inside a sentence, as the last two entries require.
        EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
      }
      korvane::Json snapshot = korvane::Json::parse(text)["payload"]["snapshot"];
      EXPECT_EQ(snapshot["checksum"], korvane::viewChecksum(snapshot));
      uint64_t seq = snapshot["snapshotSeq"];
      // Numbers must grow strictly from one view of a desk to the next, but gaps are allowed. As
      // lastSeq starts at 0, the first one must be at least 1.
      EXPECT_GT(seq, lastSeq);
      lastSeq = seq;
      for (const auto& inc : snapshot["incidents"]) {
        for (const auto& q : inc["questions"]) EXPECT_TRUE(q[2].is_null()) << q.dump();
      }
    }
  }
}

TEST(SharedShift, TheHolderChangesADeskLiveAndEndsTheSession) {
  TestServer server = fastServer();
  Room room(server, signUp(server.url, "h@example.org", "Alice"), signUp(server.url, "d@example.org", "Bob"),
            "PLAYER_CLAIM");
  ASSERT_TRUE(ok(room.alice.request("CLAIM_STATION", {{"stationId", "AMB-CALL"}})));
  ASSERT_TRUE(ok(room.bob.request("CLAIM_STATION", {{"stationId", "AMB-DISPATCH"}})));
  ASSERT_TRUE(ok(room.alice.request("START_SESSION", Json::object())));
  // Turns the dispatch desk into a call desk: it gains ANSWER_CALLS and loses DISPATCH_AMBULANCE,
  // ACK_RADIO and VIEW_HOSPITALS. Its services are not in the patch, so it remains an ambulance
  // desk.
  Json patch = {{"permissions", {"VIEW_INCIDENTS", "ANSWER_CALLS", "UPDATE_CAD"}}, {"roles", {"CALL_HANDLING"}}};
  EXPECT_EQ(error(room.bob.request("UPDATE_STATION", {{"stationId", "AMB-DISPATCH"}, {"patch", patch}})),
            "Only the session holder can update stations.");
  EXPECT_EQ(error(room.alice.request("UPDATE_STATION", {{"stationId", "AMB-DISPATCH"}, {"patch", {{"services", Json::array()}}}})),
            "A station needs at least one service and role.");
  ASSERT_TRUE(ok(room.alice.request("UPDATE_STATION", {{"stationId", "AMB-DISPATCH"}, {"patch", patch}})));

  // Now a call desk, Bob sees the ringing call but may no longer dispatch to it.
  Json view = room.bob.waitView([](const Json& v) {
    for (const auto& inc : v["incidents"]) {
      if (inc["answered"] == false) return true;
    }
    return false;
  });
  ASSERT_FALSE(view.is_null());
  Json call = view["incidents"][0];
  std::string unitId;
  for (const auto& unit : view["units"]) {
    if (unit["status"] == "AVAILABLE") unitId = unit["id"];
  }
  ASSERT_FALSE(unitId.empty());
  Json refused = room.bob.request("ACTION", {{"action", "DISPATCH_UNIT"},
                                             {"data", {{"incidentId", call["id"]}, {"unitId", unitId}}},
                                             {"expectedSnapshotSeq", 0},
                                             {"expectedIncidentRevision", call["_revision"]}});
  // A refused action comes back as an ACTION message with ok set to false, unlike refused lobby
  // requests, which are answered with the type ERROR. Clients have to handle both forms.
  EXPECT_EQ(refused["type"], "ACTION");
  EXPECT_EQ(refused["payload"]["ok"], false);
  EXPECT_NE(error(refused).find("Station AMB-DISPATCH lacks DISPATCH_AMBULANCE"), std::string::npos) << error(refused);

  EXPECT_EQ(error(room.bob.request("END_SESSION", Json::object())), "Only the session holder can end the session.");
  ASSERT_TRUE(ok(room.alice.request("END_SESSION", Json::object())));
  EXPECT_EQ(room.bob.waitType("SESSION_ENDED")["payload"]["reason"], "HOLDER_ENDED");
  // Once ended, the session cannot be joined by its code again, not even by a player who was in
  // it.
  EXPECT_EQ(error(room.bob.request("JOIN_SESSION", {{"sessionCode", room.code}})), "No session with code " + room.code + ".");
}

// --------------------------------------------------------- resume tokens ---

TEST(SharedShift, AReturningPlayerKeepsTheSeatAndNoOtherAccountTakesIt) {
  TestServer server = fastServer();
  std::string bobCookie = signUp(server.url, "bob2@example.org", "Bob");
  std::string carolCookie = signUp(server.url, "carol@example.org", "Carol");
  auto room = std::make_unique<Room>(server, signUp(server.url, "alice2@example.org", "Alice"), bobCookie,
                                     "PLAYER_CLAIM");
  ASSERT_TRUE(ok(room->bob.request("CLAIM_STATION", {{"stationId", "AMB-DISPATCH"}})));
  ASSERT_TRUE(ok(room->alice.request("START_SESSION", Json::object())));
  // Closing the socket is no request to leave: the server marks Bob as not connected but keeps his
  // player and his desk.
  room->bob.shut();
  Json dropped = room->alice.waitFor([&](const Json& m) {
    return m["type"] == "LOBBY_STATE" && player(m, room->bobPlayer)["connected"] == false;
  });
  ASSERT_FALSE(dropped.is_null());
  EXPECT_EQ(player(dropped, room->bobPlayer)["stationId"], "AMB-DISPATCH");
  EXPECT_NE(dropped["payload"]["notice"].get<std::string>().find("is working station AMB-DISPATCH until they return"),
            std::string::npos)
      << dropped["payload"]["notice"];

  // Carol presents Bob's token: she is a new player without his seat.
  GameClient carol;
  ASSERT_EQ(carol.open(server.url, carolCookie), 101);
  Json carolJoin = carol.request("JOIN_SESSION", {{"sessionCode", room->code}, {"resumeToken", "RESUME-b-TOKEN-b"}});
  ASSERT_TRUE(ok(carolJoin));
  EXPECT_NE(carolJoin["payload"]["playerId"], room->bobPlayer);
  EXPECT_EQ(carolJoin["payload"]["rejoined"], false);
  EXPECT_EQ(carolJoin["payload"]["status"], "RUNNING");
  // The desk still counts as Bob's while he is away, so Carol gets the same refusal as if he were
  // sitting there.
  EXPECT_EQ(error(carol.request("CLAIM_STATION", {{"stationId", "AMB-DISPATCH"}})),
            "Station AMB-DISPATCH is occupied by Bob.");
  // Someone who joins a running shift without a desk is also told that it has started, with a null
  // stationId.
  Json carolStarted = carol.waitType("SESSION_STARTED");
  EXPECT_TRUE(carolStarted["payload"]["stationId"].is_null());

  // Bob comes back with his token: same player, same desk, views again.
  GameClient bob;
  ASSERT_EQ(bob.open(server.url, bobCookie), 101);
  Json back = bob.request("JOIN_SESSION", {{"sessionCode", room->code}, {"resumeToken", "RESUME-b-TOKEN-b"}});
  ASSERT_TRUE(ok(back));
  EXPECT_EQ(back["payload"]["playerId"], room->bobPlayer);
  EXPECT_EQ(back["payload"]["rejoined"], true);
  EXPECT_EQ(bob.waitType("SESSION_STARTED")["payload"]["stationId"], "AMB-DISPATCH");
  EXPECT_FALSE(bob.waitView([](const Json& v) { return v["running"] == true; }).is_null());
}

// ------------------------------------------------ a desk whose player drops ---

// The incident with this id in a view, or null.
Json incidentIn(const Json& view, const std::string& id) {
  // Returns a copy, or null when the view does not show the incident, for instance because the
  // desk may not see it yet. Callers check is_object() before they read its fields.
  for (const auto& inc : view["incidents"]) {
    if (inc["id"] == id) return inc;
  }
  return nullptr;
}

// Alice, at the call desk, answers the next ringing call and saves its CAD,
// which makes it ready for the dispatch desk: its id.
std::string answerAndType(GameClient& alice, const std::set<std::string>& skip) {
  // Older views stay in Alice's inbox and can still show a finished call as ringing. `skip` holds
  // the ids already dealt with, so that a second use does not pick the first call again.
  Json view = alice.waitView([&](const Json& v) {
    for (const auto& inc : v["incidents"]) {
      if (inc["answered"] == false && !skip.count(inc["id"].get<std::string>())) return true;
    }
    return false;
  });
  EXPECT_FALSE(view.is_null());
  // A function that returns a value cannot use ASSERT, so the empty string tells the caller that
  // no call came; the callers assert that it is not empty.
  if (view.is_null()) return "";
  Json call;
  for (const auto& inc : view["incidents"]) {
    if (inc["answered"] == false && !skip.count(inc["id"].get<std::string>())) call = inc;
  }
  std::string id = call["id"];
  auto act = [&](const std::string& action, const Json& data, const Json& revision) {
    return alice.request("ACTION", {{"action", action},
                                    {"data", data},
                                    {"expectedSnapshotSeq", 0},
                                    {"expectedIncidentRevision", revision}})["payload"];
  };
  Json taken = act("TAKE_CALL", {{"incidentId", id}}, call["_revision"]);
  EXPECT_EQ(taken["ok"], true) << taken.dump();
  // Passes the revision from the reply to TAKE_CALL, because taking the call has changed the
  // incident since the view was made; the view's own number would now be out of date.
  Json saved = act("SAVE_CAD",
                   {{"incidentId", id}, {"type", "Breathing Difficulty"}, {"priority", "High"}, {"cad", "Typed."}},
                   taken["incidentRevision"]);
  EXPECT_EQ(saved["ok"], true) << saved.dump();
  return id;
}

class DroppedDesk : public ::testing::TestWithParam<const char*> {};

// Bob leaves the dispatch desk mid-shift. Under AI_TAKEOVER a colleague
// dispatches the calls Alice types there, from that desk, until Bob is back
// with his token; then the desk is his alone again. Under ASK_HOST nobody
// works it.
TEST_P(DroppedDesk, AColleagueWorksItOnlyUnderAiTakeoverAndOnlyUntilThePlayerReturns) {
  std::string policy = GetParam();
  bool takeover = policy == "AI_TAKEOVER";
  TestServer server = fastServer();
  std::string bobCookie = signUp(server.url, "drop-bob@example.org", "Bob");
  GameClient alice;
  ASSERT_EQ(alice.open(server.url, signUp(server.url, "drop-alice@example.org", "Alice")), 101);
  Json definition = ambulanceRoom("PLAYER_CLAIM");
  definition["disconnectPolicy"] = policy;
  Json created = alice.request("CREATE_SESSION", {{"definition", definition}, {"resumeToken", "RESUME-a-TOKEN-a"}});
  ASSERT_TRUE(ok(created));
  std::string code = created["payload"]["sessionCode"];
  std::string bobPlayer;
  {
    // Bob's client lives in this inner block, and its destructor closes the socket at the end of
    // it. That is the disconnect under test.
    GameClient bob;
    ASSERT_EQ(bob.open(server.url, bobCookie), 101);
    Json joined = bob.request("JOIN_SESSION", {{"sessionCode", code}, {"resumeToken", "RESUME-b-TOKEN-b"}});
    bobPlayer = joined["payload"]["playerId"];
    ASSERT_TRUE(ok(bob.request("CLAIM_STATION", {{"stationId", "AMB-DISPATCH"}})));
    ASSERT_TRUE(ok(alice.request("CLAIM_STATION", {{"stationId", "AMB-CALL"}})));
    ASSERT_TRUE(ok(alice.request("START_SESSION", Json::object())));
    // Waits until the shift has reached Bob before he drops, so that he leaves a running session
    // and not a lobby.
    ASSERT_FALSE(bob.waitType("SESSION_STARTED").is_null());
  }  // Bob's connection drops.
  Json dropped = alice.waitFor([&](const Json& m) {
    return m["type"] == "LOBBY_STATE" && player(m, bobPlayer)["connected"] == false;
  });
  ASSERT_FALSE(dropped.is_null());
  std::string notice = dropped["payload"]["notice"];
  EXPECT_EQ(player(dropped, bobPlayer)["stationId"], "AMB-DISPATCH");

  std::string first = answerAndType(alice, {});
  ASSERT_FALSE(first.empty());
  if (takeover) {
    EXPECT_NE(notice.find("Bob disconnected; AI colleague "), std::string::npos) << notice;
    EXPECT_NE(notice.find(" is working station AMB-DISPATCH until they return."), std::string::npos) << notice;
    // The colleague sends a unit from the dispatch desk.
    Json sent = alice.waitView([&](const Json& v) {
      // The incident may be missing from some views, hence the check for an object before its
      // units are looked at.
      Json inc = incidentIn(v, first);
      return inc.is_object() && !inc["unitIds"].empty();
    });
    ASSERT_FALSE(sent.is_null());
    std::string status = incidentIn(sent, first)["status"];
    // rfind with position 0 matches only at the very start, so this is a test for the prefix; the
    // name of the colleague follows it and is not fixed.
    EXPECT_EQ(status.rfind("UNIT ASSIGNED • AI ", 0), 0u) << status;
  } else {
    EXPECT_EQ(notice, "Bob disconnected; station AMB-DISPATCH is held for their return. The session holder may reassign it.");
    // Forty colleague cycles later the typed call still waits for a unit.
    Json sent = alice.waitView(
        [&](const Json& v) {
          Json inc = incidentIn(v, first);
          return inc.is_object() && !inc["unitIds"].empty();
        },
        4s);
    // The text after << is built only when the check fails, and in that case `sent` is a real view
    // that can be printed.
    EXPECT_TRUE(sent.is_null()) << incidentIn(sent, first).dump();
  }

  // Bob is back with his token: the desk is his, and whatever Alice types
  // now waits for him.
  GameClient bob;
  ASSERT_EQ(bob.open(server.url, bobCookie), 101);
  Json back = bob.request("JOIN_SESSION", {{"sessionCode", code}, {"resumeToken", "RESUME-b-TOKEN-b"}});
  ASSERT_TRUE(ok(back));
  EXPECT_EQ(back["payload"]["rejoined"], true);
  // This is a new client with an empty inbox, so the first lobby it receives is the one sent for
  // his return, and that is the one that carries the notice.
  Json lobby = bob.waitType("LOBBY_STATE");
  if (takeover) {
    std::string handed = lobby["payload"]["notice"];
    EXPECT_EQ(handed.rfind("Bob is back at station AMB-DISPATCH; AI colleague ", 0), 0u) << handed;
    EXPECT_NE(handed.find(" handed the desk back."), std::string::npos) << handed;
  } else {
    EXPECT_FALSE(lobby["payload"].contains("notice")) << lobby.dump();
  }
  std::string second = answerAndType(alice, {first});
  ASSERT_FALSE(second.empty());
  // Waits until the CAD that Alice typed is visible at Bob's desk. Only from then on does it mean
  // something that no unit is sent.
  Json ready = bob.waitView([&](const Json& v) {
    Json inc = incidentIn(v, second);
    return inc.is_object() && inc["selectedType"] == "Breathing Difficulty";
  });
  ASSERT_FALSE(ready.is_null());
  // Here running out of time is the expected result: 4 seconds at a tick of 25 ms are 160 ticks in
  // which a colleague would have had the chance to act.
  Json idle = bob.waitView(
      [&](const Json& v) {
        Json inc = incidentIn(v, second);
        return inc.is_object() && !inc["unitIds"].empty();
      },
      4s);
  EXPECT_TRUE(idle.is_null()) << "a colleague still works the desk";
  std::string unitId;
  for (const auto& unit : ready["units"]) {
    if (unit["status"] == "AVAILABLE" && unit["type"] != "HART" && unit["type"] != "RRV") unitId = unit["id"];
  }
  ASSERT_FALSE(unitId.empty());
  Json current = bob.waitView([&](const Json& v) { return incidentIn(v, second).is_object(); });
  Json dispatched = bob.request("ACTION", {{"action", "DISPATCH_UNIT"},
                                           {"data", {{"incidentId", second}, {"unitId", unitId}}},
                                           {"expectedSnapshotSeq", 0},
                                           {"expectedIncidentRevision", incidentIn(current, second)["_revision"]}});
  EXPECT_EQ(dispatched["payload"]["ok"], true) << dispatched.dump();
}

// Runs the test once with a colleague taking over and once with the desk merely held.
INSTANTIATE_TEST_SUITE_P(Policies, DroppedDesk, ::testing::Values("AI_TAKEOVER", "ASK_HOST"));

// ------------------------------------------------------ idle lobbies ---

// A peer of the session logic alone: what the game server sent it.
struct RecordingPeer final : GamePeer {
  // Stands in for a socket, so the session logic runs without network or threads and the test
  // decides at what time things happen. Only messages are recorded; views and closing are ignored,
  // as the idle lobby needs neither.
  explicit RecordingPeer(std::string account) { who = {std::move(account), "Operator", ""}; }
  void send(std::string text) override { sent.push_back(Json::parse(text)); }
  void sendView(std::string) override {}
  void close() override {}
  std::vector<Json> sent;
};

std::string envelopeText(const std::string& type, const Json& payload) {
  // The request id is the same each time, as this test finds replies by their place in `sent` and
  // not by id.
  return Json{{"protocolVersion", 6}, {"type", type}, {"requestId", "R"}, {"payload", payload}}.dump();
}

// A lobby nobody is connected to is dropped (from the table and, through the
// drop port, from the store) once it has been empty for the idle time; the
// time starts again whenever someone is back. A lobby restored at start has
// nobody yet and gets the whole idle time from the restart.
TEST(IdleLobby, IsDroppedAfterTheIdleTimeWithNobodyConnected) {
  // Times are plain numbers in milliseconds passed to each call, so a minute of idling takes no
  // real time and limits can be tested to the millisecond.
  constexpr int64_t IDLE = 60'000, T0 = 1'000'000;
  std::vector<std::string> dropped;
  GameServerConfig config;
  config.lobbyIdleMs = IDLE;
  // The first function receives sessions to be saved and ignores them; the second records the
  // codes of dropped ones, so the test sees both the table and what the store would be told.
  GameServer games(config, [](DedicatedSession) {}, [&](std::string code) { dropped.push_back(code); });

  RecordingPeer holder("acc-holder"), guest("acc-guest");
  games.onMessage(holder, envelopeText("CREATE_SESSION", {{"definition", ambulanceRoom("PLAYER_CLAIM")}}), T0);
  ASSERT_FALSE(holder.sent.empty());
  std::string code = holder.sent.front()["payload"]["sessionCode"];
  games.onMessage(guest, envelopeText("JOIN_SESSION", {{"sessionCode", code}}), T0);
  games.onClose(holder, T0);
  // Ten times the idle time passes after the holder has left. One connected guest is enough to
  // keep the lobby.
  games.tick(T0 + 10 * IDLE);  // the guest is still there
  EXPECT_EQ(games.counters().sessions, 1u);

  games.onClose(guest, T0 + 10 * IDLE);
  // The idle time counts from the first tick that finds the lobby empty, not from the close. The
  // guest leaves at 1,600,000 and the tick comes at 1,600,250, so at 1,660,249 the lobby must
  // still exist although 60,249 ms have passed since the close.
  int64_t left = T0 + 10 * IDLE + 250;
  games.tick(left);
  games.tick(left + IDLE - 1);
  EXPECT_EQ(games.counters().sessions, 1u) << "dropped before its idle time";
  // The guest returns in the last millisecond and leaves again at 1,660,250. The next tick, at
  // 1,660,500, starts a new full minute, so the lobby goes at 1,720,500 and not a millisecond
  // earlier.
  games.onMessage(guest, envelopeText("JOIN_SESSION", {{"sessionCode", code}}), left + IDLE - 1);
  games.tick(left + IDLE);
  games.onClose(guest, left + IDLE);
  int64_t leftAgain = left + IDLE + 250;
  games.tick(leftAgain);
  games.tick(leftAgain + IDLE - 1);
  EXPECT_EQ(games.counters().sessions, 1u) << "a return did not restart the idle time";
  EXPECT_TRUE(dropped.empty());
  games.tick(leftAgain + IDLE);
  EXPECT_EQ(games.counters().sessions, 0u);
  // Exactly one entry: the drop is reported once, and the ticks before it reported nothing.
  EXPECT_EQ(dropped, std::vector<std::string>{code});

  // Restored: the idle time runs from the restart, however old the record.
  DedicatedSession stored;
  stored.code = "RSTRD2";
  stored.holderAccountId = "acc-holder";
  stored.status = "LOBBY";
  // A stored lobby as the session logic reads it back: the definition and the players with their
  // accounts, with no connection for any of them.
  stored.lobbyJson = Json{{"definition", ambulanceRoom("PLAYER_CLAIM")},
                          {"players", {{{"id", "PLAYER-1"}, {"accountId", "acc-holder"}, {"holder", true}}}}}
                         .dump();
  stored.updatedAtMs = 1;
  int64_t restart = leftAgain + 100 * IDLE;
  // Here the idle time starts with restore() itself. No tick runs at `restart`, yet the lobby is
  // kept one millisecond before a full minute is over and dropped when it is.
  games.restore({stored}, restart);
  EXPECT_EQ(games.counters().sessions, 1u);
  games.tick(restart + IDLE - 1);
  EXPECT_EQ(games.counters().sessions, 1u) << "a restored lobby got less than the idle time";
  games.tick(restart + IDLE);
  EXPECT_EQ(games.counters().sessions, 0u);
  EXPECT_EQ(dropped.back(), "RSTRD2");
}

// ------------------------------------------------- a killed server resumes ---

struct ServerProcess {
  pid_t pid = -1;
  std::string url;

  // May be called again after kill(), with the same directory, to restart on the saved state; pid
  // and url are then replaced. The ASSERT macros leave only this function, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  void start(const TempDir& dir) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child's standard output goes into the pipe, because its first line is how the parent
      // learns the address.
      dup2(out[1], STDOUT_FILENO);
      // Opened for appending, so after a restart the log of the first run is still there.
      int err = ::open((dir.path / "server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(err, STDERR_FILENO);
      close(out[0]);
      // Port 0 lets the system choose a free one, so parallel runs do not collide. These settings
      // are made in the child and leave the test process alone; other variables, such as the idle
      // time set by a test, are inherited.
      setenv("PORT", "0", 1);
      setenv("KORVANE_STATE_DIR", (dir.path / "state").c_str(), 1);
      setenv("KORVANE_CLIENT_DIR", (dir.path / "client").c_str(), 1);
      setenv("KORVANE_ARGON2_MEMLIMIT_KIB", "64", 1);
      // Saves every second, so a server killed after a few seconds of a shift has something to
      // resume from.
      setenv("KORVANE_GAME_SAVE_INTERVAL_MS", "1000", 1);
      unsetenv("KORVANE_DATABASE_URL");
      execl(KORVANE_SERVER_BINARY, "korvane-server", nullptr);
      // Reached only if execl failed. _exit ends the child at once, without the exit handlers and
      // buffered output copied from the test process; the parent then reads an empty line and its
      // check fails.
      _exit(127);
    }
    // The parent must close its own copy of the writing end. Otherwise the pipe would stay open
    // when the child dies early, and the read below would wait for ever.
    close(out[1]);
    std::string line;
    // Reads one byte at a time up to the first line break or the end of the pipe. This also makes
    // start() wait until the server has announced its address.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, std::regex(R"(http://127\.0\.0\.1:\d+)"))) << line;
    url = m[0];
  }

  void kill() {
    // After kill() or before start() pid is -1, and the system call would take that as a signal to
    // every process it may reach, so this check must stay in front of it.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    // SIGKILL is only a request to the kernel. Waiting makes sure the process is gone before a
    // restart uses the same directory, and leaves no zombie behind.
    waitpid(pid, &status, 0);
    pid = -1;
  }

  // Also runs when a test stops at a failed ASSERT, so no server is left running.
  ~ServerProcess() { kill(); }
};

TEST(ServerBinary, ADedicatedSessionResumesAfterTheServerIsKilledMidShift) {
  // Declared before the server and therefore destroyed after it, so the directory is not removed
  // under a running process.
  TempDir dir;
  writeClientFixture(dir.path);
  ServerProcess server;
  ASSERT_NO_FATAL_FAILURE(server.start(dir));
  std::string aliceCookie = signUp(server.url, "k-alice@example.org", "Alice");
  std::string bobCookie = signUp(server.url, "k-bob@example.org", "Bob");
  std::string code, bobPlayer;
  double lastSeen = 0;
  {
    GameClient alice, bob;
    ASSERT_EQ(alice.open(server.url, aliceCookie), 101);
    ASSERT_EQ(bob.open(server.url, bobCookie), 101);
    Json created = alice.request("CREATE_SESSION", {{"definition", ambulanceRoom("PLAYER_CLAIM")}, {"resumeToken", "A-1"}});
    ASSERT_TRUE(ok(created));
    code = created["payload"]["sessionCode"];
    Json joined = bob.request("JOIN_SESSION", {{"sessionCode", code}, {"resumeToken", "B-1"}});
    bobPlayer = joined["payload"]["playerId"];
    ASSERT_TRUE(ok(bob.request("CLAIM_STATION", {{"stationId", "AMB-DISPATCH"}})));
    ASSERT_TRUE(ok(alice.request("START_SESSION", Json::object())));
    // This server runs at its normal speed. Four seconds of shift with a save every second leave
    // time for saves before the kill.
    Json view = bob.waitView([](const Json& v) { return v["shiftElapsed"].get<double>() >= 4; });
    ASSERT_FALSE(view.is_null());
    lastSeen = view["shiftElapsed"];
    server.kill();  // SIGKILL: no shutdown, no final save
  }

  // The new process listens on another port, so server.url is read again below, while Bob's old
  // cookie is still accepted because the sign-in was kept in the state directory.
  ASSERT_NO_FATAL_FAILURE(server.start(dir));
  GameClient bob;
  ASSERT_EQ(bob.open(server.url, bobCookie), 101);
  Json back = bob.request("JOIN_SESSION", {{"sessionCode", code}, {"resumeToken", "B-1"}});
  ASSERT_TRUE(ok(back)) << back.dump();
  EXPECT_EQ(back["payload"]["playerId"], bobPlayer);
  EXPECT_EQ(back["payload"]["rejoined"], true);
  EXPECT_EQ(back["payload"]["status"], "RUNNING");
  EXPECT_EQ(bob.waitType("SESSION_STARTED")["payload"]["stationId"], "AMB-DISPATCH");
  Json resumed = bob.waitView([](const Json&) { return true; });
  ASSERT_FALSE(resumed.is_null());
  // At most ten simulated seconds lost, and the shift goes on from there.
  EXPECT_GE(resumed["shiftElapsed"].get<double>(), lastSeen - 10);
  EXPECT_EQ(resumed["running"], true);
  double first = resumed["shiftElapsed"];
  // A value above the first one shows that the clock is running again; a state that was only
  // loaded would repeat the same number.
  EXPECT_FALSE(bob.waitView([&](const Json& v) { return v["shiftElapsed"].get<double>() > first; }).is_null());
}

// The idle time comes from the environment, and a lobby left behind is gone
// from the store too: a restart does not bring it back for good.
TEST(ServerBinary, ALobbyNobodyReturnsToIsDroppedAfterARestart) {
  TempDir dir;
  writeClientFixture(dir.path);
  // Set in the test process because start() passes its environment on to the child, and removed
  // again afterwards so that later tests do not inherit the short time.
  setenv("KORVANE_GAME_LOBBY_IDLE_SECONDS", "2", 1);
  ServerProcess server;
  ASSERT_NO_FATAL_FAILURE(server.start(dir));
  unsetenv("KORVANE_GAME_LOBBY_IDLE_SECONDS");
  std::string cookie = signUp(server.url, "idle@example.org", "Ida");
  std::string openError;
  // A second store on the server's state directory lets the test see what has really been written
  // there, without asking the server.
  auto store = openStore({.databaseUrl = "", .stateDir = (dir.path / "state").string()}, openError);
  ASSERT_TRUE(store) << openError;
  auto stored = [&] {
    std::set<std::string> codes;
    for (const auto& session : store->listDedicatedSessions()) codes.insert(session.code);
    return codes;
  };
  std::string code;
  {
    GameClient ida;
    ASSERT_EQ(ida.open(server.url, cookie), 101);
    Json created = ida.request("CREATE_SESSION", {{"definition", ambulanceRoom("PLAYER_CLAIM")}});
    ASSERT_TRUE(ok(created));
    code = created["payload"]["sessionCode"];
    // The kill may come only when the lobby is known to be stored. Otherwise the check after the
    // restart would also pass for a lobby that was never saved.
    ASSERT_TRUE(eventually([&] { return stored().count(code) == 1; }, 10s));
    server.kill();  // with Ida still in it: the lobby is stored, not yet idle
  }
  setenv("KORVANE_GAME_LOBBY_IDLE_SECONDS", "2", 1);
  ASSERT_NO_FATAL_FAILURE(server.start(dir));
  unsetenv("KORVANE_GAME_LOBBY_IDLE_SECONDS");
  // The restarted server first restores the lobby, then lets the 2 seconds pass and removes the
  // record, hence the repeated look with a generous limit.
  EXPECT_TRUE(eventually([&] { return stored().count(code) == 0; }, 20s));
  GameClient ida;
  ASSERT_EQ(ida.open(server.url, cookie), 101);
  // The store was checked above; this shows that the running server no longer knows the code
  // either.
  EXPECT_EQ(error(ida.request("JOIN_SESSION", {{"sessionCode", code}})), "No session with code " + code + ".");
}

}  // namespace
}  // namespace korvane::server::testing
