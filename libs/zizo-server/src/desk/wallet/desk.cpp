/*
 * Builds the whole wallet screen in one answer. Five independent reads go to the database in one
 * pipeline, and their rows are moved into the reply set by set. The owners' visits need a second
 * query, because their ids are known only once the wallets have been read. A failed read or a row
 * that cannot be decoded ends the call with an error, so a partly filled desk is not returned.
 */
#include "read.hpp"
#include "rows.hpp"

#include "zizo/api/rules/names.hpp"
#include "zizo/api/time_text.hpp"
#include "zizo/server/db/positional.hpp"
#include "zizo/server/desk/context.hpp"
#include "zizo/server/desk/sql_text.hpp"
#include "zizo/server/desk/wallet_sql.hpp"

#include <boost/describe/class.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zizo::server::desk::wallet {
namespace {

// auth.uid() is the user the transaction acts for, so the statement needs no parameter.
constexpr std::string_view kMe = "select id::text, full_name, role from profiles where id = auth.uid()";

// Filled by column position, so the fields must stay in the order of the select list in kMe: id,
// full_name, role.
struct MeRow {
  std::string id;
  std::optional<std::string> full_name;
  std::optional<std::string> role;
};
BOOST_DESCRIBE_STRUCT(MeRow, (), (id, full_name, role))

template <class Row>
std::expected<std::vector<Row>, ApiError> wallet_read(const db::Result& result) {
  auto rows = wallet_rows<Row>(result);
  if (!rows) return std::unexpected(desk_internal_error(rows.error()));
  return std::move(*rows);
}

// The counterpart of wallet_read for statements whose columns are matched by order. Both turn a
// row that does not decode into an internal error.
template <class Row>
std::expected<std::vector<Row>, ApiError> positional_read(const db::Result& result) {
  auto rows = db::by_position<Row>(result);
  if (!rows) return std::unexpected(desk_internal_error(rows.error()));
  return std::move(*rows);
}

// Gives each owner once, in ascending order; wallets without an owner are skipped. Owners 7, none,
// 3, 7 give 3, 7.
std::vector<std::int64_t> owner_ids(const std::vector<wire::Account>& accounts) {
  std::vector<std::int64_t> ids;
  for (const auto& account : accounts)
    if (account.owner_patient_id) ids.push_back(*account.owner_patient_id);
  // Sorting comes first because std::unique drops only neighbouring duplicates.
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

// The statement texts are static, so they are built on the first call and reused; what varies
// between requests travels as parameters.
std::expected<wire::Desk, ApiError> read_desk(Context& ctx, const std::string& since) {
  db::Tx& tx = ctx.tx;
  static const std::string kAccounts = account_select_list("organization_id = get_my_org_id()") + " order by name asc";
  static const std::string kOwners = wallet_visit_select("p.id = any($1)");
  static const std::string kRecent = wallet_visit_select(
      "p.registered_at >= $1::timestamptz or exists (select 1 from patient_tests t where t.patient_id = p.id\n"
      "and t.status = 'completed' and t.completed_at >= $1::timestamptz)");
  static const std::string kLinked = wallet_visit_select("p.billing_account_id is not null");

  // Checked before the pipeline because kRecent casts the text to timestamptz, and a malformed
  // value would otherwise surface as a database error.
  if (!api::is_rfc3339(since)) return std::unexpected(ApiError{ErrorCode::Internal, "since is not a timestamp"});
  wire::Desk desk;
  // The owners' visits wait for the wallets; the other reads go with them.
  auto sets = tx.pipeline(db::queued(kAccounts), db::queued(kRecent, since), db::queued(kLinked), db::queued(kMe),
                          db::queued(letterhead_statement()));
  if (!sets) return std::unexpected(desk_internal_error(sets.error()));
  // The names follow the order in which the statements were queued. Adding or moving a statement
  // means changing this list in step.
  auto& [account_rows, recent_rows, linked_rows, me_rows, clinic_rows] = *sets;
  auto accounts = wallet_read<wire::Account>(account_rows);
  if (!accounts) return std::unexpected(std::move(accounts.error()));
  desk.accounts = std::move(*accounts);
  auto recent = wallet_read<wire::Visit>(recent_rows);
  if (!recent) return std::unexpected(std::move(recent.error()));
  desk.patients = std::move(*recent);
  auto linked = wallet_read<wire::Visit>(linked_rows);
  if (!linked) return std::unexpected(std::move(linked.error()));
  desk.linked = std::move(*linked);

  auto me = positional_read<MeRow>(me_rows);
  if (!me) return std::unexpected(std::move(me.error()));
  // No profile row is not an error: desk.me then keeps its default values.
  if (!me->empty()) {
    auto& row = me->front();
    desk.me.id = std::move(row.id);
    desk.me.full_name = api::rules::tidy_name_or_none(row.full_name);
    desk.me.role = std::move(row.role);
  }
  auto clinic = letterhead_from(clinic_rows);
  if (!clinic) return std::unexpected(std::move(clinic.error()));
  // Two layers are unwrapped here: the expected was checked above, and the optional inside it is
  // empty when there is no letterhead, which leaves desk.clinic at its default.
  if (*clinic) desk.clinic = std::move(**clinic);

  // One statement for every owner, none when no wallet has one.
  if (auto owners = owner_ids(desk.accounts); !owners.empty()) {
    // All ids go in as one array parameter for any($1), so the number of owners does not change
    // the statement.
    auto owner_rows = tx.query(kOwners, db::to_param(owners));
    if (!owner_rows) return std::unexpected(desk_internal_error(owner_rows.error()));
    auto visits = wallet_read<wire::Visit>(*owner_rows);
    if (!visits) return std::unexpected(std::move(visits.error()));
    desk.owners = std::move(*visits);
  }
  return desk;
}

}  // namespace zizo::server::desk::wallet
