#pragma once
// The cloud's record of requests answered per clinic and day (zizo_cc_usage,
// which the control centre reads): the counts the request counter holds in
// memory are taken, emptied and added to the rows of their clinics on the
// Africa/Lagos day, every ten minutes and once more when the program stops.
// Desk requests are counted by the caller's user id and reach their clinic
// through the user's profile; sync requests are counted by clinic. Both add up
// in the one column. Counts that cannot be written go back to the counter for
// the next try.

#include "zizo/server/clinic_requests.hpp"
#include "zizo/server/db/error.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/server/state.hpp"

#include <chrono>
#include <expected>
#include <memory>

namespace zizo::server::usage {

inline constexpr std::chrono::minutes kRecordEvery{10};

// Takes the counter's counts and adds them to zizo_cc_usage in one
// service-role transaction; on a failure they go back to the counter.
// Blocking.
std::expected<void, db::DbError> record_usage(db::Pool& pool, const ClinicRequestCounter& counter);

// record_usage for the state's pool and counter, a failure logged at warn
// level. Blocking: the program's last step before its database goes.
void record_usage_now(const AppState& state);

// record_usage_now on the blocking pool every `interval`, for the life of the
// process.
asio::awaitable<void> record_usage_every(std::shared_ptr<const AppState> state, std::chrono::milliseconds interval);

}  // namespace zizo::server::usage
