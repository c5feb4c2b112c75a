#pragma once
// The real `zizo-workstation serve` started by a test in a temporary data
// folder with free ports, and a desk's requests to it over HTTPS that trusts
// only the clinic authority.

#include "zizo/platform/files.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/server/http/message.hpp"
#include "zizo/server/tokens.hpp"
#include "zizo/testing/pg_cluster.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/testing/serve_process.hpp"
#include "zizo/workstation/keychain.hpp"
#include "zizo/workstation/startup.hpp"

#include "fake_cloud.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zizo::workstation::serve_program_test {

namespace bhttp = boost::beast::http;

inline constexpr std::string_view kServeHost = "ostrel-workstation.local";

struct ServeHttpsAnswer {
  bhttp::response<bhttp::string_body> response;
  std::string alpn;
  std::string subject;
  std::string issuer;
};

// A desk's request: it trusts only `ca_file`, checks the name and offers h2 first.
inline std::expected<ServeHttpsAnswer, std::string> https_send(std::uint16_t port,
                                                               bhttp::request<bhttp::string_body> request,
                                                               const std::filesystem::path& ca_file) {
  namespace asio = boost::asio;
  namespace ssl = asio::ssl;
  using tcp = asio::ip::tcp;
  asio::io_context io;
  ssl::context tls(ssl::context::tls_client);
  tls.load_verify_file(ca_file.string());
  tls.set_verify_mode(ssl::verify_peer);
  ssl::stream<tcp::socket> stream(io, tls);
  std::string host(kServeHost);
  SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
  stream.set_verify_callback(ssl::host_name_verification(host));
  static constexpr unsigned char kOffer[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_set_alpn_protos(stream.native_handle(), kOffer, sizeof kOffer);
  stream.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  boost::system::error_code ec;
  stream.handshake(ssl::stream_base::client, ec);
  if (ec) return std::unexpected(ec.message());
  ServeHttpsAnswer answer;
  const unsigned char* chosen = nullptr;
  unsigned length = 0;
  SSL_get0_alpn_selected(stream.native_handle(), &chosen, &length);
  answer.alpn.assign(reinterpret_cast<const char*>(chosen), length);
  X509* peer = SSL_get1_peer_certificate(stream.native_handle());
  char name[256];
  answer.subject = X509_NAME_oneline(X509_get_subject_name(peer), name, sizeof name);
  answer.issuer = X509_NAME_oneline(X509_get_issuer_name(peer), name, sizeof name);
  X509_free(peer);
  request.version(11);
  request.set(bhttp::field::host, host);
  request.set(bhttp::field::connection, "close");
  request.prepare_payload();
  bhttp::write(stream, request);
  boost::beast::flat_buffer buffer;
  bhttp::read(stream, buffer, answer.response);
  return answer;
}

inline std::expected<ServeHttpsAnswer, std::string> https_get(std::uint16_t port, const std::string& target,
                                                              const std::filesystem::path& ca_file) {
  return https_send(port, bhttp::request<bhttp::string_body>{bhttp::verb::get, target, 11}, ca_file);
}

inline bhttp::request<bhttp::string_body> page_request(bhttp::verb verb, std::string target, std::string accept,
                                                       std::string cookie = {}) {
  bhttp::request<bhttp::string_body> request{verb, target, 11};
  request.set(bhttp::field::accept, accept);
  if (!cookie.empty()) request.set(bhttp::field::cookie, cookie);
  return request;
}

inline bhttp::request<bhttp::string_body> form_post(std::string target, std::string body) {
  auto request = page_request(bhttp::verb::post, std::move(target), "text/html");
  request.set(bhttp::field::content_type, "application/x-www-form-urlencoded");
  request.body() = std::move(body);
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

  // A desk's request over HTTPS to the running program; an empty answer after
  // a failed connection.
  bhttp::response<bhttp::string_body> send(bhttp::request<bhttp::string_body> request) {
    auto answer = https_send(tls_port_, std::move(request), data_ / "tls" / "ca.crt");
    EXPECT_TRUE(answer) << answer.error();
    return answer ? answer->response : bhttp::response<bhttp::string_body>{};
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
    EXPECT_EQ(connected.result_int(), 200);
    EXPECT_NE(connected.body().find("<h1 class=loginLogin_heading>Connected</h1>"), std::string::npos)
        << connected.body();
    auto set_cookie = connected[bhttp::field::set_cookie];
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
