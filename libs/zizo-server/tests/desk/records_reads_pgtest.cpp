// The records reads over HTTP: money owed, discounts, approvers, the patients
// list, the audit log, backups and reminders, each only of the caller's clinic.

#include "records_clinic.hpp"
#include "said.hpp"

#include "zizo/api/audit/audit_sentence.hpp"
#include "zizo/api/desk/answer.hpp"
#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zizo::server::desk {
namespace {

using namespace test_support;
namespace json = api::json;
namespace wire = api::desk::records;
namespace answer = api::desk::records::records_answer;

std::string records_query(json::Object records) {
  return json::to_json(json::Value(json::Object{{"query", "records"}, {"records", std::move(records)}}));
}

// The 200 answer carrying `records`, as the answer writer writes it.
std::string answered(wire::RecordsAnswer records) {
  return "200 " +
         json::to_json(api::desk::Answer{api::desk::FamilyAnswer<api::desk::family::Records>{std::move(records)}});
}

// The detail is compared word for word, so rewording a message on the server breaks the tests that
// expect it.
std::string internal(std::string_view detail) {
  return "500 " + json::to_json(json::Value(json::Object{{"code", "Internal"}, {"detail", detail}}));
}

std::string since(std::string_view variant, std::string_view text) {
  return records_query({{"records_query", variant}, {"since", text}});
}

std::string patients(json::Object filter) {
  return records_query({{"records_query", "patients"}, {"filter", std::move(filter)}});
}

std::string audit(json::Object filter) {
  return records_query({{"records_query", "audit"}, {"filter", std::move(filter)}});
}

// Values travel as text of unknown type and the casts in the SQL give them theirs. A string cannot
// stand for SQL null, so statements wrap optional values in nullif(..., ''). The function returns
// void because the ASSERT macros need it; a failure there ends plant, not the test that called it.
void plant(std::string_view sql, const std::vector<std::string>& values) {
  std::vector<sdb::Param> params;
  for (const auto& v : values) params.push_back(sdb::Param{v, sdb::Type::Unknown});
  auto lease = DeskDb::shared().admin().acquire();
  ASSERT_TRUE(lease.has_value());
  auto done = (*lease)->exec(sql, params);
  ASSERT_TRUE(done.has_value()) << done.error().message;
}

TEST(RecordsReads, AMemberBesideRecordsIsRefusedWithTheReadersText) {
  DeskServer desk;
  RecordsClinic c;
  auto body = records_query({{"records_query", "approvers"}});
  // Slips the member in before the closing brace of the outer object, so `note` becomes a sibling
  // of `records` and not a member inside it.
  body.insert(body.size() - 1, R"(,"note":1)");
  EXPECT_EQ(said(desk.query(body, desk_token(c.reception))), internal("unknown field `note`, expected `records`"));
}

TEST(RecordsReads, BackupsAreTheClouds) {
  DeskServer desk;
  RecordsClinic c;
  // Spelled out as literal text, unlike most answers here, so this check does not depend on the
  // answer writer.
  EXPECT_EQ(said(desk.query(records_query({{"records_query", "backup_status"}}), desk_token(c.admin))),
            R"(200 {"answer":"records","records":{"records_answer":"backup_status","origin":"cloud"}})");
}

TEST(RecordsReads, SinceMustBeATimestampWithItsOffset) {
  DeskServer desk;
  RecordsClinic c;
  auto user = desk_token(c.reception);
  // Each text breaks one rule: no time, nothing at all, no offset, no seconds, month 13, 29
  // February outside a leap year, hour 24, minute 60, second 61, a dot without digits, an offset
  // of 24 hours, an offset without minutes, a space at either end, a wrong separator, a two-digit
  // year and the year 0000.
  for (std::string_view refused :
       {"2024-01-01", "", "2024-01-01T08:00:00", "2024-01-01T08:00Z", "2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z",
        "2024-01-01T24:00:00Z", "2024-01-01T08:60:00Z", "2024-01-01T08:00:61Z", "2024-01-01T08:00:00.Z",
        "2024-01-01T08:00:00+24:00", "2024-01-01T08:00:00+01", "2024-01-01T08:00:00Z ", " 2024-01-01T08:00:00Z",
        "2024-01-01_08:00:00Z", "24-01-01T08:00:00Z", "0000-06-01T08:00:00Z"}) {
    for (std::string_view variant : {"debtors", "discounts"})
      EXPECT_EQ(said(desk.query(since(variant, refused), user)), internal("since is not a timestamp"))
          << variant << " " << refused;
    // The audit log takes `since` inside its filter, not beside the query name, and must refuse
    // with the same message.
    EXPECT_EQ(said(desk.query(audit({{"since", refused}, {"limit", 5}}), user)), internal("since is not a timestamp"))
        << refused;
  }
  // The looser forms that must pass: a space or a lower-case t as separator, a lower-case z,
  // second 60, nine fractional digits, and a negative offset. 29 February is valid here because
  // 2024 is a leap year.
  for (std::string_view accepted : {"2024-01-01 08:00:00Z", "2024-01-01t08:00:00z", "2024-06-30T23:59:60Z",
                                    "2024-02-29T08:00:00.123456789+01:00", "2024-01-01T08:00:00-12:00"}) {
    // The clinic has no discounts, so an accepted timestamp shows as a 200 with an empty list.
    EXPECT_EQ(said(desk.query(since("discounts", accepted), user)), answered(answer::Discounts{})) << accepted;
  }
}

TEST(RecordsReads, DebtorsAreTheVisitsThatStillOweWithTheirLatestCall) {
  DeskServer desk;
  RecordsClinic c;
  RecordsClinic other("Elsewhere");
  auto user = desk_token(c.reception);
  // A new clinic answers with 7 quiet days and no write-off threshold. The end of this test
  // changes both.
  EXPECT_EQ(said(desk.query(since("debtors", "2025-01-01T00:00:00Z"), user)),
            answered(answer::Debtors{{{}, {}, 7, std::nullopt}}));

  c.visit({.net = "500", .paid = "200", .written_off = "300", .status = "partial"});  // owes nothing
  c.visit({.net = "500", .paid = "0", .status = "paid"});                             // marked paid
  // Owes 500 - 200 - 299 = 1, the smallest whole amount that keeps a visit on the list. It was
  // registered years before the `since` asked for below and is listed all the same. Its name comes
  // out as "Ada OBI": spaces trimmed, first letter raised, capitals kept, and the middle name
  // "NULL" treated as absent.
  auto long_ago = c.visit({.net = "500",
                           .paid = "200",
                           .written_off = "299",
                           .status = "partial",
                           .registered_at = "2020-01-01T00:00:00Z",
                           .first_name = " ada ",
                           .middle_name = "NULL",
                           .surname = "OBI"});
  auto profile = c.profile();
  // No part of this name is usable, as "Undefined" counts as absent too, so the list shows
  // "Patient". The time 08:00:00.5+01:00 is expected back in UTC as 07:00:00.500Z.
  auto called = c.visit({.net = "3000",
                         .registered_at = "2025-01-31T08:00:00.5+01:00",
                         .first_name = " ",
                         .middle_name = "Undefined",
                         .surname = "",
                         .profile = profile});
  auto quiet = c.visit({.net = "100", .registered_at = "2025-01-31T09:00:00Z"});
  other.visit();
  // The latest call is planted second, so neither the first nor the last row inserted would give
  // the right answer. The promise of 750 is expected as 75000, since amounts on the wire are in
  // hundredths.
  for (const auto& [at, outcome, promised, on] :
       {std::tuple{"2025-02-01T10:00:00Z", "no_answer", "", ""},
        std::tuple{"2025-02-02T10:00:00.25Z", "promised", "750", "2025-02-07"},
        std::tuple{"2025-01-31T10:00:00Z", "refused", "", ""}}) {
    plant(
        "insert into public.debt_contacts (id, organization_id, patient_id, contacted_at, outcome,"
        " promised_amount, promised_on) values (gen_random_uuid(), $1::uuid, $2::bigint, $3::timestamptz, $4,"
        " nullif($5, '')::numeric, nullif($6, '')::date)",
        {c.org, called, at, outcome, promised, on});
  }
  // Dated before the `since` of 2025-01-01, so it must be missing from the write-offs listed. The
  // visit itself is still expected with 0 written off, which shows that its total is not summed
  // from these rows.
  plant(
      "insert into public.write_offs (id, organization_id, patient_id, amount, category, reason, written_off_at)"
      " values (gen_random_uuid(), $1::uuid, $2::bigint, 1, 'goodwill', 'old', '2020-06-01T00:00:00Z')",
      {c.org, quiet});
  // The command takes hundredths: 1000 here is stored as 10, the amount the next query looks for.
  // That also tells this row from the old one of 1 planted above.
  ASSERT_EQ(desk.command(R"({"command":"records","records":{"records_command":"write_off","write_off":{"visit_id":")" +
                             called + R"(","amount":1000,"category":"hardship","reason":"r"}}})",
                         user)
                .status,
            200);
  auto id = c.value("select id from public.write_offs where organization_id = $1 and amount = 10");
  // The reversal adds a row of -1000 and leaves the first one in place. Both are expected in the
  // list, with the reversal ahead, while the visit's own written-off total is back to 0.
  ASSERT_EQ(desk.command(R"({"command":"records","records":{"records_command":"reverse_write_off","write_off_id":")" +
                             id + R"(","reason":"r"}})",
                         user)
                .status,
            200);
  c.threshold("1000");

  // The three numbers after each registration time are net, paid and written off, in hundredths.
  // The visit of the other clinic and the two that owe nothing must not appear.
  wire::Debtors expected{
      {{long_ago, "S-" + long_ago, "Ada OBI", "08031234567", std::nullopt, "2020-01-01T00:00:00.000Z", 50000, 20000,
        29900, std::nullopt},
       {called, "S-" + called, "Patient", "08031234567", std::stoll(profile), "2025-01-31T07:00:00.500Z", 300000, 0, 0,
        wire::DebtContact{"2025-02-02T10:00:00.250Z", "promised", 75000, "2025-02-07"}},
       {quiet, "S-" + quiet, "Ada Obi", "08031234567", std::nullopt, "2025-01-31T09:00:00.000Z", 10000, 0, 0,
        std::nullopt}},
      {{-1000, "hardship"}, {1000, "hardship"}},
      7,
      100000};
  EXPECT_EQ(said(desk.query(since("debtors", "2025-01-01T00:00:00Z"), user)), answered(answer::Debtors{expected}));

  // A stored 0 has to be answered as 0 and not replaced by the default of 7. The `since` in 2030
  // lies after both write-offs made above, so that list is empty.
  plant("update public.organizations set debt_quiet_days = 0 where id = $1::uuid", {c.org});
  auto zero = desk.query(since("debtors", "2030-01-01T00:00:00Z"), user);
  EXPECT_THAT(zero.body, ::testing::HasSubstr(R"("write_offs":[],"quiet_days":0,"write_off_threshold":100000})"));
}

TEST(RecordsReads, DiscountsSinceAMomentNewestFirst) {
  DeskServer desk;
  RecordsClinic c;
  auto visit = c.visit();
  // $5 fills both the amount and the basis value. Empty strings for the person, the name and the
  // reversed discount become nulls.
  const char* kDiscount =
      "insert into public.visit_discounts (id, organization_id, patient_id, kind, amount, basis, basis_value,"
      " reason_code, applied_by_profile_id, applied_by_name, applied_at, reverses_id)"
      " values ($1::uuid, $2::uuid, $3::bigint, $4, $5::numeric, 'flat', $5::numeric, $6, nullif($7, '')::uuid,"
      " nullif($8, ''), $9::timestamptz, nullif($10, '')::uuid)";
  // Kept in a variable because the reversal planted next refers to it.
  auto first = DeskDb::shared().new_uuid();
  plant(kDiscount,
        {first, c.org, visit, "discount", "750.5", "goodwill", c.admin, "Ngozi Eze", "2025-02-01T08:00:00Z", ""});
  plant(kDiscount, {DeskDb::shared().new_uuid(), c.org, visit, "discount", "-750.5", "goodwill", "", "",
                    "2025-02-02T08:00:00Z", first});
  // Falls before the moment asked for and must be left out.
  plant(kDiscount,
        {DeskDb::shared().new_uuid(), c.org, visit, "waiver", "10", "hardship", "", "", "2025-01-01T08:00:00Z", ""});
  // Midnight at +01:00 is 2025-01-30T23:00Z, so both February rows are inside. The reversal is
  // listed as a row of its own with -75050, and its missing person and name stay absent.
  EXPECT_EQ(said(desk.query(since("discounts", "2025-01-31T00:00:00+01:00"), desk_token(c.reception))),
            answered(answer::Discounts{{{std::nullopt, std::nullopt, "discount", -75050, "goodwill"},
                                        {c.admin, "Ngozi Eze", "discount", 75050, "goodwill"}}}));
}

TEST(RecordsReads, ApproversAreEveryMemberOfTheClinicNewestFirst) {
  DeskServer desk;
  RecordsClinic c;
  RecordsClinic other("Elsewhere");
  auto& db = DeskDb::shared();
  // The doubled and trailing spaces must go and the capitals must stay: "mary  JONES " is expected
  // as "Mary JONES".
  auto mary = db.person(c.org, "lab", "mary  JONES ");
  auto plain = db.new_uuid();
  auto blank = db.new_uuid();
  // These two members test the fallbacks. A name of spaces gives way to the email, and a profile
  // with neither is shown as "Staff member".
  for (const auto& [id, name, email] : {std::tuple{plain, "", ""}, std::tuple{blank, "   ", "blank@clinic.test"}}) {
    // This address differs from the profile's. `plain` has it and is still expected as "Staff
    // member", so the fallback reads the email of the profile and not the one held here.
    plant("insert into auth.users (id, email) values ($1::uuid, $2)", {id, "u-" + id + "@clinic.test"});
    plant(
        "insert into public.profiles (id, organization_id, role, full_name, email)"
        " values ($1::uuid, $2::uuid, 'lab', nullif($3, ''), nullif($4, ''))",
        {id, c.org, name, email});
  }
  // Made one after another; the stamps say so beyond doubt.
  int minute = 0;
  // Minutes 00 to 04 go out in this order, so `blank` is the newest and comes first in the answer.
  for (const auto& id : {c.admin, c.reception, mary, plain, blank})
    plant("update public.profiles set created_at = $2::timestamptz where id = $1::uuid",
          {id, fmt::format("2025-01-01T08:{:02}:00Z", minute++)});
  // A `since` inside `records` is ignored by this query, even as the number 5, whereas an unknown
  // member beside `records` is refused.
  EXPECT_EQ(said(desk.query(records_query({{"records_query", "approvers"}, {"since", 5}}), desk_token(c.reception))),
            answered(answer::Approvers{{{blank, "blank@clinic.test"},
                                        {plain, "Staff member"},
                                        {mary, "Mary JONES"},
                                        {c.reception, "Tunde Bello"},
                                        {c.admin, "Ngozi Eze"}}}));
}

// One clinic with three visits and their tests, together with the rows the list should give for
// them. The ids are kept as text because the SQL parameters need them so; visit() turns them into
// numbers for the wire.
struct PatientsClinic {
  RecordsClinic c;
  std::string first, second, later, profile;

  PatientsClinic() {
    profile = c.profile();
    first = c.visit({.registered_at = "2025-01-31T08:00:00Z", .middle_name = "Ngozi", .profile = profile});
    // Registered at the same instant as `first`, to fix the order of ties: the visit made later is
    // expected ahead.
    second = c.visit({.registered_at = "2025-01-31T08:00:00Z"});
    later = c.visit({.registered_at = "2025-02-01T08:00:00Z"});
    const char* kTest =
        "insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department, status,"
        " created_at) values ($1::bigint, $2::uuid, $3, $4, $5, nullif($6, ''), $7::timestamptz)";
    // Planted before the scan but created four minutes after it, so the expected order of scan
    // then blood count follows the creation time, not the insertion.
    plant(kTest, {first, c.org, "fbc", "Full blood count", "lab", "completed", "2025-01-31T08:05:00Z"});
    // The empty status is stored as null and is expected on the wire as an empty string.
    plant(kTest, {first, c.org, "usg", "Pelvic scan", "radiology", "", "2025-01-31T08:01:00Z"});
    plant(kTest, {second, c.org, "mp", "Malaria parasites", "lab", "pending", "2025-01-31T08:02:00Z"});
    // Another clinic's visit at the very same time, which no list below may contain.
    RecordsClinic("Elsewhere").visit({.registered_at = "2025-01-31T08:00:00Z"});
  }

  // The aggregate is filled by position, so a change in the order of PatientVisit's fields has to
  // be followed here. The defaults fit a visit without a profile.
  wire::PatientVisit visit(const std::string& id, std::string registered_at, std::vector<wire::PatientTest> tests) {
    wire::PatientVisit v{std::stoll(id),  "S-" + id,
                         std::nullopt,    "Ada",
                         std::nullopt,    "Obi",
                         "34y",           "Female",
                         "08031234567",   std::nullopt,
                         std::nullopt,    std::nullopt,
                         std::nullopt,    std::move(registered_at),
                         std::nullopt,    std::nullopt,
                         std::move(tests)};
    // `first` alone was made with a middle name and a profile, so its extra members are set here.
    // The uuid is read back from the clinic's profile row.
    if (id == first) {
      v.middle_name = "Ngozi";
      v.profile_id = std::stoll(profile);
      v.mrn = "T-" + profile;
      v.profile_uuid = c.value("select uuid::text from public.patient_profiles where organization_id = $1");
    }
    return v;
  }
};

TEST(RecordsReads, ThePatientsListNewestFirstWithEachVisitsTests) {
  DeskServer desk;
  PatientsClinic p;
  auto user = desk_token(p.c.reception);
  auto later = p.visit(p.later, "2025-02-01T08:00:00.000Z", {});
  auto second = p.visit(p.second, "2025-01-31T08:00:00.000Z", {{"mp", "Malaria parasites", "lab", "pending"}});
  auto first = p.visit(p.first, "2025-01-31T08:00:00.000Z",
                       {{"usg", "Pelvic scan", "radiology", ""}, {"fbc", "Full blood count", "lab", "completed"}});
  // Without this check a failed lookup of the uuid would turn up later as a puzzling difference in
  // a long answer.
  ASSERT_TRUE(first.profile_uuid.has_value());
  // Both ends of the window are inclusive: a visit at exactly 08:00:00Z passes as `since` and as
  // `until`, and 09:00+01:00 is that same instant. A window whose end precedes its start is empty,
  // not an error. A department narrows the visits and also the tests within them, so `first` keeps
  // just its scan. Null means no filter, while an empty department matches nothing.
  const struct {
    json::Object filter;
    std::vector<wire::PatientVisit> listed;
  } cases[] = {
      {{}, {later, second, first}},
      {{{"since", nullptr}, {"until", nullptr}, {"department", nullptr}}, {later, second, first}},
      {{{"since", "2025-02-01T08:00:00Z"}}, {later}},
      {{{"until", "2025-01-31T08:00:00Z"}}, {second, first}},
      {{{"since", "2025-01-31T09:00:00+01:00"}, {"until", "2025-01-31T08:00:00Z"}}, {second, first}},
      {{{"since", "2025-02-01T00:00:00Z"}, {"until", "2025-01-31T00:00:00Z"}}, {}},
      {{{"department", "radiology"}},
       {p.visit(p.first, "2025-01-31T08:00:00.000Z", {{"usg", "Pelvic scan", "radiology", ""}})}},
      {{{"department", ""}}, {}},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(said(desk.query(patients(k.filter), user)), answered(answer::Patients{k.listed}))
        << json::to_json(json::Value(k.filter));
  }
}

TEST(RecordsReads, ThePatientsListWindowMustBeTimestamps) {
  DeskServer desk;
  RecordsClinic c;
  // Either end can cause the refusal: the third filter has a good `since` and a bad `until`. The
  // message differs from the "since is not a timestamp" of the other reads.
  for (const auto& filter : {json::Object{{"since", "2024-05-01"}}, json::Object{{"since", "2024-05-01T08:00:00"}},
                             json::Object{{"since", "2024-05-01T08:00:00Z"}, {"until", "2024-05-02"}},
                             json::Object{{"since", "x"}, {"until", "y"}}}) {
    EXPECT_EQ(said(desk.query(patients(filter), desk_token(c.reception))), internal("the date is not a timestamp"))
        << json::to_json(json::Value(filter));
  }
}

TEST(RecordsReads, TheAuditLogAsTheScreenShowsIt) {
  DeskServer desk;
  RecordsClinic c;
  // For `before` and `after` an empty string becomes SQL null, while the text "null" becomes a
  // JSON null, and the rows below use both. The reason has no nullif, so an empty one is stored as
  // an empty string.
  const char* kEntry =
      "insert into public.audit_log (id, organization_id, actor_id, actor_name, action, entity_type, entity_id,"
      " entity_label, before, after, reason, reverses_id, origin, created_at)"
      " values ($1::uuid, $2::uuid, null, nullif($3, ''), $4, 'write_off', 'w-1', nullif($5, ''), nullif($6, "
      "'')::jsonb,"
      " nullif($7, '')::jsonb, $8, nullif($9, '')::uuid, 'cloud', $10::timestamptz)";
  auto plain = DeskDb::shared().new_uuid();
  auto listed = DeskDb::shared().new_uuid();
  auto undo = DeskDb::shared().new_uuid();
  // A JSON null before and an empty object after are both shown as "{}", so the last flag of this
  // row is expected to be false.
  plant(kEntry, {plain, c.org, "", "debt.written_off", "", "null", "{}", "", "", "2025-01-31T08:00:00Z"});
  plant(kEntry, {listed, c.org, "Ngozi Eze", "debt.written_off", "S-42", "[]", "null", "", "", "2025-01-31T09:00:00Z"});
  // Leaves `before` as SQL null and points at `listed` as the entry it reverses. The keys are
  // given with category first, while the shown text is expected with amount first.
  plant(kEntry, {undo, c.org, "Ngozi Eze", "debt.write_off_reversed", "42", "",
                 R"({"category":"hardship","amount":-15})", "Paid after all", listed, "2025-01-31T10:00:00.5Z"});
  // This entry is newer than the others, so it would head the list if the clinic were not checked.
  RecordsClinic other("Elsewhere");
  plant(kEntry,
        {DeskDb::shared().new_uuid(), other.org, "", "debt.written_off", "", "", "", "", "", "2025-01-31T11:00:00Z"});

  // Builds the expected sentence with the shared audit_sentence, so the test checks which values
  // the server passes to it and leaves the wording to that function. The entity id is "w-1" in
  // each row, as kEntry plants it.
  auto sentence = [](std::string action, std::optional<std::string> actor, std::optional<std::string> label,
                     std::optional<std::string> reason, std::optional<std::string> reverses,
                     std::optional<json::Value> before, std::optional<json::Value> after) {
    return api::audit::audit_sentence({std::move(action), "w-1", std::move(label), std::move(actor), std::move(reason),
                                       std::move(reverses), std::move(before), std::move(after)});
  };
  json::Value reversed = json::Object{{"category", "hardship"}, {"amount", -15}};
  // The one row with a reversed entry and the one whose flag after the sentence is true. Its
  // missing `before` is shown as "{}" and its `after` is indented by two spaces.
  wire::AuditRow undo_row{
      undo,
      "2025-01-31T10:00:00.500Z",
      "Ngozi Eze",
      "42",
      "write_off",
      "cloud",
      sentence("debt.write_off_reversed", "Ngozi Eze", "42", "Paid after all", listed, std::nullopt, reversed),
      true,
      "Paid after all",
      "{}",
      "{\n  \"amount\": -15,\n  \"category\": \"hardship\"\n}",
      true};
  // The empty reason goes into the sentence as an empty string, yet the row itself carries none.
  // An empty array is shown as "[]" and differs from the "{}" of the JSON null, so the last flag
  // is true.
  wire::AuditRow listed_row{
      listed,
      "2025-01-31T09:00:00.000Z",
      "Ngozi Eze",
      "S-42",
      "write_off",
      "cloud",
      sentence("debt.written_off", "Ngozi Eze", "S-42", "", std::nullopt, json::Array{}, json::Value()),
      false,
      std::nullopt,
      "[]",
      "{}",
      true};
  // Without an actor or a label both members are absent from the row, and the sentence is built
  // without them too.
  wire::AuditRow plain_row{
      plain,
      "2025-01-31T08:00:00.000Z",
      std::nullopt,
      std::nullopt,
      "write_off",
      "cloud",
      sentence("debt.written_off", std::nullopt, std::nullopt, "", std::nullopt, json::Value(), json::Object{}),
      false,
      std::nullopt,
      "{}",
      "{}",
      false};
  auto user = desk_token(c.reception);
  // A limit of 0 still gives one row. `since` includes an entry at exactly that moment, and null
  // filters act as absent ones. The action is matched whole and by case, and an empty action
  // matches nothing instead of lifting the filter.
  const struct {
    json::Object filter;
    std::vector<wire::AuditRow> rows;
  } cases[] = {
      {{{"limit", 10}}, {undo_row, listed_row, plain_row}},
      {{{"limit", 0}}, {undo_row}},
      {{{"limit", 2}, {"since", nullptr}, {"action", nullptr}}, {undo_row, listed_row}},
      {{{"limit", 10}, {"since", "2025-01-31T09:00:00Z"}}, {undo_row, listed_row}},
      {{{"limit", 10}, {"action", "debt.written_off"}}, {listed_row, plain_row}},
      {{{"limit", 10}, {"action", "Debt.written_off"}}, {}},
      {{{"limit", 10}, {"action", ""}}, {}},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(said(desk.query(audit(k.filter), user)), answered(answer::Audit{k.rows}))
        << json::to_json(json::Value(k.filter));
  }
}

TEST(RecordsReads, TheAuditLogGivesAtMostAThousandRows) {
  DeskServer desk;
  RecordsClinic c;
  // Plants 1001 entries, one more than the cap, each a second older than the one before.
  plant(
      "insert into public.audit_log (id, organization_id, action, entity_type, entity_id, origin, created_at)"
      " select gen_random_uuid(), $1::uuid, 'a', 't', n::text, 'cloud', now() - n * interval '1 second'"
      " from generate_series(1, 1001) n",
      {c.org});
  // The largest 32-bit unsigned value: it must be accepted as a limit and then cut down to 1000,
  // not refused.
  auto read = desk.query(audit({{"limit", 4294967295u}}), desk_token(c.reception));
  ASSERT_EQ(read.status, 200u);
  auto parsed = json::parse(read.body);
  ASSERT_TRUE(parsed.has_value());
  const auto* rows = parsed->find("records")->find("rows")->get_if<json::Array>();
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->size(), 1000u);
}

TEST(RecordsReads, RemindersAreOfferedOnlyWithAConnectedAccountAndTheApprovedTemplate) {
  DeskServer desk;
  // Both conditions are needed: an approved template on a disconnected account fails, and so does
  // a connected account whose template is pending or missing. In the last case the reminder stands
  // second, after another approved template, so the search has to match by name and go past the
  // first element.
  const struct {
    std::string status;  // empty: no account
    std::string templates;
    bool offered;
  } cases[] = {
      {"", "", false},
      {"disconnected", R"([{"name":"ostrel_payment_reminder","status":"APPROVED"}])", false},
      {"connected", R"([{"name":"ostrel_payment_reminder","status":"PENDING"}])", false},
      {"connected", R"([])", false},
      {"connected",
       R"([{"name":"ostrel_wallet_statement","status":"APPROVED"},)"
       R"({"name":"ostrel_payment_reminder","status":"APPROVED","language":"en"}])",
       true},
  };
  for (const auto& k : cases) {
    // A new clinic for each case, so an account planted for one cannot affect the next.
    RecordsClinic c;
    if (!k.status.empty()) {
      // $1 also fills phone_number_id, which gives each clinic's account a number id of its own.
      plant(
          "insert into public.whatsapp_accounts (organization_id, waba_id, phone_number_id, status, templates)"
          " values ($1::uuid, 'waba', $1, $2, $3::jsonb)",
          {c.org, k.status, k.templates});
    }
    EXPECT_EQ(said(desk.query(records_query({{"records_query", "reminder_offered"}}), desk_token(c.reception))),
              answered(answer::ReminderOffered{k.offered}))
        << k.status << " " << k.templates;
  }
}

}  // namespace
}  // namespace zizo::server::desk
