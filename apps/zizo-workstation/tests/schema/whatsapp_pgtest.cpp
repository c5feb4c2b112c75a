// WhatsApp identities of typed phone numbers, the event queue the row
// triggers fill (each thing queued once), recalls, and the portal's look-up
// of visits by identity.

#include "started_db.hpp"

#include <future>
#include <optional>
#include <vector>

namespace zizo::workstation::schema_test {
namespace {

// Null on either side is part of the data: a null phone is sent as SQL null, and a null wa_id
// expects SQL null back, not an empty string.
struct WaIdCase {
  std::optional<std::string_view> phone;
  std::optional<std::string_view> wa_id;
};
// The rows come in groups: Nigerian mobiles that must all fall together, foreign numbers that keep
// their own digits, and input that has no identity. For example "0803-123-4567" loses its blanks
// and dashes, and its leading 0 gives way to 234, giving 2348031234567. "0803123456" has only nine
// digits after the 0 and gives null.
constexpr WaIdCase kWaIds[] = {
    {"08031234567", "2348031234567"},            // eleven digits with the leading 0
    {"8031234567", "2348031234567"},             // the ten digits alone
    {"2348031234567", "2348031234567"},          // country code without a plus
    {"+2348031234567", "2348031234567"},         // ... and with one
    {"+234 (0) 803 123 4567", "2348031234567"},  // "(0)" after the country code
    {"00 234 803 123 4567", "2348031234567"},    // international prefix, blanks between groups
    {"  0803-123-4567 ", "2348031234567"},
    {"0903 123 4567", "2349031234567"},
    {"0603 123 4567", std::nullopt},  // not 70, 71, 80, 81, 90 or 91
    {"0823 123 4567", std::nullopt},
    {"+44 20 7946 0958", "442079460958"},  // another country keeps its digits
    {"+44 123", std::nullopt},             // too short
    {"+0123456789", std::nullopt},
    {"0803123456", std::nullopt},
    {"", std::nullopt},
    {std::nullopt, std::nullopt},
};

TEST(WaIdOf, GivesOneIdentityForEveryWayANumberIsTyped) {
  auto db = SchemaDb::fresh();
  for (const auto& c : kWaIds) {
    // An absent phone goes in as a typed null, so the table's last two rows, empty and null, test
    // two separate inputs.
    auto answer = db->sql("select public.wa_id_of($1)", c.phone ? sdb::to_param(*c.phone) : sdb::null(sdb::Type::Text));
    ASSERT_TRUE(answer) << answer.error().message;
    auto got = answer->row(0).get(0);
    // The check is not fatal, so one wrong form does not hide the others. The message prints the
    // number as typed, because the expected identity alone would not tell the first eight rows
    // apart.
    EXPECT_EQ(got, c.wa_id) << (c.phone ? *c.phone : "null");
  }
}

// A clinic with a connected number, a visit of two tests and a wallet.
class WhatsAppEvents : public ::testing::Test {
 protected:
  // Each test gets a database of its own, so the queue starts empty and exact comparisons of the
  // whole queue hold. The clinic comes first because the visit and the account both hang on its
  // id. A fatal failure here makes GoogleTest skip the test body.
  void SetUp() override {
    db = SchemaDb::fresh();
    org = db->clinic();
    visit = db->visit(org, "2000");
    // No settings and no status are given, so the tests start from the columns' defaults. A test
    // that needs something else changes this row afterwards.
    ASSERT_TRUE(
        db->sql("insert into public.whatsapp_accounts (organization_id, waba_id, phone_number_id)"
                " values ($1, 'waba', 'number-1')",
                sdb::uuid(org)));
  }

  // The clinic's queued events, by de-duplication key, oldest first.
  std::vector<std::string> events() {
    // Each entry reads as kind, blank, key, for example "payment payment:<id>". The kind is joined
    // on because the key's own prefix can differ from it, as in "visit_completed visit:<id>".
    std::vector<std::string> keys;
    auto rows = db->sql(
        "select kind || ' ' || dedupe_key from public.whatsapp_events where organization_id = $1"
        " order by id",
        sdb::uuid(org));
    // GoogleTest's ASSERT macros return without a value, so a helper that returns something has to
    // use EXPECT. A failed query then gives an empty list, but the test is already marked as
    // failed, so an emptiness check cannot pass quietly.
    EXPECT_TRUE(rows) << rows.error().message;
    if (rows)
      for (auto row : *rows) keys.emplace_back(row.text(0));
    return keys;
  }

  // The whole settings document is replaced, not merged, so a key left out of the new text is
  // gone. The ASSERT inside leaves only this helper; the calling test runs on after a failure.
  void settings(std::string_view json) {
    ASSERT_TRUE(db->sql("update public.whatsapp_accounts set settings = $2 where organization_id = $1", sdb::uuid(org),
                        sdb::jsonb(std::string(json))));
  }

  // The outcome is handed back unchecked so that the caller decides what to expect. The caller
  // also picks the id, because the payment's queue key is built from it. Without a reversed
  // payment the column gets a typed SQL null.
  Outcome pay(std::string_view id, std::string_view amount, std::string_view method,
              std::optional<std::string_view> reverses = std::nullopt) {
    return db->sql(
        "insert into public.visit_payments (id, organization_id, patient_id, amount, method, received_at, stage,"
        " reverses_id) values ($1, $2, $3::bigint, $4, $5, now(), 'collection', $6)",
        sdb::uuid(std::string(id)), sdb::uuid(org), visit, sdb::numeric(std::string(amount)), method,
        reverses ? sdb::uuid(std::string(*reverses)) : sdb::null(sdb::Type::Uuid));
  }

  // Each call adds one more test to the fixture's single visit, so calling it twice sets up a
  // visit that is complete only when both are released. The returned id is what set_status takes.
  std::string test(std::string_view status) {
    return value_of(
        db->sql("insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department, status)"
                " values ($1::bigint, $2, 'FBC', 'Full blood count', 'lab', $3) returning id",
                visit, sdb::uuid(org), status));
  }

  // This is a plain update with no check on the old status, so a test can release twice or reopen
  // a released row.
  Outcome set_status(const std::string& test_id, std::string_view status) {
    return db->sql("update public.patient_tests set status = $2 where id = $1", sdb::uuid(test_id), status);
  }

  std::unique_ptr<SchemaDb> db;
  std::string org;
  // Visit ids are numbers held as text, which is why the statements cast the parameter to bigint,
  // while the clinic's id is sent as a uuid.
  std::string visit;
};

// Fixed ids let a test spell out the expected queue key in full.
constexpr std::string_view kPay1 = "00000000-0000-4000-8000-000000000001";
constexpr std::string_view kPay2 = "00000000-0000-4000-8000-000000000002";

// Four payments go in and one event comes out. The zero amount, the wallet payment and the
// reversal are each stored without error but queue nothing, and the exact comparison would show
// any extra event.
TEST_F(WhatsAppEvents, OnlyARealTenderWithReceiptsOnQueuesAPaymentOnce) {
  ASSERT_TRUE(pay(kPay1, "500", "cash"));
  ASSERT_TRUE(pay("00000000-0000-4000-8000-000000000010", "0", "cash"));
  ASSERT_TRUE(pay("00000000-0000-4000-8000-000000000011", "500", "wallet"));
  // Its amount is above zero and it is not paid from the wallet, so naming kPay1 as the payment it
  // reverses is what should keep it out of the queue.
  ASSERT_TRUE(pay("00000000-0000-4000-8000-000000000012", "500", "pos", kPay1));
  EXPECT_EQ(events(), std::vector<std::string>{fmt::format("payment payment:{}", kPay1)});

  // The event of the first payment stays queued when receipts are turned off, so the count remains
  // 1. The next payment has a new id, so de-duplication cannot be the reason it is missing.
  settings(R"({"paymentReceipts": false})");
  ASSERT_TRUE(pay(kPay2, "500", "cash"));
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(WhatsAppEvents, AVisitIsReportedOnceWhenItsLastTestIsReleased) {
  auto first = test("pending");
  auto second = test("pending");
  // With one test completed and one pending the visit is not finished, so the queue must still be
  // empty here.
  ASSERT_TRUE(set_status(first, "completed"));
  EXPECT_TRUE(events().empty()) << "another test is still open";
  ASSERT_TRUE(set_status(second, "completed"));
  // The key holds the visit's id and no test id, which is why later releases of the same visit
  // fall on the same key.
  const std::vector<std::string> once{fmt::format("visit_completed visit:{}", visit)};
  EXPECT_EQ(events(), once);
  // Releasing again, or reopening and releasing, queues nothing new.
  ASSERT_TRUE(set_status(second, "completed"));
  ASSERT_TRUE(set_status(second, "in_progress"));
  ASSERT_TRUE(set_status(second, "completed"));
  EXPECT_EQ(events(), once);
}

// Two desks release a visit's last two tests at once, each on its own
// connection: the second waits for the first's lock on the visit, then sees
// its release, so exactly one "report ready" event is queued.
TEST_F(WhatsAppEvents, TwoDesksReleasingTheLastTwoTestsAtOnceQueueOneEvent) {
  auto first = test("pending");
  auto second = test("pending");
  constexpr std::string_view kRelease = "update public.patient_tests set status = 'completed' where id = $1";
  // This transaction stays open after its update, so its lock is held until the commit further
  // down.
  auto one = db->as(db->member(org, "lab"));
  ASSERT_TRUE(one.query(kRelease, sdb::uuid(first)));

  auto other_desk = db->member(org, "lab");
  // The launch policy matters: a deferred task would run only inside get(), after the first desk
  // has committed, and the two releases would not overlap. Errors come back as text, so a deadlock
  // or refusal shows up in the comparison with "committed".
  auto other = std::async(std::launch::async, [&] {
    auto tx = db->as(other_desk);
    auto released = tx.query(kRelease, sdb::uuid(second));
    if (!released) return released.error().message;
    auto committed = tx.commit();
    return committed ? std::string("committed") : committed.error().message;
  });
  // Waiting here proves the overlap before the first desk commits. The check is not fatal on
  // purpose of order: an early return would destroy "other" before "one", and its destructor waits
  // for a thread that may itself be waiting for the lock "one" holds.
  EXPECT_TRUE(wait_for_lock_waiter(*db)) << "the second release should wait for the first";
  ASSERT_TRUE(one.commit());
  EXPECT_EQ(other.get(), "committed");
  EXPECT_EQ(events(), std::vector<std::string>{fmt::format("visit_completed visit:{}", visit)});
}

TEST_F(WhatsAppEvents, ReportReadyFollowsTheSettingAndABadSettingNeverFailsTheRelease) {
  // The first value switches the message off; the second is not a boolean at all. Both must let
  // the release through and queue nothing.
  for (std::string_view value : {R"({"reportReady": false})", R"({"reportReady": "maybe"})"}) {
    settings(value);
    auto done = test("pending");
    EXPECT_TRUE(set_status(done, "completed")) << value;
    EXPECT_TRUE(events().empty()) << value;
    // The completed test is removed so that the next round, and the last step, start from a visit
    // without tests.
    ASSERT_TRUE(db->sql("delete from public.patient_tests where id = $1", sdb::uuid(done)));
  }
  settings("{}");
  // The row is inserted as already completed, so the event has to come from the insert and not
  // from a change of status.
  test("completed");
  EXPECT_EQ(events().size(), 1u) << "a missing setting counts as on";
}

TEST_F(WhatsAppEvents, ABookingIsConfirmedAgainOnlyWhenItsTimeMoves) {
  // The id is fixed because it is part of the expected keys.
  constexpr std::string_view kId = "00000000-0000-4000-8000-0000000000a1";
  ASSERT_TRUE(
      db->sql("insert into public.appointments (id, organization_id, kind, first_name, scheduled_at)"
              " values ($1, $2, 'visit', 'Ada', '2026-03-02T09:00:00Z')",
              sdb::uuid(std::string(kId)), sdb::uuid(org)));
  // Column assignments cannot be bound as parameters, so the set clause is pasted into the
  // statement and only the id is bound.
  auto update = [&](std::string_view set) {
    auto done =
        db->sql(fmt::format("update public.appointments set {} where id = $1", set), sdb::uuid(std::string(kId)));
    EXPECT_TRUE(done) << set;
  };
  update("note = 'bring the form'");
  // Moving the booking by one day adds 86400 seconds to the time in the key: 1772442000 for 2
  // March 09:00 UTC becomes 1772528400. The insert queued the first key, this update the second.
  // The note, the cancelling and the rebooking add none.
  update("scheduled_at = '2026-03-03T09:00:00Z'");
  update("status = 'cancelled'");
  update("status = 'booked'");  // back at a time already confirmed
  EXPECT_EQ(events(), (std::vector<std::string>{
                          fmt::format("appointment appt:{}:{}", kId, 1772442000),
                          fmt::format("appointment appt:{}:{}", kId, 1772528400),
                      }));
}

TEST_F(WhatsAppEvents, WalletChargesAndDeskRequestsAreQueued) {
  auto wallet = db->wallet(org, visit, "1000");
  // Two charges of opposite sign are written while the number is still connected, and together
  // they leave a single ledger_entry event. The wallet's opening 1000 leaves none, since the final
  // count has no room for it.
  for (std::string_view amount : {"-300", "300"}) {
    ASSERT_TRUE(
        db->sql("insert into public.billing_ledger_transactions"
                " (id, organization_id, billing_account_id, type, amount, description)"
                " values (gen_random_uuid(), $1, $2, 'charge', $3, 'Tests')",
                sdb::uuid(org), sdb::uuid(wallet), sdb::numeric(std::string(amount))));
  }
  // A disconnected number still takes the desks' requests.
  ASSERT_TRUE(db->sql("update public.whatsapp_accounts set status = 'disconnected' where organization_id = $1",
                      sdb::uuid(org)));
  // The same cash payment queues an event while the number is connected; here, after
  // disconnecting, it must add nothing.
  ASSERT_TRUE(pay(kPay1, "500", "cash"));
  // Of the two requests only one reaches the queue: a request stored as already done has nothing
  // left to send.
  for (std::string_view status : {"pending", "done"}) {
    ASSERT_TRUE(
        db->sql("insert into public.whatsapp_requests (id, organization_id, kind, requested_at, status)"
                " values (gen_random_uuid(), $1, 'reply', now(), $2)",
                sdb::uuid(org), status));
  }
  auto queued = events();
  // The count is fatal because the next lines index the list. They compare prefixes only, since
  // the ids behind them are random, and rely on the queue's order: the charge was written before
  // the request.
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_TRUE(queued[0].starts_with("ledger_entry ledger:"));
  EXPECT_TRUE(queued[1].starts_with("request request:"));
}

// The account is read past the policies for any clinic's id, so no desk asks
// at all, of its own clinic or another's; the event triggers and the service
// role do.
TEST_F(WhatsAppEvents, OnlyTheServiceAsksWhetherMessagingIsOn) {
  auto other = db->clinic();
  constexpr std::string_view kAsk = "select public.whatsapp_enabled($1, 'reportReady')";
  // Both members ask about the first clinic, so one asks about its own and the other about a
  // foreign one.
  for (const auto& desk : {db->member(org), db->member(other)}) {
    // PostgreSQL aborts a transaction after an error, so each desk asks in a new one.
    auto tx = db->as(desk);
    auto asked = tx.query(kAsk, sdb::uuid(org));
    ASSERT_FALSE(asked);
    // 42501 is PostgreSQL's insufficient_privilege. Checking the code tells a refusal from a
    // mistake in the query.
    EXPECT_EQ(asked.error().sqlstate, "42501");
  }
  auto service = db->as_service();
  // PostgreSQL writes true as "t". The account has no reportReady setting, and a missing setting
  // counts as on.
  EXPECT_EQ(value_of(service.query(kAsk, sdb::uuid(org))), "t");
}

// With a rule of 180 days and a window of 14, a person is due when the latest matching test is
// roughly 180 to 194 days old. A test 185 days old is inside, 170 is too recent and 200 is past
// the window.
TEST(WhatsAppRecalls, APersonIsDueFromTheRulesDaysForTheWindow) {
  auto db = SchemaDb::fresh();
  auto org = db->clinic();
  // Each person's completed HbA1c tests, in days ago.
  struct Person {
    std::vector<int> days_ago;
    bool due;
  };
  // The last two people show that only the latest test counts: {200, 185} is due through the 185,
  // while {185, 10} is not, because the person was tested again 10 days ago.
  const Person people[] = {{{185}, true}, {{170}, false}, {{200}, false}, {{200, 185}, true}, {{185, 10}, false}};
  std::vector<std::string> due;
  for (const auto& p : people) {
    auto person = db->person(org);
    for (int days : p.days_ago) {
      // Every test gets its own visit, all tied to one person, so the recall has to look across
      // visits to find the latest.
      auto visit = db->visit(org, "0", person);
      ASSERT_TRUE(
          db->sql("insert into public.patient_tests (patient_id, organization_id, test_id, test_name,"
                  " department, status, completed_at)"
                  " values ($1::bigint, $2, 'HBA1C', 'HbA1c (glycated)', 'lab', 'completed',"
                  " now() - make_interval(days => $3))",
                  visit, sdb::uuid(org), days));
    }
    if (p.due) due.push_back(person);
  }
  auto tx = db->as_service();
  // The pattern is lower case while the stored test is "HBA1C" and "HbA1c (glycated)", so the
  // match has to ignore case.
  auto rows = tx.query("select profile_key, rule_key from public.whatsapp_recalls_due($1, $2, 14) order by 1",
                       sdb::uuid(org), sdb::jsonb(R"([{"key":"hba1c","pattern":"hba1c","days":180}])"));
  ASSERT_TRUE(rows) << rows.error().message;
  std::vector<std::string> got;
  for (auto row : *rows) {
    EXPECT_EQ(row.text(1), "hba1c");
    got.emplace_back(row.text(0));
  }
  // The rows arrive sorted by the query, while this list is in order of creation, so it is sorted
  // before the two are compared.
  std::sort(due.begin(), due.end());
  EXPECT_EQ(got, due);
}

// A test of another clinic naming a visit (a PC's push wrote it past the
// keys) is none of the visit's messages: it neither holds back the visit's
// report once the visit's own tests are released nor, released itself,
// reports the visit from its own clinic's number, and no recall counts it.
TEST(WhatsAppMessages, AnotherClinicsTestNamingAVisitIsNoneOfItsMessages) {
  auto db = started();
  // A workstation numbers visits and persons from the blocks its cloud reserved.
  ASSERT_TRUE(
      db->sql("insert into public.zizo_id_blocks (entity, next_id, last_id)"
              " values ('patients', 1, 10), ('patient_profiles', 1, 10)"));
  auto org = db->clinic();
  auto other = db->clinic();
  auto visit = db->visit(org, "2000", db->person(org));
  // Both clinics get a connected number. Otherwise the other clinic's missing event could be put
  // down to its having no account.
  for (const auto& clinic : {org, other}) {
    ASSERT_TRUE(db->sql(
        "insert into public.whatsapp_accounts (organization_id, waba_id, phone_number_id) values ($1, 'waba', $2)",
        sdb::uuid(clinic), "number-" + clinic));
  }
  auto own = value_of(
      db->sql("insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department, status)"
              " values ($1::bigint, $2, 'FBC', 'Full blood count', 'lab', 'pending') returning id",
              visit, sdb::uuid(org)));
  // The id is declared outside the block because it is needed after the sync transaction has
  // committed and closed.
  std::string pushed;
  {
    auto tx = db->as_sync("another-clinics-pc");
    pushed = value_of(tx.query(
        "insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department, status)"
        " values ($1::bigint, $2, 'HBA1C', 'HbA1c (glycated)', 'lab', 'pending') returning id",
        visit, sdb::uuid(other)));
    // Without this commit the pushed test would not be visible to the releases below.
    ASSERT_TRUE(tx.commit());
  }
  // Both clinics are read, and each key carries its clinic's id, so an event queued under the
  // wrong clinic shows. With no rows string_agg gives null, which coalesce turns into an empty
  // text.
  auto events = [&] {
    return value_of(
        db->sql("select coalesce(string_agg(organization_id || ' ' || dedupe_key, ', ' order by id), '')"
                " from public.whatsapp_events where organization_id in ($1, $2)",
                sdb::uuid(org), sdb::uuid(other)));
  };
  // The completion is dated 185 days back, inside the recall window of 180 plus 14 days. That way
  // the recall count at the end is zero because of the clinic and not because of the date.
  auto release = [&](const std::string& clinic, const std::string& test) {
    auto tx = db->as(db->member(clinic, "lab"));
    auto released = tx.query(
        "update public.patient_tests set status = 'completed', completed_at = now() - interval '185 days'"
        " where id = $1",
        sdb::uuid(test));
    EXPECT_TRUE(released) << released.error().message;
    EXPECT_TRUE(tx.commit());
  };
  // The visit's own test goes first, while the pushed one is still pending, to show that it holds
  // nothing back. Releasing the pushed one afterwards must add no second event.
  release(org, own);
  release(other, pushed);
  EXPECT_EQ(events(), org + " visit:" + visit);

  auto tx = db->as_service();
  // The visit's own test is a blood count that the pattern does not match, so a count above zero
  // could come only from the other clinic's HbA1c.
  EXPECT_EQ(value_of(tx.query("select count(*) from public.whatsapp_recalls_due($1, $2, 14)", sdb::uuid(org),
                              sdb::jsonb(R"([{"key":"hba1c","pattern":"hba1c","days":180}])"))),
            "0");
}

TEST(PortalVisits, FindsEveryClinicsVisitsOfAnIdentityNewestFirstForTheServiceRoleOnly) {
  auto db = SchemaDb::fresh();
  auto a = db->clinic();
  auto b = db->clinic();
  auto older = db->visit(a, "0");
  auto newer = db->visit(b, "0");
  auto stranger = db->visit(b, "0");
  // Two spellings of one number sit in two clinics, registered 3 days and 1 day ago. The stranger
  // is the most recent of all, so a look-up that ignored the phone would put it first.
  for (auto [visit, phone, days] : {std::tuple{older, "0803 123 4567", 3}, std::tuple{newer, "+2348031234567", 1},
                                    std::tuple{stranger, "08039999999", 0}}) {
    ASSERT_TRUE(
        db->sql("update public.patients set phone = $2, registered_at = now() - make_interval(days => $3)"
                " where id = $1::bigint",
                visit, phone, days));
  }
  constexpr std::string_view kFind = "select id::text from public.portal_visits_for_phone('2348031234567')";
  auto tx = db->as_service();
  auto rows = tx.query(kFind);
  ASSERT_TRUE(rows) << rows.error().message;
  std::vector<std::string> got;
  for (auto row : *rows) got.emplace_back(row.text(0));
  // The older visit was created first, so the expected order follows registered_at and not the
  // order of insertion.
  EXPECT_EQ(got, (std::vector<std::string>{newer, older}));

  // Even an admin is refused, and in one of the two clinics that hold a matching visit.
  auto desk = db->member(a, "admin");
  auto as_desk = db->as(desk);
  auto refused = as_desk.query(kFind);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().sqlstate, "42501");
}

TEST(PortalRecords, PendingSignInCodesAndLinkTokensAreUnique) {
  auto db = SchemaDb::fresh();
  auto org = db->clinic();
  // Every row uses the same code, so the status is the only thing that decides whether two rows
  // clash.
  auto login = [&](std::string_view status) {
    return db->sql(
        "insert into public.portal_wa_logins (id, code, secret_hash, status, expires_at)"
        " values (gen_random_uuid(), 'ABC123', 'h', $1, now())",
        status);
  };
  // Used and cancelled rows come first, to show that they leave the code free for a pending one.
  ASSERT_TRUE(login("used"));
  ASSERT_TRUE(login("cancelled"));
  ASSERT_TRUE(login("pending"));
  auto second = login("pending");
  ASSERT_FALSE(second);
  // 23505 is PostgreSQL's unique_violation. The first pending row expires at the moment it is
  // written, so its code stays taken even after its expiry.
  EXPECT_EQ(second.error().sqlstate, "23505");

  // Nothing varies between calls, so the second insert repeats the token hash exactly.
  auto link = [&] {
    return db->sql(
        "insert into public.whatsapp_links (organization_id, token_hash, kind, subject_id, expires_at)"
        " values ($1, 'same-hash', 'report', '1', now())",
        sdb::uuid(org));
  };
  ASSERT_TRUE(link());
  auto again = link();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().sqlstate, "23505");
}

}  // namespace
}  // namespace zizo::workstation::schema_test
