// The serving PC's two ports in one process: a new role or a stop ends both
// alike, the pairing port's keep-alive connections included.

#include "zizo/workstation/serve/listeners.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/pg_cluster.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/testing/server_roles.hpp"
#include "zizo/workstation/serve/ca.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace zizo::workstation::serve {
namespace {

using namespace std::chrono_literals;

// A raw keep-alive HTTP/1.1 connection whose reads give up after 5 s, so a
// server that never closes fails the test instead of hanging it.
class KeepAlive {
 public:
  explicit KeepAlive(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~KeepAlive() { ::close(fd_); }

  bool connected() const { return connected_; }

  // The answer's bytes up to the body "ok" of /health.
  std::string health() {
    std::string ask = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::write(fd_, ask.data(), ask.size()) != static_cast<ssize_t>(ask.size())) return {};
    std::string answer;
    char bytes[1024];
    while (!answer.ends_with("\r\n\r\nok")) {
      auto n = ::read(fd_, bytes, sizeof bytes);
      if (n <= 0) break;
      answer.append(bytes, static_cast<std::size_t>(n));
    }
    return answer;
  }

  // True when the server ends the connection within the read limit.
  bool closed_by_server() {
    char byte;
    return ::read(fd_, &byte, 1) == 0;
  }

 private:
  int fd_;
  bool connected_ = false;
};

class Listeners : public ::testing::TestWithParam<std::string_view> {
 protected:
  void SetUp() override {
    auto certificates = issue_certificates(new_key_pem().value(), host_name(), std::nullopt);
    ASSERT_TRUE(certificates) << certificates.error();
    auto state = std::make_shared<AppState>();
    state->config = workstation_config(tls_, std::nullopt);
    zizo::testing::provide_workstation(*state);
    ListenInputs inputs{
        .ca_pem = certificates->ca_pem,
        .cert_pem = certificates->cert_pem,
        .key_pem = certificates->key_pem,
        .admin_pool = nullptr,
        .state = state,
        .sync_status = std::make_shared<SyncStatus>(),
        .backup_settings = {},
        .role = role_.reader(),
        .shutdown = shutdown_.reader(),
    };
    served_ = server::asio::co_spawn(server::io_context(runtime_), listen(runtime_, std::move(inputs)),
                                     server::asio::use_future);
    ASSERT_TRUE(zizo::testing::eventually([&] { return KeepAlive(tls_).connected(); })) << "the ports never opened";
  }

  std::uint16_t http_ = static_cast<std::uint16_t>(zizo::testing::free_port());
  std::uint16_t tls_ = static_cast<std::uint16_t>(zizo::testing::free_port());
  zizo::testing::TempDir data_{"zizo-listeners"};
  zizo::testing::ScopedEnv http_env_{"OSTREL_PORT", std::to_string(http_)};
  zizo::testing::ScopedEnv tls_env_{"OSTREL_TLS_PORT", std::to_string(tls_)};
  zizo::testing::ScopedEnv data_env_{"OSTREL_WORKSTATION_DATA", data_.path().string()};
  // Nothing announced on the host's network.
  zizo::testing::ScopedEnv mdns_env_{"OSTREL_MDNS_INTERFACES", ""};
  zizo::testing::ScopedEnv broadcast_env_{"OSTREL_DISCOVERY_BROADCAST", "127.0.0.1"};
  server::Runtime runtime_{server::RuntimeOptions{.io_threads = 2, .blocking_threads = 2}};
  sync::RoleSignal::Writer role_ = sync::RoleSignal::make({});
  Signal<bool>::Writer shutdown_ = Signal<bool>::make(false);
  std::future<std::expected<void, std::string>> served_;
};

// Either signal ends serving: a stop, or the switch of this PC to standing by.
TEST_P(Listeners, ASignalClosesBothPortsThePairingPortsKeepAliveConnectionsToo) {
  KeepAlive pairing(http_);
  EXPECT_TRUE(pairing.health().ends_with("\r\n\r\nok"));
  if (GetParam() == "stop")
    shutdown_.write(true);
  else
    role_.write(sync::Role{.standby = true});
  EXPECT_TRUE(pairing.closed_by_server()) << "an idle keep-alive connection ends with serving";
  ASSERT_EQ(served_.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(served_.get().has_value());
  EXPECT_FALSE(KeepAlive(http_).connected());
  EXPECT_FALSE(KeepAlive(tls_).connected());
}

INSTANTIATE_TEST_SUITE_P(StopAndStandby, Listeners, ::testing::Values("stop", "standby"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace zizo::workstation::serve
