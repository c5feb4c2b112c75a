/*
 * Assembles the commission statement for a period: the caller first, then the report entries, then
 * the letterhead, stopping at the first error. The result is stamped with the context's time and
 * the caller's name and id.
 */
#include "reads.hpp"

#include "zizo/api/time_text.hpp"

#include <chrono>
#include <utility>

namespace zizo::server::desk::tariff {
std::expected<wire::CommissionsData, ApiError> read_commissions(Context& ctx, const std::optional<std::string>& from,
                                                                const std::optional<std::string>& to) {
  auto& tx = ctx.tx;
  auto caller = ctx.actor();
  if (!caller) return std::unexpected(std::move(caller.error()));
  auto entries = read_tariff_report(tx, from, to);
  if (!entries) return std::unexpected(std::move(entries.error()));
  auto letterhead = ctx.read_letterhead();
  if (!letterhead) return std::unexpected(std::move(letterhead.error()));
  // Having no letterhead is not an error: the statement goes out with blank clinic details, while
  // a failed read has already returned above.
  auto clinic = std::move(*letterhead).value_or(api::desk::visit::ResultClinic{});
  return wire::CommissionsData{
      .entries = std::move(*entries),
      .now = api::utc_millis_text(ctx.now()),
      .clinic = std::move(clinic),
      .me_name = std::move(caller->full_name),
      .me_id = std::move(caller->user_id),
  };
}

}  // namespace zizo::server::desk::tariff
