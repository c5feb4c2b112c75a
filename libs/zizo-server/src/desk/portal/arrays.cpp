/*
 * Writes lists as PostgreSQL array literals: 7 and 9 become {7,9}, texts are put in double quotes,
 * and an empty list becomes {}.
 */
#include "arrays.hpp"

namespace zizo::server::desk::portal {

db::Param int8_array(std::span<const std::int64_t> values) {
  std::string text = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(values[i]);
  }
  return db::typed(text + "}", db::Type::Int8Array);
}

db::Param uuid_array(std::span<const std::string> values) {
  std::string text = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ',';
    text += '"';
    for (char c : values[i]) {
      // A quote or backslash inside an element is escaped, otherwise it could end the element
      // early or swallow the next character.
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return db::typed(text + "}", db::Type::UuidArray);
}

}  // namespace zizo::server::desk::portal
