#include "zizo/server/realtime/frame_queue.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zizo::server::realtime {

FrameQueue::Pushed FrameQueue::push(std::string frame) {
  if (closed()) return Pushed::Closed;
  if (channel_.try_send(boost::system::error_code{}, std::move(frame))) return Pushed::Queued;
  if (closed() || !channel_.is_open()) return Pushed::Closed;
  // Only the first push that finds it full gets here: the queue is closed after.
  if (overflowed_.exchange(true, std::memory_order_acq_rel)) return Pushed::Closed;
  close();
  if (on_overflow_) on_overflow_();
  return Pushed::Full;
}

void FrameQueue::close() {
  closed_.store(true, std::memory_order_release);
  channel_.close();
}

boost::asio::awaitable<std::optional<std::string>> FrameQueue::next() {
  if (closed()) co_return std::nullopt;
  auto [error, frame] = co_await channel_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  // Frames still buffered when the queue closed are not sent.
  if (error || closed()) co_return std::nullopt;
  co_return std::move(frame);
}

std::optional<std::string> FrameQueue::try_next() {
  std::optional<std::string> taken;
  if (closed()) return taken;
  channel_.try_receive([&](boost::system::error_code error, std::string frame) {
    if (!error) taken = std::move(frame);
  });
  return taken;
}

}  // namespace zizo::server::realtime
