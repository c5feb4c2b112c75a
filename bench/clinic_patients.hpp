#pragma once
// What the sync benchmarks share: a clinic's public.patients rows written by
// the seed, and libpq's COPY of those rows to the client, the reference the
// routes and the sync client are weighed against in the same run.

#include "zizo/testing/pg_cluster.hpp"

#include <fmt/format.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace zizo::bench {

// `rows` patients of the clinic (ids id_base + 1 to id_base + rows), unpaid as
// visits without payments are, then the planner's statistics.
inline std::string patients_seed(std::string_view clinic, int rows, long id_base = 0) {
  return fmt::format(R"sql(
    insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,
                                 net_amount, total_amount, paid_amount, payment_status, email)
    select {2} + n, '{0}', 'S-' || n, 'Ada', 'Obi ' || n, '30', 'F', '0803' || n, 1500, 1500, 0, 'unpaid',
           'patient' || n || '@mail.ng'
      from generate_series(1, {1}) n;
    analyze;
  )sql",
                     clinic, rows, id_base);
}

// Rows moved in a time, and why a run stopped early.
struct RowsRun {
  double seconds = 0;
  std::size_t rows = 0;
  std::string error;
  double per_second() const { return seconds > 0 ? static_cast<double>(rows) / seconds : 0; }
};

// libpq's COPY of the clinic's rows to the client, as text.
inline RowsRun copy_patients(testing::PgCluster& cluster, const std::string& database, std::string_view clinic) {
  using Clock = std::chrono::steady_clock;
  PGconn* conn = PQconnectdb(cluster.conninfo(database).c_str());
  RowsRun run;
  auto started = Clock::now();
  auto sql = fmt::format("copy (select * from public.patients where organization_id = '{}') to stdout", clinic);
  PGresult* copying = PQexec(conn, sql.c_str());
  if (PQresultStatus(copying) != PGRES_COPY_OUT) std::fprintf(stderr, "copy: %s", PQerrorMessage(conn));
  PQclear(copying);
  char* row = nullptr;
  for (int n; (n = PQgetCopyData(conn, &row, 0)) > 0; PQfreemem(row)) ++run.rows;
  while (PGresult* done = PQgetResult(conn)) PQclear(done);
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  PQfinish(conn);
  return run;
}

}  // namespace zizo::bench
