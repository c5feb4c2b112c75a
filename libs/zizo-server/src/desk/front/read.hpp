#pragma once
// The front desk's reads, each on the request's transaction and read-only.
// Every statement keeps to the caller's clinic (get_my_org_id()), and ids
// from the desk are compared through zizo_uuid, so a text that is no uuid
// finds nothing.

#include "clinic_time.hpp"

#include "zizo/api/desk/front/front_answer.hpp"
#include "zizo/api/desk/front/front_query.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::desk::front {

namespace front_api = api::desk::front;

// The bookings of the range's days at the clinic, counted from `now`, at most
// 500 by time, with the clinic's name and each booking's confirmation.
std::expected<front_api::front_answer::Bookings, ApiError> read_bookings(Context& ctx, front_api::BookingRange range,
                                                                         Instant now);

// The service consent of a phone's WhatsApp number; null for a phone that
// cannot be one, without a statement.
std::expected<front_api::front_answer::Consent, ApiError> read_consent_for(Context& ctx, std::string_view phone);

// A queued request's status and result; both null for an id the clinic does
// not have.
std::expected<front_api::front_answer::Request, ApiError> read_request(Context& ctx, std::string_view id);

// The 100 newest conversations, when the clinic's number is connected.
std::expected<front_api::front_answer::Inbox, ApiError> read_inbox(Context& ctx);

// A conversation of the caller's clinic and whether its reply window is open
// (an inbound message less than 24 hours ago); none when the clinic has none
// of that id.
struct InboxThread {
  front_api::Conversation conversation;
  bool window_open = false;
};
std::expected<std::optional<InboxThread>, ApiError> read_inbox_thread(db::Tx& tx, std::string_view id);

// One conversation with its consent, newest 200 messages (oldest first) and
// the replies not done yet; FrontRefused for a conversation of no clinic of
// the caller's.
std::expected<front_api::front_answer::Thread, ApiError> read_thread(Context& ctx, std::string_view id);

// The newest message time and the unread count of the 50 newest conversations.
std::expected<front_api::front_answer::Version, ApiError> read_version(Context& ctx);

}  // namespace zizo::server::desk::front
