#pragma once
// What the benchmarks that drive a server over loopback share: running wrk
// and pgbench and reading their figures.

#include "zizo/testing/pg_cluster.hpp"

#include <fmt/format.h>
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

// Requests per second that wrk reaches on `url`; `options` are wrk's own
// (-H, -s). Answers other than 2xx or 3xx are reported.
inline double wrk(const std::string& url, const std::string& options, int seconds, int connections) {
  auto threads = std::max(2u, std::thread::hardware_concurrency() / 2);
  auto out =
      run(fmt::format("wrk -t{} -c{} -d{}s --latency {} '{}' 2>&1", threads, connections, seconds, options, url));
  auto errors = number_after(out, R"(Non-2xx or 3xx responses: (\d+))");
  if (errors > 0) std::fprintf(stderr, "wrk %s: %.0f failed answers\n", url.c_str(), errors);
  auto rate = number_after(out, R"(Requests/sec:\s+([0-9.]+))");
  if (rate == 0) std::fprintf(stderr, "wrk: %s\n", out.c_str());
  return rate;
}

// Transactions per second of a pgbench script run by `clients` connections
// of the login `user` on `database`, sent in pgbench's `protocol` (-M).
inline double pgbench(testing::PgCluster& cluster, const std::string& database, const std::string& user,
                      std::string_view script, std::size_t clients, int seconds,
                      std::string_view protocol = "extended") {
  TempFile file("pgbench.sql", script);
  auto out = run(fmt::format("'{}' -n -M {} -c {} -j {} -T {} -f '{}' -h 127.0.0.1 -p {} -U {} '{}' 2>&1",
                             (cluster.bin_dir() / "pgbench").string(), protocol, clients,
                             std::max<std::size_t>(1, clients / 2), seconds, file.path().string(), cluster.port(), user,
                             database));
  auto tps = number_after(out, R"(tps = ([0-9.]+) \(without initial connection time\))");
  if (tps == 0) std::fprintf(stderr, "pgbench: %s\n", out.c_str());
  return tps;
}

}  // namespace zizo::bench
