#include "zizo/server/db/param.hpp"

#include "zizo/api/hex.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace zizo::server::db {

Param bytea(std::string_view bytes) { return Param{"\\x" + api::hex_lower(bytes), Type::Bytea}; }

// fmt writes the shortest text that reads back as the same double.
Param to_param(double v) { return Param{fmt::format("{}", v), Type::Float8}; }

Param to_param(std::span<const std::int64_t> values) {
  return Param{fmt::format("{{{}}}", fmt::join(values, ",")), Type::Int8Array};
}

// Every element quoted, so that an empty text, a comma, a brace or the word
// NULL stays the text it is.
Param to_param(std::span<const std::string> values) {
  std::string text = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text += ',';
    text += '"';
    for (char c : values[i]) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return Param{text + "}", Type::TextArray};
}

}  // namespace zizo::server::db
