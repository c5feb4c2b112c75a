#include "zizo/server/db/param.hpp"

#include <fmt/format.h>

namespace zizo::server::db {

Param bytea(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "\\x";
  text.reserve(2 + bytes.size() * 2);
  for (unsigned char c : bytes) {
    text.push_back(kHex[c >> 4]);
    text.push_back(kHex[c & 15]);
  }
  return Param{std::move(text), Type::Bytea};
}

// fmt writes the shortest text that reads back as the same double.
Param to_param(double v) { return Param{fmt::format("{}", v), Type::Float8}; }

}  // namespace zizo::server::db
