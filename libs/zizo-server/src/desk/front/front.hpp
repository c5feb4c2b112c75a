#pragma once
// The front desk: bookings, messaging consents, the clinic's WhatsApp inbox,
// and requests to the WhatsApp sender outside the system.

#include "zizo/api/desk/front/front_answer.hpp"
#include "zizo/api/desk/front/front_command.hpp"
#include "zizo/api/desk/front/front_query.hpp"
#include "zizo/api/desk/front/front_reply.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>

namespace zizo::server::desk {

// Bookings, a phone's consent, a request's state, the inbox, a thread or the
// inbox's version.
std::expected<api::desk::front::FrontAnswer, ApiError> run(Context& ctx, const api::desk::front::FrontQuery& query);

// A booking or its status, a consent, or a request queued for WhatsApp.
std::expected<api::desk::front::FrontReply, ApiError> run(Context& ctx, const api::desk::front::FrontCommand& command);

}  // namespace zizo::server::desk
