/*
 * Watches and stops a PostgreSQL server that need not be a child of this process. running_server
 * records the process number from postmaster.pid together with the start time from /proc. The
 * other functions compare against that record, because a number alone may be reused: process 4321
 * started at tick 900 is not process 4321 started at tick 5000.
 */
#include "zizo/cluster/watch.hpp"

#include "zizo/platform/files.hpp"

#include <signal.h>

#include <charconv>
#include <sstream>
#include <thread>

namespace zizo::cluster {
namespace {

using namespace std::chrono_literals;

// The first line of postmaster.pid: the postmaster's process number.
std::optional<pid_t> pid_in(const std::filesystem::path& pid_file) {
  auto text = platform::read_file(pid_file);
  if (!text) return std::nullopt;
  std::string_view line(*text);
  line = line.substr(0, line.find('\n'));
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), pid);
  // The whole line must be one positive number: "4321" passes, while "43x", an empty line or an
  // overflowing value does not. Zero and negative numbers must not reach kill, which would take
  // them as process groups.
  if (ec != std::errc{} || end != line.data() + line.size() || pid <= 0) return std::nullopt;
  return pid;
}

struct ProcessState {
  char state = '?';
  std::uint64_t started = 0;
};

// From /proc/<pid>/stat: the state letter and the start time. The command
// name in parentheses may hold blanks, so the fields are counted after it.
std::optional<ProcessState> process_state(pid_t pid) {
  auto text = platform::read_file(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
  if (!text) return std::nullopt;
  // The last parenthesis is sought because the name may contain one: in "42 (a) b) S 1" the state
  // is S.
  auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text->substr(close + 1));
  ProcessState out;
  fields >> out.state;
  std::string skipped;
  // The state was field 3. Skipping the 18 fields 4 to 21 leaves the start time, field 22, in
  // clock ticks since boot, as the next one.
  for (int field = 4; field < 22 && fields; ++field) fields >> skipped;  // ppid .. itrealvalue
  fields >> out.started;
  if (!fields) return std::nullopt;
  return out;
}

}  // namespace

std::expected<ServerProcess, std::string> running_server(const std::filesystem::path& database_dir) {
  auto pid_file = database_dir / "postmaster.pid";
  auto pid = pid_in(pid_file);
  if (!pid) return std::unexpected("no database server runs on " + database_dir.string() + " (no postmaster.pid)");
  auto state = process_state(*pid);
  // Z is a process that has ended but was not yet collected by its parent; it still has a /proc
  // entry.
  if (!state || state->state == 'Z')
    return std::unexpected("the database server of postmaster.pid (process " + std::to_string(*pid) + ") is gone");
  return ServerProcess{.pid = *pid, .started = state->started, .pid_file = std::move(pid_file)};
}

bool still_runs(const ServerProcess& server) {
  auto state = process_state(server.pid);
  return state && state->state != 'Z' && state->started == server.started;
}

std::optional<std::string> server_lost(const ServerProcess& server) {
  // Asked first, since a server that stops normally removes its own postmaster.pid and would
  // otherwise be reported as the second case.
  if (!still_runs(server)) return "the database server (process " + std::to_string(server.pid) + ") has stopped";
  // A missing or unreadable file gives an empty optional, which is unequal to any number, as is a
  // file naming another process.
  if (pid_in(server.pid_file) != server.pid)
    return "postmaster.pid was removed; the database server (process " + std::to_string(server.pid) +
           ") would stop itself within a minute";
  return std::nullopt;
}

void stop_server(const ServerProcess& server, std::chrono::milliseconds patience) {
  // SIGINT is PostgreSQL's fast shutdown: sessions end, the data is flushed.
  for (int signal : {SIGINT, SIGKILL}) {
    // Checked anew before each signal, so SIGKILL is skipped when the fast shutdown was enough.
    if (!still_runs(server)) return;
    ::kill(server.pid, signal);
    // The patience applies to each signal: with 5 seconds the call can take about 10.
    auto until = std::chrono::steady_clock::now() + patience;
    while (still_runs(server) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  }
}

}  // namespace zizo::cluster
