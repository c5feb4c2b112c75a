/*
 * Decides which PostgreSQL column types may fill a wallet member, and words the error for a column
 * that may not; wallet_rows in rows.hpp asks this for cells that hold a value.
 */
#include "rows.hpp"

#include <fmt/format.h>

namespace zizo::server::desk::wallet::detail {
namespace {

constexpr unsigned kName = 19;
constexpr unsigned kInt8 = 20;
constexpr unsigned kText = 25;
constexpr unsigned kUnknown = 705;
constexpr unsigned kBpchar = 1042;
constexpr unsigned kVarchar = 1043;

}  // namespace

bool strict_fits(unsigned type, bool text) {
  // Only bigint passes, so even a plain integer column (oid 23) is refused until the statement
  // casts it.
  if (!text) return type == kInt8;
  return type == kText || type == kVarchar || type == kBpchar || type == kName || type == kUnknown;
}

db::DbError strict_mismatch(std::string_view column, unsigned type, bool text) {
  return db::DbError{db::kBadResult,
                     fmt::format("column `{}` is of type oid {}, which a wallet row cannot read as {}", column, type,
                                 text ? "text" : "a 64-bit integer"),
                     false};
}

}  // namespace zizo::server::desk::wallet::detail
