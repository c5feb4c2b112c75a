// The backup pieces that need no database: the key texts, the sealed size,
// listing, pruning, the newest backup's age, and the sync figures the pages read.

#include "zizo/platform/files.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/workstation/backup.hpp"
#include "zizo/workstation/serve/state.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace zizo::workstation::backup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(BackupKey, TextsOfTheKey) {
  struct KeyCase {
    std::string hex;
    std::string outcome;
  };
  const KeyCase cases[] = {
      {std::string(63, 'a'), "the backup key is not hex"},
      {std::string(62, 'a'), "the backup key is the wrong length"},
      {std::string(63, 'a') + "g", "the backup key is not hex"},
      {std::string(64, 'A'), ""},
      {"", "the backup key is the wrong length"},
  };
  for (const auto& c : cases) {
    auto bytes = key_from_hex(c.hex);
    std::string outcome;
    if (!bytes)
      outcome = bytes.error();
    else if (auto key = backup_key_from_bytes(*bytes); !key)
      outcome = key.error();
    EXPECT_EQ(outcome, c.outcome) << c.hex;
  }
}

TEST(BackupSeal, AnEmptyDumpIsFortyEightBytesAndOpensAgain) {
  std::string key(32, 'k');
  std::string buffer(kHeadBytes, '\0');
  ASSERT_TRUE(seal_in_place(buffer, key));
  EXPECT_EQ(buffer.size(), 48u);
  EXPECT_EQ(open(buffer, key).value(), "");
  buffer.assign(kHeadBytes, '\0');
  buffer += "the dump";
  ASSERT_TRUE(seal_in_place(buffer, key));
  EXPECT_EQ(buffer.size(), 48u + 8);
  EXPECT_EQ(open(buffer, key).value(), "the dump");
}

class BackupFolder : public ::testing::Test {
 protected:
  void place(const std::string& name, std::chrono::system_clock::time_point modified) {
    ASSERT_TRUE(platform::replace_file(dir_.path() / name, "x"));
    fs::last_write_time(dir_.path() / name, std::chrono::file_clock::from_sys(modified));
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    auto list = list_backups(dir_.path()).value();
    for (const auto& path : list) out.push_back(path.filename().string());
    return out;
  }
  zizo::testing::TempDir dir_;
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
};

TEST_F(BackupFolder, ListsOnlyOstbByNameAndPrunesTheOldest) {
  for (int i = 0; i < 40; ++i) place(fmt::format("zizo-20260{}{:02}-000000.ostb", 1 + i / 20, i % 20 + 1), now_);
  place("notes.txt", now_);
  place("x.OSTB", now_);
  place("zzz.ostb", now_);
  ASSERT_TRUE(prune_backups(dir_.path()));
  auto kept = names();
  ASSERT_EQ(kept.size(), 30u);
  EXPECT_EQ(kept.front(), "zizo-20260112-000000.ostb");
  EXPECT_EQ(kept.back(), "zzz.ostb") << "the greatest name is never pruned";
  EXPECT_TRUE(fs::exists(dir_.path() / "notes.txt"));
  EXPECT_TRUE(fs::exists(dir_.path() / "x.OSTB"));
  EXPECT_FALSE(list_backups(dir_.path() / "missing"));
}

TEST_F(BackupFolder, TheNewestByNameGivesTheAge) {
  EXPECT_EQ(newest_backup_age(dir_.path(), now_), std::nullopt);
  place("zizo-20260101-000000.ostb", now_ - 24h);
  place("a.ostb", now_ - 1min);
  auto age = newest_backup_age(dir_.path(), now_);
  ASSERT_TRUE(age);
  EXPECT_GE(*age, 24h - 1s);
  place("zzz.ostb", now_ + 1h);
  EXPECT_EQ(newest_backup_age(dir_.path(), now_), std::nullopt) << "a time in the future counts as none";
}

TEST(SyncFigures, RecentContactAndClockDifference) {
  serve::SyncSnapshot sync{.last_sync = 1000};
  EXPECT_TRUE(serve::cloud_reached_recently(sync, 1179));
  EXPECT_FALSE(serve::cloud_reached_recently(sync, 1180));
  sync.last_error = "down";
  EXPECT_FALSE(serve::cloud_reached_recently(sync, 1001));
  EXPECT_FALSE(serve::cloud_reached_recently({}, 0));
  EXPECT_EQ(serve::clock_off_by(1120, 1000), std::nullopt);
  EXPECT_EQ(serve::clock_off_by(1121, 1000), 121);
  EXPECT_EQ(serve::clock_off_by(1000, 1121), -121);
}

}  // namespace
}  // namespace zizo::workstation::backup
