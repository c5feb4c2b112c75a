#pragma once
// UUIDs as text: read in the forms clients write them, compared in one form.

#include <optional>
#include <string>
#include <string_view>

namespace zizo::api {

// The lower-case hyphenated form of a UUID written as 32 hexadecimal digits,
// in the hyphenated 36-character form, that form in braces, or after
// "urn:uuid:"; none for any other text.
std::optional<std::string> canonical_uuid(std::string_view text);

}  // namespace zizo::api
