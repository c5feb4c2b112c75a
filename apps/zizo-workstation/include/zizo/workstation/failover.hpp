#pragma once
// Whether the PC that serves the clinic can be reached on the local network,
// asked by a standby PC before it considers taking over: does a TCP
// connection to its address open in time.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zizo::workstation::failover {

inline constexpr std::chrono::milliseconds kReachDeadline{3000};

// The host and port of "host:port" (a name, an IPv4 address or a bracketed
// IPv6 address), or nothing for any other text.
std::optional<std::pair<std::string, std::string>> split_host_port(std::string_view address);

// True when a TCP connection to `address` opens before the deadline; it is
// closed at once, nothing sent. Every failure is false. Never blocks a thread.
boost::asio::awaitable<bool> holder_reachable(std::string address, std::chrono::milliseconds deadline = kReachDeadline);

}  // namespace zizo::workstation::failover
