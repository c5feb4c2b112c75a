// The performance commission plan over HTTP on loopback: the plan's checks
// before anybody is looked up, the lenient staff id, the stored plan, its
// audit row, an audit row the database refuses and a commit it refuses.

#include "insight_clinic.hpp"
#include "upper_case.hpp"

#include "zizo/testing/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace zizo::server::desk {
namespace {

using namespace test_support;
using ::testing::HasSubstr;

// Whole bodies, compared exactly. A refused plan is PeopleRefused with a message, while an id that
// finds no member is PeopleGone without one.
constexpr std::string_view kSaved = R"({"reply":"insight","insight":{"insight_reply":"commission_saved"}})";
constexpr std::string_view kPeopleGone = R"({"code":"PeopleGone","detail":null})";

std::string people_refused(std::string_view message) {
  return R"({"code":"PeopleRefused","detail":")" + std::string(message) + R"("})";
}

// The value travels as a whole number of hundredths, for both kinds: 1250 is 12.5 percent and
// 150000 is 1500 naira.
std::string set_plan(std::string_view staff_id, std::string_view kind, std::int64_t value) {
  return fmt::format(R"({{"command":"insight","insight":{{"insight_command":"set_performance_commission",)"
                     R"("staff_id":"{}","kind":"{}","value":{}}}}})",
                     staff_id, kind, value);
}

// Faults the database injects for two staff names only: an audit row naming
// "Audit Refused" is refused, and a plan of "Commit Refused" is refused when
// the transaction commits.
void install_refusals(DeskDb& db) {
  // The triggers are created without "or replace", so a second run in the same database would
  // fail; the flag limits it to one run per process. It is set before the work, so a failed
  // installation is reported once and not tried again.
  static bool installed = false;
  if (installed) return;
  installed = true;
  auto lease = db.admin().acquire();
  ASSERT_TRUE(lease);
  // The audit trigger fires before the insert, so only that statement fails. The other is a
  // constraint trigger, initially deferred: the update itself succeeds and the exception comes
  // when the transaction commits. Both functions return new for any other name, so the remaining
  // tests are not affected.
  auto made = (*lease)->exec_script(R"sql(
create or replace function public.zizo_test_refuse_audit() returns trigger language plpgsql as $$
begin
  if new.entity_label = 'Audit Refused' then raise exception 'audit row refused by the test'; end if;
  return new;
end $$;
create trigger zizo_test_refuse_audit before insert on public.audit_log
  for each row execute function public.zizo_test_refuse_audit();
create or replace function public.zizo_test_refuse_commit() returns trigger language plpgsql as $$
begin
  if new.full_name = 'Commit Refused' then raise exception 'plan refused at commit by the test'; end if;
  return new;
end $$;
create constraint trigger zizo_test_refuse_commit after update on public.profiles
  deferrable initially deferred for each row execute function public.zizo_test_refuse_commit();
)sql");
  ASSERT_TRUE(made) << made.error().message;
}

// GoogleTest builds a new fixture for each test, and with it a new clinic, so its audit log starts
// empty and its members start with the plan "none 0".
class InsightPlan : public ::testing::Test {
 protected:
  void SetUp() override { install_refusals(clinic.db()); }

  // The member's stored plan: "percentage 12.5".
  std::string stored(const std::string& member) {
    // trim_scale drops trailing zeros, so the text does not depend on the column's scale: 12.50
    // reads as 12.5.
    return clinic.db().value(
        "select performance_commission_type || ' ' || trim_scale(performance_commission_value) from public.profiles"
        " where id = $1",
        sdb::uuid(member));
  }
  int audit_rows(const std::string& org) {
    return std::stoi(
        clinic.db().value("select count(*) from public.audit_log where organization_id = $1", sdb::uuid(org)));
  }
  // A column of the clinic's newest audit row, as text.
  std::string audit(std::string_view column) {
    // The argument is put into the statement as it is, so it may be an expression as well as a
    // column name. Rows with the same created_at are settled by the id, and a null column reads
    // "<null>".
    return clinic.db().value(fmt::format("select ({})::text from public.audit_log where organization_id = $1"
                                         " order by created_at desc, id desc limit 1",
                                         column),
                             sdb::uuid(clinic.org));
  }

  InsightClinic clinic;
  DeskServer desk;
};

// 10001 is 100.01 percent, the smallest value over the limit. Its refusal leaves the plan and the
// audit log untouched, so the row checked after the second command can only come from that one.
TEST_F(InsightPlan, RefusesMoreThanAHundredPercentAndSavesTwelveAndAHalf) {
  auto member = clinic.reception;
  auto over = desk.command(set_plan(member, "percentage", 10001), desk_token(clinic.admin));
  EXPECT_EQ(over.status, 422);
  EXPECT_EQ(over.body, people_refused("Percentage commission cannot exceed 100%"));
  EXPECT_EQ(stored(member), "none 0");
  EXPECT_EQ(audit_rows(clinic.org), 0);

  auto saved = desk.command(set_plan(member, "percentage", 1250), desk_token(clinic.admin));
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.body, kSaved);
  EXPECT_EQ(stored(member), "percentage 12.5");
  EXPECT_EQ(audit("after"), R"({"type": "percentage", "value": 12.5})");
  EXPECT_EQ(audit("before"), R"({"type": "none", "value": 0})");
  EXPECT_EQ(audit("action"), "staff.performance_commission_changed");
  EXPECT_EQ(audit("entity_type"), "profile");
  EXPECT_EQ(audit("entity_id"), member);
  EXPECT_EQ(audit("entity_label"), "Tunde Bello");
  EXPECT_EQ(audit("actor_id"), clinic.admin);
  EXPECT_EQ(audit("actor_name"), "Ngozi Eze");
  EXPECT_EQ(audit("origin"), "cloud");
  EXPECT_EQ(audit("reason"), "<null>");
  EXPECT_EQ(audit("reverses_id"), "<null>");
  // The fifteenth character of a uuid's text is its version digit, after 8 digits, a hyphen, 4
  // digits and another hyphen.
  EXPECT_EQ(audit("substr(id::text, 15, 1)"), "7");  // time-ordered
  EXPECT_EQ(audit("abs(extract(epoch from now() - created_at)) < 60"), "true");
}

// For a refused plan the last two members stay empty and are not read; the loop expects "none 0"
// instead.
struct PlanCase {
  std::string kind;
  std::int64_t value;
  std::string answer;  // the body, kSaved for a saved plan
  std::string stored;  // the plan afterwards, as stored
  std::string after;   // the audit row's "after", when saved
};

TEST_F(InsightPlan, ChecksThePlanBeforeStoringIt) {
  // The rows fix the order of the checks. An unknown kind is refused before its value is looked
  // at, as "bonus" with -10 shows, and kinds are matched with their letter case. A plan of "none"
  // ignores its value, so -500 is saved as 0. A value of 10000 is exactly 100 percent and still
  // allowed, and 1205 keeps both decimals as 12.05.
  const PlanCase cases[] = {
      {"percentage", 10000, std::string(kSaved), "percentage 100", R"({"type": "percentage", "value": 100})"},
      {"percentage", 1205, std::string(kSaved), "percentage 12.05", R"({"type": "percentage", "value": 12.05})"},
      {"percentage", 1200, std::string(kSaved), "percentage 12", R"({"type": "percentage", "value": 12})"},
      {"percentage", -1, people_refused("Commission value must be zero or greater"), "", ""},
      {"flat", -1, people_refused("Commission value must be zero or greater"), "", ""},
      {"flat", 0, std::string(kSaved), "flat 0", R"({"type": "flat", "value": 0})"},
      {"flat", 99'999'999'999, std::string(kSaved), "flat 999999999.99", R"({"type": "flat", "value": 999999999.99})"},
      {"none", -500, std::string(kSaved), "none 0", R"({"type": "none", "value": 0})"},
      {"Percentage", 10, people_refused("Unknown commission plan"), "", ""},
      {"FLAT", 10, people_refused("Unknown commission plan"), "", ""},
      {"bonus", -10, people_refused("Unknown commission plan"), "", ""},
      {"", 0, people_refused("Unknown commission plan"), "", ""},
  };
  for (const auto& c : cases) {
    // A new member for each case, so that "none 0" after a refusal cannot be hidden by a plan
    // saved earlier.
    auto member = clinic.db().person(clinic.org, "lab", "Lab Member");
    auto answered = desk.command(set_plan(member, c.kind, c.value), desk_token(clinic.admin));
    EXPECT_EQ(answered.body, c.answer) << c.kind << " " << c.value;
    if (c.answer == kSaved) {
      EXPECT_EQ(answered.status, 200);
      EXPECT_EQ(stored(member), c.stored) << c.kind << " " << c.value;
      EXPECT_EQ(audit("after"), c.after) << c.kind << " " << c.value;
      EXPECT_EQ(audit("entity_id"), member);
    } else {
      EXPECT_EQ(answered.status, 422);
      EXPECT_EQ(stored(member), "none 0") << c.kind << " " << c.value;
    }
  }
}

TEST_F(InsightPlan, RecordsThePlanBeforeTheChange) {
  // The empty name ends up as a null label in the audit row, not as empty text.
  auto member = clinic.db().person(clinic.org, "lab", "");
  ASSERT_EQ(desk.command(set_plan(member, "flat", 150000), desk_token(clinic.admin)).body, kSaved);
  EXPECT_EQ(audit("entity_label"), "<null>");
  ASSERT_EQ(desk.command(set_plan(member, "percentage", 1250), desk_token(clinic.admin)).body, kSaved);
  // The "before" of the second change is the "after" of the first: 150000 hundredths, stored as
  // 1500.
  EXPECT_EQ(audit("before"), R"({"type": "flat", "value": 1500})");
  EXPECT_EQ(audit("after"), R"({"type": "percentage", "value": 12.5})");
  EXPECT_EQ(audit_rows(clinic.org), 2);
}

TEST_F(InsightPlan, ReadsTheStaffIdLenientlyAndKeepsItAsSent) {
  auto member = clinic.reception;
  std::string hex = member;
  hex.erase(std::remove(hex.begin(), hex.end(), '-'), hex.end());
  // Upper case, braces, the urn prefix and 32 digits without hyphens all find the same member. The
  // audit row keeps the spelling that was sent, so its entity_id cannot be compared with a profile
  // id as plain text.
  for (const auto& sent : {upper_case(member), "{" + member + "}", "urn:uuid:" + member, hex}) {
    auto answered = desk.command(set_plan(sent, "flat", 100), desk_token(clinic.admin));
    EXPECT_EQ(answered.body, kSaved) << sent;
    EXPECT_EQ(audit("entity_id"), sent);
  }
  EXPECT_EQ(stored(member), "flat 1");
}

TEST_F(InsightPlan, AnIdNamingNobodyOfTheClinicIsGone) {
  InsightClinic other("Other");
  // In turn: text that is no uuid, a real id with one digit too many, a member of another clinic,
  // an unused id and nothing at all. The same answer for each means that a caller cannot tell a
  // foreign member from an unknown one.
  const std::string gone[] = {"not-a-uuid", clinic.reception + "0", other.reception, clinic.db().new_uuid(), ""};
  for (const auto& id : gone) {
    auto answered = desk.command(set_plan(id, "flat", 100), desk_token(clinic.admin));
    EXPECT_EQ(answered.status, 422) << id;
    EXPECT_EQ(answered.body, kPeopleGone) << id;
  }
  EXPECT_EQ(stored(other.reception), "none 0");
  // The plan is checked before anybody is looked up.
  EXPECT_EQ(desk.command(set_plan("not-a-uuid", "flat", -1), desk_token(clinic.admin)).body,
            people_refused("Commission value must be zero or greater"));
  EXPECT_EQ(audit_rows(clinic.org), 0);
}

TEST_F(InsightPlan, AnAuditRowTheDatabaseRefusesKeepsThePlan) {
  // The name is what arms the audit trigger set up by install_refusals(), since it becomes the
  // row's entity_label.
  auto member = clinic.db().person(clinic.org, "lab", "Audit Refused");
  testing::LogCapture log;
  auto answered = desk.command(set_plan(member, "percentage", 500), desk_token(clinic.admin));
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(answered.body, kSaved);
  // PostgreSQL gives up a transaction once a statement in it fails, so the plan survives only if
  // the audit insert is kept apart from it. Writing both plainly in one transaction would lose the
  // plan and fail here.
  EXPECT_EQ(stored(member), "percentage 5");
  EXPECT_EQ(audit_rows(clinic.org), 0);
  EXPECT_THAT(log.text(), HasSubstr("insight: could not record the commission plan change for " + member +
                                    ": audit row refused by the test"));
}

TEST_F(InsightPlan, ACommitAnsweredWithRollbackIsInternal) {
  // With this name the update goes through and the deferred trigger raises at commit, so the
  // server must take the result of the commit into account before answering. Neither a plan nor an
  // audit row may remain, and the cause goes to the log while the body carries no detail.
  auto member = clinic.db().person(clinic.org, "lab", "Commit Refused");
  testing::LogCapture log;
  auto answered = desk.command(set_plan(member, "flat", 500), desk_token(clinic.admin));
  EXPECT_EQ(answered.status, 500);
  EXPECT_EQ(answered.body, R"({"code":"Internal","detail":null})");
  EXPECT_EQ(stored(member), "none 0");
  EXPECT_EQ(audit_rows(clinic.org), 0);
  EXPECT_THAT(log.text(), HasSubstr("plan refused at commit by the test"));
}

}  // namespace
}  // namespace zizo::server::desk
