#pragma once
// What every database test of the workstation starts from: a fresh database of
// the test cluster migrated by the workstation's own start-up sequence, one-value
// answers read as text, and request transactions opened on the server's login
// exactly as production opens them.

#include "zizo/server/caller.hpp"
#include "zizo/server/db/connection.hpp"
#include "zizo/server/db/migrate.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/text.hpp"
#include "zizo/testing/pg_cluster.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::testing {

namespace sdb = zizo::server::db;

using Outcome = std::expected<sdb::Result, sdb::DbError>;

// The one value of a one-row answer as text: "<null>", "<no row>" or
// "<error: ...>" where there is none.
inline std::string value_of(const Outcome& outcome) {
  if (!outcome) return "<error: " + outcome.error().message + ">";
  if (outcome->rows() != 1 || outcome->columns() < 1) return "<no row>";
  return std::string(outcome->row(0).get(0).value_or("<null>"));
}

struct MigratedDb {
  std::string name;
  std::shared_ptr<sdb::Pool> admin;  // the superuser, no claims
};

// A new database named after `prefix`, with the given scripts applied.
inline std::expected<MigratedDb, std::string> migrated_db(std::string_view prefix, const sdb::Scripts& scripts) {
  auto name = zizo::testing::cluster().create_database(prefix);
  if (!name) return std::unexpected("database: " + name.error());
  auto admin = sdb::Pool::open(zizo::testing::cluster().conninfo(*name), {.max_connections = 4});
  if (!admin) return std::unexpected("admin pool: " + admin.error().message);
  if (auto migrated = sdb::migrate(**admin, scripts); !migrated) return std::unexpected(migrated.error());
  return MigratedDb{*name, std::move(*admin)};
}

// The same with every script the program embeds.
inline std::expected<MigratedDb, std::string> migrated_db(std::string_view prefix) {
  auto scripts = sdb::embedded_scripts();
  if (!scripts) return std::unexpected(scripts.error());
  return migrated_db(prefix, *scripts);
}

// The same as the cloud migrates its own: every script but the workstation's.
inline std::expected<MigratedDb, std::string> cloud_migrated_db(std::string_view prefix) {
  auto scripts = sdb::embedded_scripts();
  if (!scripts) return std::unexpected(scripts.error());
  scripts->workstation.reset();
  return migrated_db(prefix, *scripts);
}

// A new database as the cloud's scripts leave it, copied from one this
// program migrated once, so that a test of what a start finds migrated does
// not pay the whole migration again: a start over it applies nothing.
inline std::expected<std::string, std::string> cloud_migrated_copy(std::string_view prefix) {
  static std::mutex guard;
  static std::optional<std::string> source;
  std::lock_guard lock(guard);
  if (!source) {
    auto made = cloud_migrated_db("migrated");
    if (!made) return std::unexpected(made.error());
    made->admin.reset();
    // Nobody connects to it again, autovacuum included, so a copy never waits.
    auto conn = sdb::Connection::open(zizo::testing::cluster().conninfo());
    if (!conn) return std::unexpected(conn.error().message);
    auto closed = conn->exec_script("alter database " + server::quote_ident(made->name) + " allow_connections false");
    if (!closed) return std::unexpected(closed.error().message);
    source = made->name;
  }
  return zizo::testing::cluster().copy_database(*source, prefix);
}

// A migrated database with the superuser's pool beside the server's login
// (zizo_api). Request transactions take their role and claims from the
// server's own begin_as and begin_control, so a test sees what production
// sees; nothing here adds a setting production does not set.
class ClinicDb {
 public:
  ClinicDb(const ClinicDb&) = delete;
  ClinicDb& operator=(const ClinicDb&) = delete;

  sdb::Pool& admin() { return *admin_; }
  const std::string& name() const { return name_; }

  // A statement on the admin pool, outside any request role.
  template <class... Args>
  Outcome sql(std::string_view text, Args&&... args) {
    auto lease = admin_->acquire();
    if (!lease) return std::unexpected(lease.error());
    return (*lease)->query(text, std::forward<Args>(args)...);
  }

  template <class... Args>
  std::string value(std::string_view text, Args&&... args) {
    return value_of(sql(text, std::forward<Args>(args)...));
  }

  std::string new_uuid() { return value("select gen_random_uuid()"); }

  // A new clinic; returns its id.
  std::string clinic(std::string_view name = "Clinic") {
    return value("insert into public.organizations (name, slug) values ($1, $2) returning id", std::string(name),
                 fmt::format("clinic-{}", next_serial()));
  }

  // A staff member of `org` with `role`; returns the user id.
  std::string member(const std::string& org, std::string_view role = "reception") {
    auto id = value("insert into auth.users (id, email) values (gen_random_uuid(), $1) returning id",
                    fmt::format("staff{}@clinic.test", next_serial()));
    auto linked = sql("insert into public.profiles (id, organization_id, role, full_name) values ($1, $2, $3, 'Staff')",
                      sdb::uuid(id), sdb::uuid(org), std::string(role));
    EXPECT_TRUE(linked) << linked.error().message;
    return id;
  }

  // A signed-in member's request (begin_as with the member's token claims).
  sdb::Tx as(const std::string& user) {
    return begin_request(
        server::Caller{"authenticated", api::json::Object{{"sub", user}, {"role", "authenticated"}}});
  }
  // The service role as the control centre, the auth service and the sync
  // take it: the role alone, no claims (begin_control).
  sdb::Tx as_service() {
    auto tx = server::begin_control(*api_);
    if (!tx) fail("begin_control failed");
    return std::move(*tx);
  }
  // A request with a service token (begin_as): the role and its claims.
  sdb::Tx as_service_token() {
    return begin_request(server::Caller{"service_role", api::json::Object{{"role", "service_role"}}});
  }
  sdb::Tx as_anon() { return begin_request(server::Caller::anonymous()); }
  // A sync applying rows: the service role in replica mode, its changes
  // logged under `origin`, in the one statement the sync opens with.
  sdb::Tx as_sync(std::string_view origin) {
    auto tx = sdb::Tx::begin(*api_, fmt::format("select set_config('role', 'service_role', true),"
                                                " set_config('session_replication_role', 'replica', true),"
                                                " set_config('zizo.origin', '{}', true)",
                                                origin));
    if (!tx) fail("sync settings: " + tx.error().message);
    return std::move(*tx);
  }

 protected:
  ClinicDb(std::string name, std::shared_ptr<sdb::Pool> admin) : name_(std::move(name)), admin_(std::move(admin)) {
    auto api = sdb::Pool::open(zizo::testing::cluster().conninfo(name_) + " user=zizo_api", {.max_connections = 8});
    if (!api) fail("api pool: " + api.error().message);
    api_ = std::move(*api);
  }

  int next_serial() { return ++serial_; }

  [[noreturn]] static void fail(const std::string& why) {
    ADD_FAILURE() << "test database: " << why;
    std::abort();
  }

 private:
  sdb::Tx begin_request(const server::Caller& caller) {
    auto tx = server::begin_as(*api_, caller);
    if (!tx) fail("begin_as failed");
    return std::move(*tx);
  }

  std::string name_;
  std::shared_ptr<sdb::Pool> admin_;
  std::shared_ptr<sdb::Pool> api_;
  std::atomic<int> serial_{0};
};

}  // namespace zizo::testing
