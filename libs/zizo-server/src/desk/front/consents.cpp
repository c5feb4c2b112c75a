/*
 * Writes and reads messaging consents. Granting and withdrawing both add a new row and leave
 * earlier ones untouched, so a phone's present state is that of its newest row. The booking and
 * opt-out commands write through here, and service_consent_status gives the state back for the
 * service category.
 */
#include "common.hpp"
#include "statements.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/server/tokens.hpp"

#include <boost/describe/class.hpp>

#include <chrono>

namespace zizo::server::desk::front {
namespace {

constexpr std::string_view kConsentRefused = "Could not record the WhatsApp consent.";

struct StatusRow {
  std::string status;
};
BOOST_DESCRIBE_STRUCT(StatusRow, (), (status))

// Which wording of the question the patient answered.
std::string_view wording_version(std::string_view category) {
  // Any category other than the two named here, "service" included, gets the service wording. A
  // new category needs its own line, or its rows will record the wrong question.
  if (category == "referrer") return "referrer-v1";
  if (category == "marketing") return "marketing-v1";
  return "service-v2";
}

}  // namespace

std::expected<void, ApiError> record_messaging_consent(Context& ctx, const Actor& staff, std::string_view phone,
                                                       std::string_view category, std::string_view status,
                                                       std::string_view channel,
                                                       const std::optional<ConsentSubjectRef>& subject) {
  auto& tx = ctx.tx;
  auto clock = ctx.now();
  auto now = row_time(clock);
  // subject_id and subject_kind are set together or are both null; a consent given with a bare
  // phone number has neither. The id and both times come from one clock reading.
  api::json::Object row{
      {"id", tokens::time_ordered_uuid(clock)},
      {"organization_id", staff.org_id},
      {"phone", phone},
      {"category", category},
      {"status", status},
      {"subject_type", "patient"},
      {"subject_id", subject ? api::json::Value(subject->id) : api::json::Value(nullptr)},
      {"subject_kind", subject ? api::json::Value(subject->kind) : api::json::Value(nullptr)},
      {"wording_version", wording_version(category)},
      {"channel", channel},
      {"recorded_by_profile_id", staff.user_id},
      {"recorded_by_name", api::json::or_null(staff.full_name)},
      {"recorded_at", now},
      {"created_at", now},
  };
  // The log gets the error's full text, while the caller gets the database's own message or the
  // fallback sentence.
  if (auto inserted = insert_records_row(tx, "messaging_consents", row); !inserted) {
    log::warn(kCommonLog, "front: consent refused: {}", inserted.error().text());
    return std::unexpected(ApiError{ErrorCode::FrontRefused, refusal_detail(inserted.error(), kConsentRefused)});
  }
  return {};
}

std::expected<std::optional<std::string>, ApiError> service_consent_status(db::Tx& tx, std::string_view phone) {
  // The phone is matched exactly, so pass it in the form the rows hold. The booking and opt-out
  // commands store the digits from wa_phone_digits; a number with spaces would not find them.
  auto row = tx.one_or_none<StatusRow>(kServiceConsent, phone);
  if (!row) return std::unexpected(desk_internal_error(row.error()));
  // No consent on record is a success with an empty optional, distinct from a failed read.
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>(std::move((*row)->status));
}

}  // namespace zizo::server::desk::front
