/*
 * Backslash-escapes LIKE wildcards and the backslash itself, so 50%_a becomes 50\%\_a and matches
 * literally.
 */
#include "zizo/server/desk/sql_text.hpp"

namespace zizo::server::desk {

std::string like_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace zizo::server::desk
