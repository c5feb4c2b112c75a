/*
 * Reads a libpq result through bounds checks and turns its text values into C++ types. Result owns
 * the pg_result, and Row reads through a Result with a fixed row index. The string views handed
 * out point into libpq's memory, so they are valid only while the pg_result lives.
 */
#include "zizo/server/db/result.hpp"

#include <libpq-fe.h>

#include <charconv>

namespace zizo::server::db {

void Result::Free::operator()(pg_result* r) const { PQclear(r); }

Result::Result(pg_result* native) : native_(native), rows_(PQntuples(native)), columns_(PQnfields(native)) {}

int Result::rows() const { return rows_; }
int Result::columns() const { return columns_; }
bool Result::holds(int row, int column) const { return row >= 0 && row < rows_ && column >= 0 && column < columns_; }

// The match is exact and case-sensitive, and of duplicate names the leftmost wins. The -1 for no
// match can go straight to get(), which answers it with nothing.
int Result::column(std::string_view name) const {
  for (int i = 0, n = columns(); i < n; ++i) {
    if (name == PQfname(native_.get(), i)) return i;
  }
  return -1;
}

std::string_view Result::column_name(int column) const {
  const char* name = PQfname(native_.get(), column);
  return name ? name : "";
}

unsigned Result::column_type(int column) const { return PQftype(native_.get(), column); }

std::string_view Result::command_tag() const { return PQcmdStatus(native_.get()); }

std::int64_t Result::affected() const {
  const char* n = PQcmdTuples(native_.get());
  // libpq gives an empty string for commands that count no rows, which becomes 0 here; the tag
  // "INSERT 0 3" gives 3.
  return parse_int64(n ? n : "").value_or(0);
}

std::optional<std::string_view> Result::get(int row, int column) const {
  if (!holds(row, column)) return std::nullopt;
  if (PQgetisnull(native_.get(), row, column)) return std::nullopt;
  return std::string_view(PQgetvalue(native_.get(), row, column),
                          static_cast<std::size_t>(PQgetlength(native_.get(), row, column)));
}

// True for a position outside the result as well as for an SQL NULL.
bool Result::is_null(int row, int column) const { return !get(row, column).has_value(); }

std::size_t Result::length(int row, int column) const {
  if (!holds(row, column)) return 0;
  return static_cast<std::size_t>(PQgetlength(native_.get(), row, column));
}

std::optional<std::string_view> Row::get(int column) const { return result_->get(index_, column); }
bool Row::is_null(int column) const { return result_->is_null(index_, column); }
std::string_view Row::text(int column) const { return get(column).value_or(std::string_view{}); }
std::size_t Row::length(int column) const { return result_->length(index_, column); }

std::optional<std::int64_t> Row::int64(int column) const {
  auto v = get(column);
  if (!v) return std::nullopt;
  return parse_int64(*v);
}

std::optional<bool> Row::boolean(int column) const {
  auto v = get(column);
  if (!v) return std::nullopt;
  return parse_bool(*v);
}

std::optional<std::int64_t> parse_int64(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one number in range: "42x" stops early, "+5" has a sign from_chars does
  // not accept, and 9223372036854775808 overflows, so each gives nothing.
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// PostgreSQL sends a boolean as t or f, and a cast to text gives the long forms. Case matters:
// "TRUE" gives nothing.
std::optional<bool> parse_bool(std::string_view text) {
  if (text == "t" || text == "true") return true;
  if (text == "f" || text == "false") return false;
  return std::nullopt;
}

}  // namespace zizo::server::db
