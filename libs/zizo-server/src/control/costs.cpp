/*
 * Reads the cost rows and flags the unusually busy ones against the middle rate of that same list.
 */
#include "costs.hpp"

#include "zizo/server/control/statements.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace zizo::server::control::costs {
namespace {

using namespace control::sql;

constexpr std::int64_t kBusyFloor = 2000;

}  // namespace

void flag_busy(std::vector<CostRow>& rows) {
  std::vector<std::int64_t> rates;
  for (const auto& row : rows)
    if (row.requests_per_day > 0) rates.push_back(row.requests_per_day);
  std::int64_t usual = 0;
  if (!rates.empty()) {
    // Index size / 2 is the upper middle: of 100, 400, 900 and 1200 it is 900, so the threshold
    // becomes 2700.
    auto middle = rates.begin() + static_cast<std::ptrdiff_t>(rates.size() / 2);
    std::nth_element(rates.begin(), middle, rates.end());
    usual = *middle;
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Capped, since tripling a rate above a third of the maximum would overflow.
  const std::int64_t threshold = usual > kMax / 3 ? kMax : usual * 3;
  // Both limits are strict. With a usual rate of 500 the floor decides: 2000 is not flagged, 2001
  // is.
  for (auto& row : rows)
    row.flag = row.requests_per_day > kBusyFloor && row.requests_per_day > threshold
                   ? std::optional<std::string>(kBusyFlag)
                   : std::nullopt;
}

std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::Costs&) {
  auto rows = ctx.tx.rows<CostRow>(kCosts);
  if (!rows) return std::unexpected(Context::refused(rows.error()));
  flag_busy(*rows);
  return reply::Costs{std::move(*rows)};
}

}  // namespace zizo::server::control::costs
