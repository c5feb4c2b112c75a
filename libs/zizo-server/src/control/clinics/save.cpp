/*
 * Saves the edited form of a clinic and records the change. The role, the reason and the form's
 * own rules are tested before any statement runs; then the old values are read, the workspace ID
 * is checked against other clinics, and the row is updated. The audit entry comes last, in the
 * same transaction, so a failed audit takes the update back with it.
 */
#include "../audit.hpp"
#include "../reason.hpp"
#include "actions.hpp"
#include "edit_role.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/server/auth/workspace_form.hpp"

#include <boost/describe.hpp>

namespace zizo::server::control::clinics {
namespace {

// The old values as one JSON text, ready for the audit entry; a null column stays in it as a JSON
// null.
constexpr std::string_view kBefore = R"sql(
select jsonb_build_object('name', name, 'slug', slug, 'address', address, 'phone', phone, 'email', email,
                          'letterhead_line2', letterhead_line2)::text as before
  from public.organizations where id = $1::uuid
)sql";

// The clinic's own row is left out, or saving without changing the slug would be refused as taken.
constexpr std::string_view kSlugTaken =
    "select exists (select from public.organizations where slug = $1 and id <> $2::uuid) as taken";

// Sets these six columns only; the schema's triggers still apply.
constexpr std::string_view kUpdate = R"sql(
update public.organizations
   set name = $2, slug = $3, address = $4, phone = $5, email = $6, letterhead_line2 = $7
 where id = $1::uuid
)sql";

struct Before {
  std::string before;
};
BOOST_DESCRIBE_STRUCT(Before, (), (before))

struct Taken {
  bool taken = false;
};
BOOST_DESCRIBE_STRUCT(Taken, (), (taken))

ApiError refused(std::string detail) { return ApiError{ErrorCode::ControlRefused, std::move(detail)}; }

// Blank input becomes null in the database, not an empty string: "  " gives none, " 12 Main Road "
// gives "12 Main Road".
std::optional<std::string> trimmed_or_none(std::string_view text) {
  auto trimmed = api::unicode::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A to Z made small; every other byte stays.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // For example 'C' is 67, and 67 - 65 + 97 = 99, which is 'c'.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::expected<Reply, ApiError> run(Context& ctx, const call::SaveClinic& request) {
  if (auto refusal = refuse_finance(ctx.caller)) return std::unexpected(std::move(*refusal));
  auto reason = require_reason(request.reason);
  if (!reason) return std::unexpected(std::move(reason.error()));
  const auto& form = request.form;
  std::string name(api::unicode::trim(form.name));
  // Trimmed and made small before valid_slug sees it, so " Eye-Care " is tested and stored as
  // "eye-care".
  std::string slug = ascii_lower(api::unicode::trim(form.slug));
  if (name.empty()) return std::unexpected(refused("A clinic needs a name."));
  if (!auth::valid_slug(slug))
    return std::unexpected(refused("A workspace ID is lowercase letters, numbers and hyphens."));

  // Read before the update, which overwrites these values. It is also the only test that the
  // clinic exists: an update that matches no row is no error.
  auto before = ctx.tx.one_or_none<Before>(kBefore, request.org);
  if (!before) return std::unexpected(ctx.refused(before.error()));
  if (!*before) return std::unexpected(refused("That clinic is not here."));
  auto taken = ctx.tx.one<Taken>(kSlugTaken, slug, request.org);
  if (!taken) return std::unexpected(ctx.refused(taken.error()));
  if (taken->taken) return std::unexpected(refused("Another clinic has that workspace ID."));

  // Every column is written on every save, so a field left blank clears its column. The arguments
  // follow $1 to $7 in order.
  auto updated =
      ctx.tx.query(kUpdate, request.org, name, slug, trimmed_or_none(form.address), trimmed_or_none(form.phone),
                   trimmed_or_none(form.email), trimmed_or_none(form.letterhead_line2));
  if (!updated) return std::unexpected(ctx.refused(updated.error()));

  // The form as it came, blanks and capitals kept.
  auto audited = audit(ctx.tx, ctx.caller,
                       AuditEntry{.before = std::move((*before)->before),
                                  .after = api::json::to_json(form),
                                  .action = "clinic.save",
                                  .organization = request.org,
                                  .reason = std::move(*reason)});
  if (!audited) return std::unexpected(std::move(audited.error()));
  return reply::Done{};
}

}  // namespace zizo::server::control::clinics
