#pragma once
// A websocket's outgoing frames: the session and the listener's fan-out put
// texts in without ever waiting, the socket's sender takes them out in order.
// It holds at most a fixed number of frames: a client that stops reading is
// cut off rather than let its frames pile up in the server's memory.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace zizo::server::realtime {

inline constexpr std::size_t kQueuedFrameLimit = 1000;

class FrameQueue {
 public:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;

  explicit FrameQueue(const boost::asio::any_io_executor& executor, std::size_t limit = kQueuedFrameLimit)
      : channel_(executor, limit) {}

  enum class Pushed {
    Queued,
    Full,    // one frame too many: the queue is closed from now on
    Closed,  // the socket is going; the frame is dropped
  };
  // Never waits; safe from any thread.
  Pushed push(std::string frame);

  // What to do, besides closing, when a frame finds the queue full: end the
  // socket's connection, which may be stuck writing. Set before the queue is
  // shared; it runs on the thread that pushed, so it only schedules the work.
  void on_overflow(std::function<void()> action) { on_overflow_ = std::move(action); }

  // No frame is queued after this, and those waiting are never sent.
  void close();
  bool closed() const { return closed_.load(std::memory_order_acquire); }
  // Whether it was closed for holding too many frames.
  bool overflowed() const { return overflowed_.load(std::memory_order_acquire); }

  // The next frame, or nothing once the queue is closed.
  boost::asio::awaitable<std::optional<std::string>> next();
  // A frame already waiting (tests and the benchmark drain with it).
  std::optional<std::string> try_next();

  Channel& channel() { return channel_; }

 private:
  Channel channel_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> overflowed_{false};
  std::function<void()> on_overflow_;
};

}  // namespace zizo::server::realtime
