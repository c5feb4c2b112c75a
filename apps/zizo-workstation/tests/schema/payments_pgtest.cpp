// Registration in one call, payments under the visit's lock, their caches and
// their immutability.

#include "schema_db.hpp"

#include <functional>

namespace zizo::workstation::schema_test {
namespace {

// The registration rows a desk sends, for one visit of `org`.
struct Registration {
  // Each member is JSON text for one argument of register_patient_with_wallet, in the order of its
  // arguments. The profile is the person and the patient is the visit. Both are single objects,
  // the ledger is an object or the word null, and the other three are arrays.
  std::string profile, patient, tests, ledger, payments, discounts;
};

// Builds a fully paid visit: the one figure in net serves as total, net, paid amount, test price
// and tender. It is pasted in as raw JSON, so a caller can pass 1e20 or a quoted "NaN". An empty
// wallet means a tender without a debit.
Registration registration(SchemaDb& db, const std::string& org, const std::string& person, const std::string& visit,
                          std::string_view net, std::string_view method, const std::string& wallet = "") {
  // The text brings its own leading comma, so it can be appended to the last member of the object,
  // and an empty one leaves the JSON valid.
  auto wallet_member = wallet.empty() ? std::string() : fmt::format(R"(, "billing_account_id": "{}")", wallet);
  Registration r;
  r.profile =
      fmt::format(R"({{"id": {}, "organization_id": "{}", "first_name": "Ada", "surname": "Obi"}})", person, org);
  // The slip number is made from the visit id, so two visits do not clash. The row also carries a
  // key named unknown_column, and registrations with it still go through.
  r.patient = fmt::format(R"({{"id": {0}, "organization_id": "{1}", "patient_profile_id": {2}, "slip_number": "R-{0}",)"
                          R"( "first_name": "Ada", "surname": "Obi", "age": "30", "sex": "F", "phone": "0803",)"
                          R"( "total_amount": {3}, "net_amount": {3}, "paid_amount": {3}, "payment_status": "paid",)"
                          R"( "payment_method": "{4}", "unknown_column": 1{5}}})",
                          visit, org, person, net, method, wallet_member);
  r.tests = fmt::format(
      R"([{{"patient_id": {0}, "organization_id": "{1}", "test_id": "fbc", "test_name": "Full blood count",)"
      R"( "department": "haematology", "status": "pending", "price": {2}}}])",
      visit, org, net);
  // A wallet tender names the wallet and the ledger entry of its debit.
  auto entry = db.new_uuid();
  // The payment and the ledger row carry the same entry id, which ties the tender to its debit. A
  // cash tender names neither the wallet nor the entry.
  auto debit = wallet.empty()
                   ? std::string()
                   : fmt::format(R"(, "billing_account_id": "{}", "ledger_transaction_id": "{}")", wallet, entry);
  // The receiver is sent as null on purpose: the cash test expects the caller's id to be stored in
  // its place.
  r.payments = fmt::format(
      R"([{{"id": "{0}", "organization_id": "{1}", "patient_id": {2}, "amount": {3}, "method": "{4}",)"
      R"( "received_at": "2026-03-01T09:00:00Z", "stage": "registration", "received_by_profile_id": null{5}}}])",
      db.new_uuid(), org, visit, net, method, debit);
  // The minus sign is put in front of the text of net, so 4000 becomes -4000. A net of -100 or a
  // quoted one would give broken JSON here, so a test with such a net has to replace this member
  // before sending it.
  r.ledger = wallet.empty()
                 ? "null"
                 : fmt::format(R"({{"id": "{}", "organization_id": "{}", "billing_account_id": "{}",)"
                               R"( "patient_id": {}, "type": "charge", "amount": -{}, "description": "Visit"}})",
                               entry, org, wallet, visit, net);
  r.discounts = "[]";
  return r;
}

// Runs in the caller's transaction and does not commit, so the caller decides whether the rows
// stay. The six arguments go by position.
Outcome register_visit(sdb::Tx& tx, const Registration& r) {
  return tx.query("select public.register_patient_with_wallet($1, $2, $3, $4, $5, $6)", sdb::jsonb(r.profile),
                  sdb::jsonb(r.patient), sdb::jsonb(r.tests), sdb::jsonb(r.ledger), sdb::jsonb(r.payments),
                  sdb::jsonb(r.discounts));
}

TEST(Registration, CashRegistrationWritesPersonVisitPaymentAndTests) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto desk = db.member(org);
  auto tx = db.as(desk);
  auto person = value_of(tx.query("select public.allocate_numeric_id($1, 'patient_profiles')", sdb::uuid(org)));
  auto visit = value_of(tx.query("select public.allocate_numeric_id($1, 'patients')", sdb::uuid(org)));
  ASSERT_TRUE(register_visit(tx, registration(db, org, person, visit, "2500", "cash")));
  // The checks below read outside this transaction and would find nothing before the commit.
  ASSERT_TRUE(tx.commit());

  // The tender equals the net, so the person owes 0.00. The row sent had no MRN, and the clinic's
  // first one was assigned.
  EXPECT_EQ(value_of(db.sql(
                "select mrn || ' ' || outstanding_balance from public.patient_profiles where id = $1::bigint", person)),
            "OSR-000001 0.00");
  EXPECT_EQ(value_of(db.sql(
                "select received_by_profile_id::text || ' ' || mrn from public.patients where id = $1::bigint", visit)),
            desk + " OSR-000001");
  // bool_and is true only if the test rows carry the visit's uuid, which the registration did not
  // send. The count in front shows that one row was written.
  EXPECT_EQ(value_of(db.sql("select count(*) || ' ' || bool_and(patient_uuid = (select uuid from public.patients"
                            " where id = $1::bigint))::text from public.patient_tests where patient_id = $1::bigint",
                            visit)),
            "1 true");
  EXPECT_EQ(value_of(db.sql("select amount || ' ' || received_by_profile_id from public.visit_payments"
                            " where patient_id = $1::bigint",
                            visit)),
            "2500 " + desk)
      << "the receiver is the caller, whatever the row said";
}

TEST(Registration, WalletTenderDebitsDownToTheCreditLimitAndNoFurther) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto desk = db.member(org);
  // The wallet starts at 0 with a credit limit of 5000, so it can pay until its balance is -5000.
  auto wallet = db.wallet(org, db.visit(org, "0"), "0", "5000");

  auto tx = db.as(desk);
  ASSERT_TRUE(register_visit(tx, registration(db, org, db.allocate_id(org, "patient_profiles"),
                                              db.allocate_id(org, "patients"), "4000", "wallet", wallet)));
  ASSERT_TRUE(tx.commit());
  // The debit of 4000 shows both in the wallet's balance and as one ledger row, and 1000 of the
  // limit is left for the next attempt.
  EXPECT_EQ(value_of(db.sql("select balance from public.billing_accounts where id = $1", sdb::uuid(wallet))), "-4000");
  EXPECT_EQ(value_of(db.sql("select amount from public.billing_ledger_transactions where billing_account_id = $1",
                            sdb::uuid(wallet))),
            "-4000");

  auto short_tx = db.as(desk);
  auto short_visit = db.allocate_id(org, "patients");
  // 1000.01 is one kobo more than what is left, so this pins the exact edge of the limit.
  auto short_wallet = register_visit(short_tx, registration(db, org, db.allocate_id(org, "patient_profiles"),
                                                            short_visit, "1000.01", "wallet", wallet));
  ASSERT_TRUE(refused_with(short_wallet, "INSUFFICIENT_FUNDS:"));
  auto detail = refusal_detail(short_wallet, "INSUFFICIENT_FUNDS:");
  // The value is compared in serialized form, so the quotes are part of the expected text.
  EXPECT_EQ(boost::json::serialize(detail.at("name")), R"("Family purse")");
  EXPECT_EQ(detail.at("available").to_number<double>(), 1000.0);
  // Ends the refused transaction. The count below then looks for the visit from outside it.
  short_tx.rollback();
  EXPECT_EQ(value_of(db.sql("select count(*) from public.patients where id = $1::bigint", short_visit)), "0")
      << "nothing is kept";

  auto other = db.clinic();
  // This wallet holds 99999 for a charge of 10, so the refusal cannot come from a lack of funds.
  auto foreign = db.wallet(other, db.visit(other, "0"), "99999");
  auto other_tx = db.as(desk);
  EXPECT_TRUE(
      refused_with(register_visit(other_tx, registration(db, org, db.allocate_id(org, "patient_profiles"),
                                                         db.allocate_id(org, "patients"), "10", "wallet", foreign)),
                   "BILLING_ACCOUNT_NOT_FOUND"))
      << "another clinic's wallet is not there for this desk";
}

// Amounts that are not money, or money going the wrong way, are refused
// before anything is written: a negative net would credit the wallet.
TEST(Registration, AmountsThatAreNotMoneyAreRefusedWhole) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto desk = db.member(org);
  auto wallet = db.wallet(org, db.visit(org, "0"), "0", "1000");
  // One fault for each case: either net itself is bad, or net is sound and change spoils a single
  // row after the registration has been built.
  struct Case {
    std::string_view why;
    std::string_view net;
    std::function<void(Registration&)> change;
    std::string_view code;
  };
  // The ledger entry is written from the net; where the net is the fault
  // there is none.
  auto no_ledger = [](Registration& r) { r.ledger = "null"; };
  const Case cases[] = {
      {"a negative net", "-100", no_ledger, "INVALID_VISIT_AMOUNT"},
      {"a net that is not a number", R"("NaN")", no_ledger, "INVALID_VISIT_AMOUNT"},
      {"a net past the kobo count", "1e20", no_ledger, "INVALID_VISIT_AMOUNT"},
      {"a negative tender", "100",
       [](Registration& r) {
         // 13 is the length of the text "amount": 100 with its quotes, so the replacement swaps
         // the whole member and leaves the comma after it.
         r.payments = r.payments.replace(r.payments.find("\"amount\": 100"), 13, "\"amount\": -5");
       },
       "INVALID_PAYMENT_AMOUNT"},
      {"an endless ledger entry", "100",
       [](Registration& r) { r.ledger = r.ledger.replace(r.ledger.find("-100"), 4, "\"-Infinity\""); },
       "INVALID_LEDGER_AMOUNT"},
      {"an endless discount", "100",
       [&](Registration& r) {
         // The lambda sees just the registration, so it takes the visit id back out of the patient
         // row. The amount is a quoted string because JSON has no number for infinity.
         auto visit = boost::json::parse(r.patient).at("id");
         r.discounts = fmt::format(R"([{{"id": "{}", "organization_id": "{}", "patient_id": {}, "kind": "discount",)"
                                   R"( "amount": "Infinity", "basis": "flat", "basis_value": 1,)"
                                   R"( "reason_code": "goodwill", "applied_at": "2026-03-01T09:00:00Z"}}])",
                                   db.new_uuid(), org, boost::json::serialize(visit));
       },
       "INVALID_DISCOUNT_AMOUNT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case gets new ids for the visit and the person, so a refusal cannot come from a key
    // used by an earlier case.
    auto visit = db.allocate_id(org, "patients");
    auto r = registration(db, org, db.allocate_id(org, "patient_profiles"), visit, c.net, "wallet", wallet);
    if (c.change) c.change(r);
    auto tx = db.as(desk);
    EXPECT_TRUE(refused_with(register_visit(tx, r), c.code));
    tx.rollback();
    EXPECT_EQ(value_of(db.sql("select count(*) from public.patients where id = $1::bigint", visit)), "0");
  }
  // All cases tendered from this one wallet, so a balance of 0 shows that none of them left a
  // debit behind.
  EXPECT_EQ(value_of(db.sql("select balance from public.billing_accounts where id = $1", sdb::uuid(wallet))), "0");
}

TEST(Registration, AnEmptyVisitRowIsRefused) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto tx = db.as(db.member(org));
  // The object is not empty, but its one key is no column the visit knows, and it is refused like
  // an empty row.
  EXPECT_TRUE(refused_with(tx.query("select public.register_patient_with_wallet(null, '{\"nothing\": 1}', null, null,"
                                    " null, null)"),
                           "EMPTY_PATIENT_ROW"));
}

// Payments as a desk adds them to one visit of net 1000.
struct CacheCase {
  std::string_view net;
  std::vector<std::pair<std::string_view, std::string_view>> payments;  // amount, method
  // The status and method expected both in the call's answer and in the visit's stored columns.
  std::string_view status;
  std::string_view method;
};

// A payment row; one that reverses another names it.
std::string payment_row(const std::string& org, const std::string& visit, std::string_view amount,
                        std::string_view method, std::string_view reverses = "") {
  // For an ordinary payment the key is left out altogether and not sent as null or as an empty
  // string.
  auto named = reverses.empty() ? std::string() : fmt::format(R"(, "reverses_id": "{}")", reverses);
  // The row has no id; apply_payments or the caller adds one. The amount goes in unquoted, so a
  // caller can pass a number or a JSON string with its own quotes.
  return fmt::format(R"({{"organization_id": "{}", "patient_id": {}, "amount": {}, "method": "{}",)"
                     R"( "received_at": "2026-03-01T10:00:00Z", "stage": "collection"{}}})",
                     org, visit, amount, method, named);
}

// Joins plain payments of one visit into a JSON array. An empty list gives []. It cannot name a
// reversed payment, so reversals are built with payment_row.
std::string payment_rows(const std::string& org, const std::string& visit,
                         const std::vector<std::pair<std::string_view, std::string_view>>& payments) {
  std::string rows;
  for (const auto& [amount, method] : payments)
    rows += (rows.empty() ? "" : ",") + payment_row(org, visit, amount, method);
  return "[" + rows + "]";
}

Outcome apply_payments(sdb::Tx& tx, const std::string& rows) {
  // Each row without an id gets a fresh one from the database.
  return tx.query(
      "select public.apply_visit_payments((select jsonb_agg(jsonb_build_object('id', gen_random_uuid()) || e)"
      " from jsonb_array_elements($1) e))",
      sdb::jsonb(rows));
}

// The id of the visit's payment of that amount.
std::string payment_id(SchemaDb& db, const std::string& visit, std::string_view amount) {
  // Reads outside the caller's open transaction, so the payment must be committed already. The
  // amount is compared as numeric, so 500 also matches 500.00, and it should occur once in the
  // visit.
  return value_of(db.sql("select id from public.visit_payments where patient_id = $1::bigint and amount = $2::numeric",
                         visit, std::string(amount)));
}

// A net of 1000.004 less 1000 leaves 0.004, under half a kobo, and counts as paid. Two methods
// give split. A reversal does not count towards the method: 500 by transfer taken back in cash is
// unpaid but stays transfer.
TEST(Payments, CachesFollowThePaymentRowsWithinHalfAKobo) {
  // A negative row reverses the first row of its case.
  const CacheCase cases[] = {
      {"1000.004", {{"1000", "cash"}}, "paid", "cash"},
      {"1000", {{"10", "pos"}}, "partial", "pos"},
      {"1000", {{"500", "cash"}, {"500", "pos"}}, "paid", "split"},
      {"1000", {{"500", "cash"}, {"-500", "cash"}}, "unpaid", "cash"},
      {"1000", {{"500", "transfer"}, {"-500", "cash"}}, "unpaid", "transfer"},
  };
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto desk = db.member(org);
  for (const auto& c : cases) {
    auto visit = db.visit(org, c.net);
    // The reversal travels in the same batch as the payment it names, so that payment's id has to
    // be chosen before the database has seen either row.
    auto first = db.new_uuid();
    std::string rows;
    for (const auto& [amount, method] : c.payments) {
      auto row = boost::json::parse(
          payment_row(org, visit, amount, method, amount.starts_with('-') ? std::string_view(first) : ""));
      // rows is still empty only for the first payment, which is the one a later negative row
      // names.
      if (rows.empty()) row.as_object()["id"] = first;
      rows += (rows.empty() ? "" : ",") + boost::json::serialize(row);
    }
    auto tx = db.as(desk);
    auto applied = apply_payments(tx, "[" + rows + "]");
    ASSERT_TRUE(applied) << applied.error().message;
    // The answer of the call is checked first. After the commit the same two values are read from
    // the visit, so the two cannot drift apart.
    auto result = boost::json::parse(value_of(applied));
    EXPECT_EQ(result.at("payment_status").as_string(), c.status) << c.payments.front().first;
    EXPECT_EQ(result.at("payment_method").as_string(), c.method) << c.payments.front().first;
    ASSERT_TRUE(tx.commit());
    EXPECT_EQ(value_of(db.sql(
                  "select payment_status || ' ' || payment_method from public.patients where id = $1::bigint", visit)),
              fmt::format("{} {}", c.status, c.method));
  }
  // With a net of 0 nothing is owed, so a visit without payments is paid and not unpaid.
  auto free_visit = db.visit(org, "0");
  auto tx = db.as(desk);
  EXPECT_EQ(
      value_of(tx.query("select public.refresh_visit_payment_cache($1::bigint) ->> 'payment_status'", free_visit)),
      "paid");
}

TEST(Payments, OverpaymentIsRefusedWithTheOutstandingAmountButANamedReversalPasses) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto desk = db.member(org);
  auto visit = db.visit(org, "1000");
  {
    auto tx = db.as(desk);
    // Half of the net is paid and committed, so 500 is outstanding for the steps that follow.
    ASSERT_TRUE(apply_payments(tx, payment_rows(org, visit, {{"500", "cash"}})));
    ASSERT_TRUE(tx.commit());
  }
  {
    auto tx = db.as(desk);
    // 600 is less than the net of 1000 but more than the 500 still open, so the check has to count
    // what was paid before.
    auto over = apply_payments(tx, payment_rows(org, visit, {{"600", "cash"}}));
    ASSERT_TRUE(refused_with(over, "OVERPAYMENT:"));
    auto detail = refusal_detail(over, "OVERPAYMENT:");
    EXPECT_EQ(detail.at("outstanding").to_number<double>(), 500.0);
    EXPECT_EQ(detail.at("attempted").to_number<double>(), 600.0);
  }
  {
    auto tx = db.as(desk);
    // This leaves 0.01 open. The reversal then runs in the same transaction and sees this payment,
    // although it is not committed yet.
    auto within = apply_payments(tx, payment_rows(org, visit, {{"499.99", "pos"}}));
    ASSERT_TRUE(within) << within.error().message;
    // The payment of 500 was committed in the first block, so payment_id can find it from outside
    // this transaction.
    auto reversal =
        apply_payments(tx, "[" + payment_row(org, visit, "-500", "cash", payment_id(db, visit, "500")) + "]");
    ASSERT_TRUE(reversal) << reversal.error().message;
    EXPECT_EQ(boost::json::parse(value_of(reversal)).at("outstanding").to_number<double>(), 500.01)
        << "1000 less 499.99";
    // The refusals below look up the 499.99 and the -500 by amount, so both have to be committed
    // here.
    ASSERT_TRUE(tx.commit());
  }

  struct Refusal {
    std::string rows;
    std::string_view code;
  };
  // A second visit with one payment of 300 lets the refusals mix two visits and name a payment
  // that belongs to the other one.
  auto other = db.visit(org, "1000");
  {
    auto tx = db.as(desk);
    ASSERT_TRUE(apply_payments(tx, payment_rows(org, other, {{"300", "cash"}})));
    ASSERT_TRUE(tx.commit());
  }
  // A negative row takes back a payment of its own visit, at most its amount,
  // once.
  const Refusal refusals[] = {
      {"[]", "NO_PAYMENTS"},
      {"null", "NO_PAYMENTS"},
      {"[" + payment_row(org, visit, "1", "cash") + "," + payment_row(org, other, "1", "cash") + "]",
       "MIXED_OR_MISSING_VISIT"},
      {R"([{"amount": 1}])", "MIXED_OR_MISSING_VISIT"},
      {R"([{"patient_id": 99999998, "amount": 1}])", "VISIT_NOT_FOUND"},
      {"[" + payment_row(org, other, "-5", "cash") + "]", "UNNAMED_REVERSAL"},
      {"[" + payment_row(org, other, "-5", "cash", payment_id(db, visit, "499.99")) + "]", "UNNAMED_REVERSAL"},
      {"[" + payment_row(org, visit, "-5", "cash", payment_id(db, visit, "-500")) + "]", "UNNAMED_REVERSAL"},
      {"[" + payment_row(org, other, "-300.01", "cash", payment_id(db, other, "300")) + "]", "OVER_REVERSAL"},
      {"[" + payment_row(org, visit, "-1", "cash", payment_id(db, visit, "500")) + "]", "ALREADY_REVERSED"},
  };
  for (const auto& r : refusals) {
    // The rows go to the function directly, so [] and null arrive as written. A reversal may not
    // name another visit's payment or one that is itself a reversal. 300.01 against 300 is one
    // kobo too much, and the payment of 500 is already taken back, so even 1 more is refused.
    auto tx = db.as(desk);
    EXPECT_TRUE(refused_with(tx.query("select public.apply_visit_payments($1)", sdb::jsonb(r.rows)), r.code)) << r.rows;
  }
}

// A reversal may be negative, but no amount may be endless, not a number,
// beyond what the server can count in kobo, or under one kobo.
TEST(Payments, AmountsThatAreNotMoneyAreRefusedAndNothingIsWritten) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto desk = db.member(org);
  auto visit = db.visit(org, "1000");
  // The quoted values are strings because JSON has no such numbers. 0.004 and -0.004 are under one
  // kobo and are refused like 0.
  for (std::string_view amount :
       {R"("-Infinity")", R"("Infinity")", R"("NaN")", "1e20", "-1e20", R"("lots")", "0", "0.004", "-0.004"}) {
    auto tx = db.as(desk);
    // A good payment of 10 stands in front of the bad one, so the empty table checked at the end
    // shows that a batch is taken whole or not at all.
    EXPECT_TRUE(refused_with(apply_payments(tx, payment_rows(org, visit, {{"10", "cash"}, {amount, "cash"}})),
                             "INVALID_PAYMENT_AMOUNT"))
        << amount;
  }
  EXPECT_EQ(value_of(db.sql("select count(*) || ' ' || (select paid_amount from public.patients where id = $1::bigint)"
                            " from public.visit_payments where patient_id = $1::bigint",
                            visit)),
            "0 0");
}

TEST(Payments, APaymentKeepsItsMoneyAndReceiptOnceWritten) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto desk = db.member(org);
  auto other_desk = db.member(org);
  auto visit = db.visit(org, "1000");
  std::string id;
  {
    auto tx = db.as(desk);
    ASSERT_TRUE(apply_payments(tx, payment_rows(org, visit, {{"300", "cash"}})));
    // Read in the same transaction, which sees its own insert before the commit.
    id = value_of(tx.query("select id from public.visit_payments where patient_id = $1::bigint", visit));
    ASSERT_TRUE(tx.commit());
  }
  struct Edit {
    std::string_view set;
    std::string_view code;  // empty: accepted
  };
  // The edits run in order on one payment. The note may change. The serial and series can be set
  // once, to 7 and A, and the later 8 and B are refused because the first values were committed.
  constexpr Edit kEdits[] = {
      {"note = 'paid by the brother'", ""},
      {"amount = 301", "PAYMENT_IMMUTABLE: a payment is corrected"},
      {"method = 'pos'", "PAYMENT_IMMUTABLE: a payment is corrected"},
      {"receipt_number = 'R-9'", "PAYMENT_IMMUTABLE: a payment is corrected"},
      {"receipt_serial = 7, receipt_series = 'A'", ""},
      {"receipt_serial = 8", "PAYMENT_IMMUTABLE: the receipt serial is issued once"},
      {"receipt_series = 'B'", "PAYMENT_IMMUTABLE: the receipt series is issued once"},
  };
  for (const auto& e : kEdits) {
    auto tx = db.as(desk);
    // Column names cannot be bound as parameters, so the set clause is pasted in from the
    // constants above and just the id is bound.
    auto edited = tx.query(fmt::format("update public.visit_payments set {} where id = $1", e.set), sdb::uuid(id));
    if (e.code.empty()) {
      ASSERT_TRUE(edited) << e.set << ": " << edited.error().message;
      ASSERT_TRUE(tx.commit());
    } else {
      EXPECT_TRUE(refused_with(edited, e.code)) << e.set;
    }
  }
  {
    auto tx = db.as(other_desk);
    // Unlike the edits above, this update raises no error. The statement succeeds and the stored
    // receiver stays as it was, so the value has to be read back to see it.
    ASSERT_TRUE(tx.query("update public.visit_payments set received_by_profile_id = $2 where id = $1", sdb::uuid(id),
                         sdb::uuid(other_desk)));
    ASSERT_TRUE(tx.commit());
  }
  EXPECT_EQ(value_of(db.sql("select received_by_profile_id from public.visit_payments where id = $1", sdb::uuid(id))),
            desk)
      << "the receiver cannot be moved";
  auto tx = db.as(desk);
  // The delete is not an error either: it runs and affects 0 rows, so the count is what has to be
  // checked.
  EXPECT_EQ(tx.query("delete from public.visit_payments where id = $1", sdb::uuid(id))->affected(), 0)
      << "a desk never deletes a payment";
}

TEST(Payments, APersonOwesTheSumOfTheirVisitsNeverBelowZero) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto person = db.person(org);
  auto owing = db.visit(org, "300", person);
  auto almost = db.visit(org, "0.004", person);
  auto overpaid = db.visit(org, "100", person);
  // The column is written directly because a payment above the net would be refused as an
  // overpayment. This visit is now 50 over.
  ASSERT_TRUE(db.sql("update public.patients set paid_amount = 150 where id = $1::bigint", overpaid));
  auto tx = db.as(db.member(org));
  // The overpaid 50 is not set off against the other visit and the 0.004 does not show, so the
  // answer is 300.00 and not 250.00.
  EXPECT_EQ(value_of(tx.query("select public.refresh_profile_outstanding($1::bigint)", person)), "300.00");
  EXPECT_EQ(value_of(tx.query("select outstanding_balance from public.patient_profiles where id = $1::bigint", person)),
            "300.00");
  // Without a person the answer is 0 and not null.
  EXPECT_EQ(value_of(tx.query("select public.refresh_profile_outstanding(null)")), "0");
  (void)owing;
  (void)almost;
}

// Two desks take money for one visit at once: the second waits for the
// first's lock, then sees its payment and is refused, so the visit is never
// paid twice.
TEST(Payments, TwoDesksPayingOneVisitAtOnceCannotOverpayIt) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto visit = db.visit(org, "1000");
  auto first = db.as(db.member(org));
  // Not committed yet, so this transaction goes on holding the visit's lock while the second desk
  // tries.
  ASSERT_TRUE(apply_payments(first, payment_rows(org, visit, {{"600", "cash"}})));

  auto second_desk = db.member(org);
  // Starts out as an error, so a thread that did not set the result would not pass for a success.
  Outcome second_result = std::unexpected(sdb::DbError{});
  // The thread opens its own transaction and writes second_result, which is read again only after
  // the join, so no further guard is needed.
  std::thread second([&] {
    auto tx = db.as(second_desk);
    second_result = apply_payments(tx, payment_rows(org, visit, {{"600", "pos"}}));
    if (second_result) (void)tx.commit();
  });
  // The first desk may commit only once the second is really waiting. An earlier commit would let
  // the two payments run one after the other and prove nothing about the lock.
  ASSERT_TRUE(wait_for_lock_waiter(db));
  ASSERT_TRUE(first.commit());
  second.join();
  EXPECT_TRUE(refused_with(second_result, "OVERPAYMENT:"));
  // 600 of 1000 is paid. The second 600 is more than the 400 left, so it fails and leaves no trace
  // in the visit.
  EXPECT_EQ(
      value_of(db.sql("select paid_amount || ' ' || payment_status from public.patients where id = $1::bigint", visit)),
      "600.00 partial");
}

// Two desks take money for two visits of one person at once: the person's
// debt is worked out after the other desk's payment has landed, so neither
// payment is lost from it.
TEST(Payments, TwoDesksPayingTwoVisitsOfOnePersonLeaveTheRightDebt) {
  auto& db = SchemaDb::shared();
  auto org = db.clinic();
  auto person = db.person(org);
  auto lab = db.visit(org, "1000", person);
  auto scan = db.visit(org, "500", person);
  auto first = db.as(db.member(org));
  // This pays the first visit in full and keeps its transaction open, so the person's debt is
  // about to change but no other session can see it yet.
  ASSERT_TRUE(apply_payments(first, payment_rows(org, lab, {{"1000", "cash"}})));

  auto second_desk = db.member(org);
  Outcome second_result = std::unexpected(sdb::DbError{});
  std::thread second([&] {
    auto tx = db.as(second_desk);
    // The two payments share no visit, so a lock on the visit alone would not hold this one back.
    // The wait checked below shows that they also meet at something shared, the person.
    second_result = apply_payments(tx, payment_rows(org, scan, {{"500", "pos"}}));
    if (second_result) (void)tx.commit();
  });
  ASSERT_TRUE(wait_for_lock_waiter(db));
  ASSERT_TRUE(first.commit());
  second.join();
  // Here the second payment has to succeed after its wait, since it does not exceed the net of its
  // own visit.
  ASSERT_TRUE(second_result) << second_result.error().message;
  // Both visits are paid in full. A debt worked out before the first payment was visible would
  // still count that visit's 1000.
  EXPECT_EQ(value_of(db.sql("select outstanding_balance from public.patient_profiles where id = $1::bigint", person)),
            "0.00");
}

}  // namespace
}  // namespace zizo::workstation::schema_test
