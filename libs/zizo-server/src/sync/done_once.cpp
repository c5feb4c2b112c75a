#include "done_once.hpp"

#include "zizo/server/db/error.hpp"
#include "zizo/server/sync/statements.hpp"

#include <array>
#include <string_view>

namespace zizo::server::sync {
namespace {

// The tables of the rows a clinic writes once, each keyed by its "id".
constexpr std::array<std::string_view, 3> kOnceTables{
    "public.billing_ledger_transactions",
    "public.visit_payments",
    "public.write_offs",
};

constexpr std::string_view kNewRows = "select public.zizo_sync_new_rows($1)::text";
constexpr std::string_view kDoneElsewhere =
    "select table_name, key::text, what from public.zizo_done_elsewhere($1) limit 1";

ApplyError once_error(const db::DbError& error) { return {sync_error(error), db::failed_for_the_moment(error)}; }

}  // namespace

std::expected<DoneOnce, ApplyError> DoneOnce::before_writes(db::Tx& tx, std::span<const api::sync::Change> changes) {
  DoneOnce once;
  auto rows = ids_by_table(changes, kOnceTables, false);
  if (!rows) return once;
  auto fresh = tx.query(kNewRows, db::jsonb(*rows));
  if (!fresh) return std::unexpected(once_error(fresh.error()));
  if (fresh->rows() != 1 || fresh->is_null(0, 0))
    return std::unexpected(ApplyError{"sync: the new rows of a push could not be read"});
  once.new_rows_ = std::string(fresh->row(0).text(0));
  return once;
}

std::expected<void, ApplyError> DoneOnce::check(db::Tx& tx) const {
  if (!new_rows_) return {};
  auto found = tx.query(kDoneElsewhere, db::jsonb(*new_rows_));
  if (!found) return std::unexpected(once_error(found.error()));
  if (found->rows() == 0) return {};
  auto row = found->row(0);
  return std::unexpected(ApplyError{"sync: " + std::string(row.text(0)) + " " + std::string(row.text(1)) + ": " +
                                        std::string(row.text(2)) + " elsewhere first",
                                    false, std::string(api::sync::kDoneElsewhere)});
}

}  // namespace zizo::server::sync
