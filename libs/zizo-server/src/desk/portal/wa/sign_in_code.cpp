/*
 * Reads a patient's message in two ways: as text that may hold a sign-in code, or as the id of a
 * tapped button. Text must show a keyword before its words are tried as a code. A button id must
 * start with one of two prefixes, and what follows is checked and becomes the login's id. The id
 * builders share those prefixes with the reader, so both sides change together.
 */
#include "sign_in_code.hpp"

#include "zizo/api/unicode.hpp"
#include "zizo/api/uuid.hpp"

#include <algorithm>

namespace zizo::server::desk::portal::wa {
namespace {

// The alphabet the portal draws its codes from.
constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
constexpr std::size_t kCodeLength = 6;
constexpr std::string_view kYes = "portal_login_yes:";
constexpr std::string_view kNo = "portal_login_no:";
constexpr std::size_t kIdLength = 36;

bool ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string without_white_space(std::string_view text) {
  std::string kept;
  for (std::size_t at = 0; at < text.size();) {
    auto point = api::unicode::decode_at(text, at);
    if (!api::unicode::is_white_space(point.value)) kept.append(text.substr(at, point.bytes));
    at += point.bytes;
  }
  return kept;
}

bool id_shaped(std::string_view rest) {
  return rest.size() == kIdLength && std::all_of(rest.begin(), rest.end(), [](char c) {
           return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

std::optional<std::string> find_sign_in_code(std::string_view text) {
  std::string upper = api::unicode::to_upper(text);
  // OSTREL is sought with the spacing kept, SIGNMEIN with it removed, so "sign  me in" matches.
  // The joined copy serves this test alone: in it the code would run into its neighbours.
  if (upper.find("OSTREL") == std::string::npos && without_white_space(upper).find("SIGNMEIN") == std::string::npos)
    return std::nullopt;
  std::string_view rest = upper;
  while (!rest.empty()) {
    auto start = std::find_if(rest.begin(), rest.end(), ascii_alnum);
    auto end = std::find_if_not(start, rest.end(), ascii_alnum);
    std::string_view word(start, end);
    // In "SIGN ME IN TO OSTREL: AB2CD3" the word OSTREL is six long too, but O and L are not in
    // the alphabet, so the search goes on to AB2CD3.
    if (word.size() == kCodeLength &&
        std::all_of(word.begin(), word.end(), [](char c) { return kCodeAlphabet.find(c) != std::string_view::npos; }))
      return std::string(word);
    rest = std::string_view(end, rest.end());
  }
  return std::nullopt;
}

std::optional<SignInButton> sign_in_button(std::string_view button_id) {
  SignInButton button;
  if (button_id.starts_with(kYes)) {
    button_id.remove_prefix(kYes.size());
  } else if (button_id.starts_with(kNo)) {
    button.answer = SignInAnswer::No;
    button_id.remove_prefix(kNo.size());
  } else {
    return std::nullopt;
  }
  // A check of length and characters only; canonical_uuid below decides whether there is a
  // login_id.
  if (!id_shaped(button_id)) return std::nullopt;
  button.login_id = api::canonical_uuid(button_id);
  return button;
}

std::string yes_button_id(std::string_view login_id) { return std::string(kYes) + std::string(login_id); }
std::string no_button_id(std::string_view login_id) { return std::string(kNo) + std::string(login_id); }

}  // namespace zizo::server::desk::portal::wa
