// The string writer looks at eight bytes at a time; every byte that needs an
// escape must still be found wherever it falls in a word.

#include "zizo/api/json/write.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace zizo::api::json {
namespace {

// One byte at a time, as the escaping rule reads.
std::string reference_quoted(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char hex[7];
          std::snprintf(hex, sizeof hex, "\\u%04x", c);
          out += hex;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

TEST(JsonQuoting, FindsEveryEscapeAtEveryPlaceInAWord) {
  // Escaped bytes, and bytes next to them in value that must stay as they are.
  const std::string bytes{'"', '\\', '\0', '\x01', '\x1f', '\n', ' ', '!', '#', '[', ']', '\x7f', '\x80', '\xff'};
  for (std::size_t length = 1; length <= 24; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (char b : bytes) {
        std::string text(length, 'a');
        text[at] = b;
        text[length - 1 - at] = b;  // a second one, often in another word
        std::string out;
        append_quoted(out, text);
        ASSERT_EQ(out, reference_quoted(text)) << "length " << length << " at " << at << " byte " << int(b);
      }
    }
  }
}

}  // namespace
}  // namespace zizo::api::json
