// korvane-game-load: how many shared shifts one game thread carries.
//
// Starts the server in-process on 127.0.0.1 (SQLite in a temporary
// directory, all sessions on its one game thread), then adds shared shifts of
// four stations each (ambulance, police, fire, supervisor; busy demand, all
// three services), every station with its own WebSocket that reads its views.
// After each step it reports the main step's lateness (p50, p99, max), the
// time the step takes, and the bytes per second each station receives.
// It stops at the first step whose p99 lateness passes 20 ms twice running
// (a step that fails is measured once more, as a busy machine can hold the
// thread up once), or at the largest count asked for, and prints the largest
// count that kept to it.
//
// It also reports the share of one core the game thread used (its CPU time
// over the wall time: the main steps, the views, their compression and the
// socket writes), and from it the sessions one fully used core would carry
// at that step: a figure that other work on a shared machine does not move
// as much as the lateness.
//
// Bytes per station are counted twice: the view text the desk reads
// ("payload") and what reached its socket ("wire", counted on the socket), which is
// smaller when the WebSocket compresses (offered as browsers offer it;
// --no-deflate leaves it out).
//
//   korvane-game-load [maxSessions=600] [secondsPerStep=8] [--no-deflate]
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "auth/crypto.h"
#include "server/app.h"
#include "store/store.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;
using namespace korvane::server;

namespace {

std::atomic<uint64_t> bytesReceived{0}, viewsReceived{0}, wireReceived{0};

// Counts the bytes each desk's socket reads: what travelled on the wire.
class CountingPolicy {
  friend class beast::rate_policy_access;
  static std::size_t available_read_bytes() noexcept { return std::numeric_limits<std::size_t>::max(); }
  static std::size_t available_write_bytes() noexcept { return std::numeric_limits<std::size_t>::max(); }
  static void transfer_read_bytes(std::size_t n) noexcept { wireReceived += n; }
  static void transfer_write_bytes(std::size_t) noexcept {}
  static void on_timer() noexcept {}
};
using CountingStream = beast::basic_stream<tcp, asio::any_io_executor, CountingPolicy>;

struct Desk {
  websocket::stream<CountingStream> ws;
  beast::flat_buffer buffer;
  explicit Desk(asio::io_context& ioc) : ws(ioc) {}

  void readForever() {
    ws.async_read(buffer, [this](beast::error_code ec, size_t bytes) {
      if (ec) return;
      bytesReceived += bytes;
      ++viewsReceived;
      buffer.consume(buffer.size());
      readForever();
    });
  }
};

Json station(const std::string& id, const std::vector<std::string>& services, const std::string& visibility,
             const std::vector<std::string>& roles) {
  return {{"id", id},
          {"name", id},
          {"services", services},
          {"roles", roles},
          {"geography", {"ALL"}},
          {"resourceIds", {"*"}},
          {"talkgroups", {"*"}},
          {"visibilityMode", visibility},
          {"permissions", {"VIEW_INCIDENTS", "ANSWER_CALLS", "UPDATE_CAD", "DISPATCH_AMBULANCE", "DISPATCH_POLICE",
                           "DISPATCH_FIRE", "ACK_RADIO", "VIEW_HOSPITALS", "VIEW_POLICE_INTEL"}}};
}

const Json& room() {
  static const Json DEFINITION = {
      {"name", "Load Room"},
      {"disconnectPolicy", "ASK_HOST"},
      {"stationAssignmentMode", "PLAYER_CLAIM"},
      {"gatewayEnabled", false},
      {"stations",
       {station("AMB", {"AMBULANCE"}, "AUTHORISED_SERVICES", {"CALL_HANDLING", "DISPATCH"}),
        station("POL", {"POLICE"}, "AUTHORISED_SERVICES", {"CALL_HANDLING", "DISPATCH"}),
        station("FIRE", {"FIRE"}, "AUTHORISED_SERVICES", {"CALL_HANDLING", "DISPATCH"}),
        station("SUP", {"AMBULANCE", "POLICE", "FIRE"}, "FULL_OPERATIONAL", {"SUPERVISOR"})}}};
  return DEFINITION;
}

// A blocking request during set-up: the reply with that id (other messages skipped).
Json request(Desk& desk, const std::string& type, const Json& payload, int& seq) {
  std::string id = "REQ-" + std::to_string(++seq);
  desk.ws.write(asio::buffer(Json{{"protocolVersion", 6}, {"type", type}, {"requestId", id}, {"payload", payload}}.dump()));
  for (;;) {
    beast::flat_buffer buffer;
    desk.ws.read(buffer);
    Json message = Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
    if (message.is_object() && message["requestId"] == id) return message;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int maxSessions = argc > 1 ? std::atoi(argv[1]) : 600;
  int seconds = argc > 2 ? std::atoi(argv[2]) : 8;
  bool compress = !(argc > 3 && std::string(argv[3]) == "--no-deflate");
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "korvane-game-load-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  fs::path dir = pattern;

  ServerConfig config;
  config.port = 0;
  config.stateDir = (dir / "state").string();
  config.clientDir = (dir / "client").string();
  config.accessLog = false;
  config.workerThreads = 2;
  config.passwordMemLimitBytes = 64 * 1024;
  config.maxGameSessions = 100000;
  config.gameMessagesPerSecond = 1000;
  config.gameMessageBurst = 2000;
  App app(config);
  std::string error;
  if (!app.open(error)) {
    std::fprintf(stderr, "korvane-game-load: %s\n", error.c_str());
    return 1;
  }
  std::string url = app.url();
  std::string port = url.substr(url.rfind(':') + 1);
  std::thread server([&] { app.run(); });

  // Four accounts (one per desk); each sits in every session.
  initCrypto();
  std::vector<std::string> cookies;
  {
    std::string storeError;
    auto store = openStore({.databaseUrl = "", .stateDir = config.stateDir}, storeError);
    for (int i = 0; i < 4; ++i) {
      Account account;
      account.id = "load-" + std::to_string(i);
      account.email = "load" + std::to_string(i) + "@example.org";
      account.passwordHash = "$argon2id$unused";
      account.role = "PLAYER";
      account.status = "ACTIVE";
      account.createdAtMs = korvane::server::nowMs();
      account.displayName = "Desk " + std::to_string(i);
      store->createAccount(account);
      std::string token = randomToken();
      LoginSession session;
      session.id = randomId();
      session.accountId = account.id;
      session.tokenHash = sha256Hex(token);
      session.createdAtMs = session.lastSeenAtMs = korvane::server::nowMs();
      session.expiresAtMs = session.createdAtMs + 24ll * 3600 * 1000;
      store->createSession(session);
      cookies.push_back(token);
    }
  }

  asio::io_context ioc;
  auto work = asio::make_work_guard(ioc);
  std::thread reader([&] { ioc.run(); });
  std::vector<std::unique_ptr<Desk>> desks;
  const char* stations[] = {"AMB", "POL", "FIRE", "SUP"};
  int seq = 0;
  auto addSession = [&] {
    std::vector<std::unique_ptr<Desk>> four;
    for (int i = 0; i < 4; ++i) {
      auto desk = std::make_unique<Desk>(ioc);
      // As a browser does: offer permessage-deflate.
      websocket::permessage_deflate deflate;
      deflate.client_enable = compress;
      desk->ws.set_option(deflate);
      tcp::resolver resolver(ioc);
      desk->ws.next_layer().connect(resolver.resolve("127.0.0.1", port));
      std::string cookie = cookies[static_cast<size_t>(i)];
      desk->ws.set_option(websocket::stream_base::decorator([cookie](websocket::request_type& req) {
        req.set(beast::http::field::cookie, "korvane_session=" + cookie);
      }));
      desk->ws.handshake("127.0.0.1:" + port, "/game");
      four.push_back(std::move(desk));
    }
    Json created = request(*four[0], "CREATE_SESSION",
                           {{"definition", room()}, {"shiftMinutes", 720}, {"demand", "Busy"}, {"resumeToken", "load"}},
                           seq);
    std::string code = created["payload"]["sessionCode"];
    for (int i = 0; i < 4; ++i) {
      if (i > 0) request(*four[static_cast<size_t>(i)], "JOIN_SESSION", {{"sessionCode", code}}, seq);
      request(*four[static_cast<size_t>(i)], "CLAIM_STATION", {{"stationId", stations[i]}}, seq);
    }
    request(*four[0], "START_SESSION", {{"shiftMinutes", 720}}, seq);
    for (auto& desk : four) {
      Desk* d = desk.get();
      asio::post(ioc, [d] { d->readForever(); });
      desks.push_back(std::move(desk));
    }
  };

  std::printf("%8s %9s %9s %9s %9s %12s %12s %10s %7s %10s\n", "sessions", "p50 ms", "p99 ms", "max ms", "step ms",
              "payload B/s", "wire B/s", "replaced", "cpu %", "per core");
  int best = 0;
  int sessions = 0;
  // One measured step: true when its p99 lateness kept to 20 ms.
  auto measure = [&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    app.gameTickStats(true);
    uint64_t bytesBefore = bytesReceived.load();
    uint64_t wireBefore = wireReceived.load();
    auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    TickStats stats = app.gameTickStats(true);
    double perStation = static_cast<double>(bytesReceived.load() - bytesBefore) / elapsed / (4.0 * sessions);
    double wirePerStation = static_cast<double>(wireReceived.load() - wireBefore) / elapsed / (4.0 * sessions);
    double perCore = stats.threadCpuShare > 0 ? sessions / stats.threadCpuShare : 0;
    std::printf("%8d %9.2f %9.2f %9.2f %9.2f %12.0f %12.0f %10llu %7.1f %10.0f\n", sessions, stats.p50LatenessMs,
                stats.p99LatenessMs, stats.maxLatenessMs, stats.meanStepMs, perStation, wirePerStation,
                static_cast<unsigned long long>(stats.viewsReplaced), 100 * stats.threadCpuShare, perCore);
    std::fflush(stdout);
    return stats.p99LatenessMs <= 20;
  };
  for (int target : {10, 25, 50, 100, 150, 200, 250, 300, 350, 400, 450, 500, 600, 700, 800, 1000, 1500, 2000}) {
    if (target > maxSessions) break;
    while (sessions < target) {
      addSession();
      ++sessions;
    }
    if (!measure() && !measure()) break;
    best = sessions;
  }
  std::printf("largest count with p99 main-step lateness <= 20 ms: %d sessions (%d stations)\n", best, best * 4);

  for (auto& desk : desks) {
    Desk* d = desk.get();
    asio::post(ioc, [d] {
      beast::error_code ec;
      d->ws.next_layer().socket().close(ec);
    });
  }
  work.reset();
  ioc.stop();
  reader.join();
  app.stop();
  server.join();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
