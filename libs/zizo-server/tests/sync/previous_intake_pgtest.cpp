// The previous release's cloud copy, started beside this one or again after
// a rollback, judges a push's money done once with its own statements (taken
// from its commit: tests/support/data/previous-release.txt) over this
// version's database: the new rows read before the writes, what they did
// again after. It still refuses what it refused, and lets stand cash its
// PCs could only delete.

#include "zizo/testing/migrated_db.hpp"
#include "zizo/testing/previous_release.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace zizo::server::sync {
namespace {

namespace sdb = server::db;

class IntakeDb : public testing::ClinicDb {
 public:
  IntakeDb() : ClinicDb(made().name, made().admin) {}

  // The previous release's statement that names `call`.
  static std::string statement_naming(std::string_view call) {
    const auto& release = testing::previous_release();
    EXPECT_TRUE(release) << release.error();
    if (!release) return {};
    for (const auto& statement : release->statements)
      if (statement.place.starts_with("libs/zizo-server/src/sync/") && statement.sql.find(call) != std::string::npos)
        return statement.sql;
    ADD_FAILURE() << "the previous release sends no statement naming " << call;
    return {};
  }

 private:
  static testing::MigratedDb& made() {
    static testing::MigratedDb db = [] {
      auto migrated = testing::cloud_migrated_db("previous_intake");
      EXPECT_TRUE(migrated) << (migrated ? "" : migrated.error());
      return std::move(*migrated);
    }();
    return db;
  }
};

TEST(PreviousIntake, RefusesWhatItRefusedAndLetsCashStand) {
  IntakeDb db;
  const auto new_rows = IntakeDb::statement_naming("zizo_sync_new_rows($1)");
  const auto done_elsewhere = IntakeDb::statement_naming("zizo_done_elsewhere($1)");
  ASSERT_FALSE(new_rows.empty() || done_elsewhere.empty());

  struct Case {
    const char* name;
    const char* table;
    const char* stored;  // a visit of ₦1,000, 41, with a cash payment of it, p1
    const char* pushed;  // the new row, n1
    const char* refused;
  };
  const Case kCases[] = {
      {"a payment taken back at two sites", "public.visit_payments",
       "insert into public.visit_payments (id, organization_id, patient_id, amount, method, received_at, stage,"
       " reverses_id) values ('{r1}', '{org}', 41, -1000, 'cash', now(), 'later', '{p1}')",
       "insert into public.visit_payments (id, organization_id, patient_id, amount, method, received_at, stage,"
       " reverses_id) values ('{n1}', '{org}', 41, -1000, 'cash', now(), 'later', '{p1}')",
       "public.visit_payments {{\"id\": \"{n1}\"}} its payment was taken back"},
      {"a write-off of a balance paid elsewhere", "public.write_offs", "select 1",
       "insert into public.write_offs (id, organization_id, patient_id, amount, category, reason, written_off_at)"
       " values ('{n1}', '{org}', 41, 1000, 'hardship', 'gone', now())",
       "public.write_offs {{\"id\": \"{n1}\"}} its visit's balance was settled"},
      // Its PCs take a refused payment back by deleting it: cash that crossed
      // a drawer stands, as that release's cloud let it stand.
      {"cash paying a balance paid elsewhere", "public.visit_payments", "select 1",
       "insert into public.visit_payments (id, organization_id, patient_id, amount, method, received_at, stage)"
       " values ('{n1}', '{org}', 41, 1000, 'cash', now(), 'registration')",
       ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto org = db.clinic();
    auto fill = [&](std::string_view text, const std::string& n1, const std::string& p1, const std::string& r1) {
      return fmt::format(fmt::runtime(text), fmt::arg("org", org), fmt::arg("n1", n1), fmt::arg("p1", p1),
                         fmt::arg("r1", r1));
    };
    auto n1 = db.new_uuid(), p1 = db.new_uuid(), r1 = db.new_uuid();
    auto lease = db.admin().acquire();
    ASSERT_TRUE(lease);
    auto& connection = **lease;
    ASSERT_TRUE(connection.exec_script(
        fill("insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
             " total_amount, net_amount) values (41, '{org}', 'S-41', 'Ada', 'Obi', '30', 'F', '0803', 1000, 1000);"
             "insert into public.visit_payments (id, organization_id, patient_id, amount, method, received_at, stage)"
             " values ('{p1}', '{org}', 41, 1000, 'cash', now(), 'registration');",
             n1, p1, r1)));
    auto stored = connection.exec_script(fill(c.stored, n1, p1, r1));
    ASSERT_TRUE(stored) << stored.error().message;
    // The previous intake's transaction: the service role in replica mode.
    ASSERT_TRUE(
        connection.exec_script("begin; set local role service_role; set local session_replication_role = replica;"));
    auto fresh = connection.query(new_rows, sdb::jsonb(fmt::format(R"({{"{}": ["{}"]}})", c.table, n1)));
    ASSERT_TRUE(fresh) << fresh.error().message;
    auto pushed = connection.exec_script(fill(c.pushed, n1, p1, r1));
    ASSERT_TRUE(pushed) << pushed.error().message;
    auto found = connection.query(done_elsewhere, sdb::jsonb(std::string(fresh->row(0).text(0))));
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->rows() == 0
                  ? std::string()
                  : fmt::format("{} {} {}", found->row(0).text(0), found->row(0).text(1), found->row(0).text(2)),
              fill(c.refused, n1, p1, r1));
    ASSERT_TRUE(
        connection.exec_script("rollback; delete from public.visit_payments where patient_id = 41;"
                               " delete from public.patients where id = 41;"));
  }
}

}  // namespace
}  // namespace zizo::server::sync
