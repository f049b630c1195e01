// A tiny HTTP/1.1 server on 127.0.0.1 for the host's tests, on plain POSIX
// sockets: each connection reads one request, asks the handler for the
// answer and writes it (or, for a "silent" answer, holds the connection
// open without a byte until the server stops).
//
//   TestHttpServer server([](const TestRequest& r) {
//     return TestAnswer::json(200, R"({"ok":true})");
//   });
//   checkReadiness(server.origin());      // "http://127.0.0.1:PORT"
//   server.lastRequest().headers["user-agent"];
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvane::host::testhttp {

struct TestRequest {
  std::string method;
  std::string target;
  /** Header names in lower case. */
  std::map<std::string, std::string> headers;
};

struct TestAnswer {
  /** The raw bytes to send (status line, headers, body). */
  std::string raw;
  /** Accept, read the request, then send nothing and keep the connection open. */
  bool silent = false;

  static TestAnswer http(int status, const std::string& reason, const std::string& body,
                         const std::string& contentType = "application/json",
                         const std::string& extraHeaders = "");
  static TestAnswer json(int status, const std::string& body);
  static TestAnswer never();
};

class TestHttpServer {
 public:
  using Handler = std::function<TestAnswer(const TestRequest&)>;
  explicit TestHttpServer(Handler handler);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  TestRequest lastRequest();
  int requestCount();

 private:
  void serve();
  void handleConnection(int fd);

  Handler handler_;
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  TestRequest last_;
  int count_ = 0;
  std::vector<int> held_;
};

/** A port on 127.0.0.1 that nothing listens on (bound, then closed). */
int closedPort();

/** A standard reason phrase for the few codes the tests send. */
std::string reasonFor(int status);

}  // namespace korvane::host::testhttp
