#pragma once
// How a socket's session learns that its caller's rights may have changed
// without asking the database at every change it delivers: the hub pokes it
// when the support requests or answers of its clinic change, the session
// pokes it when it took a new token; a watch in the session then looks again.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <atomic>

namespace zizo::server::realtime {

class Recheck {
 public:
  using Wake = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  explicit Recheck(const boost::asio::any_io_executor& executor) : wake_(executor, 1) {}

  // From any thread: the support session the socket's token names may have
  // ended or been declined; look again.
  void help_changed() {
    help_changed_.store(true, std::memory_order_release);
    wake_.try_send(boost::system::error_code{});
  }
  // From the session: it holds other rights now; wait for their end instead.
  void rights_changed() { wake_.try_send(boost::system::error_code{}); }

  // Whether the hub asked for a look since the last call.
  bool take_help_changed() { return help_changed_.exchange(false, std::memory_order_acq_rel); }
  Wake& wake() { return wake_; }

 private:
  Wake wake_;
  std::atomic<bool> help_changed_{false};
};

}  // namespace zizo::server::realtime
