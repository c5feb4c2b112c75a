#pragma once
// Connections that another machine of the LAN opens and never speaks on: plain
// TCP from a loopback address of the test's choice (127.0.0.2 is another peer
// to the server), held until dropped.

#include <cstdint>
#include <vector>

namespace zizo::testing {

class SilentConnections {
 public:
  // Opens `count` connections from `from` to 127.0.0.1:`port`; a failed one is
  // a test failure, and those opened so far are kept.
  SilentConnections(std::uint16_t port, const char* from, int count);
  ~SilentConnections();
  SilentConnections(const SilentConnections&) = delete;
  SilentConnections& operator=(const SilentConnections&) = delete;

  std::size_t size() const { return fds_.size(); }

 private:
  std::vector<int> fds_;
};

}  // namespace zizo::testing
