// LAN discovery on loopback: the answer's wire form, the reader against
// malformed datagrams, the answering thread, the prober and the choice.

#include "zizo/workstation/discovery.hpp"

#include "zizo/server/runtime_asio.hpp"
#include "zizo/testing/http_fake.hpp"
#include "zizo/testing/scratch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace zizo::workstation::discovery {
namespace {

using namespace std::chrono_literals;
namespace ip = boost::asio::ip;

// Serves both directions: the writer must produce exactly this text, and the reader's bad inputs
// are partly made by cutting, doubling or extending it.
constexpr std::string_view kAnswer =
    R"({"app":"ostrel-zizo","v":1,"port":3000,"tls_port":3443,"clinic":"org-1","name":"DESK-1","since":1700000000})";

TEST(DiscoveryAnswer, IsOneCompactObjectInItsOrder) {
  EXPECT_EQ(answer_to_json(answer_new(3000, 3443, "org-1", "DESK-1", 1'700'000'000)), kAnswer);
  // An absent clinic is written as an empty text, neither null nor left out; the reader below
  // refuses both of those forms.
  EXPECT_EQ(answer_to_json(answer_new(3000, 3443, std::nullopt, "", 5)),
            R"({"app":"ostrel-zizo","v":1,"port":3000,"tls_port":3443,"clinic":"","name":"","since":5})");
}

// Datagrams come from anyone on the network: every one of these is refused.
TEST(DiscoveryAnswer, ReadsOnlyWellFormedAnswers) {
  // Placed under an unknown member below, so the reader meets 4000 unclosed arrays in a value it
  // would otherwise skip.
  std::string deep(4000, '[');
  // Among the rules broken are a missing or repeated member, a number given as text, a port above
  // 65535, a null clinic, and a time with a fraction, with an exponent or beyond 64 bits. Others
  // have bytes after the object or text that is not UTF-8. The last entry passes its length, 28,
  // because a plain C string would end at the NUL inside it.
  const std::string refused[] = {
      "",
      " ",
      "null",
      "\"ostrel-zizo\"",
      R"(["ostrel-zizo",1,3000,3443,"org-1","DESK-1",1700000000])",
      R"({"app":"ostrel-zizo","v":1,"port":3000,"tls_port":3443,"clinic":"org-1","name":"DESK-1"})",
      R"({"app":"ostrel-zizo","v":1,"v":1,"port":3000,"tls_port":3443,"clinic":"","name":"","since":1})",
      R"({"app":"ostrel-zizo","v":"1","port":3000,"tls_port":3443,"clinic":"","name":"","since":1})",
      R"({"app":"ostrel-zizo","v":-1,"port":3000,"tls_port":3443,"clinic":"","name":"","since":1})",
      R"({"app":"ostrel-zizo","v":1,"port":70000,"tls_port":3443,"clinic":"","name":"","since":1})",
      R"({"app":"ostrel-zizo","v":1,"port":3000,"tls_port":3443,"clinic":null,"name":"","since":1})",
      R"({"app":"ostrel-zizo","v":1,"port":3000,"tls_port":3443,"clinic":"","name":"","since":1.5})",
      R"({"app":"ostrel-zizo","v":1,"port":3000,"tls_port":3443,"clinic":"","name":"","since":1e3})",
      R"({"app":"ostrel-zizo","v":1,"port":3000,"tls_port":3443,"clinic":"","name":"","since":99999999999999999999})",
      std::string(kAnswer) + "x",
      std::string(kAnswer) + std::string(kAnswer),
      std::string(kAnswer.substr(0, 40)),
      R"({"app":"ostrel-zizo","extra":)" + deep,
      "{\"app\":\"ostrel-\xff\xfe\",\"v\":1,\"port\":1,\"tls_port\":1,\"clinic\":\"\",\"name\":\"\",\"since\":1}",
      std::string("{\"app\":\"ostrel-zizo\0\",\"v\":1}", 28),
  };
  // Only the first 80 bytes are printed, which keeps the deeply nested entry from flooding the
  // output.
  for (const auto& datagram : refused) EXPECT_EQ(read_answer(datagram), std::nullopt) << datagram.substr(0, 80);

  auto reordered = read_answer(
      R"( {"since":1700000000,"name":"DESK-1","clinic":"org-1","tls_port":3443,"port":3000,"v":1,"app":"ostrel-zizo","later":{"x":[1]}} )"
      "\n");
  ASSERT_TRUE(reordered) << "any order, unknown members skipped, white space around";
  // Writing the answer again compares all members in one step and shows that the unknown one was
  // dropped.
  EXPECT_EQ(answer_to_json(*reordered), kAnswer);
}

TEST(DiscoveryAnswer, CountsOnlyFromThisApplicationWithAVersionAndBothPorts) {
  auto good = answer_new(3000, 3443, std::nullopt, "", 1);
  EXPECT_TRUE(acceptable(good));
  // Works on a copy, so each case differs from the accepted answer in one field, and a refusal can
  // only come from that field.
  auto with = [&](auto change) {
    auto answer = good;
    change(answer);
    return acceptable(answer);
  };
  EXPECT_FALSE(with([](Answer& a) { a.v = 0; }));
  EXPECT_FALSE(with([](Answer& a) { a.port = 0; }));
  EXPECT_FALSE(with([](Answer& a) { a.tls_port = 0; }));
  // The application name is compared byte by byte: a capital letter or a trailing space is enough
  // to refuse it.
  EXPECT_FALSE(with([](Answer& a) { a.app = "Ostrel-zizo"; }));
  EXPECT_FALSE(with([](Answer& a) { a.app = "ostrel-zizo "; }));
}

TEST(DiscoveryAnswer, AddressesAreWrittenAsSocketAddresses) {
  EXPECT_EQ(socket_address_text(ip::make_address("192.168.1.20"), 3000), "192.168.1.20:3000");
  // The brackets keep the colon before the port apart from the colons of the IPv6 address.
  EXPECT_EQ(socket_address_text(ip::make_address("fe80::1"), 3000), "[fe80::1]:3000");
  Found found{answer_new(3000, 3443, std::nullopt, "", 1), ip::make_address("10.0.0.7")};
  // The link takes the TLS port, 3443, and not the plain port 3000 of the same answer.
  EXPECT_EQ(answer_url(found), "https://10.0.0.7:3443/");
}

// A UDP socket of the test's own on loopback.
class Udp {
 public:
  // The socket is not bound here; the first send gives it a port, and replies come back to that
  // port.
  Udp() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    // The limit is 0 s and 200,000 microseconds. Without it the last recv in replies() would block
    // forever.
    timeval limit{0, 200'000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~Udp() { ::close(fd_); }
  void send(std::uint16_t port, std::string_view bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  // Every datagram that arrives within the receive limit of 200 ms after the last.
  std::vector<std::string> replies() {
    std::vector<std::string> got;
    char buffer[2048];
    while (true) {
      auto n = ::recv(fd_, buffer, sizeof buffer, 0);
      // The time limit shows up as a failed recv and is the normal way out, so a call takes at
      // least 200 ms even when no reply comes. An empty datagram gives 0 and is counted as a
      // reply.
      if (n < 0) return got;
      got.emplace_back(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
};

TEST(DiscoveryAnswerer, AnswersExactlyTheProbeWithTheCurrentAnswer) {
  // Port 0 lets the system pick a free port, which port() then reports.
  auto answerer = Answerer::start(answer_new(3000, 3443, std::nullopt, "DESK-1", 1'700'000'000), 0);
  ASSERT_TRUE(answerer) << answerer.error();
  auto port = (*answerer)->port();
  Udp udp;
  // Near misses of the probe: a byte too many, no version, nothing at all, small letters and
  // another version.
  for (std::string_view junk : {"OSTREL-ZIZO?1x", "OSTREL-ZIZO?", "", "ostrel-zizo?1", "OSTREL-ZIZO?2"})
    udp.send(port, junk);
  // A long datagram that begins with the probe.
  udp.send(port, std::string(kProbe) + std::string(100, 'x'));
  // Sent last from the same socket, so a reply to any of the earlier datagrams would show up as a
  // second element in the list.
  udp.send(port, kProbe);
  EXPECT_THAT(
      udp.replies(),
      ::testing::ElementsAre(
          R"({"app":"ostrel-zizo","v":1,"port":3000,"tls_port":3443,"clinic":"","name":"DESK-1","since":1700000000})"))
      << "one reply, to the probe alone";
  (*answerer)->set_clinic("org-2");
  udp.send(port, kProbe);
  auto replies = udp.replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(read_answer(replies[0])->clinic, "org-2");

  auto before = std::chrono::steady_clock::now();
  // The arrow reaches the smart pointer inside the result, so this destroys the Answerer itself
  // rather than calling one of its methods.
  answerer->reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 250ms) << "the thread ends without waiting out its timeout";
  udp.send(port, kProbe);
  EXPECT_THAT(udp.replies(), ::testing::IsEmpty());
}

TEST(DiscoveryAnswerer, ASecondOnTheSamePortCannotStart) {
  auto first = Answerer::start(answer_new(1, 2, std::nullopt, "", 1), 0);
  ASSERT_TRUE(first);
  // Takes the port the first one was really given; another 0 would just pick a different free
  // port.
  auto second = Answerer::start(answer_new(1, 2, std::nullopt, "", 1), (*first)->port());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "udp port " + std::to_string((*first)->port()) + ": Address already in use");
}

TEST(DiscoveryProbe, FindsTheAnswererOnceAndChoosesIt) {
  auto answerer = Answerer::start(answer_new(3000, 3443, "org-1", "DESK-1", 1'700'000'000), 0);
  ASSERT_TRUE(answerer);
  // Has to be in place before from_environment() runs, as that is where the variable is read.
  testing::ScopedEnv broadcast("OSTREL_DISCOVERY_BROADCAST", "127.0.0.1");
  auto settings = ProbeSettings::from_environment(800ms);
  settings.port = (*answerer)->port();
  // Two sends each round (broadcast and loopback are the same address here), two rounds.
  auto found = probe(settings);
  // The answerer is probed several times and may reply each time, yet one PC must be listed once.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].address, ip::make_address("127.0.0.1"));
  EXPECT_EQ(found[0].answer, (*answerer)->answer());

  server::Runtime runtime{server::RuntimeOptions{.io_threads = 1, .blocking_threads = 1}};
  // Shortens the two searches below, which would otherwise use the 800 ms set above.
  settings.listening = 200ms;
  auto chosen = server::block_on(runtime, find_serving_workstation(server::blocking_pool(runtime), "org-1", settings));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->answer.name, "DESK-1");
  // The same PC still answers, but it belongs to org-1, so a search for org-2 has to come back
  // empty.
  EXPECT_FALSE(server::block_on(runtime, find_serving_workstation(server::blocking_pool(runtime), "org-2", settings)));
}

TEST(DiscoveryProbe, BroadcastsWhereTheSettingSays) {
  {
    testing::ScopedEnv unset("OSTREL_DISCOVERY_BROADCAST", nullptr);
    EXPECT_EQ(ProbeSettings::from_environment(1s).broadcast, ip::address_v4::broadcast());
  }
  // A bad setting falls back to the general broadcast address instead of failing. "::1" is a valid
  // address but an IPv6 one, and the setting takes IPv4 only.
  for (const char* bad : {"", "not an address", "::1", "300.1.1.1"}) {
    testing::ScopedEnv set("OSTREL_DISCOVERY_BROADCAST", bad);
    EXPECT_EQ(ProbeSettings::from_environment(1s).broadcast, ip::address_v4::broadcast()) << bad;
  }
  testing::ScopedEnv set("OSTREL_DISCOVERY_BROADCAST", "192.168.7.255");
  auto settings = ProbeSettings::from_environment(1500ms);
  EXPECT_EQ(settings.broadcast, ip::make_address_v4("192.168.7.255"));
  EXPECT_EQ(settings.listening, 1500ms);
  EXPECT_EQ(settings.port, kPort);
}

// The address text also serves as the name, and the ports are fixed, so the cases differ only in
// address, clinic and start time.
Found at(std::string_view address, std::string_view clinic, std::int64_t since) {
  return Found{answer_new(3000, 3443, std::string(clinic), std::string(address), since), ip::make_address(address)};
}

TEST(DiscoveryChoice, PicksTheNewestOfTheClinicOrTheOnlyOne) {
  struct Case {
    std::string_view name;
    std::vector<Found> found;
    std::string_view clinic;
    std::optional<std::string_view> chosen;  // by address
  };
  const Case cases[] = {
      {"the newer of two", {at("10.0.0.2", "c", 1'700'000'000), at("10.0.0.3", "c", 1'700'000'500)}, "c", "10.0.0.3"},
      {"another clinic's PC is never chosen",
       {at("10.0.0.2", "d", 1'800'000'000), at("10.0.0.3", "c", 1)},
       "c",
       "10.0.0.3"},
      {"none of the clinic", {at("10.0.0.2", "d", 1)}, "c", std::nullopt},
      {"equal since: IPv4 first, then the lower address",
       {at("fe80::1", "c", 5), at("10.0.0.9", "c", 5), at("10.0.0.10", "c", 5)},
       "c",
       "10.0.0.9"},
      {"equal since, IPv6 only: the lower address", {at("fe80::2", "c", 5), at("fe80::1", "c", 5)}, "c", "fe80::1"},
      {"no clinic and two PCs of different clinics",
       {at("10.0.0.2", "c", 1), at("10.0.0.3", "d", 2)},
       "",
       std::nullopt},
      {"no clinic and one PC of any clinic", {at("10.0.0.2", "d", 1)}, "", "10.0.0.2"},
      {"no clinic and none", {}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto chosen = choose(c.found, c.clinic);
    // Checked before the addresses, so that below both optionals are known to hold a value.
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value()) << c.name;
    if (chosen) {
      EXPECT_EQ(chosen->address, ip::make_address(*c.chosen)) << c.name;
    }
  }
}

TEST(DiscoveryPeer, IsHealthyWhenHealthAnswersWithSuccess) {
  testing::HttpFake healthy("/health", "ok");
  testing::HttpFake elsewhere("/other", "");
  // A PC that listens but serves no desks: standing by, or refused by the cloud.
  testing::HttpFake standing_by("GET", "/health", 503, "This PC stands by");
  auto address = [](const testing::HttpFake& fake) {
    auto url = fake.url("");
    return url.substr(std::string("http://").size());
  };
  EXPECT_TRUE(peer_healthy(address(healthy)));
  EXPECT_FALSE(peer_healthy(address(elsewhere))) << "404";
  EXPECT_FALSE(peer_healthy(address(standing_by))) << "503";
  // A failed connection and a text that names no host both count as unhealthy; neither is reported
  // as an error of its own.
  EXPECT_FALSE(peer_healthy("127.0.0.1:1"));
  EXPECT_FALSE(peer_healthy("not a host:3000"));
}

}  // namespace
}  // namespace zizo::workstation::discovery
