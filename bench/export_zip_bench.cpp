// The data export streamed as one ZIP of several CSV files (~100 MB) to a
// temporary file: its time and the process's peak memory, which should stay
// far below the archive's size because rows go to the file as they are made.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "smoke.hpp"
#include "zizo/api/data_export/csv.hpp"
#include "zizo/api/data_export/file_name.hpp"
#include "zizo/api/data_export/zip.hpp"
#include "zizo/api/data_export/zip_file_sink.hpp"

namespace {

namespace dx = zizo::api::data_export;

constexpr int kTables = 6;
const std::size_t kBytesPerTable = zizo::bench::sized<std::size_t>(17'000'000, 300'000);  // about 100 MB in all
constexpr std::size_t kChunk = 256 * 1024;

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A patient-like row with cells that need quoting and formula guards.
void append_row(std::string& out, std::size_t n) {
  std::string id = std::to_string(n);
  std::string name = "Ọlá \"Ade\" " + id;
  std::string phone = "+234803" + id;
  const std::string_view cells[] = {id, name, phone, "=SUM(A1:A9)", "Lekki, Lagos", "2025-03-01T09:00:00Z", "150000"};
  dx::append_csv_row(out, cells);
}

std::uint64_t write_export(const std::filesystem::path& path) {
  auto sink = dx::FileZipSink::create(path);
  if (!sink) std::abort();
  dx::ZipWriter writer(*sink, 0x4bdd, 0x5a3f);
  std::uint64_t written = 0;
  std::string chunk;
  std::size_t row = 0;
  for (int t = 0; t < kTables; ++t) {
    if (!writer.begin(dx::csv_file_name("table_" + std::to_string(t)))) std::abort();
    std::size_t table_bytes = 0;
    chunk.assign(dx::kCsvBom);
    while (table_bytes < kBytesPerTable) {
      append_row(chunk, row++);
      if (chunk.size() >= kChunk) {
        if (!writer.append(chunk)) std::abort();
        table_bytes += chunk.size();
        chunk.clear();
      }
    }
    if (!writer.append(chunk) || !writer.end()) std::abort();
    written += table_bytes + chunk.size();
  }
  if (!writer.finish() || !sink->close()) std::abort();
  return written;
}

void BM_ExportZipStreamed(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / ("zizo-export-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = dir / "export.zip";
  long rss_before = peak_rss_kib();
  std::uint64_t bytes = 0;
  for (auto _ : state) bytes = write_export(path);
  auto archive_size = std::filesystem::file_size(path);
  std::filesystem::remove_all(dir);

  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["archive_mb"] = static_cast<double>(archive_size) / 1e6;
  state.counters["peak_rss_mb"] = static_cast<double>(peak_rss_kib()) / 1024.0;
  state.counters["rss_growth_mb"] = static_cast<double>(peak_rss_kib() - rss_before) / 1024.0;
}
BENCHMARK(BM_ExportZipStreamed)->Unit(benchmark::kMillisecond)->Iterations(zizo::bench::sized(3, 1))->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
