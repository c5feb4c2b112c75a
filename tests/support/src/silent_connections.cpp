/*
 * Opens TCP connections to a loopback port from a given source address, sends nothing on them and
 * holds them until destruction. The first failure is reported to the running test and ends the
 * constructor, so fewer than count may be open.
 */
#include "zizo/testing/silent_connections.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zizo::testing {

SilentConnections::SilentConnections(std::uint16_t port, const char* from, int count) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The source port stays zero, so the system picks a free one for each connection.
  sockaddr_in source{};
  source.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &source.sin_addr);
  for (int i = 0; i < count; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ADD_FAILURE() << "connection " << i << " from " << from << " failed";
      if (fd >= 0) ::close(fd);
      return;
    }
    fds_.push_back(fd);
  }
}

SilentConnections::~SilentConnections() {
  for (int fd : fds_) ::close(fd);
}

}  // namespace zizo::testing
