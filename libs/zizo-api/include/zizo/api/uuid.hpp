#pragma once
// UUIDs as text: read in the forms clients write them, compared in one form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::api {

// The lower-case hyphenated form of a UUID written as 32 hexadecimal digits,
// in the hyphenated 36-character form, that form in braces, or after
// "urn:uuid:"; none for any other text.
std::optional<std::string> canonical_uuid(std::string_view text);

// 32 lower-case hexadecimal digits as a UUID of `version` (4: random, 7: time
// ordered): the version digit and the variant bits set over the digits in
// those places, hyphenated.
std::string uuid_with_version(std::string_view hex_digits, int version);

// The time-ordered UUID (version 7) of a time in milliseconds since 1970 (its
// low 48 bits lead, so ids sort by time) and 20 random hexadecimal digits.
std::string uuid_v7(std::uint64_t unix_ms, std::string_view random_hex);

}  // namespace zizo::api
