#pragma once
// The JSON writer. Records are written in declaration order, tagged unions with
// their tag member first, generic values (json::Value) and string maps with their
// members in ascending byte order of the names, recursively. Numbers are integers,
// the shortest round-trip decimal of a double, or a Decimal's exact digits; strings escape only '"', '\' and control
// characters. Compact by default; the pretty form indents by two spaces.
// Stored JSON (RawJson) is written as it was stored.

#include "zizo/api/json/raw.hpp"
#include "zizo/api/json/traits.hpp"
#include "zizo/api/json/value.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace zizo::api::json {

// Low-level output; commas, colons and indentation are placed by the writer.
class Writer {
 public:
  explicit Writer(bool pretty = false) : pretty_(pretty) {}

  void null();
  void boolean(bool b);
  void integer(std::int64_t n);
  void unsigned_integer(std::uint64_t n);
  void number(double d);  // a non-finite double is written as null
  void decimal(const Decimal& d);
  void string(std::string_view s);
  void raw(const RawJson& stored);  // as stored, also in the pretty form

  void begin_object();
  void key(std::string_view name);
  // `name` as key(name) writes it; `quoted` is its compact form made once
  // beforehand ("\"name\":"), which records use to skip quoting every time.
  void key(std::string_view name, std::string_view quoted);
  void end_object();
  void begin_array();
  void end_array();

  void value(const Value& v);  // members sorted by name, recursively

  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent(std::size_t depth);

  std::string out_;
  bool pretty_;
  bool after_key_ = false;
  bool comma_ = false;     // the open object or array already holds an item
  std::size_t depth_ = 0;  // open objects and arrays
};

// Appends `s` as a quoted JSON string.
void append_quoted(std::string& out, std::string_view s);

template <class T>
void write(Writer& w, const T& value);

namespace detail {

template <class T>
bool is_empty_member(const T& value) {
  if constexpr (kIsOptional<T>) {
    return !value.has_value();
  } else if constexpr (requires { value.empty(); }) {
    return value.empty();
  } else {
    return false;
  }
}

// The compact key of each member of T: its wire name quoted, then ':'.
template <Record T>
const std::array<std::string, kMemberCount<T>>& member_keys() {
  static const auto keys = [] {
    std::array<std::string, kMemberCount<T>> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
      append_quoted(out[i], member_names<T>()[i]);
      out[i] += ':';
    }
    return out;
  }();
  return keys;
}

template <Record T>
void write_members(Writer& w, const T& record) {
  const auto& names = member_names<T>();
  const auto& keys = member_keys<T>();
  std::size_t index = 0;
  boost::mp11::mp_for_each<MembersOf<T>>([&](auto member) {
    const auto& field = record.*member.pointer;
    std::size_t i = index++;
    if (omitted_when_empty<T>(names[i]) && is_empty_member(field)) return;
    w.key(names[i], keys[i]);
    write(w, field);
  });
}

}  // namespace detail

template <class T>
void write(Writer& w, const T& value) {
  if constexpr (std::is_same_v<T, Value>) {
    w.value(value);
  } else if constexpr (std::is_same_v<T, RawJson>) {
    w.raw(value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.string(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.integer(value);
  } else if constexpr (std::is_integral_v<T>) {
    w.unsigned_integer(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.number(static_cast<double>(value));
  } else if constexpr (detail::kIsOptional<T>) {
    if (value) {
      write(w, *value);
    } else {
      w.null();
    }
  } else if constexpr (WordEnum<T>) {
    w.string(word_of(value));
  } else if constexpr (detail::kIsStringMap<T>) {
    w.begin_object();
    for (const auto& [name, item] : value) {
      w.key(name);
      write(w, item);
    }
    w.end_object();
  } else if constexpr (detail::kIsPair<T>) {
    w.begin_array();
    write(w, value.first);
    write(w, value.second);
    w.end_array();
  } else if constexpr (TaggedUnion<T>) {
    std::visit(
        [&](const auto& alternative) {
          w.begin_object();
          w.key(T::json_tag);
          w.string(std::remove_cvref_t<decltype(alternative)>::tag);
          detail::write_members(w, alternative);
          w.end_object();
        },
        static_cast<const VariantOf<T>&>(value));
  } else if constexpr (Record<T>) {
    w.begin_object();
    detail::write_members(w, value);
    w.end_object();
  } else if constexpr (requires {
                         value.begin();
                         value.end();
                       }) {
    w.begin_array();
    for (const auto& item : value) write(w, item);
    w.end_array();
  } else {
    static_assert(detail::kAlwaysFalse<T>, "no JSON form for this type");
  }
}

template <class T>
std::string to_json(const T& value) {
  Writer w;
  write(w, value);
  return w.take();
}

template <class T>
std::string to_json_pretty(const T& value) {
  Writer w(true);
  write(w, value);
  return w.take();
}

}  // namespace zizo::api::json
