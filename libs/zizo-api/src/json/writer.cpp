/*
 * Writes JSON text into a string, either compact or indented by two spaces a level. Every value
 * and key goes through before_value first, which places commas and line breaks from three shared
 * pieces of state: the depth, whether the current container already has an item, and whether a key
 * has just been written. Calls must therefore nest properly, with each key followed by exactly one
 * value. Strings are escaped by append_quoted, which copies plain stretches whole.
 */
#include "zizo/api/json/write.hpp"

#include "zizo/api/json/number_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <variant>

namespace zizo::api::json {

namespace {

template <class N>
void append_integer(std::string& out, N n) {
  // The longest 64-bit integers take 20 characters, sign included, so to_chars has room.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n);
  out.append(buffer, end);
}

// The first byte at or after `i` that a JSON string must escape, or s.size().
// Eight bytes are looked at in one word: a desk answer is mostly plain text.
std::size_t plain_end(std::string_view s, std::size_t i) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t x;
    // memcpy reads the word at any alignment.
    std::memcpy(&x, s.data() + i, 8);
    std::uint64_t quote = x ^ (kOnes * '"');
    std::uint64_t backslash = x ^ (kOnes * '\\');
    // High bits set exactly when some byte is below 0x20, a quote or a backslash.
    std::uint64_t special = ((x - kOnes * 0x20) & ~x) | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash);
    // The word only tells that such a byte is among the eight; i stays at its start and the loop
    // below finds the exact place.
    if (special & kHighs) break;
  }
  for (; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\') break;
  }
  return i;
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Start of the stretch not yet copied; everything before it is already in out.
  std::size_t plain = 0;
  for (std::size_t i = plain_end(s, 0); i < s.size(); i = plain_end(s, plain)) {
    auto c = static_cast<unsigned char>(s[i]);
    out.append(s, plain, i - plain);
    plain = i + 1;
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
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s, plain);
  out += '"';
}

void Writer::newline_indent(std::size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

// For {"a":1,"b":2} the key a finds no item yet and sets comma_, the value 1 just clears
// after_key_, and the key b writes the comma.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A value at the top level has no neighbours and needs neither comma nor line break.
  if (depth_ == 0) return;
  if (comma_) out_ += ',';
  comma_ = true;
  if (pretty_) newline_indent(depth_);
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::integer(std::int64_t n) {
  before_value();
  append_integer(out_, n);
}

void Writer::unsigned_integer(std::uint64_t n) {
  before_value();
  append_integer(out_, n);
}

void Writer::number(double d) {
  before_value();
  // JSON has no form for NaN or the infinities.
  if (!std::isfinite(d)) {
    out_ += "null";
    return;
  }
  append_float_text(out_, d);
}

void Writer::decimal(const Decimal& d) {
  before_value();
  // The text is written as it stands, so digits beyond the precision of a double survive.
  out_ += d.text();
}

void Writer::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

void Writer::raw(const RawJson& stored) {
  before_value();
  // Stored text goes in unchanged, so it is not indented even in pretty mode.
  out_ += stored.text();
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  ++depth_;
  comma_ = false;
}

void Writer::key(std::string_view name) {
  before_value();
  append_quoted(out_, name);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

// In compact mode quoted is written in place of the name, so it must already hold the quotes, the
// escapes and the colon. Pretty mode needs a space after the colon and builds the key from name.
void Writer::key(std::string_view name, std::string_view quoted) {
  if (pretty_) return key(name);
  before_value();
  out_ += quoted;
  after_key_ = true;
}

void Writer::end_object() {
  // Read before comma_ is set again below. An empty object stays "{}" in pretty mode too.
  bool had_items = comma_;
  --depth_;
  if (pretty_ && had_items) newline_indent(depth_);
  out_ += '}';
  // One flag serves all levels: the container just closed is itself an item of the one around it,
  // so a comma is due before the next.
  comma_ = true;
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  ++depth_;
  comma_ = false;
}

void Writer::end_array() {
  bool had_items = comma_;
  --depth_;
  if (pretty_ && had_items) newline_indent(depth_);
  out_ += ']';
  comma_ = true;
}

void Writer::value(const Value& v) {
  struct Visit {
    Writer& w;
    void operator()(const Value::Null&) const { w.null(); }
    void operator()(bool b) const { w.boolean(b); }
    void operator()(std::uint64_t n) const { w.unsigned_integer(n); }
    void operator()(std::int64_t n) const { w.integer(n); }
    void operator()(const Decimal& d) const { w.decimal(d); }
    void operator()(const std::string& s) const { w.string(s); }
    void operator()(const Array& items) const {
      w.begin_array();
      for (const auto& item : items) w.value(item);
      w.end_array();
    }
    void operator()(const Object& members) const {
      std::vector<const Member*> sorted;
      sorted.reserve(members.size());
      for (const auto& m : members) sorted.push_back(&m);
      // Members come out in key order whatever order they were read in; the stable sort keeps
      // equal keys in their given order. Sorting pointers leaves the Value itself untouched.
      std::stable_sort(sorted.begin(), sorted.end(), [](const Member* a, const Member* b) { return a->key < b->key; });
      w.begin_object();
      for (const Member* m : sorted) {
        w.key(m->key);
        w.value(m->value);
      }
      w.end_object();
    }
  };
  std::visit(Visit{*this}, v.data());
}

}  // namespace zizo::api::json
