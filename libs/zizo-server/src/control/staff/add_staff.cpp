/*
 * Adds an operator in two halves. new_member tests the role, cleans the address and name and
 * hashes the password; run then takes that result from ctx.prepared and writes the staff row and
 * its audit row in the call's transaction. run ignores the form itself, so what is stored is what
 * was checked.
 */
#include "../audit.hpp"
#include "../roles.hpp"
#include "team.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/control/password.hpp"

#include <boost/describe.hpp>

namespace zizo::server::control::staff {
namespace {

// A taken address gives no row instead of a database error, which would spoil the transaction.
// Switched-off members keep their rows, so their addresses stay taken.
constexpr std::string_view kAdd = R"sql(
insert into public.zizo_cc_staff (email, name, role, password_hash) values ($1, $2, $3, $4)
on conflict (email) do nothing
returning id::text as id)sql";

struct AddedRow {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(AddedRow, (), (id))

struct AddedAudit {
  // What the audit row shows of the new member; the password hash is not part of it.
  std::string email;
  std::string name;
  std::string role;
};
BOOST_DESCRIBE_STRUCT(AddedAudit, (), (email, name, role))

ApiError refused(std::string text) { return ApiError{ErrorCode::ControlRefused, std::move(text)}; }

}  // namespace

std::expected<NewMember, ApiError> new_member(const ControlCaller& caller, const api::control::call::AddStaff& form) {
  if (auto allowed = allow_roles(caller, {api::control::ControlRole::Owner}); !allowed)
    return std::unexpected(allowed.error());
  // Cleaned as sign_in_key does it, or the member could not be found at sign-in.
  auto email = api::unicode::to_lower(api::unicode::trim(form.email));
  auto name = std::string(api::unicode::trim(form.name));
  // Both are tested after trimming, so a name of spaces is refused as empty.
  if (email.find('@') == std::string::npos || name.empty())
    return std::unexpected(refused("Give a name and an email address."));
  if (!password_long_enough(form.password))
    return std::unexpected(refused("The first password needs at least 12 characters."));
  // The slow hash comes last, once the cheap checks have passed.
  auto hash = hash_password(form.password);
  if (!hash) {
    log::warn("zizo_server::control", "control: first password not hashed: {}", hash.error());
    return std::unexpected(ApiError{ErrorCode::Internal, std::nullopt});
  }
  return NewMember{std::move(email), std::move(name), form.role, std::move(*hash)};
}

std::expected<Reply, ApiError> run(Context& ctx, const api::control::call::AddStaff&) {
  if (auto allowed = allow_roles(ctx.caller, {api::control::ControlRole::Owner}); !allowed)
    return std::unexpected(allowed.error());
  // Checked and hashed before the transaction opened; a call that reached
  // here without it is a fault of the road, not of the form.
  if (!ctx.prepared.new_member) return std::unexpected(ApiError{ErrorCode::Internal, std::nullopt});
  const NewMember& member = *ctx.prepared.new_member;
  const auto role = std::string(api::control::role_word(member.role));
  auto added = ctx.tx.one_or_none<AddedRow>(kAdd, member.email, member.name, role, member.password_hash);
  if (!added) return std::unexpected(control_internal_error(added.error()));
  // No row back means the insert met an existing address.
  if (!*added) return std::unexpected(refused("Someone with that address is already on the team."));
  auto audited = audit(ctx.tx, ctx.caller,
                       {.before = std::nullopt,
                        .after = api::json::to_json(AddedAudit{member.email, member.name, role}),
                        .action = "staff.add",
                        .organization = std::nullopt,
                        .target = std::move((*added)->id),
                        .reason = std::nullopt});
  if (!audited) return std::unexpected(audited.error());
  return reply::Done{};
}

}  // namespace zizo::server::control::staff
