// Account listings per second of GET /auth/v1/admin/users against
// PostgreSQL's own client: `wrk` asks for pages of 50 picked at random with a
// service key, over many keep-alive connections to the server's route table,
// and `pgbench` runs the listing's statement for the same pages in the same
// service transaction on the same database, with as many clients as the API
// pool has connections. The figure is the ratio: what HTTP, the gate, the
// reading of the page and its writing in member order cost around the
// statement.
//
//   auth_admin_users_bench [seconds per run, default 10] [wrk connections, default 64]
//
// BENCH_IO_THREADS and BENCH_BLOCKING_THREADS override the runtime's defaults.

#include "bench_server.hpp"
#include "zizo/server/auth/admin.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using namespace zizo;

constexpr int kAccounts = 1000;
constexpr int kPerPage = 50;
constexpr int kPages = kAccounts / kPerPage;

// The accounts with their e-mail identities, as create_user writes them.
constexpr std::string_view kSeed = R"sql(
  insert into auth.users (instance_id, id, aud, role, email, encrypted_password, email_confirmed_at,
                          raw_app_meta_data, raw_user_meta_data, created_at, updated_at)
  select '00000000-0000-0000-0000-000000000000', md5('bench-' || n)::uuid, 'authenticated', 'authenticated',
         'staff' || n || '@clinic.test', null, now(),
         '{"provider":"email","providers":["email"]}',
         jsonb_build_object('full_name', 'Staff ' || n, 'email_verified', true, 'phone_verified', false),
         now() - make_interval(secs => n), now()
  from generate_series(1, 1000) n;
  insert into auth.identities (provider_id, user_id, identity_data, provider, created_at, updated_at, last_sign_in_at)
  select id::text, id, jsonb_build_object('sub', id::text, 'email', email), 'email', now(), now(), now()
  from auth.users;
)sql";

std::string wrk_script() {
  return fmt::format(R"lua(
wrk.method = "GET"
request = function()
  return wrk.format(nil, string.format("/auth/v1/admin/users?page=%d&per_page={}", math.random(1, {})))
end
)lua",
                     kPerPage, kPages);
}

// The listing as the route runs it, in its transaction.
std::string pgbench_script() {
  return fmt::format(
      "\\set page random(1, {})\n"
      "begin;\n"
      "select set_config('role', 'service_role', true);\n"
      "{};\n"
      "commit;\n",
      kPages, server::auth::kUserListing);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = static_cast<int>(zizo::bench::argument(argc, argv, 1, 10, 1));
  int connections = static_cast<int>(zizo::bench::argument(argc, argv, 2, 64, 4));

  auto cluster = testing::PgCluster::start();
  if (!cluster) return std::fprintf(stderr, "cluster: %s\n", cluster.error().c_str()), 1;
  auto db = bench::migrated_database(**cluster, kSeed);
  if (!db) return std::fprintf(stderr, "database: %s\n", db.error().c_str()), 1;
  auto served = bench::serve_database(**cluster, db->name);
  if (!served) return std::fprintf(stderr, "%s\n", served.error().c_str()), 1;

  auto service_key = *server::tokens::sign_jwt(
      bench::kBenchSecret, api::json::Object{{"role", "service_role"}, {"exp", server::tokens::unix_now() + 3600}});
  bench::TempFile lua("admin_users.lua", wrk_script());
  double listings =
      bench::wrk(fmt::format("http://127.0.0.1:{}/auth/v1/admin/users", (*served)->port()),
                 "-H 'apikey: " + service_key + "' -s '" + lua.path().string() + "'", seconds, connections);
  // $1 and $2 of the statement, spelled out for pgbench's variables.
  std::string script = pgbench_script();
  auto replace = [&](std::string_view from, std::string_view to) {
    script.replace(script.find(from), from.size(), to);
  };
  replace("$1", std::to_string(kPerPage));
  replace("$2", fmt::format("(:page - 1) * {}", kPerPage));
  double direct = bench::pgbench(**cluster, db->name, "zizo_api", script, bench::kApiPoolConnections, seconds);

  std::printf("cores                              %u\n", std::thread::hardware_concurrency());
  std::printf("accounts                           %d, pages of %d\n", kAccounts, kPerPage);
  std::printf("wrk connections                    %d (keep-alive), %d s per run\n", connections, seconds);
  std::printf("GET /auth/v1/admin/users           %10.0f requests/s (API pool of %zu)\n", listings,
              bench::kApiPoolConnections);
  std::printf("pgbench, same transaction          %10.0f transactions/s (%zu clients)\n", direct,
              bench::kApiPoolConnections);
  std::printf("ratio listing http / pgbench       %10.2f\n", bench::ratio(listings, direct));
  return listings > 0 && direct > 0 ? 0 : 1;
}
