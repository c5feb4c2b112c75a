#pragma once
// What the benchmarks of desk commands share: a database migrated as a
// workstation's start-up migrates it and seeded with desks whose ids are
// md5('desk-N'), their signed tokens, and `wrk` posting commands in the name
// of each desk in turn.

#include "bench_support.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/server/db/migrate.hpp"
#include "zizo/server/routes.hpp"
#include "zizo/server/runtime.hpp"
#include "zizo/server/tokens.hpp"
#include "zizo/testing/loopback_server.hpp"
#include "zizo/testing/pg_cluster.hpp"
#include "zizo/testing/server_roles.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::bench {

// A new database of the cluster, migrated, holding the clinic `clinic` with
// `desks` receptionists (user ids md5('desk-1') ...), then `seed` run as
// superuser; its name.
inline std::expected<std::string, std::string> seeded_database(testing::PgCluster& cluster, std::string_view clinic,
                                                               int desks, const std::string& seed) {
  auto name = cluster.create_database("bench");
  if (!name) return std::unexpected(name.error());
  auto admin = server::db::Pool::open(cluster.conninfo(*name), {.max_connections = 2});
  if (!admin) return std::unexpected(admin.error().message);
  if (auto migrated = server::db::migrate(**admin); !migrated) return std::unexpected(migrated.error());
  auto lease = (*admin)->acquire();
  if (!lease) return std::unexpected(lease.error().message);
  auto staffed = fmt::format(R"sql(
  insert into public.organizations (id, name, slug) values ('{0}', 'Ostrel Diagnostics', 'ostrel');
  insert into auth.users (id, email)
  select md5('desk-' || n)::uuid, 'desk' || n || '@clinic.test' from generate_series(1, {1}) n;
  insert into public.profiles (id, organization_id, role, full_name, email)
  select md5('desk-' || n)::uuid, '{0}', 'reception', 'Desk ' || n, 'desk' || n || '@clinic.test'
  from generate_series(1, {1}) n;
)sql",
                             clinic, desks);
  if (auto seeded = (*lease)->exec_script(staffed + seed); !seeded) return std::unexpected(seeded.error().message);
  return *name;
}

// The user ids md5('desk-1') ... md5('desk-count'), as the seeds make them.
inline std::vector<std::string> desk_ids(testing::PgCluster& cluster, const std::string& database, int count) {
  std::vector<std::string> ids;
  auto connection = server::db::Connection::open(cluster.conninfo(database));
  if (!connection) return ids;
  for (int n = 1; n <= count; ++n) {
    auto id = connection->query(fmt::format("select md5('desk-{}')::uuid::text", n));
    if (id && id->rows() == 1) ids.emplace_back(id->row(0).text(0));
  }
  return ids;
}

inline std::string desk_claims(const std::string& user, std::int64_t exp) {
  return api::json::to_json(
      api::json::Value(api::json::Object{{"exp", exp}, {"role", "authenticated"}, {"sub", user}}));
}

inline std::vector<std::string> desk_tokens(std::string_view secret, const std::vector<std::string>& users,
                                            std::int64_t exp) {
  std::vector<std::string> tokens;
  for (const auto& user : users) {
    api::json::Value claims = api::json::Object{{"role", "authenticated"}, {"sub", user}, {"exp", exp}};
    tokens.push_back(*server::tokens::sign_jwt(secret, claims));
  }
  return tokens;
}

inline void replace_all(std::string& text, std::string_view from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Commands per second: each request goes out in the name of the next desk,
// with the next of `bodies` (JSON texts without single quotes).
inline double wrk_commands(std::uint16_t port, const std::vector<std::string>& tokens,
                           const std::vector<std::string>& bodies, int seconds, int connections) {
  std::string token_list, body_list;
  for (const auto& token : tokens) token_list += fmt::format("\"{}\",", token);
  for (const auto& body : bodies) body_list += fmt::format("'{}',", body);
  TempFile script("desk-command.lua", fmt::format(R"lua(
local tokens = {{{}}}
local bodies = {{{}}}
local turn = 0
request = function()
  turn = turn + 1
  local headers = {{}}
  headers["Authorization"] = "Bearer " .. tokens[turn % #tokens + 1]
  headers["Content-Type"] = "application/json"
  return wrk.format("POST", "/api/v1/command", headers, bodies[turn % #bodies + 1])
end
)lua",
                                                  token_list, body_list));
  return wrk(fmt::format("http://127.0.0.1:{}/api/v1/command", port), fmt::format("-s '{}'", script.path().string()),
             seconds, connections);
}

// A workstation's server (its API pool, its route table) on loopback over the
// database; BENCH_IO_THREADS and BENCH_BLOCKING_THREADS override the
// runtime's defaults.
struct CommandServer {
  std::unique_ptr<server::Runtime> runtime;
  std::unique_ptr<testing::LoopbackServer> server;  // stopped before its runtime goes
  std::uint16_t port() const { return server->port(); }
};

inline std::expected<CommandServer, std::string> command_server(testing::PgCluster& cluster,
                                                                const std::string& database, std::string_view secret,
                                                                std::size_t pool_connections) {
  auto state = std::make_shared<server::AppState>();
  state->signing_secret = std::string(secret);
  zizo::testing::provide_workstation(*state);
  auto pool = server::db::Pool::open(cluster.conninfo(database) + " user=zizo_api",
                                     server::db::PoolOptions{.max_connections = pool_connections});
  if (!pool) return std::unexpected("pool: " + pool.error().message);
  state->pool = *pool;
  CommandServer made;
  made.runtime = std::make_unique<server::Runtime>(
      server::RuntimeOptions{env_unsigned("BENCH_IO_THREADS"), env_unsigned("BENCH_BLOCKING_THREADS")});
  try {
    made.server = std::make_unique<testing::LoopbackServer>(*made.runtime, server::router(state));
  } catch (const std::runtime_error& failed) {
    return std::unexpected(std::string(failed.what()));
  }
  return made;
}

}  // namespace zizo::bench
