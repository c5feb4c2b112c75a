#pragma once
// A restored database copied from the cloud again: the copy writes every row
// the cloud holds, and the rows it did not write are gone from the cloud
// since the backup was made (deleted there), so they go here too. A row with
// a desk's write not yet pushed stays for the push to settle, as does one
// whose cloud change was set aside. Blocking: run it on the slow pool with
// the copy.

#include "zizo/server/db/pool.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace zizo::workstation::sync {

// A transaction id below every one the copy's pages will take.
std::expected<std::string, std::string> recopy_start(server::db::Pool& pool);

// Removes, table by table with origin "cloud", the synced rows no page
// written after `start` holds; logs how many of a table went.
std::expected<void, std::string> remove_rows_not_copied(server::db::Pool& pool, std::string_view start);

}  // namespace zizo::workstation::sync
