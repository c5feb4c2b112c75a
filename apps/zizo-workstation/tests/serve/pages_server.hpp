#pragma once
// The serving PC's HTTPS application as listen() builds it (desk routes, setup
// routes, the server's routes and the interface, behind the desk guard), over a
// migrated clinic database whose admin pool it uses as production does, served
// on loopback. The guard does not look at TLS, so plain HTTP serves the tests.

#include "zizo/server/http/message.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/server/tokens.hpp"
#include "zizo/testing/loopback_client.hpp"
#include "zizo/testing/loopback_server.hpp"
#include "zizo/testing/migrated_db.hpp"
#include "zizo/testing/server_roles.hpp"
#include "zizo/workstation/serve/listeners.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zizo::workstation::pages_test {

namespace sdb = zizo::server::db;
namespace http = zizo::server::http;
using zizo::testing::header;

class PagesDb : public zizo::testing::ClinicDb {
 public:
  static std::unique_ptr<PagesDb> fresh() {
    auto made = zizo::testing::migrated_db("pages");
    if (!made) fail(made.error());
    auto admin = made->admin;
    return std::unique_ptr<PagesDb>(new PagesDb(std::move(made->name), std::move(admin)));
  }

  // The superuser pool, as the serve process hands its admin pool on.
  std::shared_ptr<sdb::Pool> admin_pool() const { return admin_pool_; }

  std::shared_ptr<sdb::Pool> api_pool() {
    auto pool = sdb::Pool::open(zizo::testing::cluster().conninfo(name()) + " user=zizo_api", {.max_connections = 4});
    if (!pool) fail("api pool: " + pool.error().message);
    return *pool;
  }

  // An account of `org` with that profile role and bcrypt password (none: no
  // password); returns its id.
  std::string account(const std::string& org, std::string_view email, std::optional<std::string> password,
                      std::string_view role = "admin") {
    std::optional<std::string> hash;
    if (password) hash = server::tokens::bcrypt_hash(*password, 4).value();
    auto id = value(
        "insert into auth.users (id, email, encrypted_password) values (gen_random_uuid(), $1, $2) "
        "returning id",
        std::string(email), hash);
    auto linked = sql("insert into public.profiles (id, organization_id, role, full_name) values ($1, $2, $3, 'Admin')",
                      sdb::uuid(id), sdb::uuid(org), std::string(role));
    EXPECT_TRUE(linked) << linked.error().message;
    return id;
  }

  // This PC set up for `org`, as the setup leaves it.
  void set_up(const std::string& org) {
    for (auto [key, text] : {std::pair<std::string, std::string>{"organization_id", org},
                             {"workstation_id", "0190f0c2-7e4b-7000-8000-00000000aaaa"}})
      EXPECT_TRUE(
          sql("insert into public.zizo_sync_state (key, value) values ($1, $2) on conflict (key) do update "
              "set value = excluded.value",
              key, text));
  }
  void not_set_up() { EXPECT_TRUE(sql("delete from public.zizo_sync_state")); }

 private:
  PagesDb(std::string name, std::shared_ptr<sdb::Pool> admin)
      : ClinicDb(std::move(name), admin), admin_pool_(std::move(admin)) {}
  std::shared_ptr<sdb::Pool> admin_pool_;
};

class PagesServer {
 public:
  PagesServer(PagesDb& db, std::string cloud_url, std::function<void(setup::SetupState&)> adjust = {})
      : tries_(std::make_shared<desks::PairingAttempts>()) {
    auto state = std::make_shared<server::AppState>();
    state->pool = db.api_pool();
    zizo::testing::provide_workstation(*state);
    desks::DesksState desk_state{.admin = db.admin_pool(),
                                 .ca_pem = std::make_shared<const std::string>("-----BEGIN CERTIFICATE-----\n"),
                                 .tries = tries_,
                                 .tls_port = 3443,
                                 .known = std::make_shared<desks::KnownDesks>([this] { return now(); })};
    setup::SetupState setup_state{.admin = db.admin_pool(),
                                  .cloud_url = std::move(cloud_url),
                                  .blocking = &server::blocking_pool(runtime_),
                                  .slow = &server::slow_pool(runtime_),
                                  .tries = tries_};
    if (adjust) adjust(setup_state);
    server_.emplace(runtime_, serve::https_routes(desk_state, std::move(setup_state), state));
  }

  server::Runtime& runtime() { return runtime_; }

  // The guard's clock stands still until a test moves it.
  void advance(std::chrono::seconds by) { ticks_ += std::chrono::steady_clock::duration(by).count(); }

  // One request on a connection of its own.
  http::Response send(const http::Request& request) { return server_->send(request); }

 private:
  std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks_.load()));
  }

  std::atomic<std::chrono::steady_clock::rep> ticks_{std::chrono::steady_clock::now().time_since_epoch().count()};
  server::Runtime runtime_{server::RuntimeOptions{.io_threads = 2, .blocking_threads = 2}};
  std::shared_ptr<desks::PairingAttempts> tries_;
  std::optional<zizo::testing::LoopbackServer> server_;
};

inline http::Request get(std::string target, std::string accept = "text/html",
                         std::optional<std::string> cookie = std::nullopt) {
  auto request = zizo::testing::make("GET", std::move(target));
  if (!accept.empty()) request.headers.set("accept", accept);
  if (cookie) request.headers.set("cookie", *cookie);
  return request;
}

// A form post as a browser sends it; each value is percent-encoded.
inline http::Request post_form(std::string target, std::vector<std::pair<std::string, std::string>> members) {
  std::string body;
  for (const auto& [name, value] : members) {
    if (!body.empty()) body += '&';
    body += name + '=';
    for (unsigned char c : value) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
        body += static_cast<char>(c);
      else
        body += fmt::format("%{:02X}", c);
    }
  }
  auto request = zizo::testing::make("POST", std::move(target), std::move(body));
  request.headers.set("content-type", "application/x-www-form-urlencoded");
  return request;
}

// The key a Set-Cookie value hands over.
inline std::string cookie_key(std::string_view set_cookie) {
  auto equals = set_cookie.find('=');
  auto end = set_cookie.find(';');
  return std::string(set_cookie.substr(equals + 1, end - equals - 1));
}

}  // namespace zizo::workstation::pages_test
