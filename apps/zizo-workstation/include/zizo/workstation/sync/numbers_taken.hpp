#pragma once
// A database that started over as a copy of itself (its data folder put back,
// its disk cloned) may have taken numbers its original gave other records
// meanwhile: visit and person ids, slips, MRNs, receipt serials, payout
// vouchers. Before it copies the clinic again or sends anything, it asks the
// cloud which of its rows' numbers other rows hold, and gives those rows new
// numbers from blocks reserved anew, with everything that names them
// following and the old numbers kept in the clinic's audit
// (sql/changes/0481-a-number-taken-again-is-another-row.sql). Blocking, with
// cloud calls: run it on the slow pool.

#include "zizo/server/db/pool.hpp"
#include "zizo/workstation/sync/cloud.hpp"
#include "zizo/workstation/sync/step_failure.hpp"

#include <cstddef>
#include <expected>
#include <string_view>

namespace zizo::workstation::sync {

// The sync state key set once a start-over's numbers are looked at, and
// removed by the next start-over.
inline constexpr std::string_view kNumbersChecked = "numbers_checked";

// Nothing unless the database started over and its numbers are not looked at yet.
std::expected<void, StepFailure> renumber_taken(server::db::Pool& pool, const cloud::CloudClient& client);

// The same look for a PC the cloud refused a visit or person of, whose id
// another clinic's row took first or that no block of its clinic holds (a
// block handed before the cloud kept blocks, api::sync::kNumberTaken): how
// many numbers of this PC's own unsent rows were given new ones. None means
// the refusal stands.
std::expected<std::size_t, StepFailure> renumber_refused(server::db::Pool& pool, const cloud::CloudClient& client);

}  // namespace zizo::workstation::sync
