/*
 * Records one call made to a patient about a debt as a row in debt_contacts. The actor, the
 * outcome and the visit are checked in that order before anything is written. Details that do not
 * fit the outcome are dropped silently, not refused.
 */
#include "frame.hpp"
#include "write_off_rows.hpp"

#include "zizo/api/json/value.hpp"
#include "zizo/api/time_text.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/desk/row_insert.hpp"
#include "zizo/server/tokens.hpp"

#include <boost/describe/class.hpp>

#include <algorithm>
#include <array>

namespace zizo::server::desk::records {
namespace {

namespace json = api::json;

// Outcomes are compared exactly, case included. log_call tests for "promised" by its text, so that
// word must stay the same in both places.
constexpr std::array<std::string_view, 5> kOutcomes{"promised", "no_answer", "wrong_number", "disputed", "refused"};

}  // namespace

std::expected<wire::RecordsReply, ApiError> log_call(Context& ctx, const wire::LogCall& call) {
  auto acting = ctx.actor();
  if (!acting) return std::unexpected(std::move(acting.error()));
  const Actor& actor = *acting;
  db::Tx& tx = ctx.tx;
  const auto now = ctx.now();
  if (std::ranges::find(kOutcomes, call.outcome) == kOutcomes.end())
    return std::unexpected(ApiError{ErrorCode::RecordsRefused, "Say how the call went."});
  auto visit = clinic_visit(tx, call.visit_id);
  if (!visit) return std::unexpected(std::move(visit.error()));

  // Only a promise carries an amount and a day, and only a positive amount.
  const bool promise = call.outcome == "promised";
  // Each optional value starts as JSON null and is replaced only when it counts. A call marked
  // no_answer that still carries an amount and a day is stored with both null, and so is a
  // promised amount of 0.
  json::Value amount = nullptr;
  if (promise && call.promised_amount && *call.promised_amount > 0) amount = audit_money(*call.promised_amount);
  json::Value promised_on = nullptr;
  if (promise && call.promised_on && !call.promised_on->empty()) promised_on = *call.promised_on;
  json::Value note = nullptr;
  if (call.note && !api::unicode::trim(*call.note).empty()) note = std::string(api::unicode::trim(*call.note));

  // One reading of the clock serves the row's id and both of its times, so contacted_at and
  // created_at are equal.
  const auto at = api::utc_millis_text(now);
  json::Object row{
      {"id", tokens::time_ordered_uuid(now)},
      {"organization_id", actor.org_id},
      {"patient_id", std::to_string(visit->id)},
      {"patient_profile_id", json::or_null(visit->patient_profile_id)},
      {"contacted_at", at},
      {"contacted_by_profile_id", actor.user_id},
      {"contacted_by_name", json::or_null(actor.full_name)},
      {"outcome", call.outcome},
      {"promised_amount", std::move(amount)},
      {"promised_on", std::move(promised_on)},
      {"note", std::move(note)},
      {"created_at", at},
  };
  // A message from the database server is passed on to the user as it stands; any other failure is
  // answered with fixed words. The log gets the message in both cases.
  auto inserted = insert_records_row(tx, "debt_contacts", json::Value(std::move(row)));
  if (!inserted) {
    log::warn(kMoneyLog, "records: chase call refused: {}", inserted.error().message);
    return std::unexpected(ApiError{ErrorCode::RecordsRefused, inserted.error().from_server
                                                                   ? inserted.error().message
                                                                   : std::string("Could not record the call.")});
  }
  return wire::records_reply::Done{};
}

}  // namespace zizo::server::desk::records
