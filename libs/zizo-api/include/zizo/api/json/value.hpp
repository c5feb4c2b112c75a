#pragma once
// A JSON value as the reader holds it before typing it, and as generic maps are
// built for writing: members keep their order and repeats, numbers stay unsigned,
// signed or decimal as they were written, each exactly.

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zizo::api::json {

struct Member;
class Value;

// A number with a fraction or an exponent, or a whole number past 64 bits, as
// the exact decimal it writes (number_text.hpp's decimal_text): it reaches a
// database or another reader as it was written, never rounded through a
// double on the way. Equal texts are equal numbers (the sign of zero aside).
class Decimal {
 public:
  // The number a JSON number's text writes, exactly.
  static Decimal of_text(std::string_view json_number);
  // A finite double's own number, as float_text writes it.
  static Decimal of(double finite);

  const std::string& text() const { return text_; }
  // The nearest double, for readers that take one.
  double to_double() const;

  bool operator==(const Decimal&) const = default;

 private:
  explicit Decimal(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

using Array = std::vector<Value>;
using Object = std::vector<Member>;

class Value {
 public:
  using Null = std::monostate;
  // A whole number is held unsigned when it is 0 or more and signed only when negative,
  // the way the reader sees numbers; any other number is a Decimal.
  using Data = std::variant<Null, bool, std::uint64_t, std::int64_t, Decimal, std::string, Array, Object>;

  Value() = default;
  Value(std::nullptr_t);
  Value(bool b);
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value(I i);
  // A non-finite double has no JSON form: it is null.
  Value(double d);
  Value(Decimal d);
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);
  Value(Array a);
  Value(Object o);

  bool is_null() const { return std::holds_alternative<Null>(data_); }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&data_);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&data_);
  }
  const Data& data() const { return data_; }

  // The value of the first member of that name, when this is an object.
  const Value* find(std::string_view key) const;

  bool operator==(const Value& other) const;

 private:
  Data data_;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member& other) const = default;
};

// Defined once Member is complete: building the variant needs its destructor.
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : data_(b) {}
inline Value::Value(double d) {
  if (std::isfinite(d)) data_ = Decimal::of(d);
}
inline Value::Value(Decimal d) : data_(std::move(d)) {}
inline Value::Value(std::string s) : data_(std::move(s)) {}
inline Value::Value(std::string_view s) : data_(std::string(s)) {}
inline Value::Value(const char* s) : data_(std::string(s)) {}
inline Value::Value(Array a) : data_(std::move(a)) {}
inline Value::Value(Object o) : data_(std::move(o)) {}

template <std::integral I>
requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value::Value(I i) {
  if constexpr (std::is_signed_v<I>) {
    if (i < 0) {
      data_ = static_cast<std::int64_t>(i);
      return;
    }
  }
  data_ = static_cast<std::uint64_t>(i);
}

// The value, or null when there is none.
template <class T>
Value or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return Value(*value);
}

}  // namespace zizo::api::json
