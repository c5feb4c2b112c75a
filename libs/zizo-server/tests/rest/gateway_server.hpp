/*
 * Runs the gateway on a loopback socket over a real database, so that a test sends requests and
 * reads answers as a client would. GatewayDb makes a migrated database, runs a script of test
 * objects in it and opens pools on it; GatewayServer puts such a pool into an AppState, loads the
 * catalogue through it and starts the router. The objects must exist before a GatewayServer is
 * built, because its constructor is where the catalogue is read. Tokens and server state use the
 * same secret, so a test signs a token, wraps it with `bearer` and passes it to `send`.
 */
#pragma once
// The gateway as a client of the hosted-backend conventions reaches it: the
// server's own route table on loopback over a migrated clinic database, the
// catalogue loaded by the start's own loader after the test's functions were
// made, and tokens signed with the state's secret.

#include "zizo/api/json/document.hpp"
#include "zizo/server/http/message.hpp"
#include "zizo/server/routes.hpp"
#include "zizo/server/runtime.hpp"
#include "zizo/server/schema/load.hpp"
#include "zizo/server/tokens.hpp"
#include "zizo/testing/json_member.hpp"
#include "zizo/testing/loopback_client.hpp"
#include "zizo/testing/loopback_server.hpp"
#include "zizo/testing/migrated_db.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zizo::server::rest::test_support {

// Both the state and `token` take the secret from here; if the two differed, the server could not
// verify the tests' tokens.
inline constexpr std::string_view kSecret = "gateway-test-signing-secret";

// What the tests call, made before the catalogue is read.
inline constexpr std::string_view kFunctions = R"sql(
  create table public.gw_marks (id bigserial primary key, note text not null,
                                constraint gw_marks_once unique (note) deferrable initially deferred);
  grant select, insert on public.gw_marks to anon, authenticated;
  grant usage on sequence public.gw_marks_id_seq to anon, authenticated;
  create function public.f(x int) returns int language sql immutable as $$ select x $$;
  create function public.gw_mark(note text) returns void language sql as
    $$ insert into public.gw_marks (note) values (note) $$;
  create function public.gw_closed() returns void language plpgsql stable as
    $$ begin raise exception 'closed today'; end $$;
  create function public.gw_add(a int, b int default 10) returns int language sql immutable as $$ select a + b $$;
  create function public.gw_rows(n int) returns table (i int, sq int) language sql immutable as
    $$ select g, g * g from generate_series(1, n) g $$;
  create function public.gw_echo(j jsonb, t text[], u uuid default null) returns jsonb language sql immutable as
    $$ select jsonb_build_object('j', j, 't', t, 'u', u) $$;
  create function public.gw_staff_only() returns int language sql as $$ select 1 $$;
  revoke execute on function public.gw_staff_only() from public, anon;
  grant execute on function public.gw_staff_only() to authenticated;
  create function public.gw_definer() returns int language sql security definer as $$ select 1 $$;
  create function public.gw_trigger() returns trigger language plpgsql as $$ begin return new; end $$;
  create function public."we""ird"("it's" text) returns text language sql immutable as $$ select "it's" $$;
)sql";

class GatewayDb : public testing::ClinicDb {
 public:
  static GatewayDb& shared() {
    // A function-local static is made on first use and kept until the process ends, so tests that
    // share it also see each other's rows.
    static std::unique_ptr<GatewayDb> db = made("gateway", kFunctions);
    return *db;
  }

  // A migrated database of its own with the objects `script` makes.
  static std::unique_ptr<GatewayDb> made(std::string_view name, std::string_view script) {
    auto made = testing::migrated_db(std::string(name));
    if (!made) fail(made.error());
    auto db = std::unique_ptr<GatewayDb>(new GatewayDb(std::move(made->name), std::move(made->admin)));
    // The script runs on the admin connection, before any server reads the catalogue. A failed
    // script is reported under the database's name.
    auto lease = db->admin().acquire();
    if (!lease || !(*lease)->exec_script(script)) fail("test objects of " + std::string(name));
    return db;
  }

  std::shared_ptr<server::db::Pool> api_pool() {
    // The pool logs in as zizo_api and not as the owner, so statements sent through the server
    // meet that role's grants and policies.
    auto pool = server::db::Pool::open(testing::cluster().conninfo(name()) + " user=zizo_api", {.max_connections = 4});
    if (!pool) fail("api pool: " + pool.error().message);
    return *pool;
  }

 private:
  using ClinicDb::ClinicDb;
};

inline std::string token(api::json::Object claims) {
  // `exp` is in seconds since the epoch, so a token lasts ten minutes from the moment it is
  // signed.
  claims.push_back({"exp", tokens::unix_now() + 600});
  return *tokens::sign_jwt(kSecret, api::json::Value(std::move(claims)));
}
inline std::string user_token(std::string_view user) { return token({{"role", "authenticated"}, {"sub", user}}); }

// The server's route table over the shared database, its catalogue read as
// the start reads it.
class GatewayServer {
 public:
  // The order of the steps matters: the pool has to be in the state before the schema is loaded
  // through it, and the catalogue is filled before the router starts to answer.
  explicit GatewayServer(GatewayDb& db = GatewayDb::shared()) {
    auto state = std::make_shared<AppState>();
    state->signing_secret = std::string(kSecret);
    state->pool = db.api_pool();
    state->runtime = &runtime_;
    auto schema = schema::load_schema(*state->pool);
    if (!schema) {
      // A constructor cannot use ASSERT, so a failed load is recorded as a test failure and the
      // server still starts, without the loaded catalogue.
      ADD_FAILURE() << "schema: " << schema.error();
    } else {
      state->schema->replace(std::move(*schema));
    }
    state_ = state;
    server_.emplace(runtime_, server::router(state_));
  }

  const AppState& state() const { return *state_; }

  http::Response send(std::string_view method, std::string target, std::string body = {},
                      const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    auto request = testing::make(method, std::move(target), std::move(body));
    for (const auto& [name, value] : headers) request.headers.set(name, value);
    return server_->send(request);
  }

 private:
  std::shared_ptr<const AppState> state_;
  Runtime runtime_{RuntimeOptions{2, 2}};
  // Declared last, so it is destroyed first, while the runtime it runs on still exists. It is
  // optional because it can be made only once the state is complete.
  std::optional<testing::LoopbackServer> server_;
};

using zizo::testing::text_member;

// Has the shape of the last parameter of `send`, so it can be passed on as it is.
inline std::vector<std::pair<std::string, std::string>> bearer(const std::string& token) {
  return {{"authorization", "Bearer " + token}};
}

}  // namespace zizo::server::rest::test_support
