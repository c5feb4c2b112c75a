// What moving a clinic's rows through the sync routes costs the cloud:
// 100,000 public.patients rows copied by GET /sync/v1/snapshot (pages of 500
// by key), read by GET /sync/v1/pull (pages of 500 log entries, their rows
// fetched per page) and written back by POST /sync/v1/push (bodies of 500
// changes, as a workstation pushes), one request after another on one
// keep-alive connection, each in rows per second against libpq's COPY of
// the same rows to the client in the same run. The push is weighed against
// the database's own write of the same rows as well: one upsert of them all,
// in replica mode with the change log's capture, as the sync writes.
//
//   sync_rows_bench [rows, default 100000]
//
// BENCH_IO_THREADS and BENCH_BLOCKING_THREADS override the runtime's defaults.

#include "bench_server.hpp"
#include "clinic_patients.hpp"
#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/testing/loopback_client.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zizo;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kClinic = "0190f0c2-7e4b-7000-8000-0000000000c1";

std::string seed(int rows) {
  return fmt::format(R"sql(
    insert into public.organizations (id, name, slug) values ('{0}', 'Bench Lab', 'bench-lab');
    insert into public.zizo_workstations (organization_id, name, token_sha256, paired_by)
    values ('{0}', 'PC', encode(sha256(convert_to('bench-pc', 'UTF8')), 'hex'), gen_random_uuid());
  )sql",
                     kClinic) +
         bench::patients_seed(kClinic, rows);
}

server::http::Request sync_request(std::string method, std::string target, std::string body = {}) {
  auto request = testing::make(method, "/sync/v1" + target, std::move(body));
  request.headers.set("x-zizo-protocol", "1");
  request.headers.set("x-zizo-schema", "2");
  request.headers.set("authorization", "Workstation bench-pc");
  if (method == "POST") request.headers.set("content-type", "application/json");
  return request;
}

std::string escaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

using Run = bench::RowsRun;

// Every page of the table, read as a workstation reads it: each reply let go
// before the next is asked for. With `kept`, the replies are kept as they came
// instead, for the push's bodies, in a pass of their own that is not weighed,
// so that what the benchmark keeps is no part of the snapshot's figure.
Run snapshot(testing::LoopbackClient& client, std::vector<std::string>* kept = nullptr) {
  Run run;
  auto started = Clock::now();
  std::string after;
  for (;;) {
    auto target = "/snapshot?table=public.patients" + (after.empty() ? "" : "&after=" + escaped(after));
    auto answer = client.send(sync_request("GET", target));
    auto body = api::json::parse(answer.body);
    if (answer.status != 200 || !body) {
      std::fprintf(stderr, "snapshot: %d %s\n", answer.status, answer.body.c_str());
      break;
    }
    run.rows += body->find("rows")->get_if<api::json::Array>()->size();
    const auto* next = body->find("after");
    if (kept) kept->push_back(std::move(answer.body));
    if (next->is_null()) break;
    after = api::json::to_json(*next);
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return run;
}

Run pull(testing::LoopbackClient& client) {
  Run run;
  auto started = Clock::now();
  std::string at = "0.0";
  for (;;) {
    auto answer = client.send(sync_request("GET", "/pull?after=" + at));
    auto body = api::json::parse(answer.body);
    if (answer.status != 200 || !body) {
      std::fprintf(stderr, "pull: %d %s\n", answer.status, answer.body.c_str());
      break;
    }
    run.rows += body->find("changes")->get_if<api::json::Array>()->size();
    at = *body->find("next")->get_if<std::string>();
    if (!*body->find("more")->get_if<bool>()) break;
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return run;
}

Run push(testing::LoopbackClient& client, const std::vector<std::string>& pages) {
  std::vector<std::string> bodies;
  for (const auto& reply : pages) {
    auto parsed = api::json::parse(reply);
    const auto& page = *parsed->find("rows")->get_if<api::json::Array>();
    std::string body = R"({"changes":[)";
    for (std::size_t i = 0; i < page.size(); ++i) {
      body += fmt::format(R"({}{{"table":"public.patients","key":{{"id":{}}},"row":{}}})", i ? "," : "",
                          api::json::to_json(*page[i].find("id")), api::json::to_json(page[i]));
    }
    bodies.push_back(body + "]}");
  }
  Run run;
  auto started = Clock::now();
  for (const auto& body : bodies) {
    auto answer = client.send(sync_request("POST", "/push", body));
    if (answer.status != 200) {
      std::fprintf(stderr, "push: %d %s\n", answer.status, answer.body.c_str());
      break;
    }
    auto applied = api::json::parse(answer.body);
    run.rows += *applied->find("applied")->get_if<std::uint64_t>();
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return run;
}

// Every row of the clinic written again by one statement, as a push writes
// it: each column but the key taken from the row as it stands.
Run own_write(testing::PgCluster& cluster, const std::string& database) {
  constexpr std::string_view kOwnWrite = R"sql(
    begin;
    set local session_replication_role = replica;
    do $$
    declare sets text;
    begin
      select string_agg(format('%I = excluded.%I', attname, attname), ', ') into sets
        from pg_attribute
       where attrelid = 'public.patients'::regclass and attnum > 0 and not attisdropped and attgenerated = ''
         and attname <> 'id';
      execute 'insert into public.patients as t select * from written on conflict (id) do update set ' || sets;
    end $$;
    commit;
  )sql";
  Run run;
  PGconn* conn = PQconnectdb(cluster.conninfo(database).c_str());
  PGresult* copied = PQexec(conn, "create temp table written as select * from public.patients");
  run.rows = std::strtoul(PQcmdTuples(copied), nullptr, 10);
  PQclear(copied);
  auto started = Clock::now();
  PGresult* done = PQexec(conn, std::string(kOwnWrite).c_str());
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (PQresultStatus(done) != PGRES_COMMAND_OK) run.error = PQerrorMessage(conn);
  PQclear(done);
  PQfinish(conn);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  int rows = static_cast<int>(zizo::bench::argument(argc, argv, 1, 100'000, 1'000));

  auto cluster = testing::PgCluster::start();
  if (!cluster) return std::fprintf(stderr, "cluster: %s\n", cluster.error().c_str()), 1;
  auto database = bench::migrated_database(**cluster, seed(rows));
  if (!database) return std::fprintf(stderr, "database: %s\n", database.error().c_str()), 1;
  auto served = bench::serve_database(**cluster, database->name, [](server::AppState& state) {
    state.clinic_requests = std::make_shared<server::ClinicRequestCounter>();
    state.sync_service = std::make_shared<const server::SyncService>(server::SyncService{std::string(32, 'k')});
  });
  if (!served) return std::fprintf(stderr, "server: %s\n", served.error().c_str()), 1;

  testing::LoopbackClient client((*served)->port());
  auto copied = bench::copy_patients(**cluster, database->name, kClinic);
  auto snapped = snapshot(client);
  auto pulled = pull(client);
  std::vector<std::string> pages;
  snapshot(client, &pages);
  auto pushed = push(client, pages);
  auto written = own_write(**cluster, database->name);

  std::printf("cores                          %u\n", std::thread::hardware_concurrency());
  std::printf("rows of public.patients        %d\n", rows);
  std::printf("COPY to the client             %10.0f rows/s (%zu rows, %.2f s)\n", copied.per_second(), copied.rows,
              copied.seconds);
  for (const auto& [name, run] : {std::pair{"GET /sync/v1/snapshot", snapped}, std::pair{"GET /sync/v1/pull", pulled},
                                  std::pair{"POST /sync/v1/push", pushed}}) {
    std::printf("%-30s %10.0f rows/s (%zu rows, %.2f s), COPY / route %.1f\n", name, run.per_second(), run.rows,
                run.seconds, run.per_second() > 0 ? copied.per_second() / run.per_second() : 0.0);
  }
  std::printf("%-30s %10.0f rows/s (%zu rows, %.2f s), push / own write %.2f%s%s\n", "the database's own write",
              written.per_second(), written.rows, written.seconds,
              written.per_second() > 0 ? pushed.per_second() / written.per_second() : 0.0,
              written.error.empty() ? "" : ", failed: ", written.error.c_str());
  return snapped.rows > 0 && pulled.rows > 0 && pushed.rows > 0 && written.error.empty() ? 0 : 1;
}
