#pragma once
// The realtime routes as clients reach them: the server's own route table on
// loopback over a migrated database, its listener running, tokens signed with
// the state's secret, and rows written the way a desk's change would be.

#include "zizo/server/http/server.hpp"
#include "zizo/server/realtime/listen.hpp"
#include "zizo/server/routes.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/server/tokens.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/loopback_server.hpp"
#include "zizo/testing/migrated_db.hpp"
#include "zizo/testing/realtime_rows.hpp"
#include "zizo/testing/websocket_client.hpp"

#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <regex>
#include <string>

namespace zizo::server::realtime::test_support {

inline constexpr std::string_view kSecret = "realtime-test-signing-secret";

class RealtimeDb : public testing::ClinicDb {
 public:
  static RealtimeDb& shared() {
    static std::unique_ptr<RealtimeDb> db = [] {
      auto made = testing::migrated_db("realtime");
      if (!made) fail(made.error());
      return std::unique_ptr<RealtimeDb>(new RealtimeDb(std::move(made->name), std::move(made->admin)));
    }();
    return *db;
  }

  std::shared_ptr<db::Pool> api_pool() {
    auto pool = db::Pool::open(testing::cluster().conninfo(name()) + " user=zizo_api", {.max_connections = 4});
    if (!pool) fail("api pool: " + pool.error().message);
    return *pool;
  }

  std::string visit(const std::string& org) { return testing::insert_visit(admin(), org); }
  std::string user_without_profile() { return testing::insert_user(admin(), ""); }
  // The backend that listens for the server, once one does.
  std::string listener_pid() { return testing::listeners(admin()); }

 private:
  using ClinicDb::ClinicDb;
};

inline std::string token(api::json::Object claims, std::int64_t lifetime = 600) {
  claims.push_back({"exp", tokens::unix_now() + lifetime});
  return *tokens::sign_jwt(kSecret, claims);
}
inline std::string user_token(std::string_view user, std::int64_t lifetime = 600) {
  return token({{"role", "authenticated"}, {"sub", user}}, lifetime);
}
inline std::string service_token() { return token({{"role", "service_role"}}); }

// Channel frames as a client writes and reads them.
inline constexpr std::string_view kChannel = "/realtime/v1/websocket?vsn=2.0.0";

// The filter member of a join that keeps to `clinic`'s own rows.
inline std::string own_filter(const std::string& clinic) { return R"(,"filter":"organization_id=eq.)" + clinic + "\""; }

inline std::string join_frame(std::string_view filter_member, std::string_view token) {
  return fmt::format(
      R"(["1","1","realtime:c","phx_join",{{"config":{{"postgres_changes":[{{"event":"*","schema":"public",)"
      R"("table":"patients"{}}}]}},"access_token":"{}"}}])",
      filter_member, token);
}

inline std::string joined_reply(std::string_view filter, std::string_view id) {
  return fmt::format(
      R"(["1","1","realtime:c","phx_reply",{{"response":{{"postgres_changes":[{{"event":"*","filter":"{}","id":{},)"
      R"("schema":"public","table":"patients"}}]}},"status":"ok"}}])",
      filter, id);
}

inline constexpr std::string_view kSubscribed =
    R"(["1",null,"realtime:c","system",{"channel":"c","extension":"postgres_changes",)"
    R"("message":"Subscribed to PostgreSQL","status":"ok"}])";

inline std::string refused(std::string_view reason) {
  return fmt::format(R"(["1","1","realtime:c","phx_reply",{{"response":{{"reason":"{}"}},"status":"error"}}])", reason);
}

// The subscription id a join reply gave, or empty.
inline std::string joined_id(const std::string& reply) {
  std::smatch found;
  return std::regex_search(reply, found, std::regex(R"("id":([0-9]+))")) ? found[1].str() : std::string();
}

struct RealtimeOptions {
  // `pause` stands in for the listener's wait between attempts.
  ListenOptions listen;
  Limits limits;
  std::size_t max_connections = 512;
};

// The server with its listener, on the server's own settings unless a test
// names its own.
class RealtimeServer {
 public:
  explicit RealtimeServer(RealtimeOptions options = {}) {
    // The last test's listener leaves the database a moment after its server
    // ends; until it has, "a listener is there" would not mean this one.
    if (!testing::eventually([] { return RealtimeDb::shared().listener_pid().empty(); }))
      ADD_FAILURE() << "an earlier server's listener never left";
    auto state = std::make_shared<AppState>();
    state->signing_secret = std::string(kSecret);
    state->pool = RealtimeDb::shared().api_pool();
    state->runtime = &runtime_;
    state->config.realtime = options.limits;
    state_ = state;
    asio::co_spawn(io_context(runtime_), listen(state_, std::move(options.listen)), asio::detached);
    auto router = std::make_shared<const http::Router>(server::router(state_));
    server_ = http::Server::listen(runtime_, router, "127.0.0.1", 0,
                                   http::ServerOptions{.max_connections = options.max_connections})
                  .value();
  }
  ~RealtimeServer() {
    server_.reset();
    runtime_.stop();
  }

  // A client of the channel websocket or the change feed.
  testing::WebsocketClient open(const std::string& target, testing::WebsocketOptions options = {}) {
    return testing::WebsocketClient(server_->port(), target, std::move(options));
  }
  const AppState& state() const { return *state_; }
  std::uint16_t port() const { return server_->port(); }

 private:
  Runtime runtime_{RuntimeOptions{2, 4}};
  std::shared_ptr<const AppState> state_;
  std::unique_ptr<http::Server> server_;
};

}  // namespace zizo::server::realtime::test_support
