// Refresh grants per second of POST /auth/v1/token against PostgreSQL's own
// client: `wrk` sends refresh grants for sessions picked at random over many
// keep-alive connections to the server's route table, and `pgbench` runs the
// same statements in the same service transaction on the same database with as
// many clients as the API pool has connections. The figure is the ratio: what
// HTTP, the JSON body and reply, the token signing and the pool cost around
// the transaction.
//
//   auth_refresh_bench [seconds per run, default 10] [wrk connections, default 64]
//
// BENCH_IO_THREADS and BENCH_BLOCKING_THREADS override the runtime's defaults.

#include "bench_support.hpp"
#include "zizo/server/auth/users.hpp"
#include "zizo/server/db/migrate.hpp"
#include "zizo/server/http/server.hpp"
#include "zizo/server/routes.hpp"
#include "zizo/server/runtime.hpp"
#include "zizo/testing/pg_cluster.hpp"
#include "zizo/testing/server_roles.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using namespace zizo;

constexpr std::size_t kPoolConnections = 10;  // the workstation's API pool
constexpr int kAccounts = 100;
constexpr int kSessions = 1000;  // ten per account; session n's refresh token is n in 48 digits

// The accounts, each with its e-mail identity, and their sessions.
constexpr std::string_view kSeed = R"sql(
  insert into auth.users (instance_id, id, aud, role, email, encrypted_password, email_confirmed_at,
                          raw_app_meta_data, raw_user_meta_data, created_at, updated_at)
  select '00000000-0000-0000-0000-000000000000', md5('bench-' || n)::uuid, 'authenticated', 'authenticated',
         'staff' || n || '@clinic.test', null, now(),
         '{"provider":"email","providers":["email"]}', jsonb_build_object('full_name', 'Staff ' || n), now(), now()
  from generate_series(1, 100) n;
  insert into auth.identities (provider_id, user_id, identity_data, provider, created_at, updated_at, last_sign_in_at)
  select id::text, id, jsonb_build_object('sub', id::text, 'email', email), 'email', now(), now(), now()
  from auth.users;
  insert into auth.zizo_sessions (id, user_id, refresh_hash)
  select gen_random_uuid(), md5('bench-' || (n % 100 + 1))::uuid,
         encode(sha256(convert_to(lpad(n::text, 48, '0'), 'UTF8')), 'hex')
  from generate_series(1, 1000) n;
)sql";

// Each request refreshes a session picked at random.
constexpr std::string_view kWrkScript = R"lua(
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
request = function()
  local body = string.format('{"refresh_token":"%048d"}', math.random(1, 1000))
  return wrk.format(nil, nil, nil, body)
end
)lua";

// The refresh grant's statements as the route runs them, in its transaction.
std::string pgbench_script() {
  return fmt::format(
      "\\set n random(1, {})\n"
      "begin;\n"
      "select set_config('role', 'service_role', true);\n"
      "update auth.zizo_sessions set refreshed_at = now() "
      "where refresh_hash = encode(sha256(convert_to(lpad(:n::text, 48, '0'), 'UTF8')), 'hex') "
      "and revoked_at is null returning id::text as session_id, user_id::text as user_id \\gset\n"
      "select u.id::text as id, {}::text as user_json, u.encrypted_password, "
      "coalesce(u.banned_until > now(), false) as banned from auth.users u "
      "where u.id = :user_id::uuid and u.deleted_at is null limit 1;\n"
      "commit;\n",
      kSessions, server::auth::kUserJson);
}

std::expected<std::string, std::string> prepare(testing::PgCluster& cluster) {
  auto name = cluster.create_database("bench");
  if (!name) return std::unexpected(name.error());
  auto admin = server::db::Pool::open(cluster.conninfo(*name), {.max_connections = 2});
  if (!admin) return std::unexpected(admin.error().message);
  auto scripts = server::db::embedded_scripts();
  if (!scripts) return std::unexpected(scripts.error());
  if (auto migrated = server::db::migrate(**admin, *scripts); !migrated) return std::unexpected(migrated.error());
  auto lease = (*admin)->acquire();
  if (!lease) return std::unexpected(lease.error().message);
  if (auto seeded = (*lease)->exec_script(kSeed); !seeded) return std::unexpected(seeded.error().message);
  return *name;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = static_cast<int>(zizo::bench::argument(argc, argv, 1, 10, 1));
  int connections = static_cast<int>(zizo::bench::argument(argc, argv, 2, 64, 4));
  static_assert(kSessions == 10 * kAccounts);

  auto cluster = testing::PgCluster::start();
  if (!cluster) return std::fprintf(stderr, "cluster: %s\n", cluster.error().c_str()), 1;
  auto db = prepare(**cluster);
  if (!db) return std::fprintf(stderr, "database: %s\n", db.error().c_str()), 1;
  auto pool = server::db::Pool::open((*cluster)->conninfo(*db) + " user=zizo_api",
                                     server::db::PoolOptions{.max_connections = kPoolConnections});
  if (!pool) return std::fprintf(stderr, "pool: %s\n", pool.error().message.c_str()), 1;

  auto state = std::make_shared<server::AppState>();
  state->signing_secret = "bench-signing-secret";
  state->config.public_url = "https://front-desk.local:3443";
  zizo::testing::provide_cloud(*state);
  state->pool = *pool;

  server::Runtime runtime(
      server::RuntimeOptions{bench::env_unsigned("BENCH_IO_THREADS"), bench::env_unsigned("BENCH_BLOCKING_THREADS")});
  auto routes = std::make_shared<const server::http::Router>(server::router(state));
  auto listening = server::http::Server::listen(runtime, routes, "127.0.0.1", 0);
  if (!listening) return std::fprintf(stderr, "listen: %s\n", listening.error().c_str()), 1;

  bench::TempFile lua("refresh.lua", kWrkScript);
  double grants =
      bench::wrk(fmt::format("http://127.0.0.1:{}/auth/v1/token?grant_type=refresh_token", (*listening)->port()),
                 "-s '" + lua.path().string() + "'", seconds, connections);
  double direct = bench::pgbench(**cluster, *db, "zizo_api", pgbench_script(), kPoolConnections, seconds);

  std::printf("cores                            %u\n", std::thread::hardware_concurrency());
  std::printf("wrk connections                  %d (keep-alive), %d s per run\n", connections, seconds);
  std::printf("POST /auth/v1/token, refresh     %10.0f requests/s (API pool of %zu)\n", grants, kPoolConnections);
  std::printf("pgbench, same transaction        %10.0f transactions/s (%zu clients)\n", direct, kPoolConnections);
  std::printf("ratio refresh http / pgbench     %10.2f\n", bench::ratio(grants, direct));
  return grants > 0 && direct > 0 ? 0 : 1;
}
