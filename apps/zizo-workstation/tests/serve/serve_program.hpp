#pragma once
// The real `zizo-workstation serve` started by a test in a temporary data
// folder with free ports, and a desk's requests to it over HTTPS that trusts
// only the clinic authority.

#include "zizo/platform/files.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/server/http/message.hpp"
#include "zizo/server/tokens.hpp"
#include "zizo/testing/loopback_client.hpp"
#include "zizo/testing/pg_cluster.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/testing/serve_process.hpp"
#include "zizo/workstation/keychain.hpp"
#include "zizo/workstation/startup.hpp"

#include "fake_cloud.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zizo::workstation::serve_program_test {

namespace http = server::http;
using zizo::testing::header;

inline constexpr std::string_view kServeHost = "ostrel-workstation.local";

struct ServeHttpsAnswer {
  http::Response response;
  std::string alpn;
  std::string subject;
  std::string issuer;
};

// A desk's request: it trusts only `ca_file`, checks the name and offers h2 first.
inline std::expected<ServeHttpsAnswer, std::string> https_send(std::uint16_t port, http::Request request,
                                                               const std::filesystem::path& ca_file) {
  auto authority = platform::read_file(ca_file);
  if (!authority) return std::unexpected("no authority at " + ca_file.string());
  try {
    zizo::testing::LoopbackClient desk(port, {.trust_pem = *authority, .tls_host = std::string(kServeHost)});
    ServeHttpsAnswer answer{.alpn = desk.alpn(), .subject = desk.peer_subject(), .issuer = desk.peer_issuer()};
    request.headers.set("host", kServeHost);
    request.headers.set("connection", "close");
    answer.response = desk.send(request);
    return answer;
  } catch (const std::system_error& failed) {
    return std::unexpected(failed.code().message());
  }
}

inline std::expected<ServeHttpsAnswer, std::string> https_get(std::uint16_t port, const std::string& target,
                                                              const std::filesystem::path& ca_file) {
  return https_send(port, zizo::testing::make("GET", target), ca_file);
}

inline http::Request page_request(std::string_view method, std::string target, std::string accept,
                                  std::string cookie = {}) {
  auto request = zizo::testing::make(method, std::move(target));
  request.headers.set("accept", accept);
  if (!cookie.empty()) request.headers.set("cookie", cookie);
  return request;
}

inline http::Request form_post(std::string target, std::string body) {
  auto request = page_request("POST", std::move(target), "text/html");
  request.headers.set("content-type", "application/x-www-form-urlencoded");
  request.body = std::move(body);
  return request;
}

inline std::string key_of(std::string_view set_cookie) {
  return std::string(set_cookie.substr(set_cookie.find('=') + 1, 64));
}

// The organisation the program is set up for through the fake cloud.
inline constexpr std::string_view kServeOrg = "0190f0c2-7e4b-7000-8000-0000000000c1";
inline constexpr std::string_view kServeSetupForm =
    "name=Reception+PC&email=head%40clinic.test&password=pw&cloud=https%3A%2F%2Fx.test";

class ServeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    data_ = root_ / "data";
    db_port_ = static_cast<std::uint16_t>(zizo::testing::free_port());
    http_port_ = static_cast<std::uint16_t>(zizo::testing::free_port());
    tls_port_ = static_cast<std::uint16_t>(zizo::testing::free_port());
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // The program's environment: its data folder, secrets file and ports.
  std::vector<std::pair<std::string, std::string>> program_env() const {
    return {{"OSTREL_WORKSTATION_DATA", data_.string()},
            {"OSTREL_WORKSTATION_SECRETS", (root_ / "secrets.json").string()},
            {"OSTREL_DB_PORT", std::to_string(db_port_)},
            {"OSTREL_PORT", std::to_string(http_port_)},
            {"OSTREL_TLS_PORT", std::to_string(tls_port_)},
            {"OSTREL_NO_INSTALL", "1"},
            {"NO_COLOR", "1"}};
  }

  // A run named `name` keeps its output apart from the runs before it.
  std::unique_ptr<zizo::testing::ServeProcess> start(std::vector<std::pair<std::string, std::string>> more_env = {},
                                                     std::string name = "serve") {
    auto env = program_env();
    env.insert(env.end(), more_env.begin(), more_env.end());
    return std::make_unique<zizo::testing::ServeProcess>(zizo::testing::ServeOptions{
        .program = ZIZO_WORKSTATION_BIN,
        .cwd = root_,
        .name = std::move(name),
        .env = std::move(env),
        .database_dir = data_ / "postgres" / "data",
    });
  }

  // The serving PC's database as its superuser, the db_key from its secrets.
  std::shared_ptr<server::db::Pool> database() {
    auto secrets = keychain::read_secrets_file(root_ / "secrets.json").value();
    return server::db::Pool::open(fmt::format("host=127.0.0.1 port={} user=postgres dbname=zizo password={}", db_port_,
                                              secrets.at("db_key")))
        .value();
  }

  // The stages start-status.json passes through until it is ready or failed.
  std::vector<std::string> watch_stages(zizo::testing::ServeProcess& process) {
    using namespace std::chrono_literals;
    std::vector<std::string> stages;
    auto until = std::chrono::steady_clock::now() + 300s;
    while (std::chrono::steady_clock::now() < until) {
      auto status = startup::read_start_status(data_);
      if (status && (stages.empty() || stages.back() != status->stage)) stages.push_back(status->stage);
      if (status && (status->stage == "ready" || status->failed)) break;
      if (process.wait(0ms)) break;
      std::this_thread::sleep_for(2ms);
    }
    return stages;
  }
  // The last stage the program reached; empty when it wrote none (it ended
  // before its first).
  std::string last_stage(zizo::testing::ServeProcess& process) {
    auto stages = watch_stages(process);
    return stages.empty() ? std::string() : stages.back();
  }

  // A desk's request over HTTPS to the running program; an empty answer after
  // a failed connection.
  http::Response send(http::Request request) {
    auto answer = https_send(tls_port_, std::move(request), data_ / "tls" / "ca.crt");
    EXPECT_TRUE(answer) << answer.error();
    return answer ? answer->response : http::Response{};
  }

  // Sets the PC up for kServeOrg through the cloud, as its first desk does;
  // the desk's cookie key, or empty when the setup failed.
  std::string set_up_through(zizo::testing::FakeCloud& cloud) {
    cloud.script("/auth/v1/token", {server::http::json_response(200, R"({"access_token":"access-1"})")});
    cloud.script("/sync/v1/pair", {server::http::json_response(
                                      200, fmt::format(R"({{"workstation_id":"0190f0c2-7e4b-7000-8000-0000000000d1",)"
                                                       R"("organization_id":"{}","token":"station-token"}})",
                                                       kServeOrg))});
    auto connected = send(form_post("/workstation/setup", std::string(kServeSetupForm)));
    EXPECT_EQ(connected.status, 200);
    EXPECT_NE(connected.body.find("<h1 class=loginLogin_heading>Connected</h1>"), std::string::npos) << connected.body;
    auto set_cookie = header(connected, "set-cookie");
    return set_cookie.empty() ? std::string() : key_of(set_cookie);
  }

  // kServeOrg's row and its administrator head@clinic.test, as the clinic's
  // records bring them to the PC.
  void add_administrator(server::db::Pool& admin, const std::string& password) {
    auto lease = admin.acquire().value();
    ASSERT_TRUE(lease->query("insert into public.organizations (id, name, slug) values ($1, 'Clinic', 'clinic')",
                             server::db::uuid(std::string(kServeOrg))));
    auto hash = server::tokens::bcrypt_hash(password, 10).value();
    ASSERT_TRUE(
        lease->query("insert into auth.users (id, email, encrypted_password) values "
                     "('0190f0c2-7e4b-7000-8000-0000000000e1', 'head@clinic.test', $1)",
                     hash));
    ASSERT_TRUE(
        lease->query("insert into public.profiles (id, organization_id, role) values "
                     "('0190f0c2-7e4b-7000-8000-0000000000e1', $1, 'admin')",
                     server::db::uuid(std::string(kServeOrg))));
  }

  // As root the database runs as the postgres account, which must reach the folder.
  zizo::testing::TempDir temp_{"zizo-serve", 0755};
  std::filesystem::path root_;
  std::filesystem::path data_;
  std::uint16_t db_port_ = 0;
  std::uint16_t http_port_ = 0;
  std::uint16_t tls_port_ = 0;
};

}  // namespace zizo::workstation::serve_program_test
