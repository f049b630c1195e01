// The store's one test suite, run against each back end: every case opens a
// fresh, empty database (a new SQLite file in a temporary directory, or a new
// database in the test PostgreSQL cluster) and works only through the Store
// interface, except where a case checks the schema itself.
//
// The PostgreSQL cases need a server: KORVANE_TEST_DATABASE_URL names a
// database on it that may create databases, or KORVANE_TEST_DATABASE_URL_FILE
// names a file holding that URL (CTest's StorePg.Start fixture writes one).
// Without either they fail: a green run has proved both back ends.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

#include "store/migrations.h"
#include "store/store.h"

namespace korvane::server {
namespace {

namespace fs = std::filesystem;

enum class Backend { Sqlite, Postgres };

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

fs::path makeTempDir() {
  std::string pattern = (fs::temp_directory_path() / "korvane-store-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// The URL of the PostgreSQL database the tests create their own databases from.
std::string postgresAdminUrl(std::string& why) {
  if (const char* url = std::getenv("KORVANE_TEST_DATABASE_URL"); url && *url) return url;
  const char* file = std::getenv("KORVANE_TEST_DATABASE_URL_FILE");
  if (!file || !*file) {
    why = "no PostgreSQL for the tests: set KORVANE_TEST_DATABASE_URL, or run through ctest (fixture StorePg.Start)";
    return {};
  }
  std::ifstream in(file);
  std::string url;
  std::getline(in, url);
  url = trimmed(url);
  if (url.empty()) why = std::string("no PostgreSQL URL in ") + file + " (did StorePg.Start fail?)";
  return url;
}

// One statement on a direct libpq connection; its first value, or the error.
std::string pgScalar(const std::string& conninfo, const std::string& sql, bool& ok) {
  PGconn* connection = PQconnectdb(conninfo.c_str());
  std::string out;
  ok = false;
  if (PQstatus(connection) != CONNECTION_OK) {
    out = PQerrorMessage(connection);
  } else {
    PGresult* result = PQexec(connection, sql.c_str());
    ExecStatusType status = PQresultStatus(result);
    ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok) out = PQresultErrorMessage(result);
    else if (PQntuples(result) > 0) out = PQgetvalue(result, 0, 0);
    PQclear(result);
  }
  PQfinish(connection);
  return trimmed(out);
}

// A fresh, empty database for one test.
class TestDatabase {
 public:
  explicit TestDatabase(Backend backend) : backend_(backend) {}
  ~TestDatabase() {
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
    if (!database_.empty()) {
      bool ok = false;
      pgScalar(adminUrl_, "DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)", ok);
    }
  }

  /** Empty when ready, else why not. */
  std::string create() {
    if (backend_ == Backend::Sqlite) {
      dir_ = makeTempDir();
      config_.stateDir = (dir_ / "state").string();
      return {};
    }
    std::string why;
    adminUrl_ = postgresAdminUrl(why);
    if (adminUrl_.empty()) return why;
    static std::atomic<int> counter{0};
    std::string name = "korvane_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    bool ok = false;
    std::string error = pgScalar(adminUrl_, "CREATE DATABASE " + name, ok);
    if (!ok) return "cannot create a test database on the PostgreSQL server: " + error;
    database_ = name;
    config_.databaseUrl = urlOfDatabase(name);
    return {};
  }

  const StoreConfig& config() const { return config_; }

  /** A new connection to this database. */
  std::unique_ptr<Store> open() {
    std::string error;
    auto store = openStore(config_, error);
    if (!store) throw std::runtime_error("openStore failed: " + error);
    return store;
  }

  /** Runs SQL on the database directly (not through the store); the first value. */
  std::string direct(const std::string& sql) {
    if (backend_ == Backend::Postgres) {
      bool ok = false;
      std::string out = pgScalar(config_.databaseUrl, sql, ok);
      if (!ok) throw std::runtime_error(out);
      return out;
    }
    sqlite3* db = nullptr;
    std::string path = (fs::path(config_.stateDir) / "korvane.sqlite3").string();
    std::string out;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* statement = nullptr;
    if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(statement);
      if (rc == SQLITE_ROW) {
        const unsigned char* value = sqlite3_column_text(statement, 0);
        out = value ? reinterpret_cast<const char*>(value) : "";
        rc = SQLITE_OK;
      } else if (rc == SQLITE_DONE) {
        rc = SQLITE_OK;
      }
    }
    std::string error = rc == SQLITE_OK ? "" : sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
    if (!error.empty()) throw std::runtime_error(error);
    return out;
  }

 private:
  std::string urlOfDatabase(const std::string& name) const {
    PQconninfoOption* options = PQconninfoParse(adminUrl_.c_str(), nullptr);
    std::map<std::string, std::string> values;
    for (PQconninfoOption* o = options; o && o->keyword; ++o) {
      if (o->val && *o->val) values[o->keyword] = o->val;
    }
    PQconninfoFree(options);
    std::string url = "postgresql://" + values["user"] + "@" + values["host"] + ":" +
                      (values["port"].empty() ? "5432" : values["port"]) + "/" + name;
    if (!values["password"].empty()) url += "?password=" + values["password"];
    return url;
  }

  Backend backend_;
  StoreConfig config_;
  fs::path dir_;
  std::string adminUrl_;
  std::string database_;
};

Account makeAccount(const std::string& id, const std::string& email, int64_t createdAtMs,
                    const std::string& role = "PLAYER") {
  Account a;
  a.id = id;
  a.email = email;
  a.passwordHash = "$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$" + id;
  a.role = role;
  a.status = "ACTIVE";
  a.createdAtMs = createdAtMs;
  a.displayName = "Operator " + id;
  return a;
}

LoginSession makeSession(const std::string& id, const std::string& accountId, int64_t createdAtMs,
                         int64_t expiresAtMs) {
  LoginSession s;
  s.id = id;
  s.accountId = accountId;
  s.tokenHash = "hash-of-" + id;
  s.userAgent = "Mozilla/5.0 (" + id + ")";
  s.ipAddress = "127.0.0.1";
  s.createdAtMs = createdAtMs;
  s.lastSeenAtMs = createdAtMs;
  s.expiresAtMs = expiresAtMs;
  return s;
}

CloudSave makeSave(const std::string& accountId, const std::string& slot, const std::string& payloadJson) {
  CloudSave s;
  s.accountId = accountId;
  s.slot = slot;
  s.kind = "STORY";
  s.updatedAtMs = 1'700'000'000'000;
  s.gameVersion = "2.6.0";
  s.schemaVersion = 3;
  s.payloadJson = payloadJson;
  return s;
}

class StoreSuite : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    std::string why = db_.create();
    ASSERT_TRUE(why.empty()) << why;
    store_ = db_.open();
    ASSERT_TRUE(store_->createAccount(makeAccount("acc-a", "a@example.org", 1000)));
    ASSERT_TRUE(store_->createAccount(makeAccount("acc-b", "b@example.org", 2000)));
  }

  TestDatabase db_{GetParam()};
  std::unique_ptr<Store> store_;
};

// Accounts.

TEST_P(StoreSuite, AccountRoundTripsEveryFieldAndIsFoundByIdAndEmail) {
  Account a = makeAccount("acc-c", "  O'Brien+Test@Example.ORG ", 3000, "CREATOR");
  a.status = "SUSPENDED";
  a.communityPublishingAllowed = true;
  a.displayName = "North-West Desk; DROP TABLE accounts; --";
  a.preferredService = "FIRE";
  a.preferredCallsign = "Ü-99 \"Alpha\"";
  ASSERT_TRUE(store_->createAccount(a));

  auto byId = store_->accountById("acc-c");
  ASSERT_TRUE(byId);
  EXPECT_EQ(byId->email, "o'brien+test@example.org");  // trimmed and lower-cased
  EXPECT_EQ(byId->passwordHash, a.passwordHash);
  EXPECT_EQ(byId->role, "CREATOR");
  EXPECT_EQ(byId->status, "SUSPENDED");
  EXPECT_EQ(byId->createdAtMs, 3000);
  EXPECT_TRUE(byId->communityPublishingAllowed);
  EXPECT_EQ(byId->displayName, a.displayName);
  EXPECT_EQ(byId->preferredService, "FIRE");
  EXPECT_EQ(byId->preferredCallsign, a.preferredCallsign);

  auto byEmail = store_->accountByEmail("O'BRIEN+test@example.org  ");
  ASSERT_TRUE(byEmail);
  EXPECT_EQ(byEmail->id, "acc-c");
  EXPECT_FALSE(store_->accountById("acc-missing"));
  EXPECT_FALSE(store_->accountByEmail("missing@example.org"));
  EXPECT_EQ(store_->countAccounts(), 3);
}

TEST_P(StoreSuite, TakenEmailIsRefusedWhateverItsCase) {
  for (const char* email : {"a@example.org", "A@EXAMPLE.ORG", " a@Example.org\t"}) {
    EXPECT_FALSE(store_->createAccount(makeAccount("acc-dup", email, 5000))) << email;
  }
  EXPECT_FALSE(store_->accountById("acc-dup"));
  EXPECT_EQ(store_->accountByEmail("a@example.org")->id, "acc-a");
  EXPECT_EQ(store_->countAccounts(), 2);
}

TEST_P(StoreSuite, ProfileAndAccessUpdatesWriteOnlyTheirOwnColumns) {
  Account before = *store_->accountById("acc-a");
  auto profiled = store_->updateProfile("acc-a", "Renamed", "POLICE", "P-12");
  ASSERT_TRUE(profiled);
  Account stored = *store_->accountById("acc-a");
  EXPECT_EQ(stored.displayName, "Renamed");
  EXPECT_EQ(stored.preferredService, "POLICE");
  EXPECT_EQ(stored.preferredCallsign, "P-12");
  EXPECT_EQ(stored.role, before.role);
  EXPECT_EQ(stored.status, before.status);
  EXPECT_EQ(stored.communityPublishingAllowed, before.communityPublishingAllowed);

  auto accessed = store_->updateAccess("acc-a", "ADMINISTRATOR", "SUSPENDED", true);
  ASSERT_TRUE(accessed);
  stored = *store_->accountById("acc-a");
  EXPECT_EQ(stored.role, "ADMINISTRATOR");
  EXPECT_EQ(stored.status, "SUSPENDED");
  EXPECT_TRUE(stored.communityPublishingAllowed);
  EXPECT_EQ(stored.displayName, "Renamed");
  EXPECT_EQ(stored.preferredService, "POLICE");
  EXPECT_EQ(stored.preferredCallsign, "P-12");
  // Neither touches the sign-in fields or the creation time.
  EXPECT_EQ(stored.email, "a@example.org");
  EXPECT_EQ(stored.passwordHash, before.passwordHash);
  EXPECT_EQ(stored.createdAtMs, 1000);

  // Each hands back the row as stored after it.
  EXPECT_EQ(profiled->displayName, "Renamed");
  EXPECT_EQ(profiled->status, "ACTIVE");
  EXPECT_EQ(accessed->id, "acc-a");
  EXPECT_EQ(accessed->email, "a@example.org");
  EXPECT_EQ(accessed->status, "SUSPENDED");
  EXPECT_EQ(accessed->preferredCallsign, "P-12");

  Account other = *store_->accountById("acc-b");  // the other row untouched
  EXPECT_EQ(other.displayName, "Operator acc-b");
  EXPECT_EQ(other.role, "PLAYER");
  EXPECT_EQ(other.status, "ACTIVE");

  EXPECT_FALSE(store_->updateProfile("acc-missing", "Nobody", "ANY", ""));
  EXPECT_FALSE(store_->updateAccess("acc-missing", "PLAYER", "ACTIVE", false));
  EXPECT_EQ(store_->countAccounts(), 2);
}

TEST_P(StoreSuite, AnUpdateFromAStaleReadKeepsTheOtherUpdatesChange) {
  // A profile save and an owner's change read the row, then each writes.
  Account staleA = *store_->accountById("acc-a");
  ASSERT_TRUE(store_->updateAccess("acc-a", "CREATOR", "SUSPENDED", true));
  ASSERT_TRUE(store_->updateProfile("acc-a", "Renamed", staleA.preferredService, staleA.preferredCallsign));
  Account a = *store_->accountById("acc-a");
  EXPECT_EQ(a.status, "SUSPENDED");
  EXPECT_EQ(a.role, "CREATOR");
  EXPECT_TRUE(a.communityPublishingAllowed);
  EXPECT_EQ(a.displayName, "Renamed");

  // And the other way round.
  Account staleB = *store_->accountById("acc-b");
  ASSERT_TRUE(store_->updateProfile("acc-b", "Night Desk", "FIRE", "F-7"));
  ASSERT_TRUE(store_->updateAccess("acc-b", staleB.role, "SUSPENDED", staleB.communityPublishingAllowed));
  Account b = *store_->accountById("acc-b");
  EXPECT_EQ(b.displayName, "Night Desk");
  EXPECT_EQ(b.preferredService, "FIRE");
  EXPECT_EQ(b.preferredCallsign, "F-7");
  EXPECT_EQ(b.status, "SUSPENDED");
}

TEST_P(StoreSuite, APasswordHashIsReplacedOnlyFromTheOneStored) {
  Account before = *store_->accountById("acc-a");
  EXPECT_TRUE(store_->replacePasswordHash("acc-a", before.passwordHash, "$argon2id$new-a"));
  Account stored = *store_->accountById("acc-a");
  EXPECT_EQ(stored.passwordHash, "$argon2id$new-a");
  // Nothing else of the row moves.
  EXPECT_EQ(stored.email, before.email);
  EXPECT_EQ(stored.displayName, before.displayName);
  EXPECT_EQ(stored.role, before.role);
  EXPECT_EQ(stored.status, before.status);

  // A second change made from the same old hash loses, and changes nothing.
  EXPECT_FALSE(store_->replacePasswordHash("acc-a", before.passwordHash, "$argon2id$stale"));
  EXPECT_EQ(store_->accountById("acc-a")->passwordHash, "$argon2id$new-a");
  EXPECT_FALSE(store_->replacePasswordHash("acc-missing", "", "$argon2id$x"));
  // The other account keeps its own.
  EXPECT_EQ(store_->accountById("acc-b")->passwordHash, makeAccount("acc-b", "", 0).passwordHash);
}

TEST_P(StoreSuite, AccountsAreListedOldestFirstAndCounted) {
  // Created out of order, and two in the same millisecond (kept in insertion order).
  ASSERT_TRUE(store_->createAccount(makeAccount("acc-early", "early@example.org", 500)));
  ASSERT_TRUE(store_->createAccount(makeAccount("acc-z-same", "same1@example.org", 1500)));
  ASSERT_TRUE(store_->createAccount(makeAccount("acc-a-same", "same2@example.org", 1500)));
  ASSERT_TRUE(store_->updateAccess("acc-b", "PLAYER", "SUSPENDED", false));

  std::vector<std::string> ids;
  for (const Account& a : store_->listAccounts()) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"acc-early", "acc-a", "acc-z-same", "acc-a-same", "acc-b"}));
  EXPECT_EQ(store_->countAccounts(), 5);
  EXPECT_EQ(store_->countActiveAccounts(), 4);
}

TEST_P(StoreSuite, OnlyTheFirstOwnerIsCreated) {
  EXPECT_FALSE(store_->ownerExists());
  // An owner whose email is taken is not created, and does not use up the one owner.
  EXPECT_FALSE(store_->createOwnerIfNone(makeAccount("own-0", "A@example.org", 3000, "SYSTEM_OWNER")));
  EXPECT_FALSE(store_->ownerExists());

  // The role is the store's to set, whatever the caller passed.
  ASSERT_TRUE(store_->createOwnerIfNone(makeAccount("own-1", "owner@example.org", 3000, "PLAYER")));
  EXPECT_TRUE(store_->ownerExists());
  EXPECT_EQ(store_->accountById("own-1")->role, "SYSTEM_OWNER");

  EXPECT_FALSE(store_->createOwnerIfNone(makeAccount("own-2", "owner2@example.org", 4000, "SYSTEM_OWNER")));
  EXPECT_FALSE(store_->accountById("own-2"));
  EXPECT_EQ(store_->countAccounts(), 3);
}

TEST_P(StoreSuite, RacingOwnerBootstrapsOnSeparateConnectionsCreateOne) {
  constexpr int RACERS = 4;
  std::vector<std::unique_ptr<Store>> stores;
  for (int i = 0; i < RACERS; ++i) stores.push_back(db_.open());
  std::latch start(RACERS);
  std::atomic<int> created{0};
  std::atomic<int> errors{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < RACERS; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      try {
        Account owner = makeAccount("own-" + std::to_string(i), "owner" + std::to_string(i) + "@example.org", 3000);
        if (stores[i]->createOwnerIfNone(owner)) ++created;
      } catch (const StoreError&) {
        ++errors;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(created.load(), 1);
  int owners = 0;
  for (const Account& a : store_->listAccounts()) owners += a.role == "SYSTEM_OWNER";
  EXPECT_EQ(owners, 1);
}

// Login sessions.

TEST_P(StoreSuite, SessionIsFoundByTokenHashAndTouched) {
  LoginSession s = makeSession("ses-1", "acc-a", 10'000, 90'000);
  store_->createSession(s);
  auto found = store_->sessionByTokenHash("hash-of-ses-1");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, "ses-1");
  EXPECT_EQ(found->accountId, "acc-a");
  EXPECT_EQ(found->userAgent, s.userAgent);
  EXPECT_EQ(found->ipAddress, "127.0.0.1");
  EXPECT_EQ(found->createdAtMs, 10'000);
  EXPECT_EQ(found->expiresAtMs, 90'000);
  EXPECT_FALSE(store_->sessionByTokenHash("hash-of-nothing"));

  store_->touchSession("ses-1", 20'000);
  found = store_->sessionByTokenHash("hash-of-ses-1");
  EXPECT_EQ(found->lastSeenAtMs, 20'000);
  EXPECT_EQ(found->createdAtMs, 10'000);
}

TEST_P(StoreSuite, SessionIsDeletedOnlyByItsOwnAccount) {
  store_->createSession(makeSession("ses-a", "acc-a", 10'000, 90'000));
  EXPECT_FALSE(store_->deleteSession("acc-b", "ses-a"));
  EXPECT_TRUE(store_->sessionByTokenHash("hash-of-ses-a"));
  EXPECT_TRUE(store_->deleteSession("acc-a", "ses-a"));
  EXPECT_FALSE(store_->sessionByTokenHash("hash-of-ses-a"));
  EXPECT_FALSE(store_->deleteSession("acc-a", "ses-a"));
}

TEST_P(StoreSuite, SigningOutOtherDevicesKeepsTheCurrentSessionAndOtherAccounts) {
  for (const char* id : {"ses-1", "ses-2", "ses-3"}) store_->createSession(makeSession(id, "acc-a", 10'000, 90'000));
  store_->createSession(makeSession("ses-b", "acc-b", 10'000, 90'000));

  EXPECT_EQ(store_->deleteSessionsOfAccount("acc-a", "ses-2"), 2);
  auto left = store_->listSessions("acc-a", 20'000);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, "ses-2");
  EXPECT_EQ(store_->listSessions("acc-b", 20'000).size(), 1u);

  EXPECT_EQ(store_->deleteSessionsOfAccount("acc-a", ""), 1);  // empty keep: all of them
  EXPECT_TRUE(store_->listSessions("acc-a", 20'000).empty());
  EXPECT_EQ(store_->countActiveSessions(20'000), 1);
}

TEST_P(StoreSuite, ExpiredSessionsAreLeftOutOfListsAndCountsAndCanBeDeleted) {
  store_->createSession(makeSession("ses-old", "acc-a", 10'000, 50'000));
  store_->createSession(makeSession("ses-new", "acc-a", 30'000, 90'000));
  store_->createSession(makeSession("ses-mid", "acc-a", 20'000, 90'000));
  store_->createSession(makeSession("ses-b", "acc-b", 20'000, 50'000));

  std::vector<std::string> ids;
  for (const LoginSession& s : store_->listSessions("acc-a", 40'000)) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"ses-new", "ses-mid", "ses-old"}));  // newest first

  ids.clear();
  for (const LoginSession& s : store_->listSessions("acc-a", 50'000)) ids.push_back(s.id);  // expiry is exclusive
  EXPECT_EQ(ids, (std::vector<std::string>{"ses-new", "ses-mid"}));
  EXPECT_EQ(store_->countActiveSessions(40'000), 4);
  EXPECT_EQ(store_->countActiveSessions(50'000), 2);

  EXPECT_EQ(store_->deleteExpiredSessions(50'000), 2);
  EXPECT_FALSE(store_->sessionByTokenHash("hash-of-ses-old"));
  EXPECT_TRUE(store_->sessionByTokenHash("hash-of-ses-mid"));
  EXPECT_EQ(store_->countActiveSessions(0), 2);
}

// The game server asks once a second which of its sockets' login sessions
// still hold; every way a session ends must leave it out of the answer.
TEST_P(StoreSuite, LiveSessionIdsLeaveOutEverySessionThatHasEnded) {
  ASSERT_TRUE(store_->createAccount(makeAccount("acc-s", "s@example.org", 3000)));
  store_->createSession(makeSession("ses-live", "acc-a", 10'000, 90'000));
  store_->createSession(makeSession("ses-expired", "acc-a", 10'000, 40'000));
  store_->createSession(makeSession("ses-idle", "acc-a", 5'000, 90'000));
  store_->createSession(makeSession("ses-deleted", "acc-a", 10'000, 90'000));
  store_->createSession(makeSession("ses-suspended", "acc-s", 10'000, 90'000));
  store_->createSession(makeSession("ses-other", "acc-b", 10'000, 90'000));
  store_->touchSession("ses-other", 30'000);
  ASSERT_TRUE(store_->deleteSession("acc-a", "ses-deleted"));
  ASSERT_TRUE(store_->updateAccess("acc-s", "PLAYER", "SUSPENDED", false));

  std::vector<std::string> asked = {"ses-live",      "ses-expired", "ses-idle", "ses-deleted",
                                    "ses-suspended", "ses-other",   "no-such-session", "x'); DROP TABLE login_sessions; --"};
  // At 40 000, idle since 5 000 or before: ses-idle (seen 5 000) is out, the rest seen at 10 000 or later are in.
  auto live = store_->liveSessionIds(asked, 40'000, 5'000);
  std::sort(live.begin(), live.end());
  EXPECT_EQ(live, (std::vector<std::string>{"ses-live", "ses-other"}));
  // A later idle cut-off leaves out every session not seen since (ses-other was touched at 30 000).
  live = store_->liveSessionIds(asked, 40'000, 20'000);
  EXPECT_EQ(live, (std::vector<std::string>{"ses-other"}));
  EXPECT_TRUE(store_->liveSessionIds({}, 40'000, 0).empty());
  EXPECT_TRUE(store_->sessionByTokenHash("hash-of-ses-live"));  // the statement changed nothing
}

// Cloud saves.

TEST_P(StoreSuite, SaveIsCreatedAtRevisionOneThenUpdatedWithTheRightRevision) {
  CloudSave first = makeSave("acc-a", "story-1", R"({"savedAt":1,"name":"O'Neil; --","text":"\u00e9 ü"})");
  PutSaveResult created = store_->putSave(first, std::nullopt);
  EXPECT_EQ(created.outcome, PutSaveOutcome::Created);
  EXPECT_EQ(created.stored.revision, 1);
  EXPECT_EQ(created.stored.payloadJson, first.payloadJson);
  EXPECT_EQ(created.stored.kind, "STORY");
  EXPECT_EQ(created.stored.gameVersion, "2.6.0");
  EXPECT_EQ(created.stored.schemaVersion, 3);
  EXPECT_EQ(created.stored.updatedAtMs, 1'700'000'000'000);

  CloudSave second = makeSave("acc-a", "story-1", R"({"savedAt":2})");
  second.updatedAtMs = 1'700'000'000'500;
  second.gameVersion = "2.6.1";
  PutSaveResult updated = store_->putSave(second, 1);
  EXPECT_EQ(updated.outcome, PutSaveOutcome::Updated);
  EXPECT_EQ(updated.stored.revision, 2);
  EXPECT_EQ(updated.stored.payloadJson, R"({"savedAt":2})");
  EXPECT_EQ(updated.stored.gameVersion, "2.6.1");
  EXPECT_EQ(updated.stored.updatedAtMs, 1'700'000'000'500);

  auto read = store_->getSave("acc-a", "story-1");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->revision, 2);
  EXPECT_EQ(read->payloadJson, R"({"savedAt":2})");
  EXPECT_FALSE(store_->getSave("acc-b", "story-1"));
}

TEST_P(StoreSuite, WritesThatDoNotMatchTheStoredRevisionConflictWithTheStoredSave) {
  ASSERT_EQ(store_->putSave(makeSave("acc-a", "story-1", R"({"v":1})"), std::nullopt).outcome,
            PutSaveOutcome::Created);
  ASSERT_EQ(store_->putSave(makeSave("acc-a", "story-1", R"({"v":2})"), 1).outcome, PutSaveOutcome::Updated);

  struct Case {
    const char* what;
    std::optional<int64_t> expected;
  };
  for (const Case& c : {Case{"stale revision", 1}, Case{"future revision", 7}, Case{"create over a save", {}}}) {
    PutSaveResult result = store_->putSave(makeSave("acc-a", "story-1", R"({"v":"lost"})"), c.expected);
    EXPECT_EQ(result.outcome, PutSaveOutcome::Conflict) << c.what;
    EXPECT_EQ(result.stored.revision, 2) << c.what;
    EXPECT_EQ(result.stored.payloadJson, R"({"v":2})") << c.what;
  }
  // An update of a slot that was never written: Conflict, and nothing stored.
  PutSaveResult missing = store_->putSave(makeSave("acc-a", "story-2", R"({"v":1})"), 1);
  EXPECT_EQ(missing.outcome, PutSaveOutcome::Conflict);
  EXPECT_EQ(missing.stored.revision, 0);
  EXPECT_FALSE(store_->getSave("acc-a", "story-2"));
  EXPECT_EQ(store_->getSave("acc-a", "story-1")->payloadJson, R"({"v":2})");
}

TEST_P(StoreSuite, SavesAreKeptPerAccountAndSlot) {
  store_->putSave(makeSave("acc-a", "story-2", "2"), std::nullopt);
  store_->putSave(makeSave("acc-a", "preferences-ui", "{}"), std::nullopt);
  store_->putSave(makeSave("acc-b", "story-2", "[]"), std::nullopt);

  std::vector<std::string> slots;
  for (const CloudSave& s : store_->listSaves("acc-a")) slots.push_back(s.slot);
  EXPECT_EQ(slots, (std::vector<std::string>{"preferences-ui", "story-2"}));
  EXPECT_EQ(store_->getSave("acc-b", "story-2")->payloadJson, "[]");
  EXPECT_EQ(store_->getSave("acc-b", "story-2")->revision, 1);  // its own revision, not acc-a's
  EXPECT_TRUE(store_->listSaves("acc-missing").empty());
  EXPECT_EQ(store_->countSaves(), 3);
}

TEST_P(StoreSuite, RacingWritersOnSeparateConnectionsNeverBothWin) {
  constexpr int ROUNDS = 15;
  auto other = db_.open();
  Store* writers[2] = {store_.get(), other.get()};
  for (int round = 0; round < ROUNDS; ++round) {
    // Round 0 races two creates, the rest two updates of the same revision.
    std::optional<int64_t> expected = round == 0 ? std::nullopt : std::optional<int64_t>(round);
    PutSaveResult results[2];
    std::string errors[2];
    std::latch start(2);
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
      threads.emplace_back([&, w] {
        CloudSave save = makeSave("acc-a", "story-1", "{\"round\":" + std::to_string(round) + ",\"writer\":" +
                                                          std::to_string(w) + "}");
        start.arrive_and_wait();
        try {
          results[w] = writers[w]->putSave(save, expected);
        } catch (const StoreError& e) {
          errors[w] = e.what();
        }
      });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(errors[0] + errors[1], "") << "round " << round;
    int wins = 0;
    int winner = -1;
    for (int w = 0; w < 2; ++w) {
      if (results[w].outcome != PutSaveOutcome::Conflict) {
        ++wins;
        winner = w;
      }
    }
    ASSERT_EQ(wins, 1) << "round " << round;
    const PutSaveResult& lost = results[1 - winner];
    EXPECT_EQ(lost.stored.revision, round + 1) << "round " << round;
    EXPECT_EQ(lost.stored.payloadJson, results[winner].stored.payloadJson) << "round " << round;
  }
  EXPECT_EQ(store_->getSave("acc-a", "story-1")->revision, ROUNDS);
}

// Dedicated multiplayer sessions.

TEST_P(StoreSuite, DedicatedSessionsAreSavedReplacedListedAndDeleted) {
  EXPECT_TRUE(store_->listDedicatedSessions().empty());
  // Text that would break a spliced statement, and a long shift record.
  std::string shift(300 * 1024, 'x');
  shift.replace(0, 12, "{\"a\":\"'; --\"}");
  DedicatedSession first{"QK7MPB", "acc-a", "LOBBY", R"({"players":[{"tokenHash":"h1"}]})", "", 5000};
  DedicatedSession second{"ABC234", "acc-b", "RUNNING", "{}", shift, 4000};
  store_->saveDedicatedSession(first);
  store_->saveDedicatedSession(second);

  auto listed = store_->listDedicatedSessions();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].code, "ABC234");  // oldest update first
  EXPECT_EQ(listed[0].shiftText, shift);
  EXPECT_EQ(listed[0].status, "RUNNING");
  EXPECT_EQ(listed[1].lobbyJson, first.lobbyJson);
  EXPECT_EQ(listed[1].holderAccountId, "acc-a");
  EXPECT_EQ(listed[1].updatedAtMs, 5000);

  // Saving again under the same code replaces every field.
  second.status = "ENDED";
  second.shiftText = "{}";
  second.updatedAtMs = 9000;
  store_->saveDedicatedSession(second);
  listed = store_->listDedicatedSessions();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].code, "ABC234");
  EXPECT_EQ(listed[1].status, "ENDED");
  EXPECT_EQ(listed[1].shiftText, "{}");

  EXPECT_TRUE(store_->deleteDedicatedSession("ABC234"));
  EXPECT_FALSE(store_->deleteDedicatedSession("ABC234"));
  ASSERT_EQ(store_->listDedicatedSessions().size(), 1u);
  // The holder must be an account.
  EXPECT_THROW(store_->saveDedicatedSession({"ZZZ999", "no-such-account", "LOBBY", "{}", "", 1}), StoreError);
}

// Feature flags, audit log, failed sign-ins.

TEST_P(StoreSuite, FeatureFlagsRoundTripAndOverwrite) {
  EXPECT_TRUE(store_->featureFlags().empty());
  store_->setFeatureFlag("CLOUD_SAVES", true);
  store_->setFeatureFlag("developerToolsEnabled", false);
  store_->setFeatureFlag("CLOUD_SAVES", false);
  store_->setFeatureFlag("MULTIPLAYER", true);
  EXPECT_EQ(store_->featureFlags(),
            (std::map<std::string, bool>{{"CLOUD_SAVES", false}, {"MULTIPLAYER", true}, {"developerToolsEnabled", false}}));
}

TEST_P(StoreSuite, AuditIsListedNewestFirstUpToTheLimit) {
  for (int i = 0; i < 5; ++i) {
    AuditEntry e;
    e.action = "ACTION_" + std::to_string(i);
    e.atMs = 1000 + i;
    e.actorAccountId = i == 0 ? "" : "acc-a";
    e.actorEmail = i == 0 ? "" : "a@example.org";
    e.detailsJson = R"({"i":)" + std::to_string(i) + R"(,"quote":"'"})";
    store_->appendAudit(e);
  }
  auto entries = store_->listAudit(3);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].action, "ACTION_4");
  EXPECT_EQ(entries[1].action, "ACTION_3");
  EXPECT_EQ(entries[2].action, "ACTION_2");
  EXPECT_GT(entries[0].id, entries[1].id);
  EXPECT_GT(entries[1].id, entries[2].id);
  EXPECT_EQ(entries[0].atMs, 1004);
  EXPECT_EQ(entries[0].actorEmail, "a@example.org");
  EXPECT_EQ(entries[0].detailsJson, R"({"i":4,"quote":"'"})");

  auto all = store_->listAudit(100);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all.back().action, "ACTION_0");
  EXPECT_EQ(all.back().actorAccountId, "");
  EXPECT_TRUE(store_->listAudit(0).empty());
  EXPECT_TRUE(store_->listAudit(-1).empty());
}

// Records an attempt under `key` at `atMs` whatever is recorded already.
void recordAttempt(Store& store, const std::string& key, int64_t atMs) {
  ASSERT_TRUE(store.reserveLoginAttempt(key, atMs, 0, 1'000'000)) << key << " at " << atMs;
}

TEST_P(StoreSuite, LoginFailuresAreCountedPerKeySinceATimeAndCleared) {
  for (int64_t at : {1000, 2000, 3000}) recordAttempt(*store_, "email:a@example.org", at);
  recordAttempt(*store_, "ip:127.0.0.1", 2500);

  EXPECT_EQ(store_->loginFailuresSince("email:a@example.org", 0), 3);
  EXPECT_EQ(store_->loginFailuresSince("email:a@example.org", 2000), 2);  // inclusive
  EXPECT_EQ(store_->loginFailuresSince("email:a@example.org", 3001), 0);
  EXPECT_EQ(store_->loginFailuresSince("ip:127.0.0.1", 0), 1);
  EXPECT_EQ(store_->loginFailuresSince("email:b@example.org", 0), 0);

  store_->clearLoginFailures("email:a@example.org");
  EXPECT_EQ(store_->loginFailuresSince("email:a@example.org", 0), 0);
  EXPECT_EQ(store_->loginFailuresSince("ip:127.0.0.1", 0), 1);
}

TEST_P(StoreSuite, LoginAttemptsAreReservedBelowTheLimitOfTheirKeyAndWindow) {
  const std::string key = "email:a@example.org";
  std::vector<int64_t> ids;
  for (int64_t at : {1000, 2000, 3000}) {
    auto id = store_->reserveLoginAttempt(key, at, 0, 3);
    ASSERT_TRUE(id) << at;
    ids.push_back(*id);
  }
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
  EXPECT_NE(ids[0], ids[2]);

  // At the limit: refused, and the refusal itself is not recorded.
  EXPECT_FALSE(store_->reserveLoginAttempt(key, 4000, 0, 3));
  EXPECT_FALSE(store_->reserveLoginAttempt(key, 4000, 1000, 3));  // the window's start is inclusive
  EXPECT_EQ(store_->loginFailuresSince(key, 0), 3);
  // Other keys have their own count; attempts before the window do not count.
  EXPECT_TRUE(store_->reserveLoginAttempt("ip:127.0.0.1", 4000, 0, 3));
  EXPECT_TRUE(store_->reserveLoginAttempt(key, 4000, 1001, 3));
  EXPECT_EQ(store_->loginFailuresSince(key, 0), 4);

  // A released attempt no longer counts; only that one is gone.
  store_->releaseLoginAttempt(ids[2]);
  EXPECT_EQ(store_->loginFailuresSince(key, 0), 3);
  EXPECT_EQ(store_->loginFailuresSince(key, 2000), 2);  // 2000 and 4000
  EXPECT_EQ(store_->loginFailuresSince("ip:127.0.0.1", 0), 1);
  EXPECT_TRUE(store_->reserveLoginAttempt(key, 5000, 1001, 3));
  EXPECT_FALSE(store_->reserveLoginAttempt(key, 5000, 1001, 3));
}

TEST_P(StoreSuite, LoginFailuresBeforeATimeAreDeletedForEveryKey) {
  for (int64_t at : {1000, 1999, 2000, 3000}) recordAttempt(*store_, "email:a@example.org", at);
  for (int64_t at : {500, 2500}) recordAttempt(*store_, "ip:127.0.0.1", at);

  EXPECT_EQ(store_->deleteLoginFailuresBefore(2000), 3);
  // Counted from the start of time: the rows are gone, not merely outside a window.
  EXPECT_EQ(store_->loginFailuresSince("email:a@example.org", 0), 2);  // 2000 itself is kept
  EXPECT_EQ(store_->loginFailuresSince("ip:127.0.0.1", 0), 1);
  EXPECT_EQ(db_.direct("SELECT COUNT(*) FROM login_failures"), "3");
  EXPECT_EQ(store_->deleteLoginFailuresBefore(2000), 0);
  EXPECT_EQ(store_->deleteLoginFailuresBefore(10'000), 3);
  EXPECT_EQ(db_.direct("SELECT COUNT(*) FROM login_failures"), "0");
}

TEST_P(StoreSuite, RacingSignInAttemptsOnSeparateConnectionsStopAtTheLimit) {
  constexpr int RACERS = 4;
  constexpr int ATTEMPTS = 6;  // each
  constexpr int LIMIT = 9;
  const std::string key = "email:a@example.org";
  std::vector<std::unique_ptr<Store>> stores;
  for (int i = 0; i < RACERS; ++i) stores.push_back(db_.open());
  std::latch start(RACERS);
  std::atomic<int> reserved{0};
  std::atomic<int> errors{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < RACERS; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      for (int n = 0; n < ATTEMPTS; ++n) {
        try {
          if (stores[i]->reserveLoginAttempt(key, 1000 + n, 0, LIMIT)) ++reserved;
        } catch (const StoreError&) {
          ++errors;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(reserved.load(), LIMIT);
  EXPECT_EQ(store_->loginFailuresSince(key, 0), LIMIT);
}

// Schema and failures.

TEST_P(StoreSuite, ReopeningAppliesNoMigrationTwiceAndKeepsTheData) {
  ASSERT_EQ(store_->schemaVersion(), latestSchemaVersion());
  store_->putSave(makeSave("acc-a", "story-1", "{}"), std::nullopt);
  store_.reset();
  for (int i = 0; i < 2; ++i) {
    auto reopened = db_.open();
    EXPECT_EQ(reopened->schemaVersion(), latestSchemaVersion());
    EXPECT_EQ(reopened->countAccounts(), 2);
    EXPECT_EQ(reopened->getSave("acc-a", "story-1")->revision, 1);
  }
  EXPECT_EQ(db_.direct("SELECT COUNT(*) FROM schema_migrations"), std::to_string(storeMigrations().size()));
  EXPECT_EQ(db_.direct("SELECT MAX(version) FROM schema_migrations"), std::to_string(latestSchemaVersion()));
}

TEST_P(StoreSuite, ASchemaNewerThanThisServerIsNotOpened) {
  int newer = latestSchemaVersion() + 1;
  db_.direct("INSERT INTO schema_migrations (version, description, applied_at_ms) VALUES (" +
             std::to_string(newer) + ", 'from a newer server', 0)");
  std::string error;
  EXPECT_FALSE(openStore(db_.config(), error));
  EXPECT_NE(error.find("newer"), std::string::npos) << error;
}

TEST_P(StoreSuite, DatabaseFailuresThrowNamingTheOperationButNoValues) {
  // A session or save of an account that does not exist breaks a foreign key.
  try {
    store_->putSave(makeSave("acc-missing", "story-1", "{}"), std::nullopt);
    ADD_FAILURE() << "putSave for a missing account did not throw";
  } catch (const StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("putSave"), std::string::npos) << e.what();
  }
  EXPECT_THROW(store_->createSession(makeSession("ses-x", "acc-missing", 1, 2)), StoreError);

  // A second session with a taken token hash: the error does not quote it.
  LoginSession first = makeSession("ses-1", "acc-a", 1, 2);
  first.tokenHash = "tokenhash-0123456789abcdef";
  store_->createSession(first);
  LoginSession copy = first;
  copy.id = "ses-2";
  try {
    store_->createSession(copy);
    ADD_FAILURE() << "a taken token hash did not throw";
  } catch (const StoreError& e) {
    std::string what = e.what();
    EXPECT_NE(what.find("createSession"), std::string::npos) << what;
    EXPECT_EQ(what.find(first.tokenHash), std::string::npos) << what;
  }
  // The connection is still usable after a failed statement.
  EXPECT_EQ(store_->countAccounts(), 2);
}

// Cases only one back end has.
using StorePostgres = StoreSuite;

TEST_P(StorePostgres, ALostConnectionFailsOneCallAndIsReopenedForTheNext) {
  std::string ended = db_.direct(
      "SELECT COUNT(*) FROM (SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity "
      "WHERE datname = current_database() AND pid <> pg_backend_pid()) AS ended");
  ASSERT_EQ(ended, "1");
  try {
    store_->countAccounts();
    ADD_FAILURE() << "a call on the lost connection did not throw";
  } catch (const StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("countAccounts"), std::string::npos) << e.what();
  }
  EXPECT_EQ(store_->countAccounts(), 2);
}

std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::Sqlite ? "sqlite" : "postgresql";
}

INSTANTIATE_TEST_SUITE_P(Sqlite, StoreSuite, ::testing::Values(Backend::Sqlite), backendName);
INSTANTIATE_TEST_SUITE_P(Postgres, StoreSuite, ::testing::Values(Backend::Postgres), backendName);
INSTANTIATE_TEST_SUITE_P(Postgres, StorePostgres, ::testing::Values(Backend::Postgres), backendName);

// Opening: choosing the back end, the SQLite file, and errors without secrets.

TEST(StoreOpen, SqliteCreatesAPrivateStateDirectoryWithAWalDatabase) {
  for (const char* given : {"var/korvane", "var/korvane/"}) {
    SCOPED_TRACE(given);
    fs::path dir = makeTempDir();
    fs::path stateDir = dir / "var" / "korvane";
    std::string error;
    auto store = openStore({.databaseUrl = "", .stateDir = (dir / given).string()}, error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(store->backendName(), "sqlite");
    EXPECT_EQ(store->schemaVersion(), latestSchemaVersion());

    struct stat info {};
    ASSERT_EQ(::stat(stateDir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(stateDir / "korvane.sqlite3"));

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((stateDir / "korvane.sqlite3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
    store.reset();
    fs::remove_all(dir);
  }
}

TEST(StoreOpen, SqliteWithoutAStateDirectoryIsAnError) {
  std::string error;
  EXPECT_FALSE(openStore({.databaseUrl = "", .stateDir = ""}, error));
  EXPECT_NE(error.find("state directory"), std::string::npos) << error;
}

TEST(StoreOpen, ErrorsNeverShowThePassword) {
  // Nothing listens on port 1 of the loopback, so every PostgreSQL form fails to connect.
  struct Case {
    const char* url;
    const char* secret;
    const char* mentions;  // a part of the error that shows it is the right one
  };
  const Case cases[] = {
      {"postgresql://korvane:Hunter2Secret@127.0.0.1:1/korvane", "Hunter2Secret", "127.0.0.1"},
      {"postgres://korvane:Hunter2%40Secret@127.0.0.1:1/korvane", "Hunter2", "127.0.0.1"},
      {"postgresql://korvane@127.0.0.1:1/korvane?password=Hunter2Secret", "Hunter2Secret", "127.0.0.1"},
      {"host=127.0.0.1 port=1 user=korvane password=Hunter2Secret dbname=korvane", "Hunter2Secret", "127.0.0.1"},
      {"host=127.0.0.1 port=1 user=korvane password='Hunter2 Secret' dbname=korvane", "Hunter2 Secret", "127.0.0.1"},
      // libpq quotes a bad percent-escape in its error; here it sits in the password.
      {"postgresql://korvane:Hunter2%zzSecret@127.0.0.1:1/korvane", "Hunter2", "percent"},
      {"mysql://root:Hunter2Secret@db.example.org/korvane", "Hunter2Secret", "unsupported"},
      {"root:Hunter2Secret@db.example.org", "Hunter2Secret", "unsupported"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(openStore({.databaseUrl = c.url, .stateDir = ""}, error)) << c.url;
    EXPECT_EQ(error.find(c.secret), std::string::npos) << error;
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace korvane::server
