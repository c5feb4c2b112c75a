#include "zizo/api/json/document.hpp"
#include "zizo/api/unicode.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::api::json {

namespace {

constexpr int kEnd = -1;
// An exponent from this size on is not read to its end.
constexpr long long kExponentKept = 100000;

enum class Code {
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  EofWhileParsingValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedSomeIdent,
  ExpectedSomeValue,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicodeCodePoint,
  ControlCharacterWhileParsingString,
  KeyMustBeAString,
  LoneLeadingSurrogateInHexEscape,
  TrailingComma,
  TrailingCharacters,
  UnexpectedEndOfHexEscape,
  RecursionLimitExceeded,
};

std::string_view text_of(Code code) {
  switch (code) {
    case Code::EofWhileParsingList:
      return "EOF while parsing a list";
    case Code::EofWhileParsingObject:
      return "EOF while parsing an object";
    case Code::EofWhileParsingString:
      return "EOF while parsing a string";
    case Code::EofWhileParsingValue:
      return "EOF while parsing a value";
    case Code::ExpectedColon:
      return "expected `:`";
    case Code::ExpectedListCommaOrEnd:
      return "expected `,` or `]`";
    case Code::ExpectedObjectCommaOrEnd:
      return "expected `,` or `}`";
    case Code::ExpectedSomeIdent:
      return "expected ident";
    case Code::ExpectedSomeValue:
      return "expected value";
    case Code::InvalidEscape:
      return "invalid escape";
    case Code::InvalidNumber:
      return "invalid number";
    case Code::NumberOutOfRange:
      return "number out of range";
    case Code::InvalidUnicodeCodePoint:
      return "invalid unicode code point";
    case Code::ControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Code::KeyMustBeAString:
      return "key must be a string";
    case Code::LoneLeadingSurrogateInHexEscape:
      return "lone leading surrogate in hex escape";
    case Code::TrailingComma:
      return "trailing comma";
    case Code::TrailingCharacters:
      return "trailing characters";
    case Code::UnexpectedEndOfHexEscape:
      return "unexpected end of hex escape";
    case Code::RecursionLimitExceeded:
      return "recursion limit exceeded";
  }
  return "invalid JSON";
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

constexpr std::uint64_t kLowBits = 0x0101010101010101, kHighBits = 0x8080808080808080;

// Whether any of eight bytes is a quote, a backslash or a control character.
constexpr bool stops_string(std::uint64_t word) {
  auto zero_byte = [](std::uint64_t w) { return (w - kLowBits) & ~w & kHighBits; };
  return (zero_byte(word ^ (kLowBits * '"')) | zero_byte(word ^ (kLowBits * '\\')) |
          ((word - kLowBits * 0x20) & ~word & kHighBits)) != 0;
}

// A hash of a member's name: every byte of a short name (the usual kind)
// read in two overlapping words and mixed, a longer name by the library's
// hash of all its bytes.
std::uint64_t name_hash(std::string_view name) {
  const char* p = name.data();
  const std::size_t n = name.size();
  if (n > 16) return std::hash<std::string_view>{}(name);
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (n >= 8) {
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
  } else if (n >= 4) {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::memcpy(&x, p, 4);
    std::memcpy(&y, p + n - 4, 4);
    a = x;
    b = y;
  } else if (n > 0) {
    a = static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[n / 2]) << 8 |
        static_cast<unsigned char>(p[n - 1]) << 16;
  }
  std::uint64_t z = a + b * 0x9E3779B97F4A7C15ULL + n;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Whether a member's name was met before in the same object, by a table of
// the names' hashes kept for one depth: an object of many members costs no
// more than reading it. A slot belongs to the object it was filled for (its
// generation), so a new object starts without clearing the table.
class MemberNames {
 public:
  // Whether `key` names one of `members` (the object's members read so far,
  // none at its start); the member about to be added under it is noted.
  bool repeated(const Object& members, std::string_view key) {
    const std::size_t count = members.size();
    if (count == 0) ++generation_;
    if (2 * (count + 1) > slots_.size()) grow(members);
    const std::uint64_t hash = name_hash(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.generation != generation_) {
        slot = Slot{generation_, hash, count};
        return false;
      }
      if (slot.hash == hash && members[slot.place].key == key) return true;
    }
  }

 private:
  struct Slot {
    std::uint64_t generation = 0;
    std::uint64_t hash = 0;
    std::size_t place = 0;
  };

  // A larger table, holding the object's members so far.
  void grow(const Object& members) {
    std::size_t size = 64;
    while (size < 4 * (members.size() + 1)) size *= 2;
    slots_.assign(size, Slot{});
    const std::size_t mask = size - 1;
    for (std::size_t place = 0; place < members.size(); ++place) {
      const std::uint64_t hash = name_hash(members[place].key);
      std::size_t at = hash & mask;
      while (slots_[at].generation == generation_) at = (at + 1) & mask;
      slots_[at] = Slot{generation_, hash, place};
    }
  }

  std::uint64_t generation_ = 0;  // slots start at 0, which no object is
  std::vector<Slot> slots_;
};

}  // namespace

// The reading rules over a Document's text. Positions follow one convention: a
// fault found at a byte still to be read points at that byte (1-based column), a
// fault found after reading points just past what was read.
class Parser {
 public:
  explicit Parser(Document& doc) : doc_(doc), s_(doc.text_), i_(doc.index_) {}

  std::expected<Value, Error> value() {
    Value out;
    if (auto st = parse_value(out); !st) return std::unexpected(std::move(st.error()));
    return out;
  }

  std::expected<Envelope, Error> envelope(const TagSpec& spec) {
    int c = skip_whitespace();
    if (c == kEnd) return std::unexpected(peek_error(Code::EofWhileParsingValue));
    if (c == '{' || c == '[') {
      if (auto st = enter(); !st) return std::unexpected(std::move(st.error()));
      ++i_;
      Envelope env;
      Status body = c == '{' ? tagged_object(spec, env) : tagged_array(spec, env);
      leave();
      Status closing = c == '{' ? end_object() : end_array();
      if (!body) return std::unexpected(positioned(std::move(body.error())));
      if (!closing) return std::unexpected(std::move(closing.error()));
      return env;
    }
    Value scalar;
    if (auto st = parse_value(scalar); !st) return std::unexpected(std::move(st.error()));
    return std::unexpected(positioned(invalid_type(scalar, "internally tagged enum " + std::string(spec.type_name))));
  }

  Status end() {
    if (skip_whitespace() != kEnd) return std::unexpected(peek_error(Code::TrailingCharacters));
    return {};
  }

 private:
  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : kEnd; }

  int skip_whitespace() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++i_;
    }
    return peek();
  }

  Error at(Error e, std::size_t index) const {
    index = std::min(index, s_.size());
    std::string_view before = s_.substr(0, index);
    std::size_t line_start = before.rfind('\n');
    line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
    e.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
    e.column = index - line_start;
    return e;
  }
  Error error(Code code) const { return at(Error{std::string(text_of(code))}, i_); }
  Error peek_error(Code code) const { return at(Error{std::string(text_of(code))}, i_ + 1); }
  Error positioned(Error e) const { return e.line == 0 ? at(std::move(e), i_) : std::move(e); }
  static std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

  Status enter() {
    if (--doc_.remaining_depth_ == 0) return fail(peek_error(Code::RecursionLimitExceeded));
    return {};
  }
  void leave() { ++doc_.remaining_depth_; }

  Status parse_value(Value& out) {
    int c = skip_whitespace();
    switch (c) {
      case kEnd:
        return fail(peek_error(Code::EofWhileParsingValue));
      case 'n':
        ++i_;
        out = nullptr;
        return ident("ull");
      case 't':
        ++i_;
        out = true;
        return ident("rue");
      case 'f':
        ++i_;
        out = false;
        return ident("alse");
      case '-':
        ++i_;
        return number(false, out);
      case '"': {
        ++i_;
        std::string text;
        if (auto st = string_body(text); !st) return st;
        out = std::move(text);
        return {};
      }
      case '[': {
        if (auto st = enter(); !st) return st;
        ++i_;
        Array items;
        Status body = array_items(items, true);
        leave();
        Status closing = end_array();
        if (!body) return body;
        if (!closing) return closing;
        out = std::move(items);
        return {};
      }
      case '{': {
        if (auto st = enter(); !st) return st;
        ++i_;
        Object members;
        Status body = object_members(members, true);
        leave();
        Status closing = end_object();
        if (!body) return body;
        if (!closing) return closing;
        out = std::move(members);
        return {};
      }
      default:
        if (is_digit(c)) return number(true, out);
        return fail(peek_error(Code::ExpectedSomeValue));
    }
  }

  Status ident(std::string_view rest) {
    for (char expected : rest) {
      if (i_ >= s_.size()) return fail(error(Code::EofWhileParsingValue));
      if (s_[i_++] != expected) return fail(error(Code::ExpectedSomeIdent));
    }
    return {};
  }

  // Moves to the next element; false at the closing bracket.
  std::expected<bool, Error> next_element(bool& first) {
    int c = skip_whitespace();
    if (c == ']') return false;
    if (c == ',' && !first) {
      ++i_;
      c = skip_whitespace();
    } else if (c != kEnd) {
      if (!first) return fail(peek_error(Code::ExpectedListCommaOrEnd));
      first = false;
    } else {
      return fail(peek_error(Code::EofWhileParsingList));
    }
    if (c == ']') return fail(peek_error(Code::TrailingComma));
    if (c == kEnd) return fail(peek_error(Code::EofWhileParsingValue));
    return true;
  }

  // Reads the next member name; false at the closing brace.
  std::expected<bool, Error> next_key(bool& first, std::string& key) {
    int c = skip_whitespace();
    if (c == '}') return false;
    if (c == ',' && !first) {
      ++i_;
      c = skip_whitespace();
    } else if (c != kEnd) {
      if (!first) return fail(peek_error(Code::ExpectedObjectCommaOrEnd));
      first = false;
    } else {
      return fail(peek_error(Code::EofWhileParsingObject));
    }
    if (c == '"') {
      ++i_;
      key.clear();
      if (auto st = string_body(key); !st) return std::unexpected(std::move(st.error()));
      return true;
    }
    if (c == '}') return fail(peek_error(Code::TrailingComma));
    if (c == kEnd) return fail(peek_error(Code::EofWhileParsingValue));
    return fail(peek_error(Code::KeyMustBeAString));
  }

  Status colon() {
    int c = skip_whitespace();
    if (c == ':') {
      ++i_;
      return {};
    }
    return fail(peek_error(c == kEnd ? Code::EofWhileParsingObject : Code::ExpectedColon));
  }

  Status array_items(Array& items, bool first) {
    for (;;) {
      auto more = next_element(first);
      if (!more) return fail(std::move(more.error()));
      if (!*more) return {};
      items.emplace_back();
      if (auto st = parse_value(items.back()); !st) return st;
    }
  }

  // Objects at one depth are mostly alike (the rows of a page): each takes
  // the room the last one at its depth needed, and seldom grows. One that
  // needed less gives the rest back, so what is held stays in step with the
  // text however its objects differ.
  Status object_members(Object& members, bool first) {
    const auto depth = static_cast<std::size_t>(doc_.remaining_depth_) % widths_.size();
    std::size_t& width = widths_[depth];
    members.reserve(width);
    std::string key;
    for (;;) {
      auto more = next_key(first, key);
      if (!more) return fail(std::move(more.error()));
      if (!*more) break;
      if (auto st = colon(); !st) return st;
      note_repeat(depth, members, key);
      members.push_back(Member{std::move(key), Value{}});
      if (auto st = parse_value(members.back().value); !st) return st;
    }
    if (members.size() < width) members.shrink_to_fit();
    width = members.size();
    return {};
  }

  // Only the first repeat of a text is told, so once one is noted no name
  // is looked up again.
  void note_repeat(std::size_t depth, const Object& members, const std::string& key) {
    if (!doc_.repeated_ && names_[depth].repeated(members, key)) doc_.repeated_ = key;
  }

  Status end_array() {
    int c = skip_whitespace();
    if (c == ']') {
      ++i_;
      return {};
    }
    if (c == ',') {
      ++i_;
      return fail(peek_error(skip_whitespace() == ']' ? Code::TrailingComma : Code::TrailingCharacters));
    }
    return fail(peek_error(c == kEnd ? Code::EofWhileParsingList : Code::TrailingCharacters));
  }

  Status end_object() {
    int c = skip_whitespace();
    if (c == '}') {
      ++i_;
      return {};
    }
    if (c == ',') return fail(peek_error(Code::TrailingComma));
    return fail(peek_error(c == kEnd ? Code::EofWhileParsingObject : Code::TrailingCharacters));
  }

  // The text of a string whose opening quote has been read. Only a run of the
  // text with a byte past ASCII is checked as UTF-8: an escape writes whole
  // characters and begins with an ASCII byte, so no character spans two runs.
  Status string_body(std::string& out) {
    bool valid = true;
    for (;;) {
      std::size_t start = i_;
      bool ascii = true;
      // Eight bytes at a time while none of them stops the scan.
      for (std::uint64_t word; s_.size() - i_ >= 8; i_ += 8) {
        std::memcpy(&word, s_.data() + i_, 8);
        if (stops_string(word)) break;
        ascii = ascii && (word & kHighBits) == 0;
      }
      while (i_ < s_.size()) {
        auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ascii = ascii && c < 0x80;
        ++i_;
      }
      if (i_ == s_.size()) return fail(error(Code::EofWhileParsingString));
      auto run = s_.substr(start, i_ - start);
      if (!ascii) valid = valid && unicode::valid_utf8(run);
      out.append(run);
      char c = s_[i_++];
      if (c == '"') return valid ? Status{} : fail(error(Code::InvalidUnicodeCodePoint));
      if (c == '\\') {
        if (auto st = escape(out); !st) return st;
        continue;
      }
      return fail(error(Code::ControlCharacterWhileParsingString));
    }
  }

  Status escape(std::string& out) {
    if (i_ >= s_.size()) return fail(error(Code::EofWhileParsingString));
    switch (s_[i_++]) {
      case '"':
        out += '"';
        return {};
      case '\\':
        out += '\\';
        return {};
      case '/':
        out += '/';
        return {};
      case 'b':
        out += '\b';
        return {};
      case 'f':
        out += '\f';
        return {};
      case 'n':
        out += '\n';
        return {};
      case 'r':
        out += '\r';
        return {};
      case 't':
        out += '\t';
        return {};
      case 'u':
        return unicode_escape(out);
      default:
        return fail(error(Code::InvalidEscape));
    }
  }

  std::expected<std::uint32_t, Error> hex4() {
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      return fail(error(Code::EofWhileParsingString));
    }
    std::uint32_t n = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      int d = hex_digit(s_[i_ + k]);
      if (d < 0) ok = false;
      n = (n << 4) | static_cast<std::uint32_t>(d < 0 ? 0 : d);
    }
    i_ += 4;
    if (!ok) return fail(error(Code::InvalidEscape));
    return n;
  }

  Status unicode_escape(std::string& out) {
    auto first = hex4();
    if (!first) return fail(std::move(first.error()));
    std::uint32_t n = *first;
    if (n >= 0xDC00 && n <= 0xDFFF) return fail(error(Code::LoneLeadingSurrogateInHexEscape));
    if (n < 0xD800 || n > 0xDBFF) {
      append_utf8(out, n);
      return {};
    }
    for (char expected : {'\\', 'u'}) {
      if (i_ >= s_.size()) return fail(error(Code::EofWhileParsingString));
      if (s_[i_++] != expected) return fail(error(Code::UnexpectedEndOfHexEscape));
    }
    auto second = hex4();
    if (!second) return fail(std::move(second.error()));
    if (*second < 0xDC00 || *second > 0xDFFF) return fail(error(Code::LoneLeadingSurrogateInHexEscape));
    append_utf8(out, 0x10000 + ((n - 0xD800) << 10) + (*second - 0xDC00));
    return {};
  }

  // A number whose sign, if any, has been read. Whole numbers that fit stay
  // integers; a fraction, an exponent or a whole number beyond 64 bits is a
  // Decimal of every digit written.
  Status number(bool positive, Value& out) {
    std::size_t start = positive ? i_ : i_ - 1;
    if (i_ >= s_.size()) return fail(error(Code::EofWhileParsingValue));
    char first = s_[i_++];
    std::uint64_t significand = 0;
    bool overflow = false;
    if (first == '0') {
      if (is_digit(peek())) return fail(peek_error(Code::InvalidNumber));
    } else if (first >= '1' && first <= '9') {
      significand = static_cast<std::uint64_t>(first - '0');
      while (is_digit(peek())) {
        auto digit = static_cast<std::uint64_t>(s_[i_] - '0');
        if (!overflow && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
        if (!overflow) significand = significand * 10 + digit;
        ++i_;
      }
    } else {
      return fail(error(Code::InvalidNumber));
    }
    bool is_float = overflow;
    long long exponent = 0;
    if (peek() == '.') {
      is_float = true;
      ++i_;
      std::size_t digits = 0;
      while (is_digit(peek())) {
        ++i_;
        ++digits;
      }
      if (digits == 0) return fail(peek_error(peek() == kEnd ? Code::EofWhileParsingValue : Code::InvalidNumber));
    }
    if (peek() == 'e' || peek() == 'E') {
      is_float = true;
      ++i_;
      bool negative_exponent = false;
      if (peek() == '+' || peek() == '-') negative_exponent = s_[i_++] == '-';
      if (i_ >= s_.size()) return fail(error(Code::EofWhileParsingValue));
      if (!is_digit(static_cast<unsigned char>(s_[i_++]))) return fail(error(Code::InvalidNumber));
      exponent = s_[i_ - 1] - '0';
      while (is_digit(peek())) {
        if (exponent < kExponentKept) exponent = exponent * 10 + (s_[i_] - '0');
        ++i_;
      }
      if (negative_exponent) exponent = -exponent;
    }
    if (!is_float) {
      if (positive) {
        out = significand;
      } else if (significand == 0) {
        out = -0.0;
      } else if (significand <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        out = Value(static_cast<std::int64_t>(0 - significand));
      } else {
        out = Decimal::of_text(s_.substr(start, i_ - start));
      }
      return {};
    }
    return decimal_value(start, positive, exponent, out);
  }

  // A number past the range of a double is refused; one below it is kept to
  // the digit, unless its exponent is too long to be kept (a zero aside).
  Status decimal_value(std::size_t start, bool positive, long long exponent, Value& out) {
    std::string_view text = s_.substr(start, i_ - start);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
      // Beyond the range or below it: the place of the first significant
      // digit tells which; zeros after the point count down.
      long long magnitude = 0;
      bool point = false;
      bool significant = false;
      for (char c : text) {
        if (c == 'e' || c == 'E') break;
        if (c == '-') continue;
        if (c == '.') {
          point = true;
          continue;
        }
        if (!significant && c == '0') {
          if (point) --magnitude;
          continue;
        }
        significant = true;
        if (!point) ++magnitude;
      }
      if (magnitude + exponent > 0) return fail(error(Code::NumberOutOfRange));
    } else if (ec != std::errc() || end != text.data() + text.size() || std::isinf(value)) {
      return fail(error(Code::NumberOutOfRange));
    }
    if (exponent >= kExponentKept || exponent <= -kExponentKept) {
      auto significand = text.substr(0, text.find_first_of("eE"));
      if (significand.find_first_of("123456789") != std::string_view::npos) return fail(error(Code::NumberOutOfRange));
      out = Decimal::of(positive ? 0.0 : -0.0);
      return {};
    }
    out = Decimal::of_text(text);
    return {};
  }

  // The tag value of an envelope: a JSON string naming a variant.
  Status tag_value(const TagSpec& spec, std::size_t& variant) {
    int c = skip_whitespace();
    if (c == kEnd) return fail(peek_error(Code::EofWhileParsingValue));
    if (c != '"') return fail(invalid_type_here("variant identifier"));
    ++i_;
    std::string name;
    if (auto st = string_body(name); !st) return st;
    auto it = std::find(spec.variants.begin(), spec.variants.end(), name);
    if (it == spec.variants.end()) return fail(positioned(unknown_variant(name, spec.variants)));
    variant = static_cast<std::size_t>(it - spec.variants.begin());
    return {};
  }

  // A value of the wrong kind where a string was wanted: scalars are read so the
  // refusal can name them; an array or object is named without being read.
  Error invalid_type_here(std::string_view expected) {
    int c = peek();
    if (c == '[') return positioned(invalid_type(Value(Array{}), expected));
    if (c == '{') return positioned(invalid_type(Value(Object{}), expected));
    if (c == 'n' || c == 't' || c == 'f' || c == '-' || c == '"' || is_digit(c)) {
      Value found;
      if (auto st = parse_value(found); !st) return std::move(st.error());
      return positioned(invalid_type(found, expected));
    }
    return peek_error(Code::ExpectedSomeValue);
  }

  Status tagged_object(const TagSpec& spec, Envelope& env) {
    Object rest;
    bool first = true;
    bool tagged = false;
    std::string key;
    for (;;) {
      auto more = next_key(first, key);
      if (!more) return fail(std::move(more.error()));
      if (!*more) break;
      if (key == spec.tag_member) {
        if (tagged) return fail(duplicate_field(spec.tag_member));
        if (auto st = colon(); !st) return st;
        if (auto st = tag_value(spec, env.variant); !st) return st;
        tagged = true;
        continue;
      }
      if (auto st = colon(); !st) return st;
      note_repeat(static_cast<std::size_t>(doc_.remaining_depth_) % names_.size(), rest, key);
      rest.push_back(Member{std::move(key), Value{}});
      if (auto st = parse_value(rest.back().value); !st) return st;
    }
    if (!tagged) return fail(missing_field(spec.tag_member));
    env.rest = std::move(rest);
    return {};
  }

  Status tagged_array(const TagSpec& spec, Envelope& env) {
    bool first = true;
    auto more = next_element(first);
    if (!more) return fail(std::move(more.error()));
    if (!*more) return fail(missing_field(spec.tag_member));
    if (auto st = tag_value(spec, env.variant); !st) return st;
    Array rest;
    if (auto st = array_items(rest, false); !st) return st;
    env.rest = std::move(rest);
    return {};
  }

  Document& doc_;
  std::string_view s_;
  std::size_t& i_;
  std::array<std::size_t, 128> widths_{};
  std::array<MemberNames, 128> names_{};
};

std::expected<Value, Error> Document::value() { return Parser(*this).value(); }

std::expected<Envelope, Error> Document::envelope(const TagSpec& spec) { return Parser(*this).envelope(spec); }

Status Document::end() { return Parser(*this).end(); }

Status Document::members_once() const {
  if (repeated_) return std::unexpected(duplicate_field(*repeated_));
  return {};
}

std::expected<Value, Error> parse(std::string_view text) {
  Document doc(text);
  auto value = doc.value();
  if (!value) return value;
  if (auto st = doc.end(); !st) return std::unexpected(std::move(st.error()));
  if (auto st = doc.members_once(); !st) return std::unexpected(std::move(st.error()));
  return value;
}

}  // namespace zizo::api::json
