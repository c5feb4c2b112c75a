#pragma once
// A clinic database restored from a dump is not the one the sync state
// describes: its log positions belong to another cluster's transactions, its
// number blocks may have been used since the dump, and rows may be missing.
// The database's identity (the cluster's system identifier and the change
// log's relation id) is kept in the sync state to notice that at start.

#include "zizo/server/db/pool.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace zizo::workstation::sync {

// The sync state key of a restored database: the cloud's log position its
// data had pulled to, kept until its unpushed changes are all pushed.
inline constexpr std::string_view kRestoredFrom = "restored_from";

// When the stored identity differs from the database's, in one transaction:
// `restored_from` set to `pulled_to`, every log entry re-stamped with this
// transaction, `pushed_to` "0.0", `pulled_to` removed (the next round copies
// the clinic again, keeping the unpushed rows and removing those the cloud no
// longer has) and every number block deleted. Stores the identity. True when
// the database was re-stamped. Blocking.
std::expected<bool, std::string> check_database_identity(server::db::Pool& pool);

}  // namespace zizo::workstation::sync
