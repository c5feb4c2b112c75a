/*
 * Locks staff rows for the team changes and tests that an active owner remains. The test works on
 * the ids read by lock_active_owners, so it holds only while that call's locks do, in the same
 * transaction.
 */
#include "team.hpp"

#include "zizo/api/rules/mappings.hpp"

#include <boost/describe.hpp>

#include <algorithm>

namespace zizo::server::control::staff {
namespace {

constexpr std::string_view kLockActiveOwners = R"sql(
select id::text as id from public.zizo_cc_staff where role = 'owner' and active order by id for update)sql";

// Does not filter on active, so a switched-off member can be found and switched on again.
constexpr std::string_view kLockMember = R"sql(
select id::text as id, email, role, active from public.zizo_cc_staff where id = $1::uuid for update)sql";

struct OwnerRow {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(OwnerRow, (), (id))

struct MemberRow {
  std::string id;
  std::string email;
  std::string role;
  bool active = false;
};
BOOST_DESCRIBE_STRUCT(MemberRow, (), (id, email, role, active))

}  // namespace

std::expected<std::vector<std::string>, ApiError> lock_active_owners(db::Tx& tx) {
  auto rows = tx.rows<OwnerRow>(kLockActiveOwners);
  if (!rows) return std::unexpected(control_internal_error(rows.error()));
  std::vector<std::string> ids;
  ids.reserve(rows->size());
  for (auto& row : *rows) ids.push_back(std::move(row.id));
  return ids;
}

std::expected<LockedMember, ApiError> lock_staff_row(db::Tx& tx, std::string_view id) {
  auto row = tx.one_or_none<MemberRow>(kLockMember, id);
  if (!row) return std::unexpected(control_internal_error(row.error()));
  if (!*row) return std::unexpected(ApiError{ErrorCode::ControlRefused, "That person is not on the team."});
  // The cast holds only while control_role_index numbers the roles in the enum's order.
  auto role = static_cast<api::control::ControlRole>(api::rules::control_role_index((*row)->role));
  return LockedMember{std::move((*row)->id), std::move((*row)->email), role, (*row)->active};
}

std::expected<void, ApiError> other_active_owners(const std::vector<std::string>& owners, const LockedMember& member) {
  // Ids are compared as text, so member.id must be the database's spelling: an upper-case id from
  // a form would look like another owner. Owners {a, b} with member a pass; {a} alone does not.
  const bool another = std::ranges::any_of(owners, [&](const std::string& id) { return id != member.id; });
  if (!another) return std::unexpected(ApiError{ErrorCode::ControlLastOwner, std::nullopt});
  return {};
}

}  // namespace zizo::server::control::staff
