#pragma once
// The front desk's commands, each after the common start (the caller's
// clinic and name as a Actor) on the request's transaction under the
// caller's role. Nothing goes to WhatsApp from here: what the desk wants sent
// is queued as a whatsapp_requests row for the sender outside.

#include "booking_form.hpp"
#include "clinic_time.hpp"
#include "common.hpp"

#include "zizo/api/desk/front/front_command.hpp"
#include "zizo/api/desk/front/front_reply.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::desk::front {

namespace front_command = api::desk::front::front_command;
using api::desk::front::FrontReply;

// A booking from the desk's form (with its service consent when ticked), or
// the form's problems; `now` decides which times have passed.
std::expected<FrontReply, ApiError> run(Context& ctx, const front_command::Book& command);

// A booking arrived or cancelled (a cancellation audited).
std::expected<FrontReply, ApiError> run(Context& ctx, const front_command::SetStatus& command);

// Queues the confirmation of a booking of the clinic.
std::expected<FrontReply, ApiError> run(Context& ctx, const front_command::SendConfirmation& command);

// Records a phone's service consent given at the desk, naming the visit or
// the person the desk says (when it does not, the one of the clinic under
// that number, refused when both are); FrontGone for a subject that is no
// visit or person of the clinic.
std::expected<FrontReply, ApiError> run(Context& ctx, const front_command::RecordConsent& command);

// Queues a guarded reply into a conversation of the clinic.
std::expected<FrontReply, ApiError> run(Context& ctx, const front_command::Reply& command);

// Queues marking a conversation of the clinic read.
std::expected<FrontReply, ApiError> run(Context& ctx, const front_command::MarkRead& command);

// Queues a visit's report into a conversation of the clinic, the visit named
// by its slip and id as the clinic holds them.
std::expected<FrontReply, ApiError> run(Context& ctx, const front_command::SendReport& command);

// Withdraws every messaging consent of a conversation's number, audited.
std::expected<FrontReply, ApiError> run(Context& ctx, const front_command::OptOut& command);

// The id (as the database writes it) of the caller's clinic's conversation
// or booking named by a desk's id; none when the clinic has no such row.
std::expected<std::optional<std::string>, ApiError> owned_conversation(db::Tx& tx, std::string_view id);
std::expected<std::optional<std::string>, ApiError> owned_booking(db::Tx& tx, std::string_view id);
// The clinic's visit and person under a consent's subject id, or the one of
// them `kind` names ("visit" or "person") when one is named.
std::expected<std::vector<ConsentSubjectRef>, ApiError> owned_subjects(db::Tx& tx, std::string_view id,
                                                                       std::optional<std::string_view> kind);

// Queues `kind` for a conversation of the caller's clinic, the payload led by
// "conversationId" (the conversation's own id) and then `more`; FrontGone
// for a conversation the clinic does not have.
std::expected<FrontReply, ApiError> queue_for_conversation(Context& ctx, const Actor& staff,
                                                           std::string_view conversation_id, std::string_view kind,
                                                           api::json::Object more);

// The refusal of a command that names no conversation.
ApiError no_conversation();

inline constexpr std::string_view kLog = "zizo_server::desk::front::bookings";

}  // namespace zizo::server::desk::front
