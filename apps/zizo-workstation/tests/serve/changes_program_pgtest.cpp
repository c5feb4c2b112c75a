// The desks' change feed on the real `serve`: behind the desk guard over
// HTTPS, fed by the program's own listener, the token kept out of its logs.

#include "zizo/testing/websocket_client.hpp"

#include "serve_program.hpp"

#include <gmock/gmock.h>

namespace zizo::workstation::serve_program_test {
namespace {

constexpr std::string_view kAdministrator = "0190f0c2-7e4b-7000-8000-0000000000e1";

TEST_F(ServeProgram, ADeskHearsItsClinicsChangesThroughTheGuard) {
  server::Runtime runtime{server::RuntimeOptions{.io_threads = 1, .blocking_threads = 1}};
  zizo::testing::FakeCloud cloud(runtime);
  auto serve = start({{"OSTREL_CLOUD_URL", cloud.url()}});
  ASSERT_EQ(last_stage(*serve), "ready") << serve->output() << serve->errors();
  auto desk_key = set_up_through(cloud);
  ASSERT_FALSE(desk_key.empty());
  auto admin = database();
  add_administrator(*admin, "right horse");

  auto secrets = keychain::read_secrets_file(root_ / "secrets.json").value();
  api::json::Object claims{
      {"role", "authenticated"}, {"sub", std::string(kAdministrator)}, {"exp", server::tokens::unix_now() + 600}};
  auto token = server::tokens::sign_jwt(secrets.at("signing_key"), claims).value();
  const std::string target = "/api/v1/changes?token=" + token;
  auto desk = [&](std::string cookie) {
    zizo::testing::WebsocketOptions options{.trust_pem = platform::read_file(data_ / "tls" / "ca.crt").value(),
                                            .host = std::string(kServeHost)};
    if (!cookie.empty()) options.headers.set("cookie", cookie);
    return zizo::testing::WebsocketClient(tls_port_, target, std::move(options));
  };

  EXPECT_THROW(desk(""), std::system_error) << "a computer that is not a paired desk is refused before the upgrade";
  auto feed = desk("ostrel_desk=" + desk_key);
  EXPECT_EQ(feed.read(), "ready");
  auto lease = admin->acquire().value();
  ASSERT_TRUE(lease->query(
      "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
      " registered_at) values (77001, $1, 'T-77001', 'Ada', 'Obi', '30', 'F', '08030000000', now())",
      server::db::uuid(std::string(kServeOrg))));
  EXPECT_EQ(feed.read(), "patients");
  EXPECT_GE(feed.pings(), 1u);

  serve->interrupt();
  EXPECT_EQ(serve->wait(std::chrono::seconds(60)), 0);
  EXPECT_THAT(serve->output() + serve->errors(), ::testing::Not(::testing::HasSubstr(token)));
}

}  // namespace
}  // namespace zizo::workstation::serve_program_test
