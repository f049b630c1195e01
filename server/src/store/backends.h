// What openStore needs from each back end, and the small text helpers both
// share. Internal to the store: the server includes store.h only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "store/store.h"

namespace korvane::server {

/** Opens (creating when missing) and migrates the SQLite file at `path`. */
std::unique_ptr<Store> openSqliteStore(const std::string& path, std::string& error);

/**
 * Connects with a libpq connection string (URI or keyword form) and migrates.
 * `secrets` are texts (the password) to blank out of any error text.
 */
std::unique_ptr<Store> openPostgresStore(const std::string& conninfo, const std::vector<std::string>& secrets,
                                         std::string& error);

/** Trimmed and lower-cased (ASCII), as emails are stored and looked up. */
std::string normaliseEmail(const std::string& email);

/** `text` with every occurrence of each non-empty secret replaced by "***". */
std::string redactSecrets(std::string text, const std::vector<std::string>& secrets);

/** The passwords a database URL or libpq keyword string carries, raw and percent-decoded. */
std::vector<std::string> databaseUrlSecrets(const std::string& databaseUrl);

}  // namespace korvane::server
