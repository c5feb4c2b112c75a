#pragma once
// The middle of a patient's sign-in to the portal by WhatsApp. The portal's
// wa_start stores a 'pending' login with a code; the patient sends the code
// from their number; the text step binds the login to that number ('asked')
// and asks, with two buttons, whether the sign-in is theirs; the reply step
// turns it 'confirmed' or 'cancelled' and closes with a short text; the
// browser's wa_status poll then issues the session.
//
// Each step works in short transactions of the service role, each committed
// before its Graph call, and the webhook makes that call on the slow pool, so
// neither a transaction nor a database thread waits on the Graph API. The status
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

// A message for the Graph API that a step has decided and committed; it is
// sent after, off the database's threads.
struct Outgoing {
  std::string body;       // as the Graph API takes it, compact JSON
  std::string_view what;  // "question" or "reply", for the log
  // The login that can never be answered when this is not delivered.
  std::optional<std::string> undelivered_ends;
};

// The text step's database work: the question to send, or nothing when there
// was nothing to do. A failure is a transaction that could not be opened or a
// database error (logged).
std::expected<std::optional<Outgoing>, ApiError> take_sign_in_text(const AppState& state, std::string_view wa_id,
                                                                   std::string_view text);

// The reply step's database work. `answer` false: the message is not an
// answer to the question (then it goes to the text step).
struct ReplyStep {
  bool answer = false;
  std::optional<Outgoing> closing;
};
std::expected<ReplyStep, ApiError> take_sign_in_reply(const AppState& state, std::string_view wa_id,
                                                      const std::optional<std::string>& button_id);

// Whether the Graph API took the message. It blocks for up to the state's
// Graph limit: callers run it on the slow pool.
bool send_outgoing(const AppState& state, const Outgoing& message);

// Ends a login whose question was not delivered, rather than let it wait for
// its expiry; the browser says so.
std::expected<void, ApiError> end_undelivered(const AppState& state, const std::string& login_id);

// The two message bodies as the Graph API takes them, compact JSON.
std::string question_message(std::string_view wa_id, std::string_view login_id, std::string_view device);
std::string closing_message(std::string_view wa_id, SignInAnswer answer);

}  // namespace zizo::server::desk::portal::wa
