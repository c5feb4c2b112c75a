/*
 * Tests storing secrets in two forms: one JSON file named by an environment variable, and, after
 * use_store(), a folder holding one file per secret. The fixture points the variables into a
 * temporary folder before the test body runs, and small helpers turn results, modes and stray
 * files into plain values to compare. The first tests call the functions directly. The later ones
 * write from a forked child that fails or is killed, or from several threads, and then read back
 * what is on disk.
 */
#include "zizo/workstation/keychain.hpp"
#include "zizo/testing/scratch.hpp"

#include "zizo/platform/files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace zizo::workstation::keychain {
namespace {

namespace fs = std::filesystem;

using zizo::testing::ScopedEnv;

// The mask drops the file type bits, so a regular file of mode 0100600 gives 0600. When stat
// fails, the zeroed struct gives 0, which matches none of the modes expected below.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// The secret as one comparable text: its value, "<none>" or "<error: ...>".
std::string read(std::string_view name) {
  // The result has two layers: a failed call carries an error, while a good call for an absent
  // name carries an empty optional. The error has to be tested first, as value_or works only on
  // the inner layer.
  auto got = secret_get(name);
  if (!got) return "<error: " + got.error() + ">";
  return got->value_or("<none>");
}

class Secrets : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    file_ = root_ / "secrets.json";
    config_.emplace("XDG_CONFIG_HOME", (root_ / "config").c_str());
    secrets_.emplace("OSTREL_WORKSTATION_SECRETS", file_.c_str());
  }
  void TearDown() override {
    // Both overrides end while the folder they name still exists, since temp_ lives as long as the
    // fixture.
    secrets_.reset();
    config_.reset();
  }
  // emplace destroys the held override before it builds the new one, so two overrides of one
  // variable do not overlap.
  void use_store() { secrets_.emplace("OSTREL_WORKSTATION_SECRETS", ""); }
  // A failed ASSERT here leaves only this helper; the calling test runs on.
  void put(std::string_view text) { ASSERT_TRUE(platform::replace_file(file_, text)); }
  std::string file_text() { return platform::read_file(file_).value_or("<missing>"); }
  // Nothing but the secrets file itself may be left in its folder.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_)) {
      auto name = entry.path().filename().string();
      // The config folder belongs to the other form of storage, so it is no leftover.
      if (name != "secrets.json" && name != "config") names.push_back(name);
    }
    return names;
  }

  zizo::testing::TempDir temp_{"zizo-keychain"};
  fs::path root_;
  fs::path file_;
  std::optional<ScopedEnv> config_;
  std::optional<ScopedEnv> secrets_;
};

TEST_F(Secrets, AMissingFileHoldsNothingUntilTheFirstWrite) {
  EXPECT_EQ(read("db_key"), "<none>");
  ASSERT_TRUE(secret_set("signing_key", "s1"));
  EXPECT_EQ(mode_of(file_), 0600u);
  EXPECT_EQ(read("signing_key"), "s1");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Secrets, AWriteKeepsEveryOtherMemberInNameOrder) {
  put(R"({"signing_key": "s", "db_key": "d"})");
  ASSERT_TRUE(secret_set("cloud_token", "t\"1"));
  // The whole file is rewritten: names sorted, two spaces of indent, no newline at the end. The
  // value t"1 has its quote escaped, and the two members put in the other order keep their values.
  EXPECT_EQ(file_text(), "{\n  \"cloud_token\": \"t\\\"1\",\n  \"db_key\": \"d\",\n  \"signing_key\": \"s\"\n}");
}

TEST_F(Secrets, MadeSecretsAreSixtyFourHexDigitsAndStay) {
  auto made = secret_or_create("db_key", true);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(made->size(), 64u);
  EXPECT_EQ(made->find_first_not_of("0123456789abcdef"), std::string::npos);
  // The second call has to return the stored value, as a newly made one would differ from *made.
  EXPECT_EQ(secret_or_create("db_key", true).value_or(""), *made);
  auto missing = secret_or_create("backup_key", false);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "The backup_key is missing from this PC's keychain. Restore it from the clinic's recovery sheet.");
}

TEST_F(Secrets, AFileThatIsNotAnObjectOfTextsFailsEveryRead) {
  for (auto text : {"[]", R"({"db_key": 5})", "{", "not json"}) {
    put(text);
    auto read = secret_get("db_key");
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_TRUE(read.error().starts_with("secrets file: ")) << read.error();
    // Writing must refuse too: replacing a file that cannot be read would lose whatever it holds.
    EXPECT_FALSE(secret_set("db_key", "x").has_value()) << text;
    EXPECT_EQ(file_text(), text) << "a refused file was rewritten";
  }
}

TEST_F(Secrets, TheStoreKeepsOneOwnerOnlyFilePerSecret) {
  use_store();
  EXPECT_EQ(read("db_key"), "<none>");
  ASSERT_TRUE(secret_set("db_key", "k1"));
  ASSERT_TRUE(secret_set("db_key", "k2"));
  auto store = root_ / "config" / "ostrel" / "keychain";
  EXPECT_EQ(mode_of(store), 0700u);
  EXPECT_EQ(mode_of(store / "db_key"), 0600u);
  EXPECT_EQ(read("db_key"), "k2");
  EXPECT_FALSE(fs::exists(file_));
  std::vector<std::string> in_store;
  for (const auto& entry : fs::directory_iterator(store)) in_store.push_back(entry.path().filename().string());
  // A single entry after two writes shows that the second replaced the first and left no temporary
  // file behind.
  EXPECT_EQ(in_store, std::vector<std::string>{"db_key"});
  // The secret's name becomes a file name, so one that climbs out of the folder has to be refused.
  auto refused = secret_set("../escape", "x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("keychain (../escape): ")) << refused.error();
}

// A child that writes a large secret; the parent decides how it ends. A
// byte on `writing`, when given, says the writes begin.
pid_t spawn_writer(std::string_view name, std::size_t size, rlim_t file_limit, int writing = -1) {
  // Only the parent returns from here. The child stays in the loop below until it exits or is
  // killed.
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Going over the limit raises SIGXFSZ, which would kill the child. Ignored, it lets the write
  // fail with an error that secret_set can report.
  if (file_limit != RLIM_INFINITY) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{file_limit, file_limit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (writing >= 0) (void)!::write(writing, "w", 1);
  for (char fill = 'a';; fill = fill == 'z' ? 'a' : static_cast<char>(fill + 1)) {
    bool ok = secret_set(name, std::string(size, fill)).has_value();
    // With a limit, one write decides the exit code: 0 for success, 3 for failure. _exit skips the
    // exit handlers the child inherited from the test program.
    if (file_limit != RLIM_INFINITY) ::_exit(ok ? 0 : 3);
  }
}

TEST_F(Secrets, AWriteCutShortLeavesTheEarlierFileWhole) {
  ASSERT_TRUE(secret_set("db_key", "kept"));
  auto before = file_text();
  int status = 0;
  ::waitpid(spawn_writer("cloud_token", 100'000, 4096), &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << "the write should have failed part-way";
  EXPECT_EQ(file_text(), before);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Secrets, AWriterKilledMidWriteNeverLeavesAHalfFile) {
  ASSERT_TRUE(secret_set("db_key", "kept"));
  // The waits run from 5 ms in round 0 to 62 ms in round 19, and the file carries over from one
  // round to the next.
  for (int round = 0; round < 20; ++round) {
    int writing[2];
    ASSERT_EQ(::pipe(writing), 0);
    pid_t writer = spawn_writer("cloud_token", 2'000'000, RLIM_INFINITY, writing[1]);
    ::close(writing[1]);
    char byte = 0;
    // The parent has closed its own copy of the write end, so a child that dies early gives 0 here
    // instead of blocking the test.
    EXPECT_EQ(::read(writing[0], &byte, 1), 1) << "round " << round << ": the writer never began";
    ::close(writing[0]);
    // A moment of its writes that differs from round to round, part of what is tried.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + round * 3));
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    auto secrets = read_secrets_file(file_);
    ASSERT_TRUE(secrets.has_value()) << "round " << round << ": " << secrets.error();
    EXPECT_EQ(secrets->at("db_key"), "kept");
    // The token may be absent if no write was completed before the kill; once present it must have
    // its full length.
    if (auto token = secrets->find("cloud_token"); token != secrets->end()) {
      EXPECT_EQ(token->second.size(), 2'000'000u);
    }
  }
}

TEST_F(Secrets, WritersInOneProcessNeverMixTheirFiles) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 6; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 40; ++i)
        (void)secret_set("k" + std::to_string(t), std::string(20'000, static_cast<char>('a' + t)));
    });
  }
  for (auto& w : writers) w.join();
  // Changes may overwrite each other (the file is rewritten whole), but it always parses.
  auto secrets = read_secrets_file(file_);
  ASSERT_TRUE(secrets.has_value()) << secrets.error();
  // A name lost to another thread's rewrite is accepted, so the number of names is not checked,
  // only that each value is whole.
  for (const auto& [name, text] : *secrets) EXPECT_EQ(text.size(), 20'000u) << name;
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zizo::workstation::keychain
