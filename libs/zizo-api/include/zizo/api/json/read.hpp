#pragma once
// The strict typed JSON reader.
//
// `read<T>(text)` reads a whole text. For a tagged union the envelope is read as
// the text streams by, so its faults (bad JSON, a missing, repeated or unknown tag,
// a body that is neither object nor array, trailing characters) carry
// "at line L column C"; the variant's members are then read from the parsed values
// and their faults carry no position. Any other T is parsed whole first: syntax
// faults carry a position, faults in its members do not. A text in which any
// object names a member twice is refused ("duplicate field `x`"), a record's
// own members in their reading order, any other repeat after. `from_value<T>(value)`
// reads values already parsed.
//
// Rules, the same at every level:
// - a record is an object whose members are matched by exact name; a member given
//   twice is refused before its value is looked at; an unknown member is skipped
//   or refused as the record says; values are read in the order written, so the
//   first bad one is reported; then the first missing required member in
//   declaration order is reported. A record may also be an array of all its
//   members in declaration order.
// - std::optional: absent or null is none. Texts, booleans and numbers take only
//   their own JSON kind; integers refuse fractions and exponents and check range.
// - a word enum is its word, or (unless kWordsOnly) an object with that word as
//   its single member whose value is null or {}.
// - a nested tagged union's tag may also be the variant's number.
// - a tagged union with json_null_word calls a null it meets, at any depth
//   within it, by that word in refusals ("invalid type: unit value, ...").
// - std::pair is an array of exactly its two values ("a tuple of size 2").

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/error.hpp"
#include "zizo/api/json/traits.hpp"
#include "zizo/api/json/value.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zizo::api::json {

namespace detail {

template <class T>
Status read_value(Value& v, T& out);

inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

// How a record is named in refusals: "struct ReportForm" or, for the variant of a
// tagged union, "struct variant Command::Help".
struct Shape {
  std::string_view owner;  // empty for a plain record
  std::string_view name;
  bool deny_unknown = false;
  bool unit = false;  // a variant without members ignores whatever stands beside its tag

  std::string text() const {
    if (owner.empty()) return "struct " + std::string(name);
    return "struct variant " + std::string(owner) + "::" + std::string(name);
  }
};

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_signed_v<T>) {
    switch (sizeof(T)) {
      case 1:
        return "i8";
      case 2:
        return "i16";
      case 4:
        return "i32";
      default:
        return "i64";
    }
  } else {
    switch (sizeof(T)) {
      case 1:
        return "u8";
      case 2:
        return "u16";
      case 4:
        return "u32";
      default:
        return "u64";
    }
  }
}

template <class T>
Status read_integer(Value& v, T& out) {
  if (const auto* u = v.get_if<std::uint64_t>()) {
    if (!std::in_range<T>(*u)) return fail(invalid_value(v, integer_name<T>()));
    out = static_cast<T>(*u);
    return {};
  }
  if (const auto* s = v.get_if<std::int64_t>()) {
    if (!std::in_range<T>(*s)) return fail(invalid_value(v, integer_name<T>()));
    out = static_cast<T>(*s);
    return {};
  }
  return fail(invalid_type(v, integer_name<T>()));
}

template <class T>
Status read_float(Value& v, T& out) {
  if (const auto* d = v.get_if<Decimal>()) {
    out = static_cast<T>(d->to_double());
  } else if (const auto* u = v.get_if<std::uint64_t>()) {
    out = static_cast<T>(*u);
  } else if (const auto* s = v.get_if<std::int64_t>()) {
    out = static_cast<T>(*s);
  } else {
    return fail(invalid_type(v, sizeof(T) == 4 ? "f32" : "f64"));
  }
  return {};
}

template <Record T, class F>
Status with_member(T& record, std::size_t index, F&& f) {
  if constexpr (kMemberCount<T> == 0) {
    return {};
  } else {
    return boost::mp11::mp_with_index<kMemberCount<T>>(index, [&](auto i) -> Status {
      using D = boost::mp11::mp_at_c<MembersOf<T>, decltype(i)::value>;
      return f(record.*D::pointer);
    });
  }
}

template <Record T>
bool may_be_missing(T& record, std::size_t index) {
  if (defaulted<T>(member_names<T>()[index])) return true;
  bool optional = false;
  (void)with_member(record, index, [&](auto& field) -> Status {
    if constexpr (kIsOptional<std::remove_cvref_t<decltype(field)>>) {
      field.reset();
      optional = true;
    }
    return {};
  });
  return optional;
}

template <Record T>
Status read_record(Value& v, T& out, const Shape& shape) {
  constexpr std::size_t kCount = kMemberCount<T>;
  const auto& names = member_names<T>();
  if (auto* members = v.get_if<Object>()) {
    std::array<bool, kCount> seen{};
    for (Member& m : *members) {
      std::size_t index = 0;
      while (index < kCount && names[index] != m.key) ++index;
      if (index == kCount) {
        if (shape.deny_unknown && !shape.unit) return fail(unknown_field(m.key, names));
        continue;
      }
      if (seen[index]) return fail(duplicate_field(names[index]));
      seen[index] = true;
      if (auto st = with_member(out, index, [&](auto& field) { return read_value(m.value, field); }); !st) return st;
    }
    for (std::size_t index = 0; index < kCount; ++index)
      if (!seen[index] && !may_be_missing(out, index)) return fail(missing_field(names[index]));
    return {};
  }
  if (auto* items = v.get_if<Array>()) {
    for (std::size_t index = 0; index < kCount; ++index) {
      if (index >= items->size()) {
        if (defaulted<T>(names[index])) continue;
        return fail(invalid_length(index, with_elements(shape.text(), kCount)));
      }
      if (auto st = with_member(out, index, [&](auto& field) { return read_value((*items)[index], field); }); !st)
        return st;
    }
    if (items->size() > kCount) return fail(invalid_length(items->size(), elements_in_sequence(kCount)));
    return {};
  }
  return fail(invalid_type(v, shape.text()));
}

template <Record T>
Shape record_shape() {
  static_assert(
      requires { T::json_name; }, "a record read from JSON names itself with json_name");
  return Shape{{}, T::json_name, deny_unknown<T>(), false};
}

template <WordEnum E>
Status read_word_enum(Value& v, E& out) {
  const auto& table = words<E>();
  const std::string* word = v.get_if<std::string>();
  Value* unit = nullptr;
  if (auto* members = v.get_if<Object>(); members && !kWordsOnly<E>) {
    if (members->size() != 1) return fail(invalid_value(v, "map with a single key"));
    word = &members->front().key;
    unit = &members->front().value;
  } else if (!word) {
    return fail(invalid_type(v, kWordsOnly<E> ? "a string" : "string or map"));
  }
  std::size_t index = 0;
  while (index < table.views.size() && table.views[index] != *word) ++index;
  if (index == table.views.size()) return fail(unknown_variant(*word, table.views));
  if (unit && !unit->is_null()) {
    const auto* inner = unit->get_if<Object>();
    if (!inner || !inner->empty()) return fail(invalid_type(*unit, "unit"));
  }
  out = table.values[index];
  return {};
}

// Takes the tag out of a parsed tagged union, leaving the rest in `v`.
std::expected<std::size_t, Error> take_tag(Value& v, const TagSpec& spec);

template <TaggedUnion U>
TagSpec tag_spec() {
  return TagSpec{U::json_name, U::json_tag, variant_tags<U>()};
}

template <TaggedUnion U>
Status read_variant(std::size_t index, Value& rest, U& out) {
  using Variants = VariantOf<U>;
  return boost::mp11::mp_with_index<std::variant_size_v<Variants>>(index, [&](auto i) -> Status {
    using Alternative = std::variant_alternative_t<decltype(i)::value, Variants>;
    Alternative alternative{};
    Shape shape{U::json_name, Alternative::json_name, deny_unknown_in_variants<U>(), kMemberCount<Alternative> == 0};
    if (auto st = read_record(rest, alternative, shape); !st) return st;
    out.template emplace<decltype(i)::value>(std::move(alternative));
    return {};
  });
}

template <class T>
Status read_value(Value& v, T& out) {
  if constexpr (std::is_same_v<T, Value>) {
    out = std::move(v);
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    auto* s = v.get_if<std::string>();
    if (!s) return fail(invalid_type(v, "a string"));
    out = std::move(*s);
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    const auto* b = v.get_if<bool>();
    if (!b) return fail(invalid_type(v, "a boolean"));
    out = *b;
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    return read_integer(v, out);
  } else if constexpr (std::is_floating_point_v<T>) {
    return read_float(v, out);
  } else if constexpr (kIsOptional<T>) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    return read_value(v, out.emplace());
  } else if constexpr (kIsVector<T>) {
    auto* items = v.get_if<Array>();
    if (!items) return fail(invalid_type(v, "a sequence"));
    out.clear();
    out.reserve(items->size());
    for (Value& item : *items)
      if (auto st = read_value(item, out.emplace_back()); !st) return st;
    return {};
  } else if constexpr (kIsPair<T>) {
    auto* items = v.get_if<Array>();
    if (!items) return fail(invalid_type(v, "a tuple of size 2"));
    if (items->size() < 2) return fail(invalid_length(items->size(), "a tuple of size 2"));
    if (auto st = read_value((*items)[0], out.first); !st) return st;
    if (auto st = read_value((*items)[1], out.second); !st) return st;
    if (items->size() > 2) return fail(invalid_length(items->size(), elements_in_sequence(2)));
    return {};
  } else if constexpr (kIsStringMap<T>) {
    auto* members = v.get_if<Object>();
    if (!members) return fail(invalid_type(v, "a map"));
    out.clear();
    for (Member& m : *members) {
      typename T::mapped_type item{};
      if (auto st = read_value(m.value, item); !st) return st;
      out.insert_or_assign(std::move(m.key), std::move(item));
    }
    return {};
  } else if constexpr (WordEnum<T>) {
    return read_word_enum(v, out);
  } else if constexpr (TaggedUnion<T>) {
    auto index = take_tag(v, tag_spec<T>());
    Status st = index ? read_variant(*index, v, out) : fail(std::move(index.error()));
    if (!st && null_word<T>() != "null") return fail(null_worded(std::move(st.error()), null_word<T>()));
    return st;
  } else if constexpr (Record<T>) {
    return read_record(v, out, record_shape<T>());
  } else {
    static_assert(kAlwaysFalse<T>, "no JSON reader for this type");
  }
}

}  // namespace detail

template <class T>
std::expected<T, Error> from_value(Value v) {
  T out{};
  if (auto st = detail::read_value(v, out); !st) return std::unexpected(std::move(st.error()));
  return out;
}

template <class T>
std::expected<T, Error> read(std::string_view text) {
  Document doc(text);
  T out{};
  if constexpr (TaggedUnion<T>) {
    auto envelope = doc.envelope(detail::tag_spec<T>());
    if (!envelope) return std::unexpected(std::move(envelope.error()));
    if (auto st = detail::read_variant(envelope->variant, envelope->rest, out); !st)
      return std::unexpected(std::move(st.error()));
  } else {
    auto value = doc.value();
    if (!value) return std::unexpected(std::move(value.error()));
    if (auto st = detail::read_value(*value, out); !st) return std::unexpected(std::move(st.error()));
  }
  if (auto st = doc.end(); !st) return std::unexpected(std::move(st.error()));
  // A record refuses its own repeated member in reading order, above; a
  // repeat anywhere else (a generic value, a map, a member skipped as
  // unknown) is refused once everything else has read.
  if (auto st = doc.members_once(); !st) return std::unexpected(std::move(st.error()));
  return out;
}

}  // namespace zizo::api::json
