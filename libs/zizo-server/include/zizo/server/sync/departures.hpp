#pragma once
// Rows that leave a clinic: a staff member removed (their profile's clinic set
// to null) or moved to another clinic. The change log names such a row under
// the clinic it left as well (sql/sync.sql), so the cloud hands it to that
// clinic's PCs; what they get is what a first copy would give them now: no
// row, since it is not the clinic's. And a PC of the clinic may push a row of
// its clinic that leaves it for none, which the cloud writes only over the
// clinic's own row.

#include "zizo/api/sync/change.hpp"
#include "zizo/server/db/transaction.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::sync {

// A pushed row whose clinic column (a real column, not the organisation's own
// id nor a user's profile) is present and null.
bool leaves_clinic(const api::sync::Change& change);

// Writes each leaving row over the row of the same key while that row is the
// clinic's; a key of another clinic or of no row is left alone. Runs on the
// transaction of the push, after apply_pulled_changes has set its role, mode
// and origin. The rows written, or an error text beginning "sync: ".
std::expected<std::uint64_t, std::string> apply_departures(db::Tx& tx, std::span<const api::sync::Change> leaving,
                                                           std::string_view clinic);

// Turns each change whose row is no longer the clinic's into a deletion: a
// row whose clinic column names another clinic or none, a user whose profile
// is not in the clinic. Reads the users' profiles on the caller's transaction;
// an error text beginning "sync: ".
std::expected<void, std::string> withhold_other_clinics(db::Tx& tx, std::vector<api::sync::Change>& changes,
                                                        std::string_view clinic);

}  // namespace zizo::server::sync
