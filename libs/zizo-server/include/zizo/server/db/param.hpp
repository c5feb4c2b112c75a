#pragma once
// Query parameters: always text with an explicit type, so the server never has
// to guess and outside input never becomes SQL.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zizo::server::db {

// Type OIDs of the built-in types we bind.
enum class Type : unsigned {
  Unknown = 0,
  Bool = 16,
  Bytea = 17,
  Int8 = 20,
  Int2 = 21,
  Int4 = 23,
  Text = 25,
  Json = 114,
  Float8 = 701,
  Date = 1082,
  Timestamptz = 1184,
  Numeric = 1700,
  Uuid = 2950,
  Jsonb = 3802,
  TextArray = 1009,
  Int8Array = 1016,
  UuidArray = 2951,
};

struct Param {
  std::optional<std::string> text;  // nothing is SQL null
  Type type = Type::Unknown;
};

// A value in its text form with the type it must be read as.
inline Param typed(std::string text, Type type) { return Param{std::move(text), type}; }
inline Param uuid(std::string text) { return typed(std::move(text), Type::Uuid); }
inline Param json(std::string text) { return typed(std::move(text), Type::Json); }
inline Param jsonb(std::string text) { return typed(std::move(text), Type::Jsonb); }
inline Param timestamptz(std::string text) { return typed(std::move(text), Type::Timestamptz); }
inline Param date(std::string text) { return typed(std::move(text), Type::Date); }
inline Param numeric(std::string text) { return typed(std::move(text), Type::Numeric); }
inline Param null(Type type = Type::Unknown) { return Param{std::nullopt, type}; }
Param bytea(std::string_view bytes);

inline Param to_param(Param p) { return p; }
inline Param to_param(std::string_view v) { return Param{std::string(v), Type::Text}; }
inline Param to_param(const std::string& v) { return Param{v, Type::Text}; }
inline Param to_param(const char* v) { return Param{std::string(v), Type::Text}; }
inline Param to_param(std::nullptr_t) { return null(); }
inline Param to_param(bool v) { return Param{v ? "t" : "f", Type::Bool}; }
Param to_param(double v);
// Arrays, for statements that take a whole list in one parameter
// (`= any($1)`, `unnest($1::bigint[], $2::text[])`).
Param to_param(std::span<const std::int64_t> values);  // bigint[]
Param to_param(std::span<const std::string> values);   // text[]
inline Param to_param(const std::vector<std::int64_t>& values) {
  return to_param(std::span<const std::int64_t>(values));
}
inline Param to_param(const std::vector<std::string>& values) { return to_param(std::span<const std::string>(values)); }
// uuid[]; each element is quoted, so a text that is no UUID fails the
// statement rather than changing the array.
inline Param uuid_array(std::span<const std::string> values) {
  auto param = to_param(values);
  param.type = Type::UuidArray;
  return param;
}

template <class T>
requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)Param to_param(T v) {
  constexpr Type type = sizeof(T) <= 2 ? Type::Int2 : sizeof(T) <= 4 && std::is_signed_v<T> ? Type::Int4 : Type::Int8;
  return Param{std::to_string(v), type};
}

template <class T>
Param to_param(const std::optional<T>& v) {
  if (v) return to_param(*v);
  Param p = to_param(T{});
  p.text.reset();
  return p;
}

}  // namespace zizo::server::db
