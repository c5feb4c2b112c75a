// A PC a version behind pushes rows as its own database holds them, without
// the columns this version added (their shapes taken from the previous
// release's commit: tests/support/data/previous-release.txt). It takes a row
// refused as done elsewhere back by deleting it, so a row of it is judged as
// its own version's cloud judged it: no column it cannot know reads as a
// change made elsewhere. On the real zizo-cloud.

#include "clinic_rows_fixture.hpp"
#include "zizo/testing/previous_release.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zizo::cloud::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class VersionBehind : public ClinicRows {
 protected:
  // The clinic's row of `table` where `condition` holds, with the members of
  // `patch`, shaped as the previous release's PC sends it: only the columns
  // its table had.
  std::string behind(const Clinic& clinic, const std::string& table, const std::string& condition,
                     const std::string& patch) {
    const auto& columns = testing::previous_release_columns();
    EXPECT_TRUE(columns) << columns.error();
    if (!columns || !columns->contains(table)) return {};
    const auto& known = columns->at(table);
    auto today = connection().query(
        "select attname::text from pg_attribute where attrelid = $1::regclass and attnum > 0 and not attisdropped",
        table);
    EXPECT_TRUE(today) << today.error().message;
    if (!today) return {};
    std::string unknown;
    for (const auto& column : *today) {
      std::string name(column.text(0));
      if (!known.contains(name)) unknown += (unknown.empty() ? "'" : ", '") + name + "'";
    }
    return value(fmt::format(
        "select jsonb_build_object('table', '{0}', 'key', jsonb_build_object('id', r -> 'id'), 'row', r)::text"
        " from (select (to_jsonb(t) || {1}) - array[{2}]::text[] as r from {0} t"
        " where t.organization_id = '{3}' and ({4}) limit 1) c",
        table, patch, unknown, clinic.ws.organization_id, condition.empty() ? "true" : condition));
  }

  std::string pushed(const Clinic& clinic, const std::vector<std::string>& changes) {
    std::string body;
    for (const auto& change : changes) body += (body.empty() ? "" : ",") + change;
    auto reply = send(clinic.ws, "/push", R"({"changes":[)" + body + "]}");
    return std::to_string(reply.status) + " " + reply.body;
  }
};

TEST_F(VersionBehind, ItsCommissionPaidAndWalletClosedStandWithTheirVisitAndWallet) {
  auto a = planted(paired("Front desk"), 1001);
  const std::string org = a.ws.organization_id;
  const std::string wallet = "public.billing_accounts where organization_id = '" + org + "'";
  run("update public.patients set commission_status = 'pending', commission_paid_at = null,"
      " commission_payout_id = null where id = 1001");

  // The commission paid at that PC: its payout, naming no visits, and the
  // visit it paid, without the version of its commission.
  const auto payout = value("select gen_random_uuid()::text");
  auto paid_out = behind(a, "public.commission_payouts", "reverses_id is null",
                         "jsonb_build_object('id', '" + payout + "', 'voucher_number', 'PV-OLD')");
  auto paid = behind(a, "public.patients", "id = 1001",
                     "jsonb_build_object('commission_status', 'paid', 'commission_paid_at',"
                     " '2026-03-01T10:00:00Z', 'commission_payout_id', '" +
                         payout + "')");
  ASSERT_THAT(paid_out, Not(HasSubstr("visit_uuids")));
  ASSERT_THAT(paid, Not(HasSubstr("commission_version")));
  EXPECT_THAT(pushed(a, {paid_out, paid}), StartsWith("200 "));
  EXPECT_EQ(value("select concat_ws(' ', commission_status, commission_payout_id, commission_version)"
                  " from public.patients where id = 1001"),
            "paid " + payout + " 1");
  // A PC of this version that did not know of it is behind it.
  EXPECT_THAT(pushed(a, {value("select jsonb_build_object('table', 'public.patients', 'key',"
                               " jsonb_build_object('id', 1001), 'row', to_jsonb(p) || jsonb_build_object("
                               "'commission_payout_id', null, 'commission_status', 'pending', 'commission_version', 0))"
                               " from public.patients p where id = 1001")}),
              HasSubstr("its commission was paid or put back elsewhere first"));

  // The wallet closed there, holding nothing: closed here too, its version on.
  auto close = [&] {
    return behind(a, "public.billing_accounts", "",
                  "jsonb_build_object('closed_at', '2026-03-01T11:00:00Z', 'closed_reason', 'moved away',"
                  " 'balance', 0)");
  };
  ASSERT_THAT(close(), Not(HasSubstr("close_version")));
  EXPECT_THAT(pushed(a, {close()}), StartsWith("200 "));
  EXPECT_EQ(value("select (closed_at is not null) || ' ' || close_version from " + wallet), "true 1");

  // Closed there again while a deposit reached the cloud from elsewhere: the
  // close stands as written and gives way to the money, told in the audit.
  run("update public.billing_accounts set closed_at = null, close_version = 2, balance = 500 where organization_id = "
      "'" +
      org + "'");
  run("insert into public.billing_ledger_transactions (id, organization_id, billing_account_id, type, amount,"
      " description) select gen_random_uuid(), organization_id, id, 'deposit', 500, 'Top-up' from " +
      wallet);
  EXPECT_THAT(pushed(a, {close()}), StartsWith("200 "));
  EXPECT_EQ(value("select (closed_at is null) || ' ' || close_version || ' ' || balance from " + wallet), "true 4 500");
  EXPECT_THAT(value("select reason from public.audit_log where action = 'sync.close_undone' and organization_id = '" +
                    org + "'"),
              HasSubstr("closed at a site that did not know money had moved on it"));

  // Cash taken there for a balance settled elsewhere: that PC cannot keep it
  // apart, so it stands, as that version's cloud let it.
  const auto payments = count("public.visit_payments where organization_id = '" + org + "'");
  auto cash = behind(a, "public.visit_payments", "amount > 0",
                     "jsonb_build_object('id', gen_random_uuid(), 'method', 'cash', 'billing_account_id', null,"
                     " 'ledger_transaction_id', null, 'receipt_serial', null)");
  ASSERT_THAT(cash, Not(HasSubstr("follow_up")));
  EXPECT_THAT(pushed(a, {cash}), StartsWith("200 "));
  EXPECT_EQ(count("public.visit_payments where organization_id = '" + org + "'"),
            std::to_string(std::stoi(payments) + 1));

  EXPECT_EQ(count("public.patients where id = 1001"), "1");
  EXPECT_EQ(count(wallet), "1");
}

}  // namespace
}  // namespace zizo::cloud::test
