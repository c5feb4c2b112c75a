#pragma once
// The WhatsApp settings of the portal, read from the environment at each use.

#include <optional>
#include <string>

namespace zizo::server::desk::portal {

// The variable without white space at its ends; none when unset, not UTF-8
// or blank.
std::optional<std::string> env_trimmed(const char* name);

// The digits of the platform's WhatsApp number (OSTREL_WA_NUMBER, else
// NEXT_PUBLIC_OSTREL_WA_NUMBER when the first is unset or blank); none when the
// chosen variable holds no digit.
std::optional<std::string> platform_wa_number();

}  // namespace zizo::server::desk::portal
