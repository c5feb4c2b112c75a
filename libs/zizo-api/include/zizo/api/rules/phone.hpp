#pragma once
// Phone numbers as people type them, the WhatsApp identity they stand for
// (the international number as ASCII digits, "2348031234567"), and the ways a
// number or e-mail address is shown whole, masked or compared.

#include <optional>
#include <string>
#include <string_view>

namespace zizo::api::rules {

// Only the ASCII digits 0-9 of the text, in order.
std::string digits_only(std::string_view text);

// The characters (code points) after the first n; empty when n reaches the end.
std::string chars_after(std::string_view text, std::size_t n);

// The WhatsApp identity of a typed number, or absent when it cannot be placed.
// A Nigerian number becomes "234" and ten digits (first 7-9, second 0 or 1);
// another number written with "+" or "00" keeps its 8 to 15 digits.
std::optional<std::string> wa_phone_digits(std::string_view typed);
std::optional<std::string> wa_phone_digits(const std::optional<std::string>& typed);
inline std::optional<std::string> wa_id_from_phone(std::string_view typed) { return wa_phone_digits(typed); }

// A WhatsApp contact: its identity (possibly empty) and the name it set itself.
struct WaContact {
  std::string wa_id;
  std::optional<std::string> profile_name;
};

// The profile name, else "+234 803 123 4567", "+14155552671" or "-".
std::string display_phone(const WaContact& contact);
std::string display_phone(const std::optional<std::string>& profile_name, std::string_view wa_id);

// "a•••@example.com" for an e-mail address, "ending 67" for a number with four
// digits or more, "•••" otherwise; absent for an absent or blank text.
std::optional<std::string> masked_phone(const std::optional<std::string>& contact);
std::optional<std::string> masked_contact(std::string_view contact);
inline std::optional<std::string> export_phone_text(std::string_view contact) { return masked_contact(contact); }

// Whether what a person typed in the portal (a phone, an e-mail address or a
// slip number) denotes what the clinic holds, regardless of case, spaces,
// punctuation and leading zeros of an all-digit entry.
bool portal_phone_match(std::string_view given, const std::optional<std::string>& stored);
inline bool portal_slip_match(std::string_view typed, const std::optional<std::string>& stored) {
  return portal_phone_match(typed, stored);
}
inline bool slip_number_matches(std::string_view typed, const std::optional<std::string>& stored) {
  return portal_phone_match(typed, stored);
}

}  // namespace zizo::api::rules
