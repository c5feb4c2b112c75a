// The records commands over HTTP: who may run them, write-offs and their
// reinstatement with every refusal a desk may meet, two desks at once, and
// the audit entry that never fails its command.

#include "records_clinic.hpp"
#include "rows_held.hpp"
#include "said.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/testing/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <string_view>
#include <thread>

namespace zizo::server::desk {
namespace {

using namespace test_support;
namespace json = api::json;

// Runs write-offs and their reinstatements against a desk server and compares the exact answers,
// then the write-off, patient and audit rows. Amounts are sent in kobo and stored in naira, so
// 150000 becomes 1500. A success answers with the visit's total written off after the command, not
// the amount just sent. A reinstatement adds a row with the negated amount that points at the
// first one; the earlier row stays. The default reason here has spaces around it, and the stored
// one is expected without them.
std::string write_off(std::string_view visit_id, std::int64_t amount, std::string_view category = "hardship",
                      std::string_view reason = " Patient relocated ", json::Value approved_by = nullptr) {
  return records_command({{"records_command", "write_off"},
                          {"write_off", json::Object{{"visit_id", visit_id},
                                                     {"amount", amount},
                                                     {"category", category},
                                                     {"reason", reason},
                                                     {"approved_by", std::move(approved_by)}}}});
}

// Takes the id of the write-off row, not of the visit. A test can find that id by reading the
// table after the write-off, since the answer does not carry it.
std::string reinstate(std::string_view write_off_id, std::string_view reason = "Paid after all") {
  return records_command(
      {{"records_command", "reverse_write_off"}, {"write_off_id", write_off_id}, {"reason", reason}});
}

// The default name is a throwaway: the name stored is the one the clinic has for the id, not the
// one sent.
json::Value approver(std::string_view id, std::string_view name = "Whoever") {
  return json::Object{{"id", id}, {"name", name}};
}

// The success body for both a write-off and a reinstatement, with the visit's running total in
// kobo. After 99999 and then 100000 the second answer says 199999; after a full reinstatement it
// says 0.
std::string written_off(std::int64_t kobo) {
  return fmt::format(R"({{"reply":"records","records":{{"records_reply":"written_off","written_off":{}}}}})", kobo);
}

// The caller is checked before the command's content. Nearly all these bodies would be refused for
// another reason as well, such as a zero amount or a blank id, so a 422 here would mean that the
// order had changed.
TEST(RecordsCommands, ACallerWithoutAClinicIsNotAllowedWhateverTheCommand) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  RecordsClinic c;
  auto visit = c.visit();
  auto nobody = desk_token(db.person("", "reception", "Lone Ranger"));
  auto unknown = desk_token(db.new_uuid());  // signed in, no profile at all
  for (const auto& token : {nobody, unknown}) {
    for (const auto& body : {write_off(visit, 0), write_off("", 150000, "x", ""), reinstate("w", ""),
                             records_command({{"records_command", "remind"}, {"visit_id", ""}}),
                             records_command({{"records_command", "export"}})}) {
      EXPECT_EQ(said(desk.command(body, token)), said(403, kNotAllowed)) << body;
    }
  }
  EXPECT_EQ(c.value("select count(*) from public.write_offs where organization_id = $1"), "0");
}

TEST(RecordsCommands, OnlyAnAdministratorReachesTheExport) {
  DeskServer desk;
  RecordsClinic c;
  // The extra key does not get in the way of the command.
  auto body = records_command({{"records_command", "export"}, {"anything", 1}});
  EXPECT_EQ(said(desk.command(body, desk_token(c.reception))), said(403, kNotAllowed));
  // A refused export must leave no audit entry. This is read before the administrator's run, which
  // might add one.
  EXPECT_EQ(c.value("select count(*) from public.audit_log where organization_id = $1"), "0");
  EXPECT_EQ(desk.command(body, desk_token(c.admin)).status, 200u);
}

TEST(RecordsCommands, AWriteOffAndItsReinstatement) {
  DeskServer desk;
  RecordsClinic c;
  auto profile = c.profile();
  // 3000 naira owed, and every amount in this test is worked out from it.
  auto visit = c.visit({.net = "3000", .profile = profile});
  auto desk_user = desk_token(c.reception);

  EXPECT_EQ(said(desk.command(write_off(visit, 150000), desk_user)), said(200, written_off(150000)));
  // 3000 less 1500 leaves 1500 naira, or 150000 kobo, so this asks for one kobo too many.
  EXPECT_EQ(said(desk.command(write_off(visit, 150001), desk_user)),
            said(422, records_refused("Only ₦1,500.00 is still owing on this visit")));
  // Read now, while the clinic has a single write-off row. Later this query would match the
  // reversal too.
  auto first = c.value("select id from public.write_offs where organization_id = $1");
  // Without a threshold nobody else need approve: the caller answers for it.
  EXPECT_EQ(c.value("select concat_ws('|', patient_id, patient_profile_id, amount, category, reason,"
                    " approved_by_profile_id, approved_by_name, written_off_at = created_at, reverses_id is null,"
                    " extract(microseconds from written_off_at)::bigint % 1000)"
                    " from public.write_offs where organization_id = $1"),
            fmt::format("{}|{}|1500|hardship|Patient relocated|{}|Tunde Bello|t|t|0", visit, profile, c.reception));
  // The visit's written-off amount and the person's outstanding balance both have to follow the
  // write-off. Here each is 1500: half of the 3000 forgiven, half still owed.
  EXPECT_EQ(c.value("select concat_ws('|', written_off_amount, (select outstanding_balance from"
                    " public.patient_profiles where id = patient_profile_id)) from public.patients"
                    " where organization_id = $1"),
            "1500.00|1500.00");

  EXPECT_EQ(said(desk.command(reinstate(first), desk_user)), said(200, written_off(0)));
  EXPECT_EQ(said(desk.command(reinstate(first), desk_user)),
            said(422, records_refused("That write-off has already been reinstated.")));
  auto second = c.value("select id from public.write_offs where organization_id = $1 and reverses_id is not null");
  EXPECT_EQ(said(desk.command(reinstate(second), desk_user)),
            said(422, records_refused("That row is itself a reversal.")));
  // The reversal copies the visit, the person and the category, but it has its own reason and
  // names whoever reinstated as the approver.
  EXPECT_EQ(c.value("select concat_ws('|', patient_id, patient_profile_id, amount, category, reason,"
                    " approved_by_profile_id, approved_by_name, reverses_id)"
                    " from public.write_offs where organization_id = $1 and reverses_id is not null"),
            fmt::format("{}|{}|-1500|hardship|Paid after all|{}|Tunde Bello|{}", visit, profile, c.reception, first));
  // Written off again after the reinstatement: a third row.
  EXPECT_EQ(said(desk.command(write_off(visit, 300000, "goodwill"), desk_user)), said(200, written_off(300000)));

  // concat_ws drops nulls, so the lines for plain write-offs have one field fewer: they have no
  // reverses_id. The labels differ as well: a write-off is labelled with the slip number and a
  // reversal with the visit's id.
  EXPECT_EQ(c.value("select string_agg(concat_ws('|', action, entity_type, entity_id, entity_label, after::text,"
                    " reason, reverses_id, actor_id, actor_name, origin), E'\\n' order by created_at, action)"
                    " from public.audit_log where organization_id = $1 and action like 'debt.%'"),
            fmt::format("debt.written_off|write_off|{0}|S-{2}|{{\"amount\": 1500, \"category\": \"hardship\"}}|"
                        "Patient relocated|{3}|Tunde Bello|cloud\n"
                        "debt.write_off_reversed|write_off|{1}|{2}|{{\"amount\": -1500, \"category\": \"hardship\"}}|"
                        "Paid after all|{0}|{3}|Tunde Bello|cloud\n"
                        "debt.written_off|write_off|{4}|S-{2}|{{\"amount\": 3000, \"category\": \"goodwill\"}}|"
                        "Patient relocated|{3}|Tunde Bello|cloud",
                        first, second, visit, c.reception,
                        c.value("select id from public.write_offs where organization_id = $1 and amount = 3000")));
}

// The visit id a desk sends, read as text: the forms that name the visit go on
// to the amount check; every other form is "not in this clinic".
TEST(RecordsCommands, TheVisitIdIsReadAsADecimalNumber) {
  DeskServer desk;
  RecordsClinic c;
  RecordsClinic other("Elsewhere");
  auto visit = c.visit();
  auto elsewhere = other.visit();
  auto desk_user = desk_token(c.reception);
  // An amount of 0 lets each accepted form reach the amount check without writing anything, so one
  // visit serves them all. Outer blanks, including the non-breaking and the ideographic space, a
  // plus sign and a leading zero all name the same visit.
  for (const auto& named : {visit, " " + visit + "\t", "+" + visit, "\u00a0" + visit + "\u3000", "0" + visit}) {
    EXPECT_EQ(said(desk.command(write_off(named, 0, "nonsense", ""), desk_user)),
              said(422, records_refused("Enter the amount to write off")))
        << named;
  }
  // The two long numbers are the largest signed 64-bit value and the one after it. The first can
  // be read but names no visit and the second overflows, yet both get the same answer. Digits of
  // another script do not count as a number.
  for (const auto& stray :
       {std::string(""), std::string(" "), std::string("+"), std::string("-"), visit + ".0",
        visit.substr(0, 1) + " " + visit.substr(1), "x" + visit, std::string("٤٢"), "+-" + visit, "-" + visit,
        std::string("0"), std::string("9223372036854775807"), std::string("9223372036854775808"), elsewhere}) {
    EXPECT_EQ(said(desk.command(write_off(stray, 0, "nonsense", ""), desk_user)),
              said(422, records_refused("That visit is not in this clinic.")))
        << stray;
  }
}

// Only the first problem is shown, in the order amount, category, reason,
// approval.
TEST(RecordsCommands, AWriteOffIsCheckedInAFixedOrder) {
  DeskServer desk;
  RecordsClinic c;
  // A threshold of zero makes every write-off need an approver. That refusal is last in the order,
  // so just the final case, with nothing else wrong, gets to see it.
  c.threshold("0");
  // 3000 less 1000 paid and 500 already written off leaves 1500 naira. That makes 150001 kobo the
  // smallest amount over what is owed.
  auto visit = c.visit({.net = "3000", .paid = "1000", .written_off = "500", .status = "partial"});
  auto desk_user = desk_token(c.reception);
  // The early cases break several rules at once, so the message shown proves which check runs
  // first. Categories match exactly: a capital or a leading space is refused.
  const struct {
    std::int64_t amount;
    std::string category;
    std::string reason;
    std::string detail;
  } cases[] = {
      {0, "nonsense", " ", "Enter the amount to write off"},
      {-150000, "hardship", "r", "Enter the amount to write off"},
      {150001, "nonsense", " ", "Only ₦1,500.00 is still owing on this visit"},
      {100, "Hardship", "r", "Choose why this is being written off"},
      {100, " hardship", "r", "Choose why this is being written off"},
      {100, "staff_error", " \t\u00a0", "Say what happened. This is the record."},
      {100, "staff_error", "r", "Every write-off at this clinic needs a second person to approve it."},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(said(desk.command(write_off(visit, k.amount, k.category, k.reason), desk_user)),
              said(422, records_refused(k.detail)))
        << k.amount << " " << k.category;
  }
  EXPECT_EQ(c.value("select count(*) from public.write_offs where organization_id = $1"), "0");
}

// An approver counts only when it names someone else of the caller's clinic;
// the row then records that person as the approvers read names them.
TEST(RecordsCommands, AWriteOffAtTheThresholdNeedsSomeoneElseOfTheClinic) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  RecordsClinic c;
  RecordsClinic other("Elsewhere");
  c.threshold("1000");
  // The name is untidy on purpose. The row must say "Mary JONES": trimmed, with the first letter
  // raised and the other capitals left alone.
  auto colleague = db.person(c.org, "lab", "mary JONES ");
  auto visit = c.visit({.net = "5000"});
  auto desk_user = desk_token(c.reception);
  const std::string needs_approval =
      records_refused("A write-off of ₦1,000 or more needs a second person to approve it.");
  // Those who do not count: nobody, an empty id, the caller, someone of another clinic, text that
  // is no UUID, and a UUID that belongs to no one. Each gives the same refusal, and 100000 kobo is
  // exactly the threshold, so reaching it is enough.
  for (const auto& named : {json::Value(nullptr), approver(""), approver(c.reception, "Tunde Bello"),
                            approver(other.admin), approver("not-a-uuid"), approver(db.new_uuid())}) {
    EXPECT_EQ(said(desk.command(write_off(visit, 100000, "hardship", "r", named), desk_user)),
              said(422, needs_approval))
        << json::to_json(named);
  }
  // Below the threshold an approver that does not count leaves the caller answering for it.
  EXPECT_EQ(said(desk.command(write_off(visit, 99999, "hardship", "r", approver(other.admin)), desk_user)),
            said(200, written_off(99999)));
  // A UUID means the same in either case, so the capitals must still find the colleague. The row
  // is then expected to hold the id in its usual lower-case form, and the clinic's name for her
  // instead of "Someone Else".
  auto upper = colleague;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(said(desk.command(write_off(visit, 100000, "hardship", "r", approver(upper, "Someone Else")), desk_user)),
            said(200, written_off(199999)));
  EXPECT_EQ(c.value("select string_agg(concat_ws('|', amount, approved_by_profile_id, approved_by_name), ','"
                    " order by amount) from public.write_offs where organization_id = $1"),
            fmt::format("999.99|{}|Tunde Bello,1000|{}|Mary JONES", c.reception, colleague));
}

TEST(RecordsCommands, AReinstatementIsRefusedBeforeItIsWritten) {
  DeskServer desk;
  RecordsClinic c;
  RecordsClinic other("Elsewhere");
  auto visit = c.visit();
  auto theirs = other.visit();
  // Each clinic gets exactly one write-off, so the queries for its id return one row. ASSERT stops
  // the test here, because without these rows the cases below would have nothing to refer to.
  ASSERT_EQ(desk.command(write_off(theirs, 1000), desk_token(other.reception)).status, 200);
  auto their_write_off = other.value("select id from public.write_offs where organization_id = $1");
  auto desk_user = desk_token(c.reception);
  ASSERT_EQ(desk.command(write_off(visit, 300000), desk_user).status, 200);
  auto mine = c.value("select id from public.write_offs where organization_id = $1");
  // The reason is checked before the id, so a blank reason wins even when the id is nonsense. A
  // malformed id, an empty one and another clinic's all give the same refusal.
  const struct {
    std::string id;
    std::string reason;
    std::string detail;
  } cases[] = {
      {"not-a-uuid", " \u2003", "Say why this balance is going back on the books."},
      {mine, "", "Say why this balance is going back on the books."},
      {"not-a-uuid", "r", "That write-off is not in this clinic."},
      {"", "r", "That write-off is not in this clinic."},
      {their_write_off, "r", "That write-off is not in this clinic."},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(said(desk.command(reinstate(k.id, k.reason), desk_user)), said(422, records_refused(k.detail))) << k.id;
  }
  // Paid in full since: the reinstated amount is owed again.
  ASSERT_TRUE(
      DeskDb::shared().sql("update public.patients set paid_amount = 3000, payment_status = 'paid'"
                           " where id = $1::bigint",
                           visit));
  // PostgreSQL also reads a UUID written in braces, and the desk's command is expected to accept
  // that form.
  auto braced = "{" + mine + "}";
  EXPECT_EQ(said(desk.command(reinstate(braced), desk_user)), said(200, written_off(0)));
  // Two rows here, the write-off and its reversal, so the refused attempts added none. The other
  // clinic still has its one row.
  EXPECT_EQ(c.value("select count(*) from public.write_offs where organization_id = $1"), "2");
  EXPECT_EQ(other.value("select count(*) from public.write_offs where organization_id = $1"), "1");
}

TEST(RecordsCommands, TwoReinstatementsAtOnceGiveOneSuccessAndOneRefusal) {
  DeskServer desk;
  RecordsClinic c;
  auto visit = c.visit();
  ASSERT_EQ(desk.command(write_off(visit, 150000), desk_token(c.reception)).status, 200);
  auto id = c.value("select id from public.write_offs where organization_id = $1");
  // Two requests for the same write-off, with different reasons. One may succeed; the other has to
  // be told that it is already reinstated, and a single reversal row may exist afterwards.
  auto both = at_once(desk, visit, {reinstate(id), reinstate(id, "Found the money")}, desk_token(c.reception));
  EXPECT_EQ(both[0].status, 200);
  EXPECT_EQ(both[0].body, written_off(0));
  EXPECT_EQ(both[1].status, 422);
  EXPECT_EQ(both[1].body, records_refused("That write-off has already been reinstated."));
  EXPECT_EQ(c.value("select count(*) from public.write_offs where organization_id = $1 and reverses_id is not null"),
            "1");
}

// The early check reads without a lock; the database's check under the
// visit's lock is the one that counts, and its refusal reaches the desk.
TEST(RecordsCommands, TwoWriteOffsAtOnceNeverWriteOffMoreThanIsOwed) {
  DeskServer desk;
  RecordsClinic c;
  auto desk_user = desk_token(c.reception);
  auto visit = c.visit({.net = "2000"});
  // Either request alone fits the 2000 naira owed, but not both: after 1500 just 500 is left. The
  // refusal has a second sentence about another desk, which the early check's message lacks, so it
  // shows which of the two checks refused.
  auto some_left = at_once(desk, visit, {write_off(visit, 150000), write_off(visit, 150000)}, desk_user);
  EXPECT_EQ(some_left[0].body, written_off(150000));
  EXPECT_EQ(some_left[1].status, 422);
  EXPECT_EQ(
      some_left[1].body,
      records_refused("Only ₦500.00 is still owing on this visit. Someone may have taken a payment at another desk."));

  auto paid_off = c.visit({.net = "2000"});
  auto none_left = at_once(desk, paid_off, {write_off(paid_off, 200000), write_off(paid_off, 200000)}, desk_user);
  EXPECT_EQ(none_left[0].body, written_off(200000));
  // With nothing left the message has its own wording instead of naming ₦0.00.
  EXPECT_EQ(none_left[1].body,
            records_refused("This visit owes nothing. Someone may have taken a payment at another desk."));
  // 1500 from the first visit and 2000 from the second. Had either refused request been stored,
  // the sum would be higher.
  EXPECT_EQ(c.value("select sum(amount) from public.write_offs where organization_id = $1"), "3500");
}

// The audit row is refused here by a check the test puts on this clinic's
// entries alone; the write-off stands and the desk is told it was made.
TEST(RecordsCommands, AnAuditRowThatCannotBeWrittenKeepsTheChangeAndIsLogged) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  RecordsClinic c;
  auto visit = c.visit();
  // The constraint sits on a table all tests share, so its name carries the start of this clinic's
  // id to keep it from clashing with another.
  auto constraint = "records_test_refuses_" + c.org.substr(0, 8);
  // NOT VALID leaves the rows already in the table unchecked, but each new row is still held to
  // the condition. Just this clinic's id is barred, so entries of other clinics still go in.
  ASSERT_TRUE(
      db.sql(fmt::format("alter table public.audit_log add constraint \"{}\" check (organization_id <> '{}')"
                         " not valid",
                         constraint, c.org)));
  testing::LogCapture log;
  auto answered = desk.command(write_off(visit, 150000), desk_token(c.reception));
  // Dropped right after the command and before its answer is looked at, so a failed expectation
  // below cannot leave the constraint on the shared table.
  ASSERT_TRUE(db.sql(fmt::format("alter table public.audit_log drop constraint \"{}\"", constraint)));
  EXPECT_EQ(said(answered), said(200, written_off(150000)));
  auto id = c.value("select id from public.write_offs where organization_id = $1");
  // The failure is logged as a warning, exactly once, with the action, the write-off's id and the
  // database's own message, so the lost audit entry can be traced.
  EXPECT_EQ(log.count(fmt::format("warning zizo_server::desk::records::common: records: could not record "
                                  "debt.written_off for {}: new row for relation \"audit_log\" violates check "
                                  "constraint \"{}\"",
                                  id, constraint)),
            1)
      << log.text();
  // The two counts together show the rule: the amount stays written off on the visit although the
  // audit log has no entry for it.
  EXPECT_EQ(c.value("select written_off_amount from public.patients where organization_id = $1"), "1500.00");
  EXPECT_EQ(c.value("select count(*) from public.audit_log where organization_id = $1"), "0");
}

}  // namespace
}  // namespace zizo::server::desk
