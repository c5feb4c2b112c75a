/*
 * Normalises, displays, masks and compares phone numbers typed in many styles. wa_phone_digits
 * produces bare digits with the country code, and display_phone spaces such digits out for
 * reading. masked_contact hides most of a number or e-mail address, and portal_phone_match
 * compares two spellings without going through the normal form. Text is cut at code point
 * boundaries, so no character is split.
 */
#include "zizo/api/rules/phone.hpp"

#include "zizo/api/unicode.hpp"

namespace zizo::api::rules {

namespace {

// The mask has a fixed length and so does not show how much was hidden.
constexpr std::string_view kMask = "•••";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_alnum(char c) { return is_ascii_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Ten digits of a Nigerian mobile number after "234" (or after the national "0").
bool nigerian_mobile(std::string_view ten) {
  // The first two digits must be 70, 71, 80, 81, 90 or 91.
  return ten.size() == 10 && ten[0] >= '7' && ten[0] <= '9' && (ten[1] == '0' || ten[1] == '1');
}

std::string_view without_one_leading_zero(std::string_view digits) {
  if (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

std::string_view without_leading_zeros(std::string_view digits) {
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

// Byte offset of the n-th code point (the end when the text is shorter).
std::size_t offset_of_char(std::string_view text, std::size_t n) {
  // Counts code points but returns bytes, as substr needs. Since it stops at the end of the text,
  // chars_after gives an empty string for a large n.
  std::size_t at = 0;
  for (; n > 0 && at < text.size(); --n) at += unicode::decode_at(text, at).bytes;
  return at;
}

// Spaces, punctuation and non-ASCII characters are dropped, so "ab-12 3" becomes "AB123".
std::string letters_and_digits_upper(std::string_view text) {
  std::string out;
  for (char c : unicode::to_upper(text)) {
    if (is_ascii_alnum(c)) out += c;
  }
  return out;
}

}  // namespace

std::string digits_only(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (is_ascii_digit(c)) out += c;
  }
  return out;
}

std::string chars_after(std::string_view text, std::size_t n) {
  return std::string(text.substr(offset_of_char(text, n)));
}

// Returns digits without a plus sign. "0803 123 4567", "+234 803 123 4567" and "234 0803 123 4567"
// all give "2348031234567". Characters other than digits are ignored, apart from a leading plus.
std::optional<std::string> wa_phone_digits(std::string_view typed) {
  auto text = unicode::trim(typed);
  if (unicode::char_count(text) < 2) return std::nullopt;
  bool international = false;
  std::string digits = digits_only(text);
  std::string_view number = digits;
  if (text.starts_with('+')) {
    international = true;
  } else if (text.starts_with("00")) {
    international = true;
    // The text starts with "00", so the first two digits are those zeros and can be removed
    // without a length check.
    number.remove_prefix(2);
  }
  // Tested before the general international rule, so a number starting with 234 has to be a valid
  // Nigerian mobile and cannot pass on length alone. One national zero after the code is
  // tolerated.
  if (number.starts_with("234")) {
    auto rest = without_one_leading_zero(number.substr(3));
    if (!nigerian_mobile(rest)) return std::nullopt;
    return "234" + std::string(rest);
  }
  if (international) {
    // Other countries are checked only for 8 to 15 digits and no leading zero.
    if (number.size() < 8 || number.size() > 15 || number.starts_with('0')) return std::nullopt;
    return std::string(number);
  }
  auto rest = without_one_leading_zero(number);
  if (!nigerian_mobile(rest)) return std::nullopt;
  return "234" + std::string(rest);
}

std::optional<std::string> wa_phone_digits(const std::optional<std::string>& typed) {
  if (!typed) return std::nullopt;
  return wa_phone_digits(std::string_view(*typed));
}

// A profile name wins over the number, and "-" stands for having neither. "2348031234567" reads
// "+234 803 123 4567"; an id of another form just gets a plus in front.
std::string display_phone(const std::optional<std::string>& profile_name, std::string_view wa_id) {
  if (profile_name && !profile_name->empty()) return *profile_name;
  if (wa_id.empty()) return "-";
  if (wa_id.starts_with("234") && unicode::char_count(wa_id) == 13) {
    // Positions count characters. The length of 13 checked above guarantees that the groups of 3,
    // 3 and 4 after the country code are complete.
    auto piece = [&](std::size_t from, std::size_t count) {
      auto start = offset_of_char(wa_id, from);
      return wa_id.substr(start, offset_of_char(wa_id, from + count) - start);
    };
    std::string out = "+234 ";
    out += piece(3, 3);
    out += ' ';
    out += piece(6, 3);
    out += ' ';
    out += piece(9, 4);
    return out;
  }
  return "+" + std::string(wa_id);
}

std::string display_phone(const WaContact& contact) { return display_phone(contact.profile_name, contact.wa_id); }

// An address keeps its first character and everything from the "@" on. Other text is treated as a
// number, so "0803 123 4567" gives "ending 67". Blank text gives nothing.
std::optional<std::string> masked_contact(std::string_view contact) {
  auto text = unicode::trim(contact);
  if (text.empty()) return std::nullopt;
  auto at = text.find('@');
  if (at != std::string_view::npos && at != 0) {
    auto first = unicode::decode_at(text, 0).bytes;
    return std::string(text.substr(0, first)) + std::string(kMask) + std::string(text.substr(at));
  }
  auto digits = digits_only(text);
  // With fewer than four digits, the last two would be most of the number, so just the mask is
  // returned.
  if (digits.size() < 4) return std::string(kMask);
  return "ending " + digits.substr(digits.size() - 2);
}

std::optional<std::string> masked_phone(const std::optional<std::string>& contact) {
  if (!contact) return std::nullopt;
  return masked_contact(*contact);
}

// Accepts equal letters and digits whatever the case and punctuation. For input of digits only, it
// then also ignores leading zeros, so "803 123 4567" matches a stored "0803-123-4567".
bool portal_phone_match(std::string_view given, const std::optional<std::string>& stored) {
  if (!stored || stored->empty()) return false;
  auto typed = letters_and_digits_upper(given);
  auto held = letters_and_digits_upper(*stored);
  // Must come before the comparison: a stored value of only punctuation also reduces to empty text
  // and would equal an empty entry.
  if (typed.empty()) return false;
  if (typed == held) return true;
  if (digits_only(typed) != typed) return false;
  auto typed_digits = without_leading_zeros(typed);
  // Input of zeros alone ends here; otherwise it would match a stored value that has no digits.
  if (typed_digits.empty()) return false;
  auto held_digits = digits_only(held);
  return typed_digits == without_leading_zeros(held_digits);
}

}  // namespace zizo::api::rules
