// Deposits, department charges, the wallet's life guards and two desks
// charging one wallet at once.

#include "schema_db.hpp"

namespace zizo::workstation::schema_test {
namespace {

// The outcome goes back unchecked, so one helper serves deposits that must land and those that
// must be refused. Without a ledger entry, $2 carries the JSON text null.
Outcome deposit(sdb::Tx& tx, const std::string& account, const std::string& ledger = "null") {
  return tx.query("select public.deposit_to_wallet($1, $2)", sdb::jsonb(account), sdb::jsonb(ledger));
}

std::string ledger_row(SchemaDb& db, const std::string& org, const std::string& wallet, std::string_view amount) {
  // The amount goes in without quotes, so the caller picks its JSON type: 250.5 becomes a number,
  // while "NaN" passed with its own quotes becomes a string. The id is new on each call, so keep
  // the returned text if the same entry is needed twice.
  return fmt::format(R"({{"id": "{}", "organization_id": "{}", "billing_account_id": "{}", "type": "deposit",)"
                     R"( "amount": {}, "description": "Deposit", "payment_method": "cash"}})",
                     db.new_uuid(), org, wallet, amount);
}

std::string charge_row(SchemaDb& db, const std::string& org, const std::string& visit, const std::string& wallet,
                       std::string_view amount) {
  // The visit's id goes in as patient_id, unquoted like the amount. The receipt number is the same
  // for every charge made here, so two charges of one visit and amount differ by id alone.
  return fmt::format(
      R"({{"id": "{}", "organization_id": "{}", "patient_id": {}, "billing_account_id": "{}",)"
      R"( "department": "pharmacy", "receipt_number": "PH-1", "amount": {}, "payment_method": "wallet"}})",
      db.new_uuid(), org, visit, wallet, amount);
}

// The ledger entry of charge_row's charge, as the desk writes it.
std::string charge_entry(SchemaDb& db, const std::string& org, const std::string& visit, const std::string& wallet,
                         std::string_view amount) {
  // The caller gives the sign: a charge of 7000 goes with an entry of -7000. The reference PH-1
  // must stay equal to charge_row's receipt number, since the two describe one charge.
  return fmt::format(
      R"({{"id": "{}", "organization_id": "{}", "billing_account_id": "{}", "patient_id": {}, "type": "charge",)"
      R"( "amount": {}, "description": "PHARMACY Bill - Ref: PH-1", "reference_id": "PH-1", "payment_method": "wallet"}})",
      db.new_uuid(), org, wallet, visit, amount);
}

std::string balance(SchemaDb& db, const std::string& wallet) {
  // Read outside the desk's transaction, so a change shows here once it is committed. The answer
  // is compared as text: 350.5 and 350.50 would be different answers.
  return value_of(db.sql("select balance from public.billing_accounts where id = $1", sdb::uuid(wallet)));
}

TEST(Wallets, DepositsAddToTheBalanceAndRefuseWhatIsNotMoneyOrNotThere) {
  // The database is shared, so a clinic and wallet of the test's own keep its counts and balances
  // apart from other rows.
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto other = db.clinic();
  auto desk = db.member(org);
  auto wallet = db.wallet(org, db.visit(org, "0"), "100");
  {
    auto tx = db.as(desk);
    auto account = fmt::format(R"({{"id": "{}", "organization_id": "{}", "amount": 250.5}})", wallet, org);
    // The function answers with the new balance: 100 + 250.5 = 350.5.
    EXPECT_EQ(value_of(deposit(tx, account, ledger_row(db, org, wallet, "250.5"))), "350.5");
    ASSERT_TRUE(tx.commit());
  }
  // The entry handed over with the deposit is stored once, under the same wallet.
  EXPECT_EQ(value_of(db.sql("select count(*) from public.billing_ledger_transactions where billing_account_id = $1",
                            sdb::uuid(wallet))),
            "1");
  struct Refusal {
    std::string account;
    std::string_view code;
  };
  // JSON has no NaN number, so it travels as a string, as does the text that is no number at all.
  // A missing amount is refused like a wrong one. The last two have a good amount but another
  // clinic's id or a malformed wallet id; both are answered as a wallet not found, not as a failed
  // uuid cast.
  const Refusal refusals[] = {
      {fmt::format(R"({{"id": "{}", "amount": 0}})", wallet), "INVALID_DEPOSIT_AMOUNT"},
      {fmt::format(R"({{"id": "{}", "amount": -5}})", wallet), "INVALID_DEPOSIT_AMOUNT"},
      {fmt::format(R"({{"id": "{}", "amount": "NaN"}})", wallet), "INVALID_DEPOSIT_AMOUNT"},
      {fmt::format(R"({{"id": "{}", "amount": "lots"}})", wallet), "INVALID_DEPOSIT_AMOUNT"},
      {fmt::format(R"({{"id": "{}"}})", wallet), "INVALID_DEPOSIT_AMOUNT"},
      {fmt::format(R"({{"id": "{}", "organization_id": "{}", "amount": 5}})", wallet, other),
       "BILLING_ACCOUNT_NOT_FOUND"},
      {R"({"id": "not-a-uuid", "amount": 5})", "BILLING_ACCOUNT_NOT_FOUND"},
  };
  for (const auto& r : refusals) {
    // PostgreSQL refuses further statements in a transaction after one has failed, so each case
    // needs a new one; otherwise the second would fail for the wrong reason.
    auto tx = db.as(desk);
    EXPECT_TRUE(refused_with(deposit(tx, r.account), r.code)) << r.account;
  }
  EXPECT_EQ(balance(db, wallet), "350.5");
}

TEST(Wallets, DepartmentChargesMaySpendTheCreditLimitAndNoMore) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto desk = db.member(org);
  auto visit = db.visit(org, "0");
  // A balance of 2000 and a credit limit of 5000 leave 7000 to spend.
  auto wallet = db.wallet(org, visit, "2000", "5000");
  {
    auto tx = db.as(desk);
    // One hundredth more than the 7000 available, to pin the exact edge.
    auto over = tx.query("select public.log_external_department_charge($1, null)",
                         sdb::jsonb(charge_row(db, org, visit, wallet, "7000.01")));
    ASSERT_TRUE(refused_with(over, "INSUFFICIENT_FUNDS:"));
    // The text after the code is JSON a caller can read: available is 2000 + 5000 = 7000, credit
    // included. It must not carry a name.
    auto detail = refusal_detail(over, "INSUFFICIENT_FUNDS:");
    EXPECT_EQ(detail.at("available").to_number<double>(), 7000.0);
    EXPECT_FALSE(detail.as_object().contains("name"));
  }
  auto tx = db.as(desk);
  // Exactly the limit passes, and the entry's -7000 takes the balance from 2000 to -5000, the full
  // credit used.
  ASSERT_TRUE(tx.query("select public.log_external_department_charge($1, $2)",
                       sdb::jsonb(charge_row(db, org, visit, wallet, "7000")),
                       sdb::jsonb(charge_entry(db, org, visit, wallet, "-7000"))));
  ASSERT_TRUE(tx.commit());
  EXPECT_EQ(balance(db, wallet), "-5000");
  // charge_row sends no patient_uuid, so a match shows the database filled it from the visit's own
  // row.
  EXPECT_EQ(value_of(db.sql("select patient_uuid = (select uuid from public.patients where id = $1::bigint)"
                            " from public.external_department_charges where patient_id = $1::bigint",
                            visit)),
            "t");
  auto empty = db.as(desk);
  // An object whose one key is no column of the table counts as an empty row and gets its own
  // code.
  EXPECT_TRUE(refused_with(empty.query("select public.log_external_department_charge('{\"x\": 1}', null)"),
                           "EMPTY_CHARGE_ROW"));
}

// A charge takes money from a wallet: a negative one would credit it.
TEST(Wallets, ChargesAndLedgerEntriesThatAreNotMoneyAreRefused) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto desk = db.member(org);
  auto visit = db.visit(org, "0");
  auto wallet = db.wallet(org, visit, "100");
  struct Case {
    // Both amounts are JSON fragments, placed as they stand into the rows, so a string value
    // brings its own quotes.
    std::string_view charge;
    std::string_view ledger;
    std::string_view code;
  };
  // The first pair would add 500 to the wallet if signs went unchecked. 1e20 is a finite number
  // but too large to be money. In the last pair the charge is good and the entry is not, so the
  // ledger amount must be checked by itself.
  constexpr Case kCases[] = {
      {"-500", "500", "INVALID_CHARGE_AMOUNT"},          {R"("-Infinity")", "1", "INVALID_CHARGE_AMOUNT"},
      {R"("NaN")", "1", "INVALID_CHARGE_AMOUNT"},        {"1e20", "1", "INVALID_CHARGE_AMOUNT"},
      {"10", R"("-Infinity")", "INVALID_LEDGER_AMOUNT"},
  };
  for (const auto& c : kCases) {
    auto tx = db.as(desk);
    EXPECT_TRUE(refused_with(tx.query("select public.log_external_department_charge($1, $2)",
                                      sdb::jsonb(charge_row(db, org, visit, wallet, c.charge)),
                                      sdb::jsonb(ledger_row(db, org, wallet, c.ledger))),
                             c.code))
        << c.charge << " " << c.ledger;
  }
  // A deposit has the same upper bound as a charge, and infinity is refused as well.
  for (std::string_view amount : {"1e20", R"("Infinity")"}) {
    auto tx = db.as(desk);
    EXPECT_TRUE(refused_with(deposit(tx, fmt::format(R"({{"id": "{}", "amount": {}}})", wallet, amount)),
                             "INVALID_DEPOSIT_AMOUNT"))
        << amount;
  }
  {
    auto tx = db.as(desk);
    // Here the deposit of 5 is valid and its entry is not: a bad entry must refuse the whole call.
    EXPECT_TRUE(refused_with(
        deposit(tx, fmt::format(R"({{"id": "{}", "amount": 5}})", wallet), ledger_row(db, org, wallet, R"("NaN")")),
        "INVALID_LEDGER_AMOUNT"));
  }
  EXPECT_EQ(balance(db, wallet), "100");
  EXPECT_EQ(
      value_of(db.sql("select count(*) from public.external_department_charges where patient_id = $1::bigint", visit)),
      "0");
}

TEST(Wallets, OnlyAnEmptyWalletClosesAndAClosedWalletTakesNoMoney) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto desk = db.member(org);
  auto in_debt = db.wallet(org, db.visit(org, "0"), "-1");
  // Zero written with decimals still counts as empty, as the closing below shows.
  auto empty = db.wallet(org, db.visit(org, "0"), "0.00");
  {
    auto tx = db.as(desk);
    EXPECT_TRUE(
        refused_with(tx.query("update public.billing_accounts set closed_at = now() where id = $1", sdb::uuid(in_debt)),
                     "BILLING_ACCOUNT_NOT_EMPTY: refund or settle the balance before closing"));
  }
  {
    auto tx = db.as(desk);
    // The desk sends a closing time of 2001 on purpose; the next check finds the present time in
    // its place.
    ASSERT_TRUE(
        tx.query("update public.billing_accounts set closed_at = '2001-01-01', closed_reason = 'moved',"
                 " closed_by = 'Ada' where id = $1",
                 sdb::uuid(empty)));
    ASSERT_TRUE(tx.commit());
  }
  EXPECT_EQ(value_of(db.sql("select closed_at > now() - interval '1 minute' from public.billing_accounts where id = $1",
                            sdb::uuid(empty))),
            "t")
      << "the database stamps the closing time";
  {
    auto tx = db.as(desk);
    EXPECT_TRUE(
        refused_with(deposit(tx, fmt::format(R"({{"id": "{}", "amount": 5}})", empty), ledger_row(db, org, empty, "5")),
                     "BILLING_ACCOUNT_CLOSED: this wallet is closed"));
  }
  {
    auto tx = db.as(desk);
    // The same entry written straight to the ledger, without the deposit function: the guard has
    // to hold on the table too. jsonb_populate_record turns the JSON object into a row of that
    // table.
    EXPECT_TRUE(
        refused_with(tx.query("insert into public.billing_ledger_transactions"
                              " select * from jsonb_populate_record(null::public.billing_ledger_transactions, $1)",
                              sdb::jsonb(ledger_row(db, org, empty, "5"))),
                     "BILLING_ACCOUNT_CLOSED: this wallet is closed"));
  }
  {
    auto tx = db.as_service();
    ASSERT_TRUE(deposit(tx, fmt::format(R"({{"id": "{}", "amount": 5}})", empty), ledger_row(db, org, empty, "5")))
        << "rows applied from elsewhere always land";
    // Undone so that the 5 stays out of the wallet, which is reopened next.
    tx.rollback();
  }
  {
    auto tx = db.as(desk);
    ASSERT_TRUE(tx.query("update public.billing_accounts set closed_at = null where id = $1", sdb::uuid(empty)));
    ASSERT_TRUE(tx.commit());
  }
  // Reopening set closed_at alone, yet 'moved' and 'Ada' are gone too: two nulls, each shown as a
  // dash, give "--".
  EXPECT_EQ(value_of(db.sql("select coalesce(closed_reason, '-') || coalesce(closed_by, '-')"
                            " from public.billing_accounts where id = $1",
                            sdb::uuid(empty))),
            "--");
}

TEST(Wallets, AWalletWithHistoryCannotBeDeletedAndOwnerUuidsAreFilled) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto person = db.person(org);
  auto owner = db.visit(org, "0", person);
  // Two wallets of one owner, both at zero, so the ledger row added to the first is what decides
  // whether a delete is refused.
  auto used = db.wallet(org, owner, "0");
  auto unused = db.wallet(org, owner, "0");
  ASSERT_TRUE(
      db.sql("insert into public.billing_ledger_transactions (id, organization_id, billing_account_id, type,"
             " amount, description) values (gen_random_uuid(), $1, $2, 'deposit', 1, 'x')",
             sdb::uuid(org), sdb::uuid(used)));
  // The admin pool carries no claims: it is not the service role.
  EXPECT_TRUE(refused_with(db.sql("delete from public.billing_accounts where id = $1", sdb::uuid(used)),
                           "BILLING_ACCOUNT_HAS_HISTORY: a wallet with transactions can only be closed"));
  EXPECT_EQ(db.sql("delete from public.billing_accounts where id = $1", sdb::uuid(unused))->affected(), 1);

  auto stray = db.new_uuid();
  // The owner's visit uuid is sent wrong and the profile uuid is not sent at all; both must come
  // back as the uuids of the rows the owner points to. A null in either comparison would make the
  // whole text null, so "true true" also proves both were filled.
  auto filled = value_of(db.sql(
      "insert into public.billing_accounts (id, organization_id, name, owner_patient_id, type, owner_patient_uuid)"
      " values (gen_random_uuid(), $1, 'W', $2::bigint, 'individual', $3)"
      " returning (owner_patient_uuid = (select uuid from public.patients where id = $2::bigint))::text || ' ' ||"
      " (owner_profile_uuid = (select uuid from public.patient_profiles where id = $4::bigint))::text",
      sdb::uuid(org), owner, sdb::uuid(stray), person));
  EXPECT_EQ(filled, "true true");
}

// A wallet charge names the debit it took, so what a transaction did before
// it has no say: a charge given back is charged again inside a savepoint,
// and a debit already taken stays taken after its description changes in the
// same transaction.
TEST(Wallets, AChargeNamesTheDebitItTook) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto visit = db.visit(org, "0");
  auto wallet = db.wallet(org, visit, "5000");
  // The id inside the entry's JSON becomes the ledger row's id, which is what a charge must name
  // as its debit.
  const auto debit_of = [&](const std::string& entry) {
    return value_of(db.sql("select $1::jsonb ->> 'id'", entry));
  };
  // string_agg skips nulls, so a charge that named no debit would be absent from this list rather
  // than show as a gap.
  const auto named = [&] {
    return value_of(db.sql("select string_agg(ledger_transaction_id::text, ',' order by created_at, id)"
                           " from public.external_department_charges where billing_account_id = $1",
                           sdb::uuid(wallet)));
  };
  auto first_entry = charge_entry(db, org, visit, wallet, "-1000");
  auto desk = db.as(db.member(org));
  ASSERT_TRUE(desk.query("select public.log_external_department_charge($1, $2)",
                         sdb::jsonb(charge_row(db, org, visit, wallet, "1000")), sdb::jsonb(first_entry)));
  ASSERT_TRUE(desk.commit());
  EXPECT_EQ(named(), debit_of(first_entry));

  // Given back, then charged again inside a savepoint of the same transaction.
  auto again_entry = charge_entry(db, org, visit, wallet, "-1000");
  auto refund = db.as(db.member(org));
  // The reversal refers to the first debit by id and gives its 1000 back, so the balance is 5000
  // again before the next charge.
  ASSERT_TRUE(refund.query(
      "insert into public.billing_ledger_transactions (id, organization_id, billing_account_id, patient_id, type,"
      " amount, description, reference_id) values (gen_random_uuid(), $1, $2, $3::bigint, 'reversal', 1000,"
      " 'Refund', $4)",
      sdb::uuid(org), sdb::uuid(wallet), visit, debit_of(first_entry)));
  // The new charge runs in a savepoint while the reversal is still uncommitted in the same
  // transaction; it must name its own debit all the same.
  ASSERT_TRUE(refund.savepoint("again"));
  EXPECT_TRUE(refund.query("select public.log_external_department_charge($1, $2)",
                           sdb::jsonb(charge_row(db, org, visit, wallet, "1000")), sdb::jsonb(again_entry)));
  ASSERT_TRUE(refund.release("again"));
  ASSERT_TRUE(refund.commit());
  EXPECT_EQ(named(), debit_of(first_entry) + "," + debit_of(again_entry));
  // 5000 - 1000 + 1000 - 1000 = 4000.
  EXPECT_EQ(balance(db, wallet), "4000");

  // The debit the second charge took, its description changed in this
  // transaction, pays no bare charge, nor one that names it.
  for (const std::string& debit : {std::string("null"), debit_of(again_entry)}) {
    auto bare = db.as(db.member(org));
    // The update makes this transaction the last writer of the debit's row. A check that went by
    // that alone would take an old debit for a new one.
    ASSERT_TRUE(bare.query("update public.billing_ledger_transactions set description = 'PHARMACY Bill, corrected'"
                           " where id = $1",
                           sdb::uuid(debit_of(again_entry))));
    // Inserted straight into the table with no new debit. nullif turns the word null into an SQL
    // null, so the first round names no debit and the second names one already taken.
    EXPECT_TRUE(refused_with(
        bare.query("insert into public.external_department_charges (id, organization_id, patient_id,"
                   " billing_account_id, department, receipt_number, amount, payment_method, ledger_transaction_id)"
                   " values (gen_random_uuid(), $1, $2::bigint, $3, 'pharmacy', 'PH-1', 1000, 'wallet',"
                   " nullif($4, 'null')::uuid)",
                   sdb::uuid(org), visit, sdb::uuid(wallet), debit),
        "WALLET_CHARGE_UNDEBITED"))
        << debit;
  }
  EXPECT_EQ(named(), debit_of(first_entry) + "," + debit_of(again_entry));
  EXPECT_EQ(balance(db, wallet), "4000");
}

// Two desks charge one wallet at once: the second waits for the first's lock
// and then reads the balance the first left, so money is neither lost nor
// spent twice.
TEST(Wallets, TwoChargesOnOneWalletAtOnceSerialise) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto visit = db.visit(org, "0");
  // Either charge of 3000 fits in 5000, but not both, and the wallet is given no credit limit.
  auto wallet = db.wallet(org, visit, "5000");
  auto first = db.as(db.member(org));
  // Left uncommitted for now, so that it holds the wallet's lock while the second desk tries.
  ASSERT_TRUE(first.query("select public.log_external_department_charge($1, $2)",
                          sdb::jsonb(charge_row(db, org, visit, wallet, "3000")),
                          sdb::jsonb(charge_entry(db, org, visit, wallet, "-3000"))));

  // The member and both rows are made before the thread starts, so the thread has just the charge
  // to run.
  auto second_desk = db.member(org);
  auto second_charge = charge_row(db, org, visit, wallet, "3000");
  auto second_entry = charge_entry(db, org, visit, wallet, "-3000");
  // Starts as an error and is written by the thread, so it may be read only after the join.
  Outcome second_result = std::unexpected(sdb::DbError{});
  std::thread second([&] {
    auto tx = db.as(second_desk);
    second_result = tx.query("select public.log_external_department_charge($1, $2)", sdb::jsonb(second_charge),
                             sdb::jsonb(second_entry));
    // Committed if it succeeds, so a charge wrongly let through would also show in the final
    // balance.
    if (second_result) (void)tx.commit();
  });
  // The first must not commit until the second is seen waiting; otherwise the two could run one
  // after the other and prove nothing about the lock.
  ASSERT_TRUE(wait_for_lock_waiter(db));
  ASSERT_TRUE(first.commit());
  second.join();
  // Once the lock is free the second finds 5000 - 3000 = 2000, too little for its 3000.
  EXPECT_TRUE(refused_with(second_result, "INSUFFICIENT_FUNDS:"));
  EXPECT_EQ(balance(db, wallet), "2000");

  // Two deposits at once both count.
  auto one = db.as(db.member(org));
  // Again held open, now with 2000 + 100 pending.
  ASSERT_TRUE(
      deposit(one, fmt::format(R"({{"id": "{}", "amount": 100}})", wallet), ledger_row(db, org, wallet, "100")));
  auto other_desk = db.member(org);
  auto other_entry = ledger_row(db, org, wallet, "10");
  Outcome other_result = std::unexpected(sdb::DbError{});
  std::thread other([&] {
    auto tx = db.as(other_desk);
    other_result = deposit(tx, fmt::format(R"({{"id": "{}", "amount": 10}})", wallet), other_entry);
    if (other_result) (void)tx.commit();
  });
  ASSERT_TRUE(wait_for_lock_waiter(db));
  ASSERT_TRUE(one.commit());
  other.join();
  // The second deposit answers 2100 + 10 = 2110. Had it kept the balance from before its wait, it
  // would answer 2010 and the 100 would be lost.
  EXPECT_EQ(value_of(other_result), "2110");
  EXPECT_EQ(balance(db, wallet), "2110");
}

}  // namespace
}  // namespace zizo::workstation::schema_test
