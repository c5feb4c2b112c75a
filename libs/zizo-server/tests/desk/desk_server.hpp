#pragma once
// The desk endpoints as a desk reaches them: the server's own route table
// listening on loopback over a migrated clinic database, requests with tokens
// signed with the state's secret, and the support-access rows that the control
// centre writes, planted relative to the database's now().

#include "zizo/api/json/value.hpp"
#include "zizo/server/http/message.hpp"
#include "zizo/server/routes.hpp"
#include "zizo/server/runtime.hpp"
#include "zizo/server/tokens.hpp"
#include "zizo/testing/loopback_client.hpp"
#include "zizo/testing/loopback_server.hpp"
#include "zizo/testing/migrated_db.hpp"
#include "zizo/testing/server_roles.hpp"

#include "relayed_mail.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zizo::server::desk::test_support {

namespace sdb = server::db;
using testing::Program;

inline constexpr std::string_view kSecret = "desk-test-signing-secret";

class DeskDb : public testing::ClinicDb {
 public:
  // One migrated database for the whole program, as a workstation migrates
  // it (numbers come from its blocks); tests keep apart by making clinics of
  // their own.
  static DeskDb& shared() {
    static std::unique_ptr<DeskDb> db = [] {
      auto made = testing::migrated_db("desk");
      if (!made) fail(made.error());
      return std::unique_ptr<DeskDb>(new DeskDb(std::move(made->name), std::move(made->admin)));
    }();
    return *db;
  }

  // The same as the cloud migrates it: every script but the workstation's, so
  // numbers come from the clinics' counters.
  static DeskDb& cloud() {
    static std::unique_ptr<DeskDb> db = [] {
      auto made = testing::cloud_migrated_db("desk_cloud");
      if (!made) fail(made.error());
      return std::unique_ptr<DeskDb>(new DeskDb(std::move(made->name), std::move(made->admin)));
    }();
    return *db;
  }

  // A pool on the server's login, as the serve process opens it.
  std::shared_ptr<sdb::Pool> api_pool(std::size_t connections = 4) {
    auto pool =
        sdb::Pool::open(testing::cluster().conninfo(name()) + " user=zizo_api", {.max_connections = connections});
    if (!pool) fail("api pool: " + pool.error().message);
    return *pool;
  }

  // A pool of one connection, which a request that opened a second one beside
  // its own would wait on until it gave up.
  std::shared_ptr<sdb::Pool> one_connection_pool() {
    auto pool = sdb::Pool::open(testing::cluster().conninfo(name()) + " user=zizo_api",
                                {.max_connections = 1, .acquire_timeout = std::chrono::seconds(2)});
    if (!pool) fail("one-connection pool: " + pool.error().message);
    return *pool;
  }

  // A user with a profile: `full_name` as stored (null when empty), of `org`
  // (none when empty).
  std::string person(const std::string& org, std::string_view role, std::string_view full_name) {
    auto id = value("insert into auth.users (id, email) values (gen_random_uuid(), $1) returning id",
                    fmt::format("person{}@clinic.test", next_serial()));
    auto made =
        sql("insert into public.profiles (id, organization_id, role, full_name, email) values ($1, $2, $3, $4, $5)",
            sdb::uuid(id), org.empty() ? sdb::null(sdb::Type::Uuid) : sdb::uuid(org), std::string(role),
            full_name.empty() ? sdb::null(sdb::Type::Text) : sdb::Param{std::string(full_name), sdb::Type::Text},
            fmt::format("person{}@clinic.test", next_serial()));
    EXPECT_TRUE(made) << made.error().message;
    return id;
  }

  // The clinic's support member, as opening a session makes it: an
  // administrator profile of the clinic, known as its support person.
  std::string support_member(const std::string& org) {
    auto id = person(org, "admin", "Ostrel Support");
    auto known = sql("insert into public.zizo_help_people (organization_id, user_id) values ($1, $2)", sdb::uuid(org),
                     sdb::uuid(id));
    EXPECT_TRUE(known) << known.error().message;
    return id;
  }

  // A support-access request asked `asked_ago` (an interval) before now;
  // returns its id.
  std::string ask(const std::string& org, std::string_view asked_ago = "1 minute", std::string_view staff = "Tunde") {
    return value(
        "insert into public.zizo_help_requests (organization_id, staff_name, reason, asked_at, expires_at)"
        " values ($1, $2, 'Printer set-up', now() - $3::interval, now() - $3::interval + interval '5 minutes')"
        " returning id",
        sdb::uuid(org), std::string(staff), std::string(asked_ago));
  }

  // The clinic's answer to a request, `ago` (an interval) before now.
  void answer(const std::string& request, const std::string& org, std::string_view word, std::string_view ago) {
    auto made =
        sql("insert into public.zizo_help_answers (request_id, organization_id, answer, by_name, created_at)"
            " values ($1, $2, $3, 'Ngozi', now() - $4::interval)",
            sdb::uuid(request), sdb::uuid(org), std::string(word), std::string(ago));
    EXPECT_TRUE(made) << made.error().message;
  }

  // The session's bookkeeping: last used `used_ago` before now, or never.
  void session(const std::string& request, std::string_view used_ago = "") {
    auto made =
        sql("insert into public.zizo_help_use (request_id, staff_id, last_at, opened_at)"
            " values ($1, gen_random_uuid(), now() - $2::interval, now() - $2::interval)",
            sdb::uuid(request),
            used_ago.empty() ? sdb::null(sdb::Type::Text) : sdb::Param{std::string(used_ago), sdb::Type::Text});
    EXPECT_TRUE(made) << made.error().message;
  }

  // How long ago the session was last used, as a whole number of seconds, or
  // "<null>".
  std::string last_used_seconds_ago(const std::string& request) {
    return value("select extract(epoch from now() - last_at)::bigint from public.zizo_help_use where request_id = $1",
                 sdb::uuid(request));
  }

 private:
  using ClinicDb::ClinicDb;
};

inline std::string token(const api::json::Object& claims) {
  api::json::Object all = claims;
  all.push_back({"exp", tokens::unix_now() + 600});
  return *tokens::sign_jwt(kSecret, all);
}

// A desk user's token, as the authentication service signs it.
inline std::string desk_token(std::string_view user) { return token({{"role", "authenticated"}, {"sub", user}}); }

// A support session's token, as the control centre signs it.
inline std::string support_token(std::string_view user, std::string_view request, std::string_view org) {
  return token({{"role", "authenticated"},
                {"sub", user},
                {"zizo_help", request},
                {"zizo_org", org},
                {"zizo_staff", "0192f5d4-0000-7000-8000-0000000000aa"},
                {"zizo_staff_email", "tunde@ostrel.example"},
                {"zizo_staff_name", "Tunde"}});
}

struct Answered {
  unsigned status = 0;
  std::string body;
};

// The server's route table on 127.0.0.1, over the shared database.
class DeskServer {
 public:
  // A workstation's server, or the program's named.
  explicit DeskServer(ServerConfig config = {}, DeskDb& db = DeskDb::shared())
      : DeskServer(Program::Workstation, std::move(config), db.api_pool()) {}
  explicit DeskServer(Program program, ServerConfig config = {}, DeskDb& db = DeskDb::shared())
      : DeskServer(program, std::move(config), db.api_pool()) {}
  // Over a pool of its own (another login, say) instead of a test database's,
  // and as many threads as requests that should meet the database at once.
  DeskServer(ServerConfig config, std::shared_ptr<sdb::Pool> pool, RuntimeOptions threads = RuntimeOptions{1, 2})
      : DeskServer(Program::Workstation, std::move(config), std::move(pool), threads) {}
  DeskServer(Program program, ServerConfig config, std::shared_ptr<sdb::Pool> pool,
             RuntimeOptions threads = RuntimeOptions{1, 2})
      : runtime_(threads) {
    auto state = std::make_shared<AppState>();
    state->signing_secret = std::string(kSecret);
    state->config = std::move(config);
    state->pool = std::move(pool);
    state->runtime = &runtime_;
    testing::provide(*state, program, [](api::sync::MailJob job) {
      test_support::RelayedMail::installed().record(api::json::to_json(job));
    });
    state_ = state;
    server_.emplace(runtime_, server::router(state_));
  }

  Answered post(std::string_view path, std::string body, std::string_view bearer = "") {
    auto request = testing::make("POST", std::string(path), std::move(body));
    if (!bearer.empty()) request.headers.set("authorization", "Bearer " + std::string(bearer));
    auto response = server_->send(request);
    return {response.status, std::move(response.body)};
  }
  Answered query(std::string body, std::string_view bearer = "") {
    return post("/api/v1/query", std::move(body), bearer);
  }
  Answered command(std::string body, std::string_view bearer = "") {
    return post("/api/v1/command", std::move(body), bearer);
  }
  // A command without a token, with these headers besides the client's own.
  Answered command_with(std::string body, const std::vector<std::pair<std::string, std::string>>& headers) {
    auto request = testing::make("POST", "/api/v1/command", std::move(body));
    for (const auto& [name, value] : headers) request.headers.set(name, value);
    auto response = server_->send(request);
    return {response.status, std::move(response.body)};
  }
  // The answer to a request written byte for byte (a Host of the test's own).
  http::Response raw(const std::string& request) {
    auto client = server_->connect();
    client.write_raw(request);
    return client.read();
  }

  const AppState& state() const { return *state_; }

 private:
  Runtime runtime_{RuntimeOptions{1, 2}};
  std::shared_ptr<const AppState> state_;
  std::optional<testing::LoopbackServer> server_;
};

}  // namespace zizo::server::desk::test_support
