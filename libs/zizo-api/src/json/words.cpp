/*
 * Turns camel case into snake case, with an underscore before each capital except a leading one:
 * "UserID" becomes "user_i_d".
 */
#include "zizo/api/json/traits.hpp"

namespace zizo::api::json::detail {

std::string snake_case(std::string_view camel) {
  std::string out;
  for (std::size_t i = 0; i < camel.size(); ++i) {
    char c = camel[i];
    if (c >= 'A' && c <= 'Z') {
      if (i > 0) out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace zizo::api::json::detail
