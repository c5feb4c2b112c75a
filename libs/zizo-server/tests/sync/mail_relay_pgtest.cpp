// The mail a workstation relays, as the cloud's route table serves it over a
// pool of a single connection: a job holds that connection from its gate to
// its commit and needs no other.

#include "zizo/server/routes.hpp"
#include "zizo/server/runtime.hpp"
#include "zizo/server/tokens.hpp"
#include "zizo/testing/loopback_client.hpp"
#include "zizo/testing/loopback_server.hpp"
#include "zizo/testing/migrated_db.hpp"
#include "zizo/testing/server_roles.hpp"

#include <gtest/gtest.h>

namespace zizo::server::sync {
namespace {

using namespace std::chrono_literals;

// Fixture that puts the cloud's router on a loopback server over a migrated database and one
// paired workstation. Requests run on the single-connection pool, while value() goes through the
// database's own admin pool, so seeding and checking never compete with a job for its connection.
class OneConnection : public ::testing::Test {
 protected:
  // A failed ASSERT here ends the setup, and GoogleTest then skips the test body, so no test runs
  // against a half-built server.
  void SetUp() override {
    auto made = testing::cloud_migrated_db("syncmail");
    ASSERT_TRUE(made) << made.error();
    db_ = std::move(*made);
    // Another connection would be waited for this long, then the job refused.
    auto pool = db::Pool::open(testing::cluster().conninfo(db_.name) + " user=zizo_api",
                               {.max_connections = 1, .acquire_timeout = 2s});
    ASSERT_TRUE(pool) << pool.error().message;

    // The order follows the ids: the profile and the workstation both name the clinic and the user
    // returned by these two inserts.
    clinic_ = value("insert into public.organizations (name, slug) values ('Mail Lab', 'mail-lab') returning id");
    user_ = value("insert into auth.users (id, email) values (gen_random_uuid(), 'ada@mail.test') returning id");
    value("insert into public.profiles (id, organization_id, role, full_name) values ('" + user_ + "', '" + clinic_ +
          "', 'admin', 'Ada') returning id");
    // Only the token's SHA-256 is stored; mail() sends the plain token, which must hash to this
    // value.
    value("insert into public.zizo_workstations (organization_id, name, token_sha256, paired_by) values ('" + clinic_ +
          "', 'PC', '" + tokens::sha256_hex(kToken) + "', '" + user_ + "') returning id");

    auto state = std::make_shared<AppState>();
    state->signing_secret = "sync-mail-test-secret";
    state->config.public_url = "https://cloud.mail.test";
    state->pool = std::move(*pool);
    state->runtime = &runtime_;
    testing::provide_cloud(*state);
    server_.emplace(runtime_, router(state));
  }

  // Errors come back as text, so a failed lease shows up in the comparison that reads it.
  std::string value(const std::string& sql) {
    auto lease = db_.admin->acquire();
    if (!lease) return "<error: " + lease.error().message + ">";
    return testing::value_of((*lease)->query(sql));
  }

  http::Response mail(std::string job) {
    auto request = testing::make("POST", "/sync/v1/mail", std::move(job));
    request.headers.set("content-type", "application/json");
    request.headers.set("x-zizo-protocol", "1");
    request.headers.set("x-zizo-schema", "2");
    request.headers.set("authorization", "Workstation " + std::string(kToken));
    return server_->send(request);
  }

  static constexpr std::string_view kToken = "one-connection-workstation-token";
  testing::MigratedDb db_;
  // Declared before server_, which uses it, so it is destroyed after the server.
  Runtime runtime_{RuntimeOptions{1, 2}};
  std::optional<testing::LoopbackServer> server_;
  std::string clinic_;
  std::string user_;
};

// A job that asked the pool for a second connection while holding the first would wait out the two
// seconds and not answer 200.
TEST_F(OneConnection, ARecoveryJobStoresItsCodeOnTheRequestsOwnTransaction) {
  auto answered = mail(R"({"kind":"recovery","email":" ADA@Mail.test"})");
  EXPECT_EQ(answered.status, 200) << answered.body;
  EXPECT_EQ(answered.body, R"({"sent":true})");
  EXPECT_EQ(value("select count(*) from auth.zizo_codes where kind = 'recovery' and user_id = '" + user_ + "'"), "1");
}

}  // namespace
}  // namespace zizo::server::sync
