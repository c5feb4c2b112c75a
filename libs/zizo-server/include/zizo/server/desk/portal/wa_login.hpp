#pragma once
// A WhatsApp sign-in to the portal as its browser polls it. The row goes
// 'pending' (started) -> 'asked' (the code came from a WhatsApp number) ->
// 'confirmed' or 'cancelled' (the patient answered, or the question was not
// delivered); the poll that finds it 'confirmed' issues the session and marks
// it 'used', so a sign-in gives one session.

#include "zizo/api/desk/portal/portal_answer.hpp"
#include "zizo/server/db/result.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

namespace zizo::server::desk::portal {

// The column "expires_at" of a result row, a timestamp with time zone, as Unix
// milliseconds; a missing or null column, or one of another type, is the
// column's decode error.
std::expected<std::int64_t, db::DbError> login_expires_at(const db::Result& result, int row);

struct WaLogin {
  std::string status;
  std::optional<std::string> wa_id;  // the number that sent the code
  std::int64_t expires_at_ms = 0;
};

// The poll of a confirmed sign-in signs a session for this number.
struct IssueSession {
  std::string wa_id;
};

// What a poll with the right secret answers at `now_ms`. Used, confirmed and
// cancelled sign-ins are decided before the clock, so a patient who answered
// in time still gets the session after the sign-in lapsed.
std::variant<api::desk::portal::WaStatus, IssueSession> wa_poll(const WaLogin& login, std::int64_t now_ms);

}  // namespace zizo::server::desk::portal
