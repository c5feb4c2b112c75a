// The real `zizo-workstation serve` as a clinic PC runs it: its own database in
// a temporary data folder, free ports, HTTPS that trusts only the clinic
// authority, and an orderly stop on SIGINT.

#include "zizo/platform/files.hpp"
#include "zizo/testing/pg_cluster.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/testing/serve_process.hpp"
#include "zizo/workstation/keychain.hpp"
#include "zizo/workstation/serve/ca.hpp"
#include "zizo/workstation/startup.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <sstream>
#include <thread>

namespace zizo::workstation {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kHost = "ostrel-workstation.local";

using zizo::testing::accepts_connections;
using zizo::testing::http_get;
using zizo::testing::ServeProcess;

struct HttpsAnswer {
  bhttp::response<bhttp::string_body> response;
  std::string alpn;
  std::string subject;
  std::string issuer;
};

// A desk's request: it trusts only `ca_file`, checks the name and offers h2 first.
std::expected<HttpsAnswer, std::string> https_get(std::uint16_t port, const std::string& target,
                                                  const std::filesystem::path& ca_file) {
  asio::io_context io;
  ssl::context tls(ssl::context::tls_client);
  tls.load_verify_file(ca_file.string());
  tls.set_verify_mode(ssl::verify_peer);
  ssl::stream<tcp::socket> stream(io, tls);
  std::string host(kHost);
  SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
  stream.set_verify_callback(ssl::host_name_verification(host));
  static constexpr unsigned char kOffer[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_set_alpn_protos(stream.native_handle(), kOffer, sizeof kOffer);
  stream.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  boost::system::error_code ec;
  stream.handshake(ssl::stream_base::client, ec);
  if (ec) return std::unexpected(ec.message());
  HttpsAnswer answer;
  const unsigned char* chosen = nullptr;
  unsigned length = 0;
  SSL_get0_alpn_selected(stream.native_handle(), &chosen, &length);
  answer.alpn.assign(reinterpret_cast<const char*>(chosen), length);
  X509* peer = SSL_get1_peer_certificate(stream.native_handle());
  char name[256];
  answer.subject = X509_NAME_oneline(X509_get_subject_name(peer), name, sizeof name);
  answer.issuer = X509_NAME_oneline(X509_get_issuer_name(peer), name, sizeof name);
  X509_free(peer);
  bhttp::request<bhttp::string_body> request{bhttp::verb::get, target, 11};
  request.set(bhttp::field::host, host);
  request.set(bhttp::field::connection, "close");
  bhttp::write(stream, request);
  boost::beast::flat_buffer buffer;
  bhttp::read(stream, buffer, answer.response);
  return answer;
}

// The TCP ports the process listens on: its socket descriptors matched with
// the listening sockets of its network namespace.
std::set<std::uint16_t> listening_ports(pid_t pid) {
  std::set<std::string> inodes;
  auto fds = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds)) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<std::uint16_t> ports;
  for (const char* table : {"tcp", "tcp6"}) {
    std::istringstream lines(
        platform::read_file(std::filesystem::path("/proc") / std::to_string(pid) / "net" / table).value_or(""));
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state == "0A" && inodes.contains(inode))
        ports.insert(static_cast<std::uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
    }
  }
  return ports;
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

  std::unique_ptr<ServeProcess> start() {
    return std::make_unique<ServeProcess>(zizo::testing::ServeOptions{
        .program = ZIZO_WORKSTATION_BIN,
        .cwd = root_,
        .env = {{"OSTREL_WORKSTATION_DATA", data_.string()},
                {"OSTREL_WORKSTATION_SECRETS", (root_ / "secrets.json").string()},
                {"OSTREL_DB_PORT", std::to_string(db_port_)},
                {"OSTREL_PORT", std::to_string(http_port_)},
                {"OSTREL_TLS_PORT", std::to_string(tls_port_)},
                {"OSTREL_NO_INSTALL", "1"},
                {"NO_COLOR", "1"}},
        .database_dir = data_ / "postgres" / "data",
    });
  }

  // The stages start-status.json passes through until it is ready or failed.
  std::vector<std::string> watch_stages(ServeProcess& process) {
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

  // As root the database runs as the postgres account, which must reach the folder.
  zizo::testing::TempDir temp_{"zizo-serve", 0755};
  std::filesystem::path root_;
  std::filesystem::path data_;
  std::uint16_t db_port_ = 0;
  std::uint16_t http_port_ = 0;
  std::uint16_t tls_port_ = 0;
};

TEST_F(ServeProgram, ServesBothPortsAndStopsInOrderOnSigint) {
  auto serve = start();
  auto stages = watch_stages(*serve);
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.front(), "database");
  ASSERT_EQ(stages.back(), "ready") << serve->output() << serve->errors();
  auto log = serve->output();
  auto database = log.find("start: database at");
  auto server = log.find("start: server at");
  auto ready = log.find("start: ready at");
  EXPECT_TRUE(database < server && server < ready && ready != std::string::npos) << log;
  EXPECT_THAT(log, HasSubstr(fmt::format("workstation on https port {}, pairing on port {}", tls_port_, http_port_)));
  // The programs come from this computer's PostgreSQL: nothing is downloaded.
  EXPECT_THAT(log, HasSubstr("first start: preparing the database program from this computer's PostgreSQL 15"));
  EXPECT_THAT(log, Not(HasSubstr("150 MB")));

  EXPECT_EQ(listening_ports(serve->pid()), (std::set<std::uint16_t>{http_port_, tls_port_}))
      << "no loopback port of its own besides the two it serves";

  auto ca_file = data_ / "tls" / "ca.crt";
  auto ca_pem = platform::read_file(ca_file);
  ASSERT_TRUE(ca_pem);

  auto plain_health = http_get(http_port_, "/health");
  EXPECT_EQ(plain_health.result_int(), 200);
  EXPECT_EQ(plain_health.body(), "ok");

  auto secure_health = https_get(tls_port_, "/health", ca_file);
  ASSERT_TRUE(secure_health) << secure_health.error();
  EXPECT_EQ(secure_health->response.body(), "ok");
  EXPECT_EQ(secure_health->alpn, "http/1.1");
  EXPECT_EQ(secure_health->subject, "/CN=ostrel-workstation.local");
  EXPECT_EQ(secure_health->issuer, "/O=Ostrel/CN=Ostrel workstation");

  auto plain_ca = http_get(http_port_, "/workstation/ca.crt");
  auto secure_ca = https_get(tls_port_, "/workstation/ca.crt", ca_file);
  ASSERT_TRUE(secure_ca) << secure_ca.error();
  for (const auto* answer : {&plain_ca, &secure_ca->response}) {
    EXPECT_EQ(answer->result_int(), 200);
    EXPECT_EQ((*answer)[bhttp::field::content_type], "application/x-x509-ca-cert");
    EXPECT_EQ((*answer)[bhttp::field::content_disposition], "attachment; filename=ostrel-workstation.crt");
    EXPECT_EQ(answer->body(), *ca_pem);
  }

  auto help = http_get(http_port_, "/anything");
  EXPECT_EQ(help.result_int(), 200);
  EXPECT_THAT(help.body(), HasSubstr("<title>Pair this desk \u00b7 Ostrel</title>"));
  EXPECT_THAT(help.body(), HasSubstr("href='/workstation/ca.crt'"));

  // A desk that trusts another authority refuses the workstation.
  // A desk that trusts another clinic's authority (same name, another key) refuses the workstation.
  auto other_ca = root_ / "other-ca.crt";
  ASSERT_TRUE(platform::replace_file(other_ca, serve::clinic_ca_pem(serve::new_key_pem().value()).value()));
  auto refused = https_get(tls_port_, "/health", other_ca);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("certificate verify failed"));

  serve->interrupt();
  auto status = serve->wait(60s);
  ASSERT_TRUE(status) << "the process did not stop";
  EXPECT_EQ(*status, 0) << serve->errors();
  EXPECT_EQ(serve->errors(), "");
  EXPECT_FALSE(std::filesystem::exists(data_ / "postgres" / "data" / "postmaster.pid")) << "the database stopped";
  EXPECT_FALSE(accepts_connections(db_port_));
  EXPECT_FALSE(accepts_connections(tls_port_));
  EXPECT_FALSE(accepts_connections(http_port_));
}

TEST_F(ServeProgram, APortAlreadyTakenEndsTheStartInPlainWords) {
  int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(http_port_);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);

  auto serve = start();
  auto status = serve->wait(300s);
  ::close(taken);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(serve->errors(), fmt::format("zizo-workstation: port {} is taken: Address already in use\n", http_port_));
  auto start_status = startup::read_start_status(data_);
  ASSERT_TRUE(start_status);
  EXPECT_TRUE(start_status->failed);
  EXPECT_EQ(start_status->detail,
            "Another program is using Ostrel's network port. Close it or restart this PC, then try again.");
  EXPECT_THAT(serve->output(), Not(HasSubstr("start: ready")));
  EXPECT_FALSE(std::filesystem::exists(data_ / "postgres" / "data" / "postmaster.pid")) << "the database stopped";
}

TEST_F(ServeProgram, APcThatStandsByOpensNoPort) {
  auto first = start();
  ASSERT_EQ(watch_stages(*first).back(), "ready") << first->errors();
  auto secrets = keychain::read_secrets_file(root_ / "secrets.json").value();
  auto admin = server::db::Pool::open(
      fmt::format("host=127.0.0.1 port={} user=postgres dbname=zizo password={}", db_port_, secrets.at("db_key")));
  ASSERT_TRUE(admin) << admin.error().text();
  ASSERT_TRUE(sync::sync_state_set(**admin, "role", "standby"));
  admin->reset();
  first->interrupt();
  ASSERT_EQ(first->wait(60s), 0);

  auto standby = start();
  auto until = std::chrono::steady_clock::now() + 120s;
  while (standby->output().find("standing by: another workstation serves this clinic") == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_THAT(standby->output(), HasSubstr("standing by: another workstation serves this clinic"));
  EXPECT_THAT(standby->output(), Not(HasSubstr("start: ready")));
  EXPECT_EQ(startup::read_start_status(data_)->stage, "server");
  EXPECT_FALSE(accepts_connections(http_port_));
  EXPECT_FALSE(accepts_connections(tls_port_));
  standby->interrupt();
  EXPECT_EQ(standby->wait(60s), 0) << standby->errors();
}

}  // namespace
}  // namespace zizo::workstation
