#pragma once
// Rows that leave a clinic: a staff member removed (their profile's clinic set
// to null) or moved to another clinic. The change log names such a row under
// the clinic it left as well (sql/sync.sql), so the cloud hands it to that
// clinic's PCs; what they get is what a first copy would give them now: no
// row, since it is not the clinic's (the pull reads the clinic's rows alone,
// `stored_changes_for` with a clinic). And a PC of the clinic may push a row of
// its clinic that leaves it for none, which the cloud writes only over the
// clinic's own row.

#include "zizo/api/sync/change.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/sync/apply.hpp"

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
// and origin. The rows written.
std::expected<std::uint64_t, ApplyError> apply_departures(db::Tx& tx, std::span<const api::sync::Change> leaving,
                                                          std::string_view clinic);

}  // namespace zizo::server::sync
