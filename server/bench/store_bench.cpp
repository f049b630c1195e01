// Benchmarks of the store on each back end: a cloud-save write (compare-and-
// swap update of one slot) and the session lookup every signed-in request
// makes. SQLite runs in a temporary directory; PostgreSQL needs a server that
// may create databases, named by KORVANE_BENCH_DATABASE_URL, e.g. a throwaway
// cluster:
//
//   server/tests/pg-cluster.sh start /tmp/korvane-pg-bench
//   KORVANE_BENCH_DATABASE_URL=$(cat /tmp/korvane-pg-bench/url) build/native/server/korvane_store_bench
//   server/tests/pg-cluster.sh stop /tmp/korvane-pg-bench
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "store/store.h"

namespace {

using namespace korvane::server;
namespace fs = std::filesystem;

// Fills one store per back end on first use and times two operations on it through Google
// Benchmark. Both benchmark functions get their store from database(); a set-up that failed leaves
// the store null and a reason in error(), and the benchmark is then skipped with that text. The
// data lives on between calls of the same benchmark, so the save benchmark has to learn the slot's
// current revision before its timed loop.
enum class Backend { Sqlite, Postgres };

constexpr int SESSIONS = 1'000;

// Opens and closes its own connection for one statement. The error text belongs to libpq, so it is
// copied into the string before PQclear or PQfinish frees it. The empty notice processor keeps
// notices off stderr, such as the one for dropping a database that does not exist.
bool adminExec(const std::string& url, const std::string& sql, std::string& error) {
  PGconn* connection = PQconnectdb(url.c_str());
  PQsetNoticeProcessor(connection, [](void*, const char*) {}, nullptr);
  bool ok = PQstatus(connection) == CONNECTION_OK;
  if (ok) {
    PGresult* result = PQexec(connection, sql.c_str());
    // Suits statements that return no rows; a SELECT would end as PGRES_TUPLES_OK and count as
    // failed here.
    ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    if (!ok) error = PQresultErrorMessage(result);
    PQclear(result);
  } else {
    error = PQerrorMessage(connection);
  }
  PQfinish(connection);
  return ok;
}

// The admin URL's server and user, with another database.
std::string urlOfDatabase(const char* adminUrl, const std::string& name) {
  PQconninfoOption* options = PQconninfoParse(adminUrl, nullptr);
  std::map<std::string, std::string> values;
  for (PQconninfoOption* o = options; o && o->keyword; ++o) {
    // Options the URL leaves out have a null value and stay out of the map, so they read back
    // below as empty strings; that is how a missing port becomes 5432.
    if (o->val && *o->val) values[o->keyword] = o->val;
  }
  PQconninfoFree(options);
  std::string url = "postgresql://" + values["user"] + "@" + values["host"] + ":" +
                    (values["port"].empty() ? "5432" : values["port"]) + "/" + name;
  if (!values["password"].empty()) url += "?password=" + values["password"];
  return url;
}

// A fresh database with one account and SESSIONS login sessions, removed at exit.
class BenchDatabase {
 public:
  explicit BenchDatabase(Backend backend) {
    StoreConfig config;
    if (backend == Backend::Sqlite) {
      std::string pattern = (fs::temp_directory_path() / "korvane-bench-XXXXXX").string();
      // mkdtemp writes the final name over the X's in place, so pattern holds the real path only
      // after this call.
      if (!::mkdtemp(pattern.data())) {
        error_ = "mkdtemp failed";
        return;
      }
      dir_ = pattern;
      config.stateDir = dir_.string();
    } else {
      const char* url = std::getenv("KORVANE_BENCH_DATABASE_URL");
      if (!url || !*url) {
        error_ = "set KORVANE_BENCH_DATABASE_URL to measure PostgreSQL";
        return;
      }
      adminUrl_ = url;
      std::string name = "korvane_bench_" + std::to_string(::getpid());
      // The result is ignored on purpose: this clears a database left by an earlier process with
      // the same pid, and if the drop fails while one is there, the CREATE fails too and ends the
      // set-up.
      adminExec(adminUrl_, "DROP DATABASE IF EXISTS " + name, error_);
      if (!adminExec(adminUrl_, "CREATE DATABASE " + name, error_)) return;
      // Set only after CREATE succeeded, as the destructor takes a non-empty name to mean there is
      // a database to drop.
      database_ = name;
      config.databaseUrl = urlOfDatabase(url, name);
    }
    store_ = openStore(config, error_);
    if (!store_) return;
    Account account;
    account.id = "acc-bench";
    account.email = "bench@example.org";
    account.passwordHash = "$argon2id$bench";
    account.role = "PLAYER";
    account.status = "ACTIVE";
    store_->createAccount(account);
    // The hashes run from token-hash-0 to token-hash-999, the same range the lookup benchmark asks
    // for; change both together.
    for (int i = 0; i < SESSIONS; ++i) {
      LoginSession s;
      s.id = "ses-" + std::to_string(i);
      s.accountId = account.id;
      s.tokenHash = "token-hash-" + std::to_string(i);
      s.userAgent = "Mozilla/5.0";
      s.ipAddress = "127.0.0.1";
      s.createdAtMs = s.lastSeenAtMs = i;
      s.expiresAtMs = 1'000'000'000;
      store_->createSession(s);
    }
  }

  ~BenchDatabase() {
    // The store goes first, so that it is closed before the directory or database beneath it is
    // removed.
    store_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
    std::string ignored;
    if (!database_.empty()) adminExec(adminUrl_, "DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)", ignored);
  }

  Store* store() { return store_.get(); }
  const std::string& error() const { return error_; }

 private:
  fs::path dir_;
  std::string adminUrl_;
  std::string database_;
  std::unique_ptr<Store> store_;
  std::string error_;
};

// One database per back end for the whole run (Google Benchmark calls each
// benchmark several times while it picks an iteration count).
BenchDatabase& database(Backend backend) {
  static BenchDatabase sqlite(Backend::Sqlite);
  if (backend == Backend::Sqlite) return sqlite;
  // Reached only when PostgreSQL is asked for, so a run filtered to the SQLite benchmarks opens no
  // connection and needs no URL.
  static BenchDatabase postgres(Backend::Postgres);
  return postgres;
}

// A story save of about 8 KB, the size of a mid-career slot.
std::string storyPayload() {
  std::string json = R"({"savedAt":1700000000000,"career":{"shifts":[)";
  for (int i = 0; i < 80; ++i) {
    if (i) json += ',';
    json += R"({"chapter":)" + std::to_string(i % 12) + R"(,"score":)" + std::to_string(700 + i) +
            R"(,"notes":"Handled the evening peak with two crews on standby."})";
  }
  return json + "]}}";
}

void BM_PutSaveUpdate(benchmark::State& state, Backend backend) {
  BenchDatabase& db = database(backend);
  if (!db.store()) return state.SkipWithError(db.error().c_str());
  CloudSave save;
  save.accountId = "acc-bench";
  save.slot = "story-1";
  save.kind = "STORY";
  save.gameVersion = "2.6.0";
  save.payloadJson = storyPayload();
  int64_t revision = db.store()->putSave(save, std::nullopt).stored.revision;  // created, or the current one
  for (auto _ : state) {
    PutSaveResult result = db.store()->putSave(save, revision);
    if (result.outcome != PutSaveOutcome::Updated) return state.SkipWithError("a write conflicted");
    // The next update must name the revision this one produced; keeping the old one would make the
    // compare-and-swap conflict and end the run.
    revision = result.stored.revision;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(save.payloadJson.size()));
}

void BM_SessionByTokenHash(benchmark::State& state, Backend backend) {
  BenchDatabase& db = database(backend);
  if (!db.store()) return state.SkipWithError(db.error().c_str());
  int i = 0;
  for (auto _ : state) {
    auto session = db.store()->sessionByTokenHash("token-hash-" + std::to_string(i));
    benchmark::DoNotOptimize(session);
    // 7919 shares no factor with 1,000, so the walk goes 0, 919, 838, 757 and so on, and visits
    // all the sessions before it repeats one.
    i = (i + 7919) % SESSIONS;
  }
}

// Real time is measured because waiting for the disk or the PostgreSQL server does not show up in
// this thread's CPU time.
BENCHMARK_CAPTURE(BM_PutSaveUpdate, sqlite, Backend::Sqlite)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PutSaveUpdate, postgresql, Backend::Postgres)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SessionByTokenHash, sqlite, Backend::Sqlite)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SessionByTokenHash, postgresql, Backend::Postgres)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
