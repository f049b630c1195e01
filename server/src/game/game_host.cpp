/*
 * Serves game WebSockets on one io_context thread, which also runs the timed steps of GameServer.
 * reserveSocket counts a socket and adopt posts it to that thread, where a Connection's run
 * coroutine reads messages for the server while send, sendView and close fill the outgoing state
 * that pump writes. Connections and their set belong to that thread and carry no locks; the
 * registry and the step statistics are shared under mutexes of their own. A second thread looks
 * for ended logins and posts what it finds.
 */
#include "game/game_host.h"

#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace korvane::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

class Connection;

}  // namespace

// Who has sockets open, by account (for the limit) and by login session (for
// the watcher). Shared with the slots, which the listener's threads may hold.
struct GameSocketRegistry {
  std::mutex mutex;
  int limit = 4;
  std::map<std::string, int> perAccount, perLoginSession;

  static void release(std::map<std::string, int>& counts, const std::string& key) {
    auto it = counts.find(key);
    if (it != counts.end() && --it->second <= 0) counts.erase(it);
  }
};

// reserveSocket counts the place and the destructor gives it back; copying is deleted because a
// second object would give it back twice.
class GameHost::SocketSlot {
 public:
  SocketSlot(std::shared_ptr<GameSocketRegistry> registry, std::string accountId, std::string loginSessionId)
      : registry_(std::move(registry)), accountId_(std::move(accountId)), loginSessionId_(std::move(loginSessionId)) {}
  ~SocketSlot() {
    std::lock_guard lock(registry_->mutex);
    GameSocketRegistry::release(registry_->perAccount, accountId_);
    if (!loginSessionId_.empty()) GameSocketRegistry::release(registry_->perLoginSession, loginSessionId_);
  }
  SocketSlot(const SocketSlot&) = delete;
  SocketSlot& operator=(const SocketSlot&) = delete;

 private:
  // Keeps the registry alive for the destructor: a suspended connection may be destroyed only with
  // ioc, which outlives Impl's own registry member.
  std::shared_ptr<GameSocketRegistry> registry_;
  std::string accountId_, loginSessionId_;
};

struct GameHost::Impl {
  GameServer& server;
  GameHostConfig config;
  asio::io_context ioc{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
  asio::steady_timer timer{ioc};
  Clock::time_point deadline;
  std::thread thread;
  std::set<std::shared_ptr<Connection>> connections;
  bool stopped = false;
  std::shared_ptr<GameSocketRegistry> registry = std::make_shared<GameSocketRegistry>();

  // The sign-in watcher: its own thread, as the store may be slow to answer.
  std::thread watcher;
  std::mutex watchMutex;
  std::condition_variable watchWake;
  bool watchStop = false;

  std::mutex statsMutex;
  std::vector<double> lateness;
  double stepTotalMs = 0;
  uint64_t ticks = 0;
  std::atomic<uint64_t> bytesSent{0}, viewsReplaced{0};
  double cpuSince = 0;  // the game thread's CPU seconds at the last reset
  Clock::time_point wallSince = Clock::now();

  Impl(GameServer& s, GameHostConfig c) : server(s), config(std::move(c)) { registry->limit = config.socketsPerAccount; }

  void scheduleTick();
  void watchSignIns();
  void signOut(const std::set<std::string>& endedLoginSessions);
};

namespace {

// open_ marks a finished handshake, closing_ that nothing more is accepted for sending, gone_ that
// run has left its loop. inFlight_ marks the one write or close under way, whose handler holds a
// shared reference so that the object outlives the operation.
class Connection final : public GamePeer, public std::enable_shared_from_this<Connection> {
 public:
  Connection(GameHost::Impl& host, tcp::socket socket, std::shared_ptr<GameHost::SocketSlot> slot)
      : host_(host),
        ws_(std::move(socket)),
        tokens_(host.config.messageBurst),
        refilled_(Clock::now()),
        slot_(std::move(slot)) {}

  void send(std::string text) override {
    if (closing_ || gone_) return;
    // The total leaves out the message already handed to the socket. A single text larger than the
    // limit ends the connection even when the queue is empty, because it is added before the
    // check.
    queuedBytes_ += text.size();
    if (queuedBytes_ > host_.config.sendQueueLimit) {
      abort();  // a client this far behind is not reading
      return;
    }
    queue_.push_back(std::move(text));
    pump();
  }

  void sendView(std::string text) override {
    if (closing_ || gone_) return;
    if (view_) ++host_.viewsReplaced;
    view_ = std::move(text);
    pump();
  }

  void close() override {
    if (closing_ || gone_) return;
    // What is still queued is discarded; the write under way finishes and then the close frame
    // goes. With nothing in flight, send(a), send(b), close() writes a and drops b.
    closing_ = true;
    queue_.clear();
    queuedBytes_ = 0;
    view_.reset();
    pump();
  }

  // The sign-in behind the socket has ended: the seat is let go now (it
  // follows the session's disconnect policy) and the client is told why.
  void endSignedOut() {
    if (closing_ || gone_) return;
    closeReason_ = websocket::close_reason(static_cast<websocket::close_code>(CLOSE_SIGNED_OUT), "signed-out");
    if (open_ && !detached_) {
      detached_ = true;
      host_.server.onClose(*this, nowMs());
    }
    close();
  }

  // Ends the connection at once: the read below fails and ends the session.
  void abort() {
    closing_ = true;
    error_code ec;
    // Closing the socket makes the pending read and write fail. run removes the connection later,
    // so a caller may abort while looping over connections.
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  asio::awaitable<void> run(Request upgrade) {
    auto self = shared_from_this();
    // The listener has already read the upgrade request off the socket, so it is rebuilt here and
    // handed to async_accept, which then does not wait for one.
    bhttp::request<bhttp::empty_body> req;
    req.method_string(upgrade.method);
    req.target(upgrade.target);
    req.version(11);
    for (const auto& [name, value] : upgrade.headers) req.insert(name, value);

    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(15);
    timeouts.idle_timeout = std::chrono::seconds(host_.config.idleTimeoutSeconds);
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    // With the default limits, a 100 KiB message is read and ignored, while a 2 MiB one makes
    // async_read fail and ends the connection.
    ws_.read_message_max(host_.config.hardMessageLimit);
    if (host_.config.deflate) {
      websocket::permessage_deflate deflate;
      deflate.server_enable = true;
      deflate.server_max_window_bits = 15;
      deflate.client_max_window_bits = 15;
      deflate.compLevel = host_.config.deflateLevel;
      deflate.memLevel = 8;
      ws_.set_option(deflate);
    }
    ws_.auto_fragment(false);

    error_code ec;
    co_await ws_.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) {
      open_ = true;
      host_.server.onOpen(*this);
      // A close() during the handshake had to wait for open_; this sends its close frame.
      pump();
      beast::flat_buffer buffer;
      for (;;) {
        co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        // Charged before the checks below, so ignored messages, binary or too large, use up the
        // allowance too.
        if (!takeToken()) {
          abort();  // flooding
          break;
        }
        // Nothing more is read for a connection that is closing.
        if (!closing_ && ws_.got_text() && buffer.size() <= host_.config.messageLimit) {
          auto data = buffer.cdata();
          try {
            host_.server.onMessage(*this, std::string_view(static_cast<const char*>(data.data()), data.size()),
                                   nowMs());
          } catch (const std::exception& e) {
            // onMessage answers its own failures; anything past it ends this connection, cleanly.
            std::fprintf(stderr, "korvane-server: /game connection ended: %s\n", e.what());
            abort();
            break;
          }
        }
        // async_read appends to the buffer, so without this the next message would be glued to
        // this one.
        buffer.consume(buffer.size());
      }
    }
    gone_ = true;
    open_ = false;
    queue_.clear();
    view_.reset();
    // Skipped after endSignedOut, which has already told the server.
    if (!host_.stopped && !detached_) host_.server.onClose(*this, nowMs());
    host_.connections.erase(self);
  }

 private:
  // The bucket refills with elapsed time, up to messageBurst. At the defaults, 40 messages a
  // second against a refill of 30 drain a full 60 by 10 each second, so the client is cut off
  // after about six seconds.
  bool takeToken() {
    auto now = Clock::now();
    double seconds = std::chrono::duration<double>(now - refilled_).count();
    refilled_ = now;
    tokens_ = std::min<double>(host_.config.messageBurst, tokens_ + seconds * host_.config.messagesPerSecond);
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
  }

  // Starts the next write if none is under way: queued messages first, then the view, then the
  // close frame. The stream allows one write at a time, so calls made meanwhile return at once and
  // rely on the write's handler, which calls pump again unless the write failed.
  void pump() {
    if (inFlight_ || !open_ || gone_) return;
    if (!queue_.empty()) {
      writing_ = std::move(queue_.front());
      queue_.pop_front();
      queuedBytes_ -= writing_.size();
    } else if (view_) {
      writing_ = std::move(*view_);
      view_.reset();
    } else {
      if (closing_ && !closeSent_) {
        closeSent_ = true;
        inFlight_ = true;
        ws_.async_close(closeReason_, [self = shared_from_this()](error_code) {
          self->inFlight_ = false;
          self->abort();
        });
      }
      return;
    }
    inFlight_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(writing_), [self = shared_from_this()](error_code ec, size_t bytes) {
      self->inFlight_ = false;
      if (ec) {
        self->abort();
        return;
      }
      self->host_.bytesSent += bytes;
      self->pump();
    });
  }

  GameHost::Impl& host_;
  websocket::stream<beast::tcp_stream> ws_;
  std::deque<std::string> queue_;
  size_t queuedBytes_ = 0;
  std::optional<std::string> view_;
  // The buffer async_write reads from; it must stay unchanged while that write is in flight.
  std::string writing_;
  bool inFlight_ = false, open_ = false, closing_ = false, closeSent_ = false, gone_ = false;
  bool detached_ = false;  // the game server has been told the peer left
  websocket::close_reason closeReason_{websocket::close_code::normal};
  double tokens_;
  Clock::time_point refilled_;
  std::shared_ptr<GameHost::SocketSlot> slot_;  // released when the connection is gone
};

// CPU seconds the thread has used so far (0 when it cannot be read).
double threadCpuSeconds(std::thread& thread) {
  if (!thread.joinable()) return 0;
  clockid_t clock;
  timespec used{};
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0 || clock_gettime(clock, &used) != 0) return 0;
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

// Rounds to the nearest index, on a copy because nth_element reorders: four values at p 0.5 give
// 1.5 + 0.5 = 2, the third smallest.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
  return values[index];
}

}  // namespace

void GameHost::Impl::scheduleTick() {
  timer.expires_at(deadline);
  timer.async_wait([this](error_code ec) {
    if (ec || stopped) return;
    auto woke = Clock::now();
    double late = std::chrono::duration<double, std::milli>(woke - deadline).count();
    server.tick(nowMs());
    double spent = std::chrono::duration<double, std::milli>(Clock::now() - woke).count();
    {
      std::lock_guard lock(statsMutex);
      // At 250 ms a step, a million samples take about 69 hours. ticks and stepTotalMs go on
      // counting, so the percentiles then cover a shorter span than the mean.
      if (lateness.size() >= 1'000'000) lateness.clear();
      lateness.push_back(late);
      stepTotalMs += spent;
      ++ticks;
    }
    // Adding to the old deadline rather than to now keeps the rate steady. With 250 ms steps, a
    // step of 0.9 s is caught up by running the next three without a wait; one of 1.4 s trips the
    // check below, and the missed steps are skipped.
    deadline += std::chrono::milliseconds(config.tickMs);
    // Far behind (a stall): start again from now rather than run a burst of steps.
    if (deadline + std::chrono::seconds(1) < Clock::now()) deadline = Clock::now();
    scheduleTick();
  });
}

void GameHost::Impl::watchSignIns() {
  bool failing = false;
  std::unique_lock lock(watchMutex);
  // A timeout yields false and runs a round; once stop sets watchStop the wait returns true and
  // the loop ends. The mutex is let go during the round, so stop can set the flag while a query is
  // still running.
  while (!watchWake.wait_for(lock, std::chrono::milliseconds(config.signInCheckMs), [this] { return watchStop; })) {
    lock.unlock();
    std::vector<std::string> asked;
    {
      std::lock_guard hold(registry->mutex);
      for (const auto& [id, count] : registry->perLoginSession) asked.push_back(id);
    }
    if (!asked.empty()) {
      try {
        std::vector<std::string> live = config.liveLoginSessions(asked);
        std::set<std::string> ended(asked.begin(), asked.end());
        // With a, b and c asked and a and c live, b is left. It is posted because connections
        // belongs to the game thread.
        for (const auto& id : live) ended.erase(id);
        if (!ended.empty()) asio::post(ioc, [this, ended = std::move(ended)] { signOut(ended); });
        failing = false;
      } catch (const std::exception& e) {
        // The store is out of reach: sockets stay open until it answers again.
        if (!failing) std::fprintf(stderr, "korvane-server: sign-in check failed: %s\n", e.what());
        failing = true;
      }
    }
    lock.lock();
  }
}

void GameHost::Impl::signOut(const std::set<std::string>& endedLoginSessions) {
  if (stopped) return;
  std::vector<std::shared_ptr<Connection>> ending;
  for (const auto& connection : connections) {
    if (endedLoginSessions.count(connection->who.loginSessionId)) ending.push_back(connection);
  }
  for (const auto& connection : ending) connection->endSignedOut();
}

GameHost::GameHost(GameServer& server, GameHostConfig config) : impl_(std::make_shared<Impl>(server, config)) {
  server.setStepMs(config.tickMs);
}

GameHost::~GameHost() { stop(); }

void GameHost::start() {
  if (impl_->thread.joinable()) return;
  impl_->deadline = Clock::now() + std::chrono::milliseconds(impl_->config.tickMs);
  // The first step is set up before the thread exists, so deadline and timer need no lock.
  impl_->scheduleTick();
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
  if (impl_->config.liveLoginSessions) impl_->watcher = std::thread([impl = impl_.get()] { impl->watchSignIns(); });
}

void GameHost::stop() {
  Impl& impl = *impl_;
  // The watcher goes first, since it posts to ioc; a query under way is waited for. A second stop,
  // such as the destructor's, finds neither thread joinable and does nothing.
  if (impl.watcher.joinable()) {
    {
      std::lock_guard lock(impl.watchMutex);
      impl.watchStop = true;
    }
    impl.watchWake.notify_all();
    impl.watcher.join();
  }
  if (!impl.thread.joinable()) return;
  // Runs on the game thread, after any step or message in progress. Saving comes before the
  // aborts, and impl can be captured by reference because join waits for the handler.
  asio::post(impl.ioc, [&impl] {
    impl.stopped = true;
    impl.timer.cancel();
    impl.server.saveAll(nowMs());
    for (const auto& connection : impl.connections) connection->abort();
    impl.work.reset();
    impl.ioc.stop();
  });
  impl.thread.join();
}

std::shared_ptr<GameHost::SocketSlot> GameHost::reserveSocket(const PlayerIdentity& who) {
  GameSocketRegistry& registry = *impl_->registry;
  // One lock covers both check and count, so two upgrades at once cannot both take the last place.
  std::lock_guard lock(registry.mutex);
  auto open = registry.perAccount.find(who.accountId);
  if (open != registry.perAccount.end() && open->second >= registry.limit) return nullptr;
  ++registry.perAccount[who.accountId];
  if (!who.loginSessionId.empty()) ++registry.perLoginSession[who.loginSessionId];
  return std::make_shared<SocketSlot>(impl_->registry, who.accountId, who.loginSessionId);
}

void GameHost::adopt(int fd, const Request& upgrade, PlayerIdentity who, std::shared_ptr<SocketSlot> slot) {
  // The request is copied because the handler may run after adopt has returned. The handler owns
  // fd: it closes it on failure and otherwise leaves that to the socket. An early return drops the
  // slot with the handler and frees the place.
  asio::post(impl_->ioc, [impl = impl_.get(), fd, upgrade, who = std::move(who), slot = std::move(slot)]() mutable {
    if (impl->stopped) {
      ::close(fd);
      return;
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    bool v6 = ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.ss_family == AF_INET6;
    tcp::socket socket(impl->ioc);
    error_code ec;
    socket.assign(v6 ? tcp::v6() : tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return;
    }
    auto connection = std::make_shared<Connection>(*impl, std::move(socket), std::move(slot));
    connection->who = std::move(who);
    impl->connections.insert(connection);
    asio::co_spawn(impl->ioc, connection->run(std::move(upgrade)), asio::detached);
  });
}

TickStats GameHost::stats(bool reset) {
  Impl& impl = *impl_;
  TickStats out;
  std::vector<double> samples;
  {
    std::lock_guard lock(impl.statsMutex);
    // Copied so that working out the percentiles below does not hold up the game thread at
    // statsMutex.
    samples = impl.lateness;
    out.ticks = impl.ticks;
    out.meanStepMs = impl.ticks ? impl.stepTotalMs / static_cast<double>(impl.ticks) : 0;
    double cpu = threadCpuSeconds(impl.thread);
    auto wall = Clock::now();
    double seconds = std::chrono::duration<double>(wall - impl.wallSince).count();
    out.threadCpuShare = seconds > 0 ? (cpu - impl.cpuSince) / seconds : 0;
    if (reset) {
      impl.cpuSince = cpu;
      impl.wallSince = wall;
      impl.lateness.clear();
      impl.ticks = 0;
      impl.stepTotalMs = 0;
    }
  }
  // exchange reads and clears in one step, so bytes counted meanwhile fall into the next period.
  out.bytesSent = reset ? impl.bytesSent.exchange(0) : impl.bytesSent.load();
  out.viewsReplaced = reset ? impl.viewsReplaced.exchange(0) : impl.viewsReplaced.load();
  out.p50LatenessMs = percentile(samples, 0.5);
  out.p99LatenessMs = percentile(samples, 0.99);
  out.maxLatenessMs = samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
  return out;
}

}  // namespace korvane::server
