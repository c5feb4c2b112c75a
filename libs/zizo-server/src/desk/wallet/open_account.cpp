/*
 * Opens a wallet together with its people and an optional first deposit. The form and amounts are
 * checked before anything is written; then new people are added, the owner and dependants are
 * linked to an id made here, the wallet row is inserted and the deposit is booked. All of it runs
 * on one transaction, and a failed step returns at once, leaving the earlier writes to be undone
 * by a rollback of that transaction.
 */
#include "accounts.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/api/rules/wallet_form.hpp"
#include "zizo/api/time_text.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/server/db/param.hpp"
#include "zizo/server/desk/row_insert.hpp"
#include "zizo/server/tokens.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>

namespace zizo::server::desk::wallet {
namespace {

namespace json = api::json;

// The owner and every dependant in one statement, before the wallet row
// exists: the row policies leave other clinics' visits out, so fewer rows
// come back, and an owner of another clinic is named as a visit gone rather
// than by the wallet's foreign key.
// The opening deposit moves the balance like any deposit: under the wallet's
// lock, with its ledger row, so the balance is what the ledger adds up to.

constexpr api::rules::Kobo kMostCreditKobo = 100'000'000'000;

// Copies just the fields the shared form rules look at. The same form is used twice: for the check
// and for deriving the wallet's name.
api::rules::NewAccount form_of(const wire::NewAccount& account) {
  api::rules::NewAccount form{account.name,
                              account.owner_id,
                              account.owner_is_new,
                              {account.new_owner.first_name, account.new_owner.surname},
                              {}};
  for (const auto& person : account.dependants) form.dependants.push_back({person.first_name, person.surname});
  return form;
}

// A visit id as typed: one optional sign, then digits only.
std::optional<std::int64_t> visit_id_of(std::string_view typed) {
  auto text = api::unicode::trim(typed);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // std::from_chars reads a leading minus but not a plus, so only the minus is put back: " +42 "
  // gives 42 and "-7" gives -7.
  std::string digits = negative ? "-" + std::string(text) : std::string(text);
  std::int64_t id = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // Digits alone do not make a valid id: 9223372036854775808 is one past the largest 64-bit value,
  // so from_chars reports an error and the result is none.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

}  // namespace

Reply run(Context& ctx, const wire::wallet_command::OpenAccount& request) {
  auto& tx = ctx.tx;
  auto found_actor = ctx.actor();
  if (!found_actor) return std::unexpected(std::move(found_actor.error()));
  const Actor& caller = *found_actor;
  const auto& account = request.account;
  const auto form = form_of(account);
  // Runs before the first write, so a form with a problem adds no people.
  if (auto problem = api::rules::wallet_form_check(form)) return std::unexpected(refused(std::move(*problem)));
  if (account.initial_deposit < 0) return std::unexpected(refused("Deposit amount must be a positive number"));
  // The limit arrives in kobo, 100 to the naira, so the cap of 100,000,000,000 kobo is
  // 1,000,000,000 naira, the same ceiling the credit limit command applies in naira.
  if (account.credit_limit < 0 || account.credit_limit > kMostCreditKobo)
    return std::unexpected(refused("Credit limit must be a whole number of naira, 0 or more"));

  std::int64_t owner = 0;
  if (account.owner_is_new) {
    // Added without a wallet, because the wallet's id does not exist yet; the link statement below
    // attaches the person along with the others.
    auto added = add_wallet_person(ctx, caller, account.new_owner, std::nullopt);
    if (!added) return std::unexpected(std::move(added.error()));
    owner = *added;
  } else {
    auto typed = visit_id_of(account.owner_id);
    if (!typed) return std::unexpected(refused("Owner is required"));
    owner = *typed;
  }
  // Collects each visit that must belong to the wallet, beginning with the owner.
  std::vector<std::int64_t> members{owner};
  for (const auto& person : account.dependants) {
    auto added = add_wallet_person(ctx, caller, person, std::nullopt);
    if (!added) return std::unexpected(std::move(added.error()));
    // Each id is listed once, because the row count of the link is compared with the size of this
    // list. With 5, 8, 8 the update would reach two rows against three listed, and the opening
    // would fail.
    if (std::ranges::find(members, *added) == members.end()) members.push_back(*added);
  }

  auto now = ctx.now();
  auto at = api::utc_millis_text(now);
  // Made here and not by the database, so the link can carry the id before the wallet row is
  // inserted.
  auto id = tokens::time_ordered_uuid(now);
  // The balance starts at 0 even when there is an opening deposit; writing the deposit here as
  // well would count it twice.
  json::Object wallet{
      {"id", id},
      {"organization_id", caller.org_id},
      {"name", api::rules::wallet_account_name(form)},
      {"owner_patient_id", owner},
      {"balance", 0},
      {"credit_limit", audit_money(account.credit_limit)},
      {"type", account.kind},
      {"created_at", at},
      {"updated_at", at},
  };
  auto linked = tx.query(kLink, id, db::timestamptz(at), members);
  if (!linked) return std::unexpected(db_refusal(ErrorCode::WalletRefused, linked.error()));
  auto updated = static_cast<std::size_t>(linked->rows());
  // Fewer rows than members means that at least one listed visit was not reached, and the whole
  // opening fails rather than leaving that person out.
  if (updated != members.size()) return std::unexpected(wallet_row_gone("patients", updated, members.size()));

  auto opened = insert_records_row(tx, "billing_accounts", json::Value(std::move(wallet)));
  if (!opened) return std::unexpected(db_refusal(ErrorCode::WalletRefused, opened.error()));

  // A deposit of 0 is allowed and simply skips this step, so such a wallet starts with no ledger
  // entry from here.
  if (account.initial_deposit > 0) {
    json::Object deposit{
        {"id", id},
        {"organization_id", caller.org_id},
        {"amount", audit_money(account.initial_deposit)},
        {"updated_at", at},
    };
    // Unlike a later deposit, this row names the owner as its patient. It has its own id, while
    // billing_account_id ties it to the wallet.
    json::Object ledger{
        {"id", tokens::time_ordered_uuid(now)},
        {"organization_id", caller.org_id},
        {"billing_account_id", id},
        {"patient_id", owner},
        {"type", "deposit"},
        {"amount", audit_money(account.initial_deposit)},
        {"description", "Initial deposit upon account opening"},
        {"payment_method", account.method},
        {"created_by", staff_name_or(caller, "Staff")},
        {"created_at", at},
    };
    // Comes after the insert because the deposit function needs an existing wallet row to lock and
    // add to.
    auto deposited = tx.query(kDeposit, db::jsonb(json::to_json(json::Value(std::move(deposit)))),
                              db::jsonb(json::to_json(json::Value(std::move(ledger)))));
    if (!deposited) return std::unexpected(db_refusal(ErrorCode::WalletRefused, deposited.error()));
  }
  return wire::wallet_reply::Done{};
}

}  // namespace zizo::server::desk::wallet
