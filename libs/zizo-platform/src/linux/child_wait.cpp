#include "zizo/platform/child_wait.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

namespace zizo::platform {
namespace {

namespace asio = boost::asio;

// Where the pidfd cannot be watched, looking every tenth of a second still
// tells the end; saying "ended" for a child that runs would start a second one.
asio::awaitable<int> poll_for_exit(Child& child) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (true) {
    if (auto status = child.try_wait()) co_return *status;
    timer.expires_after(std::chrono::milliseconds(100));
    auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (error == asio::error::operation_aborted) co_return -1;
  }
}

}  // namespace

asio::awaitable<int> wait_for_exit(Child& child) {
  if (auto status = child.try_wait()) co_return *status;
  // A duplicate, since the descriptor object closes what it holds.
  int watched = ::fcntl(child.pidfd(), F_DUPFD_CLOEXEC, 0);
  if (watched < 0) co_return co_await poll_for_exit(child);
  asio::posix::stream_descriptor pidfd(co_await asio::this_coro::executor, watched);
  while (true) {
    auto [error] =
        co_await pidfd.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (auto status = child.try_wait()) co_return *status;
    if (error == asio::error::operation_aborted) co_return -1;
    if (error) co_return co_await poll_for_exit(child);
  }
}

}  // namespace zizo::platform
