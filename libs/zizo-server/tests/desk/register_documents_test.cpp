// The rows a registration hands to register_patient_with_wallet, held to
// golden JSON (golden/register_documents.golden: a case name, one space, the
// exact compact text), and the money a registration counts as paid.

// The builders are the registration's own, not an interface of the server.
#include "../../src/desk/register/documents.hpp"

#include "zizo/api/json/write.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace zizo::server::desk::registration {
namespace {

using api::desk::registration::Bill;
using api::desk::registration::BillLine;
using api::desk::registration::DiscountAsk;
using api::desk::registration::DiscountBasis;
using api::desk::registration::KnownProfile;
using api::desk::registration::PaymentIntent;
using api::desk::setup::CatalogueTest;
using api::rules::Tender;

// Time and user are passed into the builders as arguments, so the golden lines do not depend on
// the clock.
constexpr std::string_view kNow = "2026-03-01T08:15:30.250Z";
constexpr std::string_view kUser = "0192f5d4-0000-7000-8000-0000000000a1";

// Splits each line at its first space only, so spaces inside the JSON survive. Blank lines and
// lines starting with # are skipped, a name without a space expects empty text, and a repeated
// name keeps its last line. If the file cannot be opened the map is empty and each lookup then
// fails by name. std::less<> allows lookup by string_view without building a string.
std::map<std::string, std::string, std::less<>> golden() {
  std::map<std::string, std::string, std::less<>> cases;
  std::ifstream in(ZIZO_TEST_DIR "/golden/register_documents.golden", std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.front() == '#') continue;
    auto space = line.find(' ');
    cases[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
  }
  return cases;
}

// The file is read once, on first use. ASSERT_NE leaves only this helper, before the missing entry
// could be dereferenced, and the calling test goes on. The failure message spells out the complete
// line the golden file would need.
void expect_golden(std::string_view name, const std::string& actual) {
  static const auto cases = golden();
  auto found = cases.find(name);
  ASSERT_NE(found, cases.end()) << "no golden line " << name << "; it would read:\n" << name << " " << actual;
  EXPECT_EQ(actual, found->second) << name;
}

// Serialises a row and hands the text to the overload above. A std::string argument fits both
// overloads equally well, and the plain function then wins over the template, so this does not
// call itself.
template <class T>
void expect_golden(std::string_view name, const T& document) {
  expect_golden(name, api::json::to_json(document));
}

// The baseline each test copies and changes. The referrer is typed text only, with no doctor_id or
// facility_id set, and the optional texts are empty strings, so the golden lines show how empty
// input is written.
Registration person() {
  Registration r;
  r.first_name = "Ada";
  r.middle_name = "";
  r.surname = "Obi";
  r.age = "34";
  r.sex = "Female";
  r.phone = "0803 123 4567";
  r.email = "";
  r.address = "";
  r.referred_by = "Dr. Typed";
  r.referring_facility = "";
  r.tests = {"fbc"};
  return r;
}

// Filled by position, so the values must follow the field order of VisitIds. The ids are constant,
// and a new person without an mrn is the default.
VisitIds ids(std::optional<std::string> mrn = std::nullopt) {
  return {"0192f5d4-0000-7000-8000-0000000000c1", "0192f5d4-0000-4000-8000-0000000000d1", 10000042, 10000007,
          std::move(mrn)};
}

// The stored JSON has spaces after its colons and the number 1.50, details that parsing and
// writing it again could change; the golden text shows which form ends up in the row.
CatalogueTest fbc() {
  return {
      "fbc",
      "Full blood count",
      "lab",
      "Haematology",
      "EDTA blood",
      api::json::RawJson::from_stored(R"([{"name": "Hb", "unit": "g/dL", "range": "11.5 - 16.5", "decimals": 1.50}])"),
      "investigation",
      {}};
}

// Net is derived here so that it cannot disagree with its parts: 1200000 less 150000 gives
// 1050000. The commission is carried beside it and does not lower the net.
Bill bill(api::rules::Kobo subtotal, api::rules::Kobo discount, api::rules::Kobo commission) {
  return {.picked = {},
          .lines = {},
          .subtotal = subtotal,
          .discount = discount,
          .net = subtotal - discount,
          .commission = commission};
}

VisitFacts facts(PaymentSummary payment) { return {"Dr. Sample Doctor", "Mercy Clinic", std::string(kUser), payment}; }

// Ids handed out in turn, so that the rows read the same every run.
NewId counting_ids() {
  // The counter lives in the lambda, hence mutable, and each call of counting_ids starts again at
  // 1. Eleven zeros and one digit make the twelve-character last group of a uuid, so the pattern
  // holds for up to nine ids.
  return [n = 0]() mutable { return "0192f5d4-0000-4000-8000-" + std::string(11, '0') + std::to_string(++n); };
}

TEST(RegisterDocuments, TheVisitRow) {
  auto referred = person();
  referred.doctor_id = "0192f5d4-0000-4000-8000-00000000d0c1";
  expect_golden("visit_doctor_without_commission",
                visit_row(referred, bill(500000, 0, 0), ids(), facts({500000, VisitPaymentStatus::Paid, "cash"})));

  auto facility = person();
  facility.facility_id = "0192f5d4-0000-4000-8000-00000000fac1";
  // The percentage is in hundredths of a percent: 1250 is 12.5%, and 12.5% of 1200000 is the
  // 150000 given to the bill. Paying 1000000 of the remaining 1050000 makes the visit partial.
  facility.discount = DiscountAsk{DiscountBasis::Percentage, 1250, "goodwill", "", std::nullopt};
  auto with_mrn = ids("OSR-000042");
  with_mrn.mrn = "OSR-000042";
  auto row = visit_row(facility, bill(1200000, 150000, 150000), with_mrn,
                       facts({1000000, VisitPaymentStatus::Partial, "split"}));
  // The slip number is assigned on the finished row, before it is serialised.
  row.slip_number = "OSR-20260301-000042";
  expect_golden("visit_facility_commission_percentage_discount", row);

  auto unreferred = person();
  unreferred.discount = DiscountAsk{DiscountBasis::Flat, -200, "goodwill", "", std::nullopt};
  // The bill carries a commission of 25000, but the referrer is only a typed name with no doctor
  // or facility id, so no commission is assigned.
  EXPECT_EQ(visit_row(unreferred, bill(500000, 0, 25000), ids(), facts({0, VisitPaymentStatus::Unpaid, "cash"}))
                .commission_assigned,
            false);
  expect_golden("visit_flat_discount_without_value",
                visit_row(unreferred, bill(500000, 0, 25000), ids(), facts({0, VisitPaymentStatus::Unpaid, "cash"})));
}

TEST(RegisterDocuments, TheVisitsWallet) {
  // The paying wallet is recorded only when a wallet tender is really taken. On credit no tender
  // is taken, so the linked wallet stands even though a wallet tender is listed, and a cash
  // payment likewise falls back to the linked one.
  const struct {
    std::string name;
    PaymentIntent intent;
    std::vector<Tender> tenders;
    std::optional<std::string> wallet_id;
    std::optional<std::string> linked_wallet_id;
    std::optional<std::string> expected;
  } cases[] = {
      {"credit with a wallet tender",
       PaymentIntent::Credit,
       {{PaymentMethod::Wallet, 500000}},
       "w-paid",
       "w-linked",
       "w-linked"},
      {"full with a wallet tender",
       PaymentIntent::Full,
       {{PaymentMethod::Wallet, 500000}},
       "w-paid",
       "w-linked",
       "w-paid"},
      {"part without wallet",
       PaymentIntent::Part,
       {{PaymentMethod::Cash, 1000}},
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"full in cash, linked", PaymentIntent::Full, {{PaymentMethod::Cash, 500000}}, "w-paid", "w-linked", "w-linked"},
  };
  for (const auto& c : cases) {
    auto r = person();
    r.intent = c.intent;
    r.tenders = c.tenders;
    r.wallet_id = c.wallet_id;
    r.linked_wallet_id = c.linked_wallet_id;
    EXPECT_EQ(visit_row(r, bill(500000, 0, 0), ids(), facts({})).billing_account_id, c.expected) << c.name;
  }
}

TEST(RegisterDocuments, TestRowsCarryTheCataloguesDefinition) {
  // Set by position, so reordering the fields of BillLine changes what this test feeds in. The
  // percentage share follows from its rate: 1000 hundredths of a percent of 350050 is 35005, while
  // the flat 5000 is its own result.
  BillLine line{fbc(), 350050,          "percentage",     1000, 35005, 120000, "flat", 5000,
                5000,  "pkg-antenatal", "Antenatal panel"};
  expect_golden("test_in_package", test_row(line, ids(), kNow));
  // The opposite extreme: the optional fields are unset and the amounts zero. The stored
  // definition is the JSON text null, which is a value and not an absent field.
  BillLine bare{{"hbsag",
                 "Hepatitis B surface antigen",
                 "lab",
                 std::nullopt,
                 std::nullopt,
                 api::json::RawJson::from_stored("null"),
                 std::nullopt,
                 {}},
                0,
                "none",
                0,
                0,
                0,
                "none",
                0,
                0,
                std::nullopt,
                std::nullopt};
  expect_golden("test_bare", test_row(bare, ids(), kNow));
}

TEST(RegisterDocuments, TheNewPersonsRow) {
  auto r = person();
  // Both profiles use the same profile id, so the two golden lines differ only through the mrn and
  // the three texts filled in below.
  expect_golden("profile_without_mrn", profile_row(r, ids(), "0192f5d4-0000-4000-8000-0000000000e1"));
  r.middle_name = "Chioma";
  r.email = "ada@example.com";
  r.address = "12 Marina";
  expect_golden("profile_with_mrn", profile_row(r, ids("OSR-000007"), "0192f5d4-0000-4000-8000-0000000000e1"));
}

TEST(RegisterDocuments, PaymentsOfOneAttempt) {
  const Attempt attempt{"OSR-20260301-000042", 17, std::string(kNow)};
  auto split = person();
  split.tenders = {{PaymentMethod::Cash, 30000}, {PaymentMethod::Transfer, 20000}};
  // The net goes to both calls and has to be the same in each, since attempt_rows builds its rows
  // from the payments already worked out by payments_taken. Cash and transfer touch no wallet, so
  // there is no ledger row.
  auto docs = attempt_rows(split, 50000, payments_taken(split, 50000), ids(), kUser, attempt, counting_ids());
  EXPECT_FALSE(docs.ledger);
  expect_golden("payments_split", docs.payments);

  auto wallet = person();
  wallet.tenders = {{PaymentMethod::Wallet, 50000}};
  wallet.wallet_id = "0192f5d4-0000-4000-8000-00000000aa01";
  // A wallet payment yields two documents, the payment itself and a ledger entry, each with its
  // own golden line.
  docs = attempt_rows(wallet, 50000, payments_taken(wallet, 50000), ids(), kUser, attempt, counting_ids());
  expect_golden("payments_wallet", docs.payments);
  ASSERT_TRUE(docs.ledger);
  expect_golden("ledger_wallet", *docs.ledger);

  // With nothing owed, the wallet still gets its ledger entry although no payment row exists, so
  // the ledger cannot be derived from the payments being non-empty.
  docs = attempt_rows(wallet, 0, payments_taken(wallet, 0), ids(), kUser, attempt, counting_ids());
  EXPECT_TRUE(docs.payments.empty()) << "a wallet on a net of 0 takes no payment";
  ASSERT_TRUE(docs.ledger);
  expect_golden("ledger_wallet_nothing_owed", *docs.ledger);

  auto credit = person();
  credit.intent = PaymentIntent::Credit;
  credit.tenders = {{PaymentMethod::Wallet, 50000}, {PaymentMethod::Cash, 100}};
  credit.wallet_id = wallet.wallet_id;
  // Credit ignores its tenders, even a wallet tender with a wallet id set: neither a payment nor a
  // ledger entry comes out.
  docs = attempt_rows(credit, 50000, payments_taken(credit, 50000), ids(), kUser, attempt, counting_ids());
  EXPECT_TRUE(docs.payments.empty());
  EXPECT_FALSE(docs.ledger);
}

TEST(RegisterDocuments, WhatCountsAsPaid) {
  // Tenders of zero or less are dropped, and with none left the method reads "cash". An untyped
  // tender adds to the sum without making it "split": 5000 untyped and 5000 by pos give 10000,
  // method "pos", but two rows. A wallet pays the whole net whatever its tender says, so 1 counts
  // as 50000. Credit is unpaid unless the net is 0, which counts as paid.
  const struct {
    std::string name;
    PaymentIntent intent;
    std::vector<Tender> tenders;
    api::rules::Kobo net;
    PaymentSummary summary;
    std::size_t rows;
  } cases[] = {
      {"full, split",
       PaymentIntent::Full,
       {{PaymentMethod::Cash, 30000}, {PaymentMethod::Transfer, 20000}},
       50000,
       {50000, VisitPaymentStatus::Paid, "split"},
       2},
      {"part by pos",
       PaymentIntent::Part,
       {{PaymentMethod::Pos, 10000}},
       50000,
       {10000, VisitPaymentStatus::Partial, "pos"},
       1},
      {"nothing and less than nothing",
       PaymentIntent::Part,
       {{PaymentMethod::Pos, 0}, {PaymentMethod::Cash, -200}},
       50000,
       {0, VisitPaymentStatus::Unpaid, "cash"},
       0},
      {"a tender without a method is cash",
       PaymentIntent::Part,
       {{std::nullopt, 5000}, {PaymentMethod::Pos, 5000}},
       50000,
       {10000, VisitPaymentStatus::Partial, "pos"},
       2},
      {"credit",
       PaymentIntent::Credit,
       {{PaymentMethod::Cash, 5000}},
       50000,
       {0, VisitPaymentStatus::Unpaid, "cash"},
       0},
      {"credit on nothing owed", PaymentIntent::Credit, {}, 0, {0, VisitPaymentStatus::Paid, "cash"}, 0},
      {"wallet",
       PaymentIntent::Full,
       {{PaymentMethod::Wallet, 1}},
       50000,
       {50000, VisitPaymentStatus::Paid, "wallet"},
       1},
  };
  for (const auto& c : cases) {
    auto r = person();
    r.intent = c.intent;
    r.tenders = c.tenders;
    auto summary = payment_summary(r, c.net);
    EXPECT_EQ(summary.paid, c.summary.paid) << c.name;
    EXPECT_EQ(summary.status, c.summary.status) << c.name;
    EXPECT_EQ(summary.method, c.summary.method) << c.name;
    // The summary and the list of payments are separate results of the same tenders, so each case
    // checks both.
    auto taken = payments_taken(r, c.net);
    EXPECT_EQ(taken.size(), c.rows) << c.name;
  }
  auto untyped = person();
  untyped.intent = PaymentIntent::Part;
  untyped.tenders = {{std::nullopt, 5000}};
  // The summary leaves an untyped tender out of the method, but its row must name one, and that is
  // cash. The amount is above zero so that there is a row for front() to read.
  EXPECT_EQ(payments_taken(untyped, 50000).front().method, PaymentMethod::Cash);
}

TEST(RegisterDocuments, TheDiscountRow) {
  auto waiver = person();
  // 10000 hundredths of a percent is the whole bill, so 80000 comes off 80000 and the net is 0.
  // This case names an approver and has a note with blanks around it.
  waiver.discount = DiscountAsk{DiscountBasis::Percentage, 10000, "hardship", "  family of staff ", std::nullopt};
  auto row = discount_row(waiver, bill(80000, 80000, 0), ids(), kUser,
                          Approver{"0192f5d4-0000-7000-8000-0000000000a2", "Ngozi Eze"}, kNow,
                          "0192f5d4-0000-4000-8000-0000000000f1");
  ASSERT_TRUE(row);
  expect_golden("discount_waiver_approved", *row);

  auto flat = person();
  flat.discount = DiscountAsk{DiscountBasis::Flat, 50000, "goodwill", "   ", std::nullopt};
  // No approver is passed and the note is only blanks; the row must still be made, because the
  // reason and the amount are both present.
  row = discount_row(flat, bill(500000, 50000, 0), ids(), kUser, std::nullopt, kNow,
                     "0192f5d4-0000-4000-8000-0000000000f2");
  ASSERT_TRUE(row);
  expect_golden("discount_flat_by_the_caller", *row);

  // A row needs a non-empty reason and an amount actually taken off. The two middle cases take
  // 50000 off without a usable reason, and the last has a reason but takes off 0.
  const struct {
    std::string name;
    std::optional<DiscountAsk> ask;
    api::rules::Kobo discount;
  } none[] = {
      {"no discount", std::nullopt, 0},
      {"no reason", DiscountAsk{DiscountBasis::Flat, 50000, std::nullopt, "", std::nullopt}, 50000},
      {"an empty reason", DiscountAsk{DiscountBasis::Flat, 50000, "", "", std::nullopt}, 50000},
      {"nothing taken off", DiscountAsk{DiscountBasis::Flat, 0, "goodwill", "", std::nullopt}, 0},
  };
  for (const auto& c : none) {
    auto r = person();
    r.discount = c.ask;
    EXPECT_FALSE(discount_row(r, bill(500000, c.discount, 0), ids(), kUser, std::nullopt, kNow, "x")) << c.name;
  }
}

TEST(RegisterDocuments, MoneyIsNairaWithoutTrailingZeros) {
  // Text is compared, not numbers, because 10.50 and 10.5 are equal as numbers. The kobo are
  // divided by 100 and trailing zeros dropped: 1050 gives 10.5 and 1000 gives 10, while 1005 keeps
  // its inner zero as 10.05.
  const struct {
    api::rules::Kobo kobo;
    std::string_view json;
  } cases[] = {{1050, "10.5"}, {1000, "10"}, {1005, "10.05"}, {0, "0"}, {-250, "-2.5"}, {350050, "3500.5"}};
  for (const auto& c : cases) EXPECT_EQ(naira_json(c.kobo).text(), c.json) << c.kobo;
}

}  // namespace
}  // namespace zizo::server::desk::registration
