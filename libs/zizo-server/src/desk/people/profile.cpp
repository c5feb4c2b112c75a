/*
 * Reads the caller's own profile together with the clinic's name. The row is found through the
 * database's auth.uid(), so no id is passed in, and the left join still returns a profile that
 * belongs to no clinic.
 */
#include "read.hpp"

#include "zizo/api/rules/names.hpp"

#include <optional>
#include <string_view>

namespace zizo::server::desk::people {
namespace {

// The claims' e-mail wins whenever it is there and not null, even when empty.
constexpr std::string_view kProfile =
    "select p.id::text as id, p.title, p.first_name, p.last_name, p.surname, p.full_name, p.role, "
    "coalesce(nullif(current_setting('request.jwt.claims', true), '')::json ->> 'email', p.email) as email, "
    "public.zizo_signature_src(p.signature_url) as signature_url, o.name as org_name "
    "from profiles p left join organizations o on o.id = p.organization_id where p.id = auth.uid()";

}  // namespace

std::expected<api::desk::people::ProfileDetail, ApiError> read_profile(Context& ctx) {
  db::Tx& tx = ctx.tx;
  auto row = tx.one_or_none<api::desk::people::ProfileDetail>(kProfile);
  // Two separate outcomes: a failed statement is an internal error, while no row means NotAllowed.
  if (!row) return std::unexpected(desk_internal_error(row.error()));
  if (!*row) return std::unexpected(ApiError{ErrorCode::NotAllowed, std::nullopt});
  auto profile = std::move(**row);
  // Tidied only in the answer; the stored name stays as it is.
  if (profile.full_name) profile.full_name = api::rules::tidy_name(*profile.full_name);
  return profile;
}

}  // namespace zizo::server::desk::people
