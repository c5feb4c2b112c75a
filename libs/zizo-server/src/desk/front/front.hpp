#pragma once
// The front desk: bookings, messaging consents, the clinic's WhatsApp inbox,
// and requests to the WhatsApp sender outside the system.
//
// Files: `read.hpp` the reads and `write.hpp` the commands' arms (one file
// each), `common.hpp` the consent, request-queue and audit writers (rows
// through insert_records_row, the audit through record_audit_entry in the
// savepoint zizo_front_audit), `statements.hpp` the inbox reads' statements
// (`bench/front_inbox_bench.cpp` runs them under pgbench), and the pure pieces
// with their own tests: `clinic_time.hpp` (the clinic's fixed +01:00 clock
// face and booking windows), `booking_form.hpp`, `reply_guard.hpp` and
// `confirmation.hpp`. What depends on the day takes `now` from Context::now.

#include "read.hpp"
#include "write.hpp"

#include "zizo/api/desk/front/front_answer.hpp"
#include "zizo/api/desk/front/front_query.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>

namespace zizo::server::desk {

namespace front_query = api::desk::front::front_query;
namespace front_answer = api::desk::front::front_answer;

// The reads, under the caller's row policies; the bookings' window is the
// server's day (Context::now).
std::expected<front_answer::Bookings, ApiError> run(Context& ctx, const front_query::Bookings& query);
std::expected<front_answer::Consent, ApiError> run(Context& ctx, const front_query::ConsentFor& query);
std::expected<front_answer::Request, ApiError> run(Context& ctx, const front_query::Request& query);
std::expected<front_answer::Inbox, ApiError> run(Context& ctx, const front_query::Inbox& query);
std::expected<front_answer::Thread, ApiError> run(Context& ctx, const front_query::Thread& query);
std::expected<front_answer::Version, ApiError> run(Context& ctx, const front_query::Version& query);

// The commands, each an arm of its own (write.hpp): a caller without a clinic
// is NotAllowed whatever the command.
using front::run;

}  // namespace zizo::server::desk
