// A PC's visit under an id another clinic's PC took first, with the real
// cloud: an id of a block handed before the cloud kept blocks, where no row
// at the cloud tells whose it is. The visit lands under a new id, told, and
// is never parked for good; a new id comes from a block the cloud hands for
// it, never from the block the refused one came from.

#include "sync_client.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/workstation/sync/copy.hpp"
#include "zizo/workstation/sync/push.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <vector>

namespace zizo::workstation::sync_test {
namespace {

class NumberTaken : public CloudSuite {
 protected:
  // "more", "done" or the error text, once the PC's log reads to its end.
  static std::string pushed(SyncDb& pc, const cloud::CloudClient& client) {
    EXPECT_TRUE(zizo::testing::eventually([&] {
      return pc.value(
                 "select coalesce(max(tx) < pg_snapshot_xmin(pg_current_snapshot()), true)::text"
                 " from public.zizo_sync_log") == "true";
    }));
    auto done = sync::push_changes(pc.admin(), client);
    return done ? (*done ? "more" : "done") : done.error().text();
  }

  // W1 holds its clinic's copy, and the cloud another clinic, whose id this
  // gives.
  std::string copied_beside_another_clinic(const cloud::CloudClient& client) {
    if (auto copied = sync::copy_clinic(w1_->admin(), client); !copied) ADD_FAILURE() << copied.error().text();
    EXPECT_TRUE(sync::sync_state_set(w1_->admin(), "organization_id", clinic_.organization_id));
    return cloud_value(
        "insert into public.organizations (name, slug) values ('Other', 'other-' || gen_random_uuid()) returning id");
  }
};

// The cloud refuses the visit and says its number is taken; the PC gives it
// and the test naming it a new id of its own blocks, keeps the old one in
// the clinic's audit, and the next push lands both as the clinic's, the
// other clinic's row standing under the old id.
TEST_F(NumberTaken, AVisitUnderAnIdAnotherClinicTookFirstLandsUnderANewOne) {
  auto one = pc1();
  const auto other = copied_beside_another_clinic(one);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(cloud_value("insert into public.zizo_numbers_handed (organization_id, entity, first_id, last_id)"
                        " values (null, 'patients', 5000, 5999) returning first_id"),
            "5000");
  ASSERT_EQ(cloud_value("insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex,"
                        " phone) values (5000, $1, 'X-5000', 'Eze', 'Obi', '30', 'F', '0803') returning id",
                        sdb::uuid(other)),
            "5000");
  ASSERT_TRUE(
      w1_->sql("insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex,"
               " phone, net_amount, total_amount, paid_amount, payment_status)"
               " values (5000, $1, 'S-5000', 'Ada', 'Obi', '30', 'F', '0803', 0, 0, 0, 'paid')",
               sdb::uuid(clinic_.organization_id)));
  ASSERT_TRUE(
      w1_->sql("insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department)"
               " values (5000, $1, 'FBC', 'Full blood count', 'lab')",
               sdb::uuid(clinic_.organization_id)));

  EXPECT_EQ(pushed(*w1_, one), "more");
  const auto renumbered = w1_->value("select id::text from public.patients where slip_number = 'S-5000'");
  EXPECT_NE(renumbered, "5000");
  EXPECT_EQ(w1_->value("select concat_ws(' ', action, entity_type, entity_id, before, after) from public.audit_log"
                       " where action = 'sync.renumbered'"),
            fmt::format(R"(sync.renumbered visit {0} {{"id": "5000"}} {{"id": "{0}"}})", renumbered));
  EXPECT_EQ(w1_->value("select patient_id::text from public.patient_tests"), renumbered);
  EXPECT_EQ(w1_->value("select count(*) from public.zizo_sync_parked"), "0");

  EXPECT_EQ(pushed(*w1_, one), "done");
  EXPECT_EQ(cloud_value("select organization_id::text || ' ' || slip_number from public.patients where id = $1::bigint",
                        renumbered),
            clinic_.organization_id + " S-5000");
  EXPECT_EQ(cloud_value("select count(*) from public.patient_tests where patient_id = $1::bigint", renumbered), "1");
  EXPECT_EQ(cloud_value("select organization_id::text || ' ' || slip_number from public.patients where id = 5000"),
            other + " X-5000");
  EXPECT_EQ(w1_->value("select count(*) from public.zizo_sync_parked"), "0");
}

// A block this PC held from before the cloud kept blocks, which the cloud
// holds as another clinic's: the visits the desk numbered from it are
// refused, given ids of a block the cloud hands then, and land at the next
// push; the block is given up, so no later visit takes a number from it.
TEST_F(NumberTaken, VisitsNumberedFromABlockAnotherClinicHoldsAreRenumberedOnceFromANewBlock) {
  auto one = pc1();
  const auto other = copied_beside_another_clinic(one);
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(cloud_value("insert into public.zizo_numbers_handed (organization_id, entity, first_id, last_id)"
                        " values ($1, 'patients', 90000000, 90000499) returning first_id",
                        sdb::uuid(other)),
            "90000000");
  ASSERT_TRUE(w1_->sql("delete from public.zizo_id_blocks where entity = 'patients'"));
  ASSERT_TRUE(
      w1_->sql("insert into public.zizo_id_blocks (entity, next_id, last_id)"
               " values ('patients', 90000000, 90000499)"));
  for (std::string_view slip : {"S-A", "S-B"})
    ASSERT_TRUE(
        w1_->sql("insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex,"
                 " phone, net_amount, total_amount, paid_amount, payment_status)"
                 " values (public.zizo_take_ids('patients', 1), $1, $2, 'Ada', 'Obi', '30', 'F', '0803', 0, 0,"
                 " 0, 'paid')",
                 sdb::uuid(clinic_.organization_id), std::string(slip)));

  std::vector<std::string> rounds;
  while (rounds.size() < 4 && (rounds.empty() || rounds.back() == "more")) rounds.push_back(pushed(*w1_, one));
  EXPECT_EQ(rounds, (std::vector<std::string>{"more", "done"}));
  EXPECT_EQ(w1_->value("select count(*) from public.audit_log where action = 'sync.renumbered'"), "2");
  EXPECT_EQ(w1_->value("select count(*) from public.patients where id between 90000000 and 90000499"), "0");
  EXPECT_EQ(w1_->value("select count(*) from public.zizo_id_blocks where last_id = 90000499"), "0");
  EXPECT_EQ(cloud_value("select string_agg(slip_number, ' ' order by slip_number) from public.patients"
                        " where organization_id = $1 and id not between 90000000 and 90000499"
                        " and slip_number like 'S-_'",
                        sdb::uuid(clinic_.organization_id)),
            "S-A S-B");
  EXPECT_EQ(w1_->value("select count(*) from public.zizo_sync_parked"), "0");
}

}  // namespace
}  // namespace zizo::workstation::sync_test
