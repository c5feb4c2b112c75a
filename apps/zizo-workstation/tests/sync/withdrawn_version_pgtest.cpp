// A version the cloud withdrew, on the real programs: the release policy names
// the version a real serve runs, the serve hears it in its round's lease reply
// and, by the PC's own clock (its time zone), tells its user once by day and
// goes back to the version before it at night.

#include "stations.hpp"
#include "zizo/version.hpp"
#include "zizo/workstation/update.hpp"

#include <cstdlib>

namespace zizo::workstation::sync_test {
namespace {

// A POSIX time zone in which it is now half past `hour`, so that the hour
// holds for half an hour whenever the test runs.
std::string zone_where_it_is(int hour) {
  constexpr long kDay = 24 * 60;
  auto now = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::system_clock::now().time_since_epoch());
  long behind = ((now.count() - (hour * 60 + 30)) % kDay + kDay) % kDay;  // local time = UTC - behind
  if (behind > kDay / 2) behind -= kDay;
  return fmt::format("<OST>{}{:02}:{:02}", behind < 0 ? '-' : '+', std::labs(behind) / 60, std::labs(behind) % 60);
}

// A PC installed in a folder of its own: the withdrawn version in current/
// (a link to the program under test, which the rollback moves aside but never
// changes) and the version before it in previous/, which here only records
// that it was started (written whole, so the test never reads it half done).
class WithdrawnRelease : public TwoServes {
 protected:
  void SetUp() override {
    TwoServes::SetUp();
    if (HasFatalFailure()) return;
    auto current = programs_.path() / "current";
    auto previous = programs_.path() / "previous";
    fs::create_directories(current);
    fs::create_directories(previous);
    ASSERT_TRUE(platform::replace_file(current / "VERSION.txt", std::string(kVersion) + "\n"));
    std::error_code linked;
    fs::create_hard_link(ZIZO_WORKSTATION_BIN, current / "zizo-workstation", linked);
    if (linked) fs::copy_file(ZIZO_WORKSTATION_BIN, current / "zizo-workstation");
    ASSERT_TRUE(platform::replace_file(previous / "zizo-workstation",
                                       "#!/bin/sh\necho \"started $*\" > \"${0%/*}/started.new\"\n"
                                       "mv \"${0%/*}/started.new\" \"${0%/*}/started.txt\"\n", 0755));
    to_cloud_1_ = std::make_unique<ReplyProxy>(cloud_->port());
    w1_pc_.program = current / "zizo-workstation";
  }

  // Starts W1 with its clock at half past `hour`.
  void start_at(int hour, std::string_view run) {
    w1_pc_.settings = {{"TZ", zone_where_it_is(hour)},
                       {"OSTREL_PROGRAMS_DIR", programs_.path().string()},
                       {"TMPDIR", temporary_.path().string()}};
    w1_pc_.start(to_cloud_1_->url(), run);
  }
  void withdraw(std::string_view version) {
    cloud_value("update public.zizo_release_policy set roll_back = $1 where id = 1", std::string(version));
  }
  std::size_t leases() { return to_cloud_1_->count("/sync/v1/lease"); }
  std::string installed(const fs::path& file) {
    return platform::read_file(programs_.path() / file).value_or("<missing>");
  }

  zizo::testing::TempDir programs_{"zizo-programs", 0755};
  zizo::testing::TempDir temporary_{"zizo-tmp", 0755};
};

TEST_F(WithdrawnRelease, ByDayTheUserIsToldOnceAndAtNightThePcGoesBack) {
  const std::string version(kVersion);
  start_at(7, "-day");
  ASSERT_TRUE(w1_pc_.ready()) << w1_pc_.output();
  ASSERT_TRUE(w1_pc_.set_up(email_, password_));
  ASSERT_TRUE(zizo::testing::eventually([&] { return w1_pc_.file("role.txt") == "serving"; })) << w1_pc_.output();
  withdraw(version);

  ASSERT_TRUE(zizo::testing::eventually([&] { return w1_pc_.file("rollback-told.txt") == version; }))
      << w1_pc_.output();
  auto notice = update::read_notice(w1_pc_.data());
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->text,
            "Ostrel " + version + " is being withdrawn. This PC goes back to the version before it tonight.");
  fs::remove(w1_pc_.data() / "notice.json");
  auto heard = leases();
  ASSERT_TRUE(zizo::testing::eventually([&] { return leases() >= heard + 3; }));
  EXPECT_FALSE(fs::exists(w1_pc_.data() / "notice.json")) << "told once: " << w1_pc_.file("notice.json");
  EXPECT_EQ(w1_pc_.count("going back to the version before it"), 0) << w1_pc_.output();
  EXPECT_EQ(installed("previous/started.txt"), "<missing>");

  // The rollback stops the installed program, this serve with it, as it
  // stops every copy of the withdrawn version.
  w1_pc_.stop();
  start_at(6, "-night");
  ASSERT_TRUE(zizo::testing::eventually([&] { return installed("current/started.txt") != "<missing>"; }))
      << w1_pc_.output();
  EXPECT_EQ(installed("current/started.txt"), "started \n") << "the version before it, started without a mode";
  EXPECT_EQ(installed("rolled-back/VERSION.txt"), version + "\n");
  EXPECT_FALSE(fs::exists(programs_.path() / "previous"));
  EXPECT_EQ(w1_pc_.file("staged/rejected.txt"), version) << "the withdrawn version is never installed again";
  EXPECT_GE(w1_pc_.count("warning zizo_workstation::sync: Ostrel withdrew " + version +
                         ": going back to the version before it"),
            1)
      << w1_pc_.output();
}

}  // namespace
}  // namespace zizo::workstation::sync_test
