#pragma once
// The real `zizo-workstation serve` started by a test as a clinic PC runs it:
// its own database in a temporary data folder, free ports, and requests over
// HTTPS that trust only the clinic authority.

#include "zizo/platform/files.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/testing/pg_cluster.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/testing/serve_process.hpp"
#include "zizo/workstation/keychain.hpp"
#include "zizo/workstation/startup.hpp"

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

namespace zizo::workstation {

inline constexpr std::string_view kServeHost = "ostrel-workstation.local";

namespace serve_https {
namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
}  // namespace serve_https

struct ServeHttpsAnswer {
  serve_https::bhttp::response<serve_https::bhttp::string_body> response;
  std::string alpn;
  std::string subject;
  std::string issuer;
};

// A desk's request: it trusts only `ca_file`, checks the name and offers h2 first.
inline std::expected<ServeHttpsAnswer, std::string> https_send(
    std::uint16_t port, serve_https::bhttp::request<serve_https::bhttp::string_body> request,
    const std::filesystem::path& ca_file) {
  using namespace serve_https;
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
  using namespace serve_https;
  return https_send(port, bhttp::request<bhttp::string_body>{bhttp::verb::get, target, 11}, ca_file);
}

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

  std::unique_ptr<testing::ServeProcess> start(std::vector<std::pair<std::string, std::string>> more_env = {}) {
    std::vector<std::pair<std::string, std::string>> env{
        {"OSTREL_WORKSTATION_DATA", data_.string()},
        {"OSTREL_WORKSTATION_SECRETS", (root_ / "secrets.json").string()},
        {"OSTREL_DB_PORT", std::to_string(db_port_)},
        {"OSTREL_PORT", std::to_string(http_port_)},
        {"OSTREL_TLS_PORT", std::to_string(tls_port_)},
        {"OSTREL_NO_INSTALL", "1"},
        {"NO_COLOR", "1"}};
    env.insert(env.end(), more_env.begin(), more_env.end());
    return std::make_unique<testing::ServeProcess>(zizo::testing::ServeOptions{
        .program = ZIZO_WORKSTATION_BIN,
        .cwd = root_,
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
  std::vector<std::string> watch_stages(testing::ServeProcess& process) {
    std::vector<std::string> stages;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (std::chrono::steady_clock::now() < until) {
      auto status = startup::read_start_status(data_);
      if (status && (stages.empty() || stages.back() != status->stage)) stages.push_back(status->stage);
      if (status && (status->stage == "ready" || status->failed)) break;
      if (process.wait(std::chrono::milliseconds(0))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return stages;
  }

  // As root the database runs as the postgres account, which must reach the folder.
  zizo::testing::TempDir temp_{"zizo-serve", 0755};
  std::filesystem::path root_;
  std::filesystem::path data_;
  std::uint16_t db_port_ = 0;
  std::uint16_t http_port_ = 0;
  std::uint16_t tls_port_ = 0;
};

}  // namespace zizo::workstation
