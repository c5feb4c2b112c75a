// The data export of two clinics, one with N visits and one with 4N (two
// tests each), posted to /api/v1/command through the server's own route table
// (the desk adapter, the cursor reads, the spooled CSV files, the archive, the
// audit, the commit, the reply streamed in Base64). Each export runs in a
// server process of its own, so its peak resident memory is the server's
// alone; the client counts the streamed bytes and keeps none. The figure is
// the ratio of the two peaks, near 1 when no table or archive is held whole,
// beside the export's time against libpq's COPY of the same rows to CSV.
//
//   records_export_bench [N visits, default 25000]
//
// BENCH_IO_THREADS and BENCH_BLOCKING_THREADS override the runtime's defaults.

#include "../libs/zizo-server/src/desk/records/export_tables.hpp"
#include "bench_server.hpp"

#include <fmt/format.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace zizo;
using bench::median;
using Clock = std::chrono::steady_clock;

const int kRounds = zizo::bench::sized(3, 1);

struct ExportClinic {
  std::string_view org;
  std::string_view admin;
  std::string_view slug;
  int visits = 0;
  int first_visit = 1;
};

std::string seed(const ExportClinic& c) {
  return fmt::format(
      "insert into public.organizations (id, name, slug) values ('{0}', 'Ostrel Diagnostics', '{2}');"
      "insert into auth.users (id, email) values ('{1}', '{2}@clinic.test');"
      "insert into public.profiles (id, organization_id, role, full_name, email)"
      " values ('{1}', '{0}', 'admin', 'ngozi eze', '{2}@clinic.test');"
      "insert into public.patients (id, organization_id, slip_number, first_name, middle_name, surname, age, sex,"
      " phone, address, referred_by, net_amount, total_amount, paid_amount, registered_at)"
      " select n, '{0}', 'S-' || lpad(n::text, 7, '0'), 'Adaeze', case when n % 3 = 0 then 'Ngozi' end, 'Okafor',"
      " '34y', 'Female', '0803' || lpad(n::text, 7, '0'), '12 Marina, Lagos', 'Dr Bello', 3000.00, 3000.00,"
      " 1500.50, timestamptz '2025-01-01' + n * interval '1 minute' from generate_series({3}, {4}) n;"
      "insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department, status,"
      " created_at)"
      " select n, '{0}', t.id, t.name, t.department, 'pending', timestamptz '2025-01-01' + n * interval '1 minute'"
      " from generate_series({3}, {4}) n,"
      " (values ('fbc', 'Full blood count', 'lab'), ('usg-pelvis', 'Pelvic scan', 'radiology'))"
      " as t(id, name, department);",
      c.org, c.admin, c.slug, c.first_visit, c.first_visit + c.visits - 1);
}

// A server over the database in a child process, until `stop`.
class ServerChild {
 public:
  ServerChild(testing::PgCluster& cluster, const std::string& database) {
    int port_pipe[2];
    int hold_pipe[2];
    if (::pipe(port_pipe) != 0 || ::pipe(hold_pipe) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(port_pipe[0]);
      ::close(hold_pipe[1]);
      auto served = bench::serve_database(cluster, database);
      std::uint16_t port = served ? (*served)->port() : 0;
      if (!served) std::fprintf(stderr, "server: %s\n", served.error().c_str());
      (void)!::write(port_pipe[1], &port, sizeof port);
      char c;
      (void)!::read(hold_pipe[0], &c, 1);  // until the parent lets go
      ::_exit(0);
    }
    ::close(port_pipe[1]);
    ::close(hold_pipe[0]);
    hold_ = hold_pipe[1];
    if (::read(port_pipe[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    ::close(port_pipe[0]);
  }
  ~ServerChild() {
    if (hold_ >= 0) ::close(hold_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  ServerChild(const ServerChild&) = delete;
  ServerChild& operator=(const ServerChild&) = delete;

  std::uint16_t port() const { return port_; }

  // The child's resident memory now and at its peak, in MiB.
  double memory_mib(std::string_view field) const {
    std::ifstream status(fmt::format("/proc/{}/status", pid_));
    for (std::string line; std::getline(status, line);)
      if (line.starts_with(field)) return std::strtod(line.c_str() + field.size(), nullptr) / 1024.0;
    return 0;
  }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  std::uint16_t port_ = 0;
};

struct Taken {
  double seconds = 0;
  std::uint64_t bytes = 0;
  std::string rows;  // as the reply gives them
};

// Posts the export and reads the answer to its end, keeping only its tail.
Taken take_export(std::uint16_t port, const std::string& token) {
  namespace asio = boost::asio;
  constexpr std::string_view kBody = R"({"command":"records","records":{"records_command":"export"}})";
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  Taken taken;
  auto started = Clock::now();
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(socket, asio::buffer(fmt::format("POST /api/v1/command HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                               "Authorization: Bearer {}\r\nContent-Type: application/json\r\n"
                                               "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                                               token, kBody.size(), kBody)));
  std::string head, tail;
  std::vector<char> buffer(1 << 20);
  boost::system::error_code error;
  while (!error) {
    auto n = socket.read_some(asio::buffer(buffer), error);
    if (head.size() < 64) head.append(buffer.data(), std::min<std::size_t>(n, 64));
    tail.append(buffer.data(), n);
    if (tail.size() > 256) tail.erase(0, tail.size() - 256);
    taken.bytes += n;
  }
  taken.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (!head.starts_with("HTTP/1.1 200")) std::fprintf(stderr, "export: %s\n", head.c_str());
  if (auto at = tail.rfind("\"rows\":"); at != std::string::npos)
    taken.rows = tail.substr(at + 7, tail.find('}', at) - at - 7);
  return taken;
}

// libpq's COPY of the same rows, table by table, as CSV with a header.
double copy_seconds(testing::PgCluster& cluster, const std::string& database, std::string_view org,
                    std::uint64_t& bytes) {
  PGconn* conn = PQconnectdb(cluster.conninfo(database).c_str());
  auto started = Clock::now();
  bytes = 0;
  for (const auto& table : server::desk::records::kExportTables) {
    auto sql = fmt::format("copy (select * from public.{} where {} = '{}') to stdout with (format csv, header)",
                           table.table, table.by_id ? "id" : "organization_id", org);
    PGresult* started_copy = PQexec(conn, sql.c_str());
    if (PQresultStatus(started_copy) != PGRES_COPY_OUT) std::fprintf(stderr, "copy: %s", PQerrorMessage(conn));
    PQclear(started_copy);
    char* row = nullptr;
    for (int n; (n = PQgetCopyData(conn, &row, 0)) > 0; PQfreemem(row)) bytes += static_cast<std::uint64_t>(n);
    while (PGresult* done = PQgetResult(conn)) PQclear(done);
  }
  auto seconds = std::chrono::duration<double>(Clock::now() - started).count();
  PQfinish(conn);
  return seconds;
}

struct Figures {
  std::vector<double> seconds, peak, before, copy;
  Taken last;
  std::uint64_t copy_bytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int visits = static_cast<int>(zizo::bench::argument(argc, argv, 1, 25'000, 500));
  const ExportClinic clinics[] = {
      {"0190f0c2-7e4b-7000-8000-0000000000c1", "0190f0c2-7e4b-7000-8000-0000000000b1", "small", visits, 1},
      {"0190f0c2-7e4b-7000-8000-0000000000c2", "0190f0c2-7e4b-7000-8000-0000000000b2", "large", 4 * visits, visits + 1},
  };

  auto cluster = testing::PgCluster::start();
  if (!cluster) return std::fprintf(stderr, "cluster: %s\n", cluster.error().c_str()), 1;
  auto database = bench::migrated_database(**cluster, seed(clinics[0]) + seed(clinics[1]) + "analyze;");
  if (!database) return std::fprintf(stderr, "database: %s\n", database.error().c_str()), 1;

  // The sizes take turns, and each keeps its median.
  Figures figures[2];
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < 2; ++i) {
      ServerChild server(**cluster, database->name);
      if (server.port() == 0) return 1;
      auto token = bench::desk_token(bench::desk_claims(clinics[i].admin));
      figures[i].before.push_back(server.memory_mib("VmRSS:"));
      figures[i].last = take_export(server.port(), token);
      figures[i].seconds.push_back(figures[i].last.seconds);
      figures[i].peak.push_back(server.memory_mib("VmHWM:"));
      figures[i].copy.push_back(copy_seconds(**cluster, database->name, clinics[i].org, figures[i].copy_bytes));
    }
  }

  std::printf("cores                               %u\n", std::thread::hardware_concurrency());
  std::printf("median of %d rounds, each export in a fresh server process\n", kRounds);
  for (int i = 0; i < 2; ++i) {
    const auto& f = figures[i];
    std::printf("clinic of %7d visits, two tests each: %s rows exported\n", clinics[i].visits, f.last.rows.c_str());
    std::printf("  export over HTTP                  %8.2f s, %8.1f MB streamed\n", median(f.seconds),
                static_cast<double>(f.last.bytes) / 1e6);
    std::printf("  server memory                     %8.1f MiB before, %8.1f MiB at its peak\n", median(f.before),
                median(f.peak));
    std::printf("  libpq COPY of the same rows       %8.2f s, %8.1f MB of CSV\n", median(f.copy),
                static_cast<double>(f.copy_bytes) / 1e6);
    std::printf("  ratio export / COPY time          %8.2f\n", bench::ratio(median(f.seconds), median(f.copy)));
  }
  const double peak_ratio = bench::ratio(median(figures[1].peak), median(figures[0].peak));
  std::printf("peak memory, 4N / N                 %8.2f\n", peak_ratio);
  std::printf("time, 4N / N                        %8.2f\n",
              bench::ratio(median(figures[1].seconds), median(figures[0].seconds)));
  return peak_ratio > 0 ? 0 : 1;
}
