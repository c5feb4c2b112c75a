// The money rules on the roads the gateway's tests do not take: a wallet's
// credit limit through its own function, the ledger moving the balance, sync
// landing rows whose caches and balances were worked out elsewhere, and a
// database of an earlier version taking the rules on its next start.

#include "started_db.hpp"
#include "zizo/testing/log_capture.hpp"

namespace zizo::workstation::schema_test {
namespace {

std::string wallet_money(SchemaDb& db, const std::string& wallet) {
  return value_of(
      db.sql("select balance || ' ' || credit_limit from public.billing_accounts where id = $1", sdb::uuid(wallet)));
}

TEST(WalletMoney, TheCreditLimitMovesOnlyThroughItsFunctionAndInRange) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto desk = db.member(org);
  auto stranger = db.member(db.clinic());
  auto wallet = db.wallet(org, db.visit(org, "0"), "0");
  struct Case {
    std::string who;
    std::string_view limit;
    std::string_view answer;  // the function's, or the refusal's code word
  };
  const Case cases[] = {
      {desk, "5000", "t"},
      {desk, "1000000000", "t"},
      {desk, "1000000000.01", "INVALID_CREDIT_LIMIT"},
      {desk, "-1", "INVALID_CREDIT_LIMIT"},
      {desk, "NaN", "INVALID_CREDIT_LIMIT"},
      {stranger, "7", "f"},
  };
  for (const auto& c : cases) {
    auto tx = db.as(c.who);
    auto set = tx.query("select public.set_wallet_credit_limit($1, $2::numeric)", wallet, std::string(c.limit));
    if (c.answer.size() == 1) {
      EXPECT_EQ(value_of(set), c.answer) << c.limit;
      ASSERT_TRUE(tx.commit());
    } else {
      EXPECT_TRUE(refused_with(set, c.answer)) << c.limit;
    }
  }
  EXPECT_EQ(wallet_money(db, wallet), "0 1000000000");
  auto tx = db.as(desk);
  EXPECT_TRUE(
      refused_with(tx.query("update public.billing_accounts set credit_limit = 1 where id = $1", sdb::uuid(wallet)),
                   "WALLET_CREDIT_LIMIT"));
}

// Each entry a desk writes moves its wallet by its amount, whichever road it
// takes, and an entry keeps its money once written.
TEST(WalletMoney, EntriesMoveTheBalanceAndKeepTheirMoney) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto desk = db.member(org);
  auto wallet = db.wallet(org, db.visit(org, "0"), "0", "100");
  constexpr std::string_view kEntry =
      "insert into public.billing_ledger_transactions (id, organization_id, billing_account_id, type, amount,"
      " description) values (gen_random_uuid(), $1, $2, 'charge', $3::numeric, 'x') returning id";
  std::string entry;
  {
    auto tx = db.as(desk);
    entry = value_of(tx.query(kEntry, sdb::uuid(org), sdb::uuid(wallet), std::string("-60")));
    ASSERT_TRUE(tx.query(kEntry, sdb::uuid(org), sdb::uuid(wallet), std::string("25")));
    ASSERT_TRUE(tx.commit());
  }
  EXPECT_EQ(wallet_money(db, wallet), "-35 100");
  {
    auto tx = db.as(desk);
    auto over = tx.query(kEntry, sdb::uuid(org), sdb::uuid(wallet), std::string("-65.01"));
    ASSERT_TRUE(refused_with(over, "INSUFFICIENT_FUNDS:"));
    EXPECT_EQ(refusal_detail(over, "INSUFFICIENT_FUNDS:").at("available").to_number<double>(), 65.0);
  }
  {
    auto tx = db.as(desk);
    EXPECT_TRUE(refused_with(
        tx.query("update public.billing_ledger_transactions set amount = 1 where id = $1", sdb::uuid(entry)),
        "LEDGER_IMMUTABLE"));
  }
  EXPECT_EQ(wallet_money(db, wallet), "-35 100");
}

// Sync applies rows as they were made elsewhere, in whatever order they
// come: a reversal before the payment it names, a visit's caches before its
// payments, a wallet's balance beside entries that do not add up to it here.
// None of the callers' rules stops them, and none moves a cache or balance.
TEST(SyncedMoney, RowsAppliedFromElsewhereLandAsTheyCame) {
  auto db = started();
  // A workstation numbers visits from the blocks its cloud reserved.
  ASSERT_TRUE(db->sql("insert into public.zizo_id_blocks (entity, next_id, last_id) values ('patients', 1, 10)"));
  auto org = db->clinic();
  auto visit = db->visit(org, "1000");
  auto wallet = db->wallet(org, visit, "0");
  auto tx = db->as_sync("cloud");
  auto o = sdb::uuid(org);
  for (std::string_view statement : {
           "update public.patients set paid_amount = 1000, payment_status = 'paid', written_off_amount = 0"
           " where id = $2::bigint and $1::uuid is not null",
           "insert into public.visit_payments (id, organization_id, patient_id, amount, method, received_at, stage,"
           " reverses_id) values (gen_random_uuid(), $1, $2::bigint, -400, 'cash', now(), 'later', gen_random_uuid())",
           "insert into public.write_offs (id, organization_id, patient_id, amount, category, reason, written_off_at)"
           " values (gen_random_uuid(), $1, $2::bigint, 5000, 'goodwill', 'x', now())",
           "update public.billing_accounts set balance = 750, credit_limit = 20 where organization_id = $1"
           " and $2::bigint > 0",
           "insert into public.billing_ledger_transactions (id, organization_id, billing_account_id, type, amount,"
           " description) select gen_random_uuid(), $1, id, 'charge', -9000, 'x' from public.billing_accounts"
           " where organization_id = $1 and $2::bigint > 0",
           // A wallet tender and a wallet charge whose debits came in another
           // page, a reversal before the entry it names, and entries edited
           // where they were made.
           "insert into public.visit_payments (id, organization_id, patient_id, amount, method, billing_account_id,"
           " ledger_transaction_id, received_at, stage) select gen_random_uuid(), $1, $2::bigint, 0.005, 'wallet',"
           " id, gen_random_uuid(), now(), 'later' from public.billing_accounts where organization_id = $1",
           "insert into public.external_department_charges (id, organization_id, patient_id, billing_account_id,"
           " department, receipt_number, amount, payment_method) select gen_random_uuid(), $1, $2::bigint, id,"
           " 'pharmacy', 'PH-9', 700, 'wallet' from public.billing_accounts where organization_id = $1",
           "insert into public.billing_ledger_transactions (id, organization_id, billing_account_id, type, amount,"
           " description, reference_id) select gen_random_uuid(), $1, id, 'reversal', 9000, 'x',"
           " gen_random_uuid()::text from public.billing_accounts where organization_id = $1 and $2::bigint > 0",
           "update public.billing_ledger_transactions set type = 'deposit', reference_id = 'moved',"
           " patient_id = $2::bigint where organization_id = $1 and type = 'charge'",
           "update public.visit_payments set ledger_transaction_id = null where organization_id = $1"
           " and $2::bigint > 0",
       }) {
    auto applied = tx.query(statement, o, visit);
    EXPECT_TRUE(applied) << statement << ": " << applied.error().message;
  }
  ASSERT_TRUE(tx.commit());
  EXPECT_EQ(value_of(db->sql("select concat_ws(' ', paid_amount, payment_status, written_off_amount)"
                             " from public.patients where id = $1::bigint",
                             visit)),
            "1000 paid 0");
  EXPECT_EQ(wallet_money(*db, wallet), "750 20");
  // Money the readers cannot carry is no row anyone may write, sync included.
  auto past = db->as_sync("cloud");
  auto refused = past.query("update public.billing_accounts set balance = 1e17 where id = $1", sdb::uuid(wallet));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().sqlstate, "23514");
}

// A database made by an earlier version holds rows the rules would refuse
// now; its next start takes the rules and keeps the rows: an amount no reader
// can carry is set aside with its row's key, the row showing nothing in its
// place, and the row may be written again; a fraction of a kobo stays.
TEST(EarlierDatabase, TakesTheRulesAndKeepsWhatItHolds) {
  auto all = sdb::embedded_scripts();
  ASSERT_TRUE(all) << all.error();
  auto earlier =
      testing::migrated_db("earlier", sdb::Scripts{.put = all->put, .compat = all->compat, .schema = all->schema});
  ASSERT_TRUE(earlier) << earlier.error();
  auto& admin = *earlier->admin;
  auto run = [&](std::string_view sql) {
    auto lease = admin.acquire();
    EXPECT_TRUE(lease);
    auto done = (*lease)->exec(sql);
    EXPECT_TRUE(done) << sql << ": " << done.error().message;
    return done ? std::string(done->rows() == 1 ? done->row(0).get(0).value_or("") : "") : std::string();
  };
  auto org = run("insert into public.organizations (name, slug) values ('Old Lab', 'old-lab') returning id");
  run("insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
      " net_amount, paid_amount, payment_status) values (1, '" +
      org + "', 'S-1', 'Ada', 'Obi', '30', 'F', '0803', 500.004, 500, 'paid')");
  run("insert into public.billing_accounts (id, organization_id, name, owner_patient_id, balance, type)"
      " values ('00000000-0000-4000-8000-00000000000a', '" +
      org + "', 'W', 1, 1e17, 'family')");

  auto migrated = sdb::migrate(admin);
  ASSERT_TRUE(migrated) << migrated.error();
  EXPECT_EQ(run("select count(*) from public.zizo_schema_changes"), std::to_string(all->changes.size()));
  EXPECT_EQ(run("select coalesce(balance::text, 'none') from public.billing_accounts"), "none");
  EXPECT_EQ(run("select concat_ws(' ', table_name, row_key, column_name, amount) from public.zizo_amounts_set_aside"),
            R"(public.billing_accounts {"id": "00000000-0000-4000-8000-00000000000a"} balance 100000000000000000)");
  EXPECT_EQ(run("select count(*) from pg_constraint where conname like '%\\_is\\_money' and not convalidated"), "0");
  // A visit's figures are its rows', worked out once by the start: no payment backs this one. Its bill's
  // fraction of a kobo stays.
  EXPECT_EQ(run("select net_amount || ' ' || paid_amount || ' ' || payment_status from public.patients"),
            "500.004 0 unpaid");
  auto lease = admin.acquire();
  auto touched = (*lease)->exec("update public.billing_accounts set name = 'W2'");
  EXPECT_TRUE(touched) << touched.error().message;
  auto refused = (*lease)->exec("update public.billing_accounts set balance = 1e17");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().sqlstate, "23514");
}

// A database of the version before holds figures that rows of another
// clinic moved, as the sync's recount left them: a visit paid by the other
// clinic's POS payment, another written off by its write-off, a person owing
// its visit of a million naira, a wallet its entry took from. The next start
// works those figures out once from their own clinic's rows and logs them
// under the origin "cloud", which a PC never pushes, as it does every visit's
// figure, one no row of its own backs too; a wallet's balance no row of
// another clinic names stays as it is. The start says how many stored rows
// name another clinic's.
TEST(EarlierDatabase, FiguresAnotherClinicsRowsMovedAreWorkedOutAgainOnce) {
  auto all = sdb::embedded_scripts();
  ASSERT_TRUE(all) << all.error();
  auto before = *all;
  std::erase_if(before.changes, [](const auto& change) { return change.name >= "0490"; });
  before.amounts.reset();     // came with a later change
  before.references.reset();  // and so did this
  auto earlier = testing::migrated_db("own_rows", before);
  ASSERT_TRUE(earlier) << earlier.error();
  auto& admin = *earlier->admin;
  auto run = [&](sdb::Tx& tx, std::string_view sql) {
    auto done = tx.query(sql);
    EXPECT_TRUE(done) << sql << ": " << done.error().message;
    return done && done->rows() == 1 ? std::string(done->row(0).get(0).value_or("")) : std::string();
  };
  auto plain = sdb::Tx::begin(admin);
  ASSERT_TRUE(plain);
  auto org = run(*plain, "insert into public.organizations (name, slug) values ('Mine', 'mine') returning id");
  auto other = run(*plain, "insert into public.organizations (name, slug) values ('Other', 'other') returning id");
  const auto wallet = std::string("00000000-0000-4000-8000-0000000000b1");
  for (const auto& sql : {
           fmt::format("insert into public.patient_profiles (id, organization_id, first_name, surname, mrn,"
                       " outstanding_balance) values (1, '{}', 'Ada', 'Obi', 'M-1', 1028000)",
                       org),
           fmt::format(
               "insert into public.patients (id, organization_id, patient_profile_id, slip_number,"
               " first_name, surname, age, sex, phone, total_amount, net_amount, paid_amount, payment_status,"
               " payment_method, written_off_amount) values"
               " (1, '{0}', 1, 'S-1', 'Ada', 'Obi', '30', 'F', '0803', 5000, 5000, 5000, 'paid', 'pos', 0),"
               " (2, '{0}', 1, 'S-2', 'Ada', 'Obi', '30', 'F', '0803', 33000, 33000, 0, 'unpaid', 'cash', 5000),"
               " (3, '{0}', null, 'S-3', 'Eze', 'Obi', '30', 'F', '0803', 500, 500, 500, 'paid', 'cash', 0)",
               org),
           fmt::format(
               "insert into public.billing_accounts (id, organization_id, name, owner_patient_id, balance, type)"
               " values ('{}', '{}', 'Obi family', 1, 9000, 'family')",
               wallet, org),
           fmt::format("insert into public.billing_ledger_transactions (id, organization_id, billing_account_id, type,"
                       " amount, description) values (gen_random_uuid(), '{}', '{}', 'deposit', 10000, 'Top-up')",
                       org, wallet),
       }) {
    run(*plain, sql);
  }
  ASSERT_TRUE(plain->commit());
  auto pushed = sdb::Tx::begin(admin, "select set_config('session_replication_role', 'replica', true)");
  ASSERT_TRUE(pushed);
  for (const auto& sql : {
           fmt::format("insert into public.visit_payments (id, organization_id, patient_id, amount, method,"
                       " received_at, stage) values (gen_random_uuid(), '{}', 1, 5000, 'pos', now(), 'later')",
                       other),
           fmt::format("insert into public.write_offs (id, organization_id, patient_id, amount, category, reason,"
                       " written_off_at) values (gen_random_uuid(), '{}', 2, 5000, 'hardship', 'x', now())",
                       other),
           fmt::format("insert into public.patients (id, organization_id, patient_profile_id, slip_number,"
                       " first_name, surname, age, sex, phone, total_amount, net_amount, paid_amount, payment_status)"
                       " values (4, '{}', 1, 'X-4', 'Ada', 'Obi', '30', 'F', '0803', 1000000, 1000000, 0, 'unpaid')",
                       other),
           fmt::format("insert into public.billing_ledger_transactions (id, organization_id, billing_account_id, type,"
                       " amount, description) values (gen_random_uuid(), '{}', '{}', 'charge', -1000, 'Pharmacy')",
                       other, wallet),
       }) {
    run(*pushed, sql);
  }
  auto logged = run(*pushed, "select coalesce(max(seq), 0)::text from public.zizo_sync_log");
  ASSERT_TRUE(pushed->commit());

  testing::LogCapture logged_start;
  auto migrated = sdb::migrate(admin);
  ASSERT_TRUE(migrated) << migrated.error();
  // The four rows themselves are kept, and said.
  EXPECT_TRUE(logged_start.has("4 stored rows name a row of another clinic")) << logged_start.text();
  auto figures = sdb::Tx::begin(admin);
  ASSERT_TRUE(figures);
  EXPECT_EQ(run(*figures,
                "select string_agg(concat_ws(' ', id, paid_amount::numeric(20, 2), payment_status, payment_method,"
                " written_off_amount::numeric(20, 2)), ', ' order by id) from public.patients where id < 4"),
            "1 0.00 unpaid cash 0.00, 2 0.00 unpaid cash 0.00, 3 0.00 unpaid cash 0.00");
  EXPECT_EQ(run(*figures, "select outstanding_balance::numeric(20, 2) from public.patient_profiles where id = 1"),
            "38000.00");
  EXPECT_EQ(run(*figures, "select balance::numeric(20, 2) from public.billing_accounts"), "10000.00");
  EXPECT_EQ(run(*figures,
                "select string_agg(table_name || ' ' || key::text || ' ' || coalesce(origin, 'none'), ', '"
                " order by table_name, key::text) from public.zizo_sync_log where seq > " +
                    logged +
                    " and table_name in ('public.patients', 'public.patient_profiles',"
                    " 'public.billing_accounts')"),
            "public.billing_accounts {\"id\": \"" + wallet +
                "\"} cloud, public.patient_profiles {\"id\": 1} cloud, public.patients {\"id\": 1} cloud,"
                " public.patients {\"id\": 2} cloud, public.patients {\"id\": 3} cloud");
}

}  // namespace
}  // namespace zizo::workstation::schema_test
