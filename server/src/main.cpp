// korvane-server: the game server. Settings come from the environment (see
// server/src/server/config.h); it prints one line when it is listening and
// stops cleanly on SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <thread>

#include "server/app.h"
#include "server/config.h"

int main() {
  using namespace korvane::server;
  std::string error;
  auto config = configFromEnvironment(error);
  if (!config) {
    std::fprintf(stderr, "korvane-server: %s\n", error.c_str());
    return 2;
  }

  // Signals are taken by one thread with sigwait, so every other thread
  // (started below) inherits the mask and never sees them.
  // A shell starts background jobs with SIGINT ignored; this server wants it.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  App app(*config);
  if (!app.open(error)) {
    std::fprintf(stderr, "korvane-server: %s\n", error.c_str());
    return 1;
  }
  std::thread waiter([&] {
    int received = 0;
    sigwait(&signals, &received);
    std::fprintf(stderr, "korvane-server: %s received, shutting down\n", received == SIGTERM ? "SIGTERM" : "SIGINT");
    app.stop();
  });
  std::printf("korvane-server listening on %s\n", app.url().c_str());
  std::fflush(stdout);
  app.run();
  // run() returns only after stop(), which only the waiter calls.
  waiter.join();
  std::fprintf(stderr, "korvane-server: stopped\n");
  return 0;
}
