// The reach test of a standby PC against loopback listeners: open, closed,
// and one that never completes a connection.

#include "zizo/workstation/failover.hpp"

#include "zizo/server/runtime_asio.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace zizo::workstation::failover {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A TCP listener on 127.0.0.1 with a port of its own.
class Listener {
 public:
  explicit Listener(int backlog = 8) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // The zeroed address leaves the port at 0, so bind picks a free one. It has to be read back
    // with getsockname before address() can name it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, backlog);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the descriptor as gone, so the destructor after an early close() does not close a
    // number that may since belong to another file.
    fd_ = -1;
  }
  int fd() const { return fd_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

struct Asked {
  bool reachable;
  std::chrono::milliseconds took;
};

// The answer and how long it took to come (the io_context may have more to finish).
Asked ask(const std::string& address, std::chrono::milliseconds deadline = kReachDeadline) {
  boost::asio::io_context io;
  auto start = Clock::now();
  Asked asked{false, {}};
  // The time is taken when the coroutine completes, not after run(), which also waits for work
  // still pending. If the coroutine throws, the handler is given false, so that counts as
  // unreachable.
  boost::asio::co_spawn(io, holder_reachable(address, deadline), [&](std::exception_ptr, bool reachable) {
    asked = {reachable, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)};
  });
  io.run();
  return asked;
}

TEST(HolderReachable, AnOpenPortIsReachedAndLeftAtOnce) {
  Listener listener;
  // The name "localhost" goes through a lookup and may also give ::1, where this IPv4 listener
  // does not answer.
  for (const std::string& address : {listener.address(), "localhost:" + std::to_string(listener.port())}) {
    auto asked = ask(address);
    EXPECT_TRUE(asked.reachable) << address;
    // The kernel completes the connection and queues it, so it can be accepted after ask() has
    // returned, with no second thread.
    int peer = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    pollfd ready{peer, POLLIN, 0};
    // Bounds the wait to 2 s, so a connection left open fails the test instead of hanging it in
    // read.
    ASSERT_EQ(::poll(&ready, 1, 2000), 1);
    char byte;
    EXPECT_EQ(::read(peer, &byte, 1), 0) << "closed without a byte sent";
    ::close(peer);
  }
}

TEST(HolderReachable, AClosedPortIsRefusedWellBeforeTheDeadline) {
  Listener listener;
  auto address = listener.address();
  // Closing the listener leaves a port that was free a moment ago and that now refuses
  // connections.
  listener.close();
  auto asked = ask(address);
  EXPECT_FALSE(asked.reachable);
  EXPECT_LT(asked.took, 1s);
}

// A listener whose queue is full drops further connection attempts, as a PC
// that is switched off never answers them.
TEST(HolderReachable, APcThatNeverAnswersIsUnreachableAtTheDeadline) {
  Listener full(0);
  int waiting[4];
  // Nothing accepts these connections, so they fill the queue of length 0. They are non-blocking
  // because a connect that gets dropped would otherwise hold up the test.
  for (int& fd : waiting) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(full.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  auto asked = ask(full.address(), 300ms);
  EXPECT_FALSE(asked.reachable);
  // The lower bound shows that the attempt was really left hanging, the upper one that the given
  // 300 ms ended it and not the system's own much longer retries.
  EXPECT_GE(asked.took, 300ms);
  EXPECT_LT(asked.took, 2s);
  for (int fd : waiting) ::close(fd);
}

TEST(HolderReachable, TextsThatNameNoAddressAreFalseAtOnce) {
  // Covers a missing host or port, broken brackets, an IPv6 address without brackets, a service
  // name in place of a number, and port texts that are out of range.
  for (const char* text : {"", "127.0.0.1", "127.0.0.1:", ":3000", "[::1]", "[::1]3000", "[]:3000", "::1:3000",
                           "host:http", "127.0.0.1:123456", "127.0.0.1:-1"}) {
    auto asked = ask(text);
    EXPECT_FALSE(asked.reachable) << text;
    EXPECT_LT(asked.took, 1s) << text << ": not at the deadline of 3 s";
  }
}

TEST(HolderReachable, SplitsNamesAddressesAndBracketedIpv6) {
  using Parts = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ(split_host_port("10.0.0.5:3000"), Parts({"10.0.0.5", "3000"}));
  // The brackets are removed and the port stays text. Without brackets, as in the last case, an
  // address with several colons has no clear port and is not split.
  EXPECT_EQ(split_host_port("[fe80::1]:3000"), Parts({"fe80::1", "3000"}));
  EXPECT_EQ(split_host_port("desk-pc.local:3000"), Parts({"desk-pc.local", "3000"}));
  EXPECT_EQ(split_host_port("fe80::1"), std::nullopt);
}

}  // namespace
}  // namespace zizo::workstation::failover
