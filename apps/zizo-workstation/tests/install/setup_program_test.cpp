// The setup as a user meets it: the real program copied to a download folder
// and run with a scratch home, XDG folders and data folder. The test holds
// supervisor.lock, so the supervisor the setup starts ends at once; the window
// it starts finds no display and leaves its line in supervisor.log.

#include "zizo/platform/file_lock.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/platform/process.hpp"
#include "zizo/server/tokens.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/programs_running.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/testing/tls_certificate.hpp"
#include "zizo/version.hpp"
#include "zizo/workstation/install.hpp"
#include "zizo/workstation/serve/ca.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>

namespace zizo::workstation {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// A free loopback port, held until dropped: listening, or only bound, so that
// nothing answers there and no other program of a parallel test takes it.
class SetupPort {
 public:
  // The port number stays zero in the cleared address, which asks the kernel to choose a free one.
  // A failure is noted with ADD_FAILURE because the fatal ASSERT macros cannot be used in a
  // constructor.
  explicit SetupPort(bool listening = true) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || (listening && ::listen(fd_, 4) != 0))
      ADD_FAILURE() << "no loopback port";
    // The port the kernel chose is known after bind and has to be read back, in network byte
    // order.
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~SetupPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The destructor closes the descriptor, so a copy would close it a second time and could hit an
  // unrelated file that had got the same number.
  SetupPort(const SetupPort&) = delete;
  SetupPort& operator=(const SetupPort&) = delete;
  std::string port() const { return std::to_string(port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class Setup : public ::testing::Test {
 protected:
  // The program is large: copied once for the whole suite, and each test's
  // download is a second name of that copy. The setup only reads it, and the
  // copies it installs are its own.
  static void SetUpTestSuite() {
    // Held in an optional so that the folder is made when the suite starts and removed when it
    // ends, not at some point during the exit of the process.
    downloaded_.emplace("zizo-setup-download");
    std::error_code ec;
    fs::copy_file(ZIZO_WORKSTATION_BIN, downloaded_->path() / "zizo-workstation", ec);
    if (ec) ADD_FAILURE() << "cannot copy the program: " << ec.message();
  }
  static void TearDownTestSuite() { downloaded_.reset(); }

  // The order counts: the data folder must exist before the lock file in it can be taken, and the
  // lock must be held before a test runs the setup.
  void SetUp() override {
    fs::create_directories(downloads_);
    std::error_code ec;
    // A hard link works within one file system and costs no space. Where it cannot be made, the
    // program is copied after all.
    fs::create_hard_link(downloaded_->path() / "zizo-workstation", setup_program_, ec);
    if (ec) fs::copy_file(downloaded_->path() / "zizo-workstation", setup_program_);
    fs::create_directories(home_ / "Desktop");
    fs::create_directories(data_);
    fs::create_directories(bin_);
    // Kept in the fixture, so it is held through the whole test and TearDown. Without it the
    // supervisor that the setup starts would stay running.
    lock_ = platform::FileLock::try_lock(data_ / "supervisor.lock").value();
    ASSERT_TRUE(lock_);
    const char* path = std::getenv("PATH");
    std::string wrapper = "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + certutil_log_.string() + "'\nPATH='" +
                          std::string(path ? path : "/usr/bin:/bin") + "' exec certutil \"$@\"\n";
    ASSERT_TRUE(platform::replace_file(bin_ / "certutil", wrapper, 0755));
  }

  // Every copy the setup started has ended before the lock is let go, so no
  // supervisor outlives the test and takes the folder over.
  void TearDown() override {
    // An EXPECT, so that the copies are still stopped when the wait fails. The lock is released
    // later, when the fixture's members are destroyed.
    EXPECT_TRUE(copies_ended()) << "a started copy of the program did not end";
    main::stop_installed_copies(root_);
  }

  // Every program the setup started (a copy of itself, a stand-in script) has ended.
  bool copies_ended() {
    // The home, data, download and custom install folders all lie under root_, so one count covers
    // them. The 60 seconds are a limit for slow machines; the wait ends as soon as the count is
    // zero.
    return zizo::testing::eventually([&] { return zizo::testing::programs_running_from(root_) == 0; }, 60s);
  }

  // Points each place the setup reads or writes into the scratch folder, so the test leaves the
  // real user's files alone. bin_ stands first in PATH so that the logging certutil is found
  // before the real one.
  std::vector<std::pair<std::string, std::string>> environment() {
    const char* path = std::getenv("PATH");
    return {{"HOME", home_.string()},
            {"XDG_DATA_HOME", (home_ / ".local" / "share").string()},
            {"XDG_CONFIG_HOME", (home_ / ".config").string()},
            {"OSTREL_WORKSTATION_DATA", data_.string()},
            {"OSTREL_WORKSTATION_SECRETS", (root_ / "secrets.json").string()},
            {"OSTREL_PORT", port_.port()},
            {"PATH", bin_.string() + ":" + (path ? path : "/usr/bin:/bin")}};
  }

  platform::Outcome run(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env = {},
                        std::vector<std::string> unset = {}) {
    platform::Command command{.argv = std::move(argv), .env = environment(), .cwd = root_, .separate_errors = true};
    for (auto& [name, value] : env) {
      // The default is taken out before the new value goes in, so a name never stands in the list
      // twice with two values.
      std::erase_if(command.env, [&](const auto& kv) { return kv.first == name; });
      command.env.emplace_back(name, value);
    }
    // These could leak in from the session that runs the tests. A display would let the window
    // really open and stay, and OSTREL_NO_INSTALL would stop the setup from installing.
    command.unset = {"OSTREL_NO_INSTALL", "OSTREL_PROGRAMS_DIR", "LOCALAPPDATA", "DISPLAY", "WAYLAND_DISPLAY",
                     "ZIZO_LOG",          "OSTREL_START_MS"};
    command.unset.insert(command.unset.end(), unset.begin(), unset.end());
    // A name the test sets itself must not be unset again. With OSTREL_NO_INSTALL given as an
    // empty value, for example, it leaves this list and reaches the program set but empty.
    std::erase_if(command.unset, [&](const auto& name) {
      return std::ranges::any_of(env, [&](const auto& kv) { return kv.first == name; });
    });
    auto outcome = platform::run(command);
    EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error());
    // A program that could not be started is noted as a failure, and the test goes on with an
    // empty outcome.
    return outcome.value_or(platform::Outcome{});
  }

  // For runs that must succeed. The outcome is returned so that a test can also look at the error
  // text.
  platform::Outcome install(std::vector<std::pair<std::string, std::string>> env = {}) {
    auto out = run({setup_program_.string()}, std::move(env));
    EXPECT_EQ(out.status, 0) << out.errors;
    return out;
  }

  // The started window's line: the copies the setup started have run.
  void wait_for_window(int count) {
    // The log keeps the lines of earlier starts, so count is the total since the test began: 1
    // after the first install, 2 after the second.
    ASSERT_TRUE(
        zizo::testing::eventually([&] { return lines_with(read(data_ / "supervisor.log"), " open: ") >= count; }, 60s))
        << "the window was never started";
  }

  // Lines, not matches: the window's own failure text says "could not open: ".
  static int lines_with(const std::string& text, std::string_view word) {
    int count = 0;
    std::string_view rest = text;
    while (!rest.empty()) {
      // Without a further line end, find gives npos and substr takes the rest. For "a\nb" the
      // first round drops two characters; in the second, line.size() + 1 is 2 but one character is
      // left, so the minimum keeps remove_prefix within the text.
      auto line = rest.substr(0, rest.find('\n'));
      if (line.find(word) != std::string_view::npos) ++count;
      rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    }
    return count;
  }
  // A missing file reads as empty, so a check that a text is absent passes for it too.
  static std::string read(const fs::path& path) { return platform::read_file(path).value_or(""); }
  static unsigned mode_of(const fs::path& path) {
    struct stat info {};
    // The mask drops the file type and keeps the permission bits. A file that is not there gives
    // 0, which no expected mode equals.
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
  }

  static inline std::optional<zizo::testing::TempDir> downloaded_;
  // Declared before the paths built from it, and so destroyed after the lock and the port: the
  // scratch folder goes last.
  zizo::testing::TempDir temp_{"zizo-setup"};
  const fs::path& root_ = temp_.path();
  // A user folder whose name holds an apostrophe and a space.
  fs::path home_ = root_ / "home of o'neil";
  fs::path downloads_ = root_ / "Downloads";
  fs::path setup_program_ = downloads_ / "zizo-workstation";
  fs::path data_ = root_ / "data";
  fs::path bin_ = root_ / "bin";
  fs::path certutil_log_ = root_ / "certutil.log";
  fs::path programs_ = home_ / ".local" / "share" / "Ostrel" / "Programs";
  fs::path applications_ = home_ / ".local" / "share" / "applications";
  fs::path autostart_ = home_ / ".config" / "autostart" / "ostrel-workstation.desktop";
  std::optional<platform::FileLock> lock_;
  // Bound but not listening, so a connection is refused and the setup finds no running Ostrel,
  // while the number stays taken for the length of the test.
  SetupPort port_{false};  // nothing serves there
};

TEST_F(Setup, AFirstInstallKeepsNoPreviousAndASecondMovesCurrentThere) {
  auto out = install();
  EXPECT_EQ(out.errors, "");
  EXPECT_EQ(read(programs_ / "current" / "VERSION.txt"), std::string(zizo::kVersion) + "\n");
  // Compared byte for byte with the built program, since the setup installs a copy of itself.
  EXPECT_EQ(read(programs_ / "current" / "zizo-workstation"), read(ZIZO_WORKSTATION_BIN));
  // All three execute bits must be set, for the user, the group and others.
  EXPECT_EQ(mode_of(programs_ / "current" / "zizo-workstation") & 0111, 0111u);
  EXPECT_FALSE(fs::exists(programs_ / "previous"));
  for (const char* script : {"rollback.sh", "uninstall.sh"}) {
    auto text = read(programs_ / script);
    EXPECT_THAT(text, ::testing::StartsWith("#!/bin/sh\n")) << script;
    // A carriage return after /bin/sh would become part of the interpreter's name, and the script
    // would not start.
    EXPECT_THAT(text, Not(HasSubstr("\r"))) << script;
    EXPECT_EQ(mode_of(programs_ / script), 0755u) << script;
  }
  auto record = read(programs_ / "uninstall-entry");
  EXPECT_THAT(record, HasSubstr("InstallLocation=" + programs_.string() + "\n"));
  EXPECT_THAT(record, HasSubstr("UninstallString=\"" + (programs_ / "uninstall.sh").string() + "\"\n"));
  wait_for_window(1);
  EXPECT_THAT(read(data_ / "supervisor.log"), HasSubstr(" open: ")) << "the installed copy opened the window";

  // The same version is installed again in full because nothing serves on port_. With a serving
  // port the setup would just open the window, as a later test shows.
  install();
  EXPECT_EQ(read(programs_ / "previous" / "VERSION.txt"), std::string(zizo::kVersion) + "\n");
  EXPECT_TRUE(fs::exists(programs_ / "previous" / "zizo-workstation"));
  EXPECT_TRUE(fs::exists(programs_ / "current" / "zizo-workstation"));
  wait_for_window(2);
}

// Reached through a symlink, the installed copy still knows itself and starts
// the window rather than installing itself again.
TEST_F(Setup, AHomeReachedThroughASymlinkInstallsOnce) {
  auto linked = root_ / "linked home";
  fs::create_directory_symlink(home_, linked);
  // All three variables go through the link, while programs_ below names the real folder. Both
  // lead to the same files, so the checks see what was installed.
  auto out = install({{"HOME", linked.string()},
                      {"XDG_DATA_HOME", (linked / ".local" / "share").string()},
                      {"XDG_CONFIG_HOME", (linked / ".config").string()}});
  EXPECT_EQ(out.errors, "");
  wait_for_window(1);
  // The next checks look for something that must not happen, so they have to wait until no started
  // copy is left that could still do it.
  ASSERT_TRUE(copies_ended());
  EXPECT_FALSE(fs::exists(programs_ / "previous")) << "the installed copy installed itself again";
  EXPECT_EQ(lines_with(read(data_ / "supervisor.log"), " open: "), 1);
}

TEST_F(Setup, TheEntriesPassTheDesktopEntryValidator) {
  install();
  wait_for_window(1);
  auto program = (programs_ / "current" / "zizo-workstation").string();
  struct Entry {
    fs::path path;
    std::string exec;
  };
  // The autostart entry runs the program without an argument, the two visible ones with open. The
  // line end in each expected text makes sure that nothing follows, and the home folder's
  // apostrophe and space put the quoting to the test.
  const Entry entries[] = {
      {autostart_, "Exec=\"" + program + "\"\n"},
      {applications_ / "Ostrel.desktop", "Exec=\"" + program + "\" open\n"},
      {home_ / "Desktop" / "Ostrel.desktop", "Exec=\"" + program + "\" open\n"},
      {applications_ / "ostrel-uninstall.desktop", "Exec=\"" + (programs_ / "uninstall.sh").string() + "\"\n"},
  };
  for (const auto& entry : entries) {
    EXPECT_THAT(read(entry.path), HasSubstr(entry.exec)) << entry.path;
    auto checked = run({"desktop-file-validate", entry.path.string()});
    EXPECT_EQ(checked.status, 0) << entry.path << "\n" << checked.output << checked.errors;
    // The validator can print warnings and still end with 0, so its silence is checked as well.
    EXPECT_EQ(checked.output + checked.errors, "") << entry.path;
  }
  // Path stands without quotes, unlike Exec: it is a plain value and not a command line.
  EXPECT_THAT(read(applications_ / "Ostrel.desktop"), HasSubstr("\nPath=" + programs_.string() + "/current\n"));
}

TEST_F(Setup, TrustsEachClinicAuthorityOnce) {
  fs::create_directories(data_ / "tls");
  auto first = zizo::testing::self_signed_certificate().cert_pem;
  ASSERT_TRUE(platform::replace_file(data_ / "tls" / "ca.crt", first));
  install();
  wait_for_window(1);
  install();
  wait_for_window(2);
  EXPECT_EQ(lines_with(read(certutil_log_), "-A "), 1) << read(certutil_log_);
  // The mark holds the SHA-256 of the certificate's text, so a changed ca.crt no longer matches
  // it.
  EXPECT_EQ(read(data_ / "tls" / "ca.trusted"), server::tokens::sha256_hex(first));
  auto listed = run({"certutil", "-L", "-d", "sql:" + (home_ / ".pki" / "nssdb").string()});
  EXPECT_THAT(listed.output, HasSubstr("Ostrel clinic authority"));

  // Another clinic's authority, with the same issuer and serial as every clinic's.
  auto second = zizo::testing::self_signed_certificate().cert_pem;
  ASSERT_TRUE(platform::replace_file(data_ / "tls" / "ca.crt", second));
  install();
  // At least two, not exactly two: replacing an authority may take more than one attempt to add
  // it.
  EXPECT_GE(lines_with(read(certutil_log_), "-A "), 2) << read(certutil_log_);
  EXPECT_EQ(read(data_ / "tls" / "ca.trusted"), server::tokens::sha256_hex(second));
  auto kept = run(
      {"certutil", "-L", "-d", "sql:" + (home_ / ".pki" / "nssdb").string(), "-n", "Ostrel clinic authority", "-a"});
  // Carriage returns are dropped so that the listing can be compared with the text of ca.crt,
  // which has plain line feeds.
  std::erase(kept.output, '\r');
  // The whole output must be this one certificate. A second one left under the nickname would be
  // printed as well and break the equality.
  EXPECT_EQ(kept.output, second) << "the new clinic's authority replaced the old one";
  wait_for_window(3);

  // An authority with a serial of its own, as this program makes them, which
  // the database would keep beside the old one under the same nickname.
  auto secret = serve::new_ca_secret();
  ASSERT_TRUE(secret) << secret.error();
  // The certificate is made from the secret by the program's own code, so this step tests the kind
  // of authority that a real clinic has.
  auto third = serve::clinic_ca_pem(*secret);
  ASSERT_TRUE(third) << third.error();
  ASSERT_TRUE(platform::replace_file(data_ / "tls" / "ca.crt", *third));
  install();
  auto replaced = run(
      {"certutil", "-L", "-d", "sql:" + (home_ / ".pki" / "nssdb").string(), "-n", "Ostrel clinic authority", "-a"});
  std::erase(replaced.output, '\r');
  EXPECT_EQ(replaced.output, *third) << "only the newest authority is trusted";
  wait_for_window(4);
}

TEST_F(Setup, ACustomInstallFolderRegistersNothing) {
  fs::create_directories(data_ / "tls");
  // An authority is put in place on purpose: without one, the missing certutil log below would
  // prove nothing.
  ASSERT_TRUE(platform::replace_file(data_ / "tls" / "ca.crt", zizo::testing::self_signed_certificate().cert_pem));
  auto custom = root_ / "custom";
  // The variable replaces the default folder, and the scripts are still written there. The
  // uninstall record, the desktop entries, the autostart and the certificate are left out.
  install({{"OSTREL_PROGRAMS_DIR", custom.string()}});
  EXPECT_EQ(read(custom / "current" / "VERSION.txt"), std::string(zizo::kVersion) + "\n");
  EXPECT_TRUE(fs::exists(custom / "rollback.sh"));
  EXPECT_TRUE(fs::exists(custom / "uninstall.sh"));
  EXPECT_FALSE(fs::exists(custom / "uninstall-entry"));
  EXPECT_FALSE(fs::exists(programs_));
  EXPECT_FALSE(fs::exists(applications_));
  EXPECT_FALSE(fs::exists(autostart_));
  EXPECT_FALSE(fs::exists(home_ / "Desktop" / "Ostrel.desktop"));
  // The log is made by the first certutil call, so its absence means that not one was made.
  EXPECT_FALSE(fs::exists(certutil_log_));
  EXPECT_FALSE(fs::exists(data_ / "tls" / "ca.trusted"));
  wait_for_window(1);
}

TEST_F(Setup, NoInstallSetEvenEmptyRunsTheMode) {
  // Uses run and not install, because an exit status of 1 is wanted. The unknown argument proves
  // that the program went on to choose a mode: the usage text comes from there.
  auto out = run({setup_program_.string(), "nonsense"}, {{"OSTREL_NO_INSTALL", ""}});
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.errors, "zizo-workstation: usage: zizo-workstation [serve|open] (got nonsense)\n");
  EXPECT_FALSE(fs::exists(programs_));
  EXPECT_FALSE(fs::exists(applications_));
}

TEST_F(Setup, TheSameVersionServingOnlyOpensTheWindow) {
  // An installed copy that only notes how it was started.
  auto started = root_ / "started.log";
  fs::create_directories(programs_ / "current");
  // The version must equal that of the setup, the other half of the condition beside the serving
  // port.
  ASSERT_TRUE(platform::replace_file(programs_ / "current" / "VERSION.txt", std::string(zizo::kVersion) + "\n"));
  // Writes its arguments and its working folder in one line, so the log shows how often it was
  // started, with what and where.
  auto stand_in = "#!/bin/sh\necho \"started:$*:$(pwd)\" >> '" + started.string() + "'\n";
  ASSERT_TRUE(platform::replace_file(programs_ / "current" / "zizo-workstation", stand_in, 0755));
  // The socket listens but nothing accepts or answers. The kernel completes the connection by
  // itself, and that is all the setup can see of the running program.
  SetupPort serving;
  auto out = install({{"OSTREL_PORT", serving.port()}});
  EXPECT_EQ(out.errors, "");
  // What the setup started runs once the setup has ended: when none runs any
  // more, each has written its line.
  ASSERT_TRUE(copies_ended());
  // Compared whole, so a second start, such as one without open, would add a line and fail.
  EXPECT_EQ(read(started), "started:open:" + data_.string() + "\n") << "the window alone, in the data folder";
  EXPECT_EQ(read(programs_ / "current" / "zizo-workstation"), stand_in) << "nothing was installed";
  EXPECT_FALSE(fs::exists(programs_ / "previous"));
  EXPECT_FALSE(fs::exists(applications_));
}

TEST_F(Setup, RollbackWithoutAnEarlierVersionSaysSoAndChangesNothing) {
  // One install leaves no previous folder, which is the case the script has to refuse.
  install();
  wait_for_window(1);
  auto out = run({(programs_ / "rollback.sh").string()});
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.output, "There is no earlier version to return to.\n");
  EXPECT_TRUE(fs::exists(programs_ / "current" / "zizo-workstation"));
  // Neither folder has moved: current is still in its place and nothing was set aside.
  EXPECT_FALSE(fs::exists(programs_ / "rolled-back"));
}

TEST_F(Setup, RollbackPutsTheEarlierVersionBack) {
  install();
  wait_for_window(1);
  // The second install is what creates previous. Both hold the same version, so the next step
  // gives the earlier one a number of its own.
  install();
  wait_for_window(2);
  // The leading space shows that the script trims the number for its message and for the uninstall
  // record, while the file itself moves back unchanged.
  ASSERT_TRUE(platform::replace_file(programs_ / "previous" / "VERSION.txt", " 0.1.7\n"));
  auto out = run({(programs_ / "rollback.sh").string()});
  EXPECT_EQ(out.status, 0) << out.errors;
  EXPECT_EQ(out.output, "Back on Ostrel 0.1.7.\n");
  EXPECT_EQ(read(programs_ / "current" / "VERSION.txt"), " 0.1.7\n");
  // The version that was left is kept under rolled-back, and previous is used up by the move.
  EXPECT_EQ(read(programs_ / "rolled-back" / "VERSION.txt"), std::string(zizo::kVersion) + "\n");
  EXPECT_FALSE(fs::exists(programs_ / "previous"));
  // The line is replaced where it stood, with Publisher still right after it, so the order of the
  // record is kept.
  EXPECT_THAT(read(programs_ / "uninstall-entry"), HasSubstr("\nDisplayVersion=0.1.7\nPublisher=Ostrel\n"));
}

TEST_F(Setup, UninstallAsksFirstAndKeepsTheClinicData) {
  install();
  wait_for_window(1);
  auto script = (programs_ / "uninstall.sh").string();
  // The script's path is passed as $0 and not written into the command, so the apostrophe and
  // space in it need no quoting. The answer reaches the script through the pipe.
  auto no = run({"sh", "-c", "echo n | \"$0\"", script});
  // Saying no is a normal end and not a failure, hence status 0.
  EXPECT_EQ(no.status, 0) << no.errors;
  EXPECT_THAT(no.output, HasSubstr("Remove Ostrel from this PC?\n\nClinic data stays in " + data_.string() +
                                   ", so installing Ostrel again finds it."));
  for (const auto& kept :
       {programs_ / "current" / "zizo-workstation", applications_ / "Ostrel.desktop",
        applications_ / "ostrel-uninstall.desktop", home_ / "Desktop" / "Ostrel.desktop", autostart_}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }

  // Runs the same script again, which works because the refusal removed nothing.
  auto yes = run({"sh", "-c", "echo y | \"$0\"", script});
  EXPECT_EQ(yes.status, 0) << yes.errors;
  EXPECT_THAT(yes.output, HasSubstr("Ostrel is removed. Clinic data is still in " + data_.string() + ".\n"));
  // programs_ is the whole folder, including the script that is running at that moment.
  for (const auto& gone : {programs_, applications_ / "Ostrel.desktop", applications_ / "ostrel-uninstall.desktop",
                           home_ / "Desktop" / "Ostrel.desktop", autostart_}) {
    EXPECT_FALSE(fs::exists(gone)) << gone;
  }
  // The started window wrote this log before the removal, so finding it now shows that the data
  // folder was left in place.
  EXPECT_TRUE(fs::exists(data_ / "supervisor.log")) << "clinic data stays";
}

}  // namespace
}  // namespace zizo::workstation
