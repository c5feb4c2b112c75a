// A newcomer's first minute: scripts/run shows its set-up and build as they
// go, and once the workstation is ready its last lines say where desks reach
// it, where its data is and how to stop it. Ctrl+C (SIGINT to the terminal's
// process group) stops it in order.

#include "zizo/platform/files.hpp"
#include "zizo/testing/pg_cluster.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/testing/serve_process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>

namespace zizo::workstation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// scripts/run in a terminal of its own (Ctrl+C reaches the script and the
// programs alike), on fresh folders and free ports, its output in run.log.
class Script {
 public:
  // `cloud`: where the cloud runs, or empty for the one the script starts.
  explicit Script(std::string cloud) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::setsid();
    int out = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(out, 2);
    for (const char* name :
         {"ZIZO_LOG", "OSTREL_START_MS", "COMPUTERNAME", "DISPLAY", "OSTREL_CLOUD_URL", "OSTREL_CLOUD_ADDRESS",
          "OSTREL_CLOUD_PUBLIC_URL", "OSTREL_CLOUD_DATABASE_URL", "OSTREL_CLOUD_SECRETS"})
      ::unsetenv(name);
    ::setenv("ZIZO_BUILD_DIR", ZIZO_BINARY_DIR, 1);
    ::setenv("OSTREL_WORKSTATION_DATA", data_.c_str(), 1);
    ::setenv("OSTREL_WORKSTATION_SECRETS", (root() / "secrets.json").c_str(), 1);
    ::setenv("OSTREL_DB_PORT", std::to_string(db_port_).c_str(), 1);
    ::setenv("OSTREL_PORT", std::to_string(http_port_).c_str(), 1);
    ::setenv("OSTREL_TLS_PORT", std::to_string(tls_port_).c_str(), 1);
    ::setenv("OSTREL_NO_INSTALL", "1", 1);
    ::setenv("NO_COLOR", "1", 1);
    ::setenv("OSTREL_MDNS_INTERFACES", "", 1);
    ::setenv("OSTREL_DISCOVERY_BROADCAST", "127.0.0.1", 1);
    if (!cloud.empty()) ::setenv("OSTREL_CLOUD_URL", cloud.c_str(), 1);
    ::setenv("OSTREL_CLOUD_DATA", cloud_data().c_str(), 1);
    ::setenv("OSTREL_CLOUD_PORT", std::to_string(cloud_port_).c_str(), 1);
    ::setenv("OSTREL_CLOUD_DB_PORT", std::to_string(cloud_db_port_).c_str(), 1);
    auto run = std::string(ZIZO_SOURCE_DIR) + "/scripts/run";
    ::execl(run.c_str(), run.c_str(), nullptr);
    ::_exit(127);
  }
  ~Script() {
    if (!ended()) ::kill(-pid_, SIGKILL);
  }

  std::string output() const { return platform::read_file(output_).value_or(""); }
  bool ended() { return ended_ || (ended_ = ::waitpid(pid_, &status_, WNOHANG) == pid_); }
  // Waits up to `limit` for `text` in the output; false when the script ended first.
  bool says(std::string_view text, std::chrono::seconds limit) {
    zizo::testing::eventually([&] { return output().find(text) != std::string::npos || ended(); }, limit);
    return output().find(text) != std::string::npos && !ended();
  }
  // Ctrl+C; true once the script ended with status 0 in time.
  bool interrupted_in_order() {
    ::kill(-pid_, SIGINT);
    zizo::testing::eventually([&] { return ended(); }, 60s);
    return ended() && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
  }

  const fs::path& root() const { return temp_.path(); }
  const fs::path& data() const { return data_; }
  fs::path cloud_data() const { return root() / "cloud"; }
  int http_port() const { return http_port_; }
  int tls_port() const { return tls_port_; }

 private:
  zizo::testing::TempDir temp_{"zizo-run", 0755};
  fs::path data_ = root() / "data";
  fs::path output_ = root() / "run.log";
  int http_port_ = zizo::testing::free_port();
  int tls_port_ = zizo::testing::free_port();
  int db_port_ = zizo::testing::free_port();
  int cloud_port_ = zizo::testing::free_port();
  int cloud_db_port_ = zizo::testing::free_port();
  pid_t pid_ = -1;
  int status_ = 0;
  bool ended_ = false;
};

TEST(RunScript, EndsItsOutputWithWhereTheWorkstationIs) {
  // A cloud of its own elsewhere: this run starts none (the README's walkthrough runs one).
  Script script("http://127.0.0.1:9");
  bool ready = script.says("press Ctrl+C", 400s);
  auto log = script.output();
  bool in_order = script.interrupted_in_order();
  ASSERT_TRUE(ready) << log;
  EXPECT_TRUE(in_order) << script.output();
  const auto& data = script.data();
  auto http_port = script.http_port();
  auto tls_port = script.tls_port();

  for (const char* step :
       {"==> Checking the packages", "==> Configuring the build in ", "==> Building zizo-workstation", "==> Built ",
        "==> Starting Ostrel (serve) on the data folder "})
    EXPECT_THAT(log, HasSubstr(step));
  std::regex last_lines(
      "\\nOstrel is ready\\.\\n"
      "  Desks \\(HTTPS\\):  https://[^ ]+:" +
      std::to_string(tls_port) + "/   \\(on this computer: https://localhost:" + std::to_string(tls_port) +
      "/\\)\\n"
      "  Pair a desk:    http://[^ ]+:" +
      std::to_string(http_port) +
      "/\\n"
      "  Data folder:    " +
      data.string() +
      "\\n"
      "  Stop:           press Ctrl\\+C\\n$");
  EXPECT_TRUE(std::regex_search(log, last_lines)) << log;
  EXPECT_FALSE(fs::exists(data / "postgres" / "data" / "postmaster.pid")) << "the database stopped with it";
  EXPECT_THAT(script.output(), Not(HasSubstr("realtime listener"))) << "its stop is no failure of the listener";
}

// The local cloud's first start makes its database: Ctrl+C meanwhile stops
// the cloud and the script in order, as at any other time.
TEST(RunScript, CtrlCWhileTheCloudStartsStopsInOrder) {
  Script script("");
  ASSERT_TRUE(script.says("==> Starting the cloud on ", 400s)) << script.output();
  EXPECT_TRUE(script.interrupted_in_order()) << script.output();
  EXPECT_THAT(script.output(), Not(HasSubstr("did not start")));
  EXPECT_THAT(script.output(), HasSubstr("==> Stopped before the cloud was ready"));
  EXPECT_FALSE(fs::exists(script.cloud_data() / "postgres" / "data" / "postmaster.pid")) << "its database stopped too";
}

}  // namespace
}  // namespace zizo::workstation
