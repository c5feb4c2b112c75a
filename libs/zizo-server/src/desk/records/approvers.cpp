/*
 * Lists the members of the caller's clinic, newest first, as people who could approve a write-off,
 * each with an id and a name to show.
 */
#include "reads.hpp"

#include "zizo/api/rules/names.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::records {
namespace {

// Anyone of the clinic may approve; the write-off refuses only the caller.
constexpr std::string_view kMembers = R"sql(
  select id::text as id, full_name, email from profiles
   where organization_id = get_my_org_id() order by created_at desc
)sql";

}  // namespace

// The result is never empty. A full name that tidies to nothing counts as missing, then the email
// is used as stored, and fixed words stand in when that is missing or empty too.
std::string approver_name(const std::optional<std::string>& full_name, const std::optional<std::string>& email) {
  if (full_name) {
    auto tidied = api::rules::tidy_name(*full_name);
    if (!tidied.empty()) return tidied;
  }
  if (email && !email->empty()) return *email;
  return "Staff member";
}

std::expected<std::vector<wire::Approver>, ApiError> approvers(Context& ctx) {
  db::Tx& tx = ctx.tx;
  auto rows = tx.rows<MemberRow>(kMembers);
  if (!rows) return std::unexpected(desk_internal_error(rows.error()));
  std::vector<wire::Approver> out;
  out.reserve(rows->size());
  for (auto& row : *rows) out.push_back({std::move(row.id), approver_name(row.full_name, row.email)});
  return out;
}

}  // namespace zizo::server::desk::records
