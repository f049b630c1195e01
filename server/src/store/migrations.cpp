// The store's schema migrations for SQLite and PostgreSQL. A version, once
// released, is never edited: a change to the schema is a new version at the
// end of the list.
#include "store/migrations.h"

namespace korvane::server {
namespace {

// Version 1: accounts, login sessions, cloud saves, feature flags, the audit
// log and failed sign-ins. Accounts are listed oldest first by creation time,
// then by insertion order (SQLite's rowid, PostgreSQL's `seq`).
constexpr const char* V1_SQLITE = R"sql(
CREATE TABLE accounts (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  role TEXT NOT NULL,
  status TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL,
  community_publishing_allowed INTEGER NOT NULL DEFAULT 0,
  display_name TEXT NOT NULL DEFAULT '',
  preferred_service TEXT NOT NULL DEFAULT 'ANY',
  preferred_callsign TEXT NOT NULL DEFAULT ''
);
CREATE INDEX accounts_by_role ON accounts (role);

CREATE TABLE login_sessions (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  token_hash TEXT NOT NULL UNIQUE,
  user_agent TEXT NOT NULL DEFAULT '',
  ip_address TEXT NOT NULL DEFAULT '',
  created_at_ms INTEGER NOT NULL,
  last_seen_at_ms INTEGER NOT NULL,
  expires_at_ms INTEGER NOT NULL
);
CREATE INDEX login_sessions_by_account ON login_sessions (account_id);
CREATE INDEX login_sessions_by_expiry ON login_sessions (expires_at_ms);

CREATE TABLE cloud_saves (
  account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  slot TEXT NOT NULL,
  kind TEXT NOT NULL,
  revision INTEGER NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  game_version TEXT NOT NULL DEFAULT '',
  schema_version INTEGER NOT NULL DEFAULT 1,
  payload_json TEXT NOT NULL,
  PRIMARY KEY (account_id, slot)
);

CREATE TABLE feature_flags (
  name TEXT PRIMARY KEY,
  enabled INTEGER NOT NULL
);

CREATE TABLE audit_log (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  action TEXT NOT NULL,
  at_ms INTEGER NOT NULL,
  actor_account_id TEXT NOT NULL DEFAULT '',
  actor_email TEXT NOT NULL DEFAULT '',
  details_json TEXT NOT NULL DEFAULT '{}'
);

CREATE TABLE login_failures (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key TEXT NOT NULL,
  at_ms INTEGER NOT NULL
);
CREATE INDEX login_failures_by_key ON login_failures (key, at_ms);
)sql";

// Has the same tables and indexes as V1_SQLITE, so a change to one dialect needs its twin in the
// other. The types differ because PostgreSQL's INTEGER is 32 bits wide: it ends at 2,147,483,647,
// which as milliseconds is under 25 days after the epoch, so times and revisions are BIGINT, while
// SQLite's INTEGER already holds 64 bits. Flags are real BOOLEANs here and 0 or 1 there. GENERATED
// ALWAYS makes PostgreSQL refuse a plain INSERT that supplies its own `seq` or `id`. `seq` also
// shifts column positions: `email` is third here but second in SQLite, so shared code must select
// columns by name.
constexpr const char* V1_POSTGRES = R"sql(
CREATE TABLE accounts (
  id TEXT PRIMARY KEY,
  seq BIGINT GENERATED ALWAYS AS IDENTITY UNIQUE,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  role TEXT NOT NULL,
  status TEXT NOT NULL,
  created_at_ms BIGINT NOT NULL,
  community_publishing_allowed BOOLEAN NOT NULL DEFAULT FALSE,
  display_name TEXT NOT NULL DEFAULT '',
  preferred_service TEXT NOT NULL DEFAULT 'ANY',
  preferred_callsign TEXT NOT NULL DEFAULT ''
);
CREATE INDEX accounts_by_role ON accounts (role);

CREATE TABLE login_sessions (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  token_hash TEXT NOT NULL UNIQUE,
  user_agent TEXT NOT NULL DEFAULT '',
  ip_address TEXT NOT NULL DEFAULT '',
  created_at_ms BIGINT NOT NULL,
  last_seen_at_ms BIGINT NOT NULL,
  expires_at_ms BIGINT NOT NULL
);
CREATE INDEX login_sessions_by_account ON login_sessions (account_id);
CREATE INDEX login_sessions_by_expiry ON login_sessions (expires_at_ms);

CREATE TABLE cloud_saves (
  account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  slot TEXT NOT NULL,
  kind TEXT NOT NULL,
  revision BIGINT NOT NULL,
  updated_at_ms BIGINT NOT NULL,
  game_version TEXT NOT NULL DEFAULT '',
  schema_version INTEGER NOT NULL DEFAULT 1,
  payload_json TEXT NOT NULL,
  PRIMARY KEY (account_id, slot)
);

CREATE TABLE feature_flags (
  name TEXT PRIMARY KEY,
  enabled BOOLEAN NOT NULL
);

CREATE TABLE audit_log (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  action TEXT NOT NULL,
  at_ms BIGINT NOT NULL,
  actor_account_id TEXT NOT NULL DEFAULT '',
  actor_email TEXT NOT NULL DEFAULT '',
  details_json TEXT NOT NULL DEFAULT '{}'
);

CREATE TABLE login_failures (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  key TEXT NOT NULL,
  at_ms BIGINT NOT NULL
);
CREATE INDEX login_failures_by_key ON login_failures (key, at_ms);
)sql";

// Version 2: dedicated multiplayer sessions, so a restarted server resumes
// every shift it was running. The lobby (players, seats and resume-token
// hashes) is one JSON text; the shift is the engine's autosave record.
constexpr const char* V2_SQLITE = R"sql(
CREATE TABLE dedicated_sessions (
  code TEXT PRIMARY KEY,
  holder_account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  status TEXT NOT NULL,
  lobby_json TEXT NOT NULL,
  shift_text TEXT NOT NULL DEFAULT '',
  updated_at_ms INTEGER NOT NULL
);
)sql";

// Differs from V2_SQLITE only in the BIGINT time. It must run after version 1, because
// `holder_account_id` refers to `accounts`; deleting the holder's account deletes its sessions
// too. `code` is the primary key, so a code has at most one row.
constexpr const char* V2_POSTGRES = R"sql(
CREATE TABLE dedicated_sessions (
  code TEXT PRIMARY KEY,
  holder_account_id TEXT NOT NULL REFERENCES accounts (id) ON DELETE CASCADE,
  status TEXT NOT NULL,
  lobby_json TEXT NOT NULL,
  shift_text TEXT NOT NULL DEFAULT '',
  updated_at_ms BIGINT NOT NULL
);
)sql";

}  // namespace

// One entry carries both dialects, so the two back ends share a single version number for the same
// schema step. A database at version 1 lacks only the second entry, and a new one needs both, in
// list order. The numbers are written by hand and nothing here checks them against the position.
const std::vector<Migration>& storeMigrations() {
  // Built on the first call, which C++ makes safe when several threads arrive together, and kept
  // until the program ends, so callers may hold the returned reference. Each entry points at
  // string literals rather than owning text. The SQLite text comes before the PostgreSQL one; both
  // are plain `const char*`, so the compiler would accept them swapped.
  static const std::vector<Migration> MIGRATIONS{
      {1, "accounts, login sessions, cloud saves, feature flags, audit log, login failures", V1_SQLITE, V1_POSTGRES},
      {2, "dedicated multiplayer sessions", V2_SQLITE, V2_POSTGRES},
  };
  return MIGRATIONS;
}

// Reads the last entry instead of searching for the highest number, so it relies on the newest
// version standing at the end: with the list above it gives 2. The empty check is there because
// back() on an empty vector is undefined; 0 then lies below the first version, 1.
int latestSchemaVersion() { return storeMigrations().empty() ? 0 : storeMigrations().back().version; }

}  // namespace korvane::server
