// The tariff's commission commands over HTTP: settling commissions, putting
// them back to pending and paying them out by voucher, with their audit rows,
// refusals and two desks paying at once. On a database as the cloud migrates
// it, where vouchers are numbered from the clinic's own counter.

#include "clinic_rows.hpp"
#include "rows_held.hpp"
#include "tariff_desk.hpp"

#include "zizo/testing/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace zizo::server::desk {
namespace {

using namespace test_support;
namespace json = api::json;

// A visit of another clinic and one that does not exist share this wording. In a settlement it
// appears beside the visit's id in the failed list, while the command as a whole still succeeds.
constexpr std::string_view kNoPatientUpdated =
    "No patients row was updated (it may belong to another clinic or no longer exist)";
// Also an entry in the failed list and not a refusal of the settlement: the other visits sent with
// it are still paid.
constexpr std::string_view kAlreadyPaid = "That commission has already been paid.";

// Each entry in visits is a pair of visit id and amount in hundredths. The reference ends up in
// the visit's notes and in the audit row, and the label becomes the audit label, or "1 visits" and
// the like when it is empty.
std::string settle(json::Array visits, std::string_view reference = "", std::string_view label = "") {
  return tariff_command({{"tariff_command", "settle_commissions"},
                         {"visits", std::move(visits)},
                         {"reference", reference},
                         {"label", label}});
}

// Here the second member of each pair is a label for that visit's audit row, not an amount. The
// reason and reverses_id are shared by all the rows, and the default null means that no earlier
// audit row is named.
std::string reverse(json::Array visits, std::string_view reason = "", json::Value reverses_id = nullptr) {
  return tariff_command({{"tariff_command", "reverse_commissions"},
                         {"visits", std::move(visits)},
                         {"reason", reason},
                         {"reverses_id", std::move(reverses_id)}});
}

// The defaults describe a payment the desk accepts once a referrer and visits are filled in, so a
// test states only what it is about. Designated initializers must follow the order of declaration,
// so moving a field breaks the calls below.
struct TariffPayoutForm {
  std::string referrer_id;
  // In hundredths: 150050 is stored as 1500.5.
  std::int64_t amount = 150050;
  std::string_view method = "transfer";
  // A JSON value and not a string, so that a test can send null, blank text or real text and see
  // how each is stored. The same goes for the note.
  json::Value reference = nullptr;
  json::Value note = nullptr;
  std::vector<std::string> visits;
};

// The visits are sent in order with repeats kept, so a test can name one visit twice. The
// referrer's name is the same whatever the id and type, so refusals about the referrer turn on
// those two alone.
std::string pay(const TariffPayoutForm& form, std::string_view referrer_type = "doctor") {
  json::Array ids;
  for (const auto& visit : form.visits) ids.push_back(id_of(visit));
  return tariff_command({{"tariff_command", "record_payout"},
                         {"payout", json::Object{{"referrer_type", referrer_type},
                                                 {"referrer_id", form.referrer_id},
                                                 {"referrer_name", "Dr Ada Obi"},
                                                 {"amount", form.amount},
                                                 {"method", form.method},
                                                 {"reference", form.reference},
                                                 {"note", form.note},
                                                 {"patient_ids", std::move(ids)}}}});
}

// Creates its clinic in the cloud database, so a test must start its DeskServer on DeskDb::cloud()
// too, or the server would not find the clinic's rows. The shared database of the catalogue tests
// does not serve here.
class TariffCommissionClinic : public ClinicRows {
 public:
  // The administrator is created after the base class, because org() needs the clinic to exist.
  // The name is given in lower case on purpose: a payout is expected to show it as "Ngozi Eze".
  explicit TariffCommissionClinic(std::string_view prefix = "")
      : ClinicRows(DeskDb::cloud(), "Commission Clinic"), admin_(db().person(org(), "admin", "ngozi eze")) {
    // Without a prefix the clinic's row is left as it was created. A given prefix opens the
    // voucher numbers, as in ABC-CV-000001.
    if (!prefix.empty())
      run("update public.organizations set slip_prefix = $2 where id = $1", sdb::uuid(org()), std::string(prefix));
  }

  std::string admin() const { return desk_token(admin_); }

  // A referred visit whose commission is owed (status null).
  std::string referred() {
    auto id = visit("");
    // The stored amount is in whole units and serves only to make the visit one with a commission
    // owed. Settlement totals in the audit rows come from the amounts sent: 1050 is recorded as
    // 10.5 although the visit says 1500.
    run("update public.patients set commission_assigned = true, commission_amount = 1500 where id = $1::bigint", id);
    return id;
  }

  std::string value(std::string_view sql) { return db().value(sql, sdb::uuid(org())); }

  // "status|paid at is set|notes|payout is set" of one visit.
  std::string commission(const std::string& visit) {
    // Nulls read as a dash, so a visit never settled gives "-|false|-|false" and one put back
    // gives "pending|false|-|false". The two states both count as owed but remain distinguishable
    // here.
    return db().value(
        "select coalesce(commission_status, '-') || '|' || (commission_paid_at is not null) || '|' ||"
        " coalesce(commission_paid_notes, '-') || '|' || (commission_payout_id is not null)"
        " from public.patients where id = $1::bigint",
        visit);
  }

  // The clinic's audit rows of an action as "entity_id label after reason reverses_id", oldest first.
  std::string audits(std::string_view action) {
    // Leaves out the before column and adds the reason and reverses_id, which a reversal fills in.
    // As the result is never null, an empty string means that no such row was written.
    return db().value(
        "select coalesce(string_agg(entity_id || ' ' || coalesce(entity_label, '') || ' ' ||"
        " coalesce(after::text, '-') || ' ' || coalesce(reason, '-') || ' ' || coalesce(reverses_id::text, '-'),"
        " ' | ' order by created_at, id), '') from public.audit_log where organization_id = $1 and action = $2",
        sdb::uuid(org()), std::string(action));
  }

 private:
  // Kept from construction so that all the commands of a test come from one person, whose name the
  // vouchers carry.
  std::string admin_;
};

TEST(TariffCommissionCommands, ASettlementPaysTheClinicsVisitsAndReportsTheRest) {
  TariffCommissionClinic c;
  TariffCommissionClinic other;
  auto v = c.referred();
  auto f = other.referred();
  DeskServer desk({}, DeskDb::cloud());
  // A visit of this clinic and one of another are sent together. Unlike a reversal or a payout, a
  // settlement pays what it can and lists the rest. The spaces around the reference must be gone
  // in both the audit row and the notes.
  auto answered = desk.command(settle({json::Array{id_of(v), 150000}, json::Array{id_of(f), 1}}, " TRF-9 "), c.admin());
  // Read without a filter on action, which works because the clinic is new and this settlement
  // wrote its only audit row.
  auto audit = c.value("select id from public.audit_log where organization_id = $1");
  EXPECT_EQ(said(answered),
            tariff_reply(R"("tariff_reply":"settled","paid":[)" + v + R"(],"failed":[{"id":)" + f + R"(,"error":")" +
                         std::string(kNoPatientUpdated) + R"("}],"audit_id":")" + audit + "\""));
  // Count and total cover paid visits only: 150000 becomes 1500, and the hundredth sent for the
  // other clinic's visit is not added. The empty label is replaced by "1 visits".
  EXPECT_EQ(c.audits("commission.settled"), v + R"( 1 visits {"count": 1, "amount": 1500, "reference": "TRF-9"} - -)");
  EXPECT_EQ(c.commission(v), "paid|true|TRF-9|false");
  EXPECT_EQ(other.commission(f), "-|false|-|false");
}

TEST(TariffCommissionCommands, AVisitAlreadyPaidIsNotSettledAgainNorCounted) {
  TariffCommissionClinic c;
  auto owed = c.referred();
  auto paid = c.referred();
  c.run(
      "update public.patients set commission_status = 'paid', commission_paid_at = '2024-01-01Z',"
      " commission_paid_notes = 'old' where id = $1::bigint",
      paid);
  DeskServer desk({}, DeskDb::cloud());
  // The second pair pays the visit, so the third, naming it again, finds it already paid and joins
  // the failed list. The audit total is therefore 10.5, from 1050 alone, and not 10.57.
  auto answered = desk.command(
      settle({json::Array{id_of(paid), 500}, json::Array{id_of(owed), 1050}, json::Array{id_of(owed), 7}}, "   ", "  "),
      c.admin());
  auto audit = c.value("select id from public.audit_log where organization_id = $1");
  EXPECT_EQ(said(answered),
            tariff_reply(R"("tariff_reply":"settled","paid":[)" + owed + R"(],"failed":[{"id":)" + paid +
                         R"(,"error":")" + std::string(kAlreadyPaid) + R"("},{"id":)" + owed + R"(,"error":")" +
                         std::string(kAlreadyPaid) + R"("}],"audit_id":")" + audit + "\""));
  // A label of spaces is a label; a reference of spaces is none.
  EXPECT_EQ(c.audits("commission.settled"), owed + R"(    {"count": 1, "amount": 10.5, "reference": null} - -)");
  EXPECT_EQ(c.commission(owed), "paid|true|-|false");
  // Only the visit paid earlier has notes, since the blank reference left the other's null, so the
  // filter picks one row. Its time and notes must be the old ones: a failed entry may not
  // overwrite them.
  EXPECT_EQ(c.value("select commission_paid_at = '2024-01-01Z' and commission_paid_notes = 'old'"
                    " from public.patients where organization_id = $1 and commission_paid_notes is not null"),
            "t");
  // Nothing left to pay: no audit row.
  EXPECT_EQ(said(desk.command(settle({json::Array{id_of(owed), 1}}), c.admin())),
            tariff_reply(R"("tariff_reply":"settled","paid":[],"failed":[{"id":)" + owed + R"(,"error":")" +
                         std::string(kAlreadyPaid) + R"("}],"audit_id":null)"));
  EXPECT_EQ(said(desk.command(settle({}), c.admin())),
            tariff_reply(R"("tariff_reply":"settled","paid":[],"failed":[],"audit_id":null)"));
  // The two commands that paid nothing added no row, in line with their null audit_id.
  EXPECT_EQ(c.value("select count(*) from public.audit_log where organization_id = $1"), "1");
}

TEST(TariffCommissionCommands, AReversalIsAllOrNothing) {
  TariffCommissionClinic c;
  TariffCommissionClinic other;
  auto v = c.referred();
  auto f = other.referred();
  DeskServer desk({}, DeskDb::cloud());
  ASSERT_EQ(desk.command(settle({json::Array{id_of(v), 150000}}, "TRF-9"), c.admin()).status, 200u);
  // The first visit could be put back on its own, but the other clinic's cannot, so 1 of 2 rows is
  // updated and the whole reversal is refused. The checks below show the first visit still paid
  // and no audit row written.
  EXPECT_EQ(said(desk.command(reverse({json::Array{id_of(v), "x"}, json::Array{id_of(f), "y"}}), c.admin())),
            refused("TariffRowGone",
                    "Only 1 of 2 patients rows were updated (the rest may belong to another clinic or no longer "
                    "exist)"));
  EXPECT_EQ(said(desk.command(reverse({json::Array{id_of(f), "y"}}), c.admin())),
            refused("TariffRowGone",
                    "Only 0 of 1 patients rows were updated (the rest may belong to another clinic or no longer "
                    "exist)"));
  EXPECT_EQ(other.commission(f), "-|false|-|false");
  EXPECT_EQ(c.commission(v), "paid|true|TRF-9|false");
  EXPECT_EQ(c.audits("commission.reversed"), "");

  // The settlement's row is still the clinic's only audit row, as the refused reversals wrote
  // none, so this id can serve as the row being reversed.
  auto earlier = c.value("select id from public.audit_log where organization_id = $1");
  // One visit is named twice with different labels. It is put back once, but each pair gets an
  // audit row of its own under its own label.
  EXPECT_EQ(said(desk.command(
                reverse({json::Array{id_of(v), "Ada Obi"}, json::Array{id_of(v), "again"}}, "paid twice", earlier),
                c.admin())),
            tariff_reply(R"("tariff_reply":"reversed")"));
  // Putting a visit back also clears the paid time and the notes, so nothing of TRF-9 remains on
  // it; the history is in the audit rows.
  EXPECT_EQ(c.commission(v), "pending|false|-|false");
  EXPECT_EQ(c.audits("commission.reversed"),
            v + " Ada Obi - paid twice " + earlier + " | " + v + " again - paid twice " + earlier);
  EXPECT_EQ(said(desk.command(reverse({}), c.admin())), tariff_reply(R"("tariff_reply":"reversed")"));

  // An earlier row that is no UUID loses the audit rows, not the reversal.
  ASSERT_EQ(desk.command(settle({json::Array{id_of(v), 1}}, "TRF-10"), c.admin()).status, 200u);
  // Begins after the settlement and before the reversal, so that the failure to write the audit
  // rows is caught.
  testing::LogCapture log;
  EXPECT_EQ(
      said(desk.command(reverse({json::Array{id_of(v), "a"}, json::Array{id_of(v), "b"}}, "", "nonsense"), c.admin())),
      tariff_reply(R"("tariff_reply":"reversed")"));
  // One log line covers both rows and names the visit once for each pair, hence the repeated id.
  EXPECT_EQ(log.count("tariff: could not record commission.reversed for " + v + ", " + v +
                      ": invalid input syntax for type uuid: \"nonsense\""),
            1);
  EXPECT_EQ(c.commission(v), "pending|false|-|false");
  // The two rows are those of the first reversal. The rows with the bad id are lost together,
  // while the visit's own change stands.
  EXPECT_EQ(
      c.value("select count(*) from public.audit_log where organization_id = $1 and action = 'commission.reversed'"),
      "2");
}

TEST(TariffCommissionCommands, APayoutIsNumberedFromTheClinicsCounterAndPaysEveryVisitItNames) {
  TariffCommissionClinic c("ABC");
  auto doctor = c.doctor("Dr Ada Obi");
  auto first = c.referred();
  auto second = c.referred();
  DeskServer desk({}, DeskDb::cloud());
  // The reference is trimmed to REF-1 and the note of spaces becomes null, both in the reply and
  // in the stored row.
  auto answered = desk.command(
      pay({.referrer_id = doctor, .reference = " REF-1 ", .note = "  ", .visits = {first, second}}), c.admin());
  // Matched as a pattern only because paid_at is the time of the call, so literal braces are
  // escaped. entry_count is the number of visits named and linked the number actually marked; they
  // agree here because the two visits are different.
  EXPECT_THAT(
      said(answered),
      ::testing::MatchesRegex(std::string(R"(200 \{"reply":"tariff","tariff":\{"tariff_reply":"payout_recorded",)") +
                              R"("payout":\{"voucher_number":"ABC-CV-000001","referrer_name":"Dr Ada Obi",)" +
                              R"("amount":150050,"entry_count":2,"method":"transfer","reference":"REF-1",)" +
                              R"("note":null,"paid_at":")" + kMillisTime +
                              R"(","authorised_by_name":"Ngozi Eze"\},"linked":2\}\})"));
  EXPECT_EQ(c.value("select voucher_number || ' ' || amount || ' ' || entry_count || ' ' || referrer_type || ' ' ||"
                    " coalesce(reference, '-') || ' ' || coalesce(note, '-') || ' ' || authorised_by_name || ' ' ||"
                    " (paid_at = created_at) || ' ' || (reverses_id is null)"
                    " from public.commission_payouts where organization_id = $1"),
            "ABC-CV-000001 1500.5 2 doctor REF-1 - Ngozi Eze true true");
  // The join asks for equal times, so both visits must carry the very paid_at of their payout and
  // not a time of their own.
  EXPECT_EQ(c.value("select count(*) from public.patients p join public.commission_payouts o"
                    " on o.id = p.commission_payout_id and o.paid_at = p.commission_paid_at"
                    " where p.organization_id = $1 and p.commission_status = 'paid'"),
            "2");
  auto third = c.referred();
  EXPECT_THAT(
      said(desk.command(pay({.referrer_id = doctor, .amount = 1, .method = "cash", .visits = {third}}), c.admin())),
      ::testing::HasSubstr(R"("voucher_number":"ABC-CV-000002")"));
  // A payout leaves no commission.settled row: that action belongs to settlements alone.
  EXPECT_EQ(c.audits("commission.settled"), "");

  // A visit paid by a payout stays paid.
  EXPECT_EQ(said(desk.command(reverse({json::Array{id_of(first), "x"}}), c.admin())),
            refused("TariffRefused", "A commission paid by a payout cannot be put back to pending."));
  EXPECT_EQ(c.commission(first), "paid|true|-|true");

  // A payout gone from the clinic's rows (the visits it paid first owed
  // again: a visit names a payout that exists) takes no number back.
  c.run(
      "update public.patients set commission_status = 'pending', commission_payout_id = null"
      " where commission_payout_id in (select id from public.commission_payouts"
      " where voucher_number = 'ABC-CV-000001')");
  c.run("delete from public.commission_payouts where voucher_number = 'ABC-CV-000001'");
  // One payout is left, number 2. Numbering by counting rows would give 000002 again and collide
  // with it; the counter goes on to 000003.
  EXPECT_THAT(said(desk.command(pay({.referrer_id = doctor, .visits = {c.referred()}}), c.admin())),
              ::testing::HasSubstr(R"("voucher_number":"ABC-CV-000003")"));
}

// What the cloud judges a visit's commission by when two sites changed it
// apart: every change of it counted on the visit, and a payout naming the
// visits it pays.
TEST(TariffCommissionCommands, EachChangeOfACommissionIsCountedAndAPayoutNamesTheVisitsItPays) {
  TariffCommissionClinic c;
  auto doctor = c.doctor("Dr Ada Obi");
  auto settled = c.referred();
  auto paid_out = c.referred();
  DeskServer desk({}, DeskDb::cloud());
  // The visit's id is joined into the SQL because value binds only the clinic.
  auto version = [&](const std::string& visit) {
    return c.value("select commission_version from public.patients where organization_id = $1 and id = " + visit);
  };
  ASSERT_EQ(desk.command(settle({json::Array{id_of(settled), 1500}}, "TRF-1"), c.admin()).status, 200u);
  EXPECT_EQ(version(settled), "1");
  ASSERT_EQ(desk.command(reverse({json::Array{id_of(settled), "x"}}), c.admin()).status, 200u);
  EXPECT_EQ(version(settled), "2");
  ASSERT_EQ(desk.command(settle({json::Array{id_of(settled), 1500}}, "TRF-2"), c.admin()).status, 200u);
  // Settling, putting back and settling again gives 1, 2 and 3. The status reads paid after both
  // the first and the last step, so only the version tells them apart.
  EXPECT_EQ(version(settled), "3");
  ASSERT_EQ(desk.command(pay({.referrer_id = doctor, .visits = {paid_out}}), c.admin()).status, 200u);
  // A payout sets the status, the time and the link to itself, yet it counts as one change.
  EXPECT_EQ(version(paid_out), "1");
  // Comparing with a one-element array requires the payout to name exactly the visit linked to it,
  // by uuid and not by its numeric id.
  EXPECT_EQ(c.value("select o.visit_uuids = array[p.uuid] from public.commission_payouts o"
                    " join public.patients p on p.commission_payout_id = o.id where o.organization_id = $1"),
            "t");
}

// An amount past what a double holds to the kobo is stored as the desk
// sent it and the answer says.
TEST(TariffCommissionCommands, APayoutIsStoredToTheKoboItIsAnsweredWith) {
  TariffCommissionClinic c;
  auto doctor = c.doctor("Dr Ada Obi");
  DeskServer desk({}, DeskDb::cloud());
  // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold; passing through one
  // would give ...992. The last digit must survive in the reply and, as .93, in the table.
  EXPECT_THAT(
      said(desk.command(pay({.referrer_id = doctor, .amount = 9007199254740993, .visits = {c.referred()}}), c.admin())),
      ::testing::HasSubstr(R"("amount":9007199254740993,)"));
  EXPECT_EQ(c.value("select amount::text from public.commission_payouts where organization_id = $1"),
            "90071992547409.93");
}

TEST(TariffCommissionCommands, APayoutNamingAVisitItCannotPayIsRefusedWhole) {
  TariffCommissionClinic c;
  TariffCommissionClinic other;
  auto doctor = c.doctor("Dr Ada Obi");
  auto owed = c.referred();
  auto settled = c.referred();
  auto theirs = other.referred();
  DeskServer desk({}, DeskDb::cloud());
  // Makes the visit paid, so that the first list below contains one that can no longer be paid. It
  // is asserted because the expected refusal depends on it.
  ASSERT_EQ(desk.command(settle({json::Array{id_of(settled), 1}}), c.admin()).status, 200u);
  // Each list has one owed visit and one that cannot be paid, first for being paid already and
  // then for belonging to another clinic. Both give "1 of 2", and the owed one must stay owed for
  // the payout further down.
  for (const auto& visits : {std::vector<std::string>{settled, owed}, std::vector<std::string>{owed, theirs}}) {
    EXPECT_EQ(said(desk.command(pay({.referrer_id = doctor, .visits = visits}), c.admin())),
              refused("TariffRefused", "COMMISSION_NOT_OWED: 1 of 2 visits are already paid or not of this clinic"));
  }
  // The same visit twice is one visit, and a clinic without a prefix numbers as OSR.
  c.run("update public.organizations set slip_prefix = null where id = $1", sdb::uuid(c.org()));
  // entry_count counts the two ids sent, while linked counts the one visit marked. The number
  // 000001 shows that the refused payouts above used none, and success shows that they left the
  // visit unpaid.
  EXPECT_THAT(said(desk.command(pay({.referrer_id = doctor, .visits = {owed, owed}}), c.admin())),
              ::testing::AllOf(::testing::HasSubstr(R"("voucher_number":"OSR-CV-000001")"),
                               ::testing::HasSubstr(R"("entry_count":2,)"), ::testing::EndsWith(R"("linked":1}})")));
  EXPECT_EQ(c.value("select count(*) from public.commission_payouts where organization_id = $1"), "1");
  EXPECT_EQ(other.commission(theirs), "-|false|-|false");
}

TEST(TariffCommissionCommands, PayoutFormsAreCheckedInOrderBeforeAnyStatement) {
  TariffCommissionClinic c;
  auto visit = c.referred();
  DeskServer desk({}, DeskDb::cloud());
  struct Case {
    std::int64_t amount;
    std::string_view method;
    // Whether the form names a visit. Rows with false can show which check comes first, since the
    // missing visits are an error only once amount and method have passed.
    bool visits;
    std::string_view refusal;
  };
  // The order is amount, method, visits: a form wrong in all three is told about the amount, and "
  // pos" without visits about the method. Methods must match exactly, so neither a capital letter
  // nor a leading space is forgiven.
  for (const auto& [amount, method, visits, refusal] :
       {Case{0, "cash", true, "Enter the amount being paid"}, Case{-5, "cash", true, "Enter the amount being paid"},
        Case{0, "", false, "Enter the amount being paid"}, Case{1, "Cash", true, "Choose how it was paid"},
        Case{1, "card", true, "Choose how it was paid"}, Case{1, " pos", false, "Choose how it was paid"},
        Case{1, "cheque", false, "Choose which referrals this payment covers"}}) {
    // No referrer has the id "anyone", yet no case answers TariffRowGone, so these checks come
    // before the referrer is looked up.
    auto form = TariffPayoutForm{.referrer_id = "anyone", .amount = amount, .method = method};
    if (visits) form.visits = {visit};
    EXPECT_EQ(said(desk.command(pay(form), c.admin())), refused("TariffRefused", refusal)) << amount << method;
  }
  EXPECT_EQ(c.value("select count(*) from public.commission_payouts where organization_id = $1"), "0");
}

TEST(TariffCommissionCommands, TwoDesksPayingOneVisitAtOnceRecordOnePayout) {
  TariffCommissionClinic c;
  auto doctor = c.doctor("Dr Ada Obi");
  auto visit = c.referred();
  DeskServer desk({}, DeskDb::cloud());
  auto body = pay({.referrer_id = doctor, .visits = {visit}});
  // Sends the same payout twice for one visit. The helper must work on the same database as the
  // server, and the checks below rely on the accepted answer being first in the result.
  auto answers = at_once(desk, visit, {body, body}, c.admin(), DeskDb::cloud());
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_THAT(said(answers[0]), ::testing::HasSubstr(R"("tariff_reply":"payout_recorded")"));
  // Only the status and code are fixed; the detail is left open. What matters is that the loser is
  // refused as a form error would be and does not fail with a 500.
  EXPECT_THAT(said(answers[1]), ::testing::StartsWith(R"(422 {"code":"TariffRefused","detail":")"));
  EXPECT_EQ(c.value("select count(*) from public.commission_payouts where organization_id = $1"), "1");
  // The visit must be linked to the one payout recorded, so the refused desk neither cleared nor
  // replaced the link.
  EXPECT_EQ(c.value("select count(*) from public.patients p join public.commission_payouts o"
                    " on o.id = p.commission_payout_id where p.organization_id = $1"),
            "1");
}

// The voucher counter's row orders desks paying at once (as many as the
// server's pool serves together): they take the next numbers instead of
// colliding on the first.
TEST(TariffCommissionCommands, PayoutsAtOnceTakeTheNextFreeVoucherNumbers) {
  TariffCommissionClinic c("LAB");
  auto doctor = c.doctor("Dr Ada Obi");
  std::vector<std::string> bodies;
  // Each payout has a visit of its own, so the two compete for the voucher number and not for a
  // commission.
  for (int i = 0; i < 2; ++i) bodies.push_back(pay({.referrer_id = doctor, .visits = {c.referred()}}));
  DeskServer desk({}, DeskDb::cloud());
  // Holds row locks on all the clinic's visits. A payout has to update its visit, so none can
  // finish while the locks last, which makes the two overlap instead of running one after the
  // other.
  auto answers = commands_at_once(
      desk,
      RowsHeld("select id from public.patients where organization_id = $1::uuid for update", c.org(), DeskDb::cloud()),
      bodies, c.admin());
  for (const auto& answer : answers) EXPECT_EQ(answer.status, 200u) << answer.body;
  // Two different numbers whose lowest is 1 and highest is 2 leave no room for a duplicate or a
  // gap. Which desk got which is not fixed.
  EXPECT_EQ(c.value("select count(distinct voucher_number) || ' ' || min(voucher_number) || ' ' || max(voucher_number)"
                    " from public.commission_payouts where organization_id = $1"),
            "2 LAB-CV-000001 LAB-CV-000002");
}

// A payout names a referrer of the caller's clinic of the kind it says, or
// nothing is paid.
TEST(TariffCommissionCommands, APayoutToNoReferrerOfTheClinicIsRefusedAndPaysNothing) {
  TariffCommissionClinic c;
  TariffCommissionClinic other;
  auto doctor = c.doctor("Dr Ada Obi");
  auto facility = c.facility("City Hospital");
  auto theirs = other.doctor("Dr Theirs");
  auto visit = c.referred();
  DeskServer desk({}, DeskDb::cloud());
  constexpr std::string_view kNoDoctor =
      "No referring_doctors row was updated (it may belong to another clinic or no longer exist)";
  constexpr std::string_view kNoFacility =
      "No referring_facilities row was updated (it may belong to another clinic or no longer exist)";
  // In turn: an id that is not a UUID, a well-formed one not created here, a doctor of another
  // clinic, and a real doctor and facility each sent as the other kind. The text names the table
  // for the kind sent, so a doctor sent as a facility is missed in referring_facilities.
  const std::tuple<std::string, std::string_view, std::string_view> cases[] = {
      {"ghost", "doctor", kNoDoctor},  {"6f1c2f5e-3d7a-4b8e-9a51-2b7c0e9d4a10", "doctor", kNoDoctor},
      {theirs, "doctor", kNoDoctor},   {doctor, "facility", kNoFacility},
      {facility, "doctor", kNoDoctor},
  };
  for (const auto& [referrer, kind, gone] : cases) {
    EXPECT_EQ(said(desk.command(pay({.referrer_id = referrer, .visits = {visit}}, kind), c.admin())),
              refused("TariffRowGone", gone))
        << referrer << " " << kind;
  }
  EXPECT_EQ(c.value("select count(*) from public.commission_payouts where organization_id = $1"), "0");
  // All the cases tried to pay this one visit, and it is still owed with nothing set on it.
  EXPECT_EQ(c.commission(visit), "-|false|-|false");
  // The same facility and visit go through once the kind is right, so it was the referrer that
  // held the earlier payouts back and not the visit.
  EXPECT_THAT(said(desk.command(pay({.referrer_id = facility, .visits = {visit}}, "facility"), c.admin())),
              ::testing::HasSubstr(R"("tariff_reply":"payout_recorded")"));
}

}  // namespace
}  // namespace zizo::server::desk
