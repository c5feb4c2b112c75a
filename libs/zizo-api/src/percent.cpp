/*
 * Percent-encodes text byte by byte, leaving ASCII letters, digits and the characters in kept: "a
 * b" becomes "a%20b" unless kept holds a space.
 */
#include "zizo/api/percent.hpp"

namespace zizo::api {

std::string percent_encode(std::string_view text, std::string_view kept) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that bytes from 0x80 up give valid indexes into kHex.
  for (unsigned char c : text) {
    bool stays = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 kept.find(static_cast<char>(c)) != std::string_view::npos;
    if (stays) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace zizo::api
