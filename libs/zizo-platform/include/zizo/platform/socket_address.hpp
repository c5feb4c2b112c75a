#pragma once
// The system's form of an IPv4 address and port, for the few sockets that
// need calls Asio does not offer (broadcast probes, packet information).

#include <boost/asio/ip/address_v4.hpp>

#include <netinet/in.h>

#include <cstdint>

namespace zizo::platform {

inline sockaddr_in ipv4_socket_address(boost::asio::ip::address_v4 address, std::uint16_t port) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  out.sin_addr.s_addr = htonl(address.to_uint());
  return out;
}

}  // namespace zizo::platform
