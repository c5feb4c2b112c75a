// The laboratory and radiology benches over HTTP as a bench desk sends its
// requests: the work lists, the result form's setup and test, starting and
// releasing tests, antibiotic panels and report templates.

#include "desk_server.hpp"

#include "zizo/api/desk/bench/bench_answer.hpp"
#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/results/result_words.hpp"
#include "zizo/testing/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <string_view>

namespace zizo::server::desk {
namespace {

using namespace test_support;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// A bench user's JSON commands and queries go to a DeskServer, and the tests compare the status
// and mostly the exact body of the answer, then read the tables directly to see what was stored.
// The rows a test starts from are written straight to the database by visit and test, past the
// server. Each Bench brings its own clinic, user and token, because the database is shared and the
// work lists and counts would otherwise pick up other tests' rows. Another clinic's rows are made
// beside them where a test shows that they stay out of reach.
constexpr std::string_view kBenchDone = R"({"reply":"bench","bench":{"bench_reply":"done"}})";
// The raw strings are delimited with x because the text itself holds a bracket followed by a
// quote, which would end a plain raw string early.
constexpr std::string_view kTestGone =
    R"x({"code":"BenchRowGone","detail":"No patient_tests row was updated (it may belong to another clinic or no )x"
    R"x(longer exist)"})x";
// A release that finds no row answers with this text, under the same code as kTestGone.
constexpr std::string_view kResultGone =
    R"({"code":"BenchRowGone","detail":"The result was not saved. Your session may have expired, sign in again and resend."})";

// One visit of `org`; returns its id.
std::string visit(const std::string& org, std::string_view registered_at = "2025-03-01T07:00:00Z",
                  std::optional<std::string> middle_name = std::nullopt, std::optional<std::string> mrn = std::nullopt,
                  std::string_view sex = "Female") {
  // The id is one above the highest in its range, over all clinics: 10000001 when the range is
  // empty. The slip number is random, so a test that needs it has to read it back. The parameters
  // do not follow the column order: $2 is the registration time, $4 the sex and $5 the mrn.
  return DeskDb::shared().value(
      "insert into public.patients (id, organization_id, slip_number, first_name, middle_name, surname, age, sex,"
      " phone, mrn, registered_at)"
      " values ((select coalesce(max(id), 10000000) + 1 from public.patients where id between 10000000 and 19999999), "
      "$1, 'OSR-' || gen_random_uuid(),"
      " 'Ada', $3, 'Obi', '34y', $4, '08030000000', $5, $2::timestamptz) returning id",
      sdb::uuid(org), std::string(registered_at), middle_name, std::string(sex), mrn);
}

// The values are kept as text and cast by the insert in test(), and an empty optional is stored as
// null. Designated initialisers must name the fields in the order they are declared here.
struct NewTest {
  std::string test_id = "k";
  std::string test_name = "Potassium";
  std::string department = "lab";
  // Null is a state of its own: the work list shows such a test as pending, but starting it leaves
  // it null.
  std::optional<std::string> status = "pending";
  std::string price = "0";  // naira
  std::string bonus_type = "none";
  std::string bonus_value = "0";
  std::string bonus_amount = "0";
  // Sets a test's place within its visit, the earliest first.
  std::string created_at = "2025-03-01T07:00:00Z";
  std::optional<std::string> completed_at;
  std::optional<std::string> results;  // jsonb text
  // Text of a jsonb value too, which may itself be a string holding JSON, as one of the parameter
  // cases stores it.
  std::optional<std::string> snapshot;
};

// A test of the visit; returns its id.
std::string test(const std::string& org, const std::string& visit_id, const NewTest& t = {}) {
  // Writes the row directly, so a case can begin with a null status, an old completion time or a
  // malformed snapshot without going through a command.
  return DeskDb::shared().value(
      "insert into public.patient_tests (organization_id, patient_id, test_id, test_name, department, status, price,"
      " staff_bonus_type, staff_bonus_value, staff_bonus_amount, created_at, completed_at, results,"
      " definition_snapshot)"
      " values ($1, $2::bigint, $3, $4, $5, $6, $7::numeric, $8, $9::numeric, $10::numeric, $11::timestamptz,"
      " $12::timestamptz, $13::jsonb, $14::jsonb) returning id",
      sdb::uuid(org), visit_id, t.test_id, t.test_name, t.department, t.status, t.price, t.bonus_type, t.bonus_value,
      t.bonus_amount, t.created_at, t.completed_at, t.results, t.snapshot);
}

// Reads one value of the row without the server's help. The expression is pasted into the
// statement, so it may be a cast or a whole row(...); only the id is bound. A null comes back as
// "<null>" and a boolean as "t" or "f".
std::string column(std::string_view expression, const std::string& test_id) {
  return DeskDb::shared().value(fmt::format("select {} from public.patient_tests where id = $1", expression),
                                sdb::uuid(test_id));
}

// The payload goes in as it is and must already be a JSON object.
std::string bench_command(std::string_view payload) {
  return R"({"command":"bench","bench":)" + std::string(payload) + "}";
}
std::string bench_query(std::string_view payload) {
  return R"({"query":"bench","bench":)" + std::string(payload) + "}";
}

// Builds the whole command, envelope included, so it goes to desk.command; Bench::command would
// wrap it a second time. The results are pasted in as JSON, while notes and professional are
// escaped, so they may hold quotes or line feeds.
std::string release_of(const std::string& test_id, std::string_view results, bool acknowledged,
                       std::string_view notes = "", std::string_view professional = "Dr Ade") {
  return bench_command(fmt::format(
      R"({{"bench_command":"release","test_id":"{}","results":{},"notes":{},"professional":{},"acknowledged":{}}})",
      test_id, results, api::json::to_json(std::string(notes)), api::json::to_json(std::string(professional)),
      acknowledged));
}

// A clinic with its laboratory scientist signed in at the bench.
struct Bench {
  // The members are initialised in the order they are declared, and that order is needed: the user
  // is made in org, and the token is made for user.
  DeskDb& db = DeskDb::shared();
  DeskServer desk;
  std::string org = db.clinic("Ostrel Diagnostics");
  std::string user = db.person(org, "lab", "Ngozi Eze");
  std::string bearer = desk_token(user);

  // Takes only the inner payload and adds the envelope and the bench user's token. A request under
  // another token has to be wrapped by hand and sent through desk.
  Answered command(std::string_view payload) { return desk.command(bench_command(payload), bearer); }
  Answered query(std::string_view payload) { return desk.query(bench_query(payload), bearer); }
  Answered work_list(std::string_view department, std::string_view since) {
    return query(
        fmt::format(R"({{"bench_query":"queue","department":"{}","completed_since":"{}"}})", department, since));
  }
};

// 7.0 against a range of 3.5-5.1 is critically high, marked HH in the acknowledgement line. The
// row carries no flag of its own, so the release has to judge the value itself.
constexpr std::string_view kPotassium =
    R"([{"parameter":"Potassium","result":"7.0","unit":"mmol/L","range":"3.5-5.1"}])";

TEST(BenchRelease, ACriticalValueWaitsForItsAcknowledgement) {
  Bench b;
  auto t = test(b.org, visit(b.org));

  // The same test row is released twice. The first try must leave nothing behind, or the second
  // would not start from a pending test.
  auto refused = b.desk.command(release_of(t, kPotassium, false), b.bearer);
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.body, R"({"code":"CriticalNotAcknowledged","detail":null})");
  // A null prints as nothing within a row, so the four empty places are results, notes, signer and
  // completion time, all untouched by the refusal.
  EXPECT_EQ(column("row(status, results, notes, completed_by, completed_at)::text", t), "(pending,,,,)");

  auto released = b.desk.command(release_of(t, kPotassium, true), b.bearer);
  EXPECT_EQ(released.status, 200);
  EXPECT_EQ(released.body, kBenchDone);
  // The time cannot be known beforehand, so a pattern stands in for it: UTC, with exactly three
  // decimals. The notes were empty, so the line stands alone with no line feed before it.
  EXPECT_THAT(column("notes", t), MatchesRegex(R"(\[Critical value acknowledged by Dr Ade at )"
                                               R"(20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9])"
                                               R"(\.[0-9][0-9][0-9]Z: Potassium 7\.0 mmol/L \(HH\)\])"));
  EXPECT_EQ(column("status", t), "completed");
  // jsonb prints shorter keys first, hence unit, range, result, parameter and not the order in
  // which they were sent.
  EXPECT_EQ(column("results", t),
            R"([{"unit": "mmol/L", "range": "3.5-5.1", "result": "7.0", "parameter": "Potassium"}])");
  // The HH worked out for the acknowledgement line is not written back to the stored result.
  EXPECT_EQ(column("results->0 ? 'flag'", t), "f");
  // The signer is the caller, whatever name was typed at the bench.
  EXPECT_EQ(column("completed_by", t), "Ngozi Eze");
  // The profile's id is stored beside the name, so the signer stays known when the name on the
  // profile changes.
  EXPECT_EQ(column("completed_by_profile_id::text", t), b.user);
  EXPECT_EQ(column("abs(extract(epoch from now() - completed_at)) < 60", t), "t");
}

TEST(BenchRelease, StoresNotesFlagsAndSignerAsTheRulesSay) {
  Bench b;
  auto v = visit(b.org);
  const struct {
    std::string name;
    std::string results;
    bool acknowledged;
    std::string notes;
    std::string stored_notes;  // "~" followed by a pattern for the acknowledgement line
    std::string stored_results;
  } cases[] = {
      {"no critical row: the notes exactly as typed",
       R"([{"parameter":"Sodium","result":"140","unit":"mmol/L","range":"135-145"}])", false, "  haemolysed  ",
       "  haemolysed  ", R"([{"unit": "mmol/L", "range": "135-145", "result": "140", "parameter": "Sodium"}])"},
      {"an empty flag is stored as such",
       R"([{"parameter":"Sodium","result":"140","unit":"mmol/L","range":"135-145","flag":""}])", false, "", "",
       R"([{"flag": "", "unit": "mmol/L", "range": "135-145", "result": "140", "parameter": "Sodium"}])"},
      {"no rows", "[]", false, "", "", "[]"},
      {"critical with notes: trimmed notes, a line feed, the line", std::string(kPotassium), true, "  recheck  ",
       "~recheck\n\\[Critical value acknowledged by Dr Ade at [0-9T:.Z-]+: Potassium 7\\.0 mmol/L \\(HH\\)\\]",
       R"([{"unit": "mmol/L", "range": "3.5-5.1", "result": "7.0", "parameter": "Potassium"}])"},
      {"acknowledged without a critical row: nothing added", R"([{"parameter":"K","result":"4","unit":"","range":""}])",
       true, " ok ", " ok ", R"([{"unit": "", "range": "", "result": "4", "parameter": "K"}])"},
  };
  for (const auto& c : cases) {
    // A new test for each case, so no notes or results carry over from the one before.
    auto t = test(b.org, v);
    auto released = b.desk.command(release_of(t, c.results, c.acknowledged, c.notes), b.bearer);
    EXPECT_EQ(released.body, kBenchDone) << c.name;
    auto notes = column("notes", t);
    if (c.stored_notes.starts_with("~")) {
      // regex_match has to cover the whole text, so the pattern also proves that nothing else was
      // added. For "  recheck  " the stored notes are "recheck", a line feed and the bracketed
      // line; the blanks around the notes are trimmed only when that line is added.
      EXPECT_TRUE(std::regex_match(notes, std::regex(c.stored_notes.substr(1)))) << c.name << ": " << notes;
    } else {
      EXPECT_EQ(notes, c.stored_notes) << c.name;
    }
    EXPECT_EQ(column("results", t), c.stored_results) << c.name;
  }
}

TEST(BenchRelease, TheSignersNameTitleAndSignatureComeFromTheProfile) {
  Bench b;
  auto v = visit(b.org);
  const struct {
    std::string name;
    // Pasted into an update of the one profile shared by all cases. A column that a case does not
    // name keeps what the case before it left, so each names the columns its outcome depends on.
    std::string profile;  // assignments to the caller's profile
    std::string professional;
    std::string completed_by;
    std::string title_and_signature;
  } cases[] = {
      {"full name trimmed", "full_name = '  Ngozi Eze  ', title = 'MLS', signature_url = 'ngozi.png'", "Dr Ade",
       "Ngozi Eze", "(MLS,ngozi.png)"},
      {"first and last name when the full name and surname are blank",
       "full_name = '  ', first_name = 'Ada', surname = ' ', last_name = 'Obi', title = '', signature_url = ''",
       "Dr Ade", "Ada Obi", "(Dr,kept.png)"},
      {"no name at all: the professional trimmed",
       "full_name = null, first_name = null, surname = null, last_name = null, title = null, signature_url = null",
       "  Dr Ade  ", "Dr Ade", "(Dr,kept.png)"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(b.db.sql(fmt::format("update public.profiles set {} where id = $1", c.profile), sdb::uuid(b.user)));
    auto t = test(b.org, v);
    // The test starts with a title and a signature so that a blank or null one on the profile can
    // be told from an overwrite: the row then keeps "Dr" and "kept.png", as the last two cases
    // expect.
    ASSERT_TRUE(
        b.db.sql("update public.patient_tests set completed_by_title = 'Dr',"
                 " completed_by_signature_url = 'kept.png' where id = $1",
                 sdb::uuid(t)));
    EXPECT_EQ(b.desk.command(release_of(t, "[]", false, "", c.professional), b.bearer).body, kBenchDone) << c.name;
    EXPECT_EQ(column("completed_by", t), c.completed_by) << c.name;
    EXPECT_EQ(column("row(completed_by_title, completed_by_signature_url)::text", t), c.title_and_signature) << c.name;
  }
}

TEST(BenchRelease, TheSignersPlanSetsTheStaffBonus) {
  Bench b;
  auto v = visit(b.org);
  const struct {
    std::string plan;
    // For the percentage case, 2.5 percent of 1999.99 naira is 4999.975 kobo. Dropping the
    // remainder gives 49.99, where rounding would give 50.00.
    std::string plan_value;  // naira, or percent
    std::string bonus;       // type, value, amount as stored
  } cases[] = {
      {"percentage", "2.5", "(percentage,2.50,49.99)"},  // 199999 kobo x 250 / 10000, remainder dropped
      {"flat", "15.00", "(flat,15.00,15.00)"},
      {"none", "0", "(flat,3.00,7.50)"},  // the test's own type and value stay, its amount is written again
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(
        b.db.sql("update public.profiles set performance_commission_type = $2,"
                 " performance_commission_value = $3::numeric where id = $1",
                 sdb::uuid(b.user), c.plan, c.plan_value));
    // The stored amount of 7.50 does not follow from the flat value of 3, so the case without a
    // plan shows that the amount is kept and not worked out again.
    auto t = test(b.org, v, {.price = "1999.99", .bonus_type = "flat", .bonus_value = "3", .bonus_amount = "7.50"});
    EXPECT_EQ(b.desk.command(release_of(t, "[]", false), b.bearer).body, kBenchDone) << c.plan;
    // Rounding to two places fixes how the numbers print, whatever scale they are stored with.
    EXPECT_EQ(column("row(staff_bonus_type, round(staff_bonus_value, 2), round(staff_bonus_amount, 2))::text", t),
              c.bonus)
        << c.plan;
  }
}

// A completed test takes another release. Its notes are replaced and not added to, so "first" is
// gone after the second one.
TEST(BenchRelease, FromAnyStatusAndASecondReleaseOverwritesTheFirst) {
  Bench b;
  auto t = test(b.org, visit(b.org));
  EXPECT_EQ(
      b.desk
          .command(release_of(t, R"([{"parameter":"K","result":"4","unit":"","range":""}])", false, "first"), b.bearer)
          .body,
      kBenchDone);
  EXPECT_EQ(b.desk
                .command(release_of(t, R"([{"parameter":"K","result":"4.2","unit":"","range":""}])", false, "second"),
                         b.bearer)
                .body,
            kBenchDone);
  EXPECT_EQ(column("row(status, notes, results->0->>'result')::text", t), "(completed,second,4.2)");
}

TEST(BenchRelease, ATestThatCannotBeFoundIsGone) {
  Bench b;
  auto other = b.db.clinic();
  auto theirs = test(other, visit(other));
  // An id that is no UUID, one that no row has and one of another clinic get the same answer, so
  // the caller cannot tell them apart. The empty result list keeps the rule for critical values
  // out of the way.
  for (const auto& id : {std::string("abc"), b.db.new_uuid(), theirs}) {
    auto answered = b.desk.command(release_of(id, "[]", false), b.bearer);
    EXPECT_EQ(answered.status, 422) << id;
    EXPECT_EQ(answered.body, kResultGone) << id;
  }
  EXPECT_EQ(column("status", theirs), "pending");
}

TEST(BenchStart, OnlyAPendingTestMoves) {
  Bench b;
  auto v = visit(b.org);
  // A start on a test that is not pending still answers done; it just changes nothing. A null
  // status counts as not pending here.
  const struct {
    std::optional<std::string> status;
    std::string after;
  } cases[] = {
      {"pending", "in_progress"},
      {"in_progress", "in_progress"},
      {"completed", "completed"},
      {std::nullopt, "<null>"},
  };
  for (const auto& c : cases) {
    auto t = test(b.org, v, {.status = c.status});
    auto answered = b.command(fmt::format(R"({{"bench_command":"start","test_id":"{}"}})", t));
    EXPECT_EQ(answered.body, kBenchDone) << c.after;
    EXPECT_EQ(column("status", t), c.after);
  }
  // The command is given by its index, 0, instead of its name, and gets the same answer as a start
  // that finds no row.
  for (const auto& id : {std::string("abc"), b.db.new_uuid()})
    EXPECT_EQ(b.command(fmt::format(R"({{"bench_command":0,"test_id":"{}"}})", id)).body, kTestGone) << id;
}

// Another clinic's test cannot be told from one that does not exist: it is
// gone, and it stays pending.
TEST(BenchStart, AnotherClinicsTestIsGone) {
  Bench b;
  auto other = b.db.clinic();
  auto theirs = test(other, visit(other));
  auto answered = b.command(fmt::format(R"({{"bench_command":"start","test_id":"{}"}})", theirs));
  EXPECT_EQ(answered.status, 422);
  EXPECT_EQ(answered.body, kTestGone);
  EXPECT_EQ(column("status", theirs), "pending");
}

TEST(BenchReader, ARefusedCommandIsInternalWithTheReadersText) {
  Bench b;
  // These bodies fail while they are being read: an index past the last command, a field left out
  // and a word in the wrong case. They answer 500 with the reader's message, unlike a refused row,
  // which is 422.
  const struct {
    std::string body;
    std::string detail;
  } cases[] = {
      {bench_command(R"({"bench_command":5})"), "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {bench_command(R"({"bench_command":"release","test_id":"t","results":[],"notes":"","professional":""})"),
       "missing field `acknowledged`"},
      {bench_command(R"({"bench_command":"save_panel","gram":"Positive","antibiotics":[]})"),
       "unknown variant `Positive`, expected `positive` or `negative`"},
  };
  for (const auto& c : cases) {
    auto answered = b.desk.command(c.body, b.bearer);
    EXPECT_EQ(answered.status, 500) << c.body;
    // The detail is pasted in without escaping, so a message in the list above must not hold a
    // quote or a backslash.
    EXPECT_EQ(answered.body, R"({"code":"Internal","detail":")" + c.detail + R"("})") << c.body;
  }
  auto department = b.query(R"({"bench_query":"queue","department":"Lab","completed_since":"2025-03-01T00:00:00Z"})");
  EXPECT_EQ(department.status, 500);
  EXPECT_EQ(department.body, R"({"code":"Internal","detail":"unknown variant `Lab`, expected `lab` or `radiology`"})");
}

// completed_at is pasted in as JSON, so a time must bring its own quotes; the other arguments are
// quoted here.
std::string queue_test(const std::string& id, std::string_view test_id, std::string_view name,
                       std::string_view department, std::string_view status, std::string_view completed_at = "null") {
  return fmt::format(R"({{"id":"{}","test_id":"{}","test_name":"{}","department":"{}","status":"{}","completed_at":{},)"
                     R"("package_name":null}})",
                     id, test_id, name, department, status, completed_at);
}

// middle_name and mrn are JSON too, either null or a quoted string. The names, age and sex are
// those that visit() writes, and the slip number is read back because visit() makes it up at
// random.
std::string bench_visit(const std::string& id, std::string_view middle_name, std::string_view mrn,
                        std::string_view registered_at, std::string_view tests) {
  return fmt::format(R"({{"id":{},"slip_number":"{}","first_name":"Ada","middle_name":{},"surname":"Obi","age":"34y",)"
                     R"("sex":"Female","mrn":{},"registered_at":"{}","tests":[{}]}})",
                     id, DeskDb::shared().value("select slip_number from public.patients where id = $1::bigint", id),
                     middle_name, mrn, registered_at, tests);
}

// A visit is listed with just its tests of the asked department and state, so one visit can stand
// in both lists. Waiting covers pending, in progress and null; finished covers tests completed at
// or after the given time. Visits come newest first, the tests within one oldest first.
TEST(BenchQueue, WaitingAndFinishedListsOfOneDepartment) {
  Bench b;
  auto a = visit(b.org, "2025-03-01T07:00:00Z", "Chioma", "OSR-000017");
  auto a_open =
      test(b.org, a, {.test_id = "fbc", .test_name = "Full blood count", .created_at = "2025-03-01T07:01:00Z"});
  // Completed at the very moment the list begins, which still counts as finished.
  auto a_done = test(b.org, a,
                     {.test_id = "esr",
                      .test_name = "ESR",
                      .status = "completed",
                      .created_at = "2025-03-01T07:00:00Z",
                      .completed_at = "2025-03-01T00:00:00Z"});
  // A scan in the same visit as the blood tests: it must show up in the radiology answer and be
  // absent from the laboratory's.
  auto a_scan = test(b.org, a, {.test_id = "us_pelvic", .test_name = "Pelvic scan", .department = "radiology"});
  auto b_visit = visit(b.org, "2025-03-01T08:00:00Z");
  auto b_null = test(b.org, b_visit, {.status = std::nullopt});
  auto b_second =
      test(b.org, b_visit,
           {.test_id = "na", .test_name = "Sodium", .status = "in_progress", .created_at = "2025-03-01T07:05:00Z"});
  // Completed one millisecond before the list begins, so it appears nowhere in the answer. Its id
  // is not needed.
  test(b.org, b_visit,
       {.status = "completed", .created_at = "2025-03-01T06:00:00Z", .completed_at = "2025-02-28T23:59:59.999Z"});
  auto c = visit(b.org, "2025-03-01T09:00:00Z");
  auto c_scan = test(b.org, c, {.test_id = "us_obs", .test_name = "Obstetric scan", .department = "radiology"});
  auto other = b.db.clinic();
  // The latest registration of all: if another clinic's visit got in, it would head the waiting
  // list.
  test(other, visit(other, "2025-03-01T10:00:00Z"));

  auto lab = b.work_list("lab", "2025-03-01T00:00:00Z");
  EXPECT_EQ(lab.status, 200);
  // The visit of 08:00 comes before that of 07:00. Within it the test with a null status comes
  // first, created at 07:00 against 07:05, and is shown as pending.
  auto waiting = bench_visit(b_visit, "null", "null", "2025-03-01T08:00:00.000Z",
                             queue_test(b_null, "k", "Potassium", "lab", "pending") + "," +
                                 queue_test(b_second, "na", "Sodium", "lab", "in_progress")) +
                 "," +
                 bench_visit(a, R"("Chioma")", R"("OSR-000017")", "2025-03-01T07:00:00.000Z",
                             queue_test(a_open, "fbc", "Full blood count", "lab", "pending"));
  auto finished = bench_visit(a, R"("Chioma")", R"("OSR-000017")", "2025-03-01T07:00:00.000Z",
                              queue_test(a_done, "esr", "ESR", "lab", "completed", R"("2025-03-01T00:00:00.000Z")"));
  EXPECT_EQ(lab.body, R"({"answer":"bench","bench":{"bench_answer":"queue","waiting":[)" + waiting +
                          R"(],"finished":[)" + finished + "]}}");

  // One in the morning at +01:00 is the same moment as midnight UTC, written with a blank in place
  // of the T.
  auto radiology = b.work_list("radiology", "2025-03-01 01:00:00+01:00");
  auto scans = bench_visit(c, "null", "null", "2025-03-01T09:00:00.000Z",
                           queue_test(c_scan, "us_obs", "Obstetric scan", "radiology", "pending")) +
               "," +
               bench_visit(a, R"("Chioma")", R"("OSR-000017")", "2025-03-01T07:00:00.000Z",
                           queue_test(a_scan, "us_pelvic", "Pelvic scan", "radiology", "pending"));
  EXPECT_EQ(radiology.body,
            R"({"answer":"bench","bench":{"bench_answer":"queue","waiting":[)" + scans + R"(],"finished":[]}})");
}

TEST(BenchQueue, CompletedSinceMustBeAWholeTimestamp) {
  Bench b;
  // A fraction, a blank for the T and an offset are all read. A date alone, a time without a zone,
  // text after the end and a day the calendar lacks are refused, not completed or guessed.
  const struct {
    std::string since;
    bool read;
  } cases[] = {
      {"2025-03-01T00:00:00Z", true},  {"2025-03-01T00:00:00.5Z", true}, {"2025-03-01 00:00:00+01:00", true},
      {"2025-03-01", false},           {"2025-03-01T00:00:00", false},   {"2025-03-01T00:00:00Z and more", false},
      {"2025-02-30T00:00:00Z", false},
  };
  for (const auto& c : cases) {
    auto answered = b.work_list("lab", c.since);
    EXPECT_EQ(answered.status, c.read ? 200 : 500) << c.since;
    if (c.read) {
      // The clinic has no visits, so a time that is read gives two empty lists and no error.
      EXPECT_EQ(answered.body, R"({"answer":"bench","bench":{"bench_answer":"queue","waiting":[],"finished":[]}})");
    } else {
      EXPECT_EQ(answered.body, R"({"code":"Internal","detail":"completed_since is not a timestamp"})") << c.since;
    }
  }
}

TEST(BenchQueue, AListHoldsTheNewest5000Visits) {
  Bench b;
  // One statement makes 5001 visits a minute apart, each with a pending test. n sets the id, the
  // slip number and the registration time alike, so S-1 is the oldest visit and S-5001 the newest.
  auto made = b.db.sql(
      "with v as (insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
      "   registered_at)"
      " select (select coalesce(max(id), 10000000) from public.patients where id between 10000000 and 19999999) + n, "
      "$1, 'S-' || n, 'Ada', 'Obi', '1', 'F',"
      "   '080', timestamptz '2025-01-01' + n * interval '1 minute'"
      "   from generate_series(1, 5001) n returning id)"
      " insert into public.patient_tests (organization_id, patient_id, test_id, test_name, department, status)"
      " select $1, id, 'k', 'Potassium', 'lab', 'pending' from v",
      sdb::uuid(b.org));
  ASSERT_TRUE(made) << made.error().message;
  // The visits date from January and the asked time is in March, yet they are listed:
  // completed_since bears on finished tests and not on waiting ones.
  auto lab = b.work_list("lab", "2025-03-01T00:00:00Z");
  ASSERT_EQ(lab.status, 200);
  auto read = api::json::parse(lab.body);
  ASSERT_TRUE(read.has_value());
  // A reference into the parsed document, so read has to stay alive as long as waiting is used.
  const auto& waiting = *read->find("bench")->find("waiting")->get_if<api::json::Array>();
  ASSERT_EQ(waiting.size(), 5000u);
  EXPECT_EQ(*waiting.front().find("slip_number"), api::json::Value("S-5001"));
  // With room for 5000 of the 5001 visits, the one left out is the oldest, S-1, and the list ends
  // at S-2.
  EXPECT_EQ(*waiting.back().find("slip_number"), api::json::Value("S-2"));
}

TEST(BenchSetup, DefaultPanelsUntilTheClinicSavesItsOwn) {
  Bench b;
  auto setup = b.query(R"({"bench_query":"setup"})");
  // The expected panels come from the same function as the defaults, so their sizes and two
  // entries are also checked against fixed values.
  auto defaults = api::results::antibiotic_codes();
  ASSERT_EQ(defaults.positive.size(), 10u);
  ASSERT_EQ(defaults.negative.size(), 12u);
  EXPECT_EQ(api::json::to_json(defaults.positive.front()), R"({"antibiotic":"Rocephin","code":"R"})");
  EXPECT_EQ(api::json::to_json(defaults.negative.back()), R"({"antibiotic":"Levofloxacin","code":"LBC"})");
  auto panels = api::json::to_json(api::desk::bench::Panels{defaults.positive, defaults.negative});
  EXPECT_EQ(setup.status, 200);
  EXPECT_EQ(setup.body, R"({"answer":"bench","bench":{"bench_answer":"setup","setup":{"organization_id":")" + b.org +
                            R"(","signer":{"name":"Ngozi Eze"},"panels":)" + panels + R"(,"templates":[]}}})");

  // A saved panel is cleaned on its way in and replaces its Gram reaction's default.
  auto saved = b.command(
      R"({"bench_command":"save_panel","gram":"negative","antibiotics":[{"antibiotic":" Ceftazidime ","code":"caz"},)"
      R"({"antibiotic":"Other","code":"CAZ"},{"antibiotic":"","code":"X"},{"antibiotic":"Blank","code":"  "}]})");
  // One of the four entries is left: " Ceftazidime " is trimmed and "caz" put in capitals, "Other"
  // falls out because its code CAZ is already taken, and the entries with an empty name or a blank
  // code are dropped.
  EXPECT_EQ(
      saved.body,
      R"({"reply":"bench","bench":{"bench_reply":"panel","antibiotics":[{"antibiotic":"Ceftazidime","code":"CAZ"}]}})");
  // The table holds the cleaned list too, so the cleaning is done before the write and not just
  // for the reply.
  EXPECT_EQ(b.db.value("select antibiotics::text from public.antibiotic_panels where organization_id = $1 and"
                       " gram = 'negative'",
                       sdb::uuid(b.org)),
            R"([{"code": "CAZ", "antibiotic": "Ceftazidime"}])");
  // Saving the negative panel leaves the positive one on its default.
  auto positive = api::json::to_json(defaults.positive);
  EXPECT_THAT(
      b.query(R"({"bench_query":"setup"})").body,
      HasSubstr(R"("panels":{"positive":)" + positive + R"(,"negative":[{"antibiotic":"Ceftazidime","code":"CAZ"}]})"));

  // An empty list is a saved panel like any other. The next setup must show it as empty and not
  // fall back to the ten defaults.
  EXPECT_EQ(b.command(R"({"bench_command":"save_panel","gram":"positive","antibiotics":[]})").body,
            R"({"reply":"bench","bench":{"bench_reply":"panel","antibiotics":[]}})");
  EXPECT_THAT(b.query(R"({"bench_query":"setup"})").body,
              HasSubstr(R"("panels":{"positive":[],"negative":[{"antibiotic":"Ceftazidime","code":"CAZ"}]})"));
}

TEST(BenchSetup, StoredPanelsReadLenientlyAndTheSignerIsTidied) {
  Bench b;
  // The full name is blank and the surname null, so the name is put together from the first and
  // last names, and ADA OBI is tidied to Ada Obi.
  ASSERT_TRUE(
      b.db.sql("update public.profiles set full_name = '  ', first_name = 'ADA', surname = null,"
               " last_name = 'OBI' where id = $1",
               sdb::uuid(b.user)));
  // Two stored shapes that are not the usual list of objects. A single object is no list and reads
  // as an empty panel. A string whose text is a list of pairs is unpacked, and its entry is
  // trimmed and its code put in capitals.
  ASSERT_TRUE(
      b.db.sql("insert into public.antibiotic_panels (organization_id, gram, antibiotics) values"
               " ($1, 'positive', '{\"antibiotic\": \"R\"}'),"
               " ($1, 'negative', '\"[[\\\" Ofloxacin \\\", \\\"ofx\\\"]]\"')",
               sdb::uuid(b.org)));
  // Inserted with b before a, while the answer below has a first, so the order does not come from
  // the insert.
  ASSERT_TRUE(
      b.db.sql("insert into public.radiology_templates (organization_id, key, name, findings, impression)"
               " values ($1, 'b', 'Pelvic scan', 'f', 'i'), ($1, 'a', 'Abdominal scan', 'f', 'i')",
               sdb::uuid(b.org)));
  auto setup = b.query(R"({"bench_query":"setup"})").body;
  EXPECT_THAT(setup, HasSubstr(R"("signer":{"name":"Ada Obi"},"panels":{"positive":[],)"
                               R"("negative":[{"antibiotic":"Ofloxacin","code":"OFX"}]})"));
  // MatchesRegex has to match the whole body, hence the open start and end. The ids are made by
  // the database, so only their shape is given.
  EXPECT_THAT(setup, MatchesRegex(R"(.*"templates":\[\{"id":"[-0-9a-f]{36}","key":"a","name":"Abdominal scan",)"
                                  R"("findings":"f","impression":"i"\},\{"id":"[-0-9a-f]{36}","key":"b",.*)"));

  // A caller outside any clinic has no setup.
  auto stranger = b.db.person("", "reception", "Tunde");
  auto refused = b.desk.query(bench_query(R"({"bench_query":"setup"})"), desk_token(stranger));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, R"({"code":"NotAllowed","detail":null})");
}

TEST(BenchTest, TheSnapshotOrTheCatalogueGivesTheParameters) {
  Bench b;
  auto v = visit(b.org);
  // The stored trees may leave fields out: {"name": "Own"} comes back as kOwn, with unit and range
  // empty and children an empty list.
  constexpr std::string_view kEsr = R"([{"name":"ESR","unit":"mm/hr","range":"0-20","children":[]}])";
  constexpr std::string_view kOwn = R"([{"name":"Own","unit":"","range":"","children":[]}])";
  const struct {
    std::string name;
    std::string test_id;
    std::optional<std::string> snapshot;
    // What the answer must hold. Parameters in the snapshot win, even an empty list. Missing or
    // null ones send the reader to the clinic's active test, then to the built-in one. A tree that
    // cannot be read shows none and does not fall back.
    std::string_view parameters;
  } cases[] = {
      {"empty parameters in the snapshot decide", "esr", R"({"parameters": []})", "[]"},
      {"null parameters: the catalogue", "esr", R"({"parameters": null})", kEsr},
      {"no snapshot: the catalogue", "esr", std::nullopt, kEsr},
      {"a snapshot that is no object: the catalogue", "esr", R"([1])", kEsr},
      {"a snapshot stored as a string", "esr", R"("{\"parameters\": [{\"name\": \"Own\"}]}")", kOwn},
      {"a malformed tree shows none", "esr", R"({"parameters": [{"name": 5}]})", "[]"},
      {"no snapshot and no catalogue entry", "nope", std::nullopt, "[]"},
      {"the clinic's active test takes the built-in one's place", "own_active", std::nullopt, kOwn},
      {"the clinic's test stored as a string of its JSON", "own_as_text", std::nullopt, kOwn},
      {"a retired test of the clinic leaves the built-in one", "esr_retired", std::nullopt, kEsr},
  };
  // The retired row has the id of the built-in esr and stays in place for the whole test, so the
  // other esr cases also show that an inactive test does not hide the built-in one.
  ASSERT_TRUE(
      b.db.sql("insert into public.custom_tests (id, organization_id, name, department, category, specimen,"
               " parameters, is_active) values"
               " ('own_active', $1, 'Own', 'lab', 'x', 'Blood', '[{\"name\": \"Own\"}]', true),"
               " ('own_as_text', $1, 'Own', 'lab', 'x', 'Blood', '\"[{\\\"name\\\": \\\"Own\\\"}]\"', true),"
               " ('esr', $1, 'Retired ESR', 'lab', 'x', 'Blood', '[{\"name\": \"Retired\"}]', false)",
               sdb::uuid(b.org)));
  for (const auto& c : cases) {
    // "esr_retired" is only a label in the list of cases; the test stored is an ordinary esr.
    auto test_id = c.test_id == "esr_retired" ? std::string("esr") : c.test_id;
    auto t = test(b.org, v, {.test_id = test_id, .test_name = "ESR", .snapshot = c.snapshot});
    auto answered = b.query(fmt::format(R"({{"bench_query":"test","test_id":"{}"}})", t));
    EXPECT_EQ(answered.status, 200) << c.name;
    EXPECT_EQ(answered.body, fmt::format(R"({{"answer":"bench","bench":{{"bench_answer":"test","detail":{{"id":"{}",)"
                                         R"("test_id":"{}","test_name":"ESR","specimen":null,"notes":null,)"
                                         R"("package_name":null,"results":[],"parameters":{}}}}}}})",
                                         t, test_id, c.parameters))
        << c.name;
  }
}

TEST(BenchTest, SavedResultsReadLenientlyAndUnknownTestsAreRefused) {
  Bench b;
  auto t =
      test(b.org, visit(b.org),
           {.results = R"([{"parameter": "HGB", "result": 12.5, "flag": true}, {"parameter": "K", "flag": "H"}])"});
  auto answered = b.query(fmt::format(R"({{"bench_query":"test","test_id":"{}"}})", t));
  // Values of another type are converted or dropped one by one, without losing the row: the number
  // 12.5 becomes the text "12.5", the flag true becomes null, and missing texts become empty.
  EXPECT_THAT(answered.body,
              HasSubstr(R"("results":[{"parameter":"HGB","result":"12.5","unit":"","range":"",)"
                        R"("flag":null},{"parameter":"K","result":"","unit":"","range":"","flag":"H"}])"));

  auto other = b.db.clinic();
  // The same three kinds of id as for a release. A query answers them with UnknownVisit, where a
  // command answers BenchRowGone.
  for (const auto& id : {std::string("abc"), b.db.new_uuid(), test(other, visit(other))}) {
    auto refused = b.query(fmt::format(R"({{"bench_query":"test","test_id":"{}"}})", id));
    EXPECT_EQ(refused.status, 422) << id;
    EXPECT_EQ(refused.body, R"({"code":"UnknownVisit","detail":null})") << id;
  }
}

// Without an id the field is sent as null. The key and the name are pasted in without escaping, so
// they have to be plain text.
std::string save_template(std::optional<std::string_view> id, std::string_view key, std::string_view name = "Pelvic") {
  return fmt::format(
      R"({{"bench_command":"save_template","id":{},"key":"{}","name":"{}","findings":"Normal.","impression":"Normal study"}})",
      id ? api::json::to_json(std::string(*id)) : "null", key, name);
}

// The findings and impression repeat the fixed ones of save_template, so the two have to change
// together.
std::string template_reply(std::string_view id, std::string_view key, std::string_view name = "Pelvic") {
  return fmt::format(R"({{"reply":"bench","bench":{{"bench_reply":"template","template":{{"id":"{}","key":"{}",)"
                     R"("name":"{}","findings":"Normal.","impression":"Normal study"}}}}}})",
                     id, key, name);
}

TEST(BenchTemplates, ChosenByIdOrKeyOrNew) {
  Bench b;
  // The id names a built-in template that has no row in the table, so the save makes a new row and
  // the reply carries that row's own id.
  auto first = b.command(save_template("system_usg_pelvis", "usg_pelvis"));
  ASSERT_EQ(first.status, 200) << first.body;
  auto id = b.db.value("select id::text from public.radiology_templates where organization_id = $1", sdb::uuid(b.org));
  EXPECT_EQ(first.body, template_reply(id, "usg_pelvis"));
  // A new template's id is time-ordered (version 7).
  EXPECT_EQ(id.substr(14, 1), "7") << id;
  // The first 13 characters of the id, without the dash, are 12 hex digits: the 48 bits that hold
  // the time in milliseconds. They are padded to 16 digits to fit bit(64), read as a number and
  // divided by 1000 for to_timestamp; the result must lie within a minute of now.
  EXPECT_EQ(b.db.value("select abs(extract(epoch from now() - to_timestamp(('x' || lpad(replace(left($1, 13), '-', ''),"
                       " 16, '0'))::bit(64)::bigint / 1000.0))) < 60",
                       id),
            "t");

  // The order of the cases matters. The first three find the row by its key usg_pelvis, the fourth
  // finds it by its id and changes that key, and the fifth matches neither and makes the second
  // row.
  const struct {
    std::string name;
    std::optional<std::string> id;
    std::string key;
    std::string written_id;  // empty: a new row
  } cases[] = {
      {"a built-in id and a key in use", "system_usg_pelvis", "usg_pelvis", id},
      {"an empty id and a key in use", "", "usg_pelvis", id},
      {"no id and a key in use", std::nullopt, "usg_pelvis", id},
      {"the saved id, with a new key", id, "usg_pelvis_2", id},
      {"a built-in id and a new key", "system_usg_obs", "usg_obs", ""},
  };
  for (const auto& c : cases) {
    auto saved = b.command(save_template(c.id, c.key, c.name));
    ASSERT_EQ(saved.status, 200) << c.name << ": " << saved.body;
    auto written = c.written_id;
    // A new row's id cannot be listed beforehand, so it is looked up by its key and must differ
    // from the first template's id.
    if (written.empty()) {
      written = b.db.value("select id::text from public.radiology_templates where organization_id = $1 and key = $2",
                           sdb::uuid(b.org), c.key);
      EXPECT_NE(written, id) << c.name;
    }
    EXPECT_EQ(saved.body, template_reply(written, c.key, c.name)) << c.name;
  }
  // Six saves have left two rows: four of them wrote over the first template.
  EXPECT_EQ(b.db.value("select count(*) from public.radiology_templates where organization_id = $1", sdb::uuid(b.org)),
            "2");

  auto other = b.db.clinic();
  auto theirs = b.db.value(
      "insert into public.radiology_templates (organization_id, key, name, findings, impression)"
      " values ($1, 'k', 'n', 'f', 'i') returning id",
      sdb::uuid(other));
  // An id that is neither a built-in one nor a row of this clinic is refused. It does not fall
  // back to the key and makes no new row.
  for (const auto& wrong : {std::string("not-a-uuid"), b.db.new_uuid(), theirs}) {
    auto gone = b.command(save_template(wrong, "usg_pelvis"));
    EXPECT_EQ(gone.status, 422) << wrong;
    EXPECT_EQ(gone.body, R"({"code":"BenchRowGone","detail":"No radiology_templates row was updated)"
                         R"x( (it may belong to another clinic or no longer exist)"})x")
        << wrong;
  }
}

TEST(BenchTemplates, OnlyAnAdministratorDeletes) {
  Bench b;
  auto id = b.db.value(
      "insert into public.radiology_templates (organization_id, key, name, findings, impression)"
      " values ($1, 'k', 'n', 'f', 'i') returning id",
      sdb::uuid(b.org));
  constexpr std::string_view kDeleteGone = R"({"code":"BenchRowGone","detail":"No radiology_templates row was deleted)"
                                           R"x( (it may belong to another clinic or no longer exist)"})x";
  // Holds only the inner payload: b.command wraps it, while the calls with the administrator's
  // token wrap it themselves.
  auto remove = fmt::format(R"({{"bench_command":"delete_template","id":"{}"}})", id);
  auto refused = b.command(remove);
  // The laboratory user gets the answer for a missing row although the template is there, and the
  // count below shows that it stayed.
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.body, kDeleteGone);
  EXPECT_EQ(b.db.value("select count(*) from public.radiology_templates where id = $1", sdb::uuid(id)), "1");

  auto admin = desk_token(b.db.person(b.org, "admin", "Ada Admin"));
  EXPECT_EQ(b.desk.command(bench_command(remove), admin).body, kBenchDone);
  EXPECT_EQ(b.db.value("select count(*) from public.radiology_templates where id = $1", sdb::uuid(id)), "0");
  // A second delete finds nothing and says so; it does not answer done again.
  EXPECT_EQ(b.desk.command(bench_command(remove), admin).body, kDeleteGone);
  EXPECT_EQ(b.desk.command(bench_command(R"({"bench_command":"delete_template","id":"abc"})"), admin).body,
            kDeleteGone);
}

// What the database refuses reaches the desk with the database's own words.
TEST(BenchRefusal, ADatabaseRefusalCarriesItsMessage) {
  Bench b;
  // A user outside any clinic. The setup query refuses such a caller with NotAllowed, whereas this
  // save gets as far as the insert and is refused by the row policy.
  auto stranger = desk_token(b.db.person("", "reception", "Tunde"));
  testing::LogCapture log;
  auto refused = b.desk.command(
      bench_command(
          R"({"bench_command":"save_panel","gram":"positive","antibiotics":[{"antibiotic":"R","code":"r"}]})"),
      stranger);
  EXPECT_EQ(refused.status, 422);
  // The table name's quotes are escaped here because the message stands inside JSON; the log line
  // below has the same text with plain quotes.
  EXPECT_EQ(refused.body, R"({"code":"BenchRefused","detail":"new row violates row-level security policy for table )"
                          R"(\"antibiotic_panels\""})");
  EXPECT_TRUE(log.has(R"(wallet: refused: new row violates row-level security policy for table "antibiotic_panels")"))
      << log.text();
}

}  // namespace
}  // namespace zizo::server::desk
