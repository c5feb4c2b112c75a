// A cloud upgraded over the database the version before left, holding what
// that version let in: tests of no clinic (kept from before a test carried
// its clinic, or a PC's own test that "left" its clinic for none, naming
// another clinic's visit), and visit ids handed before blocks were kept,
// which every clinic's PC could land a new row under. On the real zizo-cloud,
// with two clinics made and paired as production makes them.

#include "sync_fixture.hpp"
#include "zizo/cloud/secrets.hpp"
#include "zizo/server/db/connection.hpp"
#include "zizo/server/desk/portal/session.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zizo::cloud::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class UpgradedCloud : public SyncCloud {
 protected:
  struct Clinic {
    Workstation ws;
    std::string member;
  };

  void SetUp() override {
    SyncCloud::SetUp();
    if (HasFatalFailure()) return;
    a_ = clinic(admin_token_);
    auto made = cloud_->send(json_post(
        "/auth/v1/workspace", R"({"organization":{"name":"Other Lab","slug":"other-lab"},)"
                              R"("admin":{"full_name":"C D","email":"admin@other.ng","password":"long-enough"}})"));
    ASSERT_EQ(made.status, 200) << made.body;
    b_ = clinic(text_member(made.body, "access_token"));
  }

  // A PC paired by the clinic's administrator, with no ids handed by hand:
  // the clinic holds the ids its blocks (and the upgrade) give it alone.
  Clinic clinic(const std::string& admin) {
    auto reply = pair(R"({"name":"Front desk"})", admin);
    EXPECT_EQ(reply.status, 200) << reply.body;
    Workstation ws{text_member(reply.body, "workstation_id"), text_member(reply.body, "organization_id"),
                   text_member(reply.body, "token")};
    auto member = value("select id::text from public.profiles where organization_id = '" + ws.organization_id + "'");
    return {std::move(ws), std::move(member)};
  }

  // The cloud stopped, and its database as the version before this one left
  // it: the changes that version did not know forgotten, what they made that
  // `script` needs undone, and `script` (run as the superuser, the sync's
  // writes in replica mode as it writes them) holding what it let in. Then
  // the cloud started again, which takes the later changes.
  void upgraded_after(const std::string& script) {
    cloud_->process().interrupt();
    ASSERT_EQ(cloud_->process().wait(std::chrono::seconds(60)), 0) << cloud_->process().errors();
    auto connection = server::db::Connection::open(testing::cluster().conninfo(database_));
    ASSERT_TRUE(connection) << connection.error().message;
    auto done = connection->exec_script(
        "delete from public.zizo_schema_changes where name >= '0510';\n"
        "alter table public.patient_tests alter column organization_id drop not null;\n" +
        script);
    ASSERT_TRUE(done) << done.error().message;
    cloud_ = copy("upgraded");
    ASSERT_TRUE(cloud_->healthy()) << cloud_->process().errors();
  }

  std::string visit(const Clinic& clinic, std::int64_t id, std::string_view uuid = {}) {
    return fmt::format(
        R"({{"table":"public.patients","key":{{"id":{0}}},"row":{{"id":{0},"organization_id":"{1}",)"
        R"({2}"slip_number":"S-{0}","first_name":"Ada","surname":"Obi","age":"30","sex":"F","phone":"0803"}}}})",
        id, clinic.ws.organization_id, uuid.empty() ? std::string() : R"("uuid":")" + std::string(uuid) + R"(",)");
  }
  std::string push(const Clinic& clinic, const std::string& change) {
    auto reply = send(clinic.ws, "/push", R"({"changes":[)" + change + "]}");
    return std::to_string(reply.status) + " " + reply.body;
  }

  Clinic a_;
  Clinic b_;
};

// The ids handed before blocks were kept are a clinic's only where its rows
// hold them one after another: a gap between two of its rows may be a block
// another clinic's PC holds unused, whose visits land there under their own
// numbers. Where no row tells whose an id is, the first row to land holds
// it, and the clinic that made its own visit under it later is refused and
// told to give it a new id, never refused for good; a row naming a visit
// that exists nowhere there is refused, so that it never names another
// clinic's visit landing later.
TEST_F(UpgradedCloud, IdsHandedBeforeBlocksWereKeptAreAClinicsOnlyWhereItsRowsHoldThem) {
  upgraded_after(fmt::format(
      "insert into public.zizo_numbers_handed (organization_id, entity, first_id, last_id)"
      " values (null, 'patients', 1, 999), (null, 'patient_profiles', 1, 999);\n"
      "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone)"
      " select n, '{0}', 'S-' || n, 'Ada', 'Obi', '30', 'F', '0803' from unnest(array[100, 101, 102, 300]) n;\n"
      "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone)"
      " values (600, '{1}', 'S-600', 'Eze', 'Obi', '30', 'F', '0803');\n",
      a_.ws.organization_id, b_.ws.organization_id));
  EXPECT_EQ(
      value("select string_agg(concat_ws(' ', coalesce(organization_id::text, 'every'), first_id, last_id),"
            " ', ' order by first_id) from public.zizo_numbers_handed where entity = 'patients'"),
      fmt::format("every 1 99, {0} 100 102, every 103 299, {0} 300 300, every 301 599, {1} 600 600, every 601 999",
                  a_.ws.organization_id, b_.ws.organization_id));

  // B's PC held the block between A's rows: its visits land as they are.
  EXPECT_EQ(push(b_, visit(b_, 150)), R"(200 {"applied":1})");
  const std::string kTold = R"("details":"number_taken")";
  auto among_a = push(b_, visit(b_, 101));
  EXPECT_THAT(among_a, ::testing::StartsWith("422 "));
  EXPECT_THAT(among_a, HasSubstr(kTold));

  // A row of A naming a visit that exists nowhere among those ids is
  // refused: B's visit may land there later.
  auto naming = fmt::format(
      R"({{"table":"public.visit_payments","key":{{"id":"{0}"}},"row":{{"id":"{0}","organization_id":"{1}",)"
      R"("patient_id":200,"amount":100,"method":"cash","received_at":"2026-03-01T10:00:00Z","stage":"later"}}}})",
      value("select gen_random_uuid()::text"), a_.ws.organization_id);
  EXPECT_THAT(push(a_, naming),
              HasSubstr("patient_id names a row that exists nowhere, by a number not handed to this clinic"));
  EXPECT_EQ(push(b_, visit(b_, 200)), R"(200 {"applied":1})");
  EXPECT_EQ(count("public.visit_payments where patient_id = 200"), "0");

  // Between A's rows and B's no row tells whose 400 is: A's lands first.
  ASSERT_EQ(push(a_, visit(a_, 400)), R"(200 {"applied":1})");
  const auto b_uuid = value("select gen_random_uuid()::text");
  auto second = push(b_, visit(b_, 400, b_uuid));
  EXPECT_THAT(second, ::testing::StartsWith("422 "));
  EXPECT_THAT(second, HasSubstr("that key is another clinic's row"));
  EXPECT_THAT(second, HasSubstr(kTold));
  EXPECT_EQ(value("select organization_id::text from public.patients where id = 400"), a_.ws.organization_id);

  // What each PC is told when it asks which of its numbers other rows hold.
  auto asked = send(b_.ws, "/numbers",
                    fmt::format(R"({{"rows":[{{"table":"public.patients","row":{{"id":400,"uuid":"{}"}}}},)"
                                R"({{"table":"public.patients","row":{{"id":130}}}}]}})",
                                b_uuid));
  EXPECT_EQ(asked.status, 200) << asked.body;
  EXPECT_EQ(asked.body, R"({"taken":[{"table":"public.patients","key":{"id":400},"column":"id"}]})");
  auto a_asked = send(a_.ws, "/numbers", R"({"rows":[{"table":"public.patients","row":{"id":600}}]})");
  EXPECT_EQ(a_asked.body, R"({"taken":[{"table":"public.patients","key":{"id":600},"column":"id"}]})");

  EXPECT_EQ(push(b_, visit(b_, 130)), R"(200 {"applied":1})");
}

// Each test of no clinic takes its visit's clinic once, unless nothing says
// it is that clinic's (its visit gone, or the change log showing it as
// another clinic's row): such a row is set aside whole, shows in none of the
// visit's clinic's portal pages, documents or recalls, and holds back none
// of its messages; and no test is of no clinic again.
TEST_F(UpgradedCloud, ATestOfNoClinicTakesItsVisitsClinicOrIsSetAsideAndShowsNowhere) {
  const std::string email = "ada.obi@example.ng";
  upgraded_after(fmt::format(R"sql(
    insert into public.whatsapp_accounts (organization_id, waba_id, phone_number_id) values ('{0}', 'waba', 'n-b');
    insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone, email)
      values (2001, '{0}', 'S-2001', 'Ada', 'Obi', '30', 'F', '08031234567', '{2}'),
             (1001, '{1}', 'S-1001', 'Eze', 'Obi', '30', 'F', '0803', null);
    insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department, status)
      values (2001, '{0}', 'FBC', 'Full blood count', 'lab', 'pending');
    insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department, status,
                                      completed_at)
      values (2001, null, 'MP', 'Malaria parasite', 'lab', 'completed', now() - interval '1 day');
    begin;
    set local session_replication_role = replica;
    insert into public.patient_tests (id, patient_id, organization_id, test_id, test_name, department, status)
      values ('00000000-0000-4000-8000-00000000f001', 1001, '{1}', 'HIV', 'HIV 1/2 Antibody', 'lab', 'pending'),
             ('00000000-0000-4000-8000-00000000f002', 1001, '{1}', 'LIPID', 'Lipid profile', 'lab', 'pending'),
             ('00000000-0000-4000-8000-00000000f003', 9999, '{1}', 'U', 'Urinalysis', 'lab', 'pending');
    update public.patient_tests
       set organization_id = null, patient_id = case id when '00000000-0000-4000-8000-00000000f003' then 9999 else 2001 end
     where id in ('00000000-0000-4000-8000-00000000f001', '00000000-0000-4000-8000-00000000f002',
                  '00000000-0000-4000-8000-00000000f003');
    update public.patient_tests
       set status = 'completed', results = '[{{"parameter":"HIV 1/2","result":"Reactive","flag":"H"}}]',
           completed_by = 'Dr Forged', completed_at = now() - interval '200 days'
     where id = '00000000-0000-4000-8000-00000000f001';
    commit;
  )sql",
                             b_.ws.organization_id, a_.ws.organization_id, email));
  // The patient's portal: the history and the visit's report.
  auto secrets = load_secrets(root() / "secrets.json", false);
  ASSERT_TRUE(secrets) << secrets.error();
  auto session = server::desk::portal::sign_email_session_token(secrets->signing_key, email);
  ASSERT_TRUE(session);
  auto history = cloud_->send(json_post(
      "/api/v1/query", R"({"query":"portal","portal":{"portal_query":"history","token":")" + *session + R"("}})"));
  ASSERT_EQ(history.status, 200) << history.body;
  EXPECT_THAT(history.body, HasSubstr("Malaria parasite"));
  auto report =
      cloud_->send(json_post("/api/v1/query", R"({"query":"portal","portal":{"portal_query":"visit","token":")" +
                                                  *session + R"(","visit_id":2001,"unlock":null}})"));
  ASSERT_EQ(report.status, 200) << report.body;
  EXPECT_THAT(report.body, HasSubstr("Malaria parasite"));
  for (const auto& [page, body] : {std::pair{"history", history.body}, std::pair{"report", report.body}}) {
    for (std::string_view forged : {"HIV", "Lipid", "Forged", "Urinalysis"})
      EXPECT_THAT(body, Not(HasSubstr(std::string(forged)))) << page;
  }

  // The clinic's recalls and its "report ready" message.
  EXPECT_EQ(value(fmt::format("select count(*) from public.whatsapp_recalls_due('{}',"
                              " '[{{\"key\":\"hiv\",\"pattern\":\"hiv\",\"days\":180}}]', 30)",
                              b_.ws.organization_id)),
            "0");
  run("update public.patient_tests set status = 'completed', completed_at = now()"
      " where patient_id = 2001 and test_name = 'Full blood count'");
  EXPECT_EQ(value("select string_agg(kind || ' ' || dedupe_key, ', ') from public.whatsapp_events"
                  " where organization_id = '" +
                  b_.ws.organization_id + "'"),
            "visit_completed visit:2001");

  // What the start did, and said.
  EXPECT_THAT(cloud_->process().output() + cloud_->process().errors(),
              HasSubstr("tests of no clinic: 1 took their visit's clinic, 3 that nothing showed to be their visit's "
                        "were set aside in public.zizo_rows_of_no_clinic"));
  EXPECT_EQ(value("select string_agg(row ->> 'test_name' || ': ' || why, ', ' order by row ->> 'test_name')"
                  " from public.zizo_rows_of_no_clinic"),
            "HIV 1/2 Antibody: a test of no clinic the change log shows as another clinic's than its visit's,"
            " Lipid profile: a test of no clinic the change log shows as another clinic's than its visit's,"
            " Urinalysis: a test of no clinic whose visit is gone");
  EXPECT_EQ(value("select string_agg(test_name || ' ' || organization_id, ', ' order by test_name)"
                  " from public.patient_tests where patient_id = 2001"),
            fmt::format("Full blood count {0}, Malaria parasite {0}", b_.ws.organization_id));
  EXPECT_EQ(value("select attnotnull from pg_attribute"
                  " where attrelid = 'public.patient_tests'::regclass and attname = 'organization_id'"),
            "t");
}

}  // namespace
}  // namespace zizo::cloud::test
