#pragma once
// The rows of one statement, in PostgreSQL's text format.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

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
  Row row(int index) const { return Row(*this, index); }
  Row operator[](int index) const { return row(index); }
  // The column's index by name, or -1.
  int column(std::string_view name) const;
  std::string_view column_name(int column) const;
  // "INSERT 0 1", "COMMIT", ...
  std::string_view command_tag() const;
  // Rows affected by INSERT, UPDATE, DELETE, ...; 0 when the tag has no count.
  std::int64_t affected() const;

  std::optional<std::string_view> get(int row, int column) const;
  bool is_null(int row, int column) const;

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
  std::unique_ptr<pg_result, Free> native_;
};

std::optional<std::int64_t> parse_int64(std::string_view text);
std::optional<bool> parse_bool(std::string_view text);

}  // namespace zizo::server::db
