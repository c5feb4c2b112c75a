#pragma once
// One real PC with the real cloud whose data folder the test copies and puts
// back, or copies to a second PC, as a backup restored by hand or a cloned
// disk would.

#include "one_station.hpp"
#include "zizo/platform/process.hpp"

namespace zizo::workstation::sync_test {

class PutBack : public OneStation {
 protected:
  // The PC stopped and its database server gone, so that its folder can be
  // copied whole; the next start's own stage is awaited, not this run's "ready".
  void stop(Station& pc) {
    auto database = zizo::testing::postmaster_pid(pc.data() / "postgres" / "data");
    pc.stop();
    if (&pc == &w1_pc_) pc_db_.reset();
    ASSERT_TRUE(zizo::testing::eventually([&] { return database <= 0 || !zizo::testing::process_runs(database); }));
    fs::remove(pc.data() / "start-status.json");
  }
  // `from` copied over `to` as a file copy does, owners and modes kept.
  static void copy_folder(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    auto copied = platform::run({.argv = {"cp", "-a", from.string(), to.string()}});
    ASSERT_TRUE(copied && copied->ok()) << (copied ? copied->output : copied.error());
  }
  // A statement on a PC's clinic database; its one value, or the error.
  template <class... Args>
  static std::string value_on(sdb::Pool& db, std::string_view sql, Args&&... args) {
    auto lease = db.acquire();
    if (!lease) return "<error: " + lease.error().message + ">";
    return testing::value_of((*lease)->query(sql, std::forward<Args>(args)...));
  }
  std::string cloud_patients(std::int64_t first, std::int64_t last) {
    return cloud_value(
        "select coalesce(string_agg(id || ' ' || surname, ',' order by id), '') from public.patients"
        " where id between $1::bigint and $2::bigint",
        first, last);
  }
};


}  // namespace zizo::workstation::sync_test
