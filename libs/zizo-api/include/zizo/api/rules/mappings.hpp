#pragma once
// Small mappings many areas share so that sizes, roles, support-access states
// and the cloud's refusals read the same everywhere.

#include <boost/describe/enum.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::api::rules {

// "1.2 MB": megabytes of 1000000 bytes, rounded half up to one decimal.
std::string megabytes_text(std::uint64_t bytes);

// "reception", "lab", "lab_tech", "radiology" or "admin", exactly.
bool is_staff_role(std::string_view role);

// owner 0, admin 1, support 2, finance 3; 4 for any other word.
int control_role_index(std::string_view role);

// The state of a support-access request as a desk sees it; written in lower
// case on the wire.
enum class HelpState { Asked, Viewing, Changing, Declined, Lapsed, Ended };
BOOST_DESCRIBE_ENUM(HelpState, Asked, Viewing, Changing, Declined, Lapsed, Ended)

std::string_view help_state_word(HelpState state);

// From the clinic's latest answer ("allow", "allow_changes", "decline", "end").
HelpState help_state_of(const std::optional<std::string>& answer, bool ended, bool lapsed);

// The desk error codes a failed call to the cloud turns into; the names are
// those of the desk's ErrorCode, which the server maps them to.
enum class CloudErrorCode {
  AccountOff,
  NotThisClinic,
  TooManyTries,
  EmailMissing,
  WrongPassword,
  ServiceDown,
  Internal
};
BOOST_DESCRIBE_ENUM(CloudErrorCode, AccountOff, NotThisClinic, TooManyTries, EmailMissing, WrongPassword, ServiceDown,
                    Internal)

std::string_view cloud_error_name(CloudErrorCode code);

struct CloudError {
  CloudErrorCode code;
  std::optional<std::string> detail;

  bool operator==(const CloudError&) const = default;
};

CloudError cloud_error_code(std::uint16_t status, const std::optional<std::string>& error_code,
                            const std::optional<std::string>& message);

}  // namespace zizo::api::rules
