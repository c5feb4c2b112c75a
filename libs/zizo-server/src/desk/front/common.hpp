#pragma once
// What every front-desk command shares: the acting staff member, the detail
// of a refused write, and the writers of consents, WhatsApp requests and audit
// rows that the commands call. Each row is one JSON object of its columns with
// a server-made time-ordered id, inserted by insert_records_row on the
// request's transaction under the caller's role, so the row policies keep it
// in the caller's clinic.

#include "zizo/api/json/value.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/db/error.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/desk/context.hpp"
#include "zizo/server/desk/row_insert.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::desk::front {

// The log module of the front desk's writers.
inline constexpr std::string_view kCommonLog = "zizo_server::desk::front::common";

// A time as rows store it: UTC, milliseconds and "Z".
std::string row_time(std::chrono::system_clock::time_point at);

// The detail of a refused write: the database's own message when the database
// refused it, else the writer's `fallback`.
std::string refusal_detail(const db::DbError& error, std::string_view fallback);

// A consent's subject: a patient's row of the clinic, by its id and which
// row that is ("visit" or "person": both are numbered alike).
struct ConsentSubjectRef {
  std::string id;
  std::string kind;
};

// Adds one consent row (subject type "patient"), naming the subject and its
// kind when there is one; FrontRefused when refused.
std::expected<void, ApiError> record_messaging_consent(Context& ctx, const Actor& staff, std::string_view phone,
                                                       std::string_view category, std::string_view status,
                                                       std::string_view channel,
                                                       const std::optional<ConsentSubjectRef>& subject);

// The newest service consent's status of the phone (compared exactly), or
// none when it has none.
std::expected<std::optional<std::string>, ApiError> service_consent_status(db::Tx& tx, std::string_view phone);

// Queues a pending request for the WhatsApp sender; gives its id, or
// FrontRefused when refused.
std::expected<std::string, ApiError> queue_whatsapp_request(Context& ctx, const Actor& staff, std::string_view kind,
                                                            const api::json::Object& payload);

// Adds an audit row in a savepoint of its own; never fails the command.
void record_front_audit(db::Tx& tx, const Actor& staff, std::string_view action, std::string_view entity_type,
                        std::string_view entity_id, const std::optional<std::string>& entity_label);

}  // namespace zizo::server::desk::front
