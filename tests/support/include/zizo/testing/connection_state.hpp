#pragma once
// Whether a server has let go of a client's connection, as the kernel's table
// of this network namespace shows it: the server's end is listed as
// established until the server closes it, though its FIN then waits behind
// the answers the client has not read.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace zizo::testing {

inline bool connection_let_go(std::uint16_t client_port, std::uint16_t server_port) {
  auto port_of = [](const std::string& address) {
    return static_cast<std::uint16_t>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
  };
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (port_of(local) == server_port && port_of(remote) == client_port) return state != "01";
  }
  return true;
}

}  // namespace zizo::testing
