// The serving PC and another PC of the clinic on a network of their own: two
// network namespaces joined by a veth pair, made for these tests and removed
// after them, so broadcast and multicast never reach the host's network. The
// real `zizo-workstation serve` runs in one with its production settings;
// the tests ask from the other. Without the rights to make namespaces the
// program says so before its first test, and CTest reports it skipped.

#include "zizo/platform/child.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/platform/process.hpp"
#include "zizo/platform/socket_address.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/net_namespaces.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/testing/serve_process.hpp"
#include "zizo/workstation/discovery.hpp"
#include "zizo/workstation/mdns/message.hpp"
#include "zizo/workstation/startup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace zizo::workstation {
namespace {

using namespace std::chrono_literals;
namespace netns = zizo::testing::netns;
namespace ip = boost::asio::ip;

// Joins two network namespaces, starts one serve process in the first, and has the tests send it
// real datagrams and HTTP requests. The suite's setup keeps what it made, or why it failed, in
// static members; each test's SetUp turns a failure there into a failure of that test. Socket work
// goes through NamespacePair::in, and its results are checked after the work has returned. The
// tests change nothing in the serve process's setup, so they do not depend on each other's order.
const std::string kServingAddress = "10.231.0.1";
const std::string kAskingAddress = "10.231.0.2";

// Two namespaces, "serving" and "asking", each with one end of a veth pair,
// an address, a default route over it and loopback up.
class NamespacePair {
 public:
  // Nothing and the reason when this machine does not let the test make them.
  static std::expected<std::unique_ptr<NamespacePair>, std::string> make() {
    auto namespaces = netns::Namespaces::open();
    if (!namespaces) return std::unexpected(namespaces.error());
    // The constructor is private, so std::make_unique cannot call it. From here the pair owns the
    // namespaces, and every early return below destroys them along with it.
    std::unique_ptr<NamespacePair> pair(new NamespacePair(std::move(*namespaces)));
    auto id = std::to_string(::getpid());
    pair->serving_ = netns::run_name("serving");
    pair->asking_ = netns::run_name("asking");
    // Both links are first created outside the two namespaces, where the links of another run
    // could have the same name. The process id keeps them apart: pid 4242 gives zs4242 and za4242.
    pair->serving_link_ = "zs" + id;
    pair->asking_link_ = "za" + id;
    auto& made = *pair->namespaces_;
    if (auto added = made.add(pair->serving_); !added) return std::unexpected(added.error());
    if (auto added = made.add(pair->asking_); !added) return std::unexpected(added.error());
    const std::vector<std::vector<std::string>> steps = {
        {"link", "add", pair->serving_link_, "type", "veth", "peer", "name", pair->asking_link_},
        {"link", "set", pair->serving_link_, "netns", pair->serving_},
        {"link", "set", pair->asking_link_, "netns", pair->asking_},
        {"-n", pair->serving_, "addr", "add", kServingAddress + "/24", "dev", pair->serving_link_},
        {"-n", pair->asking_, "addr", "add", kAskingAddress + "/24", "dev", pair->asking_link_},
        {"-n", pair->serving_, "link", "set", "lo", "up"},
        {"-n", pair->asking_, "link", "set", "lo", "up"},
        {"-n", pair->serving_, "link", "set", pair->serving_link_, "up"},
        {"-n", pair->asking_, "link", "set", pair->asking_link_, "up"},
        {"-n", pair->serving_, "route", "add", "default", "dev", pair->serving_link_},
        {"-n", pair->asking_, "route", "add", "default", "dev", pair->asking_link_},
    };
    for (const auto& step : steps)
      if (auto done = made.ip(step); !done) return std::unexpected(done.error());
    return pair;
  }

  const std::string& serving() const { return serving_; }
  const std::string& asking() const { return asking_; }
  const std::string& asking_link() const { return asking_link_; }
  const std::string& ip_path() const { return namespaces_->ip_path(); }

  // The result comes back wrapped, so a caller can tell a namespace that was not entered from work
  // that returned an empty or false value.
  template <class F>
  static auto in(const std::string& name, F work) {
    return netns::Namespaces::in(name, std::move(work));
  }

 private:
  explicit NamespacePair(std::unique_ptr<netns::Namespaces> namespaces) : namespaces_(std::move(namespaces)) {}

  // The veth pair goes with its namespaces.
  std::unique_ptr<netns::Namespaces> namespaces_;
  std::string serving_;
  std::string asking_;
  std::string serving_link_;
  std::string asking_link_;
};

// The state is static because GoogleTest constructs a new Lan object for each test, while the
// network and the serve process must outlive them all.
class Lan : public ::testing::Test {
 protected:
  // Makes the network, starts serve in it and waits until it is ready or has given up. The env -u
  // arguments drop variables the child would inherit from the caller's shell, which could move it
  // off ports 3000 and 3443 that the tests expect. An assertion that fails here only leaves this
  // function; ready_ then stays false and SetUp fails each test.
  static void SetUpTestSuite() {
    auto pair = NamespacePair::make();
    if (!pair) {
      failure_ = new std::string(pair.error());
      return;
    }
    pair_ = pair->release();
    temp_ = new testing::TempDir("zizo-lan", 0755);
    auto data = temp_->path() / "data";
    auto log = platform::AppendFile::open(temp_->path() / "serve.log");
    ASSERT_TRUE(log) << log.error();
    // Production settings: default ports, mDNS on every interface, the real broadcast.
    auto child =
        platform::Child::spawn({.argv = {pair_->ip_path(),
                                         "netns",
                                         "exec",
                                         pair_->serving(),
                                         "/usr/bin/env",
                                         "-u",
                                         "OSTREL_MDNS_INTERFACES",
                                         "-u",
                                         "OSTREL_DISCOVERY_BROADCAST",
                                         "-u",
                                         "OSTREL_PORT",
                                         "-u",
                                         "OSTREL_TLS_PORT",
                                         "-u",
                                         "OSTREL_DB_PORT",
                                         "-u",
                                         "COMPUTERNAME",
                                         "-u",
                                         "ZIZO_LOG",
                                         ZIZO_WORKSTATION_BIN,
                                         "serve"},
                                .env = {{"OSTREL_WORKSTATION_DATA", data.string()},
                                        {"OSTREL_WORKSTATION_SECRETS", (temp_->path() / "secrets.json").string()},
                                        {"OSTREL_NO_INSTALL", "1"},
                                        {"NO_COLOR", "1"}},
                                .output = &*log});
    ASSERT_TRUE(child) << child.error();
    serve_ = new platform::Child(std::move(*child));
    // A serve process that has exited or reported a failure ends the wait at once. The outcome of
    // the wait is not used: the status is read again below, and only the stage "ready" counts.
    zizo::testing::eventually([&] {
      if (serve_->try_wait()) return true;
      auto status = startup::read_start_status(data);
      return status && (status->stage == "ready" || status->failed);
    });
    auto status = startup::read_start_status(data);
    ready_ = status && status->stage == "ready";
  }

  // Stops things in the order they depend on each other: serve first, then the database server it
  // leaves in the data directory, then the network and the directory itself. When serve never
  // started, the first block is skipped, and deleting the pointers that are still null does
  // nothing.
  static void TearDownTestSuite() {
    if (serve_) {
      serve_->signal(SIGINT);
      zizo::testing::eventually([&] { return serve_->try_wait().has_value(); }, 60s);
      delete serve_;
      zizo::testing::quit_postmaster(temp_->path() / "data" / "postgres" / "data");
    }
    delete pair_;
    delete temp_;
    delete failure_;
  }

  void SetUp() override {
    // The message is evaluated only when the assertion fails, so failure_ is not dereferenced
    // while it is null.
    ASSERT_FALSE(failure_) << "the namespaces were not made: " << *failure_;
    ASSERT_TRUE(ready_) << "the serve process did not get ready:\n"
                        << platform::read_file(temp_->path() / "serve.log").value_or("");
  }

  static inline NamespacePair* pair_ = nullptr;
  static inline testing::TempDir* temp_ = nullptr;
  static inline platform::Child* serve_ = nullptr;
  static inline std::string* failure_ = nullptr;
  static inline bool ready_ = false;
};

sockaddr_in socket_address(const std::string& address, std::uint16_t port) {
  return platform::ipv4_socket_address(ip::make_address_v4(address), port);
}

// The datagrams that arrive on `fd` until 300 ms pass without one.
std::vector<std::string> datagrams(int fd) {
  // 300'000 microseconds are 0.3 s. The limit holds for each recv call, so every datagram that
  // arrives starts the wait anew.
  timeval limit{0, 300'000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::vector<std::string> got;
  char buffer[9000];
  while (true) {
    auto n = ::recv(fd, buffer, sizeof buffer, 0);
    // A timeout and a socket error both end the collection, so a socket that could not be opened
    // gives an empty list. An empty datagram has n == 0 and is kept as an empty string.
    if (n < 0) return got;
    got.emplace_back(buffer, static_cast<std::size_t>(n));
  }
}

TEST_F(Lan, TheServingPcAnswersExactlyTheProbeOnItsOwnLoopback) {
  auto replies = NamespacePair::in(pair_->serving(), [] {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    auto to = socket_address("127.0.0.1", discovery::kPort);
    std::vector<std::vector<std::string>> got;
    for (std::string_view probe : {std::string_view("OSTREL-ZIZO?1"), std::string_view("OSTREL-ZIZO?1x")}) {
      ::sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      // Replies are drained before the next probe goes out, so got[0] belongs to the exact probe
      // and got[1] to the longer one.
      got.push_back(datagrams(fd));
    }
    ::close(fd);
    return got;
  });
  ASSERT_TRUE(replies);
  ASSERT_EQ(replies->at(0).size(), 1u) << "one reply to the probe";
  auto answer = discovery::read_answer(replies->at(0).at(0));
  ASSERT_TRUE(answer);
  EXPECT_THAT(replies->at(0).at(0),
              ::testing::StartsWith(R"({"app":"ostrel-zizo","v":1,"port":3000,"tls_port":3443,)"));
  EXPECT_EQ(answer->clinic, "");
  auto host = NamespacePair::in(pair_->serving(), [] {
    char name[256] = {};
    // One byte less than the buffer is offered, so the last zero stays and the name is always
    // terminated.
    return ::gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
  });
  ASSERT_TRUE(host);
  EXPECT_EQ(answer->name, *host) << "without COMPUTERNAME, the host name";
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // With now at 1000000, since may lie from 999701 to 1000000: not in the future, and less than
  // five minutes old.
  EXPECT_LE(answer->since, now.count());
  EXPECT_GT(answer->since, now.count() - 300);
  EXPECT_THAT(replies->at(1), ::testing::IsEmpty()) << "none to a datagram one byte longer";
}

TEST_F(Lan, AnotherPcFindsTheServingPcByBroadcast) {
  // ProbeSettings::from_environment runs in the test's own process, so a broadcast address set in
  // the caller's shell would otherwise steer the probe.
  testing::ScopedEnv broadcast("OSTREL_DISCOVERY_BROADCAST", nullptr);
  auto found = NamespacePair::in(pair_->asking(),
                                 [] { return discovery::probe(discovery::ProbeSettings::from_environment(1500ms)); });
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->at(0).address, ip::make_address(kServingAddress));
  EXPECT_EQ(found->at(0).answer.port, 3000);
  auto chosen = discovery::choose(*found, "");
  ASSERT_TRUE(chosen);
  // The URL for a browser uses the TLS port of the answer, 3443, while the health check below uses
  // its plain port, 3000.
  EXPECT_EQ(discovery::answer_url(*chosen), "https://" + kServingAddress + ":3443/");
  auto healthy = NamespacePair::in(pair_->asking(), [&] {
    return discovery::peer_healthy(discovery::socket_address_text(chosen->address, chosen->answer.port));
  });
  EXPECT_EQ(healthy, true);
}

// The question goes to the mDNS group from port 5353, as a browser's does,
// and the answer comes back to the group.
TEST_F(Lan, AnMdnsQueryForTheServiceTypeGetsTheServiceWithTheServingPcsAddress) {
  auto answers = NamespacePair::in(pair_->asking(), [&] {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    auto any = socket_address("0.0.0.0", 5353);
    ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
    ip_mreqn join{};
    join.imr_multiaddr.s_addr = htonl(ip::make_address_v4("224.0.0.251").to_uint());
    // The interface index is valid only within its namespace, so it is looked up here, inside the
    // work. The group is joined before the query is sent, or the answer to the group could be
    // missed.
    join.imr_ifindex = static_cast<int>(::if_nametoindex(pair_->asking_link().c_str()));
    ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join);
    mdns::Message query;
    query.questions.push_back({mdns::name_from_text("_http._tcp.local."), mdns::kTypePtr, mdns::kClassIn});
    auto bytes = mdns::write(query);
    auto group = socket_address("224.0.0.251", 5353);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
    auto got = datagrams(fd);
    ::close(fd);
    return got;
  });
  ASSERT_TRUE(answers);
  std::optional<mdns::Message> reply;
  for (const auto& datagram : *answers) {
    auto message = mdns::parse(std::span(reinterpret_cast<const std::uint8_t*>(datagram.data()), datagram.size()));
    // Datagrams that do not parse are passed over, and if several responses came, the last one is
    // kept.
    if (message && message->is_response()) reply = message;  // our own question comes back too
  }
  ASSERT_TRUE(reply) << answers->size() << " datagrams, no answer";
  ASSERT_EQ(reply->answers.size(), 1u);
  EXPECT_EQ(std::get<mdns::Ptr>(reply->answers[0].data).target, mdns::name_from_text("Ostrel._http._tcp.local."));
  // The loop alone would pass with no additional records at all; the flags make sure that SRV, TXT
  // and A were each seen.
  bool srv = false, txt = false, a = false;
  for (const auto& record : reply->additionals) {
    if (auto* s = std::get_if<mdns::Srv>(&record.data)) {
      srv = true;
      EXPECT_EQ(s->port, 3443);
      EXPECT_EQ(s->target, mdns::name_from_text("ostrel-workstation.local."));
    }
    if (auto* t = std::get_if<mdns::Txt>(&record.data)) {
      txt = true;
      EXPECT_EQ(t->strings, std::vector<std::string>{"path=/"});
    }
    if (auto* address = std::get_if<mdns::A>(&record.data)) {
      a = true;
      EXPECT_EQ(record.name, mdns::name_from_text("ostrel-workstation.local."));
      EXPECT_EQ(address->address, ip::make_address_v4(kServingAddress)) << "the address of the receiving interface";
    }
  }
  EXPECT_TRUE(srv && txt && a);
}

// A standby PC judges the PC that serves by its /health across the network,
// as it does before it takes over.
TEST_F(Lan, TheServingPcIsHealthyOnItsOwnPortOnly) {
  auto healthy = NamespacePair::in(pair_->asking(), [] {
    // The second port shows that peer_healthy does not say yes to just any port at an address that
    // can be reached.
    return std::pair{discovery::peer_healthy(kServingAddress + ":3000"),
                     discovery::peer_healthy(kServingAddress + ":3001")};
  });
  ASSERT_TRUE(healthy);
  EXPECT_TRUE(healthy->first);
  EXPECT_FALSE(healthy->second);
}

}  // namespace
}  // namespace zizo::workstation
