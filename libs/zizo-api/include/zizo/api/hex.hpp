#pragma once
// Bytes as lower-case hexadecimal digits, two per byte, high nibble first: the
// form of every key, digest and token text the system writes.

#include <string>
#include <string_view>

namespace zizo::api {

std::string hex_lower(std::string_view bytes);

// The value of one hexadecimal digit of either case, or -1 for any other character.
int hex_digit(char c);

}  // namespace zizo::api
