#pragma once
// Percent-encoding of text placed into a URL.

#include <string>
#include <string_view>

namespace zizo::api {

// Each byte of the text's UTF-8 as it is when it is an ASCII letter or digit
// or one of `kept`, else as "%" and two upper-case hex digits (" " gives "%20").
std::string percent_encode(std::string_view text, std::string_view kept);

}  // namespace zizo::api
