#pragma once
// The signature the WhatsApp platform puts on a webhook delivery, for tests
// that deliver as it does.

#include <string>
#include <string_view>

namespace zizo::testing {

// "sha256=" and the HMAC-SHA-256 of `body` keyed with `key`, in lower-case hex.
std::string hub_signature(std::string_view key, std::string_view body);

}  // namespace zizo::testing
