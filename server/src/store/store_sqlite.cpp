// The SQLite back end: one connection to one file in WAL mode, statements
// prepared once and reused, every value bound. Writes that read before they
// write (compare-and-swap, the first owner, a sign-in attempt held to its
// limit) run in BEGIN IMMEDIATE transactions, so a second connection waits
// for the write lock (up to the busy timeout) instead of acting on a stale
// read.
#include <sqlite3.h>

#include <unordered_map>

#include <nlohmann/json.hpp>

#include "store/backends.h"
#include "store/migrations.h"

namespace korvane::server {
namespace {

// Five seconds. A lock still held after that makes the SQLite call fail with a busy error, which
// reaches the caller as StoreError.
constexpr int BUSY_TIMEOUT_MS = 5000;

// bindAccount binds its ten values in this order and readAccount reads columns 0 to 9 by index.
// The placeholders are plain question marks, so a column moved here without moving it there would
// put values in the wrong fields with no error from the compiler.
constexpr const char* ACCOUNT_COLUMNS =
    "id, email, password_hash, role, status, created_at_ms, community_publishing_allowed, display_name, "
    "preferred_service, preferred_callsign";
constexpr const char* SESSION_COLUMNS =
    "id, account_id, token_hash, user_agent, ip_address, created_at_ms, last_seen_at_ms, expires_at_ms";
// putSave's INSERT writes a literal 1 for revision, the fourth column, so eight columns take seven
// bound values.
constexpr const char* SAVE_COLUMNS =
    "account_id, slot, kind, revision, updated_at_ms, game_version, schema_version, payload_json";

// Query keeps a reference to the store and the store's methods use Query. The Query members that
// call into the store are therefore defined after both classes.
class SqliteStore;

// One run of a cached prepared statement: bind, step, read; reset on scope exit.
class Query {
 public:
  // Borrows the store's cached statement for this SQL text. Two live queries with the same text
  // would share one cursor and one set of bindings, so the first must be gone before the second is
  // made.
  Query(SqliteStore& store, const std::string& sql, const char* operation);
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Query& bind(const std::string& value) {
    // SQLite numbers parameters from 1, so bound_ is raised before use and the bind calls must
    // follow the order of the question marks. SQLITE_TRANSIENT makes SQLite copy the bytes at
    // once, which allows temporaries such as the result of normaliseEmail.
    check(sqlite3_bind_text(statement_, ++bound_, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Query& bind(int64_t value) {
    check(sqlite3_bind_int64(statement_, ++bound_, value));
    return *this;
  }
  // SQLite has no boolean type, so 0 or 1 is stored. Beware of overload choice: a string literal
  // would convert to bool sooner than to std::string, so literals are wrapped in std::string, and
  // an int would be ambiguous, so ints are cast to int64_t.
  Query& bind(bool value) { return bind(static_cast<int64_t>(value ? 1 : 0)); }

  /** True while there is a row to read. */
  bool step();
  /** Runs a statement that returns no rows; the number of rows it changed. */
  int64_t run();

  std::string text(int column) const {
    // The text is fetched before its length, because sqlite3_column_text may convert the value and
    // the byte count must describe the converted form. The pointer is valid until the next step or
    // reset, hence the copy. An SQL NULL gives an empty string.
    const unsigned char* value = sqlite3_column_text(statement_, column);
    return value ? std::string(reinterpret_cast<const char*>(value), sqlite3_column_bytes(statement_, column))
                 : std::string();
  }
  int64_t int64(int column) const { return sqlite3_column_int64(statement_, column); }

 private:
  void check(int rc);

  SqliteStore& store_;
  // Owned by the store's cache: the destructor resets it and must not finalise it.
  sqlite3_stmt* statement_;
  const char* operation_;
  int bound_ = 0;
};

// Call it while the query stands on a row, that is after step() returned true; the columns are
// those of the current row.
Account readAccount(const Query& q) {
  Account a;
  a.id = q.text(0);
  a.email = q.text(1);
  a.passwordHash = q.text(2);
  a.role = q.text(3);
  a.status = q.text(4);
  a.createdAtMs = q.int64(5);
  // The flag comes back as the integer that bind(bool) stored.
  a.communityPublishingAllowed = q.int64(6) != 0;
  a.displayName = q.text(7);
  a.preferredService = q.text(8);
  a.preferredCallsign = q.text(9);
  return a;
}

LoginSession readSession(const Query& q) {
  LoginSession s;
  s.id = q.text(0);
  s.accountId = q.text(1);
  s.tokenHash = q.text(2);
  s.userAgent = q.text(3);
  s.ipAddress = q.text(4);
  s.createdAtMs = q.int64(5);
  s.lastSeenAtMs = q.int64(6);
  s.expiresAtMs = q.int64(7);
  return s;
}

CloudSave readSave(const Query& q) {
  CloudSave s;
  s.accountId = q.text(0);
  s.slot = q.text(1);
  s.kind = q.text(2);
  s.revision = q.int64(3);
  s.updatedAtMs = q.int64(4);
  s.gameVersion = q.text(5);
  // SQLite integers are read as 64 bits; the struct holds an int.
  s.schemaVersion = static_cast<int>(q.int64(6));
  s.payloadJson = q.text(7);
  return s;
}

// One connection, one cache of prepared statements and one transaction state serve all methods, so
// calls must not overlap. SQLite refuses a BEGIN inside an open transaction, so a method that
// opens a Transaction must not call another one that does.
class SqliteStore final : public Store {
 public:
  explicit SqliteStore(sqlite3* db) : db_(db) {}
  ~SqliteStore() override {
    // Statements are finalised before the connection is closed; sqlite3_close_v2 would otherwise
    // keep the connection alive until the last of them was gone.
    for (auto& entry : statements_) sqlite3_finalize(entry.second);
    sqlite3_close_v2(db_);
  }

  [[noreturn]] void fail(const char* operation) const {
    // sqlite3_errmsg describes the most recent call on the connection, so this has to run directly
    // after the failing call. The text is copied into the exception before unwinding resets any
    // statement.
    throw StoreError(std::string("store (sqlite): ") + operation + ": " + sqlite3_errmsg(db_));
  }

  sqlite3_stmt* statement(const std::string& sql, const char* operation) {
    // The SQL text itself is the key, so it must stay constant with its values bound. Values
    // pasted into the text would add a new statement to the cache for each value.
    auto found = statements_.find(sql);
    if (found != statements_.end()) return found->second;
    sqlite3_stmt* prepared = nullptr;
    // SQLITE_PREPARE_PERSISTENT tells SQLite that the statement will be kept for long. A failed
    // prepare throws before the emplace below, so the cache holds usable statements and a later
    // call tries again.
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &prepared,
                           nullptr) != SQLITE_OK) {
      fail(operation);
    }
    statements_.emplace(sql, prepared);
    return prepared;
  }

  void exec(const char* sql, const char* operation) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(operation);
  }

  // BEGIN IMMEDIATE ... COMMIT, rolled back when left by an exception.
  class Transaction {
   public:
    Transaction(SqliteStore& store, const char* operation) : store_(store), operation_(operation) {
      // Waits here, up to the busy timeout, while another connection holds the write lock. If that
      // fails, the constructor throws and the destructor does not run, so no ROLLBACK follows a
      // BEGIN that did not happen.
      store_.exec("BEGIN IMMEDIATE", operation_);
    }
    ~Transaction() {
      // Calls SQLite directly because the store's exec may throw, which a destructor must not do.
      // The result is ignored, so the original exception reaches the caller.
      if (!done_) sqlite3_exec(store_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit() {
      store_.exec("COMMIT", operation_);
      // Set after the COMMIT succeeded. SQLite can leave the transaction open when a COMMIT fails,
      // and then the destructor still has to roll it back.
      done_ = true;
    }

   private:
    SqliteStore& store_;
    const char* operation_;
    bool done_ = false;
  };

  // Creates the version table first, outside the loop, since each pass reads it. Each migration
  // then has its own transaction: with version 1 applied and 1 to 3 listed, the first pass skips,
  // the second and third run, and a failure in the third keeps the second. Versions must ascend in
  // the list, or a lower one after a higher one would be skipped.
  void migrate() {
    exec("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, description TEXT NOT NULL, "
         "applied_at_ms INTEGER NOT NULL)",
         "migrate");
    int known = latestSchemaVersion();
    for (const Migration& migration : storeMigrations()) {
      Transaction transaction(*this, "migrate");
      // Read with the write lock held, so no other connection can apply the same migration between
      // this check and the commit.
      int applied = currentVersion("migrate");
      if (applied > known) {
        throw StoreError("store (sqlite): migrate: the database has schema version " + std::to_string(applied) +
                         ", newer than this server's " + std::to_string(known));
      }
      // Leaves the scope without commit(), so the destructor rolls back a transaction in which
      // nothing was written.
      if (applied >= migration.version) continue;
      exec(migration.sqliteSql, "migrate");
      // The version row goes into the same transaction as the schema change, so both are kept or
      // both are lost. julianday counts days and 2440587.5 is its value at the Unix epoch; the
      // difference times 86400000 milliseconds a day gives Unix time, so 2440588.5 becomes
      // 86400000.
      Query(*this, "INSERT INTO schema_migrations (version, description, applied_at_ms) "
                   "VALUES (?, ?, CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER))",
            "migrate")
          .bind(static_cast<int64_t>(migration.version))
          .bind(std::string(migration.description))
          .run();
      transaction.commit();
    }
  }

  int currentVersion(const char* operation) {
    // COALESCE turns the NULL of an empty table into 0. Leaving the function destroys the query,
    // which resets the statement before migrate goes on to change the schema.
    Query q(*this, "SELECT COALESCE(MAX(version), 0) FROM schema_migrations", operation);
    return q.step() ? static_cast<int>(q.int64(0)) : 0;
  }

  std::string backendName() const override { return "sqlite"; }
  int schemaVersion() override { return currentVersion("schemaVersion"); }

  // Accounts.
  bool createAccount(const Account& account) override {
    // False means the email exists already; other constraint failures throw. The temporary Query
    // lives until the end of this full expression, so the reference that bindAccount returns is
    // still valid for run().
    return bindAccount(Query(*this,
                             std::string("INSERT INTO accounts (") + ACCOUNT_COLUMNS +
                                 ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (email) DO NOTHING",
                             "createAccount"),
                       account)
               .run() == 1;
  }

  bool createOwnerIfNone(const Account& owner) override {
    Transaction transaction(*this, "createOwnerIfNone");
    Account asOwner = owner;
    asOwner.role = "SYSTEM_OWNER";
    // One statement tests for an owner and inserts. It changes nothing, and gives false, if there
    // is an owner or if the email is taken. The temporary Query ends at the semicolon, so the
    // statement is reset before the COMMIT.
    bool created = bindAccount(Query(*this,
                                     std::string("INSERT INTO accounts (") + ACCOUNT_COLUMNS +
                                         ") SELECT ?, ?, ?, ?, ?, ?, ?, ?, ?, ? WHERE NOT EXISTS "
                                         "(SELECT 1 FROM accounts WHERE role = 'SYSTEM_OWNER') "
                                         "ON CONFLICT (email) DO NOTHING",
                                     "createOwnerIfNone"),
                               asOwner)
                       .run() == 1;
    transaction.commit();
    return created;
  }

  std::optional<Account> accountById(const std::string& id) override {
    Query q(*this, std::string("SELECT ") + ACCOUNT_COLUMNS + " FROM accounts WHERE id = ?", "accountById");
    q.bind(id);
    if (!q.step()) return std::nullopt;
    return readAccount(q);
  }

  std::optional<Account> accountByEmail(const std::string& email) override {
    Query q(*this, std::string("SELECT ") + ACCOUNT_COLUMNS + " FROM accounts WHERE email = ?", "accountByEmail");
    // Stored emails passed through the same function in bindAccount, so both sides of the
    // comparison have the same form.
    q.bind(normaliseEmail(email));
    if (!q.step()) return std::nullopt;
    return readAccount(q);
  }

  std::optional<Account> updateProfile(const std::string& accountId, const std::string& displayName,
                                       const std::string& preferredService,
                                       const std::string& preferredCallsign) override {
    Query q(*this,
            std::string("UPDATE accounts SET display_name = ?, preferred_service = ?, preferred_callsign = ? "
                        "WHERE id = ? RETURNING ") +
                ACCOUNT_COLUMNS,
            "updateProfile");
    q.bind(displayName).bind(preferredService).bind(preferredCallsign).bind(accountId);
    // No row means that the id is unknown; otherwise this is the account with the new values.
    return updatedAccount(q);
  }

  std::optional<Account> updateAccess(const std::string& accountId, const std::string& role, const std::string& status,
                                      bool communityPublishingAllowed) override {
    Query q(*this,
            std::string("UPDATE accounts SET role = ?, status = ?, community_publishing_allowed = ? WHERE id = ? "
                        "RETURNING ") +
                ACCOUNT_COLUMNS,
            "updateAccess");
    // The three values are written together, so a caller changing one passes the present values of
    // the others.
    q.bind(role).bind(status).bind(communityPublishingAllowed).bind(accountId);
    return updatedAccount(q);
  }

  bool replacePasswordHash(const std::string& accountId, const std::string& currentHash,
                           const std::string& newHash) override {
    // A compare-and-swap in one statement: the row is changed if it still has the hash the caller
    // read. After a competing change the old hash no longer matches, 0 rows change and the result
    // is false.
    return Query(*this, "UPDATE accounts SET password_hash = ? WHERE id = ? AND password_hash = ?",
                 "replacePasswordHash")
               .bind(newHash)
               .bind(accountId)
               .bind(currentHash)
               .run() > 0;
  }

  std::vector<Account> listAccounts() override {
    // rowid settles the order of accounts created in the same millisecond.
    Query q(*this, std::string("SELECT ") + ACCOUNT_COLUMNS + " FROM accounts ORDER BY created_at_ms, rowid",
            "listAccounts");
    std::vector<Account> accounts;
    while (q.step()) accounts.push_back(readAccount(q));
    return accounts;
  }

  int64_t countAccounts() override { return count("SELECT COUNT(*) FROM accounts", "countAccounts"); }
  int64_t countActiveAccounts() override {
    return count("SELECT COUNT(*) FROM accounts WHERE status = 'ACTIVE'", "countActiveAccounts");
  }
  bool ownerExists() override {
    return count("SELECT COUNT(*) FROM accounts WHERE role = 'SYSTEM_OWNER'", "ownerExists") > 0;
  }

  // Login sessions.
  void createSession(const LoginSession& session) override {
    Query(*this, std::string("INSERT INTO login_sessions (") + SESSION_COLUMNS + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
          "createSession")
        .bind(session.id)
        .bind(session.accountId)
        .bind(session.tokenHash)
        .bind(session.userAgent)
        .bind(session.ipAddress)
        .bind(session.createdAtMs)
        .bind(session.lastSeenAtMs)
        .bind(session.expiresAtMs)
        .run();
  }

  std::optional<LoginSession> sessionByTokenHash(const std::string& tokenHash) override {
    Query q(*this, std::string("SELECT ") + SESSION_COLUMNS + " FROM login_sessions WHERE token_hash = ?",
            "sessionByTokenHash");
    q.bind(tokenHash);
    // The row is returned whether or not the session has expired, so the caller has to check
    // expiresAtMs.
    if (!q.step()) return std::nullopt;
    return readSession(q);
  }

  void touchSession(const std::string& sessionId, int64_t lastSeenAtMs) override {
    Query(*this, "UPDATE login_sessions SET last_seen_at_ms = ? WHERE id = ?", "touchSession")
        .bind(lastSeenAtMs)
        .bind(sessionId)
        .run();
  }

  bool deleteSession(const std::string& accountId, const std::string& sessionId) override {
    // Both the account and the id must match, so an id from another account removes nothing.
    return Query(*this, "DELETE FROM login_sessions WHERE account_id = ? AND id = ?", "deleteSession")
               .bind(accountId)
               .bind(sessionId)
               .run() > 0;
  }

  int64_t deleteSessionsOfAccount(const std::string& accountId, const std::string& keepSessionId) override {
    // Spares the session with keepSessionId. If that id matches none of the account's sessions,
    // all of them are deleted.
    return Query(*this, "DELETE FROM login_sessions WHERE account_id = ? AND id <> ?", "deleteSessionsOfAccount")
        .bind(accountId)
        .bind(keepSessionId)
        .run();
  }

  std::vector<LoginSession> listSessions(const std::string& accountId, int64_t nowMs) override {
    Query q(*this,
            std::string("SELECT ") + SESSION_COLUMNS +
                " FROM login_sessions WHERE account_id = ? AND expires_at_ms > ? ORDER BY created_at_ms DESC, "
                "rowid DESC",
            "listSessions");
    // nowMs is an exclusive bound: a session expiring at that very millisecond is left out, and
    // deleteExpiredSessions with the same time would remove it.
    q.bind(accountId).bind(nowMs);
    std::vector<LoginSession> sessions;
    while (q.step()) sessions.push_back(readSession(q));
    return sessions;
  }

  int64_t countActiveSessions(int64_t nowMs) override {
    // Has its own query because the count helper takes no parameters.
    Query q(*this, "SELECT COUNT(*) FROM login_sessions WHERE expires_at_ms > ?", "countActiveSessions");
    q.bind(nowMs);
    return q.step() ? q.int64(0) : 0;
  }

  int64_t deleteExpiredSessions(int64_t nowMs) override {
    return Query(*this, "DELETE FROM login_sessions WHERE expires_at_ms <= ?", "deleteExpiredSessions")
        .bind(nowMs)
        .run();
  }

  std::vector<std::string> liveSessionIds(const std::vector<std::string>& sessionIds, int64_t nowMs,
                                          int64_t seenAfterMs) override {
    std::vector<std::string> live;
    // Nothing asked means nothing live, so no statement is run.
    if (sessionIds.empty()) return live;
    // The ids travel as one JSON array, so a round of any size is one bound statement.
    Query q(*this,
            "SELECT s.id FROM login_sessions s JOIN accounts a ON a.id = s.account_id "
            "WHERE s.id IN (SELECT value FROM json_each(?)) AND s.expires_at_ms > ? AND s.last_seen_at_ms > ? "
            "AND a.status = ?",
            "liveSessionIds");
    // json_each turns the array back into rows. Invalid UTF-8 in an id is replaced instead of
    // making dump throw, so such an id just finds no match unless the replaced text is itself a
    // stored id. The result has no defined order.
    q.bind(nlohmann::json(sessionIds).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        .bind(nowMs)
        .bind(seenAfterMs)
        .bind(std::string("ACTIVE"));
    while (q.step()) live.push_back(q.text(0));
    return live;
  }

  // Cloud saves.
  std::vector<CloudSave> listSaves(const std::string& accountId) override {
    Query q(*this, std::string("SELECT ") + SAVE_COLUMNS + " FROM cloud_saves WHERE account_id = ? ORDER BY slot",
            "listSaves");
    q.bind(accountId);
    std::vector<CloudSave> saves;
    while (q.step()) saves.push_back(readSave(q));
    return saves;
  }

  std::optional<CloudSave> getSave(const std::string& accountId, const std::string& slot) override {
    return readStoredSave(accountId, slot, "getSave");
  }

  PutSaveResult putSave(const CloudSave& save, std::optional<int64_t> expectedRevision) override {
    // Holds the write and the read that follows together, so the row reported as stored is the one
    // just written, or the one that blocked the write, and not a later version.
    Transaction transaction(*this, "putSave");
    int64_t changed = 0;
    if (!expectedRevision) {
      // With no expected revision the slot has to be empty. The new row starts at revision 1; an
      // existing row makes this change 0 rows.
      changed = Query(*this,
                      std::string("INSERT INTO cloud_saves (") + SAVE_COLUMNS +
                          ") VALUES (?, ?, ?, 1, ?, ?, ?, ?) ON CONFLICT (account_id, slot) DO NOTHING",
                      "putSave")
                    .bind(save.accountId)
                    .bind(save.slot)
                    .bind(save.kind)
                    .bind(save.updatedAtMs)
                    .bind(save.gameVersion)
                    .bind(static_cast<int64_t>(save.schemaVersion))
                    .bind(save.payloadJson)
                    .run();
    } else {
      // Here the key and the expected revision are bound last, following the WHERE clause, not the
      // column list. With revision 7 stored and 7 expected the row becomes 8; a caller still
      // expecting 7 afterwards changes 0 rows.
      changed = Query(*this,
                      "UPDATE cloud_saves SET kind = ?, revision = revision + 1, updated_at_ms = ?, game_version = ?, "
                      "schema_version = ?, payload_json = ? WHERE account_id = ? AND slot = ? AND revision = ?",
                      "putSave")
                    .bind(save.kind)
                    .bind(save.updatedAtMs)
                    .bind(save.gameVersion)
                    .bind(static_cast<int64_t>(save.schemaVersion))
                    .bind(save.payloadJson)
                    .bind(save.accountId)
                    .bind(save.slot)
                    .bind(*expectedRevision)
                    .run();
    }
    PutSaveResult result;
    // The count decides first: 0 is a conflict on both paths. The expected revision then tells an
    // update from a creation.
    result.outcome = changed == 0 ? PutSaveOutcome::Conflict
                     : expectedRevision ? PutSaveOutcome::Updated
                                        : PutSaveOutcome::Created;
    // After a success this reads the new row with its raised revision. If an update was asked for
    // a slot without a save, there is no row and `stored` keeps its defaults.
    if (auto stored = readStoredSave(save.accountId, save.slot, "putSave")) result.stored = std::move(*stored);
    transaction.commit();
    return result;
  }

  int64_t countSaves() override { return count("SELECT COUNT(*) FROM cloud_saves", "countSaves"); }

  // Feature flags.
  std::map<std::string, bool> featureFlags() override {
    Query q(*this, "SELECT name, enabled FROM feature_flags", "featureFlags");
    std::map<std::string, bool> flags;
    while (q.step()) flags[q.text(0)] = q.int64(1) != 0;
    return flags;
  }

  void setFeatureFlag(const std::string& name, bool on) override {
    // Sets the flag whether or not it exists: a name already present has its value overwritten
    // instead of raising a conflict.
    Query(*this,
          "INSERT INTO feature_flags (name, enabled) VALUES (?, ?) "
          "ON CONFLICT (name) DO UPDATE SET enabled = excluded.enabled",
          "setFeatureFlag")
        .bind(name)
        .bind(on)
        .run();
  }

  // Dedicated multiplayer sessions.
  void saveDedicatedSession(const DedicatedSession& d) override {
    // Keyed by code, the last call wins. There is no revision check here, in contrast to putSave.
    Query(*this,
          "INSERT INTO dedicated_sessions (code, holder_account_id, status, lobby_json, shift_text, updated_at_ms) "
          "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (code) DO UPDATE SET holder_account_id = excluded.holder_account_id, "
          "status = excluded.status, lobby_json = excluded.lobby_json, shift_text = excluded.shift_text, "
          "updated_at_ms = excluded.updated_at_ms",
          "saveDedicatedSession")
        .bind(d.code)
        .bind(d.holderAccountId)
        .bind(d.status)
        .bind(d.lobbyJson)
        .bind(d.shiftText)
        .bind(d.updatedAtMs)
        .run();
  }

  std::vector<DedicatedSession> listDedicatedSessions() override {
    Query q(*this,
            "SELECT code, holder_account_id, status, lobby_json, shift_text, updated_at_ms FROM dedicated_sessions "
            "ORDER BY updated_at_ms, code",
            "listDedicatedSessions");
    std::vector<DedicatedSession> sessions;
    while (q.step()) {
      // Fills the struct by position, so the SELECT list and the member order of DedicatedSession
      // have to stay in step.
      sessions.push_back({q.text(0), q.text(1), q.text(2), q.text(3), q.text(4), q.int64(5)});
    }
    return sessions;
  }

  bool deleteDedicatedSession(const std::string& code) override {
    return Query(*this, "DELETE FROM dedicated_sessions WHERE code = ?", "deleteDedicatedSession").bind(code).run() > 0;
  }

  // Audit log.
  void appendAudit(const AuditEntry& entry) override {
    // id is not among the columns, so the database assigns it, and listAudit uses it for its
    // order.
    Query(*this,
          "INSERT INTO audit_log (action, at_ms, actor_account_id, actor_email, details_json) VALUES (?, ?, ?, ?, ?)",
          "appendAudit")
        .bind(entry.action)
        .bind(entry.atMs)
        .bind(entry.actorAccountId)
        .bind(entry.actorEmail)
        .bind(entry.detailsJson)
        .run();
  }

  std::vector<AuditEntry> listAudit(int limit) override {
    std::vector<AuditEntry> entries;
    if (limit <= 0) return entries;  // SQLite reads a negative LIMIT as "no limit"
    Query q(*this,
            "SELECT id, action, at_ms, actor_account_id, actor_email, details_json FROM audit_log "
            "ORDER BY id DESC LIMIT ?",
            "listAudit");
    // The cast picks the integer overload; a plain int would fit bind(int64_t) and bind(bool)
    // equally well.
    q.bind(static_cast<int64_t>(limit));
    while (q.step()) {
      AuditEntry e;
      e.id = q.int64(0);
      e.action = q.text(1);
      e.atMs = q.int64(2);
      e.actorAccountId = q.text(3);
      e.actorEmail = q.text(4);
      e.detailsJson = q.text(5);
      entries.push_back(std::move(e));
    }
    return entries;
  }

  // Failed sign-ins.
  std::optional<int64_t> reserveLoginAttempt(const std::string& key, int64_t atMs, int64_t sinceMs,
                                             int64_t limit) override {
    // BEGIN IMMEDIATE takes the write lock before the count: a racing connection waits, then counts this attempt.
    Transaction transaction(*this, "reserveLoginAttempt");
    std::optional<int64_t> id;
    {
      // The inner block ends the Query before the commit. It is stepped just once, so an INSERT
      // with a RETURNING row is still in progress, and SQLite refuses to COMMIT while a writing
      // statement is unfinished; the destructor's reset finishes it.
      Query q(*this,
              "INSERT INTO login_failures (key, at_ms) SELECT ?, ? "
              "WHERE (SELECT COUNT(*) FROM login_failures WHERE key = ? AND at_ms >= ?) < ? RETURNING id",
              "reserveLoginAttempt");
      // The key is bound twice because each question mark is a parameter of its own. With limit 3
      // and two attempts since sinceMs, 2 < 3 inserts a row; the next call counts 3, inserts none
      // and leaves `id` empty.
      q.bind(key).bind(atMs).bind(key).bind(sinceMs).bind(limit);
      if (q.step()) id = q.int64(0);
    }
    transaction.commit();
    return id;
  }

  void releaseLoginAttempt(int64_t id) override {
    // Takes the id that reserveLoginAttempt returned, so the attempt no longer counts. An id
    // already gone deletes nothing and is not an error.
    Query(*this, "DELETE FROM login_failures WHERE id = ?", "releaseLoginAttempt").bind(id).run();
  }

  int64_t loginFailuresSince(const std::string& key, int64_t sinceMs) override {
    // Counts from sinceMs inclusive, matching the condition in reserveLoginAttempt.
    Query q(*this, "SELECT COUNT(*) FROM login_failures WHERE key = ? AND at_ms >= ?", "loginFailuresSince");
    q.bind(key).bind(sinceMs);
    return q.step() ? q.int64(0) : 0;
  }

  void clearLoginFailures(const std::string& key) override {
    Query(*this, "DELETE FROM login_failures WHERE key = ?", "clearLoginFailures").bind(key).run();
  }

  int64_t deleteLoginFailuresBefore(int64_t beforeMs) override {
    // Attempts exactly at beforeMs are kept, so a count starting at that time is not changed by
    // the clean-up.
    return Query(*this, "DELETE FROM login_failures WHERE at_ms < ?", "deleteLoginFailuresBefore").bind(beforeMs).run();
  }

 private:
  /** The row an UPDATE ... RETURNING wrote, if any. */
  static std::optional<Account> updatedAccount(Query& q) {
    if (!q.step()) return std::nullopt;
    // Copied before stepping on, because the column values belong to the current row.
    Account account = readAccount(q);
    // Runs the statement to its end. Outside a transaction SQLite commits when the statement
    // completes, so an error at that point is thrown by step() instead of being lost in the
    // destructor's reset.
    while (q.step()) {
    }
    return account;
  }

  // Returns a reference to the temporary passed in, so run() must be called in the same full
  // expression. Keeping the reference beyond it would leave it dangling.
  Query& bindAccount(Query&& q, const Account& a) {
    return q.bind(a.id)
        .bind(normaliseEmail(a.email))
        .bind(a.passwordHash)
        .bind(a.role)
        .bind(a.status)
        .bind(a.createdAtMs)
        .bind(a.communityPublishingAllowed)
        .bind(a.displayName)
        .bind(a.preferredService)
        .bind(a.preferredCallsign);
  }

  // Opens no transaction of its own, so putSave can call it inside its own and see its uncommitted
  // write.
  std::optional<CloudSave> readStoredSave(const std::string& accountId, const std::string& slot,
                                          const char* operation) {
    Query q(*this, std::string("SELECT ") + SAVE_COLUMNS + " FROM cloud_saves WHERE account_id = ? AND slot = ?",
            operation);
    q.bind(accountId).bind(slot);
    if (!q.step()) return std::nullopt;
    return readSave(q);
  }

  int64_t count(const char* sql, const char* operation) {
    Query q(*this, sql, operation);
    return q.step() ? q.int64(0) : 0;
  }

  sqlite3* db_;
  // Maps SQL text to its prepared statement. Entries stay until the store is destroyed, so the
  // pointer a Query holds remains valid for the life of that Query.
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

// If preparing the statement throws, the object was not built and its destructor does not run, so
// there is nothing to reset.
Query::Query(SqliteStore& store, const std::string& sql, const char* operation)
    : store_(store), statement_(store.statement(sql, operation)), operation_(operation) {}

Query::~Query() {
  // Resetting ends the run, and with it any read snapshot or lock the statement held, even when
  // the caller stopped after the first row. The return code is ignored because it repeats an error
  // that step() has already thrown.
  sqlite3_reset(statement_);
  // A reset keeps the bound values, so they are cleared separately; the next user of the cached
  // statement starts with none.
  sqlite3_clear_bindings(statement_);
}

void Query::check(int rc) {
  if (rc != SQLITE_OK) store_.fail(operation_);
}

bool Query::step() {
  // A row and the normal end are the two good outcomes. Others, such as a busy database or a
  // violated constraint, throw through fail, which does not return; that is why no return
  // statement follows it.
  int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  store_.fail(operation_);
}

int64_t Query::run() {
  while (step()) {
  }
  // Reports the rows of the INSERT, UPDATE or DELETE that completed last on this connection, so it
  // is read straight after the loop. It would repeat an older count after a SELECT, so run() is
  // for writing statements.
  return sqlite3_changes64(sqlite3_db_handle(statement_));
}

}  // namespace

std::unique_ptr<Store> openSqliteStore(const std::string& path, std::string& error) {
  sqlite3* db = nullptr;
  // Creates the file if it is missing. With SQLITE_OPEN_NOMUTEX, SQLite does not serialise use of
  // the connection, so two threads must not use the store at once.
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // The handle is normally set even when opening fails and holds the more detailed message; it
    // is null if SQLite could not allocate it, and then the text for the code has to do. The
    // message is copied before the close below.
    error = "cannot open the SQLite database " + path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return nullptr;
  }
  // The store now owns the handle, so the failure path below closes it by returning.
  auto store = std::make_unique<SqliteStore>(db);
  try {
    // Set before the first statement, so that the switch to WAL and the migrations already wait
    // for another connection's lock instead of failing at once.
    sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
    sqlite3_extended_result_codes(db, 1);
    store->exec("PRAGMA journal_mode = WAL", "open");
    store->exec("PRAGMA foreign_keys = ON", "open");
    store->migrate();
  } catch (const StoreError& e) {
    error = "cannot open the SQLite database " + path + ": " + e.what();
    return nullptr;
  }
  return store;
}

}  // namespace korvane::server
