#pragma once
// Writing rows that came from the cloud (a pulled page, a page of the first
// copy) into this workstation's clinic database without losing a desk's
// write: a row the desks changed here since the last push keeps the local
// version, and the next push makes that version the cloud's latest. Tables
// only the cloud writes always take the cloud's rows.
//
// A change this database refuses (a slip number a local patient holds, say)
// never holds back the ones after it: it is set aside in
// public.zizo_sync_set_aside with the database's reason, and the rest are
// written. A set-aside change is tried again every round, and leaves once it
// is written or a newer change of its row (the cloud's, or a desk's here)
// takes its place.

#include "zizo/api/json/value.hpp"
#include "zizo/api/sync/change.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/server/db/transaction.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::workstation::sync {

// A change kept out of this database, and why.
struct SetAside {
  std::string table;
  api::json::Value key;
  std::optional<api::json::Value> row;  // none for a deletion
  std::string reason;
  // This PC's own change, kept out for the cloud's row: never tried again.
  bool local = false;
};

struct RemoteApplied {
  std::uint64_t written = 0;
  std::vector<SetAside> set_aside;
};

// Locks the page's existing rows, drops the changes of rows with a local
// write after `pushed_to` (a change without a key takes it from its row), and
// applies the rest with origin "cloud": the page in one go, and when the
// database refuses it, change by change, each refused one set aside. A change
// set aside before of a row the page names leaves unless it is refused again:
// the page's change, or the desk's write held back, is newer. An error
// text only for a failure that may pass when tried again (a lost connection,
// a deadlock), which sets nothing aside. Runs on the caller's transaction,
// which it neither commits nor rolls back.
std::expected<RemoteApplied, std::string> apply_remote_changes(server::db::Tx& tx,
                                                               std::vector<api::sync::Change> changes);

// The cloud's changes set aside, tried again in a transaction of their own,
// the longest out first: those that now fit are written and leave. How many
// did. Blocking.
std::expected<std::uint64_t, std::string> retry_set_aside(server::db::Pool& pool);

// The cloud's changes set aside of rows this PC's push has just written at the
// cloud ([table, key] pairs): its change is the newer, so they leave.
std::expected<void, std::string> drop_superseded(server::db::Tx& tx, std::string pairs);

// Records a change set aside, on the caller's transaction; a later one of the
// same row takes its place.
std::expected<void, std::string> record_set_aside(server::db::Tx& tx, const SetAside& change);

// The warning each set-aside change leaves in the log, once its transaction
// has committed.
void log_set_aside(const std::vector<SetAside>& changes);

}  // namespace zizo::workstation::sync
