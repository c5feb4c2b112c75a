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

TEST(RunScript, EndsItsOutputWithWhereTheWorkstationIs) {
  zizo::testing::TempDir temp{"zizo-run", 0755};
  const auto& root = temp.path();
  auto data = root / "data";
  auto db_port = zizo::testing::free_port();
  auto http_port = zizo::testing::free_port();
  auto tls_port = zizo::testing::free_port();
  auto output = root / "run.log";

  pid_t script = ::fork();
  if (script == 0) {
    ::setsid();  // a terminal of its own: Ctrl+C reaches the script and the program alike
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(out, 2);
    for (const char* name : {"ZIZO_LOG", "OSTREL_START_MS", "COMPUTERNAME", "DISPLAY"}) ::unsetenv(name);
    ::setenv("ZIZO_BUILD_DIR", ZIZO_BINARY_DIR, 1);
    ::setenv("OSTREL_WORKSTATION_DATA", data.c_str(), 1);
    ::setenv("OSTREL_WORKSTATION_SECRETS", (root / "secrets.json").c_str(), 1);
    ::setenv("OSTREL_DB_PORT", std::to_string(db_port).c_str(), 1);
    ::setenv("OSTREL_PORT", std::to_string(http_port).c_str(), 1);
    ::setenv("OSTREL_TLS_PORT", std::to_string(tls_port).c_str(), 1);
    ::setenv("OSTREL_NO_INSTALL", "1", 1);
    ::setenv("NO_COLOR", "1", 1);
    ::setenv("OSTREL_MDNS_INTERFACES", "", 1);
    ::setenv("OSTREL_DISCOVERY_BROADCAST", "127.0.0.1", 1);
    // A cloud of its own elsewhere: this run starts none (the README's walkthrough runs one).
    ::setenv("OSTREL_CLOUD_URL", "http://127.0.0.1:9", 1);
    auto run = std::string(ZIZO_SOURCE_DIR) + "/scripts/run";
    ::execl(run.c_str(), run.c_str(), nullptr);
    ::_exit(127);
  }
  auto text = [&] { return platform::read_file(output).value_or(""); };
  int status = 0;
  bool ended = false;
  auto script_ended = [&] { return ended || (ended = ::waitpid(script, &status, WNOHANG) == script); };
  bool ready = zizo::testing::eventually(
      [&] { return text().find("press Ctrl+C") != std::string::npos || script_ended(); }, 400s);
  ready = ready && !ended;

  auto log = text();
  ::kill(-script, SIGINT);
  zizo::testing::eventually(script_ended, 60s);
  if (!ended) ::kill(-script, SIGKILL);
  ASSERT_TRUE(ready) << log;
  EXPECT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text();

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
}

}  // namespace
}  // namespace zizo::workstation
