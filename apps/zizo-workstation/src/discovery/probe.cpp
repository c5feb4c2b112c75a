/*
 * Finds workstations on the local network by UDP and picks one. probe() sends the probe to the
 * broadcast and loopback addresses, repeats it while it listens, and collects distinct acceptable
 * answers. choose() then selects by clinic, and find_serving_workstation runs the two in order,
 * with the blocking part on the thread pool.
 */
#include "zizo/platform/socket_address.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/workstation/discovery.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace zizo::workstation::discovery {
namespace {

namespace ip = boost::asio::ip;
using Clock = std::chrono::steady_clock;

// A longer answer is cut by the receive, loses the end of its JSON and is refused by read_answer.
constexpr std::size_t kReceiveBuffer = 512;
// Bounds how long a silent network can hold up the next look at the deadline and the resend time.
constexpr timeval kReceiveTimeout{0, 150'000};

}  // namespace

ProbeSettings ProbeSettings::from_environment(std::chrono::milliseconds listening) {
  ProbeSettings settings;
  settings.listening = listening;
  // Unset, empty or not an IPv4 address: the default broadcast address stays.
  if (const char* text = std::getenv("OSTREL_DISCOVERY_BROADCAST"); text && *text) {
    boost::system::error_code ec;
    auto address = ip::make_address_v4(text, ec);
    if (!ec) settings.broadcast = address;
  }
  return settings;
}

std::vector<Found> probe(const ProbeSettings& settings) {
  std::vector<Found> found;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return found;
  // Port 0 lets the system choose; answers come back to that port.
  sockaddr_in any = platform::ipv4_socket_address(ip::address_v4::any(), 0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    ::close(fd);
    return found;
  }
  // Without SO_BROADCAST the system refuses to send to a broadcast address.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &kReceiveTimeout, sizeof kReceiveTimeout);

  const sockaddr_in targets[] = {platform::ipv4_socket_address(settings.broadcast, settings.port),
                                 platform::ipv4_socket_address(ip::address_v4::loopback(), settings.port)};
  auto deadline = Clock::now() + settings.listening;
  // Already due, so the first pass sends at once.
  auto next_send = Clock::now();
  char buffer[kReceiveBuffer];
  while (Clock::now() < deadline) {
    if (Clock::now() >= next_send) {
      for (const auto& target : targets)
        ::sendto(fd, kProbe.data(), kProbe.size(), 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
      next_send = Clock::now() + settings.resend;
    }
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    auto got = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    // Covers timeouts and errors alike; the deadline still ends the loop.
    if (got <= 0 || from.sin_family != AF_INET) continue;
    auto answer = read_answer(std::string_view(buffer, static_cast<std::size_t>(got)));
    if (!answer || !acceptable(*answer)) continue;
    // The address is that of the datagram's sender, since the answer itself names only ports.
    Found one{std::move(*answer), ip::address_v4(ntohl(from.sin_addr.s_addr))};
    // Repeated probes draw the same answer several times, so equal ones are kept once.
    if (std::ranges::find(found, one) == found.end()) found.push_back(std::move(one));
  }
  ::close(fd);
  // This PC answers its own loopback probe too; it counts only when nothing else answered.
  if (std::ranges::any_of(found, [](const Found& f) { return !f.address.is_loopback(); }))
    std::erase_if(found, [](const Found& f) { return f.address.is_loopback(); });
  return found;
}

std::optional<Found> choose(std::vector<Found> found, std::string_view clinic) {
  if (clinic.empty()) {
    // Without a clinic to match, only a single answer is clear enough; two or more give nothing.
    if (found.size() != 1) return std::nullopt;
    return std::move(found.front());
  }
  std::erase_if(found, [&](const Found& f) { return f.answer.clinic != clinic; });
  if (found.empty()) return std::nullopt;
  std::ranges::sort(found, [](const Found& a, const Found& b) {
    if (a.answer.since != b.answer.since) return a.answer.since > b.answer.since;
    return a.address < b.address;  // IPv4 before IPv6, each in numeric order
  });
  return std::move(found.front());
}

boost::asio::awaitable<std::optional<Found>> find_serving_workstation(boost::asio::thread_pool& blocking,
                                                                      std::optional<std::string> clinic,
                                                                      ProbeSettings settings) {
  // probe() blocks for the whole listening time, so it must not run on the coroutine's own
  // executor.
  auto found = co_await server::run_blocking(blocking, [&] { return probe(settings); });
  co_return choose(std::move(found), clinic.value_or(""));
}

}  // namespace zizo::workstation::discovery
