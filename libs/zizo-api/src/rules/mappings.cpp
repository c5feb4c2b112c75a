/*
 * Holds small independent conversions between words, status codes and enum values, plus the text
 * for a file size. Most are ordered tests or fixed tables in which position carries meaning, so
 * moving a line can change an answer. None of them keeps state between calls.
 */
#include "zizo/api/rules/mappings.hpp"

#include <array>
#include <boost/describe/enum_to_string.hpp>
#include <limits>

namespace zizo::api::rules {

// Counts 1,000,000 bytes to the megabyte and rounds to one decimal in integers. For 1,250,000
// bytes, ten times that plus 500,000 is 13,000,000, which splits into 1 and 3 and gives "1.3 MB".
std::string megabytes_text(std::uint64_t bytes) {
  std::uint64_t tenths = 0;
  if (__builtin_mul_overflow(bytes, std::uint64_t{10}, &tenths) ||
      __builtin_add_overflow(tenths, std::uint64_t{500000}, &tenths)) {
    // Stops at the maximum, because a wrapped product would print a huge size as a small one.
    tenths = std::numeric_limits<std::uint64_t>::max();
  }
  return std::to_string(tenths / 10000000) + "." + std::to_string((tenths / 1000000) % 10) + " MB";
}

bool is_staff_role(std::string_view role) {
  constexpr std::array<std::string_view, 5> kStaffRoles{"reception", "lab", "lab_tech", "radiology", "admin"};
  for (auto known : kStaffRoles) {
    if (role == known) return true;
  }
  return false;
}

// The index is the position in the list, and 4 stands for an unknown role. A role added to the
// list would also need that number raised.
int control_role_index(std::string_view role) {
  constexpr std::array<std::string_view, 4> kControlRoles{"owner", "admin", "support", "finance"};
  for (int i = 0; i < static_cast<int>(kControlRoles.size()); ++i) {
    if (role == kControlRoles[i]) return i;
  }
  return 4;
}

// The words are picked by enumerator value, so both orders must agree; at() throws for a value
// past the last word.
std::string_view help_state_word(HelpState state) {
  constexpr std::array<std::string_view, 6> kWords{"asked", "viewing", "changing", "declined", "lapsed", "ended"};
  return kWords.at(static_cast<std::size_t>(state));
}

// An ended request outranks its answer, and an answer outranks the lapse: "allow" with lapsed set
// is still Viewing. Lapsing matters only while there is no recognised answer.
HelpState help_state_of(const std::optional<std::string>& answer, bool ended, bool lapsed) {
  if (ended) return HelpState::Ended;
  if (answer == "end") return HelpState::Ended;
  if (answer == "allow") return HelpState::Viewing;
  if (answer == "allow_changes") return HelpState::Changing;
  if (answer == "decline") return HelpState::Declined;
  return lapsed ? HelpState::Lapsed : HelpState::Asked;
}

std::string_view cloud_error_name(CloudErrorCode code) { return boost::describe::enum_to_string(code, "Internal"); }

// The order decides the result. Specific error codes have to come before the general 400, 401 and
// 422 test, or "validation_failed" sent with 422 would be reported as WrongPassword. Status 429
// wins over every code tested below it.
CloudError cloud_error_code(std::uint16_t status, const std::optional<std::string>& error_code,
                            const std::optional<std::string>& message) {
  if (error_code == "user_banned") return {CloudErrorCode::AccountOff, std::nullopt};
  if (error_code == "not_this_clinic") return {CloudErrorCode::NotThisClinic, message};
  if (status == 429) return {CloudErrorCode::TooManyTries, std::nullopt};
  if (error_code == "validation_failed") return {CloudErrorCode::EmailMissing, std::nullopt};
  if (error_code == "over_request_rate_limit") return {CloudErrorCode::TooManyTries, std::nullopt};
  if (status == 400 || status == 401 || status == 422) return {CloudErrorCode::WrongPassword, std::nullopt};
  if (status >= 500 && status <= 599) return {CloudErrorCode::ServiceDown, std::nullopt};
  std::string detail = "HTTP " + std::to_string(status);
  if (message) detail += ": " + *message;
  return {CloudErrorCode::Internal, detail};
}

}  // namespace zizo::api::rules
