/*
 * Finds the acting member, switches the transaction's role and words database errors for the
 * people commands. acting_member is asked first and supplies the clinic and the admin flag; the
 * two role switches share one helper that reports just success or failure.
 */
#include "frame.hpp"

#include "zizo/api/rules/names.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/desk/positional_rows.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::people {
namespace {

// Without a from clause this gives a row even for a caller with no profile; the missing clinic
// then shows as a null first column.
constexpr std::string_view kCaller =
    "select get_my_org_id()::text, (select full_name from profiles where id = auth.uid()), is_admin()";

struct CallerRow {
  std::optional<std::string> org_id;
  std::optional<std::string> full_name;
  bool is_admin = false;
};
// The row is read by position, so this order must match the select list above.
BOOST_DESCRIBE_STRUCT(CallerRow, (), (org_id, full_name, is_admin))

std::expected<void, ApiError> set_role(db::Tx& tx, std::string_view statement) {
  if (auto done = tx.query(statement); !done) return std::unexpected(desk_internal_error(done.error()));
  return {};
}

}  // namespace

std::expected<StaffActor, ApiError> acting_member(db::Tx& tx, std::string_view caller_subject) {
  auto row = one_or_none_by_position<CallerRow>(tx, kCaller);
  if (!row) return std::unexpected(std::move(row.error()));
  // A null clinic is refused here, which lets the code below move org_id out without another
  // check.
  if (!*row || !(*row)->org_id) return std::unexpected(ApiError{ErrorCode::NotAllowed, std::nullopt});
  auto& caller = **row;
  return StaffActor{std::string(caller_subject), std::move(*caller.org_id),
                    api::rules::tidy_name_or_none(caller.full_name), caller.is_admin};
}

std::expected<void, ApiError> act_as_service_role(db::Tx& tx) {
  // The last argument, true, makes the setting local to the transaction.
  return set_role(tx, "select set_config('role', 'service_role', true)");
}

std::expected<void, ApiError> act_as_authenticated(db::Tx& tx) {
  return set_role(tx, "select set_config('role', 'authenticated', true)");
}

ApiError people_db_error(const db::DbError& error) {
  if (!error.from_server) return desk_internal_error(error);
  log::warn("zizo_server::desk::people", "people: refused: {}", error.text());
  return ApiError{ErrorCode::PeopleRefused, error.text()};
}

}  // namespace zizo::server::desk::people
