#pragma once
// What a patient's WhatsApp message says to a sign-in: the code of the
// pre-filled text "Sign me in to Ostrel: {code}", or the button they tapped
// under the question.

#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::desk::portal::wa {

// The sign-in code of a message that names the brand or says "sign me in"
// (any case, any spacing): its first word of six characters of the code
// alphabet, upper-cased; none when there is no such word or no keyword.
std::optional<std::string> find_sign_in_code(std::string_view text);

enum class SignInAnswer { Yes, No };

struct SignInButton {
  SignInAnswer answer = SignInAnswer::Yes;
  // The login's id in lower-case canonical form; none when the button's rest
  // has the shape of an id but is not one (handled, nothing to do).
  std::optional<std::string> login_id;
};

// The reply buttons of the question: "portal_login_yes:{id}" and
// "portal_login_no:{id}". None for any other id, which is no sign-in reply.
std::optional<SignInButton> sign_in_button(std::string_view button_id);

// The ids the question's buttons carry.
std::string yes_button_id(std::string_view login_id);
std::string no_button_id(std::string_view login_id);

}  // namespace zizo::server::desk::portal::wa
