#pragma once
// The middle of a patient's sign-in to the portal by WhatsApp. The portal's
// wa_start stores a 'pending' login with a code; the patient sends the code
// from their number; the text step binds the login to that number ('asked')
// and asks, with two buttons, whether the sign-in is theirs; the reply step
// turns it 'confirmed' or 'cancelled' and closes with a short text; the
// browser's wa_status poll then issues the session.
//
// Each step works in short transactions of the service role, each committed
// before its Graph call, so no transaction waits on the Graph API. The status
// condition of each update is the only guard between two deliveries of one
// message: only the one that gets the row back sends anything, so a repeated
// delivery changes and sends nothing. The check time is the server's clock.

#include "sign_in_code.hpp"

#include "zizo/server/api_error.hpp"
#include "zizo/server/state.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::desk::portal::wa {

// The text step: success when there was nothing to do, too. A failure is a
// transaction that could not be opened or a database error (logged).
std::expected<void, ApiError> handle_sign_in_text(const AppState& state, std::string_view wa_id, std::string_view text);

// The reply step: false when the message is not an answer to the question
// (then it goes to the text step), true when it was one and is dealt with.
std::expected<bool, ApiError> handle_sign_in_reply(const AppState& state, std::string_view wa_id,
                                                   const std::optional<std::string>& button_id);

// Whether the question reached the Graph API and was accepted.
bool send_sign_in_question(const AppState& state, std::string_view wa_id, std::string_view login_id,
                           std::string_view device);
// The closing text; a failure to send it changes nothing.
void send_sign_in_reply(const AppState& state, std::string_view wa_id, SignInAnswer answer);

// The two message bodies as the Graph API takes them, compact JSON.
std::string question_message(std::string_view wa_id, std::string_view login_id, std::string_view device);
std::string closing_message(std::string_view wa_id, SignInAnswer answer);

}  // namespace zizo::server::desk::portal::wa
