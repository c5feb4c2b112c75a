#include "zizo/workstation/sync/number_blocks.hpp"

#include "zizo/platform/log.hpp"

#include <boost/describe/class.hpp>

namespace zizo::workstation::sync {
namespace {

constexpr std::string_view kLog = "zizo_workstation::sync";
constexpr std::string_view kLeft = "select coalesce(public.zizo_ids_left($1), 0) as numbers";
constexpr std::string_view kRecord =
    "insert into public.zizo_id_blocks (entity, next_id, last_id) values ($1, $2, $2 + $3 - 1)";

struct Left {
  std::int64_t numbers = 0;
};
BOOST_DESCRIBE_STRUCT(Left, (), (numbers))

std::expected<std::int64_t, std::string> numbers_left(server::db::Pool& pool, std::string_view entity) {
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(lease.error().text());
  auto rows = (*lease)->query(kLeft, entity);
  if (!rows) return std::unexpected(rows.error().text());
  auto left = rows->one<Left>();
  if (!left) return std::unexpected(left.error().text());
  return left->numbers;
}

}  // namespace

std::expected<void, StepFailure> refill_number_blocks(server::db::Pool& pool, const cloud::CloudClient& client) {
  for (const auto& block : kIdBlocks) {
    auto left = numbers_left(pool, block.entity);
    if (!left) return std::unexpected(left.error());
    if (*left >= block.size / 2) continue;
    auto reserved = cloud::reserve(client, block.entity, block.size);
    if (!reserved) return std::unexpected(reserved.error());
    auto lease = pool.acquire();
    if (!lease) return std::unexpected(lease.error().text());
    if (auto done = (*lease)->query(kRecord, block.entity, reserved->first, std::int64_t{block.size}); !done)
      return std::unexpected(done.error().text());
    log::info(kLog, "sync: reserved {} {} numbers from {}", block.size, block.entity, reserved->first);
  }
  return {};
}

}  // namespace zizo::workstation::sync
