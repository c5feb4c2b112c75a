// Notices, the staged update's start and both stages of the rollback, in a
// temporary data folder and OSTREL_PROGRAMS_DIR-style install folder.

#include "zizo/platform/files.hpp"
#include "zizo/platform/process.hpp"
#include "zizo/server/tokens.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/workstation/update.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zizo::workstation::update::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// One call to the spawn function, copied so that a test can look at it after the call has
// returned.
struct Started {
  fs::path program;
  std::optional<std::string> argument;
};

class UpdateFiles : public ::testing::Test {
 protected:
  UpdateFiles() {
    fs::create_directories(data_ / "staged");
    fs::create_directories(programs_);
  }
  std::string file(const fs::path& path) const { return platform::read_file(path).value_or("<missing>"); }
  // A spawn that starts nothing and reports success. The argument is copied into a string because
  // the view need not outlive the call. No argument and an empty one stay distinct.
  Spawn recorder() {
    return
        [this](const fs::path& program, std::optional<std::string_view> argument) -> std::expected<void, std::string> {
          started_.push_back({program, argument ? std::optional<std::string>(*argument) : std::nullopt});
          return {};
        };
  }
  // Writes the same installer bytes each time, but takes the digest from the test, so a record can
  // disagree with its installer. The file name stays that of 0.1.9 whatever the version.
  void stage(std::string_view version, std::string_view sha256) {
    ASSERT_TRUE(platform::replace_file(installer_, "setup bytes"));
    ASSERT_TRUE(platform::replace_file(data_ / "staged" / "ready.json",
                                       R"({"version":")" + std::string(version) + R"(","file":")" +
                                           installer_.string() + R"(","sha256":")" + std::string(sha256) + R"("})"));
  }
  void make_version(const fs::path& folder, std::string_view mark) {
    fs::create_directories(folder);
    ASSERT_TRUE(platform::replace_file(folder / "VERSION.txt", mark));
  }

  testing::TempDir temp_{"zizo-update-files"};
  fs::path data_ = temp_.path() / "data";
  fs::path programs_ = temp_.path() / "programs";
  fs::path installer_ = data_ / "staged" / "Ostrel-Setup-0.1.9.exe";
  std::vector<Started> started_;
};

// The second notice replaces the first; they do not pile up. The time in the expected text is
// taken from the notice read back, as the test cannot know it beforehand.
TEST_F(UpdateFiles, ANoticeIsFiveIndentedLinesThatReadBack) {
  write_notice(data_, "first");
  write_notice(data_, "abc");
  auto text = file(data_ / "notice.json");
  auto notice = read_notice(data_);
  ASSERT_TRUE(notice);
  EXPECT_EQ(text, "{\n  \"text\": \"abc\",\n  \"at\": \"" + notice->at + "\",\n  \"read\": false\n}");
  EXPECT_TRUE(notice->at.ends_with("+00:00"));

  // Quotes, a line break and a non-ASCII letter must survive being written as JSON and read again.
  write_notice(data_, "say \"hi\"\nnow é");
  EXPECT_EQ(read_notice(data_).value_or(Notice{}).text, "say \"hi\"\nnow é");

  // A missing data folder is not created, and the call simply returns.
  write_notice(temp_.path() / "nowhere", "abc");
  EXPECT_FALSE(fs::exists(temp_.path() / "nowhere"));
  ASSERT_TRUE(platform::replace_file(data_ / "notice.json", R"({"text":"x","read":true,"other":1})"));
  EXPECT_EQ(read_notice(data_), std::nullopt) << "all three members are required";
}

TEST_F(UpdateFiles, AStagedStartChecksTheInstallerAgain) {
  auto sha = server::tokens::sha256_hex("setup bytes");
  auto upper = sha;
  std::ranges::transform(upper, upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  stage("0.1.9", upper + " ");
  EXPECT_EQ(start_staged_update(data_, recorder()), true) << "compared as the checker compares: trimmed, any case";
  // The pending file names the running version and the one being installed, so the next start can
  // tell what was under way.
  EXPECT_EQ(file(data_ / "update-pending.json"), R"({"from":"0.1.8","version":"0.1.9"})");
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0].program, installer_);
  EXPECT_EQ(started_[0].argument, std::nullopt);
  EXPECT_FALSE(fs::exists(data_ / "staged" / "ready.json"));
  EXPECT_EQ(pending_update_version(data_), "0.1.9");
  // Cleared so that the cases below can show that a refused start writes none.
  fs::remove(data_ / "update-pending.json");

  struct Case {
    std::string_view name;
    std::string version;
    std::string sha256;
    bool delete_installer = false;
  };
  // Each case fails for one reason: the version equals the running 0.1.8, the digest is not that
  // of the installer, or the installer is no longer there.
  const Case cases[] = {
      {"not newer", "0.1.8", sha},
      {"another digest", "0.1.9", std::string(64, '0')},
      {"the installer gone", "0.1.9", sha, true},
  };
  for (const auto& c : cases) {
    // The record has to be written anew for each case, because a start uses it up even when it
    // refuses.
    stage(c.version, c.sha256);
    if (c.delete_installer) fs::remove(installer_);
    EXPECT_EQ(start_staged_update(data_, recorder()), false) << c.name;
    EXPECT_FALSE(fs::exists(data_ / "staged" / "ready.json")) << c.name << ": the record is used up";
    EXPECT_FALSE(fs::exists(data_ / "update-pending.json")) << c.name;
  }
  // Still the one start from the beginning, so none of the refused cases ran the installer.
  EXPECT_EQ(started_.size(), 1u);
  EXPECT_EQ(start_staged_update(data_, recorder()), false) << "no record";
}

TEST_F(UpdateFiles, ThePendingVersionIsAStringMemberOrNothing) {
  // Other members beside the version are accepted. A version that is a number, a list in place of
  // an object, and text that is not JSON all give nothing instead of an error.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {R"({"from":"x","version":"0.1.9","note":1})", "0.1.9"},
      {R"({"version": 2})", std::nullopt},
      {R"(["0.1.8","0.1.9"])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& [text, version] : cases) {
    ASSERT_TRUE(platform::replace_file(data_ / "update-pending.json", text));
    EXPECT_EQ(pending_update_version(data_), version) << text;
  }
}

TEST_F(UpdateFiles, GivingUpRejectsTheVersionAndStartsAPrivateCopy) {
  ASSERT_TRUE(platform::replace_file(data_ / "update-pending.json", R"({"from":"0.1.8","version":"0.1.9"})"));
  auto program = temp_.path() / "program";
  ASSERT_TRUE(platform::replace_file(program, "the running program"));
  // The path of the running program and the spawn are passed in, so the rollback copies a small
  // text file and starts nothing.
  RollbackStart start{.running_program = [&]() -> std::expected<fs::path, std::string> { return program; },
                      .spawn = recorder()};

  // One call does the whole first stage: it records the rejected version, removes the pending
  // file, tells the user, logs, and starts the copy with the argument "rollback".
  ASSERT_TRUE(supervise::give_up_new_version(data_, "0.1.9", start));
  EXPECT_EQ(file(data_ / "staged" / "rejected.txt"), "0.1.9");
  EXPECT_FALSE(fs::exists(data_ / "update-pending.json"));
  auto notice = read_notice(data_).value_or(Notice{}).text;
  EXPECT_EQ(notice,
            "Ostrel 0.1.9 could not start, so Ostrel went back to the version before it. Call Ostrel "
            "support if this keeps happening.");
  EXPECT_THAT(file(data_ / "supervisor.log"), HasSubstr("0.1.9"));

  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0].argument, "rollback");
  EXPECT_EQ(file(started_[0].program), "the running program");
  struct stat folder {};
  ASSERT_EQ(::stat(started_[0].program.parent_path().c_str(), &folder), 0);
  // Only the owner may enter or write to the folder that holds the copy, so the check is on the
  // exact mode.
  EXPECT_EQ(folder.st_mode & 0777, 0700u) << "nobody else may swap the copy";

  // A second rollback makes a folder of its own; the pending file may be gone already.
  ASSERT_TRUE(prepare_rollback(data_, "0.1.8", "withdrawn", start));
  // rejected.txt holds one version: 0.1.8 has replaced 0.1.9 and is not added to it.
  EXPECT_EQ(file(data_ / "staged" / "rejected.txt"), "0.1.8");
  ASSERT_EQ(started_.size(), 2u);
  EXPECT_NE(started_[1].program.parent_path(), started_[0].program.parent_path());
  // The test removes both folders itself, as the rollback leaves them in place for the copies that
  // run from them.
  fs::remove_all(started_[0].program.parent_path());
  fs::remove_all(started_[1].program.parent_path());
}

class Rollback : public UpdateFiles {
 protected:
  // The mode works from inside the install folder; the test program goes back.
  ~Rollback() override {
    // This runs before the base class removes the temporary folder, so the process is out of it by
    // then. The form with an error code is used because a destructor must not throw.
    std::error_code ec;
    fs::current_path(cwd_, ec);
  }
  fs::path cwd_ = fs::current_path();
  // Renames are real unless a test passes its own. Stopping copies and starting the program are
  // only recorded, and pauses are skipped, so no process is touched.
  RollbackSteps steps(std::function<std::error_code(const fs::path&, const fs::path&)> rename = {}) {
    auto real = real_rollback_steps();
    return RollbackSteps{
        .stop_copies = [this](const fs::path& folder) { stopped_in_.push_back(folder); },
        .rename = rename ? std::move(rename) : real.rename,
        .pause = [](std::chrono::milliseconds) {},
        .spawn = recorder(),
    };
  }
  std::vector<fs::path> stopped_in_;
};

TEST_F(Rollback, PutsThePreviousVersionBackAndStartsIt) {
  make_version(programs_ / "current", "0.1.9");
  make_version(programs_ / "previous", "0.1.8");
  // An older rolled-back folder is in the way and must give up its place. 0.1.7 disappears, 0.1.9
  // moves from current to rolled-back, and 0.1.8 moves from previous to current.
  make_version(programs_ / "rolled-back", "0.1.7");
  ASSERT_TRUE(rollback_in(programs_, steps()));
  EXPECT_EQ(file(programs_ / "current" / "VERSION.txt"), "0.1.8");
  EXPECT_EQ(file(programs_ / "rolled-back" / "VERSION.txt"), "0.1.9");
  EXPECT_FALSE(fs::exists(programs_ / "previous"));
  // Copies are stopped once, for the whole install folder and not just for current.
  EXPECT_EQ(stopped_in_, std::vector<fs::path>{programs_});
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0].program, programs_ / "current" / "zizo-workstation");
  EXPECT_EQ(started_[0].argument, std::nullopt);
}

TEST_F(Rollback, AFailedRenameOfPreviousKeepsCurrent) {
  make_version(programs_ / "current", "0.1.9");
  make_version(programs_ / "previous", "0.1.8");
  auto real = real_rollback_steps().rename;
  auto refuse_previous = [&](const fs::path& from, const fs::path& to) {
    // Only the move out of previous fails; other renames really happen. If current was moved aside
    // before that, it has to be moved back for the checks below to hold.
    if (from.filename() == "previous") return std::make_error_code(std::errc::permission_denied);
    return real(from, to);
  };
  auto outcome = rollback_in(programs_, steps(refuse_previous));
  ASSERT_FALSE(outcome);
  EXPECT_THAT(outcome.error(), HasSubstr("Putting the earlier version back failed."));
  EXPECT_EQ(file(programs_ / "current" / "VERSION.txt"), "0.1.9");
  EXPECT_EQ(file(programs_ / "previous" / "VERSION.txt"), "0.1.8");
  // After a failed rollback no program is started.
  EXPECT_TRUE(started_.empty());
}

TEST_F(Rollback, TheModeWithoutAnEarlierVersionChangesNothing) {
  make_version(programs_ / "current", "0.1.8");
  // Runs the real program in its rollback mode against the test's own folders, with no display to
  // show a window on. Errors are captured apart from normal output so that their text can be
  // compared whole.
  platform::Command command{.argv = {ZIZO_WORKSTATION_BIN, "rollback"},
                            .env = {{"OSTREL_PROGRAMS_DIR", programs_.string()},
                                    {"OSTREL_WORKSTATION_DATA", data_.string()},
                                    {"OSTREL_NO_INSTALL", "1"}},
                            .unset = {"DISPLAY", "WAYLAND_DISPLAY"},
                            .cwd = temp_.path(),
                            .separate_errors = true};
  auto outcome = platform::run(command);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->status, 1);
  EXPECT_EQ(outcome->errors, "zizo-workstation: There is no earlier version to return to.\n");
  EXPECT_EQ(file(programs_ / "current" / "VERSION.txt"), "0.1.8");
  // The missing earlier version must be noticed before anything moves; otherwise current would
  // already be under this name.
  EXPECT_FALSE(fs::exists(programs_ / "rolled-back"));
  // The user gets the same reason as the error output, with a sentence before it and without the
  // program's name.
  EXPECT_EQ(read_notice(data_).value_or(Notice{}).text,
            "Ostrel had a problem and could not finish: There is no earlier version to return to.");
}

}  // namespace
}  // namespace zizo::workstation::update::test
