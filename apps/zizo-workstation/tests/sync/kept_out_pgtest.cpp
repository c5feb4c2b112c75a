// A real PC and the real cloud: a change one side refuses for good is kept
// out and shown, and never stops the changes after it; a change that only
// met a failure of the moment at the cloud is sent again until it arrives.

#include "one_station.hpp"

#include <future>

namespace zizo::workstation::sync_test {
namespace {

using namespace std::chrono_literals;

class KeptOut : public OneStation {
 protected:
  // A slip number reaches the PC and the cloud by two roads at once (here
  // each database's own writer), while a pull's reply is on its way.
  void slip_clash(std::string_view local_id, std::string_view cloud_id, std::string_view slip) {
    to_cloud_1_->arm("/sync/v1/pull", ReplyProxy::Action::Hold);
    ASSERT_TRUE(to_cloud_1_->wait_held()) << w1_pc_.output();
    ASSERT_EQ(pc_value(kVisit, std::string(local_id), clinic(), std::string(slip), "Local"), "<no row>");
    ASSERT_EQ(cloud_value(kVisit, std::string(cloud_id), clinic(), std::string(slip), "Cloud"), "<no row>");
    to_cloud_1_->release();
  }
};

// Each side keeps its own patient under the slip number.
TEST_F(KeptOut, ASlipClashIsSetAsideAndALaterCloudChangeStillArrives) {
  serving();
  slip_clash("71000001", "71000002", "CLASH-1");
  if (HasFatalFailure()) return;
  cloud_value(kVisit, "71000003", clinic(), "LATER-1", "Later");

  EXPECT_TRUE(zizo::testing::eventually([&] {
    return pc_value("select first_name from public.patients where id = 71000003") == "Later";
  })) << w1_pc_.output();
  EXPECT_EQ(pc_value("select string_agg(id || ' ' || first_name, ',') from public.patients where slip_number = "
                     "'CLASH-1'"),
            "71000001 Local");
  EXPECT_EQ(pc_value("select table_name || ' ' || key::text || ' ' || (row ->> 'first_name') || ' ' ||"
                     " (message like 'sync: duplicate key value violates unique constraint%') from"
                     " public.zizo_sync_set_aside"),
            "public.patients {\"id\": 71000002} Cloud true");
  EXPECT_EQ(pc_value("select table_name || ' ' || key::text from public.zizo_sync_parked"),
            "public.patients {\"id\": 71000001}")
      << "the cloud refuses the PC's patient in its turn";
  // The PC says so once its page is committed, so the line may follow the rows.
  EXPECT_TRUE(zizo::testing::eventually([&] {
    return w1_pc_.count(
               "warning zizo_workstation::sync: sync: set aside public.patients {\"id\":71000002}: sync: "
               "duplicate key value violates unique constraint") == 1;
  })) << w1_pc_.output();
  EXPECT_TRUE(zizo::testing::eventually([&] {
    auto now = status();
    return now.find(R"("last_error":null)") != std::string::npos &&
           now.find(R"("set_aside":1,"parked":1)") != std::string::npos;
  })) << status();
}

// Once the desk gives its patient another slip number and that reaches the
// cloud, the cloud's patient set aside is written in the next round, and
// nothing is counted as kept out any longer.
TEST_F(KeptOut, ASlipClashSetAsideIsWrittenOnceTheClashIsGone) {
  serving();
  slip_clash("71000021", "71000022", "CLASH-2");
  if (HasFatalFailure()) return;
  auto kept_out = [&] { return status().find(R"("set_aside":1,"parked":1)") != std::string::npos; };
  ASSERT_TRUE(zizo::testing::eventually(kept_out)) << status() << w1_pc_.output();

  ASSERT_EQ(pc_value("update public.patients set slip_number = 'CLASH-2B' where id = 71000021"), "<no row>");
  auto cloud_patient = [&] { return pc_value("select slip_number from public.patients where id = 71000022"); };
  EXPECT_TRUE(zizo::testing::eventually([&] { return cloud_patient() == "CLASH-2"; }))
      << cloud_patient() << w1_pc_.output();
  EXPECT_EQ(cloud_value("select slip_number from public.patients where id = 71000021"), "CLASH-2B");
  EXPECT_TRUE(zizo::testing::eventually([&] {
    return status().find(R"("set_aside":0,"parked":0)") != std::string::npos;
  })) << status();
  EXPECT_EQ(pc_value("select (select count(*) from public.zizo_sync_set_aside) + (select count(*) from"
                     " public.zizo_sync_parked)"),
            "0");
}

// The cloud's apply of W1's one change waits for the patient's row, which one
// transaction holds; another waits behind it for the same row while it keeps
// the change log closed to writers. Once the first lets go, the apply takes
// the row and waits to log it: a deadlock, which the apply's side finds (the
// other waits without looking for one).
TEST_F(KeptOut, APushThatMeetsADeadlockAtTheCloudIsSentAgainAndArrives) {
  serving();
  ASSERT_EQ(pc_value(kVisit, "71000011", clinic(), "DL-11", "First"), "<no row>");
  auto on_cloud = [&] { return cloud_value("select first_name from public.patients where id = 71000011"); };
  ASSERT_TRUE(zizo::testing::eventually([&] { return on_cloud() == "First"; })) << on_cloud();

  auto cloud = sdb::Pool::open(zizo::testing::cluster().conninfo(cloud_db_), {.max_connections = 2});
  ASSERT_TRUE(cloud) << cloud.error().message;
  auto other = sdb::Tx::begin(**cloud);
  auto holder = sdb::Tx::begin(**cloud);
  ASSERT_TRUE(other && holder);
  ASSERT_TRUE(other->query("select set_config('deadlock_timeout', '10min', true)"));
  ASSERT_TRUE(other->query("lock table public.zizo_sync_log in exclusive mode"));
  ASSERT_TRUE(holder->query("select from public.patients where id = 71000011 for update"));
  auto waiting = [&](int count) {
    return zizo::testing::eventually([&] {
      return cloud_value(
                 "select count(*) from pg_catalog.pg_locks l join pg_catalog.pg_stat_activity a using (pid)"
                 " where not l.granted and a.datname = current_database()") == std::to_string(count);
    });
  };
  ASSERT_EQ(pc_value("update public.patients set first_name = 'Again' where id = 71000011"), "<no row>");
  ASSERT_TRUE(waiting(1)) << "the push waits for the patient";
  auto behind = std::async(std::launch::async, [&] {
    return other->query("select from public.patients where id = 71000011 for update").has_value();
  });
  ASSERT_TRUE(waiting(2)) << "the other transaction waits behind it";
  holder->rollback();
  EXPECT_TRUE(behind.get()) << "the push gave way";
  other->rollback();

  EXPECT_TRUE(zizo::testing::eventually([&] { return on_cloud() == "Again"; })) << on_cloud() << w1_pc_.output();
  EXPECT_GE(w1_pc_.count("sync: cloud said 503: The changes could not be written just now"), 1) << w1_pc_.output();
  EXPECT_EQ(pc_value("select count(*) from public.zizo_sync_parked"), "0");
}

}  // namespace
}  // namespace zizo::workstation::sync_test
