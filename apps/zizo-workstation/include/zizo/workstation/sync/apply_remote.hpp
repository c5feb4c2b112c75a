#pragma once
// Writing rows that came from the cloud (a pulled page, a page of the first
// copy) into this workstation's clinic database without losing a desk's
// write: a row the desks changed here since the last push keeps the local
// version, and the next push makes that version the cloud's latest. Tables
// only the cloud writes always take the cloud's rows.

#include "zizo/api/sync/change.hpp"
#include "zizo/server/db/transaction.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace zizo::workstation::sync {

// Locks the page's existing rows, drops the changes of rows with a local
// write after `pushed_to` (a change without a key takes it from its row), and
// applies the rest with origin "cloud". The rows written, or an error text.
// Runs on the caller's transaction, which it neither commits nor rolls back.
std::expected<std::uint64_t, std::string> apply_remote_changes(server::db::Tx& tx,
                                                               std::vector<api::sync::Change> changes);

}  // namespace zizo::workstation::sync
