/*
 * Serves canned HTTP answers to the tests from one background thread, one connection at a time.
 * The constructor opens the listening socket before it starts the thread, so the port is known and
 * clients can queue as soon as it returns. The thread polls the socket together with a pipe; for
 * each connection it reads the request head, records it under the mutex, asks the handler and
 * sends the raw answer. The destructor writes to the pipe, joins the thread and only then closes
 * the descriptors.
 */
#include "test_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace korvane::host::testhttp {

namespace {

int listenOnLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, so tests running side by side do not collide;
  // getsockname below reads back which one it chose.
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen on 127.0.0.1");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Splits the head into request line and headers. For "GET /ready HTTP/1.1" the blanks are at 3 and
// 10, so the target is the 6 characters from 4. Lines without a colon, such as the empty last one,
// are skipped, and a repeated header keeps its last value.
TestRequest parseRequest(const std::string& head) {
  TestRequest request;
  std::size_t lineEnd = head.find("\r\n");
  const std::string first = head.substr(0, lineEnd);
  const auto space1 = first.find(' ');
  const auto space2 = first.find(' ', space1 + 1);
  if (space1 != std::string::npos) {
    request.method = first.substr(0, space1);
    request.target = first.substr(space1 + 1, space2 == std::string::npos ? std::string::npos : space2 - space1 - 1);
  }
  while (lineEnd != std::string::npos) {
    const std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    request.headers[lower(line.substr(0, colon))] = value;
  }
  return request;
}

}  // namespace

std::string reasonFor(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Whatever";
  }
}

// The blank line is added straight after extraHeaders, so each extra header must bring its own
// CRLF. Content-Length counts the bytes of the body.
TestAnswer TestAnswer::http(int status, const std::string& reason, const std::string& body,
                            const std::string& contentType, const std::string& extraHeaders) {
  TestAnswer answer;
  answer.raw = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + contentType +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" + extraHeaders +
               "\r\n" + body;
  return answer;
}

TestAnswer TestAnswer::json(int status, const std::string& body) {
  return http(status, reasonFor(status), body);
}

TestAnswer TestAnswer::never() {
  TestAnswer answer;
  answer.silent = true;
  return answer;
}

TestHttpServer::TestHttpServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = listenOnLoopback(port_);
  if (::pipe2(wakePipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  thread_ = std::thread([this] { serve(); });
}

TestHttpServer::~TestHttpServer() {
  const char byte = 'x';
  (void)!::write(wakePipe_[1], &byte, 1);
  // held_ belongs to the server thread and has no lock, so it may be touched here only after the
  // join.
  thread_.join();
  for (int fd : held_) ::close(fd);
  ::close(listenFd_);
  ::close(wakePipe_[0]);
  ::close(wakePipe_[1]);
}

TestRequest TestHttpServer::lastRequest() {
  std::lock_guard lock(mutex_);
  return last_;
}

int TestHttpServer::requestCount() {
  std::lock_guard lock(mutex_);
  return count_;
}

void TestHttpServer::serve() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Looked at before the listening socket, so a stop request wins over connections still
    // waiting.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) handleConnection(fd);
  }
}

void TestHttpServer::handleConnection(int fd) {
  std::string head;
  char buffer[4096];
  // Reads until the blank line that ends the head; a request body is not waited for. A client that
  // goes quiet for two seconds, closes or sends 65536 bytes without that line ends the loop, and
  // what arrived is still parsed and counted.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) break;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  const TestRequest request = parseRequest(head);
  {
    std::lock_guard lock(mutex_);
    last_ = request;
    ++count_;
  }
  const TestAnswer answer = handler_(request);
  if (answer.silent) {
    held_.push_back(fd);  // closed when the server stops
    return;
  }
  std::size_t sent = 0;
  while (sent < answer.raw.size()) {
    // send may take only part of a large answer, hence the loop. MSG_NOSIGNAL turns a client that
    // hung up early into an error return instead of a SIGPIPE that would end the test program.
    const ssize_t n = ::send(fd, answer.raw.data() + sent, answer.raw.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

int closedPort() {
  int port = 0;
  const int fd = listenOnLoopback(port);
  ::close(fd);
  return port;
}

}  // namespace korvane::host::testhttp
