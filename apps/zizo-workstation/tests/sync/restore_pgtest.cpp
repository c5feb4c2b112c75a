// A real PC's clinic database put back from one of its own backups, as a
// technician would after a failed disk, while the clinic went on at the real
// cloud: what the backup held unpushed never writes over a newer row, and a
// row deleted since stays deleted.

#include "one_station.hpp"
#include "zizo/platform/process.hpp"
#include "zizo/workstation/backup.hpp"
#include "zizo/workstation/db/start.hpp"

#include <cstdlib>

namespace zizo::workstation::sync_test {
namespace {

class Restore : public OneStation {
 protected:
  // A backup made now through the PC's page, opened into its dump.
  fs::path backup_now() {
    auto made = w1_pc_.call("POST", "/workstation/backups", "");
    EXPECT_TRUE(made && made->status == 200) << (made ? made->body : made.error());
    auto files = backup::list_backups(w1_pc_.data() / "backups");
    EXPECT_TRUE(files && !files->empty());
    if (!files || files->empty()) return {};
    auto key = backup::key_from_hex(w1_pc_.secret("backup_key"));
    auto sealed = platform::read_file(files->back());
    EXPECT_TRUE(key && sealed);
    auto dump = backup::open(sealed.value_or(""), key.value_or(""));
    EXPECT_TRUE(dump) << (dump ? "" : dump.error());
    auto path = w1_pc_.home() / "restore.dump";
    EXPECT_TRUE(platform::replace_file(path, dump.value_or("")));
    return path;
  }

  // The program stopped, its database server started alone, the dump put
  // back over the clinic database in one transaction, the server stopped.
  void restore(const fs::path& dump) {
    w1_pc_.stop();
    pc_db_.reset();
    // The next start's own stage is awaited, not the last run's "ready".
    fs::remove(w1_pc_.data() / "start-status.json");
    ::setenv("OSTREL_WORKSTATION_DATA", w1_pc_.data().c_str(), 1);
    ::setenv("OSTREL_DB_PORT", std::to_string(w1_pc_.database_port()).c_str(), 1);
    auto key = w1_pc_.secret("db_key");
    auto database = local_db::start_database(key);
    ASSERT_TRUE(database) << database.error();
    auto restored = platform::run(
        {.argv = {(database->bin_dir / "pg_restore").string(), "--clean", "--if-exists", "--single-transaction",
                  "--host=127.0.0.1", "--port=" + std::to_string(w1_pc_.database_port()), "--username=postgres",
                  "--dbname=zizo", dump.string()},
         .env = {{"PGPASSWORD", key}}});
    ::unsetenv("OSTREL_WORKSTATION_DATA");
    ::unsetenv("OSTREL_DB_PORT");
    ASSERT_TRUE(restored && restored->ok()) << (restored ? restored->output : restored.error());
  }
};

TEST_F(Restore, TheCloudKeepsItsNewerRowAndTheRowDeletedSinceStaysDeleted) {
  serving();
  ASSERT_EQ(cloud_value(kVisit, "71000031", clinic(), "RS-31", "Paying"), "<no row>");
  ASSERT_EQ(cloud_value(kVisit, "71000032", clinic(), "RS-32", "Leaving"), "<no row>");
  ASSERT_TRUE(zizo::testing::eventually([&] { return pc_value("select count(*) from public.patients") == "2"; }))
      << w1_pc_.output();

  // A referral noted at W1 reaches the cloud, but W1 has not heard so when
  // the backup is made.
  to_cloud_1_->arm("/sync/v1/push", ReplyProxy::Action::Hold);
  ASSERT_EQ(pc_value("update public.patients set referred_by = 'Dr One' where id = 71000031"), "<no row>");
  ASSERT_TRUE(to_cloud_1_->wait_held()) << w1_pc_.output();
  ASSERT_EQ(cloud_value("select referred_by from public.patients where id = 71000031"), "Dr One");
  auto dump = backup_now();
  to_cloud_1_->release();

  // Since the backup: a newer referral of that visit at the cloud, the other visit deleted there.
  cloud_value("update public.patients set referred_by = 'Dr Three' where id = 71000031");
  cloud_value("delete from public.patients where id = 71000032");
  auto pc_now = [&] {
    return pc_value("select string_agg(id || ' ' || referred_by, ',' order by id) from public.patients");
  };
  ASSERT_TRUE(zizo::testing::eventually([&] { return pc_now() == "71000031 Dr Three"; })) << pc_now();

  restore(dump);
  if (HasFatalFailure()) return;
  w1_pc_.start(to_cloud_1_->url(), "-restored");
  ASSERT_TRUE(w1_pc_.ready()) << w1_pc_.output();
  EXPECT_TRUE(zizo::testing::eventually([&] {
    return pc_now() == "71000031 Dr Three" &&
           pc_value("select count(*) from public.zizo_sync_state where key = 'restored_from'") == "0";
  })) << pc_now()
      << w1_pc_.output();
  EXPECT_EQ(cloud_value("select referred_by from public.patients where id = 71000031"), "Dr Three");
  EXPECT_EQ(cloud_value("select count(*) from public.patients where id = 71000032"), "0");
  EXPECT_EQ(w1_pc_.count("sync: this database was restored"), 1) << w1_pc_.output();
  EXPECT_EQ(w1_pc_.count("sync: removed 1 rows of public.patients the cloud no longer has"), 1) << w1_pc_.output();
  EXPECT_EQ(pc_value("select table_name || ' ' || key::text || ' ' || (row ->> 'referred_by') || ': ' || message"
                     " from public.zizo_sync_set_aside"),
            "public.patients {\"id\": 71000031} Dr One: this database was restored from a backup, and the cloud's row "
            "changed after the backup was made: the cloud's row is kept");
  // Kept out for good by the restore, not waiting to be tried again.
  EXPECT_TRUE(zizo::testing::eventually([&] {
    return status().find(R"("set_aside":0,"parked":0,"kept_out":1,"undone":0,"kept_apart":0})") != std::string::npos;
  })) << status();
}

}  // namespace
}  // namespace zizo::workstation::sync_test
