#pragma once
// The wallet rows (Account, Visit, Entry) read from a result by column name,
// with the wallet's strict column types: a text member takes only a text
// column (text, varchar, char, name or an untyped literal), a 64-bit member
// only a bigint, so a statement that forgets to render an id as text or an
// amount as kobo fails instead of passing a uuid or a naira value through.

#include "zizo/server/db/error.hpp"
#include "zizo/server/db/result.hpp"

#include <boost/describe.hpp>
#include <boost/mp11.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zizo::server::desk::wallet {

namespace detail {

// Whether a cell of that column type may fill a text (or else a 64-bit) member.
bool strict_fits(unsigned type, bool text);
db::DbError strict_mismatch(std::string_view column, unsigned type, bool text);

template <class T>
constexpr bool kIsText = std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>;

}  // namespace detail

// The rows in order, or the first row's error (a missing column, a cell of a
// type its member does not take, a null in a required member). A column's
// type is judged only where a row holds a value in it.
template <class Row>
std::expected<std::vector<Row>, db::DbError> wallet_rows(const db::Result& result) {
  using Members = boost::describe::describe_members<Row, boost::describe::mod_public>;
  // No row is decoded, so no column can fail one.
  if (result.rows() == 0) return std::vector<Row>{};
  for (int r = 0, n = result.rows(); r < n; ++r) {
    std::optional<db::DbError> failed;
    boost::mp11::mp_for_each<Members>([&](auto member) {
      using Field = std::remove_cvref_t<decltype(std::declval<Row&>().*member.pointer)>;
      if (failed) return;
      int column = result.column(member.name);
      if (column < 0 || result.is_null(r, column)) return;  // the typed read names these
      unsigned type = result.column_type(column);
      if (!detail::strict_fits(type, detail::kIsText<Field>))
        failed = detail::strict_mismatch(member.name, type, detail::kIsText<Field>);
    });
    if (failed) return std::unexpected(std::move(*failed));
  }
  return result.as<Row>();
}

}  // namespace zizo::server::desk::wallet
