// Commission payouts: a payout settles every visit it names or nothing, also
// when two desks pay the same visit at once.

#include "schema_db.hpp"

#include <fmt/ranges.h>

#include <future>
#include <optional>
#include <vector>

namespace zizo::workstation::schema_test {
namespace {

// Both arguments travel in one statement. The visits go in as the text of an array and the server
// casts them, so "{7,8}", "{}", "{NULL}" and an SQL null can all be sent through it.
constexpr std::string_view kRecord = "select public.record_commission_payout($1, $2::bigint[])";

// The serial is padded to twelve digits, so the first id ends in 000000000001 and the next in
// 000000000002. It is shared by the whole process and is atomic because both threads of the race
// test draw from it.
std::string new_uuid() {
  static std::atomic<int> serial{0};
  return fmt::format("00000000-0000-4000-8000-{:012}", ++serial);
}

// The clinic's referring doctor, made the first time it is asked for.
std::string doctor(SchemaDb& db, const std::string& org) {
  // value_of gives the text "<no row>" for an empty result, which is what sends a clinic's first
  // call on to the insert. Later calls find that row, so payouts built for one clinic name the
  // same doctor.
  auto found = value_of(db.sql("select id from public.referring_doctors where organization_id = $1", sdb::uuid(org)));
  if (found != "<no row>") return found;
  return value_of(
      db.sql("insert into public.referring_doctors (organization_id, name) values ($1, 'Dr Ade')"
             " returning id",
             sdb::uuid(org)));
}

// A payout row as the desk sends it, to the clinic's doctor, with a voucher
// number of its own.
std::string payout(SchemaDb& db, const std::string& org, std::string_view voucher) {
  // Doubled braces are fmt's escape for one literal brace. Amount and entry_count are fixed
  // whatever visits the test names: a payout of a single visit still says 2 entries, and the tests
  // below expect it to be accepted.
  return fmt::format(
      R"({{"id":"{}","organization_id":"{}","referrer_type":"doctor","referrer_id":"{}","referrer_name":"Dr Ade",)"
      R"("amount":1500,"entry_count":2,"method":"cash","paid_at":"2026-03-01T10:00:00Z","voucher_number":"{}"}})",
      new_uuid(), org, doctor(db, org), voucher);
}

// Builds a PostgreSQL array literal: visits "7" and "8" become "{7,8}". Nothing is quoted or
// escaped, so the ids have to be plain numbers.
std::string ids(std::initializer_list<std::string> visits) {
  return "{" + fmt::format("{}", fmt::join(visits, ",")) + "}";
}

// A visit's commission state as text. payout_id is empty while no payout is linked, so it can be
// compared directly with the id another query returns.
struct Settled {
  std::string status;
  std::string payout_id;
};

// A null status reads as "pending", so a visit never touched and one marked pending look the same
// to the tests.
Settled settled(SchemaDb& db, const std::string& visit) {
  auto row = db.sql(
      "select coalesce(commission_status, 'pending'), coalesce(commission_payout_id::text, '')"
      " from public.patients where id = $1::bigint",
      visit);
  // A failed query or an unknown visit gives a status that equals neither "paid" nor "pending".
  // The caller's expectation then fails instead of a row being read that is not there.
  if (!row || row->rows() != 1) return {"<missing>", ""};
  return {std::string(row->row(0).text(0)), std::string(row->row(0).text(1))};
}

// The count comes back as text, hence the comparisons with "0" and "1".
std::string payouts_of(SchemaDb& db, const std::string& org) {
  return value_of(db.sql("select count(*) from public.commission_payouts where organization_id = $1", sdb::uuid(org)));
}

TEST(CommissionPayout, SettlesEveryNamedVisitAndStampsThePayoutsTime) {
  auto db = SchemaDb::fresh();
  auto org = db->clinic();
  auto desk = db->member(org);
  auto one = db->visit(org, "1000");
  auto two = db->visit(org, "1000");

  auto tx = db->as(desk);
  // A visit named twice is one visit.
  auto answer = tx.query(kRecord, sdb::jsonb(payout(*db, org, "PV-1")), ids({one, two, one}));
  ASSERT_TRUE(answer) << answer.error().message;
  auto result = boost::json::parse(value_of(answer));
  // Three array entries name two visits, so linked is 2 and not 3: it counts visits, not entries.
  EXPECT_EQ(result.at("linked").as_int64(), 2);
  // The checks below read through db and not through this transaction, so the payout has to be
  // committed first.
  ASSERT_TRUE(tx.commit());

  auto payout_id = std::string(result.at("payout_id").as_string());
  for (const auto& visit : {one, two}) {
    EXPECT_EQ(settled(*db, visit).status, "paid");
    EXPECT_EQ(settled(*db, visit).payout_id, payout_id);
    // The database compares the times itself, so neither the session's time zone nor the way a
    // timestamp is printed matters; "t" is its text for true. The expected time is the paid_at of
    // the payout row, not the moment of the call.
    EXPECT_EQ(value_of(db->sql("select commission_paid_at = '2026-03-01T10:00:00Z' from public.patients"
                               " where id = $1::bigint",
                               visit)),
              "t");
  }
}

TEST(CommissionPayout, RefusesWholeWhenANamedVisitIsAlreadyPaidOrOfAnotherClinic) {
  auto db = SchemaDb::fresh();
  auto org = db->clinic();
  auto other = db->clinic();
  auto desk = db->member(org);
  auto one = db->visit(org, "1000");
  auto paid = db->visit(org, "1000");
  auto three = db->visit(org, "1000");
  auto foreign = db->visit(other, "1000");
  {
    auto tx = db->as(desk);
    ASSERT_TRUE(tx.query(kRecord, sdb::jsonb(payout(*db, org, "PV-1")), ids({paid})));
    ASSERT_TRUE(tx.commit());
  }
  // Kept to show at the end that the refused calls did not move the paid visit to another payout.
  auto first_payout = settled(*db, paid).payout_id;

  struct Case {
    std::string_view why;
    std::string visits;
  };
  // Each list opens with a visit that could be paid, and the first also ends with one. A function
  // that settled visits one by one and stopped at the bad one would leave a trace on them.
  const Case cases[] = {
      {"visit 2 is already paid", ids({one, paid, three})},
      {"a visit of another clinic", ids({one, foreign})},
  };
  for (const auto& c : cases) {
    // Each case needs a transaction of its own, because an error in PostgreSQL aborts the one it
    // happens in.
    auto tx = db->as(desk);
    EXPECT_TRUE(refused_with(tx.query(kRecord, sdb::jsonb(payout(*db, org, "PV-2")), c.visits), "COMMISSION_NOT_OWED"))
        << c.why;
  }
  // Nothing of the refused calls remains.
  EXPECT_EQ(payouts_of(*db, org), "1");
  EXPECT_EQ(settled(*db, one).status, "pending");
  EXPECT_EQ(settled(*db, three).status, "pending");
  EXPECT_EQ(settled(*db, paid).payout_id, first_payout);
  EXPECT_EQ(settled(*db, foreign).status, "pending");
}

TEST(CommissionPayout, NeedsTheRowsIdAndClinic) {
  auto db = SchemaDb::fresh();
  auto org = db->clinic();
  auto desk = db->member(org);
  // The rows lack the id, lack the clinic, or are JSON null altogether. The visit list is empty as
  // well, which alone would give NO_PAYOUT_VISITS, so the expected code also fixes the order: the
  // row is checked before the visits.
  for (std::string_view row : {R"({"organization_id":"00000000-0000-0000-0000-000000000001"})",
                               R"({"id":"00000000-0000-0000-0000-000000000001"})", "null"}) {
    auto tx = db->as(desk);
    EXPECT_TRUE(refused_with(tx.query(kRecord, sdb::jsonb(std::string(row)), std::string("{}")), "EMPTY_PAYOUT_ROW"))
        << row;
  }
}

// The payout row with one member replaced by a JSON value.
std::string with(const std::string& row, std::string_view member, std::string_view value) {
  auto object = boost::json::parse(row).as_object();
  // The value is parsed as JSON, so a string must bring its own quotes: "-5" becomes a number,
  // "\"ghost\"" a string. A member the row does not have yet is added.
  object[member] = boost::json::parse(value);
  return boost::json::serialize(object);
}

// A payout must settle something, pay money and pay a referrer of the clinic:
// nothing of a refused one remains.
TEST(CommissionPayout, RefusesAPayoutOfNoVisitsOrOfNoMoneyOrToNobody) {
  auto db = SchemaDb::fresh();
  auto org = db->clinic();
  auto other = db->clinic();
  auto desk = db->member(org);
  auto visit = db->visit(org, "1000");
  struct Case {
    std::string_view why;
    std::string row;
    // nullopt stands for an SQL null, which is a different input from the empty list "{}".
    std::optional<std::string> visits;
    std::string_view code;
  };
  // Each row starts out valid and differs in one respect, so the code can be traced to that one
  // fault. NaN and Infinity go in as strings because JSON has no numbers for them. Building the
  // table also makes a doctor in the other clinic: that id exists but belongs elsewhere and gets
  // OTHER_CLINICS_ROW, while "ghost" exists nowhere and gets UNKNOWN_REFERRER.
  const Case cases[] = {
      {"no visit list", payout(*db, org, "PV-1"), std::nullopt, "NO_PAYOUT_VISITS"},
      {"an empty visit list", payout(*db, org, "PV-1"), "{}", "NO_PAYOUT_VISITS"},
      {"a list of no visit", payout(*db, org, "PV-1"), "{NULL}", "NO_PAYOUT_VISITS"},
      {"an amount that is not a number", with(payout(*db, org, "PV-1"), "amount", R"("NaN")"), ids({visit}),
       "INVALID_PAYOUT_AMOUNT"},
      {"an endless amount", with(payout(*db, org, "PV-1"), "amount", R"("Infinity")"), ids({visit}),
       "INVALID_PAYOUT_AMOUNT"},
      {"a negative amount", with(payout(*db, org, "PV-1"), "amount", "-5"), ids({visit}), "INVALID_PAYOUT_AMOUNT"},
      {"a negative entry count", with(payout(*db, org, "PV-1"), "entry_count", "-1"), ids({visit}),
       "INVALID_ENTRY_COUNT"},
      {"a payee the clinic does not have", with(payout(*db, org, "PV-1"), "referrer_id", R"("ghost")"), ids({visit}),
       "UNKNOWN_REFERRER"},
      {"another clinic's doctor", with(payout(*db, org, "PV-1"), "referrer_id", "\"" + doctor(*db, other) + "\""),
       ids({visit}), "OTHER_CLINICS_ROW"},
      {"a doctor's id as a facility's", with(payout(*db, org, "PV-1"), "referrer_type", R"("facility")"), ids({visit}),
       "UNKNOWN_REFERRER"},
  };
  for (const auto& c : cases) {
    auto tx = db->as(desk);
    // The null is typed as text like the lists, so the statement's own cast to bigint[] applies to
    // both.
    auto visits = c.visits ? sdb::Param{*c.visits, sdb::Type::Text} : sdb::null(sdb::Type::Text);
    EXPECT_TRUE(refused_with(tx.query(kRecord, sdb::jsonb(c.row), visits), c.code)) << c.why;
  }
  EXPECT_EQ(payouts_of(*db, org), "0");
  EXPECT_EQ(settled(*db, visit).status, "pending");
}

// Two desks pay the same visit at once, each on its own connection: the
// second waits for the first's row lock, then finds the visit paid and rolls
// back whole.
TEST(CommissionPayout, OfTwoPayoutsRacingOverOneVisitOneWinsAndOneRollsBack) {
  auto db = SchemaDb::fresh();
  auto org = db->clinic();
  auto first_desk = db->member(org);
  auto second_desk = db->member(org);
  auto visit = db->visit(org, "1000");

  // Two signals fix the interleaving: first_recorded says the first payout has run and its
  // transaction is still open, may_commit lets that transaction end. Without them either desk
  // could win, or the two might never overlap.
  std::promise<void> first_recorded;
  std::promise<void> may_commit;
  auto first = std::async(std::launch::async, [&] {
    auto tx = db->as(first_desk);
    auto answer = tx.query(kRecord, sdb::jsonb(payout(*db, org, "PV-A")), ids({visit}));
    // Signalled before the answer is looked at, so a refused first payout does not leave the main
    // thread waiting.
    first_recorded.set_value();
    may_commit.get_future().wait();
    if (!answer) return answer.error().message;
    auto committed = tx.commit();
    return committed ? std::string("committed") : committed.error().message;
  });
  // The second desk starts after the first has recorded, which makes PV-A the expected winner on
  // every run.
  first_recorded.get_future().wait();

  auto second = std::async(std::launch::async, [&] {
    auto tx = db->as(second_desk);
    auto answer = tx.query(kRecord, sdb::jsonb(payout(*db, org, "PV-B")), ids({visit}));
    if (!answer) return answer.error().message;
    auto committed = tx.commit();
    return committed ? std::string("committed") : committed.error().message;
  });
  // An expectation and not an assertion: a return from here would skip may_commit, and the
  // destructor of a future made by std::async waits for its thread, so the test would hang.
  EXPECT_TRUE(wait_for_lock_waiter(*db)) << "the second payout should wait for the first one's row lock";
  may_commit.set_value();

  EXPECT_EQ(first.get(), "committed");
  EXPECT_TRUE(second.get().starts_with("COMMISSION_NOT_OWED"));
  EXPECT_EQ(payouts_of(*db, org), "1");
  // The visit must point at the winner's payout, not merely at some payout.
  EXPECT_EQ(settled(*db, visit).payout_id,
            value_of(db->sql("select id::text from public.commission_payouts where voucher_number = 'PV-A'")));
}

}  // namespace
}  // namespace zizo::workstation::schema_test
