// The control centre's clinic calls on the real cloud: search, the clinic page,
// the three changes with their audit rows, the landing page's counts and
// needs, the audit pages, and the reset mail sent through a fake of the e-mail
// service once the call has committed.

#include "control_fixture.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/testing/http_fake.hpp"

#include <gmock/gmock.h>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

namespace zizo::cloud::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The result points into `value`, or at one static value when the member is missing, so calls can
// be nested without a check between them. `value` must outlive the reference: don't keep one taken
// from a temporary.
const api::json::Value& at(const api::json::Value& value, std::string_view name) {
  static const api::json::Value kMissing;
  const auto* found = value.find(name);
  return found ? *found : kMissing;
}

// A string comes back bare and anything else as its JSON text, so the number 150 reads "150" and a
// null reads "null". A JSON string "null" would look the same as a null.
std::string text(const api::json::Value& value) {
  const auto* s = value.get_if<std::string>();
  return s ? *s : api::json::to_json(value);
}

// The values of one member in each element of the reply's array `list`.
std::vector<std::string> column(const std::string& body, std::string_view list, std::string_view name) {
  // A reply that can't be read becomes a single marker string instead of a failure here, so the
  // caller's comparison fails and prints what was wrong. An empty array gives an empty vector.
  std::vector<std::string> out;
  auto value = api::json::parse(body);
  if (!value) return {"<not json>"};
  const auto* items = at(*value, list).get_if<api::json::Array>();
  if (!items) return {"<no " + std::string(list) + ">"};
  for (const auto& item : *items) out.push_back(text(at(item, name)));
  return out;
}

// `column` looks for its array at the top level of a text. For a nested one, such as `admins`
// inside `clinic`, callers cut the inner object out with this first and pass the result on.
std::string json_of(const std::string& body, std::string_view name) {
  auto value = api::json::parse(body);
  if (!value) return "<not json>";
  return api::json::to_json(at(*value, name));
}

// These are whole bodies compared for equality, so member order and spacing count as well as the
// words.
const std::string kNotHere = R"({"code":"ControlRefused","detail":"That clinic is not here."})";
// What a call answers, with status 500, when a statement fails inside it; an `org` that is no uuid
// brings it about in the changes and in the audit filter.
const std::string kInternal = R"({"code":"Internal","detail":null})";
const std::string kNotAllowed = R"({"code":"NotAllowed","detail":null})";

class ControlClinics : public Control {
 protected:
  // A failed ASSERT in the base's SetUp returns from that function only. Without the check this
  // one would go on to ask for a session from a cloud that may not be up.
  void SetUp() override {
    Control::SetUp();
    if (HasFatalFailure()) return;
    token_ = session();
  }

  http::Response as_owner(const std::string& body) { return call(body, token_); }

  // A clinic written straight into the database.
  std::string clinic(const std::string& columns, const std::string& values) {
    // Both texts go into the statement as they are, so each value brings its own SQL quotes and a
    // bare null or now() works. A column left out takes its default: most tests leave `created_at`
    // out, and the clinic then counts as made now.
    return value("insert into public.organizations (" + columns + ") values (" + values + ") returning id");
  }

  // The owner's session, made once per test. ControlResetMail goes on using it after it has
  // started the cloud again.
  std::string token_;
};

// The five clinics are made out of date order, and each holds a character or a field that one of
// the searches below must find. `Delta` has an explicit null for its date, to show where an
// undated clinic sorts.
TEST_F(ControlClinics, SearchTakesWildcardsLiterallyAndListsTheNewestFirst) {
  const std::string alpha = clinic("name, slug, email, phone, created_at",
                                   "'Alpha 100% Lab', 'alpha', 'a@x.ng', '0801', '2026-01-05 09:00+00'");
  const std::string beta = clinic("name, slug, created_at", "'Beta_Lab', 'beta', '2026-01-04 09:00+00'");
  clinic("name, slug, created_at", "'Back\\slash Lab', 'gamma', '2026-01-03 09:00+00'");
  clinic("name, slug, email, phone, created_at", "'Delta', 'delta', 'ops@delta.ng', '0809 100%', null");
  const std::string eps = clinic("name, slug, created_at", "'epsilon lab', 'eps', '2026-01-06 09:00+00'");
  // PC-1 was seen, PC-2 never, and PC-3 has the latest time but is revoked. The clinic must
  // therefore show two PCs and PC-1's time; counting PC-3 would give three and a day in March.
  run("insert into public.zizo_workstations (organization_id, name, token_sha256, paired_by, last_seen_at, "
      "revoked_at) values ('" +
      eps + "', 'PC-1', 'a', gen_random_uuid(), '2026-02-01 12:05:59+00', null), ('" + eps +
      "', 'PC-2', 'b', gen_random_uuid(), null, null), ('" + eps +
      "', 'PC-3', 'c', gen_random_uuid(), '2026-03-01 12:00+00', now())");

  // `text` is pasted into the JSON body unescaped, so it is written here as JSON needs it. Four
  // backslashes in the source are two in the body and one in the search.
  struct Case {
    std::string text;
    std::vector<std::string> names;
  };
  // "%" finds Alpha by its name and Delta by its phone, and would find all five as a wildcard.
  // Spaces around a tab trim to nothing, which lists every clinic, with the undated Delta last
  // although PostgreSQL's descending order puts nulls first by default. An id matches only as the
  // database writes it: its upper-case form finds nothing.
  const Case cases[] = {
      {"%", {"Alpha 100% Lab", "Delta"}},
      {"_", {"Beta_Lab"}},
      {"\\\\", {"Back\\slash Lab"}},
      {" \\t ", {"epsilon lab", "Alpha 100% Lab", "Beta_Lab", "Back\\slash Lab", "Delta"}},
      {"EPSILON", {"epsilon lab"}},
      {"x.ng", {"Alpha 100% Lab"}},
      {"0801", {"Alpha 100% Lab"}},
      {beta, {"Beta_Lab"}},
      {boost::algorithm::to_upper_copy(beta), {}},
  };
  // The names are compared as a sequence, so a right set of clinics in the wrong order fails too.
  for (const auto& c : cases) {
    auto answer = as_owner(R"({"call":"clinics","text":")" + c.text + R"("})");
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(column(answer.body, "clinics", "name"), c.names) << c.text;
  }

  // Only the PCs still paired count; the time is Lagos's, to the minute.
  auto found = as_owner(R"({"call":"clinics","text":"eps"})");
  // 12:05:59 UTC is 13:05:59 in Lagos, an hour ahead, and the seconds are cut, not rounded: 13:05.
  // The whole body is compared, so a member added to a row has to be added here.
  EXPECT_EQ(found.body, R"({"reply":"clinics","clinics":[{"id":")" + eps +
                            R"(","name":"epsilon lab","slug":"eps","email":null,"phone":null,)"
                            R"("created_at":"2026-01-06 10:00","pcs":2,"last_seen":"2026-02-01 13:05"}]})");
  // The two missing times differ in form: a clinic without a date has an empty string, while one
  // whose PCs were never seen has a null.
  auto delta = as_owner(R"({"call":"clinics","text":"delta"})");
  EXPECT_THAT(delta.body, HasSubstr(R"("created_at":"","pcs":0,"last_seen":null})"));
  EXPECT_THAT(column(as_owner(R"({"call":"clinics","text":"a@x"})").body, "clinics", "id"), ElementsAre(alpha));

  // 101 clinics, a minute apart, against a limit of 100: the oldest, "bulk 0", is the one that
  // must fall off the end.
  run("insert into public.organizations (name, slug, created_at) select 'bulk ' || n, 'bulk-' || n, "
      "'2025-01-01'::timestamptz + n * interval '1 minute' from generate_series(0, 100) n");
  auto bulk = column(as_owner(R"({"call":"clinics","text":"BULK"})").body, "clinics", "name");
  // An ASSERT, as `front` and `back` of an empty vector are undefined.
  ASSERT_EQ(bulk.size(), 100u);
  EXPECT_EQ(bulk.front(), "bulk 100");
  EXPECT_EQ(bulk.back(), "bulk 1");
}

// 23:30 UTC on 30 June is 00:30 on 1 July in Lagos, so a date taken in UTC would show the wrong
// day and the wrong month.
TEST_F(ControlClinics, APageShowsTheClinicItsAdministratorsPcsAndHistory) {
  const std::string org = clinic("name, slug, address, letterhead_line2, created_at",
                                 "'Page Lab', 'page-lab', '1 Road', 'Line two', '2026-06-30 23:30+00'");
  // Twelve administrators, made an hour apart, of whom the page shows the ten oldest: 10 and 11
  // are left out. Number 0 has no full name and must appear as an empty string. The account and
  // its profile are written in one statement so that the profile can take the id just generated.
  for (int i = 0; i < 12; ++i)
    run("with u as (insert into auth.users (id, email) values (gen_random_uuid(), 'admin" + std::to_string(i) +
        "@page.ng') returning id) insert into public.profiles (id, organization_id, full_name, email, role, "
        "created_at) select id, '" +
        org + "', " + (i == 0 ? std::string("null") : "'Admin " + std::to_string(i) + "'") + ", 'admin" +
        std::to_string(i) + "@page.ng', 'admin', '2026-01-01'::timestamptz + interval '" + std::to_string(i) +
        " hours' from u");
  // A revoked PC shows the difference between the two places PCs appear: the row's count leaves it
  // out (0), while the page's own list still has it, marked revoked.
  const std::string pc = value(
      "insert into public.zizo_workstations (organization_id, name, token_sha256, "
      "paired_by, paired_at, revoked_at) values ('" +
      org + "', 'Old PC', 'p', gen_random_uuid(), '2026-02-01 08:00+00', now()) returning id");
  // The lease ran out a day ago, yet the page must say `holds_lease` is true: it is the lease row
  // that counts there, not its expiry.
  run("insert into public.zizo_leases (organization_id, workstation_id, expires_at) values ('" + org + "', '" + pc +
      "', now() - interval '1 day')");

  // Unlike the search, the page takes an id in either case, and answers with the lower-case form
  // the database keeps.
  for (const std::string& id : {org, boost::algorithm::to_upper_copy(org)}) {
    auto page = as_owner(R"({"call":"clinic","org":")" + id + R"("})");
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_THAT(
        page.body,
        HasSubstr(R"({"reply":"clinic","clinic":{"row":{"id":")" + org +
                  R"(","name":"Page Lab","slug":"page-lab","email":null,"phone":null,"created_at":"2026-07-01 00:30",)"
                  R"("pcs":0,"last_seen":null},)"));
    // The clinic has no patient here; its revoked PC is enough to make it not deletable, the same
    // rule the delete call applies.
    EXPECT_THAT(page.body, HasSubstr(R"("address":"1 Road","letterhead_line2":"Line two","deletable":false,)"));
    EXPECT_EQ(column(json_of(page.body, "clinic"), "admins", "name"),
              (std::vector<std::string>{"", "Admin 1", "Admin 2", "Admin 3", "Admin 4", "Admin 5", "Admin 6", "Admin 7",
                                        "Admin 8", "Admin 9"}));
    EXPECT_EQ(column(json_of(page.body, "clinic"), "admins", "phone"), std::vector<std::string>(10, "null"));
    EXPECT_THAT(page.body,
                HasSubstr(R"("pcs":[{"id":")" + pc +
                          R"(","name":"Old PC","paired_at":"2026-02-01 09:00","last_seen":null,"holds_lease":true,)"
                          R"("revoked":true}],"history":[]}})"));
  }

  // A text that is no uuid finds nothing, and no statement fails.
  for (const char* id : {"not-a-uuid", "00000000-0000-4000-8000-000000000000"}) {
    // Reading a clinic treats a malformed id and an unknown one alike, with 422. The changes
    // further down answer 500 to a malformed id.
    auto missing = as_owner(R"({"call":"clinic","org":")" + std::string(id) + R"("})");
    EXPECT_EQ(missing.status, 422) << id;
    EXPECT_EQ(missing.body, kNotHere) << id;
  }
}

TEST_F(ControlClinics, SaveTrimsWhatItStoresAndAuditsTheFormAsSent) {
  const std::string org = clinic("name, slug, address, email", "'Old Name', 'old-name', '2 Street', 'Old@Lab.ng'");
  clinic("name, slug", "'Other', 'taken'");
  // Only the name, workspace ID, reason and clinic vary. The other four fields are fixed with
  // blanks around or instead of a value, so one successful save shows both the trimming and what
  // becomes of an empty field. An empty `id` means the test's own clinic.
  auto save = [&](const std::string& name, const std::string& slug, const std::string& reason,
                  const std::string& id = {}) {
    return as_owner(R"({"call":"save_clinic","org":")" + (id.empty() ? org : id) + R"(","form":{"name":")" + name +
                    R"(","slug":")" + slug +
                    R"(","address":"  ","phone":" 0803 ","email":" New@Lab.ng ","letterhead_line2":""},"reason":")" +
                    reason + R"("})");
  };

  struct Refusal {
    std::string name, slug, reason, detail;
  };
  // The reason is measured after trimming: " ab " is two letters and refused, while "abc" passes.
  // The third case has a bad name and a bad workspace ID and must get the name's message, which
  // fixes the order of those two checks. " TAKEN " becomes "taken" before it is compared with the
  // other clinic's, so neither blanks nor capitals get round the duplicate check.
  const Refusal refusals[] = {
      {"Name", "ok", " ab ", "Give a reason."},
      {"Name", "ok", "ab", "Give a reason."},
      {"  ", "-bad-", "abc", "A clinic needs a name."},
      {"Name", "a", "abc", "A workspace ID is lowercase letters, numbers and hyphens."},
      {"Name", std::string(49, 'a'), "abc", "A workspace ID is lowercase letters, numbers and hyphens."},
      {"Name", "-ab", "abc", "A workspace ID is lowercase letters, numbers and hyphens."},
      {"Name", "ab-", "abc", "A workspace ID is lowercase letters, numbers and hyphens."},
      {"Name", "a_b", "abc", "A workspace ID is lowercase letters, numbers and hyphens."},
      {"Name", "caf\u00e9", "abc", "A workspace ID is lowercase letters, numbers and hyphens."},
      {"Name", " TAKEN ", "abc", "Another clinic has that workspace ID."},
  };
  for (const auto& r : refusals) {
    auto answer = save(r.name, r.slug, r.reason);
    EXPECT_EQ(answer.status, 422) << r.slug;
    EXPECT_EQ(answer.body, R"({"code":"ControlRefused","detail":")" + r.detail + R"("})") << r.slug;
  }
  // A refused save leaves no audit row, so the only rows found later belong to saves that went
  // through.
  EXPECT_EQ(value("select count(*) from public.zizo_cc_audit where action = 'clinic.save'"), "0");
  EXPECT_EQ(save("Name", "ok-name", "abc", "00000000-0000-4000-8000-000000000000").body, kNotHere);
  // An unknown uuid is refused as not here, but a text that is no uuid fails in the database and
  // is answered as an internal error.
  auto not_uuid = save("Name", "ok-name", "abc", "not-a-uuid");
  EXPECT_EQ(not_uuid.status, 500);
  EXPECT_EQ(not_uuid.body, kInternal);

  auto saved = save(" New Name ", " My-Clinic ", " fixed the name ");
  EXPECT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.body, R"({"reply":"done"})");
  // `concat_ws` skips nulls, so a null would silently shift the later fields; `coalesce` makes the
  // two expected ones visible. The workspace ID is lowered as well as trimmed, while the e-mail
  // address keeps its capitals.
  EXPECT_EQ(value("select concat_ws('|', name, slug, coalesce(address, '<null>'), phone, email, "
                  "coalesce(letterhead_line2, '<null>')) from public.organizations where id = '" +
                  org + "'"),
            "New Name|my-clinic|<null>|0803|New@Lab.ng|<null>");
  // `before` is the stored row and `after` the form untouched, blanks included; only the reason is
  // trimmed. The keys stand in the order PostgreSQL's jsonb keeps them, shorter first, not in the
  // form's order. `target is null` prints as t.
  EXPECT_EQ(value("select concat_ws('|', organization_id, target is null, before, after, reason) from "
                  "public.zizo_cc_audit where action = 'clinic.save'"),
            org + R"(|t|{"name": "Old Name", "slug": "old-name", "email": "Old@Lab.ng", "phone": null, )"
                  R"("address": "2 Street", "letterhead_line2": null}|{"name": " New Name ", "slug": " My-Clinic ", )"
                  R"("email": " New@Lab.ng ", "phone": " 0803 ", "address": "  ", "letterhead_line2": ""}|)"
                  R"(fixed the name)");

  // Its own workspace ID is no obstacle; 48 bytes and two hyphens in a row pass.
  EXPECT_EQ(save("New Name", "my-clinic", "abc").body, R"({"reply":"done"})");
  EXPECT_EQ(save("New Name", "a--b", "abc").body, R"({"reply":"done"})");
  EXPECT_EQ(save("New Name", std::string(48, 'z'), "abc").body, R"({"reply":"done"})");
}

// The finance bodies name a clinic "x" and leave the reasons empty. Any later check would answer
// 422 or 500, so a 403 shows that the role is looked at before the form.
TEST_F(ControlClinics, FinanceMayNotChangeAClinicButSupportMay) {
  const std::string org = make_clinic("role-lab", "Role Lab", "admin@role.ng");
  const std::string finance = member_session(token_, "fin@example.com", "finance");
  for (const std::string& body : {
           std::string(R"({"call":"save_clinic","org":"x","form":{"name":"","slug":"","address":"","phone":"",)"
                       R"("email":"","letterhead_line2":""},"reason":""})"),
           std::string(R"({"call":"delete_clinic","org":"x","reason":""})"),
           std::string(R"({"call":"reset_clinic_password","org":"x","email":"admin@role.ng"})"),
       }) {
    auto refused = call(body, finance);
    EXPECT_EQ(refused.status, 403) << body;
    EXPECT_EQ(refused.body, kNotAllowed) << body;
  }
  // Reads are every operator's.
  EXPECT_EQ(call(R"({"call":"clinics","text":"role"})", finance).status, 200);
  EXPECT_EQ(call(R"({"call":"audit"})", finance).status, 200);

  // Support sends the clinic's own workspace ID back, which is no duplicate, so the role is the
  // only thing that could stop this save.
  const std::string support = member_session(token_, "help@example.com", "support");
  auto saved = call(R"({"call":"save_clinic","org":")" + org +
                        R"(","form":{"name":"Role Lab","slug":"role-lab","address":"","phone":"","email":"",)"
                        R"("letterhead_line2":""},"reason":"tidy"})",
                    support);
  EXPECT_EQ(saved.body, R"({"reply":"done"})");
}

// The clinic gets a row in each table the deletion has to clear, but no patient, payment or PC, as
// one of those would have it refused.
TEST_F(ControlClinics, DeleteRemovesAnEmptyClinicWithItsAccountsAndCloudRows) {
  const std::string org = make_clinic("gone-lab", "Gone Lab", "admin@gone.ng");
  const std::string admin = value("select id from auth.users where email = 'admin@gone.ng'");
  // The clinic's creator is one of its staff; the guard on created_by keeps it.
  run("alter table public.organizations disable trigger organizations_creator_guard");
  run("update public.organizations set created_by = '" + admin + "' where id = '" + org + "'");
  // The guard is back on before the cloud is asked to delete, so the deletion has to work with the
  // trigger in force.
  run("alter table public.organizations enable trigger organizations_creator_guard");
  ASSERT_EQ(value("select created_by from public.organizations where id = '" + org + "'"), admin);
  // A second member of staff who is no administrator: deletion must remove the accounts of the
  // whole staff, and the count over the gone.ng addresses at the end covers both.
  run("with u as (insert into auth.users (id, email) values (gen_random_uuid(), 'lab@gone.ng') returning id) "
      "insert into public.profiles (id, organization_id, role, email) select id, '" +
      org + "', 'lab', 'lab@gone.ng' from u");
  // The id with its SQL quotes already on, for pasting into the statements below; `org`, `admin`,
  // `report` and `help` still need theirs.
  const std::string o = "'" + org + "'";
  run("insert into public.invitations (organization_id, email, role, token, invited_by) values (" + o +
      ", 'new@gone.ng', 'lab', 'tok', '" + admin + "')");
  run("insert into public.zizo_desks (name, key_sha256, organization_id) values ('Desk', 'k', " + o + ")");
  run("insert into public.zizo_leases (organization_id, workstation_id, expires_at) values (" + o +
      ", gen_random_uuid(), now())");
  run("insert into public.zizo_clinic_keys (organization_id, ca_key_pem) values (" + o + ", 'pem')");
  run("insert into public.id_counters (organization_id, entity, next_id) values (" + o + ", 'patient', 7)");
  // The report's id is kept because its thread has no clinic column. Once the report is gone, this
  // id is the only way to look for a thread left behind. `help` serves the rows of `zizo_help_use`
  // in the same way.
  const std::string report = value("insert into public.zizo_support_reports (organization_id, message) values (" + o +
                                   ", 'broken') returning id");
  run("insert into public.zizo_support_threads (report_id) values ('" + report + "')");
  const std::string help =
      value("insert into public.zizo_help_requests (organization_id, staff_name, reason) values (" + o +
            ", 'Ops', 'look') returning id");
  run("insert into public.zizo_help_answers (request_id, organization_id, answer) values ('" + help + "', " + o +
      ", 'allow')");
  run("insert into public.zizo_help_use (request_id, staff_id) values ('" + help + "', gen_random_uuid())");
  run("insert into public.zizo_help_people (organization_id, user_id) values (" + o + ", gen_random_uuid())");
  run("insert into public.zizo_cc_usage (organization_id, day, requests) values (" + o + ", current_date, 3)");

  // Two letters are too few for a reason, and the refusal must leave the clinic whole for the real
  // deletion that follows.
  EXPECT_EQ(as_owner(R"({"call":"delete_clinic","org":")" + org + R"(","reason":"no"})").body,
            R"({"code":"ControlRefused","detail":"Give a reason."})");
  auto deleted = as_owner(R"({"call":"delete_clinic","org":")" + org + R"(","reason":" closed down "})");
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(deleted.body, R"({"reply":"done"})");

  // These tables carry `organization_id` themselves; the rows that hang from a report or a help
  // request are looked for by their parent's id below.
  for (const char* table :
       {"public.invitations", "public.profiles", "public.zizo_desks", "public.zizo_leases", "public.zizo_clinic_keys",
        "public.id_counters", "public.zizo_support_reports", "public.zizo_help_requests", "public.zizo_help_answers",
        "public.zizo_help_people", "public.zizo_cc_usage"})
    EXPECT_EQ(value(std::string("select count(*) from ") + table + " where organization_id = " + o), "0") << table;
  EXPECT_EQ(value("select count(*) from public.organizations where id = " + o), "0");
  EXPECT_EQ(value("select count(*) from public.zizo_support_threads where report_id = '" + report + "'"), "0");
  EXPECT_EQ(value("select count(*) from public.zizo_help_use where request_id = '" + help + "'"), "0");
  EXPECT_EQ(value("select count(*) from auth.users where email like '%@gone.ng'"), "0");
  // The audit row outlives the clinic it names. `before` holds the name alone, `after` is null,
  // and the reason is trimmed.
  EXPECT_EQ(value("select concat_ws('|', before, after is null, reason) from public.zizo_cc_audit "
                  "where action = 'clinic.delete' and organization_id = " +
                  o),
            R"({"name": "Gone Lab"}|t|closed down)");

  // Its history stays readable, the clinic's name gone.
  auto history = as_owner(R"({"call":"audit","org":")" + org + R"("})");
  // The row keeps the clinic's id, so filtering by it still works, but the name is no longer there
  // to be found and comes back null.
  EXPECT_EQ(column(history.body, "rows", "org"), std::vector<std::string>{org});
  EXPECT_EQ(column(history.body, "rows", "clinic"), std::vector<std::string>{"null"});
  EXPECT_EQ(as_owner(R"({"call":"clinic","org":")" + org + R"("})").body, kNotHere);
  EXPECT_EQ(as_owner(R"({"call":"delete_clinic","org":")" + org + R"(","reason":"again"})").body, kNotHere);
  auto not_uuid = as_owner(R"({"call":"delete_clinic","org":"not-a-uuid","reason":"abc"})");
  EXPECT_EQ(not_uuid.status, 500);
  EXPECT_EQ(not_uuid.body, kInternal);
}

TEST_F(ControlClinics, DeleteRefusesAClinicWithARevokedPcAPatientOrAPayment) {
  const std::string pc = clinic("name, slug", "'PC Lab', 'pc-lab'");
  run("insert into public.zizo_workstations (organization_id, name, token_sha256, paired_by, revoked_at) values ('" +
      pc + "', 'PC-1', 't', gen_random_uuid(), now())");
  const std::string patient = clinic("name, slug", "'Patient Lab', 'patient-lab'");
  // The amounts are zero and the status is paid, so it is the patient's existence that stops the
  // deletion, not money owed.
  run("insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone, "
      "net_amount, total_amount, paid_amount, payment_status) values (626262, '" +
      patient + "', 'S-1', 'Ada', 'Obi', '30', 'F', '0803', 0, 0, 0, 'paid')");
  // Each clinic has one obstacle only, so neither can hide that the other is ignored. The revoked
  // PC counts here although the clinic lists leave it out.
  for (const std::string& org : {pc, patient}) {
    auto refused = as_owner(R"({"call":"delete_clinic","org":")" + org + R"(","reason":"abc"})");
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(refused.body, R"({"code":"ControlRefused",)"
                            R"("detail":"This clinic has patients, payments or a PC, so it cannot be deleted."})");
    EXPECT_EQ(value("select count(*) from public.organizations where id = '" + org + "'"), "1");
  }
  EXPECT_EQ(value("select count(*) from public.zizo_cc_audit where action = 'clinic.delete'"), "0");
}

TEST_F(ControlClinics, OverviewCountsTheDayAndListsWhatPcsNeed) {
  const std::string org = clinic("name, slug", "'Watch Lab', 'watch-lab'");
  // Seventy days ago is before this month on any day of the year, so the totals must be two
  // clinics and one new.
  clinic("name, slug, created_at", "'Old Lab', 'old-lab', now() - interval '70 days'");
  // The members are pieces of SQL, pasted unquoted except for `minutes`, so "null" and "now()"
  // take effect as written.
  struct Pc {
    std::string name, minutes, backup_s, clock_s, disk_mb, backlog, revoked;
  };
  // PC-2 sits just inside each limit and must not be listed: under 24 hours, under 50 hours
  // (180000 s), a clock 120 s off, 2048 MB and 1000 changes. PC-1 and PC-3 are on or just past
  // them, and a null raises no need. PC-4 is bad in every column but revoked. The minute between
  // 1439 and 1440 also gives the call time to run before PC-2 is overdue.
  const Pc pcs[] = {
      {"PC-1", "1440", "null", "-125", "2047", "null", "null"},
      {"PC-2", "1439", "179999", "120", "2048", "1000", "null"},
      {"PC-3", "5", "180000", "121", "null", "1001", "null"},
      {"PC-4", "3000", "999999", "999", "1", "5000", "now()"},
  };
  for (const auto& p : pcs)
    run("insert into public.zizo_workstations (organization_id, name, token_sha256, paired_by, last_seen_at, "
        "backup_age_s, clock_offset_s, free_disk_mb, backlog, revoked_at) values ('" +
        org + "', '" + p.name + "', '" + p.name + "', gen_random_uuid(), now() - interval '" + p.minutes +
        " minutes', " + p.backup_s + ", " + p.clock_s + ", " + p.disk_mb + ", " + p.backlog + ", " + p.revoked + ")");
  // Almost no disk left, but never seen: a PC that has not checked in yet must raise no need,
  // neither for its disk nor for its silence.
  run("insert into public.zizo_workstations (organization_id, name, token_sha256, paired_by, free_disk_mb) values "
      "('" +
      org + "', 'Never', 'n', gen_random_uuid(), 1)");
  run("insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone, "
      "net_amount, total_amount, paid_amount, payment_status) values (727272, '" +
      org + "', 'S-1', 'Ada', 'Obi', '30', 'F', '0803', 0, 0, 0, 'paid')");
  // Two today, one just before Lagos's midnight, one before the month began.
  const std::string midnight = "date_trunc('day', now() at time zone 'Africa/Lagos') at time zone 'Africa/Lagos'";
  // The first `at time zone` turns now() into Lagos's clock time, `date_trunc` cuts that, and the
  // second turns it back into an instant. At 23:30 UTC on 30 June the month therefore began at
  // 23:00 UTC that same day.
  const std::string month = "date_trunc('month', now() at time zone 'Africa/Lagos') at time zone 'Africa/Lagos'";
  run("insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department, created_at) "
      "values (727272, '" +
      org + "', 't1', 'FBC', 'lab', now()), (727272, '" + org + "', 't2', 'FBC', 'lab', " + midnight + "), (727272, '" +
      org + "', 't3', 'FBC', 'lab', " + midnight + " - interval '1 second'), (727272, '" + org +
      "', 't4', 'FBC', 'lab', " + month + " - interval '1 second')");
  // The first two tests are in this month whatever the date. The one a second before midnight is
  // too, unless today is the first, when midnight and the month's start coincide: so 3 on most
  // days and 2 on the first. The database works it out, by the same clock that dated the rows.
  const std::string month_tests = value("select 2 + (" + midnight + " - interval '1 second' >= " + month + ")::int");

  auto answer = as_owner(R"({"call":"overview"})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_THAT(answer.body,
              HasSubstr(R"({"reply":"overview","overview":{"clinics":2,"new_this_month":1,)"
                        R"("tests_today":2,"tests_month":)" +
                        month_tests + R"(,"needs":[{"org":")" + org + R"(","clinic":"Watch Lab","what":)"));
  const std::string overview = json_of(answer.body, "overview");
  // Three needs from PC-1 and three from PC-3; a seventh would come from a PC that should be
  // silent.
  EXPECT_EQ(column(overview, "needs", "org"), std::vector<std::string>(6, org));
  // The PCs come in the database's order; each one's needs in the fixed order.
  auto what = column(overview, "needs", "what");
  // Sorting on the first four letters ("PC-1", "PC-3") groups the PCs whatever order they came in.
  // The sort has to be stable, or the order of one PC's needs, which is checked next, would be
  // lost.
  std::stable_sort(what.begin(), what.end(),
                   [](const auto& a, const auto& b) { return a.substr(0, 4) < b.substr(0, 4); });
  // Minutes and hours are cut towards zero: -125 s is -2 minutes, 121 s is 2, and 180000 s is 50
  // hours.
  EXPECT_THAT(what, ElementsAre("PC-1 has not checked in for 24 hours", "PC-1's clock is -2 minutes off",
                                "PC-1 has 2047 MB of disk left", "PC-3's newest backup is 50 hours old",
                                "PC-3's clock is 2 minutes off", "PC-3 has 1001 changes not yet sent"));
}

TEST_F(ControlClinics, AuditPagesBackwardsAndFiltersAsTyped) {
  const std::string org = clinic("name, slug", "'Audit Lab', 'audit-lab'");
  // The owner's sign-in left rows of its own, older than these.
  const int earlier = std::stoi(value("select count(*) from public.zizo_cc_audit"));
  // The second page has to hold the 50 remaining rows and these earlier ones within its limit of
  // 100, so there must be few of them.
  ASSERT_LT(earlier, 50);
  // Each property of row n follows from a different divisor: the address from 2, the action from
  // 3, the clinic from 5. The rows a filter should return can then be worked out from n alone.
  run("insert into public.zizo_cc_audit (staff_email, action, organization_id, target, before, after) "
      "select case when n % 2 = 0 then 'Even@Ops.ng' else 'odd%ops@ops.ng' end, "
      "case when n % 3 = 0 then 'staff.add' when n % 3 = 1 then 'saved_reply.retire' else 'pcs.staff.x' end, "
      "case when n % 5 = 0 then '" +
      org +
      "'::uuid end, 't' || n, '{\"a\": [1, true]}', 'false' "
      "from generate_series(1, 150) n");
  // Row n has the id `base` + n. That holds only while the 150 ids are consecutive and nothing
  // else writes to the audit between the insert and this line.
  const std::string base = value("select max(id) - 150 from public.zizo_cc_audit");
  auto id = [&](int n) { return std::to_string(std::stoll(base) + n); };

  auto page = as_owner(R"({"call":"audit"})");
  auto ids = column(page.body, "rows", "id");
  ASSERT_EQ(ids.size(), 100u) << page.body;
  EXPECT_EQ(ids.front(), id(150));
  EXPECT_EQ(ids.back(), id(51));
  // `before` leaves out the id it is given, so passing the last id of a page gives the next one
  // with no row repeated or lost: after 51 comes 50.
  auto next = column(as_owner(R"({"call":"audit","before":)" + ids.back() + "}").body, "rows", "id");
  ASSERT_EQ(next.size(), 50u + static_cast<std::size_t>(earlier));
  EXPECT_EQ(next.front(), id(50));
  EXPECT_EQ(next[49], id(1));
  const std::string first = value("select min(id) from public.zizo_cc_audit");
  EXPECT_EQ(as_owner(R"({"call":"audit","before":)" + first + "}").body, R"({"reply":"audit","rows":[]})");

  // Empty texts are no filter; the address part is any case and keeps "%".
  EXPECT_EQ(as_owner(R"({"call":"audit","org":"","staff":"","action":""})").body, page.body);
  // Here "%" works as a wildcard, unlike in the clinic search: it matches the even rows too, whose
  // address has no "%" in it, and so gives the same page as no filter.
  EXPECT_EQ(as_owner(R"({"call":"audit","staff":"%"})").body, page.body);
  EXPECT_EQ(column(as_owner(R"({"call":"audit","staff":"EVEN@","before":)" + id(7) + "}").body, "rows", "id"),
            (std::vector<std::string>{id(6), id(4), id(2)}));
  EXPECT_EQ(column(as_owner(R"({"call":"audit","staff":"d%o","before":)" + id(6) + "}").body, "rows", "id"),
            (std::vector<std::string>{id(5), id(3), id(1)}));
  // The action filter matches from the start of the text. Rows 8, 5 and 2 hold "pcs.staff.x",
  // which contains "staff." further in, and must stay out. It also minds case, as the next check
  // shows.
  EXPECT_EQ(column(as_owner(R"({"call":"audit","action":"staff.","before":)" + id(10) + "}").body, "rows", "id"),
            (std::vector<std::string>{id(9), id(6), id(3)}));
  EXPECT_EQ(as_owner(R"({"call":"audit","action":"Staff."})").body, R"({"reply":"audit","rows":[]})");
  // Multiples of five below 16 are 15, 10 and 5, so three rows, each with the clinic's name looked
  // up from its id.
  EXPECT_EQ(
      column(as_owner(R"({"call":"audit","org":")" + org + R"(","before":)" + id(16) + "}").body, "rows", "clinic"),
      (std::vector<std::string>{"Audit Lab", "Audit Lab", "Audit Lab"}));

  // Row 1 is odd, leaves 1 when divided by 3 and is no multiple of 5, hence its address, action
  // and null clinic. `before` and `after` must come as JSON values, not as strings holding JSON.
  auto one = as_owner(R"({"call":"audit","before":)" + id(2) + "}");
  EXPECT_THAT(one.body, HasSubstr(R"(","staff":"odd%ops@ops.ng","action":"saved_reply.retire","org":null,)"
                                  R"("clinic":null,"target":"t1","before":{"a":[1,true]},"after":false,)"
                                  R"("reason":null,"ip":null})"));
  auto not_uuid = as_owner(R"({"call":"audit","org":"not-a-uuid"})");
  EXPECT_EQ(not_uuid.status, 500);
  EXPECT_EQ(not_uuid.body, kInternal);
}

class ControlResetMail : public ControlClinics {
 protected:
  // The cloud started again with a mail key and the fake as the service.
  void SetUp() override {
    ControlClinics::SetUp();
    if (HasFatalFailure()) return;
    // A folder takes one cloud at a time, so the first is let go before the next is started. The
    // secrets file is changed in between, for the new cloud to start with.
    cloud_.reset();
    auto path = root() / "secrets.json";
    std::stringstream saved;
    saved << std::ifstream(path).rdbuf();
    auto secrets = boost::json::parse(saved.str()).as_object();
    // The key is added to the object read from the file, so the other secrets stay as they were.
    secrets["brevo_key"] = "test-key";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the new cloud starts.
    std::ofstream(path, std::ios::trunc) << boost::json::serialize(secrets);
    cloud_ = copy("control", {{"OSTREL_MAIL_API_URL", api_.url("")}});
    ASSERT_TRUE(cloud_->healthy()) << cloud_->process().errors();
  }

  // Stands in for the mail service: it answers the one path with 201 and keeps the requests it
  // got, which the tests read to see what was mailed.
  testing::HttpFake api_{"POST", "/v3/smtp/email", 201, R"({"messageId":"<1@fake>"})"};
};

TEST_F(ControlResetMail, MailsAnAdministratorOnceTheCallCommitted) {
  const std::string org = make_clinic("x-lab", "X Lab", "admin@x.ng");
  run("with u as (insert into auth.users (id, email) values (gen_random_uuid(), 'lab@x.ng') returning id) "
      "insert into public.profiles (id, organization_id, role, email) select id, '" +
      org + "', 'lab', 'lab@x.ng' from u");
  const std::string other = make_clinic("y-lab", "Y Lab", "admin@y.ng");

  const std::string refused =
      R"({"code":"ControlRefused","detail":"That address is not an administrator at this clinic."})";
  // A member of staff who is no administrator, each clinic's administrator asked for at the other,
  // and a clinic that does not exist. All four get the same words, so the reply does not tell
  // which part was wrong.
  for (const auto& [id, email] :
       std::vector<std::pair<std::string, std::string>>{{org, "lab@x.ng"},
                                                        {org, "admin@y.ng"},
                                                        {other, "admin@x.ng"},
                                                        {"00000000-0000-4000-8000-000000000000", "admin@x.ng"}}) {
    auto answer = as_owner(R"({"call":"reset_clinic_password","org":")" + id + R"(","email":")" + email + R"("})");
    EXPECT_EQ(answer.status, 422) << email;
    EXPECT_EQ(answer.body, refused) << email;
  }
  EXPECT_EQ(value("select count(*) from public.zizo_cc_audit where action = 'clinic.password_reset'"), "0");
  auto not_uuid = as_owner(R"({"call":"reset_clinic_password","org":"not-a-uuid","email":"admin@x.ng"})");
  EXPECT_EQ(not_uuid.status, 500);
  EXPECT_EQ(not_uuid.body, kInternal);

  // A reset whose audit row cannot be written is rolled back, and mails nothing.
  run("with u as (insert into auth.users (id, email) values (gen_random_uuid(), 'boss@x.ng') returning id) "
      "insert into public.profiles (id, organization_id, role, email) select id, '" +
      org + "', 'admin', 'boss@x.ng' from u");
  run("revoke insert on public.zizo_cc_audit from service_role");
  auto failed = as_owner(R"({"call":"reset_clinic_password","org":")" + org + R"(","email":"boss@x.ng"})");
  run("grant insert on public.zizo_cc_audit to service_role");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, kInternal);

  auto done = as_owner(R"({"call":"reset_clinic_password","org":")" + org + R"(","email":" ADMIN@x.ng "})");
  EXPECT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.body, R"({"reply":"done"})");
  // Waits for the fake to have the mail, so the list copied next is not read too early.
  ASSERT_TRUE(api_.wait_for(1));
  const auto mails = api_.requests();
  ASSERT_EQ(mails.size(), 1u) << "nothing refused was mailed";
  EXPECT_THAT(mails.front().body, HasSubstr("admin@x.ng"));
  EXPECT_THAT(mails.front().body, Not(HasSubstr("boss@x.ng")));
  EXPECT_THAT(mails.front().body, HasSubstr("update-password"));
  EXPECT_EQ(value("select concat_ws('|', organization_id, target, before is null, after is null, reason is null) "
                  "from public.zizo_cc_audit where action = 'clinic.password_reset'"),
            org + "|ADMIN@x.ng|t|t|t");
  // Counted over all accounts: neither the refusals nor the reset that was rolled back may leave a
  // recovery code behind.
  EXPECT_EQ(value("select count(*) from auth.zizo_codes where kind = 'recovery'"), "1");
}

// A reset whose mail cannot be made after the commit is answered Internal: the
// operator is not told a mail is on its way, and the audit row of the reset
// stays.
TEST_F(ControlResetMail, AResetWhoseMailFailsIsInternalAndStaysAudited) {
  const std::string org = make_clinic("z-lab", "Z Lab", "admin@z.ng");
  // The audit row can be written but the mail's code cannot, so the call fails after its commit.
  // This is the reverse of the rolled-back reset above, where the audit row itself failed.
  run("revoke insert on auth.zizo_codes from service_role");
  auto failed = as_owner(R"({"call":"reset_clinic_password","org":")" + org + R"(","email":"admin@z.ng"})");
  run("grant insert on auth.zizo_codes to service_role");
  EXPECT_EQ(failed.status, 500) << failed.body;
  EXPECT_EQ(failed.body, kInternal);
  EXPECT_EQ(value("select count(*) from public.zizo_cc_audit where action = 'clinic.password_reset'"
                  " and target = 'admin@z.ng'"),
            "1");
  // No code was stored for the account, so no link could have been mailed that works.
  EXPECT_EQ(value("select count(*) from auth.zizo_codes c join auth.users u on u.id = c.user_id"
                  " where u.email = 'admin@z.ng'"),
            "0");
  EXPECT_TRUE(api_.requests().empty()) << "no mail left";
}

}  // namespace
}  // namespace zizo::cloud::test
