#include "game/game_host.h"

#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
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

  std::mutex statsMutex;
  std::vector<double> lateness;
  double stepTotalMs = 0;
  uint64_t ticks = 0;
  std::atomic<uint64_t> bytesSent{0}, viewsReplaced{0};
  double cpuSince = 0;  // the game thread's CPU seconds at the last reset
  Clock::time_point wallSince = Clock::now();

  Impl(GameServer& s, GameHostConfig c) : server(s), config(c) {}

  void scheduleTick();
};

namespace {

class Connection final : public GamePeer, public std::enable_shared_from_this<Connection> {
 public:
  Connection(GameHost::Impl& host, tcp::socket socket)
      : host_(host), ws_(std::move(socket)), tokens_(host.config.messageBurst), refilled_(Clock::now()) {}

  void send(std::string text) override {
    if (closing_ || gone_) return;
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
    closing_ = true;
    queue_.clear();
    queuedBytes_ = 0;
    view_.reset();
    pump();
  }

  // Ends the connection at once: the read below fails and ends the session.
  void abort() {
    closing_ = true;
    error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  asio::awaitable<void> run(Request upgrade) {
    auto self = shared_from_this();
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
      pump();
      beast::flat_buffer buffer;
      for (;;) {
        co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        if (!takeToken()) {
          abort();  // flooding
          break;
        }
        if (ws_.got_text() && buffer.size() <= host_.config.messageLimit) {
          auto data = buffer.cdata();
          host_.server.onMessage(*this, std::string_view(static_cast<const char*>(data.data()), data.size()),
                                 nowMs());
        }
        buffer.consume(buffer.size());
      }
    }
    gone_ = true;
    open_ = false;
    queue_.clear();
    view_.reset();
    if (!host_.stopped) host_.server.onClose(*this, nowMs());
    host_.connections.erase(self);
  }

 private:
  bool takeToken() {
    auto now = Clock::now();
    double seconds = std::chrono::duration<double>(now - refilled_).count();
    refilled_ = now;
    tokens_ = std::min<double>(host_.config.messageBurst, tokens_ + seconds * host_.config.messagesPerSecond);
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
  }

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
        ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](error_code) {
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
  std::string writing_;
  bool inFlight_ = false, open_ = false, closing_ = false, closeSent_ = false, gone_ = false;
  double tokens_;
  Clock::time_point refilled_;
};

// CPU seconds the thread has used so far (0 when it cannot be read).
double threadCpuSeconds(std::thread& thread) {
  if (!thread.joinable()) return 0;
  clockid_t clock;
  timespec used{};
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0 || clock_gettime(clock, &used) != 0) return 0;
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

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
      if (lateness.size() >= 1'000'000) lateness.clear();
      lateness.push_back(late);
      stepTotalMs += spent;
      ++ticks;
    }
    deadline += std::chrono::milliseconds(config.tickMs);
    // Far behind (a stall): start again from now rather than run a burst of steps.
    if (deadline + std::chrono::seconds(1) < Clock::now()) deadline = Clock::now();
    scheduleTick();
  });
}

GameHost::GameHost(GameServer& server, GameHostConfig config) : impl_(std::make_shared<Impl>(server, config)) {
  server.setStepMs(config.tickMs);
}

GameHost::~GameHost() { stop(); }

void GameHost::start() {
  if (impl_->thread.joinable()) return;
  impl_->deadline = Clock::now() + std::chrono::milliseconds(impl_->config.tickMs);
  impl_->scheduleTick();
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

void GameHost::stop() {
  Impl& impl = *impl_;
  if (!impl.thread.joinable()) return;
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

void GameHost::adopt(int fd, const Request& upgrade, PlayerIdentity who) {
  asio::post(impl_->ioc, [impl = impl_.get(), fd, upgrade, who = std::move(who)]() mutable {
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
    auto connection = std::make_shared<Connection>(*impl, std::move(socket));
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
  out.bytesSent = reset ? impl.bytesSent.exchange(0) : impl.bytesSent.load();
  out.viewsReplaced = reset ? impl.viewsReplaced.exchange(0) : impl.viewsReplaced.load();
  out.p50LatenessMs = percentile(samples, 0.5);
  out.p99LatenessMs = percentile(samples, 0.99);
  out.maxLatenessMs = samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
  return out;
}

}  // namespace korvane::server
