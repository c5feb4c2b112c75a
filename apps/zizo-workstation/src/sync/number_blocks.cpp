/*
 * Keeps blocks of ids, reserved at the cloud, in zizo_id_blocks for the entities of kIdBlocks.
 * refill_number_blocks adds a block when an entity runs low; fresh_blocks_for answers the cloud's
 * report of taken ids by reserving new blocks and then deleting those the taken ids came from.
 * Both go through reserve_block, which asks the cloud first and records the range here afterwards.
 */
#include "zizo/workstation/sync/number_blocks.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/platform/log.hpp"

#include <boost/describe/class.hpp>

#include <algorithm>
#include <vector>

namespace zizo::workstation::sync {
namespace {

constexpr std::string_view kLog = "zizo_workstation::sync";
// A null count reads as 0, which refill_number_blocks takes as a reason to reserve.
constexpr std::string_view kLeft = "select coalesce(public.zizo_ids_left($1), 0) as numbers";
// last_id is inclusive: a first number of 5000 and a size of 1000 are kept as 5000 to 5999, with
// 5000 the next to give.
constexpr std::string_view kRecord =
    "insert into public.zizo_id_blocks (entity, next_id, last_id) values ($1, $2, $2 + $3 - 1) returning id";
// $1: the taken numbers ([{"table", "key", "column"}]); $2: the blocks just
// reserved, kept. A block keeps no first id: the one an id came from is the
// nearest still holding ids past it, within the largest block the cloud
// hands. (Were that one spent since, one after it may be given up in its
// place: ids lost, none taken twice.)
constexpr std::string_view kGiveUp = R"sql(
  delete from public.zizo_id_blocks b
   where b.id in (select (select n.id from public.zizo_id_blocks n
                           where n.entity = t.entity and n.last_id >= t.id and n.next_id > t.id
                             and n.last_id - t.id < 1000 and n.id <> all ($2::bigint[])
                           order by n.last_id limit 1)
                    from (select case e ->> 'table' when 'public.patients' then 'patients' else 'patient_profiles' end
                                   as entity,
                                 public.bigint_or_null(e -> 'key' ->> 'id') as id
                            from pg_catalog.jsonb_array_elements($1) e
                           where e ->> 'column' = 'id'
                             and e ->> 'table' in ('public.patients', 'public.patient_profiles')) t)
)sql";

// The member has the name of the column in kLeft; rename the two together.
struct Left {
  std::int64_t numbers = 0;
};
BOOST_DESCRIBE_STRUCT(Left, (), (numbers))

struct Recorded {
  std::int64_t id = 0;
};
BOOST_DESCRIBE_STRUCT(Recorded, (), (id))

std::expected<std::int64_t, std::string> numbers_left(server::db::Pool& pool, std::string_view entity) {
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(lease.error().text());
  auto rows = (*lease)->query(kLeft, entity);
  if (!rows) return std::unexpected(rows.error().text());
  auto left = rows->one<Left>();
  if (!left) return std::unexpected(left.error().text());
  return left->numbers;
}

// The block's row here.
std::expected<std::int64_t, StepFailure> reserve_block(server::db::Pool& pool, const cloud::CloudClient& client,
                                                       const IdBlock& block) {
  // Asked before a connection is taken, so none is held while the cloud answers. If recording
  // fails afterwards, the reserved range is never used here: its ids are lost, but none is given
  // twice.
  auto reserved = cloud::reserve(client, block.entity, block.size);
  if (!reserved) return std::unexpected(reserved.error());
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(lease.error().text());
  auto done = (*lease)->query(kRecord, block.entity, reserved->first, std::int64_t{block.size});
  if (!done) return std::unexpected(done.error().text());
  auto recorded = done->one<Recorded>();
  if (!recorded) return std::unexpected(recorded.error().text());
  log::info(kLog, "sync: reserved {} {} numbers from {}", block.size, block.entity, reserved->first);
  return recorded->id;
}

}  // namespace

// The first failure ends the pass, and the entities after it wait for another call.
std::expected<void, StepFailure> refill_number_blocks(server::db::Pool& pool, const cloud::CloudClient& client) {
  for (const auto& block : kIdBlocks) {
    auto left = numbers_left(pool, block.entity);
    if (!left) return std::unexpected(left.error());
    // With a size of 1000, 500 ids left are enough and 499 bring a new block, which is added
    // beside what remains.
    if (*left >= block.size / 2) continue;
    if (auto reserved = reserve_block(pool, client, block); !reserved) return std::unexpected(reserved.error());
  }
  return {};
}

std::expected<void, StepFailure> fresh_blocks_for(server::db::Pool& pool, const cloud::CloudClient& client,
                                                  const api::sync::NumbersTaken& taken) {
  // Row ids of the blocks reserved in this call; kGiveUp spares them.
  std::vector<std::int64_t> fresh;
  for (const auto& block : kIdBlocks) {
    bool refused = std::ranges::any_of(taken.taken, [&](const api::sync::TakenNumber& number) {
      // Only the id column counts: a taken number in any other column never costs a block.
      return number.column == "id" && number.table == "public." + std::string(block.entity);
    });
    if (!refused) continue;
    auto reserved = reserve_block(pool, client, block);
    if (!reserved) return std::unexpected(reserved.error());
    fresh.push_back(*reserved);
  }
  // No taken id belongs to an entity with blocks, so there is nothing to give up.
  if (fresh.empty()) return {};
  // Taken only after the loop, as reserve_block acquires a connection of its own for each block.
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(lease.error().text());
  // Runs last, so a failed reservation leaves the old blocks in place. For a taken id 5200, a
  // block ending at 5999 with next_id 5300 matches (5300 is past 5200, and 5999 - 5200 = 799 is
  // under 1000) and is deleted whole, its unused ids included; with next_id 5150 it would stay, as
  // it has not yet handed out 5200.
  if (auto given_up = (*lease)->query(kGiveUp, server::db::jsonb(api::json::to_json(taken.taken)), fresh); !given_up)
    return std::unexpected(given_up.error().text());
  return {};
}

}  // namespace zizo::workstation::sync
