// A real PC and the real cloud take money on one wallet and one visit while
// the PC does not hear from the cloud: once they have synced, each side's
// balance is its ledger, the visit's paid amount and status are its payments
// and the person owes what the visit does, and no row goes back and forth.

#include "one_station.hpp"

namespace zizo::workstation::sync_test {
namespace {


class TwoSitesMoney : public OneStation {
 protected:
  // The clinic's administrator signs in at `sign_in` and posts `row` to the
  // gateway's table at `post`, as one of its members' browsers would.
  template <class SignIn, class Post>
  void member_writes(SignIn sign_in, Post post, std::string_view table, const std::string& row) {
    auto signed_in = sign_in(sign_in_body(email_, password_));
    ASSERT_EQ(signed_in.status, 200) << signed_in.body;
    auto written = post("/rest/v1/" + std::string(table), row, text_member(signed_in.body, "access_token"));
    EXPECT_EQ(written.status, 201) << table << " " << row << ": " << written.body;
  }
  void at_cloud(std::string_view table, const std::string& row) {
    member_writes(
        [&](std::string body) { return cloud_->send(json_request("/auth/v1/token?grant_type=password", body, {})); },
        [&](std::string target, std::string body, const std::string& token) {
          return cloud_->send(json_request(std::move(target), std::move(body), "Bearer " + token));
        },
        table, row);
  }
  void at_pc(std::string_view table, const std::string& row) {
    auto answer = [](std::expected<server::http::Response, std::string> sent) {
      EXPECT_TRUE(sent) << sent.error();
      return sent.value_or(server::http::Response{});
    };
    member_writes(
        [&](std::string body) { return answer(w1_pc_.call("POST", "/auth/v1/token?grant_type=password", body)); },
        [&](std::string target, std::string body, const std::string& token) {
          return answer(w1_pc_.call("POST", std::move(target), std::move(body), token));
        },
        table, row);
  }

  std::string debit(std::string_view amount) const {
    return fmt::format(R"({{"id":"{}","organization_id":"{}","billing_account_id":"{}","type":"charge",)"
                       R"("amount":-{},"description":"Pharmacy"}})",
                       new_id(), organization_, wallet_, amount);
  }
  std::string payment(std::string_view amount) const {
    return fmt::format(R"({{"id":"{}","organization_id":"{}","patient_id":{},"amount":{},"method":"cash",)"
                       R"("received_at":"2026-03-01T10:00:00Z","stage":"later"}})",
                       new_id(), organization_, visit_, amount);
  }
  static std::string new_id() { return cloud_value("select gen_random_uuid()::text"); }

  // The wallet's balance and what its ledger adds up to; the visit's paid
  // amount, status and what its payments add up to; what the person owes
  // and what their visits say they owe.
  static constexpr std::string_view kFigures = R"sql(
    select concat_ws(' | ',
      (select b.balance::numeric(20, 2) || ' ' || sum(l.amount)::numeric(20, 2)
         from public.billing_accounts b join public.billing_ledger_transactions l on l.billing_account_id = b.id
        where b.id = $1 group by b.id, b.balance),
      (select p.paid_amount::numeric(20, 2) || ' ' || p.payment_status || ' ' || sum(vp.amount)::numeric(20, 2)
         from public.patients p join public.visit_payments vp on vp.patient_id = p.id
        where p.id = $2::bigint group by p.id),
      (select pp.outstanding_balance::numeric(20, 2) || ' ' || public.person_owes(pp.id)
         from public.patient_profiles pp where pp.id = $3::bigint))
  )sql";
  std::string cloud_figures() { return cloud_value(kFigures, sdb::uuid(wallet_), visit_, visit_); }
  std::string pc_figures() { return pc_value(kFigures, sdb::uuid(wallet_), visit_, visit_); }

  // How many times the log names the wallet, the visit or the person after
  // its entry $4 (a log is trimmed below what was sent).
  static constexpr std::string_view kLoggedAfter = R"sql(
    select count(*) from public.zizo_sync_log
     where seq > $4 and (table_name, key) in (('public.billing_accounts', jsonb_build_object('id', $1::uuid)),
                                              ('public.patients', jsonb_build_object('id', $2::bigint)),
                                              ('public.patient_profiles', jsonb_build_object('id', $3::bigint)))
  )sql";
  static constexpr std::string_view kLastEntry = "select coalesce(max(seq), 0) from public.zizo_sync_log";

  // A person owing ₦5,000 on one visit, as reception left them at the cloud.
  void person_owing() {
    for (std::string_view planted : {
             "insert into public.patient_profiles (id, organization_id, first_name, surname, mrn,"
             " outstanding_balance) values ($2::bigint, $1, 'Ada', 'Obi', 'M-' || $2, 5000)",
             "insert into public.patients (id, organization_id, patient_profile_id, slip_number, first_name, surname,"
             " age, sex, phone, total_amount, net_amount, paid_amount, payment_status)"
             " values ($2::bigint, $1, $2::bigint, 'S-' || $2, 'Ada', 'Obi', '30', 'F', '08030000000', 5000, 5000, 0,"
             " 'unpaid')",
         }) {
      ASSERT_EQ(cloud_value(planted, clinic(), visit_), "<no row>") << planted;
    }
  }

  std::string wallet_ = new_id();
  // The person and their one visit, under one id of their own in each test of
  // the suite (the cloud serves them all).
  std::string visit_ = [] {
    static int tests = 0;
    return std::to_string(73000000 + ++tests);
  }();
};

TEST_F(TwoSitesMoney, AWalletAndAVisitPaidAtBothSitesEndEqualToTheirRows) {
  serving();
  if (HasFatalFailure()) return;
  // A person owing ₦5,000 on one visit and a wallet holding ₦10,000, as
  // reception left them at the cloud; the PC copies them.
  ASSERT_NO_FATAL_FAILURE(person_owing());
  ASSERT_EQ(cloud_value("insert into public.billing_accounts (id, organization_id, name, owner_patient_id, balance,"
                        " type) values ($2, $1, 'Obi family', $3::bigint, 10000, 'family')",
                        clinic(), sdb::uuid(wallet_), visit_),
            "<no row>");
  ASSERT_EQ(cloud_value("insert into public.billing_ledger_transactions (id, organization_id, billing_account_id,"
                        " type, amount, description) values (gen_random_uuid(), $1, $2, 'deposit', 10000, 'Top-up')",
                        clinic(), sdb::uuid(wallet_)),
            "<no row>");
  ASSERT_TRUE(zizo::testing::eventually([&] {
    return pc_value("select balance::numeric(20, 2) from public.billing_accounts where id = $1", sdb::uuid(wallet_)) ==
           "10000.00";
  })) << w1_pc_.output();

  // While the PC waits on a pull, each side takes money of its own.
  to_cloud_1_->arm("/sync/v1/pull", ReplyProxy::Action::Hold);
  ASSERT_TRUE(to_cloud_1_->wait_held()) << w1_pc_.output();
  at_cloud("billing_ledger_transactions", debit("1000"));
  at_cloud("visit_payments", payment("2000"));
  at_pc("billing_ledger_transactions", debit("2500"));
  at_pc("visit_payments", payment("1000"));
  EXPECT_EQ(cloud_figures(), "9000.00 9000.00 | 2000.00 partial 2000.00 | 3000.00 3000.00");
  EXPECT_EQ(pc_figures(), "7500.00 7500.00 | 1000.00 partial 1000.00 | 4000.00 4000.00");
  to_cloud_1_->release();

  constexpr std::string_view kSynced = "6500.00 6500.00 | 3000.00 partial 3000.00 | 2000.00 2000.00";
  EXPECT_TRUE(zizo::testing::eventually([&] { return cloud_figures() == kSynced && pc_figures() == kSynced; }))
      << "cloud: " << cloud_figures() << "\npc: " << pc_figures() << "\n"
      << w1_pc_.output();

  // Two more rounds write none of them again on either side.
  auto cloud_entry = std::stoll(cloud_value(kLastEntry));
  auto pc_entry = std::stoll(pc_value(kLastEntry));
  auto pulls = to_cloud_1_->count("/sync/v1/pull");
  ASSERT_TRUE(zizo::testing::eventually([&] { return to_cloud_1_->count("/sync/v1/pull") >= pulls + 2; }))
      << w1_pc_.output();
  EXPECT_EQ(cloud_value(kLoggedAfter, sdb::uuid(wallet_), visit_, visit_, cloud_entry), "0");
  EXPECT_EQ(pc_value(kLoggedAfter, sdb::uuid(wallet_), visit_, visit_, pc_entry), "0");
  EXPECT_EQ(cloud_figures(), kSynced);
  EXPECT_EQ(pc_figures(), kSynced);
}

// One ₦1,500 debit given back at the cloud's desk and at the desk of the PC
// while the PC does not hear from the cloud: the cloud's reversal, the first
// to reach it, stands; the PC takes its own back. The wallet gets the ₦1,500
// back once on both sides, and the PC shows what it took back.
TEST_F(TwoSitesMoney, ADebitReversedAtTwoSitesGivesItsMoneyBackOnce) {
  serving();
  if (HasFatalFailure()) return;
  const auto debited = new_id();
  ASSERT_NO_FATAL_FAILURE(person_owing());
  ASSERT_EQ(cloud_value("insert into public.billing_accounts (id, organization_id, name, owner_patient_id, balance,"
                        " type) values ($2, $1, 'Obi family', $3::bigint, 8500, 'family')",
                        clinic(), sdb::uuid(wallet_), visit_),
            "<no row>");
  ASSERT_EQ(cloud_value("insert into public.billing_ledger_transactions (id, organization_id, billing_account_id,"
                        " type, amount, description) values (gen_random_uuid(), $1, $2, 'deposit', 10000, 'Top-up'),"
                        " ($3, $1, $2, 'charge', -1500, 'Pharmacy')",
                        clinic(), sdb::uuid(wallet_), sdb::uuid(debited)),
            "<no row>");
  // The wallet's balance, what its ledger adds up to, and the debit's reversals.
  const std::string figures =
      "select b.balance::numeric(20, 2) || ' ' || (select sum(l.amount)::numeric(20, 2) from"
      " public.billing_ledger_transactions l where l.billing_account_id = b.id) || ' ' || (select count(*) from"
      " public.billing_ledger_transactions r where r.type = 'reversal' and r.reference_id = $2)"
      " from public.billing_accounts b where b.id = $1";
  auto at_cloud_now = [&] { return cloud_value(figures, sdb::uuid(wallet_), debited); };
  auto at_pc_now = [&] { return pc_value(figures, sdb::uuid(wallet_), debited); };
  ASSERT_TRUE(zizo::testing::eventually([&] { return at_pc_now() == "8500.00 8500.00 0"; })) << w1_pc_.output();

  to_cloud_1_->arm("/sync/v1/", ReplyProxy::Action::Fail, 1'000'000);
  auto reversal = [&] {
    return fmt::format(R"({{"id":"{}","organization_id":"{}","billing_account_id":"{}","type":"reversal",)"
                       R"("amount":1500,"reference_id":"{}","description":"Refund"}})",
                       new_id(), organization_, wallet_, debited);
  };
  at_cloud("billing_ledger_transactions", reversal());
  at_pc("billing_ledger_transactions", reversal());
  EXPECT_EQ(at_cloud_now(), "10000.00 10000.00 1");
  EXPECT_EQ(at_pc_now(), "10000.00 10000.00 1");
  to_cloud_1_->arm("nothing is held", ReplyProxy::Action::Fail, 0);

  EXPECT_TRUE(zizo::testing::eventually([&] {
    return at_cloud_now() == "10000.00 10000.00 1" && at_pc_now() == "10000.00 10000.00 1" &&
           status().find(R"("undone":1)") != std::string::npos &&
           pc_value("select count(*) from public.zizo_sync_log where origin is null") == "0";
  })) << at_cloud_now() << " / " << at_pc_now() << " / " << status() << "\n" << w1_pc_.output();
  EXPECT_EQ(cloud_value("select count(*) from public.audit_log where action = 'sync.taken_back'"), "1");
  EXPECT_EQ(cloud_value("select id::text from public.billing_ledger_transactions where type = 'reversal'"),
            pc_value("select id::text from public.billing_ledger_transactions where type = 'reversal'"));
}

}  // namespace
}  // namespace zizo::workstation::sync_test
