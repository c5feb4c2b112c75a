#include "common.hpp"

#include "zizo/api/rules/names.hpp"
#include "zizo/server/db/positional.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::front {
namespace {

constexpr std::string_view kStaff =
    "select get_my_org_id()::text, (select full_name from profiles where id = auth.uid())";

struct StaffRow {
  std::optional<std::string> organization_id;
  std::optional<std::string> full_name;
};
BOOST_DESCRIBE_STRUCT(StaffRow, (), (organization_id, full_name))

}  // namespace

std::expected<FrontStaff, ApiError> front_staff(db::Tx& tx, std::string_view user_id) {
  auto result = tx.query(kStaff);
  if (!result) return std::unexpected(desk_internal_error(result.error()));
  auto row = db::one_or_none_by_position<StaffRow>(*result);
  if (!row) return std::unexpected(desk_internal_error(row.error()));
  if (!*row || !(*row)->organization_id) return std::unexpected(ApiError{ErrorCode::NotAllowed, std::nullopt});

  FrontStaff staff{std::string(user_id), std::move(*(*row)->organization_id), std::nullopt};
  if ((*row)->full_name) {
    auto name = api::rules::tidy_name(*(*row)->full_name);
    if (!name.empty()) staff.name = std::move(name);
  }
  return staff;
}

}  // namespace zizo::server::desk::front
