// The game server's storage: accounts, login sessions, cloud saves, feature
// flags, the audit log and sign-in throttling, behind one interface with two
// back ends that pass one test suite.
//
//   std::string error;
//   auto store = korvane::server::openStore({.databaseUrl = "", .stateDir = "/var/lib/korvane"}, error);
//   if (!store) { log(error); return 1; }            // error never holds a password
//   auto account = store->accountByEmail("a@example.org");
//
// SQLite (one file `korvane.sqlite3` in the state directory, WAL) is the
// embedded default; a `postgresql://` or `postgres://` database URL (or a libpq
// keyword string beginning `host=`) selects PostgreSQL. Both apply their
// versioned schema migrations when opened, and refuse a database whose schema
// is newer than this build knows.
//
// A Store is one connection: use it from one thread at a time (the server
// keeps one per thread, or guards it). Every statement binds its values as
// parameters; no caller text is ever spliced into SQL. Failures of the
// database itself (gone, locked past its timeout, full disk) throw StoreError;
// expected outcomes (a taken email, a stale revision, a sign-in key at its
// limit) are results.
//
// Times are milliseconds since the Unix epoch (UTC); the HTTP layer formats
// them. Emails are stored as given after trimming and lower-casing, and are
// unique.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane::server {

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Account {
  std::string id;            // opaque, assigned by the server (random, URL-safe)
  std::string email;         // lower case, unique
  std::string passwordHash;  // PHC string ($argon2id$...), never sent anywhere
  std::string role;          // PLAYER, CREATOR, COMMUNITY_MODERATOR, ADMINISTRATOR, SYSTEM_OWNER
  std::string status;        // ACTIVE or SUSPENDED
  int64_t createdAtMs = 0;
  bool communityPublishingAllowed = false;
  std::string displayName;
  std::string preferredService = "ANY";  // ANY, AMBULANCE, POLICE, FIRE
  std::string preferredCallsign;
};

struct LoginSession {
  std::string id;         // opaque public id (shown in the device list, used to revoke)
  std::string accountId;
  std::string tokenHash;  // hash of the cookie token; the token itself is never stored
  std::string userAgent;
  std::string ipAddress;
  int64_t createdAtMs = 0;
  int64_t lastSeenAtMs = 0;
  int64_t expiresAtMs = 0;  // absolute expiry
};

struct CloudSave {
  std::string accountId;
  std::string slot;         // story-1..3, preferences-ui, workstation-default
  std::string kind;         // STORY, PREFERENCES, WORKSTATION
  int64_t revision = 0;     // 1 for the first upload, +1 per accepted write
  int64_t updatedAtMs = 0;
  std::string gameVersion;
  int schemaVersion = 1;
  std::string payloadJson;  // the uploaded JSON value, as text
};

struct AuditEntry {
  int64_t id = 0;                // assigned by the store, increasing
  std::string action;            // e.g. AUTH_LOGIN, OWNER_FLAGS_UPDATED
  int64_t atMs = 0;
  std::string actorAccountId;    // empty for the system or an unknown actor
  std::string actorEmail;        // empty for the system
  std::string detailsJson = "{}";
};

// One dedicated multiplayer session as the game server keeps it across
// restarts: the lobby (definition, options, players with the hash of each
// resume token, never the token) and the running shift's autosave record.
struct DedicatedSession {
  std::string code;             // the six-character session code
  std::string holderAccountId;  // the account that created it
  std::string status;           // LOBBY, RUNNING or ENDED
  std::string lobbyJson = "{}";
  std::string shiftText;        // empty until the shift starts
  int64_t updatedAtMs = 0;
};

enum class PutSaveOutcome { Created, Updated, Conflict };

struct PutSaveResult {
  PutSaveOutcome outcome = PutSaveOutcome::Conflict;
  CloudSave stored;  // the save as stored now (the new one, or on Conflict the one that won)
};

struct StoreConfig {
  std::string databaseUrl;  // empty: SQLite in stateDir
  std::string stateDir;     // directory of the SQLite file (created 0700 when missing); required for SQLite
};

class Store {
 public:
  virtual ~Store() = default;

  /** "sqlite" or "postgresql". */
  virtual std::string backendName() const = 0;
  /** The newest migration applied. */
  virtual int schemaVersion() = 0;

  // Accounts.
  /** False when the email is taken. */
  virtual bool createAccount(const Account& account) = 0;
  /**
   * Creates a SYSTEM_OWNER only if no SYSTEM_OWNER exists, atomically; false otherwise (or email taken).
   * The account is stored with role SYSTEM_OWNER whatever `owner.role` holds.
   */
  virtual bool createOwnerIfNone(const Account& owner) = 0;
  virtual std::optional<Account> accountById(const std::string& id) = 0;
  virtual std::optional<Account> accountByEmail(const std::string& email) = 0;
  // Each update writes only its own columns, so a profile save and an owner's
  // change of the same account, overlapping, both stand. Each returns the
  // account as stored after it, or nullopt when there is no such account.
  /** The player's own fields: display name, preferred service and callsign. */
  virtual std::optional<Account> updateProfile(const std::string& accountId, const std::string& displayName,
                                               const std::string& preferredService,
                                               const std::string& preferredCallsign) = 0;
  /** The owner's fields: role, status and community publishing. */
  virtual std::optional<Account> updateAccess(const std::string& accountId, const std::string& role,
                                              const std::string& status, bool communityPublishingAllowed) = 0;
  /**
   * Replaces the password hash only while the stored one is still
   * `currentHash`, so of two changes made from the same old password one
   * wins and the other sees false (as it does when there is no such account).
   */
  virtual bool replacePasswordHash(const std::string& accountId, const std::string& currentHash,
                                   const std::string& newHash) = 0;
  /** Oldest first. */
  virtual std::vector<Account> listAccounts() = 0;
  virtual int64_t countAccounts() = 0;
  virtual int64_t countActiveAccounts() = 0;
  virtual bool ownerExists() = 0;

  // Login sessions.
  /** Throws StoreError when the account does not exist or the token hash is taken. */
  virtual void createSession(const LoginSession& session) = 0;
  /** Expired sessions are found too: the caller checks expiresAtMs. */
  virtual std::optional<LoginSession> sessionByTokenHash(const std::string& tokenHash) = 0;
  virtual void touchSession(const std::string& sessionId, int64_t lastSeenAtMs) = 0;
  /** Only a session of that account; false when none was deleted. */
  virtual bool deleteSession(const std::string& accountId, const std::string& sessionId) = 0;
  /** Every session of the account except `keepSessionId` (empty: all). Returns how many. */
  virtual int64_t deleteSessionsOfAccount(const std::string& accountId, const std::string& keepSessionId) = 0;
  /** Newest first; expired ones left out. */
  virtual std::vector<LoginSession> listSessions(const std::string& accountId, int64_t nowMs) = 0;
  virtual int64_t countActiveSessions(int64_t nowMs) = 0;
  virtual int64_t deleteExpiredSessions(int64_t nowMs) = 0;
  /**
   * Of `sessionIds`, those still in force: stored, not expired at `nowMs`,
   * last seen after `seenAfterMs` (the idle cut-off) and of an ACTIVE
   * account. One statement however many are asked about; order not kept.
   */
  virtual std::vector<std::string> liveSessionIds(const std::vector<std::string>& sessionIds, int64_t nowMs,
                                                  int64_t seenAfterMs) = 0;

  // Cloud saves.
  virtual std::vector<CloudSave> listSaves(const std::string& accountId) = 0;
  virtual std::optional<CloudSave> getSave(const std::string& accountId, const std::string& slot) = 0;
  /**
   * Compare-and-swap: with no expected revision the write succeeds only when
   * the slot is empty (Created, revision 1); with one it succeeds only when the
   * stored revision equals it (Updated, revision + 1). Anything else is
   * Conflict with the stored save (a default CloudSave with revision 0 when
   * the slot is empty). Atomic against concurrent writers. Throws StoreError
   * when the account does not exist.
   */
  virtual PutSaveResult putSave(const CloudSave& save, std::optional<int64_t> expectedRevision) = 0;
  virtual int64_t countSaves() = 0;

  // Feature flags (name -> on).
  virtual std::map<std::string, bool> featureFlags() = 0;
  virtual void setFeatureFlag(const std::string& name, bool on) = 0;

  // Audit log.
  virtual void appendAudit(const AuditEntry& entry) = 0;
  /** Newest first, at most `limit` (none when `limit` <= 0). */
  virtual std::vector<AuditEntry> listAudit(int limit) = 0;

  // Dedicated multiplayer sessions.
  /** Inserts or replaces the session of that code. Throws StoreError when the holder account does not exist. */
  virtual void saveDedicatedSession(const DedicatedSession& session) = 0;
  /** Every stored session, oldest update first (then by code). */
  virtual std::vector<DedicatedSession> listDedicatedSessions() = 0;
  /** False when there was none. */
  virtual bool deleteDedicatedSession(const std::string& code) = 0;

  // Failed sign-in attempts, by key (e.g. "email:a@b.c" or "ip:127.0.0.1").
  // An attempt is recorded before its password is checked, and released when
  // the password was right: a check made first and a failure recorded after
  // would let parallel guesses all pass the check.
  /**
   * Records an attempt at `atMs` unless `limit` or more are recorded at or
   * after `sinceMs`, as one step against concurrent callers. The attempt's id,
   * or nullopt when the key is at its limit (nothing is recorded then).
   */
  virtual std::optional<int64_t> reserveLoginAttempt(const std::string& key, int64_t atMs, int64_t sinceMs,
                                                     int64_t limit) = 0;
  /** Forgets one reserved attempt (it did not fail). */
  virtual void releaseLoginAttempt(int64_t id) = 0;
  /** Attempts recorded at or after `sinceMs`. */
  virtual int64_t loginFailuresSince(const std::string& key, int64_t sinceMs) = 0;
  virtual void clearLoginFailures(const std::string& key) = 0;
  /** Every key's attempts recorded before `beforeMs` (past the window, they count for nothing). Returns how many. */
  virtual int64_t deleteLoginFailuresBefore(int64_t beforeMs) = 0;
};

/** Opens (and migrates) the store the config names; null with `error` set on failure. */
std::unique_ptr<Store> openStore(const StoreConfig& config, std::string& error);

}  // namespace korvane::server
