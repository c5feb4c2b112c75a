#include "frame.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/api/time_text.hpp"
#include "zizo/server/db/param.hpp"
#include "zizo/server/tokens.hpp"

#include <boost/describe/class.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zizo::server::desk::wallet {
namespace {

namespace json = api::json;

// The entry's row lock makes a second reversal of it wait here until the
// first commits, and then count it. FOR NO KEY UPDATE, as the schema locks
// rows that others' inserts may name; the wallet's own lock follows inside
// deposit_to_wallet, always after the entry's, so two reversals never hold
// them in opposite orders.
constexpr std::string_view kEntry = R"sql(
  select id::text as id, billing_account_id::text as account_id, type, patient_id,
         coalesce(kobo_of(amount), 0) as amount, description, payment_method
    from billing_ledger_transactions
   where id = zizo_uuid($1) and organization_id = zizo_uuid($2)
     for no key update
)sql";

// Compared with the entry's canonical id, so no spelling of it reverses twice.
// A debit that still pays a visit stays: given back, it would leave the visit
// paid by money the wallet has again.
constexpr std::string_view kReversals = R"sql(
  select (select count(*) from billing_ledger_transactions
           where organization_id = zizo_uuid($1) and type = 'reversal' and reference_id = $2) as reversals,
         coalesce((select ledger_entry_pays_a_visit(l) from billing_ledger_transactions l
                    where l.id = zizo_uuid($2) and l.organization_id = zizo_uuid($1)), false) as pays_a_visit
)sql";

constexpr std::string_view kCredit = "select deposit_to_wallet($1, $2)";

struct EntryRow {
  std::string id;
  std::string account_id;
  std::string type;
  std::optional<std::int64_t> patient_id;
  std::int64_t amount = 0;
  std::optional<std::string> description;
  std::optional<std::string> payment_method;
};
BOOST_DESCRIBE_STRUCT(EntryRow, (), (id, account_id, type, patient_id, amount, description, payment_method))

struct CountRow {
  std::int64_t reversals = 0;
  bool pays_a_visit = false;
};
BOOST_DESCRIBE_STRUCT(CountRow, (), (reversals, pays_a_visit))

std::string described(const EntryRow& entry, const std::string& reason) {
  std::string what = entry.description && !entry.description->empty() ? *entry.description : "transaction";
  return "Reversal of \"" + what + "\": " + reason;
}

}  // namespace

Reply run(Context& ctx, const wire::wallet_command::Reverse& request) {
  auto& tx = ctx.tx;
  auto found_actor = ctx.actor();
  if (!found_actor) return std::unexpected(std::move(found_actor.error()));
  const Actor& caller = *found_actor;
  auto found = tx.one_or_none<EntryRow>(kEntry, request.transaction_id, caller.org_id);
  if (!found) return std::unexpected(desk_internal_error(found.error()));
  if (!*found) return std::unexpected(refused("That transaction could not be found"));
  const EntryRow& entry = **found;
  if (entry.type == "reversal") return std::unexpected(refused("That entry is itself a reversal"));
  auto earlier = tx.one<CountRow>(kReversals, caller.org_id, entry.id);
  if (!earlier) return std::unexpected(desk_internal_error(earlier.error()));
  if (earlier->reversals > 0) return std::unexpected(refused("That transaction has already been reversed"));
  if (entry.amount == 0) return std::unexpected(refused("That transaction has no amount to reverse"));
  if (entry.amount > 0)
    return std::unexpected(refused("Reversing a deposit is not supported yet. Record a withdrawal instead."));
  if (earlier->pays_a_visit)
    return std::unexpected(
        refused("That transaction paid for a visit. Reverse the visit's payment first, then this transaction."));

  auto back = api::rules::saturating_negate(entry.amount);
  auto now = ctx.now();
  auto at = api::utc_millis_text(now);
  json::Object row{
      {"id", tokens::time_ordered_uuid(now)},
      {"organization_id", caller.org_id},
      {"billing_account_id", entry.account_id},
      {"patient_id", entry.patient_id && *entry.patient_id != 0 ? json::Value(*entry.patient_id) : json::Value()},
      {"type", "reversal"},
      {"amount", audit_money(back)},
      {"description", described(entry, request.reason)},
      {"reference_id", entry.id},
      {"payment_method",
       entry.payment_method && !entry.payment_method->empty() ? json::Value(*entry.payment_method) : json::Value()},
      {"created_by", staff_name_or(caller, "Reception Desk")},
      {"created_at", at},
  };
  json::Object wallet{
      {"id", entry.account_id},
      {"organization_id", caller.org_id},
      {"amount", audit_money(back)},
      {"updated_at", at},
  };
  auto done = tx.query(kCredit, db::jsonb(json::to_json(json::Value(std::move(wallet)))),
                       db::jsonb(json::to_json(json::Value(std::move(row)))));
  if (!done) return std::unexpected(money_db_error(done.error()));
  return wire::wallet_reply::Done{};
}

}  // namespace zizo::server::desk::wallet
