// What a workstation backup costs over the dump itself: `make_backup` (pg_dump
// read through the pipe, sealed in place, written and renamed) against plain
// `pg_dump --format=custom` of the same database written to a file. The
// figures are ratios in one run: the time of a backup over the time of the
// dump, its peak memory over pg_dump's, and over the backup's size (the dump is
// held once, but the buffer grows by doubling and holds the old one for a
// moment at each step, so this lies between 1 and 2 above the process's own
// footprint).
//
//   backup_bench [rows, default 400000] [rounds, default 3]

#include "bench_support.hpp"
#include "zizo/platform/process.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/testing/pg_cluster.hpp"
#include "zizo/workstation/backup.hpp"
#include "zizo/workstation/keychain.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

using namespace zizo;
using Clock = std::chrono::steady_clock;

struct Run {
  double seconds = 0;
  long peak_kib = 0;  // the largest of the measured process and the programs it ran (pg_dump)
  bool done = false;
};

// Runs `work` in a child of its own, so its peak memory is its alone.
template <class Work>
Run measured(Work work) {
  auto start = Clock::now();
  pid_t child = ::fork();
  if (child == 0) _exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  Run run{std::chrono::duration<double>(Clock::now() - start).count(), usage.ru_maxrss,
          WIFEXITED(status) && WEXITSTATUS(status) == 0};
  if (!run.done) std::fprintf(stderr, "a run failed\n");
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  long rows = zizo::bench::argument(argc, argv, 1, 400000, 2000);
  int rounds = static_cast<int>(zizo::bench::argument(argc, argv, 2, 3, 1));

  auto cluster = testing::PgCluster::start();
  if (!cluster) return std::fprintf(stderr, "cluster: %s\n", cluster.error().c_str()), 1;
  {
    auto pool = server::db::Pool::open((*cluster)->conninfo("postgres"), {.max_connections = 1}).value();
    (void)pool->acquire().value()->query("create database zizo");
    auto zizo = server::db::Pool::open((*cluster)->conninfo("zizo"), {.max_connections = 1}).value();
    auto filled = zizo->acquire().value()->query(
        "create table notes as select g as id, md5(g::text) || md5((g * 7)::text) as body "
        "from generate_series(1, $1::bigint) g",
        std::to_string(rows));
    if (!filled) return std::fprintf(stderr, "fill: %s\n", filled.error().message.c_str()), 1;
  }

  char folder[] = "/tmp/backup-bench-XXXXXX";
  if (!::mkdtemp(folder)) return std::fprintf(stderr, "no scratch folder\n"), 1;
  ::setenv("OSTREL_WORKSTATION_DATA", folder, 1);
  ::setenv("OSTREL_WORKSTATION_SECRETS", (std::filesystem::path(folder) / "secrets.json").c_str(), 1);
  if (!workstation::keychain::secret_set("backup_key", std::string(64, 'a')))
    return std::fprintf(stderr, "no backup key\n"), 1;
  workstation::backup::BackupSettings settings{(*cluster)->bin_dir(), "unused on a trusting cluster",
                                               static_cast<std::uint16_t>((*cluster)->port())};

  // Written and synced beside the backups, as the backup itself is.
  auto plain_file = std::filesystem::path(folder) / "plain.dump";
  std::vector<double> dump_times, backup_times;
  long dump_peak = 0, backup_peak = 0;
  std::uintmax_t backup_size = 0;
  bool all_done = true;
  for (int round = 0; round < rounds; ++round) {
    auto dump = measured([&] {
      platform::Command command{.argv = {(settings.bin_dir / "pg_dump").string(), "--format=custom", "--host=127.0.0.1",
                                         "--username=postgres", "--dbname=zizo",
                                         "--port=" + std::to_string(settings.db_port), "--file=" + plain_file.string()},
                                .capture = false};
      auto outcome = platform::run(command);
      return outcome && outcome->ok();
    });
    auto backup = measured([&] { return workstation::backup::make_backup_blocking(settings).has_value(); });
    all_done = all_done && dump.done && backup.done;
    dump_times.push_back(dump.seconds);
    backup_times.push_back(backup.seconds);
    dump_peak = std::max(dump_peak, dump.peak_kib);
    backup_peak = std::max(backup_peak, backup.peak_kib);
  }
  if (auto list = workstation::backup::list_backups(std::filesystem::path(folder) / "backups"); list && !list->empty())
    backup_size = std::filesystem::file_size(list->back());
  std::filesystem::remove_all(folder);

  double dump_median = bench::median(dump_times);
  double backup_median = bench::median(backup_times);
  std::printf("rows %ld, backup file %.1f MiB\n", rows, backup_size / 1048576.0);
  std::printf("pg_dump alone   %.3f s, peak %.1f MiB (median of %d)\n", dump_median, dump_peak / 1024.0, rounds);
  std::printf("make_backup     %.3f s, peak %.1f MiB\n", backup_median, backup_peak / 1024.0);
  std::printf("ratio (backup / dump time)        %.2f\n", backup_median / dump_median);
  std::printf("ratio (backup / dump peak)        %.2f\n", dump_peak ? double(backup_peak) / dump_peak : 0.0);
  std::printf("ratio (backup peak / backup size) %.2f\n", backup_size ? backup_peak * 1024.0 / backup_size : 0.0);
  return all_done && backup_size > 0 ? 0 : 1;
}
