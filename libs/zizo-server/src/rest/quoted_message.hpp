#pragma once
// The refusals of a request's query-string grammar quote the piece they could
// not read: `bad filter "a.b"`.

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace zizo::server::rest {

inline std::string quoted_message(std::string_view what, std::string_view text) {
  return fmt::format("{} \"{}\"", what, text);
}

}  // namespace zizo::server::rest
