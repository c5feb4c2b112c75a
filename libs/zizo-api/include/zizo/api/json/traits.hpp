#pragma once
// How the JSON writer and reader see a C++ type.
//
// Record: a struct described with BOOST_DESCRIBE_STRUCT. Its public members are its
// JSON members in declaration order; a trailing underscore is dropped from the wire
// name (`template_` is "template"). Optional static members tune it:
//   json_name          name in refusal texts ("struct ReportForm"); needed to read it
//   json_deny_unknown  refuse members it does not know (default: skip them)
//   json_omit_empty    members left out of the written object when none or empty
//   json_defaulted     members that keep their default value when missing
//   json_wire_names    {C++ name, wire name} pairs for the rare member whose
//                      wire name is not snake_case ("investigationIds")
//
// TaggedUnion: a struct deriving from std::variant of records, with static members
// json_name ("Command") and json_tag (the tag member, "command"), and optionally
// json_deny_unknown for all its variants, and json_null_word for how refusals
// within it call a JSON null ("unit value" where a family words it so; "null"
// elsewhere). Each alternative is a record with
// static members `tag` (its wire name) and `json_name` (its name after "Command::").
// An alternative without members is a unit variant: whatever stands beside the
// tag is ignored.
//
// WordEnum: an enum described with BOOST_DESCRIBE_ENUM, written as the snake_case
// form of its enumerator (AllowChanges is "allow_changes"), or as the enumerator's
// own name where kWordsAsDeclared<E> is specialised to true.

#include <boost/describe.hpp>
#include <boost/mp11.hpp>

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace zizo::api::json {

namespace detail {
template <class... Ts>
std::variant<Ts...> variant_of(const std::variant<Ts...>&);

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class T>
inline constexpr bool kIsVector = false;
template <class T, class A>
inline constexpr bool kIsVector<std::vector<T, A>> = true;

template <class T>
inline constexpr bool kIsStringMap = false;
template <class T, class C, class A>
inline constexpr bool kIsStringMap<std::map<std::string, T, C, A>> = true;

template <class T>
inline constexpr bool kIsPair = false;
template <class A, class B>
inline constexpr bool kIsPair<std::pair<A, B>> = true;

template <class T>
inline constexpr bool kAlwaysFalse = false;
}  // namespace detail

template <class T>
concept TaggedUnion = requires(const T& t) {
  { T::json_tag } -> std::convertible_to<std::string_view>;
  detail::variant_of(t);
};

template <TaggedUnion U>
using VariantOf = decltype(detail::variant_of(std::declval<const U&>()));

template <class T>
concept Record = std::is_class_v<T> && boost::describe::has_describe_members<T>::value && !TaggedUnion<T>;

template <class E>
concept WordEnum = std::is_enum_v<E> && boost::describe::has_describe_enumerators<E>::value;

template <Record T>
using MembersOf = boost::describe::describe_members<T, boost::describe::mod_public>;

template <Record T>
inline constexpr std::size_t kMemberCount = boost::mp11::mp_size<MembersOf<T>>::value;

// The wire name of a described member: its C++ name less one trailing underscore.
constexpr std::string_view wire_name(std::string_view cpp_name) {
  if (!cpp_name.empty() && cpp_name.back() == '_') cpp_name.remove_suffix(1);
  return cpp_name;
}

// The wire name of a member of T: renamed by T::json_wire_names, else wire_name.
template <Record T>
constexpr std::string_view member_wire_name(std::string_view cpp_name) {
  if constexpr (requires { T::json_wire_names; }) {
    for (const auto& [member, wire] : T::json_wire_names)
      if (member == cpp_name) return wire;
  }
  return wire_name(cpp_name);
}

template <Record T>
const std::array<std::string_view, kMemberCount<T>>& member_names() {
  static const auto names = [] {
    std::array<std::string_view, kMemberCount<T>> out{};
    std::size_t i = 0;
    boost::mp11::mp_for_each<MembersOf<T>>([&](auto member) { out[i++] = member_wire_name<T>(member.name); });
    return out;
  }();
  return names;
}

namespace detail {
std::string snake_case(std::string_view camel);

template <std::size_t N>
constexpr bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}
}  // namespace detail

template <Record T>
constexpr bool deny_unknown() {
  if constexpr (requires { T::json_deny_unknown; }) {
    return T::json_deny_unknown;
  } else {
    return false;
  }
}

template <Record T>
bool omitted_when_empty(std::string_view member) {
  if constexpr (requires { T::json_omit_empty; }) {
    return detail::listed(T::json_omit_empty, member);
  } else {
    return false;
  }
}

template <Record T>
bool defaulted(std::string_view member) {
  if constexpr (requires { T::json_defaulted; }) {
    return detail::listed(T::json_defaulted, member);
  } else {
    return false;
  }
}

// Specialise to true for an enum whose wire words are its enumerator names as
// written ("SignedOut"), for wire contracts that name things that way.
template <WordEnum E>
inline constexpr bool kWordsAsDeclared = false;

// Specialise to true for an enum read only from its word as a JSON string, never
// from the one-member object form.
template <WordEnum E>
inline constexpr bool kWordsOnly = false;

template <WordEnum E>
inline constexpr std::size_t kWordCount = boost::mp11::mp_size<boost::describe::describe_enumerators<E>>::value;

// The wire words of an enum, in declaration order, and its enumerators beside them.
template <WordEnum E>
struct Words {
  std::array<std::string, kWordCount<E>> text;
  std::array<std::string_view, kWordCount<E>> views;
  std::array<E, kWordCount<E>> values;
};

template <WordEnum E>
const Words<E>& words() {
  // Filled in place, once: the views point into the table's own texts.
  static Words<E> table;
  static const bool filled = [] {
    std::size_t i = 0;
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto e) {
      table.text[i] = kWordsAsDeclared<E> ? std::string(e.name) : detail::snake_case(e.name);
      table.views[i] = table.text[i];
      table.values[i] = e.value;
      ++i;
    });
    return true;
  }();
  (void)filled;
  return table;
}

template <WordEnum E>
std::string_view word_of(E value) {
  const auto& table = words<E>();
  for (std::size_t i = 0; i < table.values.size(); ++i)
    if (table.values[i] == value) return table.views[i];
  return {};
}

namespace detail {
template <class V>
struct TagsOf;
template <class... Ts>
struct TagsOf<std::variant<Ts...>> {
  static constexpr std::array<std::string_view, sizeof...(Ts)> value{Ts::tag...};
};
}  // namespace detail

// The wire names of a tagged union's variants, in declaration order.
template <TaggedUnion U>
constexpr const auto& variant_tags() {
  return detail::TagsOf<VariantOf<U>>::value;
}

// How refusals within a tagged union call a JSON null it meets.
template <TaggedUnion U>
constexpr std::string_view null_word() {
  if constexpr (requires { U::json_null_word; }) {
    return U::json_null_word;
  } else {
    return "null";
  }
}

template <TaggedUnion U>
constexpr bool deny_unknown_in_variants() {
  if constexpr (requires { U::json_deny_unknown; }) {
    return U::json_deny_unknown;
  } else {
    return false;
  }
}

}  // namespace zizo::api::json
