#include "queries.hpp"
#include "reads.hpp"

#include "zizo/api/rules/phone.hpp"

#include <boost/describe/class.hpp>

namespace zizo::server::desk::portal {
namespace {

// The stored address is compared as the history's read finds it (trimmed and
// lower-cased by the database), so every visit the history lists opens.
constexpr std::string_view kOwner =
    "select organization_id::text as organization_id, coalesce(lower(btrim(email)) = $2, false) as email_matches, "
    "phone from patients where id = $1";

struct OwnerRow {
  std::string organization_id;
  bool email_matches = false;
  std::optional<std::string> phone;
};
BOOST_DESCRIBE_STRUCT(OwnerRow, (), (organization_id, email_matches, phone))

// A WhatsApp patient sees a visit without unlocking it only at a clinic where
// the number is confirmed, and only when none of its tests is sensitive.
std::expected<bool, ApiError> open_without_unlock(db::Tx& tx, const PortalIdentity& identity, std::int64_t visit_id,
                                                  const std::string& clinic) {
  auto confirmed = number_confirmed_at(tx, identity.text, clinic);
  if (!confirmed) return std::unexpected(std::move(confirmed.error()));
  auto sensitive = visit_is_sensitive(tx, visit_id);
  if (!sensitive) return std::unexpected(std::move(sensitive.error()));
  return *confirmed && !*sensitive;
}

}  // namespace

std::expected<PortalAnswer, ApiError> answer(db::Tx& tx, std::string_view secret, std::int64_t,
                                             const query::Visit& visit) {
  auto identity = portal_visit_identity(secret, visit.token, visit.visit_id);
  if (!identity) return std::unexpected(refused(ErrorCode::PortalSessionOver));
  auto owner = tx.one_or_none<OwnerRow>(kOwner, visit.visit_id, identity->text);
  if (!owner) return std::unexpected(desk_internal_error(owner.error()));
  if (!*owner) return std::unexpected(refused(ErrorCode::PortalNotYours));

  if (identity->kind == PortalIdentityKind::Email) {
    if (!(*owner)->email_matches) return std::unexpected(refused(ErrorCode::PortalNotYours));
  } else {
    auto digits = api::rules::wa_phone_digits((*owner)->phone);
    if (!digits || *digits != identity->text) return std::unexpected(refused(ErrorCode::PortalNotYours));
    if (!unlock_token_valid(secret, visit.unlock, visit.visit_id, identity->text)) {
      auto open = open_without_unlock(tx, *identity, visit.visit_id, (*owner)->organization_id);
      if (!open) return std::unexpected(std::move(open.error()));
      if (!*open) return std::unexpected(refused(ErrorCode::PortalPrivate));
    }
  }

  auto document = portal_result_document(tx, visit.visit_id);
  if (!document) {
    if (document.error().code == ErrorCode::Internal) return std::unexpected(refused(ErrorCode::PortalReportFailed));
    return std::unexpected(std::move(document.error()));
  }
  return api::desk::portal::portal_answer::Visit{std::move(*document)};
}

}  // namespace zizo::server::desk::portal
