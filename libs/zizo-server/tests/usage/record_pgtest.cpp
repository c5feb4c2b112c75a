// The cloud's request counts as the control centre reads them: per clinic
// and Africa/Lagos day in zizo_cc_usage, desk requests through the caller's
// profile, written by the server's own login in the service role.

#include "zizo/server/usage/record.hpp"

#include "zizo/server/spawn.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/migrated_db.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

namespace zizo::server::usage {
namespace {

class UsageDb : public testing::ClinicDb {
 public:
  // Made on first use and shared by the tests of this program, so each test makes its own clinics
  // to keep its counts apart from the others'.
  static UsageDb& shared() {
    static std::unique_ptr<UsageDb> db = [] {
      auto made = testing::migrated_db("usage");
      if (!made) fail(made.error());
      return std::unique_ptr<UsageDb>(new UsageDb(std::move(made->name), std::move(made->admin)));
    }();
    return *db;
  }

  // The server's login, as the cloud's API pool has it.
  std::shared_ptr<db::Pool> api_pool() {
    return db::Pool::open(testing::cluster().conninfo(name()) + " user=zizo_api", {.max_connections = 2}).value();
  }

  // Gives the count and whether the row's day is today in Lagos, as in "6|true"; a clinic with
  // nothing recorded reads "<no row>".
  std::string requests(const std::string& clinic) {
    return value(
        "select requests || '|' || (day = (now() at time zone 'Africa/Lagos')::date) from public.zizo_cc_usage "
        "where organization_id = $1",
        db::uuid(clinic));
  }

 private:
  using ClinicDb::ClinicDb;
};

void count(const ClinicRequestCounter& counter, CounterTable table, const std::string& id, int times) {
  for (int i = 0; i < times; ++i) counter.count_clinic_request(table, id);
}

TEST(UsageRecord, AddsDeskRequestsToTheCallersClinicAndSyncRequestsToTheirs) {
  auto& db = UsageDb::shared();
  auto pool = db.api_pool();
  auto a = db.clinic("A");
  auto b = db.clinic("B");
  auto user = db.member(a);
  auto shouted = user;
  // PostgreSQL reads a UUID in either case, so both texts name one profile, though the counter
  // holds them as two keys whose counts must be added up. The lambda takes unsigned char because
  // toupper is undefined for negative values.
  std::transform(shouted.begin(), shouted.end(), shouted.begin(), [](unsigned char c) { return std::toupper(c); });
  ClinicRequestCounter counter;
  count(counter, CounterTable::Desk, user, 3);
  count(counter, CounterTable::Desk, shouted, 1);        // the same user, kept under another text
  count(counter, CounterTable::Desk, db.new_uuid(), 5);  // nobody's profile: no clinic to count for
  count(counter, CounterTable::Sync, a, 2);
  // Braces are another spelling PostgreSQL accepts for a UUID, so this must land on B's row.
  count(counter, CounterTable::Sync, "{" + b + "}", 1);

  ASSERT_TRUE(record_usage(*pool, counter));
  // 3 and 1 desk requests through the user's profile plus 2 sync requests make 6; the 5 of the
  // unknown user are dropped without failing the call.
  EXPECT_EQ(db.requests(a), "6|true");
  EXPECT_EQ(db.requests(b), "1|true");
  EXPECT_TRUE(counter.take().empty()) << "taken and emptied";

  // Later counts add to the day's row, and stop at the largest count.
  count(counter, CounterTable::Sync, a, 1);
  // Sets B to 7 below the largest bigint, so the 10 added next would overflow. The sum must stop
  // at 9223372036854775807, and A's count in the same call must still be written.
  ASSERT_TRUE(
      db.sql("update public.zizo_cc_usage set requests = 9223372036854775800 where organization_id = $1", db::uuid(b)));
  count(counter, CounterTable::Sync, b, 10);
  ASSERT_TRUE(record_usage(*pool, counter));
  EXPECT_EQ(db.requests(a), "7|true");
  EXPECT_EQ(db.requests(b), "9223372036854775807|true");
}

TEST(UsageRecord, CountsThatCannotBeWrittenWaitForTheNextTry) {
  auto& db = UsageDb::shared();
  auto pool = db.api_pool();
  auto clinic = db.clinic();
  ClinicRequestCounter counter;
  count(counter, CounterTable::Sync, clinic, 4);
  ASSERT_TRUE(db.sql("revoke insert on public.zizo_cc_usage from service_role"));
  // The result is kept and checked only after the grant is back, because the other tests write to
  // the same database.
  auto refused = record_usage(*pool, counter);
  ASSERT_TRUE(db.sql("grant insert on public.zizo_cc_usage to service_role"));
  EXPECT_FALSE(refused);
  EXPECT_EQ(db.requests(clinic), "<no row>");
  count(counter, CounterTable::Sync, clinic, 1);
  ASSERT_TRUE(record_usage(*pool, counter));
  // The 4 refused counts stayed in the counter and went in with the new one: 4 + 1 = 5.
  EXPECT_EQ(db.requests(clinic), "5|true");
}

TEST(UsageRecord, TheTaskRecordsAtEveryInterval) {
  auto& db = UsageDb::shared();
  auto clinic = db.clinic();
  Runtime runtime;
  auto state = std::make_shared<AppState>();
  state->pool = db.api_pool();
  state->clinic_requests = std::make_shared<ClinicRequestCounter>();
  state->runtime = &runtime;
  spawn_logged(io_context(runtime).get_executor(), record_usage_every(state, std::chrono::milliseconds(20)),
               "usage recorder");
  count(*state->clinic_requests, CounterTable::Sync, clinic, 2);
  EXPECT_TRUE(testing::eventually([&] { return db.requests(clinic) == "2|true"; }));
  // Counted only after the first 2 were seen in the table, so reaching 3 takes another round of
  // the task, not just its first.
  count(*state->clinic_requests, CounterTable::Sync, clinic, 1);
  EXPECT_TRUE(testing::eventually([&] { return db.requests(clinic) == "3|true"; }));
  // The task repeats until the runtime stops; joining before the return keeps it from running on
  // while the test's locals are destroyed.
  runtime.stop();
  runtime.join();
}

}  // namespace
}  // namespace zizo::server::usage
