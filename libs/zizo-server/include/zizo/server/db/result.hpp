#pragma once
// The rows of one statement, in PostgreSQL's text format, and read by type:
// `as<Row>()` fills a struct described with BOOST_DESCRIBE_STRUCT per row,
// each member from the column of its name (less one trailing underscore, so
// `order_` reads the column "order"). A missing or repeated column, a column
// type the member cannot take, or a null in a member that is not optional is a
// DbError. A statement whose columns have no names of their own is read by
// position, member by member (positional.hpp); handlers never read cells one
// at a time.

#include "zizo/server/db/columns.hpp"
#include "zizo/server/db/error.hpp"

#include <boost/describe.hpp>
#include <boost/mp11.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

struct pg_result;

namespace zizo::server::db {

class Result;

class Row {
 public:
  Row(const Result& result, int index) : result_(&result), index_(index) {}

  // Nothing for SQL null.
  std::optional<std::string_view> get(int column) const;
  bool is_null(int column) const;
  // The text, or the empty text for null.
  std::string_view text(int column) const;
  // The text's length in bytes, 0 for null: what sizing a copy of it needs.
  std::size_t length(int column) const;
  std::optional<std::int64_t> int64(int column) const;
  std::optional<bool> boolean(int column) const;

 private:
  const Result* result_;
  int index_;
};

class Result {
 public:
  explicit Result(pg_result* native);
  Result(Result&&) noexcept = default;
  Result& operator=(Result&&) noexcept = default;

  int rows() const;
  int columns() const;

  // Every row as a Row; the columns are checked even when there are no rows.
  template <class Row>
  std::expected<std::vector<Row>, DbError> as() const;
  // Exactly one row (an aggregate, an insert ... returning).
  template <class Row>
  std::expected<Row, DbError> one() const;
  // No row or one (a read by key): none when the key names nothing.
  template <class Row>
  std::expected<std::optional<Row>, DbError> one_or_none() const;

  Row row(int index) const { return Row(*this, index); }
  Row operator[](int index) const { return row(index); }
  // The column's index by name, or -1.
  int column(std::string_view name) const;
  std::string_view column_name(int column) const;
  // The column's type OID (20 for bigint, 1700 for numeric, ...).
  unsigned column_type(int column) const;
  // "INSERT 0 1", "COMMIT", ...
  std::string_view command_tag() const;
  // Rows affected by INSERT, UPDATE, DELETE, ...; 0 when the tag has no count.
  std::int64_t affected() const;

  std::optional<std::string_view> get(int row, int column) const;
  bool is_null(int row, int column) const;
  std::size_t length(int row, int column) const;

  class iterator {
   public:
    iterator(const Result* r, int i) : r_(r), i_(i) {}
    Row operator*() const { return Row(*r_, i_); }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const iterator& o) const { return i_ == o.i_; }

   private:
    const Result* r_;
    int i_;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, rows()}; }

 private:
  struct Free {
    void operator()(pg_result* r) const;
  };
  bool holds(int row, int column) const;
  std::unique_ptr<pg_result, Free> native_;
  // Read once: every value's bounds are checked against them.
  int rows_ = 0;
  int columns_ = 0;
};

std::optional<std::int64_t> parse_int64(std::string_view text);
std::optional<bool> parse_bool(std::string_view text);

namespace detail {

// The column of a member: present once, of a type the member takes.
std::expected<int, DbError> member_column(const Result& result, std::string_view member, MemberKind kind);

template <class Row>
using RowMembers = boost::describe::describe_members<Row, boost::describe::mod_public>;

}  // namespace detail

template <class Row>
std::expected<std::vector<Row>, DbError> Result::as() const {
  static_assert(boost::describe::has_describe_members<Row>::value,
                "a row type is described with BOOST_DESCRIBE_STRUCT");
  using Members = detail::RowMembers<Row>;
  std::array<int, boost::mp11::mp_size<Members>::value> at{};
  std::optional<DbError> failed;
  std::size_t index = 0;
  boost::mp11::mp_for_each<Members>([&](auto member) {
    using Field = std::remove_cvref_t<decltype(std::declval<Row&>().*member.pointer)>;
    if (failed) return;
    auto column = detail::member_column(*this, member.name, detail::member_kind<Field>());
    if (column)
      at[index++] = *column;
    else
      failed = std::move(column.error());
  });
  if (failed) return std::unexpected(std::move(*failed));

  std::vector<Row> out;
  out.reserve(static_cast<std::size_t>(rows()));
  for (int r = 0, n = rows(); r < n && !failed; ++r) {
    Row& row = out.emplace_back();
    index = 0;
    boost::mp11::mp_for_each<Members>([&](auto member) {
      if (failed) return;
      int column = at[index++];
      auto read = detail::read_cell(column_name(column), r, get(r, column), row.*member.pointer);
      if (!read) failed = std::move(read.error());
    });
  }
  if (failed) return std::unexpected(std::move(*failed));
  return out;
}

template <class Row>
std::expected<Row, DbError> Result::one() const {
  if (rows() != 1)
    return std::unexpected(detail::mapping_error("expected one row, the statement gave " + std::to_string(rows())));
  auto all = as<Row>();
  if (!all) return std::unexpected(std::move(all.error()));
  return std::move(all->front());
}

template <class Row>
std::expected<std::optional<Row>, DbError> Result::one_or_none() const {
  if (rows() > 1)
    return std::unexpected(
        detail::mapping_error("expected at most one row, the statement gave " + std::to_string(rows())));
  auto all = as<Row>();
  if (!all) return std::unexpected(std::move(all.error()));
  if (all->empty()) return std::optional<Row>{};
  return std::optional<Row>(std::move(all->front()));
}

}  // namespace zizo::server::db
