#pragma once
// What the previous release reads and calls in the database, for the tests
// that hold this version's database to running it beside this one (a cloud
// copy not yet replaced, one started again after a rollback, a PC a version
// behind): data/previous-release.txt, which scripts/previous-release takes
// from the release's commit: the schema changes it knew, the scripts its
// start applies every time, and the SQL its programs send.

#include "zizo/server/db/migrate.hpp"

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zizo::testing {

struct PreviousRelease {
  std::string commit;
  std::vector<std::string> changes;  // file names, as this version names them
  struct Script {
    std::string path;  // "sql/sync.sql"
    std::string sql;
  };
  std::vector<Script> scripts;
  struct Statement {
    std::string place;  // "libs/zizo-server/src/sync/done_once.cpp:21"
    std::string sql;    // a whole statement, or a piece of one its code builds
  };
  std::vector<Statement> statements;
};

// The checked-in file, read once.
const std::expected<PreviousRelease, std::string>& previous_release();

// The file's text, and what scripts/previous-release derives again from the
// release's commit; none where this is no git checkout holding that commit.
std::string previous_release_text();
std::expected<std::optional<std::string>, std::string> previous_release_derived_again();

// The scripts that release's start applied to a database it made: its own
// every-start scripts, and this version's schema, changes it knew and sync
// triggers (the same texts, but for indexes moved since to sql/indexes.sql).
std::expected<server::db::Scripts, std::string> previous_release_scripts();

// The columns of each table of schema public ("public.patients") in a
// database that release made, made once in the test program's cluster: the
// shape of the rows its PCs push.
const std::expected<std::map<std::string, std::set<std::string>>, std::string>& previous_release_columns();

// What that release's start does over a database any version migrated: its
// every-start scripts applied again, in its order, as its own start does
// when it finds them changed (it knew no later version's changes).
std::expected<void, std::string> start_previous_release(server::db::Pool& admin);

}  // namespace zizo::testing
