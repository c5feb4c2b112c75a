#pragma once
// A crowd of clients that send their request a byte at a time and never end
// it, as a slow-request attack does: each of its connections to 127.0.0.1
// sends its next byte once a period (the connections' turns spread over the
// period), and a connection the server closed is opened again at its next
// turn. A thread of its own drives them until the crowd is dropped.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace zizo::testing {

class SlowClients {
 public:
  // `count` connections to `port`; each sends `start` a byte at a time, then
  // `filler` for ever.
  SlowClients(std::uint16_t port, int count, std::string start, char filler, std::chrono::milliseconds period);
  ~SlowClients();
  SlowClients(const SlowClients&) = delete;
  SlowClients& operator=(const SlowClients&) = delete;

  // Connections the server has closed so far.
  std::size_t closed() const { return closed_.load(); }

 private:
  void run(std::uint16_t port, int count, std::chrono::milliseconds period);

  std::string start_;
  char filler_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> closed_{0};
  std::thread thread_;
};

}  // namespace zizo::testing
