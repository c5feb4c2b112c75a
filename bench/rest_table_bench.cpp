// Table reads per second of GET /rest/v1/{table} against PostgreSQL's own
// client: `wrk` reads one row by its key, then 1,000 rows through three
// filters, with a desk user's token over many keep-alive connections to the
// server's route table; `pgbench` runs each read's statement, built by the
// endpoint's own builder with its values written in as literals, in the same
// caller transaction on the same database with as many clients as the API pool
// has connections. Each figure is a ratio: what HTTP, the token, parsing the
// query, building the statement and the reply cost around the statement.
//
//   rest_table_bench [seconds per run, default 10] [wrk connections, default 64]
//
// BENCH_IO_THREADS and BENCH_BLOCKING_THREADS override the runtime's defaults.

#include "bench_server.hpp"
#include "zizo/server/http/query.hpp"
#include "zizo/server/rest/table.hpp"
#include "zizo/server/text.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using namespace zizo;

constexpr std::string_view kTable = R"sql(
  create table public.bench_rows (id int primary key, name text not null, status text not null, x int not null,
                                  data jsonb not null);
  insert into public.bench_rows
    select g, 'n' || g, case when g % 4 = 0 then 'closed' else 'open' end, g % 100, jsonb_build_object('g', g)
      from generate_series(1, 5000) g;
  grant select on public.bench_rows to authenticated;
  analyze public.bench_rows;
)sql";
constexpr std::string_view kUser = "0192f5d4-0000-7000-8000-0000000000b2";
constexpr std::string_view kOneRow = "id=eq.4242";
constexpr std::string_view kThousandRows = "status=eq.open&x=gte.0&name=like.n*";

// The statement the endpoint runs for `query`, its values written in as
// literals so that pgbench runs it as it stands.
std::expected<std::string, std::string> statement_for(const server::schema::SchemaCache& schema,
                                                      std::string_view query) {
  auto request = server::rest::parse_table_query(server::http::query_members(query));
  if (!request) return std::unexpected(request.error());
  server::rest::SqlBuilder builder{schema, {}, 0};
  auto statement = server::rest::read_statement(builder, "bench_rows", *request, 1000);
  if (!statement) return std::unexpected(statement.error().message);
  auto sql = statement->sql;
  // From the last placeholder down, so that $1 never takes the front of $10.
  for (auto k = builder.params.size(); k > 0; --k) {
    const auto* text = std::get_if<std::string>(&builder.params[k - 1]);
    if (!text) return std::unexpected(std::string("a list parameter"));
    const auto placeholder = "$" + std::to_string(k);
    sql.replace(sql.find(placeholder), placeholder.size(), server::quote_literal(*text));
  }
  return sql;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = static_cast<int>(zizo::bench::argument(argc, argv, 1, 10, 1));
  int connections = static_cast<int>(zizo::bench::argument(argc, argv, 2, 64, 4));

  auto cluster = testing::PgCluster::start();
  if (!cluster) return std::fprintf(stderr, "cluster: %s\n", cluster.error().c_str()), 1;
  auto db = bench::migrated_database(**cluster, kTable);
  if (!db) return std::fprintf(stderr, "database: %s\n", db.error().c_str()), 1;
  auto served = bench::serve_database(**cluster, db->name);
  if (!served) return std::fprintf(stderr, "%s\n", served.error().c_str()), 1;
  auto schema = server::schema_snapshot(*(*served)->state);
  auto one_row = statement_for(*schema, kOneRow);
  auto many_rows = statement_for(*schema, kThousandRows);
  if (!one_row || !many_rows)
    return std::fprintf(stderr, "statement: %s\n", (one_row ? many_rows : one_row).error().c_str()), 1;

  auto claims = bench::desk_claims(kUser);
  const auto auth = "-H 'authorization: Bearer " + bench::desk_token(claims) + "'";
  const auto url = fmt::format("http://127.0.0.1:{}/rest/v1/bench_rows?", (*served)->port());
  const auto begin = "begin;\n" + bench::caller_settings(claims, kUser) + "\n";
  auto direct = [&](const std::string& sql) {
    return bench::pgbench(**cluster, db->name, "zizo_api", begin + sql + ";\ncommit;\n", bench::kApiPoolConnections,
                          seconds);
  };
  double one_http = bench::wrk(url + std::string(kOneRow), auth, seconds, connections);
  double one_direct = direct(*one_row);
  double many_http = bench::wrk(url + std::string(kThousandRows), auth, seconds, connections);
  double many_direct = direct(*many_rows);

  std::printf("cores                              %u\n", std::thread::hardware_concurrency());
  std::printf("wrk connections                    %d (keep-alive), %d s per run\n", connections, seconds);
  std::printf("GET one row                        %10.0f requests/s (API pool of %zu)\n", one_http,
              bench::kApiPoolConnections);
  std::printf("pgbench, same transaction          %10.0f transactions/s (%zu clients)\n", one_direct,
              bench::kApiPoolConnections);
  std::printf("ratio one row http / pgbench       %10.2f\n", bench::ratio(one_http, one_direct));
  std::printf("GET 1,000 rows, three filters      %10.0f requests/s\n", many_http);
  std::printf("pgbench, same transaction          %10.0f transactions/s\n", many_direct);
  std::printf("ratio 1,000 rows http / pgbench    %10.2f\n", bench::ratio(many_http, many_direct));
  return one_http > 0 && one_direct > 0 && many_http > 0 && many_direct > 0 ? 0 : 1;
}
