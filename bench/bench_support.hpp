#pragma once
// What the benchmarks that drive a server over loopback share: running wrk
// and pgbench and reading their figures.

#include "smoke.hpp"
#include "zizo/platform/memory.hpp"
#include "zizo/testing/pg_cluster.hpp"

#include <fmt/format.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zizo::bench {

// The server and client a benchmark starts in its process keep freed memory as
// the programs do, from before main as the programs from its first line.
inline const bool kFreedMemoryKept = (platform::keep_freed_memory(), true);

// Runs a command and returns its standard output.
inline std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (auto n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

inline double number_after(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return 0;
  return std::stod(m[1]);
}

inline unsigned env_unsigned(const char* name) {
  const char* text = std::getenv(name);
  return text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 0;
}

inline double ratio(double part, double whole) { return whole > 0 ? part / whole : 0.0; }

inline double median(std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

// A file in the temporary folder that lives as long as this value.
class TempFile {
 public:
  TempFile(std::string_view name, std::string_view text)
      : path_(std::filesystem::temp_directory_path() / fmt::format("zizo-bench-{}-{}", ::getpid(), name)) {
    std::ofstream(path_) << text;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                            std::filesystem::perms::others_read | std::filesystem::perms::owner_write);
  }
  ~TempFile() { std::filesystem::remove(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Where a load generator (wrk, pgbench) runs. By default anywhere, with
// threads for half of the machine's cores.
struct LoadCores {
  std::string taskset;  // a command prefix, "taskset -c 3-5 ", or empty
  unsigned threads = std::max(2u, std::thread::hardware_concurrency() / 2);
};

// Pins this process, and every thread it starts from now on, to the first
// half of the cores it may use, and gives the load generators the other half.
// A benchmark that compares two legs of its server (plain HTTP and HTTPS, the
// server and pgbench) then gives every leg the same cores, and a client's own
// work (wrk's TLS above all) takes none of the server's: the ratio measures the
// server. Call it before the server's threads start; a database started
// earlier keeps all cores. With fewer than four cores nothing is pinned.
inline LoadCores split_cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 4) return {};
  std::vector<int> cores;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) cores.push_back(cpu);
  const std::size_t server_cores = cores.size() / 2;
  cpu_set_t server;
  CPU_ZERO(&server);
  for (std::size_t i = 0; i < server_cores; ++i) CPU_SET(cores[i], &server);
  if (::sched_setaffinity(0, sizeof server, &server) != 0) return {};
  std::string load_list;
  for (std::size_t i = server_cores; i < cores.size(); ++i)
    load_list += fmt::format("{}{}", load_list.empty() ? "" : ",", cores[i]);
  return {fmt::format("taskset -c {} ", load_list), static_cast<unsigned>(cores.size() - server_cores)};
}

// Gives every thread of this process all of `cores` again (what split_cores
// found allowed), for the legs that run with the load generators anywhere.
inline void unpin_threads(const cpu_set_t& cores) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ::sched_setaffinity(static_cast<pid_t>(std::stol(task.path().filename().string())), sizeof cores, &cores);
}

// CPU time in seconds, user and system: of this process (every thread), and
// of the children it has waited for (a load generator run by `run`).
struct CpuTime {
  double self = 0;
  double children = 0;
};

inline CpuTime cpu_time() {
  auto seconds = [](const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  return {seconds(self), seconds(children)};
}

// Requests per second that wrk reaches on `url`; `options` are wrk's own
// (-H, -s). Answers other than 2xx or 3xx are reported.
inline double wrk(const std::string& url, const std::string& options, int seconds, int connections,
                  const LoadCores& load = {}) {
  // wrk refuses fewer connections than threads, as a smoke run may ask.
  auto threads = std::min(load.threads, static_cast<unsigned>(std::max(1, connections)));
  auto out = run(fmt::format("{}wrk -t{} -c{} -d{}s --latency {} '{}' 2>&1", load.taskset, threads, connections,
                             seconds, options, url));
  auto errors = number_after(out, R"(Non-2xx or 3xx responses: (\d+))");
  if (errors > 0) std::fprintf(stderr, "wrk %s: %.0f failed answers\n", url.c_str(), errors);
  auto rate = number_after(out, R"(Requests/sec:\s+([0-9.]+))");
  if (rate == 0) std::fprintf(stderr, "wrk: %s\n", out.c_str());
  return rate;
}

// Transactions per second of a pgbench script run by `clients` connections
// of the login `user` on `database`, sent in pgbench's `protocol` (-M).
inline double pgbench(testing::PgCluster& cluster, const std::string& database, const std::string& user,
                      std::string_view script, std::size_t clients, int seconds, std::string_view protocol = "extended",
                      const LoadCores& load = {}) {
  TempFile file("pgbench.sql", script);
  auto out = run(fmt::format("{}'{}' -n -M {} -c {} -j {} -T {} -f '{}' -h 127.0.0.1 -p {} -U {} '{}' 2>&1",
                             load.taskset, (cluster.bin_dir() / "pgbench").string(), protocol, clients,
                             std::max<std::size_t>(1, clients / 2), seconds, file.path().string(), cluster.port(), user,
                             database));
  auto tps = number_after(out, R"(tps = ([0-9.]+) \(without initial connection time\))");
  if (tps == 0) std::fprintf(stderr, "pgbench: %s\n", out.c_str());
  return tps;
}

}  // namespace zizo::bench
