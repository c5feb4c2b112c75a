#pragma once
// One real PC of a clinic with the real cloud: its serve process reaches the
// cloud through a proxy the test can hold, and the test reads and writes its
// clinic database and the cloud's as their superusers, as another road
// (another desk, the gateway) would write them.

#include "stations.hpp"
#include "zizo/platform/process.hpp"

namespace zizo::workstation::sync_test {

// A registered visit, as a desk writes it: $1 its id, $2 the clinic, $3 the
// slip number, $4 the first name.
inline constexpr std::string_view kVisit =
    "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
    " net_amount, total_amount, paid_amount, payment_status)"
    " values ($1::bigint, $2, $3, $4, 'Obi', '30', 'F', '08030000000', 0, 0, 0, 'paid')";

class OneStation : public TwoServes {
 protected:
  // W1 set up and serving, the clinic copied.
  void serving() {
    to_cloud_1_ = std::make_unique<ReplyProxy>(cloud_->port());
    w1_pc_.start(to_cloud_1_->url());
    ASSERT_TRUE(w1_pc_.ready()) << w1_pc_.output();
    ASSERT_TRUE(w1_pc_.set_up(email_, password_));
    ASSERT_TRUE(zizo::testing::eventually([&] { return w1_pc_.file("role.txt") == "serving"; })) << w1_pc_.output();
  }

  // A statement on W1's clinic database; its one value, or the error. The
  // pool outlives a restart of W1: a broken connection is replaced.
  template <class... Args>
  std::string pc_value(std::string_view sql, Args&&... args) {
    auto lease = pc_db().acquire();
    if (!lease) return "<error: " + lease.error().message + ">";
    return testing::value_of((*lease)->query(sql, std::forward<Args>(args)...));
  }

  sdb::Pool& pc_db() {
    if (!pc_db_) pc_db_ = w1_pc_.database();
    return *pc_db_;
  }

  sdb::Param clinic() const { return sdb::uuid(organization_); }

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

  // W1's sync status as its page reads it.
  std::string status() { return w1_pc_.get("/workstation/status").body; }

  std::shared_ptr<sdb::Pool> pc_db_;
};

}  // namespace zizo::workstation::sync_test
