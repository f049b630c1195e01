// The store's schema as an ordered list of migrations, one SQL text per
// dialect for each version. Both back ends apply the ones a database lacks, in
// order, each once and in its own transaction, and record each in
// `schema_migrations`.
//
//   for (const Migration& m : storeMigrations()) if (m.version > applied) run(m.postgresSql);
#pragma once

#include <vector>

namespace korvane::server {

struct Migration {
  int version;
  const char* description;
  const char* sqliteSql;    // one or more statements
  const char* postgresSql;  // one or more statements
};

/** Every migration, oldest first; versions are 1, 2, 3, ... without gaps. */
const std::vector<Migration>& storeMigrations();

/** The version of the newest migration this build knows. */
int latestSchemaVersion();

}  // namespace korvane::server
