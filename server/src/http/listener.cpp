#include "http/listener.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

namespace korvane::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto IDLE_TIMEOUT = std::chrono::seconds(60);
// The heavy pool's threads run this much nicer than the rest of the server:
// when the cores are short, sign-in, /ready and the game thread go first.
constexpr int HEAVY_NICENESS = 10;
// How long, and how much, a refused upload is read after its answer.
constexpr auto LINGER_TIMEOUT = std::chrono::seconds(5);
constexpr std::size_t LINGER_BYTE_LIMIT = 16u * 1024 * 1024;

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A WebSocket handshake: GET with Upgrade naming websocket.
bool isUpgrade(const Request& req) {
  if (req.method != "GET") return false;
  const std::string* upgrade = req.header("upgrade");
  return upgrade && lowerCase(*upgrade).find("websocket") != std::string::npos;
}

bool isParseError(const error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

}  // namespace

struct HttpListener::Impl {
  ListenerConfig config;
  RequestHandler handler;
  UpgradeHandler upgradeHandler;
  RulesHandler rulesHandler;
  HeaderCheck headerCheck;
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  asio::thread_pool pool;
  asio::thread_pool heavyPool;
  std::mutex logMutex;
  uint16_t boundPort = 0;

  Impl(ListenerConfig c, RequestHandler h)
      : config(std::move(c)), handler(std::move(h)), pool(static_cast<size_t>(std::max(1, config.workerThreads))),
        heavyPool(static_cast<size_t>(std::max(1, config.heavyThreads))) {}

  // The request as far as its headers go; the body is added once read.
  Request headerRequest(const bhttp::request<bhttp::string_body>& msg, const std::string& remote) const {
    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    for (const auto& field : msg) {
      req.headers.emplace_back(lowerCase(field.name_string()), std::string(field.value()));
    }
    req.remoteAddress = remote;
    if (config.trustProxy) {
      if (const std::string* proto = req.header("x-forwarded-proto")) {
        req.secure = lowerCase(trimmed(*proto)) == "https";
      }
      if (const std::string* forwarded = req.header("x-forwarded-for")) {
        // The proxy appends the address it saw; earlier entries are the client's word.
        std::string_view list = *forwarded;
        size_t comma = list.rfind(',');
        std::string_view last = trimmed(comma == std::string_view::npos ? list : list.substr(comma + 1));
        if (!last.empty()) req.remoteAddress = std::string(last);
      }
    }
    return req;
  }

  // The headers every answer carries: a handler's own value wins.
  void addAnswerHeaders(Response& res, bool secure) const {
    auto has = [&res](std::string_view name) {
      return std::any_of(res.headers.begin(), res.headers.end(),
                         [&](const auto& h) { return lowerCase(h.first) == lowerCase(name); });
    };
    for (const auto& [name, value] : config.answerHeaders) {
      if (!has(name)) res.headers.emplace_back(name, value);
    }
    // Only an answer that came over HTTPS may pin the browser to HTTPS: over
    // plain HTTP the header is ignored, and a local server must stay reachable.
    if (secure && !has("Strict-Transport-Security")) {
      res.headers.emplace_back("Strict-Transport-Security", "max-age=31536000");
    }
  }

  bhttp::response<bhttp::string_body> toMessage(Response&& res, unsigned version, bool keepAlive, bool secure,
                                                uint64_t& bytes) const {
    addAnswerHeaders(res, secure);
    bhttp::response<bhttp::string_body> out{static_cast<bhttp::status>(res.status), version ? version : 11};
    // insert, not set: an answer may carry several Set-Cookie headers.
    for (auto& [name, value] : res.headers) out.insert(name, value);
    out.keep_alive(keepAlive);
    bytes = 0;
    if (res.headContentLength) {
      out.content_length(*res.headContentLength);
    } else {
      bytes = res.body.size();
      out.body() = std::move(res.body);
      out.prepare_payload();
    }
    return out;
  }

  // Writes the answer to `req`, logged before it leaves, so no answered
  // request goes unlogged (a shutdown may follow right after the client has
  // its answer).
  asio::awaitable<void> answer(beast::tcp_stream& stream, Response res, const Request& req, unsigned version,
                               bool keepAlive, std::chrono::steady_clock::time_point started, error_code& ec) {
    int status = res.status;
    uint64_t bytes = 0;
    auto out = toMessage(std::move(res), version, keepAlive, req.secure, bytes);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    logAccess(req.method, req.path, status, bytes, ms, req.remoteAddress);
    stream.expires_after(IDLE_TIMEOUT);
    co_await bhttp::async_write(stream, out, asio::redirect_error(asio::use_awaitable, ec));
  }

  Response runHandler(const Request& req) {
    try {
      return handler(req);
    } catch (const HttpError& e) {
      return errorResponse(e.status(), e.what());
    } catch (const std::exception& e) {
      logProblem(req, e.what());
      return errorResponse(500, INTERNAL_ERROR_TEXT);
    } catch (...) {
      logProblem(req, "unknown exception");
      return errorResponse(500, INTERNAL_ERROR_TEXT);
    }
  }

  void writeLog(const Json& line) {
    std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
    text.push_back('\n');
    std::lock_guard lock(logMutex);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }

  void logProblem(const Request& req, const char* what) {
    // The exception text comes from our own code and the store, which never
    // put secrets into messages; the request body is never logged.
    writeLog({{"time", isoTime(nowMs())}, {"level", "error"}, {"method", req.method}, {"path", req.path},
              {"problem", what}});
  }

  void logAccess(const std::string& method, const std::string& path, int status, uint64_t bytes, double ms,
                 const std::string& remote) {
    if (!config.accessLog) return;
    writeLog({{"time", isoTime(nowMs())}, {"method", method}, {"path", path}, {"status", status},
              {"bytes", bytes}, {"ms", std::round(ms * 100) / 100}, {"remote", remote}});
  }

  asio::awaitable<void> sendError(beast::tcp_stream& stream, int status, const char* text, unsigned version,
                                  const std::string& remote) {
    uint64_t bytes = 0;
    auto out = toMessage(errorResponse(status, text), version, false, false, bytes);
    logAccess("-", "-", status, bytes, 0, remote);
    error_code ec;
    co_await bhttp::async_write(stream, out, asio::redirect_error(asio::use_awaitable, ec));
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    error_code ec;
    std::string remote;
    if (auto ep = stream.socket().remote_endpoint(ec); !ec) remote = ep.address().to_string();
    bool linger = false;  // answered a request whose body may still be arriving

    for (;;) {
      bhttp::request_parser<bhttp::string_body> parser;
      parser.header_limit(config.headerLimit);
      parser.body_limit(config.bodyLimit);
      stream.expires_after(IDLE_TIMEOUT);
      co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == bhttp::error::body_limit) {
        co_await sendError(stream, 413, "Request body is too large.", 11, remote);
        linger = true;
        break;
      }
      if (ec == bhttp::error::header_limit) {
        co_await sendError(stream, 431, "Request headers are too large.", 11, remote);
        linger = true;
        break;
      }
      if (ec) {
        if (isParseError(ec)) co_await sendError(stream, 400, "Malformed HTTP request.", 11, remote);
        break;
      }
      auto started = std::chrono::steady_clock::now();
      unsigned version = parser.get().version();
      Request req = headerRequest(parser.get(), remote);
      RequestRules rules;
      if (rulesHandler) rules = rulesHandler(req);
      const bool bodyPending = !parser.is_done();
      if (rules.refusal) {
        bool keepAlive = !bodyPending && parser.get().keep_alive();
        co_await answer(stream, std::move(*rules.refusal), req, version, keepAlive, started, ec);
        if (bodyPending) linger = true;
        if (ec || !keepAlive) break;
        continue;
      }
      const uint64_t bodyLimit = std::min(config.bodyLimit, rules.bodyLimit.value_or(config.bodyLimit));
      // No body octet has been parsed yet, so the route's own limit still applies to what follows.
      parser.body_limit(bodyLimit);
      if (auto length = parser.content_length(); length && *length > bodyLimit) {
        co_await answer(stream, errorResponse(413, "Request body is too large."), req, version, false, started, ec);
        linger = true;
        break;
      }
      if (rules.checkFirst && bodyPending && headerCheck) {
        // The check reads the store, so it runs on the worker pool.
        std::optional<Response> refusal = co_await asio::co_spawn(
            pool.get_executor(),
            [this, &req]() -> asio::awaitable<std::optional<Response>> {
              try {
                co_return headerCheck(req);
              } catch (const std::exception& e) {
                logProblem(req, e.what());
                co_return errorResponse(500, INTERNAL_ERROR_TEXT);
              }
            },
            asio::use_awaitable);
        if (refusal) {
          co_await answer(stream, std::move(*refusal), req, version, false, started, ec);
          linger = true;
          break;
        }
      }
      if (lowerCase(parser.get()[bhttp::field::expect]) == "100-continue") {
        bhttp::response<bhttp::empty_body> goOn{bhttp::status::continue_, version};
        co_await bhttp::async_write(stream, goOn, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
      }
      co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == bhttp::error::body_limit) {
        co_await answer(stream, errorResponse(413, "Request body is too large."), req, version, false, started, ec);
        linger = true;
        break;
      }
      if (ec) {
        if (isParseError(ec)) {
          co_await answer(stream, errorResponse(400, "Malformed HTTP request."), req, version, false, started, ec);
        }
        break;
      }
      bool keepAlive = parser.get().keep_alive();
      req.body = std::move(parser.get().body());
      stream.expires_never();

      // Handlers run on the worker pool: hashing and database calls block.
      if (upgradeHandler && isUpgrade(req)) {
        std::optional<UpgradeDecision> decision = co_await asio::co_spawn(
            pool.get_executor(),
            [this, &req]() -> asio::awaitable<std::optional<UpgradeDecision>> {
              try {
                co_return upgradeHandler(req);
              } catch (const std::exception& e) {
                logProblem(req, e.what());
                co_return UpgradeDecision{errorResponse(500, INTERNAL_ERROR_TEXT), nullptr};
              }
            },
            asio::use_awaitable);
        if (decision) {
          if (decision->refusal || !decision->take) {
            Response refusal = decision->refusal ? std::move(*decision->refusal) : errorResponse(500, INTERNAL_ERROR_TEXT);
            co_await answer(stream, std::move(refusal), req, version, false, started, ec);
            break;
          }
          // The WebSocket's owner answers the handshake and serves the socket from here on.
          double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
          logAccess(req.method, req.path, 101, 0, ms, req.remoteAddress);
          tcp::socket socket = stream.release_socket();
          int fd = socket.release(ec);
          if (!ec) decision->take(fd);
          co_return;
        }
      }
      auto& workers = rules.heavy ? heavyPool : pool;
      Response res = co_await asio::co_spawn(
          workers.get_executor(),
          [this, &req, heavy = rules.heavy]() -> asio::awaitable<Response> {
            if (heavy) {
              // Once per thread: on Linux a thread's own id sets only that thread's priority.
              static thread_local const bool lowered = [] {
                return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), HEAVY_NICENESS) == 0;
              }();
              (void)lowered;
            }
            co_return runHandler(req);
          },
          asio::use_awaitable);
      co_await answer(stream, std::move(res), req, version, keepAlive, started, ec);
      if (ec || !keepAlive) break;
    }
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (linger) {
      // A client refused mid-upload may still be sending its body. Closing
      // with unread data would reset the connection and could destroy the
      // answer before the client reads it, so the rest is read and thrown
      // away, within a time and byte limit.
      std::array<char, 16 * 1024> sink{};
      std::size_t drained = 0;
      stream.expires_after(LINGER_TIMEOUT);
      while (drained < LINGER_BYTE_LIMIT) {
        std::size_t n = co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        drained += n;
      }
    }
  }

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (!acceptor.is_open()) co_return;
      if (ec) {
        // Out of descriptors and the like: wait a moment instead of spinning.
        asio::steady_timer pause(ioc, std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      socket.set_option(tcp::no_delay(true), ec);
      asio::co_spawn(ioc, serve(std::move(socket)), [](std::exception_ptr) {});
    }
  }
};

HttpListener::HttpListener(ListenerConfig config, RequestHandler handler)
    : impl_(std::make_unique<Impl>(std::move(config), std::move(handler))) {}

HttpListener::~HttpListener() {
  impl_->pool.join();
  impl_->heavyPool.join();
}

void HttpListener::setUpgradeHandler(UpgradeHandler handler) { impl_->upgradeHandler = std::move(handler); }

void HttpListener::setRules(RulesHandler rules, HeaderCheck check) {
  impl_->rulesHandler = std::move(rules);
  impl_->headerCheck = std::move(check);
}

bool HttpListener::open(std::string& error) {
  error_code ec;
  auto address = asio::ip::make_address(impl_->config.address, ec);
  if (ec) {
    error = "invalid listen address '" + impl_->config.address + "'";
    return false;
  }
  tcp::endpoint endpoint(address, impl_->config.port);
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot listen on " + impl_->config.address + ":" + std::to_string(impl_->config.port) + ": " +
            ec.message();
    return false;
  }
  impl_->boundPort = acceptor.local_endpoint().port();
  return true;
}

uint16_t HttpListener::port() const { return impl_->boundPort; }

void HttpListener::run() {
  asio::co_spawn(impl_->ioc, impl_->acceptLoop(), asio::detached);
  impl_->ioc.run();
  // Handlers still running finish before we return; their answers are dropped.
  impl_->pool.join();
  impl_->heavyPool.join();
}

void HttpListener::stop() {
  asio::post(impl_->ioc, [impl = impl_.get()] {
    error_code ec;
    impl->acceptor.close(ec);
    impl->ioc.stop();
  });
}

}  // namespace korvane::server
