// A cloud's start works every visit's paid amount and status and every
// person's debt out once from their rows, and says how many it changed: a
// visit a since-deleted payment marked paid, and a visit of a fraction of a
// kobo from before bills were whole kobo, whose rule calls it paid. What it
// changed the clinic reads in its audit; a figure no column carries (each
// payment and debt within range, their sum past it) is set aside and said,
// and the start comes up. On the real zizo-cloud, over a database the
// version before left.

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
// figures never took in, and their person owing nothing; person 12 owing
// nothing on two visits of ₦50,000,000,000,000,000 each, and visit 36 paid
// twice ₦60,000,000,000,000,000 (a column carries up to ₦92,233,720,368,547,758.07).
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
  insert into public.patient_profiles (id, organization_id, first_name, surname, mrn, outstanding_balance)
    values (12, '{0}', 'Eze', 'Obi', 'M-12', 0);
  insert into public.patients (id, organization_id, patient_profile_id, slip_number, first_name, surname, age, sex,
                               phone, total_amount, net_amount, paid_amount, payment_status)
    values (34, '{0}', 12, 'S-34', 'Eze', 'Obi', '30', 'M', '0803', 5e16, 5e16, 0, 'unpaid'),
           (35, '{0}', 12, 'S-35', 'Eze', 'Obi', '30', 'M', '0803', 5e16, 5e16, 0, 'unpaid'),
           (36, '{0}', null, 'S-36', 'Eze', 'Obi', '30', 'M', '0803', 9e16, 9e16, 6e16, 'partial');
  insert into public.visit_payments (id, organization_id, patient_id, amount, method, received_at, stage)
    values (gen_random_uuid(), '{0}', 36, 6e16, 'transfer', now(), 'registration'),
           (gen_random_uuid(), '{0}', 36, 6e16, 'transfer', now(), 'later');
  update public.patients set paid_amount = 6e16, payment_status = 'partial' where id = 36;
)sql";

class StartRecount : public SyncCloud {};

TEST_F(StartRecount, EveryVisitAndPersonIsWorkedOutOnceFromTheirRowsAndWhatNoColumnCarriesIsSetAside) {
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
  const auto said = cloud_->process().output() + cloud_->process().errors();
  EXPECT_THAT(said, HasSubstr("worked out again from their rows: the figures of 3 visit(s), the debt of 1 person(s)"));
  EXPECT_THAT(said, HasSubstr("figures no reader can carry, not written, set aside in zizo_amounts_set_aside:"
                              " of 1 visit(s), 1 person(s)"));
  EXPECT_EQ(value("select string_agg(concat_ws(' ', table_name, row_key, column_name, amount), ', '"
                  " order by table_name) from public.zizo_amounts_set_aside"),
            R"(public.patient_profiles {"id": 12} outstanding_balance 100000000000000000.00, )"
            R"(public.patients {"id": 36} paid_amount 120000000000000000)");
  EXPECT_EQ(value("select paid_amount || ' ' || payment_status from public.patients where id = 36"),
            "60000000000000000 partial");
  EXPECT_EQ(value("select outstanding_balance from public.patient_profiles where id = 12"), "0");

  // What the start changed, each with its figures before, in the clinic's
  // audit as its desks read it.
  auto audit = cloud_->send(json_post("/api/v1/query",
                                      R"({"query":"records","records":{"records_query":"audit","filter":)"
                                      R"({"since":null,"action":"figures.recounted","limit":100}}})",
                                      admin_token_));
  ASSERT_EQ(audit.status, 200) << audit.body;
  for (std::string_view seen : {"S-31", "S-32", "S-33", "M-11", "worked out again the figures of"})
    EXPECT_THAT(audit.body, HasSubstr(std::string(seen))) << audit.body;
  EXPECT_EQ(value("select string_agg(concat_ws(' ', entity_type, entity_id, before ->> 'paid_amount',"
                  " before ->> 'payment_status', before ->> 'outstanding_balance'), ', ' order by entity_type,"
                  " entity_id) from public.audit_log where action = 'figures.recounted'"),
            "person 11 0, visit 31 5000 paid, visit 32 0 unpaid, visit 33 0 unpaid");
}

}  // namespace
}  // namespace zizo::cloud::test
