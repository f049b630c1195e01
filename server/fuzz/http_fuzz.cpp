// Fuzzes the HTTP request path: the server's router with every endpoint and
// the static client, over a temporary SQLite store, in this one process (no
// socket). The input is a request as it reads on the wire:
//
//   PATCH /api/profile?x=1
//   content-type: application/json
//   cookie: korvane_session=$SESSION
//
//   {"displayName": "Pat"}
//
// The first line is the method and target, then header lines up to an empty
// line, then the body. "$SESSION" and "$OWNER" in a header become the
// sign-in cookies of a player and of the System Owner that the harness keeps
// signed in, so the fuzzer reaches what sits behind sign-in.
//
// Each request must end in a response (HttpError is the handlers' way to
// refuse; any other exception would be the listener's 500) with a status
// below 500. The store's rows carry over between inputs (a fresh database
// per request would cost more than the request); both accounts are made
// again when an input signed them out or suspended them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "auth/crypto.h"
#include "game/game_routes.h"
#include "http/router.h"
#include "http/static_files.h"
#include "server/routes.h"
#include "server/services.h"

namespace {

using namespace korvane::server;
namespace fs = std::filesystem;

constexpr const char* OWNER_SETUP_CODE = "fuzz-owner-setup-code";
constexpr const char* PASSWORD = "Fuzz-pass-2026-long";

struct Harness {
  fs::path dir;
  Services services;
  Router router{""};
  std::unique_ptr<StaticFiles> files;
  std::string playerCookie, ownerCookie;
  int accounts = 0;

  Harness() {
    std::string pattern = (fs::temp_directory_path() / "korvane-fuzz-http-XXXXXX").string();
    if (!mkdtemp(pattern.data())) fail("mkdtemp failed");
    dir = pattern;
    fs::create_directories(dir / "client" / "data");
    std::ofstream(dir / "client" / "index.html") << "<!doctype html><title>launcher</title>";
    std::ofstream(dir / "client" / "app.html") << "<!doctype html><title>online client</title>";
    std::ofstream(dir / "client" / "data" / "hospitals.json") << "[]";
    std::ofstream(dir / "secret.txt") << "outside the client directory";

    ServerConfig& config = services.config;
    config.stateDir = (dir / "state").string();
    config.clientDir = (dir / "client").string();
    config.accessLog = false;
    config.ownerSetupCode = OWNER_SETUP_CODE;
    // As the server tests do: Argon2id at its smallest, or each sign-in costs 46 MiB.
    config.passwordMemLimitBytes = 64 * 1024;
    config.passwordOpsLimit = 1;
    if (!initCrypto()) fail("libsodium cannot be initialised");
    std::string error;
    if (!services.stores.open({.databaseUrl = "", .stateDir = config.stateDir}, 1, error)) fail(error);
    services.identityBackend = services.stores.acquire()->backendName();
    services.passwords = std::make_unique<PasswordHasher>(config.passwordMemLimitBytes, config.passwordOpsLimit);
    files = std::make_unique<StaticFiles>(config.clientDir);
    registerAuthRoutes(router, services);
    registerSaveRoutes(router, services);
    registerOwnerRoutes(router, services);
    registerGameRoutes(router, services);
    registerGeoRoutes(router, services);
    router.setFallback([this](const Request& req) { return files->serve(req); });
  }
  ~Harness() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  [[noreturn]] static void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz: %s\n", what.c_str());
    std::abort();
  }

  Response call(const Request& req) {
    try {
      return router.handle(req);
    } catch (const HttpError& e) {
      return errorResponse(e.status(), e.what());
    }
  }

  static Request post(const std::string& path, const Json& body, const std::string& cookie = "") {
    Request req;
    req.method = "POST";
    req.target = req.path = path;
    req.headers = {{"content-type", "application/json"}, {"host", "127.0.0.1"}};
    if (!cookie.empty()) req.headers.emplace_back("cookie", "korvane_session=" + cookie);
    req.body = body.dump();
    req.remoteAddress = "127.0.0.1";
    return req;
  }

  static std::string sessionCookie(const Response& res) {
    for (const auto& [name, value] : res.headers) {
      if (name == "Set-Cookie" && value.starts_with("korvane_session=")) {
        return value.substr(16, value.find(';') - 16);
      }
    }
    return "";
  }

  bool signedIn(const std::string& cookie) {
    if (cookie.empty()) return false;
    Request req;
    req.method = "GET";
    req.target = req.path = "/api/auth/me";
    req.headers = {{"cookie", "korvane_session=" + cookie}};
    req.remoteAddress = "127.0.0.1";
    return call(req).status == 200;
  }

  // Both accounts signed in, made anew (under new addresses) when an input ended them.
  void keepSignedIn() {
    if (!signedIn(playerCookie)) {
      std::string email = "player" + std::to_string(++accounts) + "@example.org";
      Response res = call(post("/api/auth/register", {{"displayName", "Fuzz Player"}, {"email", email}, {"password", PASSWORD}}));
      playerCookie = sessionCookie(res);
      if (playerCookie.empty()) fail("cannot register the player: " + res.body);
    }
    if (!signedIn(ownerCookie)) {
      Response res = call(post("/api/auth/bootstrap-owner", {{"displayName", "Fuzz Owner"},
                                                             {"email", "owner@example.org"},
                                                             {"password", PASSWORD},
                                                             {"setupCode", OWNER_SETUP_CODE}}));
      if (res.status == 409) {
        res = call(post("/api/auth/login", {{"email", "owner@example.org"}, {"password", PASSWORD}}));
      }
      // A suspended or throttled owner stays out; the player's routes still run.
      ownerCookie = sessionCookie(res);
    }
  }
};

std::string replaceAll(std::string text, std::string_view from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string lowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

Request requestFrom(std::string_view text, const Harness& h) {
  Request req;
  req.remoteAddress = "127.0.0.1";
  auto nextLine = [&text]() {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };
  std::string_view first = nextLine();
  size_t space = first.find(' ');
  req.method = std::string(first.substr(0, space));
  req.target = space == std::string_view::npos ? "" : std::string(first.substr(space + 1));
  size_t question = req.target.find('?');
  req.path = req.target.substr(0, question);
  if (question != std::string::npos) req.query = req.target.substr(question + 1);
  while (!text.empty()) {
    std::string_view line = nextLine();
    if (line.empty()) break;
    size_t colon = line.find(':');
    std::string name = lowerCase(std::string(line.substr(0, colon)));
    std::string value;
    if (colon != std::string_view::npos) {
      std::string_view rest = line.substr(colon + 1);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      value = replaceAll(replaceAll(std::string(rest), "$SESSION", h.playerCookie), "$OWNER", h.ownerCookie);
    }
    req.headers.emplace_back(std::move(name), std::move(value));
  }
  req.body = std::string(text);
  return req;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  harness.keepSignedIn();
  Request req = requestFrom(std::string_view(reinterpret_cast<const char*>(data), size), harness);
  Response res;
  try {
    res = harness.call(req);
    // The /game upgrade check runs before the router on a real socket.
    if (auto decision = decideGameUpgrade(req, harness.services, nullptr); decision && decision->refusal) {
      if (decision->refusal->status >= 500 && decision->refusal->status != 503) res = *decision->refusal;
    }
  } catch (const std::exception& e) {
    Harness::fail(req.method + " " + req.path + " threw (a 500 on the wire): " + e.what());
  }
  if (res.status < 100 || res.status >= 600 || res.status == 500) {
    Harness::fail(req.method + " " + req.path + " answered " + std::to_string(res.status) + ": " + res.body);
  }
  return 0;
}
