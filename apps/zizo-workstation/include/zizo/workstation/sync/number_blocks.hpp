#pragma once
// Blocks of numbers the cloud reserved for this workstation, so that it can
// number patients, profiles, receipts, MRNs, slips and payout vouchers while
// offline without clashing with another PC. Blocking, with cloud calls: run it on the slow pool.

#include "zizo/api/sync/cloud.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/workstation/sync/step_failure.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zizo::workstation::sync {

struct IdBlock {
  std::string_view entity;  // as the cloud's reservation knows it
  std::int32_t size;
};
inline constexpr std::array<IdBlock, 6> kIdBlocks{{
    {"patients", 500},
    {"patient_profiles", 500},
    {"receipt", 300},
    {"mrn", 300},
    {"slip", 300},
    {"voucher", 50},  // a clinic pays referrers a few times a day
}};

// Reserves one more block of each kind with fewer than half a block left, in
// the list's order, each recorded in public.zizo_id_blocks; the first
// failure, which leaves the kinds after it for the next round.
std::expected<void, StepFailure> refill_number_blocks(server::db::Pool& pool, const cloud::CloudClient& client);

// The visit and person ids of this PC's rows that the cloud says other rows
// hold, or that were never its clinic's (a block held from before the cloud
// kept blocks, which another clinic's rows may have proved theirs): the
// block each came from is given up, so that no new number comes from it
// again, and a block of each such kind is reserved now, from which
// zizo_take_new_numbers takes their new ids (the newest block).
std::expected<void, StepFailure> fresh_blocks_for(server::db::Pool& pool, const cloud::CloudClient& client,
                                                  const api::sync::NumbersTaken& taken);

}  // namespace zizo::workstation::sync
