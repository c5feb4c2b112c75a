#pragma once
// What the write-off and its reinstatement share: the new write_offs row goes
// through the clinic schema's apply_write_off, which locks the visit, checks
// the sum against what it owes and refreshes the balances; then the audit
// entry follows.

#include "frame.hpp"

#include "zizo/api/json/value.hpp"
#include "zizo/api/rules/money.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::desk::records {

struct NewWriteOff {
  std::string patient_id;  // the visit, as decimal text
  std::optional<std::int64_t> patient_profile_id;
  api::rules::Kobo amount = 0;  // negative for a reinstatement
  std::string category;
  std::string reason;  // trimmed
  std::string approved_by_profile_id;
  std::optional<std::string> approved_by_name;
  std::optional<std::string> reverses_id;  // the write-off a reinstatement puts back
};

// Writes the row with a new time-ordered id and the time now, then its audit
// entry `action` labelled `entity_label`; gives the visit's written-off total
// after it, in kobo. The database's refusals become the sentences the desk
// shows.
std::expected<api::rules::Kobo, ApiError> write_off_and_audit(db::Tx& tx, const Actor& actor,
                                                              std::chrono::system_clock::time_point now,
                                                              const NewWriteOff& row, std::string_view action,
                                                              std::optional<std::string> entity_label);

// The refusal or failure of apply_write_off as the desk answers it.
ApiError write_off_db_error(const db::DbError& error);

// A write-off refused for a reason the desk can act on.
inline ApiError refused(std::string text) { return ApiError{ErrorCode::RecordsRefused, std::move(text)}; }

}  // namespace zizo::server::desk::records
