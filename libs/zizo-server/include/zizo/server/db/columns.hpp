#pragma once
// Reading one column of a result into a typed member: which column types each
// member type takes, and the readers of their text. Result::as<Row>() uses these;
// handlers name only their row structs.

#include "zizo/server/db/error.hpp"

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace zizo::server::db {

// An amount of money stored as naira in a `numeric` column, read as exact kobo:
// the amount times 100, a third decimal of 5 or more rounding away from zero,
// no floating point on the way.
struct Naira {
  std::int64_t kobo = 0;
  auto operator<=>(const Naira&) const = default;
};

namespace detail {

// The member types a row may hold (each also as std::optional for nullable columns).
enum class MemberKind { Text, Int64, Int32, Bool, Double, Naira };

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class T>
constexpr MemberKind member_kind() {
  if constexpr (kIsOptional<T>) {
    return member_kind<typename T::value_type>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return MemberKind::Text;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return MemberKind::Int64;
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return MemberKind::Int32;
  } else if constexpr (std::is_same_v<T, bool>) {
    return MemberKind::Bool;
  } else if constexpr (std::is_same_v<T, double>) {
    return MemberKind::Double;
  } else if constexpr (std::is_same_v<T, Naira>) {
    return MemberKind::Naira;
  } else {
    static_assert(!sizeof(T),
                  "a row member is std::string, std::int64_t, std::int32_t, bool, double or db::Naira, "
                  "or std::optional of one");
  }
}

// Whether a column of that type OID may be read into that kind of member.
bool column_fits(unsigned type, MemberKind kind);
// "bigint", "numeric", ... for refusal texts.
std::string type_name(unsigned type);
std::string_view kind_name(MemberKind kind);

// The text of a cell that is not null, read into the member.
std::expected<void, DbError> read_text(std::string_view column, std::string_view text, std::string& out);
std::expected<void, DbError> read_text(std::string_view column, std::string_view text, std::int64_t& out);
std::expected<void, DbError> read_text(std::string_view column, std::string_view text, std::int32_t& out);
std::expected<void, DbError> read_text(std::string_view column, std::string_view text, bool& out);
std::expected<void, DbError> read_text(std::string_view column, std::string_view text, double& out);
std::expected<void, DbError> read_text(std::string_view column, std::string_view text, Naira& out);

DbError mapping_error(std::string message);

template <class T>
std::expected<void, DbError> read_cell(std::string_view column, int row, std::optional<std::string_view> text, T& out) {
  if constexpr (kIsOptional<T>) {
    if (!text) {
      out.reset();
      return {};
    }
    return read_text(column, *text, out.emplace());
  } else {
    if (!text)
      return std::unexpected(mapping_error("column `" + std::string(column) + "` is null in row " +
                                           std::to_string(row + 1) + " but its member is not optional"));
    return read_text(column, *text, out);
  }
}

}  // namespace detail

// The kobo of a `numeric` naira text ("-1234.5" is -123450); nothing for any
// other text (NaN, Infinity, exponents) or beyond the 64-bit range.
std::optional<std::int64_t> kobo_from_numeric(std::string_view text);

}  // namespace zizo::server::db
