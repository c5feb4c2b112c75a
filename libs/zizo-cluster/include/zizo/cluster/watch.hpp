#pragma once
// The database server a serve process works with, watched for its life. It
// is known by its postmaster's process number (from postmaster.pid) and the
// moment that process started, so a number the system hands out again is
// never taken for it. The server is lost when its process is gone, or when
// its postmaster.pid is: PostgreSQL then stops itself within a minute, and
// pg_ctl can no longer stop it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace zizo::cluster {

struct ServerProcess {
  pid_t pid = 0;
  std::uint64_t started = 0;  // clock ticks after boot, as the system counts them
  std::filesystem::path pid_file;
};

// The server running on the database folder now, or why none is.
std::expected<ServerProcess, std::string> running_server(const std::filesystem::path& database_dir);

// Nothing while the server runs and its pid file names it; otherwise what
// happened, in a few lower-case words.
std::optional<std::string> server_lost(const ServerProcess& server);

// Whether the process still runs: not ended, not a zombie, not another process
// under its number.
bool still_runs(const ServerProcess& server);

// Stops a server that pg_ctl cannot reach any more: a fast shutdown, then,
// when it still runs after `patience`, a kill. Blocking.
void stop_server(const ServerProcess& server, std::chrono::milliseconds patience);

}  // namespace zizo::cluster
