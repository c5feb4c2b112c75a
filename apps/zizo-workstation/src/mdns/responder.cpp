/*
 * Runs the mDNS socket for one service. Responder::start opens it, joins the multicast group on
 * the chosen interfaces and spawns two coroutines: one answers queries, the other announces the
 * service twice. Both work on one State through one strand, so it needs no lock, and joined is
 * filled before they start and only read afterwards. Each coroutine holds a shared pointer, so
 * State lives until both have ended, even after the Responder is gone.
 */
#include "zizo/workstation/mdns/responder.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/platform/socket_address.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

namespace zizo::workstation::mdns {
namespace {

namespace asio = boost::asio;
namespace ip = asio::ip;

constexpr std::string_view kLog = "zizo_workstation::mdns";
// The IPv4 multicast group that mDNS uses.
const ip::address_v4 kGroup = ip::make_address_v4("224.0.0.251");
// Larger than any Ethernet frame; a longer datagram is cut and fails to parse.
constexpr std::size_t kReceiveBuffer = 9000;

// flags holds the system's IFF_ bits, by which start chooses when no interfaces are named.
struct Interface {
  unsigned index = 0;
  ip::address_v4 address;
  unsigned flags = 0;
};

// The IPv4 interfaces by name, each with its first address.
std::map<std::string, Interface> ipv4_interfaces() {
  std::map<std::string, Interface> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // getifaddrs gives an entry for each address, so an interface can come up several times; the
    // first IPv4 one is kept. Some entries have no address at all.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || found.contains(entry->ifa_name)) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    found[entry->ifa_name] =
        Interface{::if_nametoindex(entry->ifa_name), ip::address_v4(ntohl(in->sin_addr.s_addr)), entry->ifa_flags};
  }
  ::freeifaddrs(list);
  return found;
}

// Looks the address up afresh on each call, so a PC that got a new address announces and answers
// with that one. Gives nothing once the interface is gone or has no IPv4 address.
std::optional<ip::address_v4> address_of(unsigned index) {
  for (const auto& [name, interface] : ipv4_interfaces())
    if (interface.index == index) return interface.address;
  return std::nullopt;
}

}  // namespace

// The strand must stay declared before the socket and timer: members are built in order of
// declaration, and both are built on it.
struct Responder::State {
  State(asio::io_context& io, ResponderSettings settings)
      : strand(asio::make_strand(io)), socket(strand), timer(strand), settings(std::move(settings)) {}

  asio::strand<asio::io_context::executor_type> strand;
  ip::udp::socket socket;
  asio::steady_timer timer;
  ResponderSettings settings;
  std::vector<unsigned> joined;  // interface indexes

  // Multicast to the group, out of the given interface.
  void send_to_group(const std::vector<std::uint8_t>& bytes, unsigned interface) {
    auto to = platform::ipv4_socket_address(kGroup, settings.port);
    send(bytes, to, interface);
  }

  // Uses sendmsg directly because the outgoing interface travels in an IP_PKTINFO control message.
  // Without it the routing table would pick one interface for the group, whichever network the
  // reply was meant for.
  void send(const std::vector<std::uint8_t>& bytes, const sockaddr_in& to, unsigned interface) {
    iovec data{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    // The system's macros read this buffer as cmsghdr structures, hence the alignment; CMSG_SPACE
    // counts the header and padding as well.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_in*>(&to);
    message.msg_namelen = sizeof to;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = static_cast<int>(interface);
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
    (void)::sendmsg(socket.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
  }

  // Builds the message anew for each interface, so each network hears the address this PC has
  // there.
  void announce() {
    for (unsigned interface : joined) {
      auto address = address_of(interface);
      if (address) send_to_group(write(announcement(settings.service, *address)), interface);
    }
  }

  void answer(std::span<const std::uint8_t> bytes, const sockaddr_in& from, unsigned interface) {
    // The socket is bound to every local address, so unicast datagrams from interfaces outside the
    // chosen ones reach it too; they are dropped here.
    if (std::ranges::find(joined, interface) == joined.end()) return;
    auto query = parse(bytes);
    if (!query) return;
    // mDNS parties send from the mDNS port itself. Any other source port means a simple resolver
    // that waits for a reply at its own address, so the group would not do.
    bool one_shot = ntohs(from.sin_port) != kPort;
    auto address = address_of(interface);
    if (!address) return;
    auto reply = reply_to(*query, settings.service, *address, one_shot);
    if (!reply) return;
    if (one_shot) {
      send(write(*reply), from, interface);
    } else {
      send_to_group(write(*reply), interface);
    }
  }

  // Reads every datagram waiting, with the interface each came in on.
  void drain() {
    // One buffer serves the whole loop, which is possible because answer finishes with the bytes
    // before the next read. The loop ends when recvmsg reports an error, as it does when nothing
    // is waiting.
    std::vector<std::uint8_t> buffer(kReceiveBuffer);
    while (true) {
      sockaddr_in from{};
      iovec data{buffer.data(), buffer.size()};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
      msghdr message{};
      message.msg_name = &from;
      message.msg_namelen = sizeof from;
      message.msg_iov = &data;
      message.msg_iovlen = 1;
      message.msg_control = control;
      // recvmsg overwrites the lengths and flags, so the header is set up afresh for each
      // datagram.
      message.msg_controllen = sizeof control;
      auto got = ::recvmsg(socket.native_handle(), &message, MSG_DONTWAIT);
      if (got < 0) return;
      // A datagram that did not fit the buffer is dropped here, before parsing.
      if (message.msg_flags & MSG_TRUNC) continue;
      unsigned interface = 0;
      // Finds the arrival interface, which is attached because open_socket turned IP_PKTINFO on.
      for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
          in_pktinfo info{};
          std::memcpy(&info, CMSG_DATA(header), sizeof info);
          interface = static_cast<unsigned>(info.ipi_ifindex);
        }
      }
      answer(std::span(buffer.data(), static_cast<std::size_t>(got)), from, interface);
    }
  }
};

namespace {

// Announces at once and again after announce_gap, in case the first multicast was lost.
asio::awaitable<void> announce_twice(std::shared_ptr<Responder::State> state) {
  state->announce();
  state->timer.expires_after(state->settings.announce_gap);
  auto [error] = co_await state->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  // The timer may have run out just before the destructor's cancel, which then gives no error, so
  // the socket is checked as well.
  if (!error && state->socket.is_open()) state->announce();
}

// Waits only until the socket is readable and leaves the reading to drain, since the interface of
// a datagram comes with recvmsg. Closing the socket ends the wait with an error, and so the task.
asio::awaitable<void> answer_queries(std::shared_ptr<Responder::State> state) {
  while (state->socket.is_open()) {
    auto [error] = co_await state->socket.async_wait(ip::udp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
    if (error) co_return;
    state->drain();
  }
}

// Runs a task on the strand. An exception that leaves it ends that task alone and is logged.
void spawn(const std::shared_ptr<Responder::State>& state, asio::awaitable<void> task) {
  asio::co_spawn(state->strand, std::move(task), [](std::exception_ptr failure) {
    if (failure) log::error(kLog, "the mdns responder ended with an exception");
  });
}

// The two reuse options come before bind, as they decide whether a port already in use can be
// shared.
std::expected<void, std::string> open_socket(Responder::State& state) {
  boost::system::error_code ec;
  auto& socket = state.socket;
  socket.open(ip::udp::v4(), ec);
  if (!ec) socket.set_option(ip::udp::socket::reuse_address(true), ec);
  if (ec) return std::unexpected("mdns socket: " + ec.message());
  int on = 1;
  int off = 0;
  // The mDNS standard has packets sent with a TTL of 255.
  int ttl = 255;
  int fd = socket.native_handle();
  // Another responder on this PC may hold port 5353 too.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  socket.bind(ip::udp::endpoint(ip::address_v4::any(), state.settings.port), ec);
  if (ec) return std::unexpected("mdns port " + std::to_string(state.settings.port) + ": " + ec.message());
  // Only the groups this socket joined, and the interface of each datagram.
  if (::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
      ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off) != 0 ||
      ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0)
    return std::unexpected(std::string("mdns socket: ") + std::strerror(errno));
  socket.native_non_blocking(true, ec);
  if (ec) return std::unexpected("mdns socket: " + ec.message());
  return {};
}

}  // namespace

// An unset variable gives no list, and start then chooses by itself; a set but blank one gives an
// empty list, which start takes as switched off. In "eth0, wlan0" the empty piece between comma
// and space is skipped, leaving two names.
std::optional<std::vector<std::string>> interfaces_from_environment() {
  const char* text = std::getenv("OSTREL_MDNS_INTERFACES");
  if (!text) return std::nullopt;
  std::vector<std::string> names;
  std::string_view rest(text);
  while (!rest.empty()) {
    auto end = rest.find_first_of(", \t");
    if (end != 0) names.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return names;
}

std::expected<std::unique_ptr<Responder>, std::string> Responder::start(asio::io_context& io,
                                                                        ResponderSettings settings) {
  // Success with a null pointer means mDNS is switched off, so callers must tell it from a running
  // responder.
  if (settings.interfaces && settings.interfaces->empty()) return std::unique_ptr<Responder>();
  auto state = std::make_shared<State>(io, std::move(settings));
  if (auto opened = open_socket(*state); !opened) return std::unexpected(opened.error());

  std::vector<std::string> refused;
  for (const auto& [name, interface] : ipv4_interfaces()) {
    const auto& wanted = state->settings.interfaces;
    // A named interface is tried whatever its flags; without a list, it must be up, able to
    // multicast and no loopback.
    if (wanted ? std::ranges::find(*wanted, name) == wanted->end()
               : (interface.flags & IFF_UP) == 0 || (interface.flags & IFF_MULTICAST) == 0 ||
                     (interface.flags & IFF_LOOPBACK) != 0)
      continue;
    ip_mreqn join{};
    join.imr_multiaddr.s_addr = htonl(kGroup.to_uint());
    join.imr_ifindex = static_cast<int>(interface.index);
    // One interface refusing the group does not stop the others; start fails only when none could
    // be joined.
    if (::setsockopt(state->socket.native_handle(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) == 0) {
      state->joined.push_back(interface.index);
    } else {
      refused.push_back(name + " (" + std::strerror(errno) + ")");
    }
  }
  // The listing holds only interfaces with an IPv4 address, so a named one without such an address
  // is also reported as not found.
  if (state->settings.interfaces) {
    auto present = ipv4_interfaces();
    for (const auto& name : *state->settings.interfaces)
      if (!present.contains(name)) refused.push_back(name + " (not found)");
  }
  if (state->joined.empty()) {
    std::string why = "no network interface to announce on";
    for (std::size_t i = 0; i < refused.size(); ++i) why += (i == 0 ? ": " : ", ") + refused[i];
    return std::unexpected(why);
  }
  spawn(state, answer_queries(state));
  spawn(state, announce_twice(state));
  return std::unique_ptr<Responder>(new Responder(std::move(state)));
}

// Returns without waiting for the tasks. The posted handler carries its own share of State, and
// the io_context must still run for the closing to take place.
Responder::~Responder() {
  // The socket and timer belong to the strand; closing them there ends both tasks.
  asio::post(state_->strand, [state = state_] {
    boost::system::error_code ignored;
    state->socket.close(ignored);
    state->timer.cancel();
  });
}

}  // namespace zizo::workstation::mdns
