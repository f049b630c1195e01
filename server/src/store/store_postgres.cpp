// The PostgreSQL back end: one libpq connection, every statement sent with
// PQexecParams and its values as text parameters. Compare-and-swap writes are
// single statements (INSERT ... ON CONFLICT DO NOTHING, UPDATE ... WHERE
// revision = $n), which PostgreSQL re-checks against the newest row when a
// concurrent writer gets there first; the first owner, the migrations and
// the sign-in attempts of one key are serialised across connections by
// transaction-scoped advisory locks.
#include <libpq-fe.h>

#include <cstdlib>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "store/backends.h"
#include "store/migrations.h"

namespace korvane::server {
namespace {

// Keys of the advisory locks (any fixed numbers; only this store takes them).
constexpr const char* MIGRATION_LOCK = "SELECT pg_advisory_xact_lock(7260417701)";
// Its number differs from the migration lock's, so creating an owner and migrating do not wait for
// one another. The lock belongs to the transaction: COMMIT or ROLLBACK releases it, and there is
// no unlock call to forget.
constexpr const char* OWNER_LOCK = "SELECT pg_advisory_xact_lock(7260417702)";
// One lock per sign-in throttling key: the two-key form, whose key space is
// apart from the one-key locks above.
constexpr const char* LOGIN_ATTEMPT_LOCK = "SELECT pg_advisory_xact_lock(726041770, hashtext($1))";

// The order is a contract with two functions: accountParameters supplies $1 to $10 in it and
// readAccount reads columns 0 to 9 by index. created_at_ms, for example, stands sixth, so it is
// parameter $6 and result column 5. A new column has to be added in the same place in all three.
constexpr const char* ACCOUNT_COLUMNS =
    "id, email, password_hash, role, status, created_at_ms, community_publishing_allowed, display_name, "
    "preferred_service, preferred_callsign";
// readSession reads these by position and createSession binds its values in the same order.
constexpr const char* SESSION_COLUMNS =
    "id, account_id, token_hash, user_agent, ip_address, created_at_ms, last_seen_at_ms, expires_at_ms";
// readSave reads these by position. revision stands fourth, where putSave's INSERT writes a
// literal 1, so the parameters after it are numbered one lower than their column: updated_at_ms is
// the fifth column but $4.
constexpr const char* SAVE_COLUMNS =
    "account_id, slot, kind, revision, updated_at_ms, game_version, schema_version, payload_json";

// PostgreSQL accepts these words as boolean input but prints booleans as "t" and "f", which is
// what Result::boolean looks for. With this overload and the int64_t one below, a plain int
// argument would be ambiguous, so int values go through std::to_string.
std::string text(bool value) { return value ? "true" : "false"; }

// libpq's messages end in a newline and put hints on indented lines: one line.
std::string oneLine(std::string message) {
  // A run of newlines and tabs becomes one space, and none is added at the start. "bad\n\thost\n"
  // gives "bad host": the newline adds a space, the tab finds one already there, and the space
  // from the last newline is trimmed after the loop.
  std::string out;
  for (char c : message) {
    if (c == '\n' || c == '\t') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}
std::string text(int64_t value) { return std::to_string(value); }

// The result of one statement; rows are read as text.
class Result {
 public:
  // Takes ownership of the PGresult. It may be null, which libpq returns when it cannot build a
  // result; PQclear accepts that, and checkResult turns it into an exception.
  explicit Result(PGresult* result) : result_(result) {}
  ~Result() { PQclear(result_); }
  // The source is left null so that the PGresult is cleared once. putSave relies on this move to
  // place the result of exec in its optional.
  Result(Result&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  Result& operator=(Result&&) = delete;

  const PGresult* get() const { return result_; }
  int rows() const { return PQntuples(result_); }
  /** Rows an INSERT, UPDATE or DELETE changed. */
  int64_t changed() const {
    // libpq reports the count as text, and as an empty string for commands that have no count,
    // which is read here as 0. An INSERT stopped by ON CONFLICT DO NOTHING reports "0".
    const char* tuples = PQcmdTuples(result_);
    return tuples && *tuples ? std::strtoll(tuples, nullptr, 10) : 0;
  }
  // Copies by the reported length, so the string outlives the Result. An SQL NULL has length 0 and
  // becomes an empty string. The row must exist: callers test rows() or loop up to it first.
  std::string text(int row, int column) const {
    return std::string(PQgetvalue(result_, row, column), PQgetlength(result_, row, column));
  }
  // Depends on results being requested in text format, as exec does. An SQL NULL arrives as an
  // empty string and reads as 0.
  int64_t int64(int row, int column) const { return std::strtoll(PQgetvalue(result_, row, column), nullptr, 10); }
  bool boolean(int row, int column) const { return PQgetvalue(result_, row, column)[0] == 't'; }

 private:
  PGresult* result_;
};

// Expects a result whose columns are ACCOUNT_COLUMNS, whether from a SELECT or a RETURNING clause,
// and a row that exists.
Account readAccount(const Result& r, int row) {
  Account a;
  a.id = r.text(row, 0);
  a.email = r.text(row, 1);
  a.passwordHash = r.text(row, 2);
  a.role = r.text(row, 3);
  a.status = r.text(row, 4);
  a.createdAtMs = r.int64(row, 5);
  a.communityPublishingAllowed = r.boolean(row, 6);
  a.displayName = r.text(row, 7);
  a.preferredService = r.text(row, 8);
  a.preferredCallsign = r.text(row, 9);
  return a;
}

LoginSession readSession(const Result& r, int row) {
  LoginSession s;
  s.id = r.text(row, 0);
  s.accountId = r.text(row, 1);
  s.tokenHash = r.text(row, 2);
  s.userAgent = r.text(row, 3);
  s.ipAddress = r.text(row, 4);
  s.createdAtMs = r.int64(row, 5);
  s.lastSeenAtMs = r.int64(row, 6);
  s.expiresAtMs = r.int64(row, 7);
  return s;
}

// Serves both SELECT and the RETURNING clauses of putSave, so a freshly written save and a stored
// one are decoded the same way.
CloudSave readSave(const Result& r, int row) {
  CloudSave s;
  s.accountId = r.text(row, 0);
  s.slot = r.text(row, 1);
  s.kind = r.text(row, 2);
  s.revision = r.int64(row, 3);
  s.updatedAtMs = r.int64(row, 4);
  s.gameVersion = r.text(row, 5);
  s.schemaVersion = static_cast<int>(r.int64(row, 6));
  s.payloadJson = r.text(row, 7);
  return s;
}

// Builds $1 to $10 for the two account INSERTs. The email is normalised here, as it is in
// accountByEmail; if the two differed, a lookup could miss the account and ON CONFLICT (email)
// would not notice the same address in another spelling.
std::vector<std::string> accountParameters(const Account& a) {
  return {a.id,
          normaliseEmail(a.email),
          a.passwordHash,
          a.role,
          a.status,
          text(a.createdAtMs),
          text(a.communityPublishingAllowed),
          a.displayName,
          a.preferredService,
          a.preferredCallsign};
}

// The methods share one connection, and with it one transaction state, so calls must not overlap.
// Transactions must not be nested either: PostgreSQL answers an inner BEGIN with a warning, and
// the inner COMMIT would end the outer transaction and release its advisory lock.
class PostgresStore final : public Store {
 public:
  // Takes over an open connection, which the destructor closes. The secrets are kept for
  // checkResult, which removes them from error messages.
  PostgresStore(PGconn* connection, std::vector<std::string> secrets)
      : connection_(connection), secrets_(std::move(secrets)) {}
  ~PostgresStore() override { PQfinish(connection_); }

  /** Runs one statement with its values bound; throws StoreError naming `operation` on failure. */
  Result exec(const char* operation, const std::string& sql, const std::vector<std::string>& parameters = {}) {
    // A connection lost since the last statement (server restart, network)
    // is re-opened once; the statement itself is never retried.
    if (PQstatus(connection_) == CONNECTION_BAD) PQreset(connection_);
    // These pointers refer to the strings in `parameters`, which stay alive until PQexecParams has
    // returned. Entry 0 becomes $1.
    std::vector<const char*> values;
    values.reserve(parameters.size());
    for (const std::string& p : parameters) values.push_back(p.c_str());
    // Without a type array the server infers the parameter types from the statement, which is why
    // some statements carry casts such as $2::BIGINT. The final 0 asks for text results, the
    // format that Result parses.
    Result result(PQexecParams(connection_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                               nullptr, nullptr, 0));
    // Checked before the result is handed out, so a caller that gets a Result knows the statement
    // succeeded and need only look at its rows or count.
    checkResult(operation, result);
    return result;
  }

  // BEGIN ... COMMIT, rolled back when left by an exception.
  class Transaction {
   public:
    // If BEGIN fails, exec throws out of the constructor. The destructor then does not run, so no
    // ROLLBACK is sent for a transaction that was not opened.
    Transaction(PostgresStore& store, const char* operation, const char* begin = "BEGIN")
        : store_(store), operation_(operation) {
      store_.exec(operation_, begin);
    }
    ~Transaction() {
      // Uses PQexec directly because exec may throw, and an exception leaving a destructor during
      // unwinding would end the program. The outcome is ignored, so the error that caused the
      // rollback is the one the caller sees. This also runs when a scope is simply left without
      // commit().
      if (!done_) PQclear(PQexec(store_.connection_, "ROLLBACK"));
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit() {
      // done_ is set after COMMIT has succeeded. If COMMIT throws, it is still false and the
      // destructor sends a ROLLBACK.
      store_.exec(operation_, "COMMIT");
      done_ = true;
    }

   private:
    PostgresStore& store_;
    const char* operation_;
    bool done_ = false;
  };

  // Gives each migration its own transaction, so a failure keeps the earlier ones and the next
  // start resumes there. With version 2 applied and migrations 1 to 3 listed, the first two passes
  // skip and the third runs. The list must ascend by version: an entry placed after a higher one
  // would be skipped as already applied.
  void migrate() {
    int known = latestSchemaVersion();
    for (const Migration& migration : storeMigrations()) {
      Transaction transaction(*this, "migrate");
      exec("migrate", MIGRATION_LOCK);
      exec("migrate",
           "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, description TEXT NOT NULL, "
           "applied_at_ms BIGINT NOT NULL)");
      // Read again on each pass, under the lock, because another server may have applied
      // migrations between two of these transactions.
      int applied = currentVersion("migrate");
      // A database ahead of this program is refused rather than used: the statements here name
      // columns that a newer schema may have changed.
      if (applied > known) {
        throw StoreError("store (postgresql): migrate: the database has schema version " + std::to_string(applied) +
                         ", newer than this server's " + std::to_string(known));
      }
      // Leaves the scope without a commit, so the destructor rolls back and releases the advisory
      // lock. No migration ran in this pass.
      if (applied >= migration.version) continue;
      // Several statements in one text: the simple query protocol. The text
      // is this file's own constant, never caller input.
      Result result(PQexec(connection_, migration.postgresSql));
      // PQexec stops at the first statement that fails and returns that error, so this one check
      // covers the whole migration text.
      checkResult("migrate", result);
      // Recorded in the transaction that changed the schema. PostgreSQL rolls back table
      // definitions too, so the schema and its version number are committed together or not at
      // all. EXTRACT(EPOCH ...) yields seconds, hence the factor 1000 for milliseconds.
      exec("migrate",
           "INSERT INTO schema_migrations (version, description, applied_at_ms) "
           "VALUES ($1, $2, (EXTRACT(EPOCH FROM clock_timestamp()) * 1000)::BIGINT)",
           {std::to_string(migration.version), migration.description});
      transaction.commit();
    }
  }

  int currentVersion(const char* operation) {
    // MAX over an empty table is NULL, which COALESCE turns into 0, meaning that nothing has been
    // applied. An aggregate without GROUP BY returns one row, so reading row 0 is valid.
    Result r = exec(operation, "SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
    return static_cast<int>(r.int64(0, 0));
  }

  std::string backendName() const override { return "postgresql"; }
  int schemaVersion() override { return currentVersion("schemaVersion"); }

  // Accounts.
  bool createAccount(const Account& account) override {
    // False means the email is already taken, since that conflict inserts nothing and reports 0
    // rows. A clash with a different constraint is not absorbed by ON CONFLICT (email) and throws
    // StoreError.
    return exec("createAccount",
                std::string("INSERT INTO accounts (") + ACCOUNT_COLUMNS +
                    ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) ON CONFLICT (email) DO NOTHING",
                accountParameters(account))
               .changed() == 1;
  }

  bool createOwnerIfNone(const Account& owner) override {
    // Works on a copy so that the role is forced whatever the caller put in it; the NOT EXISTS
    // test below looks for exactly this value.
    Account asOwner = owner;
    asOwner.role = "SYSTEM_OWNER";
    Transaction transaction(*this, "createOwnerIfNone");
    // Under the lock, the INSERT's own snapshot sees any owner a racing
    // connection committed while this one waited.
    exec("createOwnerIfNone", OWNER_LOCK);
    // False has two causes: an owner already exists, so the SELECT yields no row, or the email
    // belongs to another account. The casts state the types of $6 and $7, which stand in a SELECT
    // list here instead of a VALUES list.
    bool created = exec("createOwnerIfNone",
                        std::string("INSERT INTO accounts (") + ACCOUNT_COLUMNS +
                            ") SELECT $1, $2, $3, $4, $5, $6::BIGINT, $7::BOOLEAN, $8, $9, $10 WHERE NOT EXISTS "
                            "(SELECT 1 FROM accounts WHERE role = 'SYSTEM_OWNER') ON CONFLICT (email) DO NOTHING",
                        accountParameters(asOwner))
                       .changed() == 1;
    // Committing releases the lock. It has to follow the INSERT, so that the next connection to
    // get the lock finds the new owner.
    transaction.commit();
    return created;
  }

  std::optional<Account> accountById(const std::string& id) override {
    Result r = exec("accountById", std::string("SELECT ") + ACCOUNT_COLUMNS + " FROM accounts WHERE id = $1", {id});
    if (r.rows() == 0) return std::nullopt;
    return readAccount(r, 0);
  }

  std::optional<Account> accountByEmail(const std::string& email) override {
    // The email is normalised as accountParameters does when storing it, so the spelling the
    // caller uses need not match the stored one byte for byte.
    Result r = exec("accountByEmail", std::string("SELECT ") + ACCOUNT_COLUMNS + " FROM accounts WHERE email = $1",
                    {normaliseEmail(email)});
    if (r.rows() == 0) return std::nullopt;
    return readAccount(r, 0);
  }

  std::optional<Account> updateProfile(const std::string& accountId, const std::string& displayName,
                                       const std::string& preferredService,
                                       const std::string& preferredCallsign) override {
    // RETURNING delivers the row as this statement left it, so no other writer can slip in between
    // the update and the read. An unknown id matches no row and gives nullopt.
    Result r = exec("updateProfile",
                    std::string("UPDATE accounts SET display_name = $1, preferred_service = $2, "
                                "preferred_callsign = $3 WHERE id = $4 RETURNING ") +
                        ACCOUNT_COLUMNS,
                    {displayName, preferredService, preferredCallsign, accountId});
    if (r.rows() == 0) return std::nullopt;
    return readAccount(r, 0);
  }

  std::optional<Account> updateAccess(const std::string& accountId, const std::string& role, const std::string& status,
                                      bool communityPublishingAllowed) override {
    // Overwrites role, status and the publishing flag together. A caller that wants to change one
    // must pass the current values of the other two.
    Result r = exec("updateAccess",
                    std::string("UPDATE accounts SET role = $1, status = $2, community_publishing_allowed = $3 "
                                "WHERE id = $4 RETURNING ") +
                        ACCOUNT_COLUMNS,
                    {role, status, text(communityPublishingAllowed), accountId});
    if (r.rows() == 0) return std::nullopt;
    return readAccount(r, 0);
  }

  bool replacePasswordHash(const std::string& accountId, const std::string& currentHash,
                           const std::string& newHash) override {
    // The old hash in the WHERE clause makes this a compare-and-swap. If two changes start from
    // the same hash, the first one replaces it, the second matches no row and returns false. An
    // unknown account also gives false.
    return exec("replacePasswordHash", "UPDATE accounts SET password_hash = $1 WHERE id = $2 AND password_hash = $3",
                {newHash, accountId, currentHash})
               .changed() > 0;
  }

  std::vector<Account> listAccounts() override {
    // seq settles the order of accounts created in the same millisecond.
    Result r = exec("listAccounts",
                    std::string("SELECT ") + ACCOUNT_COLUMNS + " FROM accounts ORDER BY created_at_ms, seq");
    std::vector<Account> accounts;
    for (int row = 0; row < r.rows(); ++row) accounts.push_back(readAccount(r, row));
    return accounts;
  }

  int64_t countAccounts() override { return count("countAccounts", "SELECT COUNT(*) FROM accounts"); }
  int64_t countActiveAccounts() override {
    return count("countActiveAccounts", "SELECT COUNT(*) FROM accounts WHERE status = 'ACTIVE'");
  }
  bool ownerExists() override {
    return count("ownerExists", "SELECT COUNT(*) FROM accounts WHERE role = 'SYSTEM_OWNER'") > 0;
  }

  // Login sessions.
  void createSession(const LoginSession& s) override {
    // There is no ON CONFLICT clause, so a session that violates a table constraint throws
    // StoreError instead of being dropped silently.
    exec("createSession",
         std::string("INSERT INTO login_sessions (") + SESSION_COLUMNS + ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
         {s.id, s.accountId, s.tokenHash, s.userAgent, s.ipAddress, text(s.createdAtMs), text(s.lastSeenAtMs),
          text(s.expiresAtMs)});
  }

  std::optional<LoginSession> sessionByTokenHash(const std::string& tokenHash) override {
    // Expiry is not tested: an expired session is returned until deleteExpiredSessions removes it,
    // so the caller has to compare expiresAtMs itself.
    Result r = exec("sessionByTokenHash",
                    std::string("SELECT ") + SESSION_COLUMNS + " FROM login_sessions WHERE token_hash = $1",
                    {tokenHash});
    if (r.rows() == 0) return std::nullopt;
    return readSession(r, 0);
  }

  void touchSession(const std::string& sessionId, int64_t lastSeenAtMs) override {
    exec("touchSession", "UPDATE login_sessions SET last_seen_at_ms = $1 WHERE id = $2",
         {text(lastSeenAtMs), sessionId});
  }

  bool deleteSession(const std::string& accountId, const std::string& sessionId) override {
    // Requiring the account as well as the id means that a session id belonging to another account
    // deletes nothing and returns false.
    return exec("deleteSession", "DELETE FROM login_sessions WHERE account_id = $1 AND id = $2",
                {accountId, sessionId})
               .changed() > 0;
  }

  int64_t deleteSessionsOfAccount(const std::string& accountId, const std::string& keepSessionId) override {
    // The session named by keepSessionId survives. An id that matches none of the account's
    // sessions spares nothing, so the whole account is signed out.
    return exec("deleteSessionsOfAccount", "DELETE FROM login_sessions WHERE account_id = $1 AND id <> $2",
                {accountId, keepSessionId})
        .changed();
  }

  std::vector<LoginSession> listSessions(const std::string& accountId, int64_t nowMs) override {
    // A session that expires exactly at nowMs is no longer listed. deleteExpiredSessions uses <=
    // for the same instant, so the two conditions split the sessions without overlap or gap.
    Result r = exec("listSessions",
                    std::string("SELECT ") + SESSION_COLUMNS +
                        " FROM login_sessions WHERE account_id = $1 AND expires_at_ms > $2 "
                        "ORDER BY created_at_ms DESC, id DESC",
                    {accountId, text(nowMs)});
    std::vector<LoginSession> sessions;
    for (int row = 0; row < r.rows(); ++row) sessions.push_back(readSession(r, row));
    return sessions;
  }

  std::vector<std::string> liveSessionIds(const std::vector<std::string>& sessionIds, int64_t nowMs,
                                          int64_t seenAfterMs) override {
    std::vector<std::string> live;
    // An empty request is answered without a round trip to the server.
    if (sessionIds.empty()) return live;
    // The ids travel as one JSON array, so a round of any size is one bound statement.
    Result r = exec("liveSessionIds",
                    "SELECT s.id FROM login_sessions s JOIN accounts a ON a.id = s.account_id "
                    "WHERE s.id IN (SELECT json_array_elements_text($1::json)) AND s.expires_at_ms > $2 "
                    "AND s.last_seen_at_ms > $3 AND a.status = $4",
                    {nlohmann::json(sessionIds).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                     text(nowMs), text(seenAfterMs), "ACTIVE"});
    // The query has no ORDER BY, so the ids come back in no particular order, and an id repeated
    // in the request appears once. Callers should treat the answer as a set. Invalid UTF-8 in an
    // id is replaced during the JSON dump instead of throwing.
    for (int row = 0; row < r.rows(); ++row) live.push_back(r.text(row, 0));
    return live;
  }

  int64_t countActiveSessions(int64_t nowMs) override {
    return count("countActiveSessions", "SELECT COUNT(*) FROM login_sessions WHERE expires_at_ms > $1", {text(nowMs)});
  }

  int64_t deleteExpiredSessions(int64_t nowMs) override {
    return exec("deleteExpiredSessions", "DELETE FROM login_sessions WHERE expires_at_ms <= $1", {text(nowMs)})
        .changed();
  }

  // Cloud saves.
  std::vector<CloudSave> listSaves(const std::string& accountId) override {
    Result r = exec("listSaves",
                    std::string("SELECT ") + SAVE_COLUMNS + " FROM cloud_saves WHERE account_id = $1 ORDER BY slot",
                    {accountId});
    std::vector<CloudSave> saves;
    for (int row = 0; row < r.rows(); ++row) saves.push_back(readSave(r, row));
    return saves;
  }

  std::optional<CloudSave> getSave(const std::string& accountId, const std::string& slot) override {
    return readStoredSave("getSave", accountId, slot);
  }

  PutSaveResult putSave(const CloudSave& save, std::optional<int64_t> expectedRevision) override {
    // RETURNING hands back the row this statement wrote; when it wrote none,
    // the row that stopped it is read afterwards (it is committed by then:
    // both statements wait for a concurrent writer of the same row).
    std::optional<Result> written;
    // No expected revision means the caller believes the slot is empty: the INSERT creates
    // revision 1 and does nothing if the row exists.
    if (!expectedRevision) {
      written.emplace(exec("putSave",
                           std::string("INSERT INTO cloud_saves (") + SAVE_COLUMNS +
                               ") VALUES ($1, $2, $3, 1, $4, $5, $6, $7) ON CONFLICT (account_id, slot) DO NOTHING "
                               "RETURNING " +
                               SAVE_COLUMNS,
                           {save.accountId, save.slot, save.kind, text(save.updatedAtMs), save.gameVersion,
                            std::to_string(save.schemaVersion), save.payloadJson}));
    } else {
      // The revision is compared and raised in one statement. With revision 4 stored, a writer
      // expecting 4 stores 5; a second one that also expects 4 then matches no row and ends up in
      // the conflict branch.
      written.emplace(exec("putSave",
                           std::string("UPDATE cloud_saves SET kind = $1, revision = revision + 1, updated_at_ms = $2, "
                                       "game_version = $3, schema_version = $4, payload_json = $5 "
                                       "WHERE account_id = $6 AND slot = $7 AND revision = $8 RETURNING ") +
                               SAVE_COLUMNS,
                           {save.kind, text(save.updatedAtMs), save.gameVersion, std::to_string(save.schemaVersion),
                            save.payloadJson, save.accountId, save.slot, text(*expectedRevision)}));
    }
    PutSaveResult result;
    // The key is one account and slot, so a successful write returns exactly one row, and that row
    // already carries the new revision.
    if (written->rows() == 1) {
      result.outcome = expectedRevision ? PutSaveOutcome::Updated : PutSaveOutcome::Created;
      result.stored = readSave(*written, 0);
      return result;
    }
    result.outcome = PutSaveOutcome::Conflict;
    // Gives the caller the row it lost to. If a revision was expected for a slot that has no save,
    // there is nothing to read and `stored` keeps its default values, still with the outcome
    // Conflict.
    if (auto stored = readStoredSave("putSave", save.accountId, save.slot)) result.stored = std::move(*stored);
    return result;
  }

  int64_t countSaves() override { return count("countSaves", "SELECT COUNT(*) FROM cloud_saves"); }

  // Feature flags.
  std::map<std::string, bool> featureFlags() override {
    Result r = exec("featureFlags", "SELECT name, enabled FROM feature_flags");
    std::map<std::string, bool> flags;
    for (int row = 0; row < r.rows(); ++row) flags[r.text(row, 0)] = r.boolean(row, 1);
    return flags;
  }

  void setFeatureFlag(const std::string& name, bool on) override {
    exec("setFeatureFlag",
         "INSERT INTO feature_flags (name, enabled) VALUES ($1, $2) "
         "ON CONFLICT (name) DO UPDATE SET enabled = excluded.enabled",
         {name, text(on)});
  }

  // Dedicated multiplayer sessions.
  void saveDedicatedSession(const DedicatedSession& d) override {
    // Inserts or overwrites by code, with no revision check as in putSave: the last call wins and
    // replaces the other five columns.
    exec("saveDedicatedSession",
         "INSERT INTO dedicated_sessions (code, holder_account_id, status, lobby_json, shift_text, updated_at_ms) "
         "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (code) DO UPDATE SET holder_account_id = excluded.holder_account_id, "
         "status = excluded.status, lobby_json = excluded.lobby_json, shift_text = excluded.shift_text, "
         "updated_at_ms = excluded.updated_at_ms",
         {d.code, d.holderAccountId, d.status, d.lobbyJson, d.shiftText, text(d.updatedAtMs)});
  }

  std::vector<DedicatedSession> listDedicatedSessions() override {
    Result r = exec("listDedicatedSessions",
                    "SELECT code, holder_account_id, status, lobby_json, shift_text, updated_at_ms "
                    "FROM dedicated_sessions ORDER BY updated_at_ms, code");
    std::vector<DedicatedSession> sessions;
    for (int row = 0; row < r.rows(); ++row) {
      // Positional initialisation: the SELECT order has to match the order in which
      // DedicatedSession declares its members. Most are strings, so two swapped ones would still
      // compile.
      sessions.push_back({r.text(row, 0), r.text(row, 1), r.text(row, 2), r.text(row, 3), r.text(row, 4),
                          r.int64(row, 5)});
    }
    return sessions;
  }

  bool deleteDedicatedSession(const std::string& code) override {
    return exec("deleteDedicatedSession", "DELETE FROM dedicated_sessions WHERE code = $1", {code}).changed() > 0;
  }

  // Audit log.
  void appendAudit(const AuditEntry& e) override {
    // The id column is left out, so the database assigns it; listAudit sorts by it.
    exec("appendAudit",
         "INSERT INTO audit_log (action, at_ms, actor_account_id, actor_email, details_json) "
         "VALUES ($1, $2, $3, $4, $5)",
         {e.action, text(e.atMs), e.actorAccountId, e.actorEmail, e.detailsJson});
  }

  std::vector<AuditEntry> listAudit(int limit) override {
    std::vector<AuditEntry> entries;
    // PostgreSQL rejects a negative LIMIT with an error, so zero and below are answered here with
    // an empty list.
    if (limit <= 0) return entries;
    Result r = exec("listAudit",
                    "SELECT id, action, at_ms, actor_account_id, actor_email, details_json FROM audit_log "
                    "ORDER BY id DESC LIMIT $1",
                    {std::to_string(limit)});
    for (int row = 0; row < r.rows(); ++row) {
      AuditEntry e;
      e.id = r.int64(row, 0);
      e.action = r.text(row, 1);
      e.atMs = r.int64(row, 2);
      e.actorAccountId = r.text(row, 3);
      e.actorEmail = r.text(row, 4);
      e.detailsJson = r.text(row, 5);
      entries.push_back(std::move(e));
    }
    return entries;
  }

  // Failed sign-ins.
  std::optional<int64_t> reserveLoginAttempt(const std::string& key, int64_t atMs, int64_t sinceMs,
                                             int64_t limit) override {
    Transaction transaction(*this, "reserveLoginAttempt");
    // Under the key's lock, the INSERT's own snapshot sees every attempt a
    // racing connection committed while this one waited.
    exec("reserveLoginAttempt", LOGIN_ATTEMPT_LOCK, {key});
    // Counting and inserting are one statement. With limit 5 and four attempts since sinceMs, 4 <
    // 5 inserts a fifth row and returns its id; the next call counts 5 and gets no row. A refused
    // attempt is not recorded, so it does not prolong the block.
    Result r = exec("reserveLoginAttempt",
                    "INSERT INTO login_failures (key, at_ms) SELECT $1, $2::BIGINT "
                    "WHERE (SELECT COUNT(*) FROM login_failures WHERE key = $1 AND at_ms >= $3::BIGINT) < $4::BIGINT "
                    "RETURNING id",
                    {key, text(atMs), text(sinceMs), text(limit)});
    // Ends the lock whether or not a row was inserted. `r` is held in client memory, so it can
    // still be read after the commit.
    transaction.commit();
    if (r.rows() == 0) return std::nullopt;
    // This id is what releaseLoginAttempt takes. Until it is released or cleared, the reserved row
    // counts as a failure for its key.
    return r.int64(0, 0);
  }

  void releaseLoginAttempt(int64_t id) override {
    exec("releaseLoginAttempt", "DELETE FROM login_failures WHERE id = $1", {text(id)});
  }

  int64_t loginFailuresSince(const std::string& key, int64_t sinceMs) override {
    // The bound is inclusive, as in reserveLoginAttempt, so both count the same attempts for the
    // same sinceMs.
    return count("loginFailuresSince", "SELECT COUNT(*) FROM login_failures WHERE key = $1 AND at_ms >= $2",
                 {key, text(sinceMs)});
  }

  void clearLoginFailures(const std::string& key) override {
    exec("clearLoginFailures", "DELETE FROM login_failures WHERE key = $1", {key});
  }

  int64_t deleteLoginFailuresBefore(int64_t beforeMs) override {
    // Strictly before: an attempt made exactly at beforeMs stays, and so remains visible to a
    // count that starts there.
    return exec("deleteLoginFailuresBefore", "DELETE FROM login_failures WHERE at_ms < $1", {text(beforeMs)})
        .changed();
  }

 private:
  void checkResult(const char* operation, const Result& result) {
    // A null result (out of memory, connection gone) reads as PGRES_FATAL_ERROR.
    const PGresult* r = result.get();
    ExecStatusType status = PQresultStatus(r);
    // COMMAND_OK is for statements that return no rows, TUPLES_OK for SELECT and RETURNING, even
    // with zero rows. Finding nothing is therefore not an error here; callers detect it through
    // rows() or changed().
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
    // The primary message and SQLSTATE only: the DETAIL line of a constraint
    // failure quotes the row's values (emails, token hashes).
    const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const char* sqlState = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    // Failures that libpq reports itself, such as a lost connection, have no primary field, so the
    // connection's own message is used.
    std::string message = oneLine(primary ? primary : PQerrorMessage(connection_));
    if (sqlState) message += std::string(" (SQLSTATE ") + sqlState + ")";
    throw StoreError("store (postgresql): " + std::string(operation) + ": " + redactSecrets(message, secrets_));
  }

  // `operation` is the public method on whose behalf the row is read, so a failure in putSave's
  // follow-up read is reported as putSave.
  std::optional<CloudSave> readStoredSave(const char* operation, const std::string& accountId,
                                          const std::string& slot) {
    Result r = exec(operation,
                    std::string("SELECT ") + SAVE_COLUMNS + " FROM cloud_saves WHERE account_id = $1 AND slot = $2",
                    {accountId, slot});
    if (r.rows() == 0) return std::nullopt;
    return readSave(r, 0);
  }

  // Meant for statements that return one number. COUNT(*) yields a row even for an empty table,
  // which is why row 0 is read without a test.
  int64_t count(const char* operation, const char* sql, const std::vector<std::string>& parameters = {}) {
    return exec(operation, sql, parameters).int64(0, 0);
  }

  PGconn* connection_;
  std::vector<std::string> secrets_;
};

}  // namespace

// On failure returns null and describes the cause in `error`; StoreError from the setup does not
// leave this function. The connection string can contain a password, so messages quote the
// redacted copy.
std::unique_ptr<Store> openPostgresStore(const std::string& conninfo, const std::vector<std::string>& secrets,
                                         std::string& error) {
  std::string where = redactSecrets(conninfo, secrets);
  PGconn* connection = PQconnectdb(conninfo.c_str());
  if (!connection) {
    error = "cannot connect to PostgreSQL at " + where + ": out of memory";
    return nullptr;
  }
  // A failed attempt still yields a connection object. Its message has to be copied before
  // PQfinish frees it, and PQfinish is needed on this path because no store owns the connection
  // yet.
  if (PQstatus(connection) != CONNECTION_OK) {
    std::string message = oneLine(PQerrorMessage(connection));
    error = "cannot connect to PostgreSQL at " + where + ": " + redactSecrets(message, secrets);
    PQfinish(connection);
    return nullptr;
  }
  // From here the store owns the connection, so the failure path below closes it simply by
  // returning.
  auto store = std::make_unique<PostgresStore>(connection, secrets);
  try {
    // Notices (e.g. "relation already exists, skipping") are not errors.
    store->exec("open", "SET client_min_messages = warning");
    // Runs before the store is handed out, so callers can rely on the schema being at the version
    // this program knows.
    store->migrate();
  } catch (const StoreError& e) {
    error = "cannot open the PostgreSQL database at " + where + ": " + e.what();
    return nullptr;
  }
  return store;
}

}  // namespace korvane::server
