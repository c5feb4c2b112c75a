// The setup's building blocks: folder moves and copies, their failure texts,
// the database program search and the desktop entry quoting.

#include "zizo/platform/files.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/version.hpp"
#include "zizo/workstation/install.hpp"
#include "zizo/workstation/registration.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace zizo::workstation::main {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(CopyErrorText, ChoosesTheAdviceFromTheError) {
  struct Case {
    int error;
    std::string_view advice;
  };
  constexpr std::string_view kBlocked =
      "Windows or an antivirus program blocked it. Allow Ostrel in the antivirus, or right-click the setup and choose "
      "Run as administrator.";
  constexpr std::string_view kBusy =
      "Another program is using the file. Close Ostrel (and any copy of the setup), then open the setup again.";
  constexpr std::string_view kFull = "The disk is full. Free some space on drive C:, then open the setup again.";
  constexpr std::string_view kOther = "Open the setup again. If it happens again, call Ostrel support.";
  // The eight errors fall into four advices. ENOENT and EIO stand for an error without advice of
  // its own, which must still end in a next step for the user.
  const Case cases[] = {{EACCES, kBlocked}, {EPERM, kBlocked}, {EBUSY, kBusy},   {ETXTBSY, kBusy},
                        {ENOSPC, kFull},    {EDQUOT, kFull},   {ENOENT, kOther}, {EIO, kOther}};
  for (const auto& c : cases) {
    // The generic category reads the number as an errno value. The bracketed tail is built with
    // platform::error_text from the same error, so the test pins the advice and its place in the
    // sentence but not the system's own wording.
    auto error = std::error_code(c.error, std::generic_category());
    EXPECT_EQ(copy_error_text("Copying Ostrel into place", error),
              "Copying Ostrel into place failed. " + std::string(c.advice) + " (" + platform::error_text(error) + ")")
        << c.error;
  }
}

class InstallFolders : public ::testing::Test {
 protected:
  // The parent folders are made first, so a test can name a deep path straight away. The ASSERT
  // here leaves just this helper when it fails; the calling test goes on.
  void file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(platform::replace_file(path, text));
  }
  // A file that cannot be read comes back as "(missing)", so a comparison fails with a readable
  // text instead of a thrown error.
  std::string read(const fs::path& path) { return platform::read_file(path).value_or("(missing)"); }

  zizo::testing::TempDir temp_{"zizo-install-parts"};
  // Declared after temp_, because members are initialised in the order of declaration and this one
  // is taken from temp_.
  const fs::path& root_ = temp_.path();
};

TEST_F(InstallFolders, ReplaceFolderPutsTheSourceWhereTheTargetWas) {
  file(root_ / "current" / "VERSION.txt", "new\n");
  // The old file lies in a subfolder that the new version lacks. A replacement that merged the two
  // folders would leave it behind, and the last check would find it.
  file(root_ / "previous" / "old" / "VERSION.txt", "old\n");
  int pauses = 0;
  // The pause is handed in as a callback that just counts, so no real time passes. Zero pauses
  // means the first try succeeded.
  auto moved = replace_folder(root_ / "current", root_ / "previous", [&](auto) { ++pauses; });
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(pauses, 0);
  EXPECT_FALSE(fs::exists(root_ / "current"));
  EXPECT_EQ(read(root_ / "previous" / "VERSION.txt"), "new\n");
  EXPECT_FALSE(fs::exists(root_ / "previous" / "old")) << "the older version is gone whole";
}

TEST_F(InstallFolders, ReplaceFolderGivesUpAfterAMinuteOfTries) {
  std::vector<std::chrono::milliseconds> pauses;
  // A source that does not exist makes each try fail, which uses up all of them. The callback
  // notes the wait it was asked for and returns at once, so the test does not last a minute.
  auto moved = replace_folder(root_ / "never-there", root_ / "previous", [&](auto wait) { pauses.push_back(wait); });
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(),
            "Ostrel is still open, so it could not be replaced. Close Ostrel (check the taskbar and the icons next to "
            "the clock), then open the setup again.");
  // No pause follows the last try, hence 120 - 1 = 119. At 500 ms each that is 59.5 seconds, the
  // minute in the test's name; the length is checked on the first pause alone.
  EXPECT_EQ(pauses.size(), 119u) << "120 tries with a pause between each two";
  EXPECT_EQ(pauses.front(), std::chrono::milliseconds(500));
}

TEST_F(InstallFolders, CopyFolderCopiesTheTreeAndNamesWhatFailed) {
  file(root_ / "ui" / "index.html", "<p>");
  file(root_ / "ui" / "fonts" / "a.woff2", "font");
  // Neither current nor current/ui exists yet, so the copy has to make the missing parents as
  // well.
  auto copied = copy_folder(root_ / "ui", root_ / "current" / "ui");
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(read(root_ / "current" / "ui" / "index.html"), "<p>");
  EXPECT_EQ(read(root_ / "current" / "ui" / "fonts" / "a.woff2"), "font");

  auto missing = copy_folder(root_ / "nothing", root_ / "elsewhere");
  ASSERT_FALSE(missing);
  // A failed read names the source folder and carries the system's reason in brackets, in the form
  // that copy_error_text gives.
  EXPECT_THAT(missing.error(), ::testing::StartsWith("Reading " + (root_ / "nothing").string() + " failed. "));
  EXPECT_THAT(missing.error(), HasSubstr("(No such file or directory)"));

  // A plain file in the middle of the path stops the folder from being made even for root, whom
  // missing permissions would not stop.
  file(root_ / "blocker", "a file where a folder belongs");
  auto blocked = copy_folder(root_ / "ui", root_ / "blocker" / "ui");
  ASSERT_FALSE(blocked);
  EXPECT_THAT(blocked.error(), ::testing::StartsWith("Making the folder " + (root_ / "blocker" / "ui").string()));
}

TEST_F(InstallFolders, FindPgCtlSearchesDepthFirstWithinTheDepth) {
  // This program lies five folders below the start, one more than the limit of 4. The next one
  // lies two below, in pgsql/bin, so a limit of 4 finds it and a limit of 1 does not. Its capitals
  // show that the name is matched without regard to case, while the path returned keeps the
  // spelling on disk.
  file(root_ / "postgres-bin" / "a" / "b" / "c" / "d" / "e" / "pg_ctl", "too deep");
  EXPECT_EQ(find_pg_ctl(root_ / "postgres-bin", 4), std::nullopt);
  file(root_ / "postgres-bin" / "pgsql" / "bin" / "PG_CTL", "found");
  EXPECT_EQ(find_pg_ctl(root_ / "postgres-bin", 4), root_ / "postgres-bin" / "pgsql" / "bin" / "PG_CTL");
  EXPECT_EQ(find_pg_ctl(root_ / "postgres-bin", 1), std::nullopt);
  EXPECT_EQ(find_pg_ctl(root_ / "no-such-folder", 4), std::nullopt);
}

TEST(DesktopEntry, QuotesExecArgumentsByTheDesktopEntryRules) {
  struct Case {
    std::string_view argument;
    std::string_view quoted;  // as the Exec value means it, before the file's own escapes
    std::string_view in_file;
  };
  // Escaping happens twice. For /a\b the quoting step doubles the backslash to two, and the file
  // step doubles each of those, which gives four. A percent sign is doubled once, in the quoting
  // step, because it would otherwise begin a field code; the file step leaves it alone.
  const Case cases[] = {
      {"/home/o'neil/my apps/zizo", R"("/home/o'neil/my apps/zizo")", R"("/home/o'neil/my apps/zizo")"},
      {R"(/a "b"/c)", R"("/a \"b\"/c")", R"("/a \\"b\\"/c")"},
      {"/a$b`c", R"("/a\$b\`c")", R"("/a\\$b\\`c")"},
      {R"(/a\b)", R"("/a\\b")", R"("/a\\\\b")"},
      {"/100%/x", R"("/100%%/x")", R"("/100%%/x")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop_exec_argument(c.argument), c.quoted) << c.argument;
    // The order matters: the argument is quoted first and the result is then escaped as a string
    // of the file, since a reader of the entry undoes the two in reverse.
    EXPECT_EQ(desktop_string(desktop_exec_argument(c.argument)), c.in_file) << c.argument;
  }
}

TEST(UninstallRecord, HoldsTheNineValuesInOrder) {
  // The size goes in as bytes and comes out in units of 1024, rounded up: 1,048,577 is 1024 x 1024
  // + 1, so the one byte over makes it 1025. Below, 1024 gives exactly 1 and 0 stays 0.
  auto text = uninstall_record("/home/o'neil/Ostrel/Programs", 1'048'577);
  // The whole text is compared, so a changed order, an extra value or a lost line end fails too.
  // The uninstall command stands in quotes, while the two plain paths do not.
  EXPECT_EQ(text,
            "DisplayName=Ostrel\n"
            "DisplayVersion=" +
                std::string(zizo::kVersion) + "\n" +
                "Publisher=Ostrel\n"
                "InstallLocation=/home/o'neil/Ostrel/Programs\n"
                "DisplayIcon=/home/o'neil/Ostrel/Programs/current/zizo-workstation\n"
                "UninstallString=\"/home/o'neil/Ostrel/Programs/uninstall.sh\"\n"
                "EstimatedSize=1025\n"
                "NoModify=1\n"
                "NoRepair=1\n");
  EXPECT_THAT(uninstall_record("/x", 0), HasSubstr("EstimatedSize=0\n"));
  EXPECT_THAT(uninstall_record("/x", 1024), HasSubstr("EstimatedSize=1\n"));
}

}  // namespace
}  // namespace zizo::workstation::main
