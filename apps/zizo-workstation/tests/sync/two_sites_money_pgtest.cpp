// A real PC and the real cloud take money on one wallet and one visit while
// the PC does not hear from the cloud: once they have synced, each side's
// balance is its ledger, the visit's paid amount and status are its payments
// and the person owes what the visit does, and no row goes back and forth.

#include "one_station.hpp"

#include <fmt/ranges.h>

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
  })) << at_cloud_now()
      << " / " << at_pc_now() << " / " << status() << "\n"
      << w1_pc_.output();
  EXPECT_EQ(cloud_value("select count(*) from public.audit_log where action = 'sync.taken_back'"), "1");
  EXPECT_EQ(cloud_value("select id::text from public.billing_ledger_transactions where type = 'reversal'"),
            pc_value("select id::text from public.billing_ledger_transactions where type = 'reversal'"));
}

// Two sites, the cloud's desk and the PC's, each do with the clinic's money
// what may be done once, while the PC does not reach the cloud: a referral
// commission paid out (at the PC in one payout with another visit's) and
// one settled, a ₦5,000 bill settled (₦5,000 at the cloud, ₦4,000 at the
// PC), a ₦5,000 cash payment refunded ₦3,000 (and the PC's refund's receipt
// printed), a wallet closed at the cloud while the PC takes ₦2,000 into it,
// another closed at the PC after the cloud took ₦1,500 in. The cloud's, the
// first to reach it, stand; what the PC did again moves no money on either
// side and is shown: taken back and counted, its cash (the payout's too)
// kept apart for follow-up, in the PC's cash-up and in the audit under its
// cashier; the other visit the PC's payout paid is owed again, and no visit
// names a payout that does not stand; money that moved on a closed wallet
// stands, its close undone and told.
class MoneyDoneTwice : public TwoSitesMoney {
 protected:
  std::string cloud_token() {
    auto signed_in =
        cloud_->send(json_request("/auth/v1/token?grant_type=password", sign_in_body(email_, password_), {}));
    EXPECT_EQ(signed_in.status, 200) << signed_in.body;
    return text_member(signed_in.body, "access_token");
  }
  std::string pc_token() {
    auto signed_in = w1_pc_.call("POST", "/auth/v1/token?grant_type=password", sign_in_body(email_, password_));
    EXPECT_TRUE(signed_in && signed_in->status == 200) << (signed_in ? signed_in->body : signed_in.error());
    return signed_in ? text_member(signed_in->body, "access_token") : std::string();
  }
  // A desk's command or query (`path`), at the cloud or at the PC, answered 200.
  std::string at_cloud_desk(std::string_view path, const std::string& token, const std::string& body) {
    auto answer = cloud_->send(json_request(std::string(path), body, "Bearer " + token));
    EXPECT_EQ(answer.status, 200) << body << ": " << answer.body;
    return answer.body;
  }
  std::string at_pc_desk(std::string_view path, const std::string& token, const std::string& body) {
    auto answer = w1_pc_.call("POST", std::string(path), body, token);
    EXPECT_TRUE(answer && answer->status == 200) << body << ": " << (answer ? answer->body : answer.error());
    return answer ? answer->body : std::string();
  }

  std::string visit(std::string_view net, std::string_view commission) {
    auto id = std::to_string(std::stoll(visit_) + 100 + visits_++);
    EXPECT_EQ(
        cloud_value("insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex,"
                    " phone, total_amount, net_amount, paid_amount, payment_status, commission_assigned,"
                    " commission_amount, commission_status, referring_doctor_id)"
                    " values ($2::bigint, $1, 'S-' || $2, 'Ada', 'Obi', '30', 'F', '0803', $3::numeric,"
                    " $3::numeric, 0, 'unpaid', true, $4::numeric, 'pending', $5)",
                    clinic(), id, std::string(net), std::string(commission), sdb::uuid(doctor_)),
        "<no row>");
    return id;
  }
  std::string wallet(const std::string& owner) {
    auto id = new_id();
    EXPECT_EQ(cloud_value("insert into public.billing_accounts (id, organization_id, name, owner_patient_id, balance,"
                          " type) values ($2, $1, 'Wallet of ' || $3, $3::bigint, 0, 'individual')",
                          clinic(), sdb::uuid(id), owner),
              "<no row>");
    return id;
  }

  static std::string tariff(std::string_view command, const std::string& members) {
    return fmt::format(R"({{"command":"tariff","tariff":{{"tariff_command":"{}",{}}}}})", command, members);
  }
  // A payout of ₦500 a visit, in cash.
  std::string payout(const std::vector<std::string>& visits) const {
    return tariff("record_payout",
                  fmt::format(R"("payout":{{"referrer_type":"doctor","referrer_id":"{}","referrer_name":"Dr Ade",)"
                              R"("amount":{},"method":"cash","reference":null,"note":null,"patient_ids":[{}]}})",
                              doctor_, 50000 * visits.size(), fmt::join(visits, ",")));
  }
  static std::string settlement(const std::string& visit, std::string_view reference) {
    return tariff("settle_commissions",
                  fmt::format(R"("visits":[[{},50000]],"reference":"{}","label":"")", visit, reference));
  }
  static std::string settle_balance(const std::string& visit, std::int64_t kobo) {
    return fmt::format(R"({{"command":"visit","visit":{{"visit_command":"settle_balance","visit_id":{},)"
                       R"("tenders":[{{"method":"cash","amount":{}}}]}}}})",
                       visit, kobo);
  }
  static std::string wallet_command(std::string_view command, const std::string& members) {
    return fmt::format(R"({{"command":"wallet","wallet":{{"wallet_command":"{}",{}}}}})", command, members);
  }
  std::string refund(const std::string& visit, const std::string& payment) const {
    return fmt::format(R"({{"id":"{}","organization_id":"{}","patient_id":{},"amount":-3000,"method":"cash",)"
                       R"("received_at":"{}","stage":"later","reverses_id":"{}","received_by_name":"A B"}})",
                       new_id(), organization_, visit, cloud_value("select now()::text"), payment);
  }

  // Each side's: payouts standing and kept apart, the visits' commission and
  // money, the payments kept apart, the wallets, the closes undone, the
  // prints naming nothing and the visits paid by no payout that stands.
  static constexpr std::string_view kBooks = R"sql(
    select concat_ws(' | ',
      (select count(*) filter (where follow_up is null) || ' payouts, '
              || count(*) filter (where follow_up is not null) || ' apart'
         from public.commission_payouts where organization_id = $1),
      (select string_agg(concat_ws(' ', v.commission_status,
                                   case when exists (select from public.commission_payouts c
                                                      where c.id = v.commission_payout_id) then 'by payout' else '-' end,
                                   coalesce(v.commission_paid_notes, '-'), v.paid_amount::numeric(20, 2),
                                   v.payment_status), ', ' order by v.id)
         from public.patients v where v.id = any($2::bigint[])),
      (select string_agg(p.amount::numeric(20, 2) || case when p.follow_up is null then '' else ' apart' end, ', '
                         order by p.patient_id, p.amount desc, p.follow_up nulls first)
         from public.visit_payments p where p.patient_id = any($2::bigint[])),
      (select string_agg(case when b.closed_at is null then 'open' else 'closed' end || ' '
                         || b.balance::numeric(20, 2), ', ' order by b.name)
         from public.billing_accounts b where b.organization_id = $1),
      (select count(*) || ' closes undone' from public.audit_log where action = 'sync.close_undone'
          and organization_id = $1),
      (select count(*) || ' prints' from public.receipt_prints r where r.organization_id = $1
          and exists (select from public.visit_payments p where p.id = r.visit_payment_id)),
      (select count(*) || ' naming nothing' from public.receipt_prints r where r.organization_id = $1
          and not exists (select from public.visit_payments p where p.id = r.visit_payment_id)),
      (select count(*) || ' paid by none' from public.patients v where v.organization_id = $1
          and v.commission_payout_id is not null
          and not exists (select from public.commission_payouts c
                           where c.id = v.commission_payout_id and c.follow_up is null)))
  )sql";

  std::string doctor_ = new_id();
  int visits_ = 0;
};

TEST_F(MoneyDoneTwice, AtTheSecondSiteItMovesNoMoneyAndIsShown) {
  serving();
  if (HasFatalFailure()) return;
  ASSERT_EQ(cloud_value("insert into public.referring_doctors (id, organization_id, name) values ($2, $1, 'Dr Ade')",
                        clinic(), sdb::uuid(doctor_)),
            "<no row>");
  const auto paid_out = visit("5000", "500");
  const auto settled = visit("5000", "500");
  const auto owing = visit("5000", "0");
  const auto refunded = visit("5000", "0");
  const auto owed_again = visit("5000", "500");
  const auto cash = new_id();
  ASSERT_EQ(cloud_value("with paid as (insert into public.visit_payments (id, organization_id, patient_id, amount,"
                        " method, receipt_number, received_at, stage) values ($2, $1, $3::bigint, 5000, 'cash',"
                        " 'S-' || $3 || '/1', now(), 'registration'))"
                        " update public.patients set paid_amount = 5000, payment_status = 'paid' where id = $3::bigint",
                        clinic(), sdb::uuid(cash), refunded),
            "<no row>");
  const auto closed_there = wallet(paid_out);
  const auto closed_here = wallet(settled);
  const auto visits = fmt::format("{{{},{},{},{},{}}}", paid_out, settled, owing, refunded, owed_again);
  ASSERT_TRUE(zizo::testing::eventually([&] {
    return pc_value("select count(*) from public.billing_accounts where id = $1", sdb::uuid(closed_here)) == "1" &&
           pc_value("select count(*) from public.visit_payments where id = $1", sdb::uuid(cash)) == "1";
  })) << w1_pc_.output();
  const auto cloud_desk = cloud_token();
  const auto pc_desk = pc_token();
  const auto from_ms = std::stoll(cloud_value("select (extract(epoch from now()) * 1000)::bigint - 3600000"));

  to_cloud_1_->arm("/sync/v1/", ReplyProxy::Action::Fail, 1'000'000);
  at_cloud_desk("/api/v1/command", cloud_desk, payout({paid_out}));
  at_cloud_desk("/api/v1/command", cloud_desk, settlement(settled, "TRF-CLOUD"));
  at_cloud_desk("/api/v1/command", cloud_desk, settle_balance(owing, 500000));
  at_cloud("visit_payments", refund(refunded, cash));
  at_cloud_desk("/api/v1/command", cloud_desk,
                wallet_command("close", fmt::format(R"("account_id":"{}","reason":"moved away")", closed_there)));
  at_cloud_desk("/api/v1/command", cloud_desk,
                wallet_command("deposit", fmt::format(R"("account_id":"{}","amount":150000,"notes":"",)"
                                                      R"("method":"cash")",
                                                      closed_here)));

  at_pc_desk("/api/v1/command", pc_desk, payout({paid_out, owed_again}));
  at_pc_desk("/api/v1/command", pc_desk, settlement(settled, "TRF-PC"));
  at_pc_desk("/api/v1/command", pc_desk, settle_balance(owing, 400000));
  at_pc("visit_payments", refund(refunded, cash));
  at_pc_desk("/api/v1/command", pc_desk,
             fmt::format(R"({{"command":"desk","desk":{{"desk_command":"record_receipt_print","visit_id":{},)"
                         R"("reason":null}}}})",
                         refunded));
  at_pc_desk("/api/v1/command", pc_desk,
             wallet_command("deposit", fmt::format(R"("account_id":"{}","amount":200000,"notes":"","method":"cash")",
                                                   closed_there)));
  at_pc_desk("/api/v1/command", pc_desk,
             wallet_command("close", fmt::format(R"("account_id":"{}","reason":"moved away")", closed_here)));
  // Each site did it once, as its own desk allows.
  EXPECT_EQ(pc_value(kBooks, clinic(), visits),
            "1 payouts, 0 apart | paid by payout - 0.00 unpaid, paid - TRF-PC 0.00 unpaid, "
            "pending - - 4000.00 partial, pending - - 2000.00 partial, paid by payout - 0.00 unpaid | "
            "4000.00, 5000.00, -3000.00 | open 2000.00, closed 0.00 | 0 closes undone | 1 prints | 0 naming nothing | "
            "0 paid by none");
  to_cloud_1_->arm("nothing is held", ReplyProxy::Action::Fail, 0);

  // The cloud's stand on both sides: one payout (the PC's apart, the other
  // visit it paid owed again), the cloud's settlement, one ₦5,000 settlement
  // of the bill (the PC's ₦4,000 apart), one refund (the PC's apart), the
  // wallet the PC took money into open with it, the one the cloud took money
  // into open with it; the print names the PC's refund.
  constexpr std::string_view kOnce =
      "1 payouts, 1 apart | paid by payout - 0.00 unpaid, paid - TRF-CLOUD 0.00 unpaid, pending - - 5000.00 paid, "
      "pending - - 2000.00 partial, pending - - 0.00 unpaid | "
      "5000.00, 4000.00 apart, 5000.00, -3000.00, -3000.00 apart | open 2000.00, open 1500.00 | 1 closes undone | "
      "1 prints | 0 naming nothing | 0 paid by none";
  EXPECT_TRUE(zizo::testing::eventually([&] {
    return cloud_value(kBooks, clinic(), visits) == kOnce && pc_value(kBooks, clinic(), visits) == kOnce &&
           pc_value("select count(*) from public.zizo_sync_log where origin is null") == "0";
  })) << "cloud: "
      << cloud_value(kBooks, clinic(), visits) << "\npc:    " << pc_value(kBooks, clinic(), visits) << "\n"
      << status() << "\n"
      << w1_pc_.output();
  // The PC's payout stands apart on both sides, its ₦1,000 paying no visit.
  constexpr std::string_view kPayouts =
      "select string_agg(amount::numeric(20, 2) || ' ' || coalesce(cardinality(visit_uuids), 0)"
      " || case when follow_up is null then '' else ' apart' end, ', ' order by follow_up nulls first)"
      " from public.commission_payouts";
  EXPECT_EQ(cloud_value(kPayouts), "500.00 1, 1000.00 0 apart");
  EXPECT_EQ(pc_value(kPayouts), cloud_value(kPayouts));
  EXPECT_EQ(cloud_value("select string_agg(id::text, ',' order by id) from public.commission_payouts"),
            pc_value("select string_agg(id::text, ',' order by id) from public.commission_payouts"));
  // The visit owed again, told on both sides.
  constexpr std::string_view kOwedAgain =
      "select string_agg(entity_id, ',') from public.audit_log where action = 'sync.commission_owed_again'";
  EXPECT_EQ(cloud_value(kOwedAgain), owed_again);
  EXPECT_TRUE(zizo::testing::eventually([&] { return pc_value(kOwedAgain) == owed_again; }));

  // Shown: the payout, the visits' commissions and the close the PC took back,
  // counted on its status page; its cash kept apart, counted and in the audit
  // under who took or gave it; and in its day's cash-up, which holds every
  // naira its drawer took and gave.
  EXPECT_THAT(status(), ::testing::HasSubstr(R"("undone":4,"kept_apart":3)"));
  EXPECT_EQ(pc_value("select string_agg(actor_name || ' ' || entity_type, ', ' order by entity_type, entity_label)"
                     " from public.audit_log where action = 'sync.kept_apart'"),
            "A B commission_payouts, A B visit_payments, A B visit_payments");
  auto cash_up = at_pc_desk(
      "/api/v1/query", pc_desk,
      fmt::format(R"({{"query":"insight","insight":{{"insight_query":"reconciliation","from_ms":{},"to_ms":{}}}}})",
                  from_ms, from_ms + 7'200'000));
  EXPECT_THAT(cash_up, ::testing::HasSubstr(R"("drawer":{"received":1400000,"refunded":600000,"expected":800000,)"
                                            R"("count":5})"));
}

}  // namespace
}  // namespace zizo::workstation::sync_test
