#pragma once
// The name a member of staff signs released results with, from the parts of
// their profile.

#include <optional>
#include <string>

namespace zizo::api::desk::bench {

// The trimmed full name when it is not blank; otherwise the trimmed first
// name and family name (the surname, or the last name when the surname is
// blank), those not blank, joined by one space; empty when there is none.
// Not tidied: callers that show it tidy it.
std::string signer_name(const std::optional<std::string>& full_name, const std::optional<std::string>& first_name,
                        const std::optional<std::string>& surname, const std::optional<std::string>& last_name);

}  // namespace zizo::api::desk::bench
