/*
 * Holds a crowd of TCP connections to a loopback port and sends one byte on each per period, first
 * the start text and then the filler. One background thread does all of it, alternating between
 * sending the bytes that are due and polling for answers. A connection that ends is counted in
 * closed_ and opened again at its next turn. The destructor raises stopping_ and waits for the
 * thread.
 */
#include "zizo/testing/slow_clients.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace zizo::testing {
namespace {

using Clock = std::chrono::steady_clock;

// An fd of -1 means not connected; the slot keeps its place in the schedule and connects again
// when its turn comes.
struct Slow {
  int fd = -1;
  std::size_t sent = 0;
  Clock::time_point turn;
};

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// The thread starts in the initialiser list and uses start_, filler_, stopping_ and closed_ at
// once, so these have to be declared before thread_ in the class.
SlowClients::SlowClients(std::uint16_t port, int count, std::string start, char filler,
                         std::chrono::milliseconds period)
    : start_(std::move(start)), filler_(filler), thread_([this, port, count, period] { run(port, count, period); }) {}

SlowClients::~SlowClients() {
  stopping_ = true;
  thread_.join();
}

void SlowClients::run(std::uint16_t port, int count, std::chrono::milliseconds period) {
  std::vector<Slow> crowd(static_cast<std::size_t>(count));
  const auto begun = Clock::now();
  // Spreads the first turns over one period: four clients with a period of 1000 ms start at 0,
  // 250, 500 and 750 ms.
  for (int i = 0; i < count; ++i) crowd[static_cast<std::size_t>(i)].turn = begun + period * i / count;
  auto drop = [this](Slow& slow) {
    ::close(slow.fd);
    slow.fd = -1;
    ++closed_;
  };
  std::vector<pollfd> watched;
  // Runs parallel to watched, so watched[i] belongs to owners[i]. The pointers stay valid because
  // crowd never changes size.
  std::vector<Slow*> owners;
  while (!stopping_) {
    auto now = Clock::now();
    for (auto& slow : crowd) {
      if (slow.turn > now) continue;
      // Counted from the planned turn, not from now, so a late thread catches up with one byte per
      // pass. A failed connect also uses up its turn and is not counted as closed.
      slow.turn += period;
      if (slow.fd < 0) {
        slow.fd = connect_to(port);
        slow.sent = 0;
        if (slow.fd < 0) continue;
      }
      const char byte = slow.sent < start_.size() ? start_[slow.sent] : filler_;
      // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
      // and by default end the process.
      if (::send(slow.fd, &byte, 1, MSG_NOSIGNAL) == 1)
        ++slow.sent;
      else
        drop(slow);
    }
    // The server's answers are read and dropped; its end of a connection is
    // the connection's end.
    watched.clear();
    owners.clear();
    auto next_turn = now + period;
    for (auto& slow : crowd) {
      next_turn = std::min(next_turn, slow.turn);
      if (slow.fd < 0) continue;
      watched.push_back(pollfd{slow.fd, POLLIN, 0});
      owners.push_back(&slow);
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_turn - Clock::now()).count();
    // The upper bound of 10 ms lets the loop notice stopping_ soon. The lower bound matters when a
    // turn has already passed, as poll takes a negative timeout as waiting forever.
    if (::poll(watched.data(), watched.size(), static_cast<int>(std::clamp<long long>(wait, 0, 10))) <= 0) continue;
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (watched[i].revents == 0) continue;
      char bytes[4096];
      const auto read = ::recv(watched[i].fd, bytes, sizeof bytes, MSG_DONTWAIT);
      // Zero means the server closed its end. Up to 4096 bytes are taken per pass; what is left
      // makes the next poll report the socket again.
      if (read == 0 || (read < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) drop(*owners[i]);
    }
  }
  // Connections still open at the stop are closed without adding to closed_.
  for (auto& slow : crowd)
    if (slow.fd >= 0) ::close(slow.fd);
}

}  // namespace zizo::testing
