// A cloud's start works every visit's paid amount and status and every
// person's debt out once from their rows, and says how many it changed: a
// visit a since-deleted payment marked paid, and a visit of a fraction of a
// kobo from before bills were whole kobo, whose rule calls it paid. On the
// real zizo-cloud, over a database the version before left.

#include "sync_fixture.hpp"
#include "zizo/server/db/connection.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace zizo::cloud::test {
namespace {

using ::testing::HasSubstr;

// What the version before left: visit 31 marked paid by a payment deleted
// since, visit 32 billed ₦0.004 and unpaid, visit 33 paid by a payment its
// figures never took in, and their person owing nothing.
constexpr std::string_view kLeftBefore = R"sql(
  delete from public.zizo_schema_changes
   where name = '0547-every-visits-and-persons-figures-are-worked-out-once-from-their-rows.sql';
  insert into public.patient_profiles (id, organization_id, first_name, surname, mrn, outstanding_balance)
    values (11, '{0}', 'Ada', 'Obi', 'M-11', 0);
  insert into public.patients (id, organization_id, patient_profile_id, slip_number, first_name, surname, age, sex,
                               phone, total_amount, net_amount, paid_amount, payment_status)
    values (31, '{0}', 11, 'S-31', 'Ada', 'Obi', '30', 'F', '0803', 5000, 5000, 5000, 'paid'),
           (32, '{0}', 11, 'S-32', 'Ada', 'Obi', '30', 'F', '0803', 0.004, 0.004, 0, 'unpaid'),
           (33, '{0}', 11, 'S-33', 'Ada', 'Obi', '30', 'F', '0803', 2000, 2000, 0, 'unpaid');
  insert into public.visit_payments (id, organization_id, patient_id, amount, method, received_at, stage)
    values (gen_random_uuid(), '{0}', 33, 2000, 'transfer', now(), 'registration');
  update public.patients set paid_amount = 0, payment_status = 'unpaid', payment_method = 'cash' where id = 33;
  update public.patient_profiles set outstanding_balance = 0 where id = 11;
)sql";

class StartRecount : public SyncCloud {};

TEST_F(StartRecount, EveryVisitAndPersonIsWorkedOutOnceFromTheirRows) {
  auto ws = paired("Front desk");
  cloud_->process().interrupt();
  ASSERT_EQ(cloud_->process().wait(std::chrono::seconds(60)), 0) << cloud_->process().errors();
  auto connection = server::db::Connection::open(testing::cluster().conninfo(database_));
  ASSERT_TRUE(connection) << connection.error().message;
  auto left = connection->exec_script(fmt::format(kLeftBefore, ws.organization_id));
  ASSERT_TRUE(left) << left.error().message;

  cloud_ = copy("started-again");
  ASSERT_TRUE(cloud_->healthy()) << cloud_->process().errors();
  EXPECT_EQ(value("select string_agg(concat_ws(' ', id, paid_amount, payment_status, payment_method), ', '"
                  " order by id) from public.patients where id between 31 and 33"),
            "31 0 unpaid cash, 32 0 paid cash, 33 2000 paid transfer");
  EXPECT_EQ(value("select outstanding_balance from public.patient_profiles where id = 11"), "5000.00");
  EXPECT_THAT(cloud_->process().output() + cloud_->process().errors(),
              HasSubstr("worked out again from their rows: the figures of 3 visit(s), the debt of 1 person(s)"));
}

}  // namespace
}  // namespace zizo::cloud::test
