#pragma once
// The real `zizo-workstation serve` as a clinic PC runs it, started by a test:
// its output in files beside it, stopped (its database with it) however the
// test ends; and the small probes the tests make of it from outside.

#include "zizo/platform/files.hpp"
#include "zizo/server/http/message.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/loopback_client.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zizo::testing {

// The postmaster's number from a database folder's postmaster.pid, or 0.
inline pid_t postmaster_pid(const std::filesystem::path& database_dir) {
  auto text = platform::read_file(database_dir / "postmaster.pid");
  return text ? static_cast<pid_t>(std::atoi(text->c_str())) : 0;
}

// Stops at once a database server left running on `database_dir`. A stale
// postmaster.pid can name a number the system has since given to another
// process, often another test's database server: only a process working in
// that very folder is signalled.
inline void quit_postmaster(const std::filesystem::path& database_dir) {
  auto pid = postmaster_pid(database_dir);
  if (pid <= 0) return;
  std::error_code ec;
  auto folder = std::filesystem::read_symlink(std::filesystem::path("/proc") / std::to_string(pid) / "cwd", ec);
  if (ec || !std::filesystem::equivalent(folder, database_dir, ec) || ec) return;
  ::kill(pid, SIGQUIT);
}

struct ServeOptions {
  std::filesystem::path program;  // the zizo-workstation binary
  std::filesystem::path cwd;      // also where out.log and err.log go (named after `name`)
  std::string name = "serve";
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> unset;
  // The words after the program's name.
  std::vector<std::string> args{"serve"};
  // The database folder whose server is stopped at the end, whoever left it running.
  std::filesystem::path database_dir;
};

class ServeProcess {
 public:
  explicit ServeProcess(ServeOptions options) : options_(std::move(options)) {
    pid_ = ::fork();
    if (pid_ == 0) {
      int out = ::open(out_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = ::open(err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(err, 2);
      // The test's own listeners (a fake cloud) stay with the test: a program
      // that kept them would hold their ports after the test closed them.
      ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      if (::chdir(options_.cwd.c_str()) != 0) ::_exit(126);
      for (const char* name : {"ZIZO_LOG", "OSTREL_START_MS", "COMPUTERNAME", "DISPLAY"}) ::unsetenv(name);
      // Nothing announced on the host's network unless a test asks for it.
      ::setenv("OSTREL_MDNS_INTERFACES", "", 1);
      ::setenv("OSTREL_DISCOVERY_BROADCAST", "127.0.0.1", 1);
      for (const auto& name : options_.unset) ::unsetenv(name.c_str());
      for (const auto& [name, value] : options_.env) ::setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(options_.program.c_str())};
      for (auto& arg : options_.args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(options_.program.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~ServeProcess() {
    if (!exited_) {
      ::kill(pid_, SIGINT);
      if (!wait(std::chrono::seconds(30))) {
        ::kill(pid_, SIGKILL);
        wait(std::chrono::seconds(5));
      }
    }
    if (!options_.database_dir.empty()) quit_postmaster(options_.database_dir);
  }
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  // The exit status once the process ended within `limit` (128 + signal when killed).
  std::optional<int> wait(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!exited_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }
  void signal(int number) { ::kill(pid_, number); }
  void interrupt() { signal(SIGINT); }
  pid_t pid() const { return pid_; }
  std::string output() const { return platform::read_file(out_path()).value_or(""); }
  std::string errors() const { return platform::read_file(err_path()).value_or(""); }

 private:
  std::filesystem::path out_path() const { return options_.cwd / (options_.name + ".out.log"); }
  std::filesystem::path err_path() const { return options_.cwd / (options_.name + ".err.log"); }

  ServeOptions options_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

inline bool accepts_connections(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return accepted;
}

// A plain GET to 127.0.0.1, as another PC's health check or a pairing desk makes it.
inline server::http::Response http_get(std::uint16_t port, const std::string& target) {
  return LoopbackClient(port).send(make("GET", target));
}

// Whether a process runs under this number (a zombie does not count).
inline bool process_runs(pid_t pid) {
  auto stat = platform::read_file(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
  if (!stat) return false;
  auto close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z';
}

}  // namespace zizo::testing
