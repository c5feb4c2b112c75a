/*
 * Applies one write-off or reinstatement and records it. `write_off_and_audit` builds the row as
 * JSON, passes it to the database's `apply_write_off`, adds the audit entry once that has
 * succeeded, and reads the new written-off total from the balances returned. When the database
 * fails or refuses, `write_off_db_error` picks the answer, with `over_write_off` handling the
 * refusal that carries an amount.
 */
#include "write_off_rows.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/time_text.hpp"
#include "zizo/server/db/param.hpp"
#include "zizo/server/tokens.hpp"

#include <boost/describe/class.hpp>

#include <chrono>
#include <string>

namespace zizo::server::desk::records {
namespace {

namespace json = api::json;

// `apply_write_off` takes an array of rows, so the single row is wrapped in one.
constexpr std::string_view kApply = "select apply_write_off(jsonb_build_array($1::jsonb))";

// Postgres names the result column after the function, hence the name of the member.
struct Applied {
  std::string apply_write_off;  // the visit's balances as a JSON object
};
BOOST_DESCRIBE_STRUCT(Applied, (), (apply_write_off))

constexpr std::string_view kOverWriteOff = "OVER_WRITE_OFF:";

// A member's amount as its JSON text reads ("1500.0"), in kobo; none when the
// member is missing or is not a non-negative amount.
std::optional<api::rules::Kobo> member_kobo(const json::Value& object, std::string_view member) {
  const auto* value = object.find(member);
  if (!value) return std::nullopt;
  return api::rules::parse_money(json::to_json(*value));
}

// apply_write_off's refusal carries what is still owed as JSON after its marker.
ApiError over_write_off(std::string_view message) {
  // The caller must have found the marker already, as `find` is not checked here. The text is cut
  // at a second marker, if there is one, and then after the first closing brace:
  // `OVER_WRITE_OFF:{"outstanding":1500.0} more` leaves `{"outstanding":1500.0}`. This relies on
  // the object having no nested one.
  auto details = message.substr(message.find(kOverWriteOff) + kOverWriteOff.size());
  details = details.substr(0, details.find(kOverWriteOff));
  if (auto brace = details.find('}'); brace != std::string_view::npos) details = details.substr(0, brace + 1);
  auto read = json::parse(details);
  if (!read) return refused("That is more than is still owing on this visit.");
  auto owing = read->get_if<json::Object>() ? member_kobo(*read, "outstanding") : std::nullopt;
  if (owing && *owing > 0)
    return refused("Only " + api::rules::money_text(*owing) +
                   " is still owing on this visit. Someone may have taken a payment at another desk.");
  return refused("This visit owes nothing. Someone may have taken a payment at another desk.");
}

}  // namespace

ApiError write_off_db_error(const db::DbError& error) {
  // Only a refusal by the database has a message of its own to show.
  if (!error.from_server || error.message.empty()) {
    // The error is copied because the parameter is const; the prefix tells which step failed.
    db::DbError described = error;
    described.message = "write off: " + error.message;
    return desk_internal_error(described);
  }
  const std::string& message = error.message;
  // This marker is searched for anywhere in the message because details follow it, while the codes
  // below must be the whole message.
  if (message.find(kOverWriteOff) != std::string::npos) return over_write_off(message);
  if (message == "VISIT_NOT_FOUND") return refused("That visit no longer exists.");
  if (message == "NO_WRITE_OFFS" || message == "EMPTY_WRITE_OFF_ROW") return refused("Nothing was entered.");
  return refused(message);
}

std::expected<api::rules::Kobo, ApiError> write_off_and_audit(db::Tx& tx, const Actor& actor,
                                                              std::chrono::system_clock::time_point now,
                                                              const NewWriteOff& write_off, std::string_view action,
                                                              std::optional<std::string> entity_label) {
  // One instant supplies the id and both times of the row, so `written_off_at` and `created_at`
  // are identical.
  auto at = api::utc_millis_text(now);
  auto id = tokens::time_ordered_uuid(now);
  // Absent optional values are written as explicit JSON nulls, so the row has the same members for
  // a write-off and a reinstatement.
  json::Object row{
      {"id", id},
      {"organization_id", actor.org_id},
      {"patient_id", write_off.patient_id},
      {"patient_profile_id", json::or_null(write_off.patient_profile_id)},
      {"amount", audit_money(write_off.amount)},
      {"category", write_off.category},
      {"reason", write_off.reason},
      {"approved_by_profile_id", write_off.approved_by_profile_id},
      {"approved_by_name", json::or_null(write_off.approved_by_name)},
      {"written_off_at", at},
      {"reverses_id", json::or_null(write_off.reverses_id)},
      {"created_at", at},
  };
  auto applied = tx.one<Applied>(kApply, db::jsonb(json::to_json(json::Value(std::move(row)))));
  if (!applied) return std::unexpected(write_off_db_error(applied.error()));

  // The entry refers to the row by the same `id`, and its amount keeps its sign, so a
  // reinstatement is recorded as negative.
  record_audit_entry(
      tx, kRecordsAudit, actor,
      RecordsAuditEntry{std::string(action), "write_off", id, std::move(entity_label), std::nullopt,
                        json::Object{{"amount", audit_money(write_off.amount)}, {"category", write_off.category}},
                        write_off.reason, write_off.reverses_id});

  // A total that cannot be read is answered as none rather than failing a
  // write-off that has been made.
  auto balances = json::parse(applied->apply_write_off);
  // Text that parses but is not an object is also answered as 0, since there is no member to look
  // up.
  if (!balances || !balances->get_if<json::Object>()) return 0;
  return member_kobo(*balances, "written_off_amount").value_or(0);
}

}  // namespace zizo::server::desk::records
