#pragma once
// The portal's reads of a patient's visits, their tests and their clinics,
// across every clinic. The portal runs as the service role, so each read is
// limited by its own conditions: by the identity a token proved, or by ids
// that an earlier read of that identity gave.

#include "zizo/api/desk/portal/history.hpp"
#include "zizo/api/desk/visit/result_document.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/desk/portal/session.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zizo::server::desk::portal {

namespace row = api::desk::portal::row;

// The identity's visits, newest first, at most 500: by WhatsApp number
// however the desk typed the phone, or by e-mail address trimmed and
// lower-cased as stored.
std::expected<std::vector<row::PortalPatient>, ApiError> portal_visits(db::Tx& tx, const PortalIdentity& identity);

// The tests of these visits, each of its visit's own clinic, in no set order.
std::expected<std::vector<row::PortalTest>, ApiError> portal_tests(db::Tx& tx,
                                                                   std::span<const row::PortalPatient> visits);

// One visit's tests of its own clinic.
std::expected<std::vector<row::PortalTest>, ApiError> portal_visit_tests(db::Tx& tx, std::int64_t visit);

// These clinics (ids in the database's text form).
std::expected<std::vector<row::PortalClinic>, ApiError> portal_clinics(db::Tx& tx,
                                                                       std::span<const std::string> clinics);

// The clinics of the visits at which this WhatsApp number counts as
// confirmed. Never fails: a failed read counts as no sign (and leaves the
// transaction aborted, so the caller's commit fails).
std::unordered_set<std::string> confirmed_clinics(db::Tx& tx, std::string_view wa_id,
                                                  std::span<const row::PortalPatient> visits);

// Whether the WhatsApp number counts as confirmed at the clinic, judged by
// its visits there.
std::expected<bool, ApiError> number_confirmed_at(db::Tx& tx, std::string_view wa_id, std::string_view clinic);

// Whether one of the visit's tests is sensitive, which keeps it private.
std::expected<bool, ApiError> visit_is_sensitive(db::Tx& tx, std::int64_t visit_id);

// One visit's result document, of whatever clinic: whether the asker may see
// it is the caller's to decide. No such visit is PortalNotYours.
std::expected<api::desk::visit::ResultDocument, ApiError> portal_result_document(db::Tx& tx, std::int64_t visit_id);

// A portal request refused with one of the portal's codes.
inline ApiError refused(ErrorCode code, std::optional<std::string> detail = std::nullopt) {
  return ApiError{code, std::move(detail)};
}

}  // namespace zizo::server::desk::portal
