/*
 * Words the refusals of a JSON read. Each builder joins a kind, such as a missing field or an
 * invalid type, with the name or value found and, for some kinds, what was expected. The found
 * Value goes through describe, which quotes strings with quoted_text, and lists of accepted names
 * go through one_of. The builders supply a message and no position; what adds the position when
 * line is not zero. null_worded later edits a finished message, so it depends on the exact wording
 * of invalid_type and invalid_value.
 */
#include "zizo/api/json/error.hpp"

#include "zizo/api/json/number_text.hpp"

#include <cstdint>
#include <variant>

namespace zizo::api::json {

namespace {

// Gathers the call operators of several lambdas in one object, so that std::visit picks the lambda
// by the type a variant holds.
template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};
// Lets Overload{...} deduce its bases from the lambdas, whose types cannot be written out.
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;

// The names a refusal offers: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  auto quoted = [&](std::string_view name) {
    out += '`';
    out += name;
    out += '`';
  };
  if (names.size() == 1) {
    quoted(names[0]);
  } else if (names.size() == 2) {
    quoted(names[0]);
    out += " or ";
    quoted(names[1]);
  } else {
    // An empty list would end up here and read "one of " with nothing after it, so callers test
    // for empty first.
    out += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out += ", ";
      quoted(names[i]);
    }
  }
  return out;
}

void append_hex(std::string& out, std::uint32_t cp) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits;
  // The body runs before the test so that zero still gets one digit.
  do {
    digits.insert(digits.begin(), kHex[cp & 0xF]);
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{" + digits + "}";
}

// A string as a refusal quotes it: in double quotes, with quotes, backslashes and
// control characters escaped.
std::string quoted_text(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // Each named escape uses continue, which goes on with the next byte of the loop; only break
    // falls through to the range checks below.
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      append_hex(out, c);
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
      append_hex(out, (static_cast<unsigned char>(s[i + 1]) & 0x3Fu) | 0x80u);
      // The second byte is already part of the escape, so it must not be copied as well.
      ++i;
    } else {
      // Bytes of longer UTF-8 sequences pass unchanged, so text beyond ASCII stays readable.
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string Error::what() const {
  // Line zero means that no position is known.
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Error missing_field(std::string_view name) { return Error{"missing field `" + std::string(name) + "`"}; }

Error duplicate_field(std::string_view name) { return Error{"duplicate field `" + std::string(name) + "`"}; }

Error unknown_field(std::string_view name, std::span<const std::string_view> expected) {
  std::string text = "unknown field `" + std::string(name) + "`, ";
  text += expected.empty() ? "there are no fields" : "expected " + one_of(expected);
  return Error{std::move(text)};
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  std::string text = "unknown variant `" + std::string(name) + "`, ";
  text += expected.empty() ? "there are no variants" : "expected " + one_of(expected);
  return Error{std::move(text)};
}

Error invalid_type(const Value& found, std::string_view expected) {
  return Error{"invalid type: " + describe(found) + ", expected " + std::string(expected)};
}

Error invalid_value(const Value& found, std::string_view expected) {
  return Error{"invalid value: " + describe(found) + ", expected " + std::string(expected)};
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return Error{"invalid length " + std::to_string(length) + ", expected " + std::string(expected)};
}

// Swaps the word for a null found: with the word "nothing", "invalid type: null, expected a map"
// becomes "invalid type: nothing, expected a map". Other messages come back unchanged.
Error null_worded(Error error, std::string_view word) {
  // The found value is described right after the refusal's kind, so a null
  // found is exactly this prefix; a string "null" would be quoted.
  for (std::string_view kind : {"invalid type: ", "invalid value: "}) {
    if (error.message.starts_with(std::string(kind) + "null, ")) {
      // The 4 is the length of "null"; the comma and what follows stay.
      error.message.replace(kind.size(), 4, word);
      break;
    }
  }
  return error;
}

// The wording must keep null bare and strings quoted, since null_worded tells them apart by that.
// A decimal too large for a double, such as 1e400, reads as floating point `inf`.
std::string describe(const Value& found) {
  return std::visit(Overload{
                        [](const Value::Null&) -> std::string { return "null"; },
                        [](bool b) -> std::string { return b ? "boolean `true`" : "boolean `false`"; },
                        [](std::uint64_t n) { return "integer `" + std::to_string(n) + "`"; },
                        [](std::int64_t n) { return "integer `" + std::to_string(n) + "`"; },
                        // Named by the double a reader would take it as.
                        [](const Decimal& d) { return "floating point `" + float_text(d.to_double()) + "`"; },
                        [](const std::string& s) { return "string " + quoted_text(s); },
                        [](const Array&) -> std::string { return "sequence"; },
                        [](const Object&) -> std::string { return "map"; },
                    },
                    found.data());
}

// Zero takes the plural, as in "0 elements in sequence".
std::string elements_in_sequence(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

std::string with_elements(std::string_view shape, std::size_t count) {
  return std::string(shape) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

}  // namespace zizo::api::json
