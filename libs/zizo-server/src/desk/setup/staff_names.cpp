/*
 * Lists the people of the clinic with a name to show for each, newest profile first. Profiles are
 * not filtered by any status, and one without a usable name or e-mail address still gets an entry.
 */
#include "zizo/api/rules/names.hpp"
#include "zizo/server/desk/setup_reads.hpp"

#include <boost/describe/class.hpp>

#include <optional>
#include <string>

namespace zizo::server::desk::setup {
namespace {

constexpr std::string_view kStaffNames = R"sql(
select id::text, full_name, email from profiles
where organization_id = get_my_org_id() order by created_at desc
)sql";

struct StaffRow {
  std::string id;
  std::optional<std::string> full_name;
  std::optional<std::string> email;
};
BOOST_DESCRIBE_STRUCT(StaffRow, (), (id, full_name, email))

// The tidied full name, else the e-mail address, else a word that says who it is.
std::string name_of(StaffRow& row) {
  // The emptiness test comes after tidying, so null and empty names take the same path.
  auto name = api::rules::tidy_name(row.full_name.value_or(""));
  if (!name.empty()) return name;
  // Moves the address out of the row, so name_of is called once for each row.
  if (row.email && !row.email->empty()) return std::move(*row.email);
  return "Staff member";
}

}  // namespace

std::expected<std::vector<api::desk::setup::Staff>, ApiError> staff_names(db::Tx& tx) {
  auto rows = tx.rows<StaffRow>(kStaffNames);
  if (!rows) return std::unexpected(desk_internal_error(rows.error()));
  std::vector<api::desk::setup::Staff> staff;
  staff.reserve(rows->size());
  for (auto& row : *rows) staff.push_back({row.id, name_of(row)});
  return staff;
}

}  // namespace zizo::server::desk::setup
