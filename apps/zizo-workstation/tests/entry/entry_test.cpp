// The program as a user meets it: mode words, the error tail, the supervisor
// and open-backup, run as the real binary in a temporary data folder.

#include "zizo/platform/file_lock.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/platform/process.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/workstation/backup.hpp"
#include "zizo/workstation/keychain.hpp"
#include "zizo/workstation/startup.hpp"
#include "zizo/workstation/supervise.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>

namespace zizo::workstation {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::MatchesRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the real binary for each test. run() and terminal_output() both end in run_as(), which sets
// the environment, and the tests then look at the output and at the files left behind. The data
// folder is not created here, so that a test can check whether the program made it.
class Program : public ::testing::Test {
 protected:
  platform::Outcome run(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {},
                        std::vector<std::string> unset = {}) {
    std::vector<std::string> argv{ZIZO_WORKSTATION_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_as(std::move(argv), std::move(env), std::move(unset));
  }

  // What the program writes on a terminal: its standard output on a
  // pseudo-terminal, read once it ended; its standard error dropped.
  std::string terminal_output(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env) {
    // O_NOCTTY keeps this from becoming the test's controlling terminal, and O_CLOEXEC keeps the
    // child from inheriting this end of it.
    int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return {};
    }
    env.emplace_back("ENTRY_TEST_TERMINAL", ::ptsname(terminal));
    // The shell takes the word after the script as $0 and the rest as "$@", so exec replaces it
    // with the program, whose standard output is then the terminal itself and not a pipe.
    std::vector<std::string> argv{"/bin/sh", "-c", R"(exec "$0" "$@" >"$ENTRY_TEST_TERMINAL" 2>/dev/null)",
                                  ZIZO_WORKSTATION_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    // The program runs to its end before anything is read, so its output has to fit in the
    // terminal's buffer; the one log line the caller expects does.
    run_as(std::move(argv), std::move(env), {});
    // Every writer has closed the terminal: what it holds, then the end (EIO).
    std::string written;
    char bytes[4096];
    pollfd ready{.fd = terminal, .events = POLLIN, .revents = 0};
    // n starts at 1 only to enter the loop. The read that fails with EIO makes it -1 and ends the
    // loop, and the 30-second limit of poll ends it should nothing come at all.
    for (ssize_t n = 1; n > 0 && ::poll(&ready, 1, 30'000) > 0;) {
      n = ::read(terminal, bytes, sizeof bytes);
      if (n > 0) written.append(bytes, static_cast<std::size_t>(n));
    }
    ::close(terminal);
    return written;
  }

  platform::Outcome run_as(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env,
                           std::vector<std::string> unset) {
    platform::Command command;
    command.argv = std::move(argv);
    command.env = {{"OSTREL_WORKSTATION_DATA", data_.string()},
                   {"OSTREL_WORKSTATION_SECRETS", (root_ / "secrets.json").string()},
                   {"OSTREL_NO_INSTALL", "1"}};
    // The caller's pairs follow the defaults and may repeat one, as the give-up test does with
    // OSTREL_WORKSTATION_SECRETS; it counts on the later value reaching the program.
    command.env.insert(command.env.end(), env.begin(), env.end());
    command.unset = {"DISPLAY", "WAYLAND_DISPLAY", "ZIZO_LOG", "NO_COLOR", "OSTREL_START_MS"};
    command.unset.insert(command.unset.end(), unset.begin(), unset.end());
    // Drops a default that the caller wants unset, such as OSTREL_WORKSTATION_DATA. It looks at
    // the caller's names only: NO_COLOR and OSTREL_START_MS are in the standing list above, yet
    // tests set them through env and need them to arrive.
    std::erase_if(command.env, [&](const auto& kv) { return std::ranges::find(unset, kv.first) != unset.end(); });
    command.cwd = root_;
    command.separate_errors = true;
    auto outcome = platform::run(command);
    EXPECT_TRUE(outcome.has_value());
    return outcome.value_or(platform::Outcome{});
  }

  // A missing file reads as empty text, which no expected ending or fragment matches, so the test
  // fails with a message instead of on a bad access.
  std::string file(const std::string& name) { return platform::read_file(data_ / name).value_or(""); }

  void store_backup_key(std::string_view hex) {
    std::string text = std::string(R"({"backup_key": ")") + std::string(hex) + "\"}";
    ASSERT_TRUE(platform::replace_file(root_ / "secrets.json", text));
  }

  zizo::testing::TempDir temp_{"zizo-entry"};
  // Refers to the path inside temp_, and data_ is built from it in turn, so these three members
  // have to stay in this order.
  const std::filesystem::path& root_ = temp_.path();
  std::filesystem::path data_ = root_ / "data";
};

TEST_F(Program, AWordInOtherLetterCaseIsNoMode) {
  auto out = run({"Serve"});
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.errors, "zizo-workstation: usage: zizo-workstation [serve|open] (got Serve)\n");
  // The line starts with a time that differs from run to run, so only its end is compared.
  EXPECT_THAT(file("supervisor.log"), EndsWith(" Serve: usage: zizo-workstation [serve|open] (got Serve)\n"));
  auto notice = boost::json::parse(file("notice.json")).as_object();
  EXPECT_EQ(notice["text"].as_string(),
            "Ostrel had a problem and could not finish: usage: zizo-workstation [serve|open] (got Serve)");
  EXPECT_EQ(notice["read"].as_bool(), false);
  EXPECT_THAT(std::string(notice["at"].as_string()), EndsWith("+00:00"));
  EXPECT_FALSE(std::filesystem::exists(data_ / "start-status.json")) << "only serve writes the start status";
}

TEST_F(Program, AFailedServeStartTellsTheSplashInPlainWords) {
  // A file where the database folder belongs stops the start before the database runs.
  std::filesystem::create_directories(data_);
  ASSERT_TRUE(platform::replace_file(data_ / "postgres", "not a folder"));
  auto out = run({"serve"}, {{"OSTREL_START_MS", "0"}});
  EXPECT_EQ(out.status, 1);
  // Standard error names the path and the cause, while the start status below holds only the plain
  // words meant for the user.
  EXPECT_THAT(out.errors, HasSubstr("zizo-workstation: " + (data_ / "postgres").string() + ": "));
  auto status = startup::read_start_status(data_);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->stage, "starting");
  EXPECT_TRUE(status->failed);
  EXPECT_EQ(status->detail, "Ostrel could not start. Restart this PC. If it happens again, call Ostrel support.");
  EXPECT_GT(status->ms, 0u) << "measured from OSTREL_START_MS";
  EXPECT_TRUE(std::filesystem::exists(data_ / "notice.json"));
}

TEST_F(Program, AFailedSupervisorLeavesItsLineAndANotice) {
  // A folder where the serve process's log belongs: the supervisor cannot start it.
  std::filesystem::create_directories(data_ / "workstation.log");
  auto out = run({});
  EXPECT_EQ(out.status, 1);
  auto failure = (data_ / "workstation.log").string() + ": Is a directory";
  EXPECT_EQ(out.errors, "zizo-workstation: " + failure + "\n");
  // The supervisor's mode word is empty: the line holds a colon and the failure.
  EXPECT_THAT(file("supervisor.log"), EndsWith("+00:00 : " + failure + "\n"));
  auto notice = boost::json::parse(file("notice.json")).as_object();
  EXPECT_EQ(notice["text"].as_string(), "Ostrel had a problem and could not finish: " + failure);
}

TEST_F(Program, TheSupervisorGivesUpOnAServeProcessThatKeepsFailingRightAfterItsStart) {
  // None of these parent folders exist, so the supervisor also has to create the whole path.
  // run_as() reads data_ when it is called, which is why changing it here is enough.
  data_ = root_ / "deep" / "er" / "data";
  // The secrets "file" is a folder: every serve process fails at once. The
  // supervisor's waits run a thousand times faster.
  auto out = run({}, {{"OSTREL_WORKSTATION_SECRETS", root_.string()}, {"OSTREL_TIME_SCALE", "1000"}});
  EXPECT_EQ(out.status, 0) << out.errors;
  EXPECT_EQ(out.errors, "");

  // The supervisor and its serve processes write to the same log. Their lines are sorted apart so
  // that the supervisor's own can be compared in exact order and the others merely counted.
  std::vector<std::string> own;
  int serve_failures = 0;
  std::istringstream lines(file("supervisor.log"));
  for (std::string line; std::getline(lines, line);) {
    // Cuts off the time, up to the first space. For a line without a space, find gives npos, and
    // adding 1 wraps to 0, which keeps the whole line.
    auto text = line.substr(line.find(' ') + 1);
    if (text == "serve: secrets file: Is a directory") {
      ++serve_failures;
    } else {
      own.push_back(text);
    }
  }
  // The first start and the four restarts, after pauses of 2, 4, 8 and 16 seconds, make five
  // failures; the fifth is followed by giving up instead of another pause. The log names the
  // unscaled pauses, though the real ones add up to about 30 milliseconds.
  EXPECT_EQ(serve_failures, 5) << "each serve process reported its own failure";
  // How long a serve process lived is wall time: on a loaded machine its
  // failure can take a second or more to come.
  auto stopped = [](int pause) {
    return MatchesRegex("the server stopped after [0-9] seconds; starting it again in " + std::to_string(pause) +
                        " seconds");
  };
  EXPECT_THAT(own, ElementsAre(stopped(2), stopped(4), stopped(8), stopped(16), supervise::kGiveUpText));

  auto status = startup::read_start_status(data_);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->stage, "starting");
  EXPECT_EQ(status->detail, supervise::kGiveUpText);
  EXPECT_TRUE(status->failed);
  auto notice = boost::json::parse(file("notice.json")).as_object();
  EXPECT_EQ(notice["text"].as_string(), supervise::kGiveUpText);
  EXPECT_EQ(notice["read"].as_bool(), false);
  EXPECT_THAT(file("workstation.log"), HasSubstr("zizo-workstation: secrets file: Is a directory\n"))
      << "the serve processes' output goes to workstation.log";
}

TEST_F(Program, ASecondSupervisorOnTheFolderEndsWithoutAWord) {
  std::filesystem::create_directories(data_);
  // Held by the test until it ends, as a running supervisor would hold it. The second one must
  // notice this before it writes anything, which the missing files below show.
  auto first = platform::FileLock::try_lock(data_ / "supervisor.lock");
  ASSERT_TRUE(first && *first);
  auto out = run({});
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.output, "");
  EXPECT_EQ(out.errors, "");
  EXPECT_FALSE(std::filesystem::exists(data_ / "supervisor.log"));
  EXPECT_FALSE(std::filesystem::exists(data_ / "start-status.json"));
  EXPECT_FALSE(std::filesystem::exists(data_ / "workstation.log"));
}

TEST_F(Program, TheWindowModeShowsItsFailureInsteadOfWritingANotice) {
  // run_as() unsets both display variables, so the window cannot open. The failure still goes to
  // the log.
  auto out = run({"open"});
  EXPECT_EQ(out.status, 1);
  EXPECT_THAT(out.errors, HasSubstr("Ostrel: "));
  EXPECT_FALSE(std::filesystem::exists(data_ / "notice.json"));
  EXPECT_TRUE(std::filesystem::exists(data_ / "supervisor.log"));
}

TEST_F(Program, WithoutADataFolderOnlyStandardErrorRemains) {
  // With all three names gone the program has no place for its data, so the failure can reach
  // neither a log nor a notice.
  auto out = run({"nonsense"}, {}, {"OSTREL_WORKSTATION_DATA", "LOCALAPPDATA", "HOME"});
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.errors, "zizo-workstation: usage: zizo-workstation [serve|open] (got nonsense)\n");
  EXPECT_FALSE(std::filesystem::exists(data_));
}

// Colours only on a terminal, and there only without NO_COLOR: a log read
// through a pipe or kept in a file holds plain text.
TEST_F(Program, LogLinesFollowZizoLogAndAreColouredOnlyOnATerminal) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    bool terminal;
    bool line;
    bool colour;
  };
  // An unknown mode is used because it logs one line from zizo_workstation::supervise. The level
  // "error" alone hides that line, and adding that target at info brings it back. An empty
  // NO_COLOR counts as not set.
  const Case cases[] = {
      {{}, true, true, true},
      {{}, false, true, false},
      {{{"NO_COLOR", "1"}}, true, true, false},
      {{{"NO_COLOR", ""}}, true, true, true},
      {{{"ZIZO_LOG", "error"}}, false, false, false},
      {{{"ZIZO_LOG", "error,zizo_workstation::supervise=info"}}, false, true, false},
      {{{"ZIZO_LOG", "error,zizo_workstation::supervise=loud"}}, false, true, false},  // one bad directive: "info"
  };
  for (const auto& c : cases) {
    auto output = c.terminal ? terminal_output({"nonsense"}, c.env) : run({"nonsense"}, c.env).output;
    auto where = (c.env.empty() ? std::string("defaults") : c.env[0].first + "=" + c.env[0].second) +
                 (c.terminal ? " on a terminal" : " through a pipe");
    EXPECT_EQ(output.find("zizo_workstation::supervise: nonsense: usage") != std::string::npos, c.line) << where;
    EXPECT_EQ(output.find("\x1b[") != std::string::npos, c.colour) << where << ": " << output;
    // A terminal turns the newline into a carriage return and a newline, so the count of newlines
    // is the same there as through a pipe.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), c.line ? 1 : 0) << where;
  }
}

class OpenBackup : public Program {
 protected:
  // 64 hex digits for a key of 32 bytes; store_backup_key() takes this text, while backup::seal()
  // takes the raw bytes that key() returns.
  static constexpr std::string_view kKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  std::string key() { return backup::key_from_hex(kKeyHex).value(); }
  std::string path(const char* name) { return (root_ / name).string(); }
};

TEST_F(OpenBackup, DecryptsABackupMadeWithThisPCsKey) {
  store_backup_key(kKeyHex);
  std::string dump = "PGDMP custom archive bytes\x00\x01\x02";
  ASSERT_TRUE(platform::replace_file(path("day.ostb"), backup::seal(dump, key()).value()));
  auto out = run({"open-backup", path("day.ostb"), path("day.dump")});
  EXPECT_EQ(out.status, 0) << out.errors;
  EXPECT_EQ(out.errors, "");
  EXPECT_EQ(platform::read_file(path("day.dump")).value(), dump);
  EXPECT_FALSE(std::filesystem::exists(data_)) << "open-backup never prepares the data folder";
}

TEST_F(OpenBackup, RefusesWhatItCannotOpen) {
  const std::string other_key(32, '\x07');
  struct Case {
    std::string name;
    std::optional<std::string> bytes;  // nothing: the file does not exist
    std::string failure;
  };
  const std::string magic(backup::kMagic);
  // The cases follow the file from the outside in: it must exist, then start with the magic, then
  // be long enough, then open with the key. The magic alone is cut short, whereas the magic and 24
  // more bytes pass the length check and fail only at the key.
  const Case cases[] = {
      {"missing.ostb", std::nullopt, path("missing.ostb") + ": No such file or directory"},
      {"text.ostb", std::string("hello, not a backup"), "this is not a Ostrel workstation backup"},
      {"short.ostb", std::string("OSTWSB"), "this is not a Ostrel workstation backup"},
      {"magic.ostb", magic, "the backup is cut short"},
      {"nonce.ostb", magic + std::string(24, 'n'), "the backup does not open with this PC's backup key"},
      {"other.ostb", backup::seal("dump", other_key).value(), "the backup does not open with this PC's backup key"},
  };
  store_backup_key(kKeyHex);
  for (const auto& c : cases) {
    if (c.bytes) {
      ASSERT_TRUE(platform::replace_file(path(c.name.c_str()), *c.bytes));
    }
    auto out = run({"open-backup", path(c.name.c_str()), path("out.dump")});
    EXPECT_EQ(out.status, 1) << c.name;
    EXPECT_EQ(out.errors, "zizo-workstation: " + c.failure + "\n") << c.name;
    EXPECT_FALSE(std::filesystem::exists(path("out.dump"))) << c.name;
    // The log grows by a line with each case, so only its end belongs to this one.
    EXPECT_THAT(file("supervisor.log"), EndsWith("open-backup: " + c.failure + "\n")) << c.name;
  }
}

TEST_F(OpenBackup, NeedsBothPathsAndTheKey) {
  // No key is stored yet and the error is still the usage line, so the arguments are checked
  // before the key is looked up.
  auto out = run({"open-backup", path("only-one")});
  EXPECT_EQ(out.errors, "zizo-workstation: usage: zizo-workstation open-backup <backup file> <out file>\n");
  EXPECT_EQ(out.status, 1);

  // The right magic and 40 more bytes get past the checks on the file's form, so what remains to
  // fail is the key: first missing, then stored but too short.
  ASSERT_TRUE(platform::replace_file(path("a.ostb"), std::string(backup::kMagic) + std::string(40, 'x')));
  out = run({"open-backup", path("a.ostb"), path("a.dump")});
  EXPECT_EQ(out.errors,
            "zizo-workstation: The backup_key is missing from this PC's keychain. Restore it from the clinic's "
            "recovery sheet.\n");

  // "abcd" is valid hex but gives only 2 bytes of the 32, so the complaint is about the length.
  store_backup_key("abcd");
  out = run({"open-backup", path("a.ostb"), path("a.dump")});
  EXPECT_EQ(out.errors, "zizo-workstation: the backup key is the wrong length\n");
}

}  // namespace
}  // namespace zizo::workstation
