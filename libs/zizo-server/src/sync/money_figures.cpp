/*
 * Keeps money figures in step with rows written by a sync, in two calls around the write.
 * before_writes notes what the rows feed while the old rows still stand, and follow hands that
 * note and the same row keys back to the database once the new rows are in. The object carries
 * both between the calls, so one made after the writes would miss the former parents.
 */
#include "money_figures.hpp"

#include "zizo/server/db/error.hpp"
#include "zizo/server/sync/statements.hpp"

#include <array>
#include <string_view>

namespace zizo::server::sync {
namespace {

// The tables whose rows feed a figure, each keyed by its "id".
constexpr std::array<std::string_view, 6> kMoneyTables{
    "public.billing_accounts", "public.billing_ledger_transactions",
    "public.patient_profiles", "public.patients",
    "public.visit_payments",   "public.write_offs",
};

constexpr std::string_view kFedBefore = "select public.zizo_sync_money_parents($1, $2::uuid)::text";
constexpr std::string_view kFollow = "select public.zizo_sync_money_follows($1, $2, $3::uuid)";

ApplyError money_error(const db::DbError& error) { return {sync_error(error), db::failed_for_the_moment(error)}; }

}  // namespace

std::expected<MoneyFigures, ApplyError> MoneyFigures::before_writes(db::Tx& tx,
                                                                    std::span<const api::sync::Change> changes,
                                                                    const std::optional<std::string>& clinic) {
  MoneyFigures figures;
  figures.rows_ = ids_by_table(changes, kMoneyTables, true);
  // With rows_ empty, follow returns at once too.
  if (!figures.rows_) return figures;
  figures.clinic_ = clinic;
  auto fed = tx.query(kFedBefore, db::jsonb(*figures.rows_), clinic);
  if (!fed) return std::unexpected(money_error(fed.error()));
  // A null answer is an error, since follow would otherwise work without the former parents.
  if (fed->rows() != 1 || fed->is_null(0, 0))
    return std::unexpected(ApplyError{"sync: the money rows' figures could not be read"});
  figures.fed_before_ = std::string(fed->row(0).text(0));
  return figures;
}

std::expected<void, ApplyError> MoneyFigures::follow(db::Tx& tx) const {
  if (!rows_) return {};
  // Both lists are needed: for a visit moved from person A to person B, fed_before_ still leads to
  // A, while the rows now lead to B.
  if (auto followed = tx.query(kFollow, db::jsonb(*rows_), db::jsonb(fed_before_), clinic_); !followed)
    return std::unexpected(money_error(followed.error()));
  return {};
}

}  // namespace zizo::server::sync
