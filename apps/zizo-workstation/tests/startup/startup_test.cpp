/*
 * Pins the small decisions around a start: where the data folder lies, what a clinic file or a
 * start status yields, how long a start has taken, which sentence a failure becomes and when the
 * supervisor log rotates. Tests call the functions directly and walk case tables, with environment
 * variables held by scoped objects and files put into a scratch folder owned by the fixture.
 * Malformed or absent files are expected to read as nothing, not as an error.
 */
#include "zizo/workstation/startup.hpp"
#include "zizo/workstation/main.hpp"
#include "zizo/workstation/supervise.hpp"

#include "zizo/platform/files.hpp"
#include "zizo/testing/scratch.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zizo::workstation {
namespace {

using Env = zizo::testing::ScopedEnv;

class DataFolder : public ::testing::Test {
 protected:
  // A failed write ends only this helper, not the test that called it; the test is marked failed
  // but runs on with whatever file was there.
  void put(const char* name, std::string_view text) { ASSERT_TRUE(platform::replace_file(dir_ / name, text)); }
  zizo::testing::TempDir temp_{"zizo-startup"};
  // Bound from temp_ during construction, so temp_ has to stay declared above it.
  const std::filesystem::path& dir_ = temp_.path();
};

TEST(DataDir, FollowsTheOverrideThenLocalAppDataThenHome) {
  struct Case {
    const char* own;
    const char* local;
    const char* home;
    std::string expected;
  };
  const Case cases[] = {
      {"/srv/ostrel", "/l", "/h", "/srv/ostrel"},
      {"", "/l", "/h", "/l/Ostrel/Workstation"},  // empty override counts as unset
      {nullptr, nullptr, "/h", "/h/Ostrel/Workstation"},
      {nullptr, nullptr, nullptr, "Ostrel cannot tell where this user's data goes: HOME is not set"},
  };
  for (const auto& c : cases) {
    // A null value stands for an unset variable.
    Env a("OSTREL_WORKSTATION_DATA", c.own), b("LOCALAPPDATA", c.local), h("HOME", c.home);
    auto dir = main::data_dir();
    // The error text shares the column with the path, so the case without any folder fits the same
    // table.
    EXPECT_EQ(dir ? dir->string() : dir.error(), c.expected);
  }
}

// The entry changes its working folder into the data folder: a relative one
// would then name a folder inside itself.
TEST_F(DataFolder, ARelativeDataFolderIsPinnedAbsoluteBeforeTheWorkingFolderChanges) {
  struct Case {
    const char* own;
    const char* home;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"reldata", "/h", dir_ / "reldata"},
      {nullptr, "", dir_ / "Ostrel" / "Workstation"},  // an empty HOME
      {"/srv/ostrel", "/h", "/srv/ostrel"},
  };
  // The working folder belongs to the whole process, so it is put back for the tests that follow.
  auto before = std::filesystem::current_path();
  for (const auto& c : cases) {
    Env own("OSTREL_WORKSTATION_DATA", c.own), local("LOCALAPPDATA", nullptr), home("HOME", c.home);
    std::filesystem::current_path(dir_);
    main::pin_data_dir();
    // Leaving the folder after the pin shows when the path was fixed: "reldata" must still mean
    // dir_/reldata, not a folder looked up from the root.
    std::filesystem::current_path("/");
    EXPECT_EQ(main::data_dir().value(), c.expected) << (c.own ? c.own : "(unset)");
  }
  std::filesystem::current_path(before);
}

TEST_F(DataFolder, ClinicFileIsTrimmedOrNothing) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> clinic;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {" \n", std::nullopt},
      {"0190f0c2-7e4b-7000-8000-000000000001\n", "0190f0c2-7e4b-7000-8000-000000000001"},
      {std::string("clinic\xff\n"), std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    // Clears the previous case's file, and makes the case without text one of a missing file.
    std::filesystem::remove(dir_ / "clinic.txt");
    if (c.text) put("clinic.txt", *c.text);
    EXPECT_EQ(main::read_clinic_file(dir_), c.clinic);
  }
}

TEST(StartElapsed, CountsFromTheStartMomentAndNeverGoesNegative) {
  {
    // A start moment of 1 ms after the epoch leaves nearly the whole wall clock as elapsed time,
    // hence more than 1.7e12 ms.
    Env e("OSTREL_START_MS", "1");
    EXPECT_GT(startup::start_elapsed_ms(), 1'700'000'000'000u);
  }
  // Unset, not a number, a bare sign, too big for 64 bits, or trailed by more text: each falls
  // back to a recent moment, so the result stays under a minute.
  for (const char* now_ish : {static_cast<const char*>(nullptr), "abc", "-", "+", "99999999999999999999", "12 34"}) {
    Env e("OSTREL_START_MS", now_ish);
    EXPECT_LT(startup::start_elapsed_ms(), 60'000u) << (now_ish ? now_ish : "(unset)");
  }
  // This moment lies centuries ahead. The result must be held at 0, as an unsigned difference
  // would wrap round to a huge number.
  Env future("OSTREL_START_MS", "+9000000000000");
  EXPECT_EQ(startup::start_elapsed_ms(), 0u);
}

TEST_F(DataFolder, StartStatusIsWrittenWholeAndReadLeniently) {
  startup::write_start_status(dir_, "database", "Starting the database", false, 42);
  auto text = platform::read_file(dir_ / "start-status.json").value();
  // The time in the middle differs on each run, so the text is checked from both ends.
  EXPECT_TRUE(text.starts_with(R"({"stage":"database","detail":"Starting the database","failed":false,"at":")"))
      << text;
  EXPECT_TRUE(text.ends_with(R"(+00:00","ms":42})")) << text;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "start-status.tmp"));

  struct Case {
    std::string_view text;
    std::optional<startup::Progress> progress;
  };
  // Only stage and at are required; detail, failed and ms default to "", false and 0, and unknown
  // keys or trailing blanks do no harm. A negative ms, a failed that is no boolean or text after
  // the object discards the whole status.
  const Case cases[] = {
      {R"({"stage":"ready","at":"2026-12-14T08:00:00+00:00"})",
       startup::Progress{"ready", "", false, "2026-12-14T08:00:00+00:00", 0}},
      {R"({"stage":"server","detail":"d","failed":true,"at":"t","ms":7,"extra":[1]}  )",
       startup::Progress{"server", "d", true, "t", 7}},
      {R"({"stage":"ready"})", std::nullopt},
      {R"({"at":"t"})", std::nullopt},
      {R"({"stage":"ready","at":"t","ms":-1})", std::nullopt},
      {R"({"stage":"ready","at":"t","failed":"no"})", std::nullopt},
      {R"({"stage":"ready","at":"t"} x)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    put("start-status.json", c.text);
    EXPECT_EQ(startup::read_start_status(dir_), c.progress) << c.text;
  }
  std::filesystem::remove(dir_ / "start-status.json");
  EXPECT_EQ(startup::read_start_status(dir_), std::nullopt);
}

TEST(UserText, PicksTheFirstKeyWordInTableOrder) {
  // Several failures hold more than one key word, which is what makes the order matter:
  // "certificate of keychain" gets the keychain sentence, and an address in use under "PostgreSQL
  // did not start" gets the database one, not that of the HTTPS port.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"PostgreSQL setup: could not resolve host", "The database program could not be prepared."},
      {"database: connection refused", "The database did not start. Restart this PC."},
      {"PostgreSQL did not start: FATAL:  could not create any TCP/IP sockets; could not bind IPv4 address "
       "\"127.0.0.1\": Address already in use",
       "The database did not start: another program is using its network port."},
      {"PostgreSQL did not start: FATAL:  data directory has wrong ownership", "The database did not start. Restart"},
      {"HTTPS port: Address already in use", "Another program is using Ostrel's network port."},
      {"certificate of keychain (tls_ca_key): denied", "This computer's keychain would not give Ostrel its saved keys"},
      {"secrets file: expected an object", "This computer's keychain would not give Ostrel its saved keys"},
      {"the clinic certificate has no key", "Ostrel could not prepare the clinic's network certificate."},
      {"something else", "Ostrel could not start."},
  };
  for (const auto& [failure, start] : cases) {
    auto text = main::user_text(failure);
    EXPECT_TRUE(text.starts_with(start)) << failure;
    // This computer runs Linux: no drive letters, no Windows.
    EXPECT_EQ(text.find("drive C:"), std::string_view::npos) << text;
    EXPECT_EQ(text.find("Windows"), std::string_view::npos) << text;
  }
}

TEST_F(DataFolder, SupervisorLogRotatesPastOneMebibyte) {
  // The size is checked before the new line is added: 1048576 bytes are not past the limit, so the
  // first call appends, and the second finds the file too long and moves it.
  put("supervisor.log", std::string(1'048'576, 'x'));
  supervise::supervisor_log(dir_, "exactly one MiB stays");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "supervisor.old.log"));
  supervise::supervisor_log(dir_, "now it moves aside");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "supervisor.old.log"));
  auto log = platform::read_file(dir_ / "supervisor.log").value();
  EXPECT_TRUE(log.ends_with("+00:00 now it moves aside\n")) << log;
}

}  // namespace
}  // namespace zizo::workstation
