/*
 * Establishes who is acting on a tariff request: one statement asks the database for the clinic,
 * the profile name and the user id, and that row becomes a TariffCaller or a refusal.
 */
#include "frame.hpp"

#include "zizo/api/rules/names.hpp"
#include "zizo/server/db/positional.hpp"

#include <boost/describe/class.hpp>

#include <utility>

namespace zizo::server::desk::tariff {
namespace {

constexpr std::string_view kCaller =
    "select get_my_org_id()::text, (select full_name from profiles where id = auth.uid()), auth.uid()::text";

// A user without a profile still yields a row, with full_name null, so the members are optional.
struct CallerRow {
  std::optional<std::string> org_id;
  std::optional<std::string> full_name;
  std::optional<std::string> user_id;
};
BOOST_DESCRIBE_STRUCT(CallerRow, (), (org_id, full_name, user_id))

}  // namespace

std::expected<TariffCaller, ApiError> tariff_caller(db::Tx& tx, std::string_view subject) {
  auto rows = rows_by_position<CallerRow>(tx, kCaller);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // This check must precede the move out of org_id below, which assumes a value.
  if (rows->empty() || !rows->front().org_id) return std::unexpected(ApiError{ErrorCode::NotAllowed, std::nullopt});
  auto& row = rows->front();
  // A given subject wins over the database's user id; with neither, the id is empty.
  std::string id = subject.empty() ? row.user_id.value_or("") : std::string(subject);
  return TariffCaller{std::move(id), std::move(*row.org_id), api::rules::tidy_name_or_none(row.full_name)};
}

}  // namespace zizo::server::desk::tariff
