// Test support for the server suites: a server started in-process on a free
// port of 127.0.0.1 with a temporary state directory and a small client
// directory, and a libcurl client with its own cookie jar.
//
// The suites run on SQLite; when KORVANE_TEST_DATABASE_URL_FILE names a file
// holding a PostgreSQL URL (CTest's throwaway cluster), each server gets a
// fresh database there instead.
//
//   TestServer server;                           // or TestServer server([](ServerConfig& c) { ... });
//   HttpClient alice(server.url);
//   auto res = alice.post("/api/auth/register", {{"displayName", "Alice"}, ...});
//   EXPECT_EQ(res.status, 201);
#pragma once

#include <curl/curl.h>
#include <libpq-fe.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "server/app.h"
#include "server/config.h"
#include "store/store.h"

namespace korvane::server::testing {

using Json = nlohmann::json;
namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "korvane-server-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  fs::path path;
};

inline void writeFile(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

struct HttpResult {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower case

  Json json() const {
    Json j = Json::parse(body, nullptr, false);
    return j;
  }
  std::string header(const std::string& lowerName) const {
    for (const auto& [n, v] : headers) {
      if (n == lowerName) return v;
    }
    return "";
  }
  std::string error() const {
    Json j = json();
    return j.is_object() && j.contains("error") && j["error"].is_string() ? j["error"].get<std::string>() : "";
  }
};

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

/** One browser: a keep-alive connection and a cookie jar. */
class HttpClient {
 public:
  explicit HttpClient(std::string base) : base_(std::move(base)) {
    static CurlGlobal global;
    curl_ = curl_easy_init();
    curl_easy_setopt(curl_, CURLOPT_COOKIEFILE, "");  // in-memory cookie engine
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl_, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl_, CURLOPT_USERAGENT, "KorvaneTest/1.0");
  }
  ~HttpClient() { curl_easy_cleanup(curl_); }
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  /** Sends a request; `contentType` empty sends none. Extra headers as "Name: value". */
  HttpResult request(const std::string& method, const std::string& path, const std::string* body = nullptr,
                     const std::string& contentType = "application/json",
                     const std::vector<std::string>& extraHeaders = {}) {
    HttpResult result;
    curl_easy_setopt(curl_, CURLOPT_URL, (base_ + path).c_str());
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl_, CURLOPT_NOBODY, method == "HEAD" ? 1L : 0L);
    if (body) {
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body->data());
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    } else {
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, nullptr);
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
      if (method == "GET") curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    struct curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Expect:");
    if (body) headers = curl_slist_append(headers, contentType.empty() ? "Content-Type:" : ("Content-Type: " + contentType).c_str());
    for (const auto& h : extraHeaders) headers = curl_slist_append(headers, h.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &HttpClient::onBody);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &HttpClient::onHeader);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &result.headers);
    CURLcode rc = curl_easy_perform(curl_);
    curl_slist_free_all(headers);
    if (rc != CURLE_OK) {
      ADD_FAILURE() << method << " " << path << ": " << curl_easy_strerror(rc);
      return result;
    }
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &result.status);
    return result;
  }

  HttpResult get(const std::string& path, const std::vector<std::string>& extra = {}) {
    return request("GET", path, nullptr, "", extra);
  }
  HttpResult send(const std::string& method, const std::string& path, const Json& body,
                  const std::vector<std::string>& extra = {}) {
    std::string text = body.dump();
    return request(method, path, &text, "application/json", extra);
  }
  HttpResult post(const std::string& path, const Json& body = Json::object()) { return send("POST", path, body); }
  HttpResult put(const std::string& path, const Json& body) { return send("PUT", path, body); }
  HttpResult patch(const std::string& path, const Json& body) { return send("PATCH", path, body); }
  HttpResult del(const std::string& path) {
    std::string empty;
    return request("DELETE", path, &empty);
  }

  /** The value of a cookie in the jar ("" when none). */
  std::string cookie(const std::string& name) {
    struct curl_slist* cookies = nullptr;
    curl_easy_getinfo(curl_, CURLINFO_COOKIELIST, &cookies);
    std::string value;
    for (auto* c = cookies; c; c = c->next) {
      // Netscape format: domain, flag, path, secure, expiry, name, value (tab separated).
      std::vector<std::string> fields;
      std::string line = c->data;
      size_t start = 0;
      for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
        fields.push_back(line.substr(start, tab - start));
      }
      fields.push_back(line.substr(start));
      if (fields.size() >= 7 && fields[5] == name) value = fields[6];
    }
    curl_slist_free_all(cookies);
    return value;
  }

  // Convenience for the account flows.
  HttpResult registerAccount(const std::string& email, const std::string& password = "Secret-pass-123",
                             const std::string& displayName = "Test Player") {
    return post("/api/auth/register", {{"displayName", displayName}, {"email", email}, {"password", password}});
  }
  HttpResult login(const std::string& email, const std::string& password = "Secret-pass-123") {
    return post("/api/auth/login", {{"email", email}, {"password", password}});
  }
  Json me() { return get("/api/auth/me").json(); }

 private:
  static size_t onBody(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  }
  static size_t onHeader(char* data, size_t size, size_t count, void* out) {
    std::string line(data, size * count);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
      static_cast<std::vector<std::pair<std::string, std::string>>*>(out)->emplace_back(name, value);
    } else if (line.rfind("HTTP/", 0) == 0) {
      static_cast<std::vector<std::pair<std::string, std::string>>*>(out)->clear();
    }
    return size * count;
  }

  std::string base_;
  CURL* curl_;
};

/** A client directory with a few documents, a file beside it and links that lead out. */
inline void writeClientFixture(const fs::path& root) {
  writeFile(root / "client" / "app.html", "<!doctype html><title>online client</title>");
  writeFile(root / "client" / "index.html", "<!doctype html><title>launcher</title>");
  writeFile(root / "client" / "style.css", "body{}");
  writeFile(root / "client" / "data" / "data.js", "var QK_DATA={};");
  writeFile(root / "client" / "data" / "hospitals.json", "[]");
  writeFile(root / "client" / "korvane-engine.wasm", std::string("\0asm\1\0\0\0", 8));
  writeFile(root / "secret.txt", "outside the client directory");
  fs::create_symlink(root / "secret.txt", root / "client" / "link.txt");
  fs::create_directory_symlink(root, root / "client" / "escape");
}

/** The PostgreSQL URL this run uses, or "" for SQLite. */
inline std::string postgresServerUrl() {
  const char* file = std::getenv("KORVANE_TEST_DATABASE_URL_FILE");
  if (!file || !*file) return "";
  std::ifstream in(file);
  std::string url;
  std::getline(in, url);
  if (url.empty()) throw std::runtime_error(std::string("no database URL in ") + file);
  return url;
}

/** Creates an empty database on the server of `serverUrl` (a URL ending in /DBNAME) and returns its URL. */
inline std::string freshPostgresDatabase(const std::string& serverUrl) {
  static std::atomic<int> counter{0};
  std::string name = "korvane_server_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  PGconn* conn = PQconnectdb(serverUrl.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string error = PQerrorMessage(conn);
    PQfinish(conn);
    throw std::runtime_error("cannot reach the test PostgreSQL: " + error);
  }
  PGresult* result = PQexec(conn, ("CREATE DATABASE " + name).c_str());
  bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
  std::string error = PQerrorMessage(conn);
  PQclear(result);
  PQfinish(conn);
  if (!ok) throw std::runtime_error("CREATE DATABASE failed: " + error);
  return serverUrl.substr(0, serverUrl.rfind('/') + 1) + name;
}

/** The server on a free port, in-process, with fast test settings unless a test changes them. */
class TestServer {
 public:
  explicit TestServer(const std::function<void(ServerConfig&)>& adjust = {}) {
    writeClientFixture(dir_.path);
    config.listenAddress = "127.0.0.1";
    config.port = 0;
    config.stateDir = (dir_.path / "state").string();
    config.clientDir = (dir_.path / "client").string();
    config.accessLog = false;
    config.workerThreads = 4;
    // Tests sign in hundreds of times: small Argon2id work (the default is tested through the binary).
    config.passwordMemLimitBytes = 64 * 1024;
    config.passwordOpsLimit = 1;
    config.throttleWindowMs = 60 * 60 * 1000;
    // Suites register and route from one address far faster than anyone should.
    config.registerLimitPerHour = 1000000;
    config.geoRatePerSecond = 1000000;
    config.geoBurst = 1000000;
    if (std::string pg = postgresServerUrl(); !pg.empty()) config.databaseUrl = freshPostgresDatabase(pg);
    if (adjust) adjust(config);
    app_ = std::make_unique<App>(config);
    std::string error;
    if (!app_->open(error)) throw std::runtime_error("server did not start: " + error);
    url = app_->url();
    thread_ = std::thread([this] { app_->run(); });
  }
  ~TestServer() {
    app_->stop();
    thread_.join();
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  const fs::path& dir() const { return dir_.path; }
  /** The identity back end the server reports. */
  std::string backend() const { return config.databaseUrl.empty() ? "sqlite" : "postgresql"; }
  /** A second connection to the server's store, for arranging what the API cannot. */
  std::unique_ptr<Store> openOwnStore() const {
    std::string error;
    auto store = openStore({.databaseUrl = config.databaseUrl, .stateDir = config.stateDir}, error);
    if (!store) throw std::runtime_error("cannot open the store: " + error);
    return store;
  }

  ServerConfig config;
  std::string url;

 private:
  TempDir dir_;
  std::unique_ptr<App> app_;
  std::thread thread_;
};

/** Polls `condition` every 100 ms for up to `limit`; true once it holds. */
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

}  // namespace korvane::server::testing
