/*
 * Finds the clinic and the name of the staff member at the desk, both from the database session.
 */
#include "common.hpp"

#include "zizo/api/rules/names.hpp"
#include "zizo/server/desk/positional_rows.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::front {
namespace {

// A select without a from gives a row even for a user with no clinic or profile; what is missing
// is null, hence the optional members of StaffRow.
constexpr std::string_view kStaff =
    "select get_my_org_id()::text, (select full_name from profiles where id = auth.uid())";

struct StaffRow {
  std::optional<std::string> organization_id;
  std::optional<std::string> full_name;
};
BOOST_DESCRIBE_STRUCT(StaffRow, (), (organization_id, full_name))

}  // namespace

std::expected<FrontStaff, ApiError> front_staff(db::Tx& tx, std::string_view user_id) {
  auto row = one_or_none_by_position<StaffRow>(tx, kStaff);
  if (!row) return std::unexpected(std::move(row.error()));
  // Only a missing clinic refuses the user; a missing name is let through.
  if (!*row || !(*row)->organization_id) return std::unexpected(ApiError{ErrorCode::NotAllowed, std::nullopt});
  return FrontStaff{std::string(user_id), std::move(*(*row)->organization_id),
                    api::rules::tidy_name_or_none((*row)->full_name)};
}

}  // namespace zizo::server::desk::front
