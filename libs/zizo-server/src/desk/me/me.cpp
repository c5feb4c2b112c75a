#include "me.hpp"

#include "zizo/api/rules/names.hpp"
#include "zizo/api/uuid.hpp"

#include <boost/describe/class.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::desk {
namespace {

// zizo_uuid gives null for a subject that is not a UUID, so it matches no row
// instead of failing.
constexpr std::string_view kMe = R"sql(
  select p.id::text as id, p.full_name, p.role, o.id::text as org_id, o.name as org_name, o.slug as org_slug
    from profiles p left join organizations o on o.id = p.organization_id
   where p.id = zizo_uuid($1)
)sql";

struct MeRow {
  std::string id;
  std::optional<std::string> full_name;
  std::optional<std::string> role;
  std::optional<std::string> org_id;
  std::optional<std::string> org_name;
  std::optional<std::string> org_slug;
};
BOOST_DESCRIBE_STRUCT(MeRow, (), (id, full_name, role, org_id, org_name, org_slug))

}  // namespace

std::expected<api::desk::me::Me, ApiError> run(Context& ctx, const api::desk::query::Me&) {
  auto sub = claim_sub(ctx.caller);
  if (!sub) return std::unexpected(ApiError{ErrorCode::SignedOut, std::nullopt});
  // A subject that is not a UUID names no profile; the row policies, which
  // read it as one (auth.uid()), would fail on it rather than find nothing.
  if (!api::canonical_uuid(*sub)) return api::desk::me::Me{.profile_id = std::move(*sub)};
  auto row = ctx.tx.one_or_none<MeRow>(kMe, *sub);
  if (!row) return std::unexpected(desk_internal_error(row.error()));
  if (!*row) return api::desk::me::Me{.profile_id = std::move(*sub)};
  auto& found = **row;
  if (found.full_name) found.full_name = api::rules::tidy_name(*found.full_name);
  return api::desk::me::Me{std::move(found.id),     std::move(found.full_name), std::move(found.role),
                           std::move(found.org_id), std::move(found.org_name),  std::move(found.org_slug)};
}

}  // namespace zizo::server::desk
