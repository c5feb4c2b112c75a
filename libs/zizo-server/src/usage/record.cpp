/*
 * Moves the request counts from memory into the daily usage table. record_usage takes the counts
 * out of the counter, add_usage writes them in one statement, and on failure they go back into the
 * counter for the next attempt. record_usage_every repeats this on a timer, and record_usage_now
 * does a single round and logs an error instead of returning it.
 */
#include "zizo/server/usage/record.hpp"

#include "zizo/api/uuid.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/caller.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <limits>
#include <map>
#include <string>
#include <vector>

namespace zizo::server::usage {
namespace {

constexpr std::string_view kLog = "zizo_server::usage";

// Desk counts are by user: their clinic is the user's profile's (a user
// without one is not counted). The sum is numeric, so adding saturates
// instead of overflowing bigint.
constexpr std::string_view kAddUsage = R"sql(
  with desk as (
    select p.organization_id as org, d.n
      from unnest($1::uuid[], $2::bigint[]) as d(id, n)
      join public.profiles p on p.id = d.id
     where p.organization_id is not null
  ), sync as (
    select s.org, s.n from unnest($3::uuid[], $4::bigint[]) as s(org, n)
  ), added as (
    select org, least(sum(n), 9223372036854775807)::bigint as n
      from (select org, n from desk union all select org, n from sync) as each_count
     group by org
  )
  insert into public.zizo_cc_usage as u (organization_id, day, requests)
  select org, (now() at time zone 'Africa/Lagos')::date, n from added
  on conflict (organization_id, day)
  do update set requests = least(u.requests::numeric + excluded.requests, 9223372036854775807)::bigint
)sql";

// ids[i] and counts[i] belong together: the statement's unnest pairs the two arrays by position,
// so they must have the same length.
struct Columns {
  std::vector<std::string> ids;
  std::vector<std::int64_t> counts;
};

// The counts under their ids in canonical form, one entry per id: the counter
// keeps each text as it was given.
Columns columns_of(const ClinicRequestCounter::Counts& counts) {
  // Two spellings of one uuid, such as upper and lower case, meet here under one key: counts of 3
  // and 4 become a single entry of 7.
  std::map<std::string, std::int64_t> merged;
  for (const auto& [id, count] : counts) {
    auto canonical = api::canonical_uuid(id);
    if (!canonical) continue;
    auto& entry = merged[*canonical];
    entry = count > std::numeric_limits<std::int64_t>::max() - entry ? std::numeric_limits<std::int64_t>::max()
                                                                     : entry + count;
  }
  Columns columns;
  for (auto& [id, count] : merged) {
    columns.ids.push_back(id);
    columns.counts.push_back(count);
  }
  return columns;
}

std::expected<void, db::DbError> add_usage(db::Pool& pool, const ClinicRequestCounter::Taken& taken) {
  auto desk = columns_of(taken.desk);
  auto sync = columns_of(taken.sync);
  auto tx = begin_service(pool, db::Start::WithFirstStatement);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto done =
      tx->query_and_commit(kAddUsage, db::uuid_array(desk.ids), desk.counts, db::uuid_array(sync.ids), sync.counts);
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

}  // namespace

std::expected<void, db::DbError> record_usage(db::Pool& pool, const ClinicRequestCounter& counter) {
  auto taken = counter.take();
  // With nothing counted, the database is not touched at all.
  if (taken.empty()) return {};
  auto added = add_usage(pool, taken);
  // Requests may have been counted since take, so the old counts are added to them and do not
  // replace them.
  if (!added) counter.put_back(taken);
  return added;
}

void record_usage_now(const AppState& state) {
  if (!state.clinic_requests || !state.pool) return;
  if (auto recorded = record_usage(*state.pool, *state.clinic_requests); !recorded)
    log::warn(kLog, "usage: {}", recorded.error().text());
}

asio::awaitable<void> record_usage_every(std::shared_ptr<const AppState> state, std::chrono::milliseconds interval) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (true) {
    // The wait starts anew after each round, so a slow write delays the next one and two rounds of
    // this loop never overlap.
    timer.expires_after(interval);
    co_await timer.async_wait(asio::use_awaitable);
    // The write blocks its thread, so it runs on the blocking pool. state->runtime is dereferenced
    // without a check and must be set before this loop starts.
    co_await run_blocking(blocking_pool(*state->runtime), [&] {
      record_usage_now(*state);
    });
  }
}

}  // namespace zizo::server::usage
