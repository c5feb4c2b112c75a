#pragma once
// The database an earlier version made, for tests of an upgrade: the clinic
// schema as the earliest version a clinic could set up left it (the frozen
// schema with the hunks of data/earlier-schema.patch applied), under this
// version's own scripts, which the next start applies again (it finds no
// record of them) and which have only added to what they made since. That version knew no schema
// changes, so its database holds no record of any, nor of the scripts its
// starts applied.

#include "zizo/server/db/migrate.hpp"
#include "zizo/server/db/pool.hpp"

#include <expected>
#include <string>

namespace zizo::testing {

// The scripts that version ran at its start.
std::expected<server::db::Scripts, std::string> earlier_scripts();

// Makes the database of `admin` (an empty one) as that version left it, with
// `scripts` (earlier_scripts(), or some of them: the cloud's leave out the
// workstation's).
std::expected<void, std::string> make_earlier_database(server::db::Pool& admin, const server::db::Scripts& scripts);
// The same with all of them, as that version's workstation made it.
std::expected<void, std::string> make_earlier_database(server::db::Pool& admin);

// Leaves a database made by `earlier_scripts` as that version left it: with
// no record of schema changes, a table it never had.
std::expected<void, std::string> forget_schema_changes(server::db::Pool& admin);

// Leaves a database with no record of the scripts its last start applied, as
// a version that kept none left it: the next start applies them all.
std::expected<void, std::string> forget_applied_scripts(server::db::Pool& admin);

}  // namespace zizo::testing
