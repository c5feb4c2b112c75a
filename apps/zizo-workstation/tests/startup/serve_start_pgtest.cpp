// The start of the real `zizo-workstation serve` under the faults a clinic PC
// meets: a second start on the same folder, a database server that goes away,
// a stop asked in the middle of the start, a kill during initdb, a disk that
// takes no more writes, and data folders given as relative paths.

#include "zizo/platform/files.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/testing/pg_cluster.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/testing/serve_process.hpp"
#include "zizo/workstation/keychain.hpp"
#include "zizo/workstation/startup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>

namespace zizo::workstation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using zizo::testing::eventually;
using zizo::testing::postmaster_pid;
using zizo::testing::process_runs;
using zizo::testing::ServeProcess;

constexpr std::string_view kDatabaseStoppedText =
    "The database stopped while Ostrel was running. Restart this PC if Ostrel does not start again by itself. If it "
    "happens again, call Ostrel support.";

// /health on the pairing port: its status, or 0 when nothing answers.
int health_status(std::uint16_t port) {
  try {
    return zizo::testing::http_get(port, "/health").status;
  } catch (const std::exception&) {
    return 0;
  }
}

// Whether a program runs whose command line names every one of `fragments`
// (the initdb of a data folder, for one).
bool a_program_names(std::initializer_list<std::string_view> fragments) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    auto line = platform::read_file(it->path() / "cmdline");
    if (!line) continue;
    std::replace(line->begin(), line->end(), '\0', ' ');
    if (std::ranges::all_of(fragments, [&](auto fragment) { return line->find(fragment) != std::string::npos; }))
      return true;
  }
  return false;
}

class ServeStart : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    use_data(root_ / "data");
  }

  void use_data(fs::path data) {
    data_ = std::move(data);
    database_dir_ = data_ / "postgres" / "data";
  }

  std::unique_ptr<ServeProcess> start(std::string name = "serve",
                                      std::vector<std::pair<std::string, std::string>> env = {},
                                      std::vector<std::string> unset = {}) {
    std::vector<std::pair<std::string, std::string>> all{
        {"OSTREL_WORKSTATION_SECRETS", (root_ / "secrets.json").string()},
        {"OSTREL_DB_PORT", std::to_string(db_port_)},
        {"OSTREL_PORT", std::to_string(http_port_)},
        {"OSTREL_TLS_PORT", std::to_string(tls_port_)},
        {"OSTREL_NO_INSTALL", "1"},
        {"NO_COLOR", "1"},
    };
    // The data folder goes by name unless the case gives it (or takes it away) itself.
    auto names_data = [](const auto& name) { return name == "OSTREL_WORKSTATION_DATA"; };
    bool own_data = std::ranges::any_of(env, [&](const auto& kv) { return names_data(kv.first); }) ||
                    std::ranges::any_of(unset, names_data);
    if (!own_data) all.emplace_back("OSTREL_WORKSTATION_DATA", data_.string());
    all.insert(all.end(), env.begin(), env.end());
    return std::make_unique<ServeProcess>(zizo::testing::ServeOptions{.program = ZIZO_WORKSTATION_BIN,
                                                                      .cwd = root_,
                                                                      .name = std::move(name),
                                                                      .env = std::move(all),
                                                                      .unset = std::move(unset),
                                                                      .database_dir = database_dir_});
  }

  // Whether a database server that serve stopped has ended: pg_ctl's stop
  // returns once the server removed its postmaster.pid, a moment before its
  // process is gone.
  static bool ends(pid_t server) {
    return eventually([&] { return !process_runs(server); });
  }

  // Waits for "ready" (or a failure, or the end of the process); true at ready.
  bool reaches_ready(ServeProcess& process) {
    bool ready = false;
    eventually(
        [&] {
          auto status = startup::read_start_status(data_);
          ready = status && status->stage == "ready";
          return ready || (status && status->failed) || process.wait(0ms);
        },
        300s);
    return ready;
  }

  std::string one_value(std::string_view sql) {
    auto secrets = keychain::read_secrets_file(root_ / "secrets.json").value();
    auto admin = server::db::Pool::open(
        fmt::format("host=127.0.0.1 port={} user=postgres dbname=zizo password={}", db_port_, secrets.at("db_key")));
    if (!admin) return admin.error().text();
    auto rows = (*admin)->acquire().value()->exec(sql);
    return rows ? std::string(rows->row(0).text(0)) : rows.error().text();
  }

  // As root the database runs as the postgres account, which must reach the folder.
  zizo::testing::TempDir temp_{"zizo-serve-start", 0755};
  fs::path root_;
  fs::path data_;
  fs::path database_dir_;
  std::uint16_t db_port_ = static_cast<std::uint16_t>(zizo::testing::free_port());
  std::uint16_t http_port_ = static_cast<std::uint16_t>(zizo::testing::free_port());
  std::uint16_t tls_port_ = static_cast<std::uint16_t>(zizo::testing::free_port());
};

TEST_F(ServeStart, ASecondServeOnTheFolderIsRefusedAndTheFirstServesOn) {
  auto first = start("first");
  ASSERT_TRUE(reaches_ready(*first)) << first->output() << first->errors();
  auto server = postmaster_pid(database_dir_);

  auto second = start("second");
  ASSERT_EQ(second->wait(30s), 1);
  EXPECT_EQ(second->errors(), "zizo-workstation: Ostrel is already running on this computer for the data folder " +
                                  data_.string() + "; this second start changed nothing.\n");
  EXPECT_THAT(second->output(), Not(HasSubstr("start: ")));
  auto status = startup::read_start_status(data_);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->stage, "ready");
  EXPECT_FALSE(status->failed);
  EXPECT_FALSE(fs::exists(data_ / "notice.json"));
  EXPECT_FALSE(fs::exists(data_ / "supervisor.log"));

  EXPECT_EQ(postmaster_pid(database_dir_), server);
  EXPECT_TRUE(process_runs(server));
  EXPECT_EQ(health_status(http_port_), 200);
  EXPECT_EQ(one_value("select count(*) from public.organizations"), "0");
  first->interrupt();
  EXPECT_EQ(first->wait(60s), 0) << first->errors();
  EXPECT_TRUE(ends(server));
}

TEST_F(ServeStart, TwoStartsAtOnceOnAnEmptyFolderLeaveOneServerAndNoOrphan) {
  auto a = start("a");
  auto b = start("b");
  ServeProcess* refused = nullptr;
  ASSERT_TRUE(eventually([&] {
    if (a->wait(0ms)) refused = a.get();
    if (b->wait(0ms)) refused = b.get();
    return refused != nullptr;
  }));
  ServeProcess& serving = refused == a.get() ? *b : *a;
  EXPECT_EQ(refused->wait(0ms), 1);
  EXPECT_THAT(refused->errors(), HasSubstr("Ostrel is already running on this computer"));
  ASSERT_TRUE(reaches_ready(serving)) << serving.errors();
  auto server = postmaster_pid(database_dir_);
  EXPECT_TRUE(process_runs(server));
  serving.interrupt();
  EXPECT_EQ(serving.wait(60s), 0) << serving.errors();
  EXPECT_TRUE(ends(server)) << "no database server outlives the two starts";
  EXPECT_FALSE(fs::exists(database_dir_ / "postmaster.pid"));
}

// PostgreSQL stops itself within a minute of losing postmaster.pid; frozen,
// it shows the window in which the serve process knows the database is going.
TEST_F(ServeStart, ADeletedPidFileAnswers503AndEndsServeWithAFailure) {
  auto serve = start();
  ASSERT_TRUE(reaches_ready(*serve)) << serve->errors();
  auto server = postmaster_pid(database_dir_);
  ASSERT_TRUE(process_runs(server));
  ASSERT_EQ(health_status(http_port_), 200);

  ::kill(server, SIGSTOP);
  fs::remove(database_dir_ / "postmaster.pid");
  EXPECT_TRUE(eventually([&] { return health_status(http_port_) == 503; }, 30s));
  EXPECT_THAT(serve->output(), HasSubstr("database: postmaster.pid was removed"));
  ::kill(server, SIGCONT);

  ASSERT_EQ(serve->wait(90s), 1) << serve->output();
  EXPECT_THAT(serve->errors(), HasSubstr("zizo-workstation: database: postmaster.pid was removed"));
  EXPECT_FALSE(process_runs(server)) << "serve stopped the server pg_ctl could no longer reach";
  auto status = startup::read_start_status(data_);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->failed);
  EXPECT_EQ(status->detail, kDatabaseStoppedText);
}

TEST_F(ServeStart, AKilledDatabaseServerEndsServeWithAFailureAndTheNextStartServes) {
  auto serve = start();
  ASSERT_TRUE(reaches_ready(*serve)) << serve->errors();
  auto server = postmaster_pid(database_dir_);
  ::kill(server, SIGKILL);
  ASSERT_EQ(serve->wait(60s), 1) << serve->output();
  EXPECT_THAT(
      serve->errors(),
      HasSubstr(fmt::format("zizo-workstation: database: the database server (process {}) has stopped", server)));
  EXPECT_THAT(serve->output(), HasSubstr("database: the database server"));
  auto status = startup::read_start_status(data_);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->failed);
  EXPECT_EQ(status->detail, kDatabaseStoppedText) << "it started, then stopped";

  fs::remove(data_ / "start-status.json");  // so the failure above is not read as the next start's
  auto again = start("again");
  ASSERT_TRUE(reaches_ready(*again)) << again->errors();
  EXPECT_EQ(health_status(http_port_), 200);
  again->interrupt();
  EXPECT_EQ(again->wait(60s), 0) << again->errors();
}

// A stop asked while the database starts ends the start after that step, with
// the database stopped and the exit of an orderly stop. The start is frozen
// while the test reads its stage, so a loaded machine cannot carry it past
// the database stage between the look and the signal; a start the test saw
// too late is made again on a fresh folder.
TEST_F(ServeStart, AStopDuringTheDatabaseStageEndsInOrder) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
    std::unique_ptr<ServeProcess> serve;
    pid_t server = 0;
    for (int attempt = 0; attempt < 5 && !serve; ++attempt) {
      use_data(root_ / fmt::format("data-{}-{}", signal, attempt));
      auto started = start(fmt::format("serve-{}", attempt));
      ASSERT_TRUE(eventually([&] { return (server = postmaster_pid(database_dir_)) > 0; })) << started->errors();
      started->signal(SIGSTOP);
      auto stage = startup::read_start_status(data_);
      if (stage && stage->stage == "database") {
        serve = std::move(started);
      } else {
        started->interrupt();
        started->signal(SIGCONT);
        EXPECT_EQ(started->wait(120s), 0) << started->errors();
      }
    }
    ASSERT_TRUE(serve) << "every start passed its database stage before the test saw it";
    serve->signal(signal);
    serve->signal(SIGCONT);

    ASSERT_EQ(serve->wait(120s), 0) << serve->errors();
    EXPECT_EQ(serve->errors(), "");
    EXPECT_THAT(serve->output(), Not(HasSubstr("start: ready")));
    EXPECT_FALSE(process_runs(server)) << "the database server was left running";
    EXPECT_FALSE(fs::exists(database_dir_ / "postmaster.pid"));
  }
}

// Killed while initdb runs, the start leaves the password file behind; once
// initdb has finished the database folder, no later start runs initdb again.
// A start whose initdb the test did not catch running is made again on a
// fresh folder.
TEST_F(ServeStart, NoPasswordFileOutlivesAStartKilledDuringInitdb) {
  auto initdb_runs = [&] { return a_program_names({"initdb", database_dir_.string()}); };
  std::unique_ptr<ServeProcess> serve;
  for (int attempt = 0; attempt < 5 && !serve; ++attempt) {
    use_data(root_ / fmt::format("data-{}", attempt));
    auto started = start(fmt::format("killed-{}", attempt));
    auto password_file = data_ / "postgres" / "pgpass";
    ASSERT_TRUE(eventually([&] { return fs::exists(password_file) || fs::exists(database_dir_ / "PG_VERSION"); }))
        << started->errors();
    // Frozen while its initdb runs, the start cannot clean up; initdb runs on to the end.
    if (eventually([&] { return initdb_runs() || !fs::exists(password_file); }) && initdb_runs()) {
      started->signal(SIGSTOP);
      if (initdb_runs()) {
        serve = std::move(started);
        continue;
      }
      started->signal(SIGCONT);
    }
    started->interrupt();
    EXPECT_EQ(started->wait(120s), 0) << started->errors();
  }
  ASSERT_TRUE(serve) << "no start was caught in its initdb";
  auto password_file = data_ / "postgres" / "pgpass";
  struct stat info {};
  if (::stat(password_file.c_str(), &info) == 0) {
    EXPECT_EQ(info.st_mode & 077, 0u) << "readable by others";
  }
  ASSERT_TRUE(eventually([&] { return !initdb_runs(); }, 120s));
  serve->signal(SIGKILL);
  ASSERT_EQ(serve->wait(10s), 128 + SIGKILL);
  ASSERT_TRUE(fs::exists(database_dir_ / "PG_VERSION")) << "initdb made the database folder";
  ASSERT_TRUE(fs::exists(password_file));

  auto again = start("again");
  ASSERT_TRUE(reaches_ready(*again)) << again->errors();
  EXPECT_FALSE(fs::exists(password_file)) << "db_key stayed on disk in clear";
  for (const auto& entry : fs::directory_iterator(data_ / "postgres"))
    EXPECT_FALSE(entry.path().filename().string().starts_with("pgpass")) << entry.path();
  again->interrupt();
  EXPECT_EQ(again->wait(60s), 0);
}

// A disk that takes no more writes: the failed start cannot be written, and
// the last run's "ready" must not stand for it.
TEST_F(ServeStart, AFailedStartThatCannotWriteItsStatusNeverReadsAsReady) {
  fs::create_directories(data_);
  startup::write_start_status(data_, "ready", "", false, 12);
  ASSERT_EQ(startup::read_start_status(data_)->stage, "ready");
  fs::create_directories(data_ / "start-status.tmp");  // every write of the status now fails
  ASSERT_TRUE(platform::replace_file(root_ / "secrets.json", "[]"));

  auto serve = start();
  ASSERT_EQ(serve->wait(60s), 1);
  EXPECT_THAT(serve->errors(), HasSubstr("secrets file: "));
  auto status = startup::read_start_status(data_);
  EXPECT_FALSE(status && status->stage == "ready" && !status->failed) << "the last run's ready still stands";
}

// The installed program keeps its data in the user's home; root's is closed
// to the account the database runs as.
TEST_F(ServeStart, AsRootWithItsDataInAHomeTheDatabaseCannotEnterItRefusesInAPlainSentence) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root's database runs as another account";
  zizo::testing::TempDir home("zizo-root-home");  // 0700, as /root
  use_data(home.path() / "Ostrel" / "Workstation");
  auto serve = start("root", {{"HOME", home.path().string()}}, {"OSTREL_WORKSTATION_DATA", "LOCALAPPDATA"});
  ASSERT_EQ(serve->wait(60s), 1) << serve->output();
  EXPECT_THAT(serve->errors(), HasSubstr("Ostrel cannot run as root with its data in " + data_.string() +
                                         ": its database runs as the postgres account, which cannot enter " +
                                         home.path().string() + "."));
  auto status = startup::read_start_status(data_);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->failed);
  EXPECT_THAT(status->detail, HasSubstr("Ostrel cannot run as root"));
  EXPECT_FALSE(fs::exists(data_ / "postgres" / "data" / "PG_VERSION"));
}

TEST_F(ServeStart, ARelativeDataFolderOrAnEmptyHomeStarts) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> unset;
    fs::path data;
    fs::path nested;  // where the folder would land after the change of working folder
  };
  const Case cases[] = {
      {"relative", {{"OSTREL_WORKSTATION_DATA", "reldata"}}, {}, root_ / "reldata", root_ / "reldata" / "reldata"},
      {"empty HOME",
       {{"HOME", ""}},
       {"OSTREL_WORKSTATION_DATA", "LOCALAPPDATA"},
       root_ / "Ostrel" / "Workstation",
       root_ / "Ostrel" / "Workstation" / "Ostrel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_data(c.data);
    auto serve = start(c.name, c.env, c.unset);
    ASSERT_TRUE(reaches_ready(*serve)) << serve->output() << serve->errors();
    EXPECT_TRUE(fs::exists(database_dir_ / "PG_VERSION"));
    EXPECT_FALSE(fs::exists(c.nested));
    serve->interrupt();
    EXPECT_EQ(serve->wait(60s), 0) << serve->errors();
  }
}

}  // namespace
}  // namespace zizo::workstation
