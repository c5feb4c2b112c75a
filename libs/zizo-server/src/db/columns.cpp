/*
 * Turns the text PostgreSQL returns into typed struct members. member_column first finds the
 * column for a member and checks that its type suits the member's kind, without looking at a row;
 * the read_text overloads then parse single values. Both report trouble as a mapping error that
 * names the column. Money has its own path through kobo_from_numeric, so that an amount is held as
 * whole kobo.
 */
#include "zizo/server/db/columns.hpp"
#include "zizo/api/rules/money.hpp"
#include "zizo/server/db/param.hpp"
#include "zizo/server/db/result.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <utility>

namespace zizo::server::db {
namespace {

constexpr unsigned kBool = static_cast<unsigned>(Type::Bool);
constexpr unsigned kBytea = static_cast<unsigned>(Type::Bytea);
constexpr unsigned kInt2 = static_cast<unsigned>(Type::Int2);
constexpr unsigned kInt4 = static_cast<unsigned>(Type::Int4);
constexpr unsigned kInt8 = static_cast<unsigned>(Type::Int8);
// The oid of PostgreSQL's real type.
constexpr unsigned kFloat4 = 700;
constexpr unsigned kFloat8 = static_cast<unsigned>(Type::Float8);
constexpr unsigned kNumeric = static_cast<unsigned>(Type::Numeric);

// Returns the unexpected itself, so a reader of any member type can return it directly.
std::unexpected<DbError> refused(std::string_view column, std::string_view text, std::string_view wanted) {
  return std::unexpected(detail::mapping_error(fmt::format("column `{}` holds \"{}\", not {}", column, text, wanted)));
}

// True for empty text, so a caller that needs at least one digit must check for that itself.
bool digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

namespace detail {

DbError mapping_error(std::string message) { return DbError{kBadResult, "row mapping: " + std::move(message)}; }

// Judges the type, not the value: a bigint column is refused for a 32-bit member even if it holds
// 5. A new MemberKind needs a case here and in kind_name; until then it ends at the final false
// and fits no column.
bool column_fits(unsigned type, MemberKind kind) {
  switch (kind) {
    case MemberKind::Text:
      // Any column has a faithful text form, except those a typed member must
      // read: a count or an amount read as text would escape the kobo rule.
      return type != kBool && type != kBytea && type != kInt2 && type != kInt4 && type != kInt8 && type != kFloat4 &&
             type != kFloat8 && type != kNumeric;
    case MemberKind::Int64:
      return type == kInt2 || type == kInt4 || type == kInt8;
    case MemberKind::Int32:
      return type == kInt2 || type == kInt4;
    case MemberKind::Bool:
      return type == kBool;
    case MemberKind::Double:
      // A numeric may be read as a double, where it can lose precision; amounts belong in a Naira
      // member.
      return type == kFloat4 || type == kFloat8 || type == kNumeric;
    case MemberKind::Naira:
      // Integer columns are refused too, since nothing in them tells naira from kobo or from a
      // plain count.
      return type == kNumeric;
  }
  return false;
}

std::string type_name(unsigned type) {
  switch (type) {
    case kBool:
      return "boolean";
    case kBytea:
      return "bytea";
    case kInt2:
      return "smallint";
    case kInt4:
      return "integer";
    case kInt8:
      return "bigint";
    case kFloat4:
      return "real";
    case kFloat8:
      return "double precision";
    case kNumeric:
      return "numeric";
    case static_cast<unsigned>(Type::Text):
      return "text";
    case static_cast<unsigned>(Type::Uuid):
      return "uuid";
    case static_cast<unsigned>(Type::Timestamptz):
      return "timestamp with time zone";
    case static_cast<unsigned>(Type::Date):
      return "date";
    case static_cast<unsigned>(Type::Json):
      return "json";
    case static_cast<unsigned>(Type::Jsonb):
      return "jsonb";
    default:
      // Types without a name above still give a usable message: a varchar column shows as "the
      // type of oid 1043".
      return fmt::format("the type of oid {}", type);
  }
}

std::string_view kind_name(MemberKind kind) {
  switch (kind) {
    case MemberKind::Text:
      return "text";
    case MemberKind::Int64:
      return "a 64-bit integer";
    case MemberKind::Int32:
      return "a 32-bit integer";
    case MemberKind::Bool:
      return "a boolean";
    case MemberKind::Double:
      return "a double";
    case MemberKind::Naira:
      return "naira in kobo";
  }
  return "a value";
}

std::expected<void, DbError> read_text(std::string_view, std::string_view text, std::string& out) {
  out.assign(text);
  return {};
}

std::expected<void, DbError> read_text(std::string_view column, std::string_view text, std::int64_t& out) {
  auto value = parse_int64(text);
  if (!value) return refused(column, text, "a 64-bit integer");
  out = *value;
  return {};
}

std::expected<void, DbError> read_text(std::string_view column, std::string_view text, std::int32_t& out) {
  auto value = parse_int64(text);
  // Parsed as 64 bits first, so 2147483648 is a valid number that then fails the range check
  // instead of wrapping to a negative.
  if (!value || !std::in_range<std::int32_t>(*value)) return refused(column, text, "a 32-bit integer");
  out = static_cast<std::int32_t>(*value);
  return {};
}

std::expected<void, DbError> read_text(std::string_view column, std::string_view text, bool& out) {
  auto value = parse_bool(text);
  if (!value) return refused(column, text, "a boolean");
  out = *value;
  return {};
}

std::expected<void, DbError> read_text(std::string_view column, std::string_view text, double& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be consumed: "1.5x" parses as 1.5 but stops before the end and is refused.
  // A number too large for a double is refused through ec.
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return refused(column, text, "a double");
  return {};
}

std::expected<void, DbError> read_text(std::string_view column, std::string_view text, Naira& out) {
  auto kobo = kobo_from_numeric(text);
  if (!kobo) return refused(column, text, "naira within the kobo range");
  out.kobo = *kobo;
  return {};
}

// Returns the column's index. The comparison is exact, and PostgreSQL folds unquoted aliases to
// lower case, so members need lower-case names or quoted aliases.
std::expected<int, DbError> member_column(const Result& result, std::string_view member, MemberKind kind) {
  // A member named after an SQL keyword carries a trailing underscore.
  if (member.ends_with('_')) member.remove_suffix(1);
  int found = -1;
  for (int i = 0, n = result.columns(); i < n; ++i) {
    if (result.column_name(i) != member) continue;
    // A join can return two columns of one name; taking either would be a guess, so the search
    // goes on to the end to detect it.
    if (found >= 0)
      return std::unexpected(mapping_error(fmt::format("column `{}` appears more than once in the result", member)));
    found = i;
  }
  if (found < 0) return std::unexpected(mapping_error(fmt::format("no column `{}` in the result", member)));
  unsigned type = result.column_type(found);
  if (!column_fits(type, kind))
    return std::unexpected(mapping_error(
        fmt::format("column `{}` is {}, which cannot be read as {}", member, type_name(type), kind_name(kind))));
  return found;
}

}  // namespace detail

// The sign is taken off first and put back last, so the checks and parse_money see an unsigned
// amount: "-12.50" is parsed as "12.50", 1250 kobo, and returned as -1250.
std::optional<std::int64_t> kobo_from_numeric(std::string_view text) {
  bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  auto point = text.find('.');
  std::string_view whole = text.substr(0, point);
  // Only the first point splits the text; in "1.2.3" the fraction is "2.3", whose second point
  // then fails the digit check. A second minus fails the same way in the whole part.
  std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  // PostgreSQL writes a numeric as digits with at most one point; "NaN",
  // "Infinity" and anything else is not an amount.
  if (whole.empty() || !digits(whole) || !digits(fraction)) return std::nullopt;
  auto kobo = api::rules::parse_money(text);
  if (!kobo) return std::nullopt;
  return negative ? -*kobo : *kobo;
}

}  // namespace zizo::server::db
