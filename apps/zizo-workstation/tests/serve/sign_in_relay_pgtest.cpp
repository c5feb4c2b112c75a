// A workstation's sign-in codes and reset requests leave through the mail
// relay its serve start installs: the cloud (a fake here) gets a `code` job
// whose six digits then sign in at the workstation, and a `recovery` job.

#include "fake_cloud.hpp"
#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/server/auth/mail.hpp"
#include "zizo/server/auth/routes.hpp"
#include "zizo/server/auth/users.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/loopback_client.hpp"
#include "zizo/testing/loopback_server.hpp"
#include "zizo/testing/migrated_db.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/testing/server_roles.hpp"
#include "zizo/workstation/keychain.hpp"
#include "zizo/workstation/serve/mail_relay.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <gtest/gtest.h>

namespace zizo::workstation::serve {
namespace {

using namespace std::chrono_literals;
namespace http = server::http;

// The relay hook is the process's own and is installed once: the database it
// reads the cloud's address from, the fake cloud and the runtime of its tasks
// outlive every test.
struct Relay {
  // Members are built from top to bottom: the fake cloud needs the runtime, and the pool needs the
  // name of the database. They are destroyed in the reverse order.
  server::Runtime runtime{server::RuntimeOptions{.io_threads = 2, .blocking_threads = 2}};
  zizo::testing::MigratedDb db = zizo::testing::migrated_db("signin_relay").value();
  zizo::testing::FakeCloud cloud{runtime};
  // The server under test works through this pool as zizo_api, while the admin connection is kept
  // for the settings the relay reads.
  std::shared_ptr<server::db::Pool> api =
      server::db::Pool::open(zizo::testing::cluster().conninfo(db.name) + " user=zizo_api", {.max_connections = 4})
          .value();

  Relay() {
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_TRUE(sync::sync_state_set(*db.admin, "cloud_url", cloud.url()));
    auto tx = server::begin_service(*api).value();
    EXPECT_TRUE(server::auth::create_user(tx, "ada@relay.test", "right horse", true, {}, api::json::Object{}));
    // The account must be committed before the server's own connections can see it.
    EXPECT_TRUE(tx.commit());
  }
};

Relay& relay() {
  // Built on the first call, inside the first SetUp, and kept until the program exits.
  static Relay relay;
  return relay;
}

class SignInRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable has to be set before the token is stored, because it names the file that the
    // keychain writes to.
    secrets_env_.emplace("OSTREL_WORKSTATION_SECRETS", (temp_.path() / "secrets.json").string());
    ASSERT_TRUE(keychain::secret_set("cloud_token", "tok-123"));
    // Scripting the answer also starts the fake's list of requests afresh, so the jobs of one test
    // are not counted in the next.
    cloud().script("/sync/v1/mail", {http::json_response(200, R"({"sent":true})")});

    auto state = std::make_shared<server::AppState>();
    state->signing_secret = "relay-test-secret";
    state->config.public_url = "https://front-desk.local:3443";
    state->pool = relay().api;
    // The hook is given the runtime from relay() and not the fixture's runtime_, which ends with
    // each test while the installed hook lives on.
    zizo::testing::provide_workstation(*state, mail_relay_hook(relay().db.admin, relay().runtime));
    http::Router routes;
    routes.nest("/auth/v1", server::auth::routes(state));
    server_.emplace(runtime_, std::move(routes));
  }
  void TearDown() override { secrets_env_.reset(); }

  zizo::testing::FakeCloud& cloud() { return relay().cloud; }

  std::pair<int, std::string> post(std::string target, std::string body) {
    auto request = zizo::testing::make("POST", std::move(target), std::move(body));
    request.headers.set("content-type", "application/json");
    auto response = server_->send(request);
    return {response.status, std::move(response.body)};
  }

  // The jobs the cloud has been posted, once there are `count`.
  std::vector<api::json::Value> jobs(std::size_t count) {
    // The job can reach the cloud after the route has answered, so the list is polled. Waiting for
    // at least the count lets a surplus job through to the equality check below.
    EXPECT_TRUE(zizo::testing::eventually([&] { return cloud().requests().size() >= count; }));
    std::vector<api::json::Value> parsed;
    for (const auto& request : cloud().requests()) parsed.push_back(api::json::parse(request.body).value());
    // This check does not stop the test, so callers assert the size again before they index the
    // result.
    EXPECT_EQ(parsed.size(), count);
    return parsed;
  }

  zizo::testing::TempDir temp_{"zizo-signin-relay"};
  std::optional<zizo::testing::ScopedEnv> secrets_env_;
  server::Runtime runtime_{server::RuntimeOptions{.io_threads = 2, .blocking_threads = 2}};
  // Filled in SetUp because its routes need the finished state, and declared after runtime_ so
  // that it is destroyed first.
  std::optional<zizo::testing::LoopbackServer> server_;
};

TEST_F(SignInRelay, TheRelayedCodeSignsIn) {
  // The answer is an empty object, so the code can be learned only from the job sent to the cloud.
  EXPECT_EQ(post("/auth/v1/otp", R"({"email":"Ada@Relay.test"})"), std::make_pair(200, std::string("{}")));
  auto sent = jobs(1);
  ASSERT_EQ(sent.size(), 1u);
  const auto* members = sent[0].get_if<api::json::Object>();
  ASSERT_TRUE(members && members->size() == 3) << api::json::to_json(sent[0]);
  EXPECT_EQ(*sent[0].find("kind"), api::json::Value("code"));
  EXPECT_EQ(*sent[0].find("email"), api::json::Value("ada@relay.test")) << "the account's address, not the text typed";
  std::string code = *sent[0].find("code")->get_if<std::string>();
  ASSERT_EQ(code.size(), 6u);
  // This is the token SetUp put in the keychain, sent under the Workstation scheme.
  EXPECT_EQ(cloud().requests()[0].headers.get("authorization"), "Workstation tok-123");

  // The code taken from the relayed job goes back to the workstation, which proves that the digits
  // sent out are the ones it will accept.
  auto [status, body] =
      post("/auth/v1/verify", R"({"type":"email","email":"ada@relay.test","token":")" + code + R"("})");
  EXPECT_EQ(status, 200) << body;
  auto reply = api::json::parse(body).value();
  ASSERT_TRUE(reply.find("access_token")) << body;
  EXPECT_EQ(*reply.find("token_type"), api::json::Value("bearer"));
}

TEST_F(SignInRelay, AResetRequestIsRelayedForAnyAddress) {
  // Only the first address has an account. Both get the same answer and both are relayed, so the
  // reply does not tell whether an account exists.
  for (auto email : {"ada@relay.test", "nobody@relay.test"})
    EXPECT_EQ(post("/auth/v1/recover", R"({"email":")" + std::string(email) + R"("})"),
              std::make_pair(200, std::string("{}")));
  auto sent = jobs(2);
  ASSERT_EQ(sent.size(), 2u);
  std::vector<std::string> bodies;
  for (const auto& request : cloud().requests()) bodies.push_back(request.body);
  // The two jobs may arrive in either order, so they are sorted before the comparison. Comparing
  // whole bodies also rules out additional members.
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{R"({"kind":"recovery","email":"ada@relay.test"})",
                                              R"({"kind":"recovery","email":"nobody@relay.test"})"}));
}

}  // namespace
}  // namespace zizo::workstation::serve
