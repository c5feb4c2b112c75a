#include "zizo/platform/child_wait.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>
#include <unistd.h>

namespace zizo::platform {

boost::asio::awaitable<int> wait_for_exit(Child& child) {
  namespace asio = boost::asio;
  if (auto status = child.try_wait()) co_return *status;
  // A duplicate, since the descriptor object closes what it holds.
  int watched = ::fcntl(child.pidfd(), F_DUPFD_CLOEXEC, 0);
  if (watched < 0) co_return -1;
  asio::posix::stream_descriptor pidfd(co_await asio::this_coro::executor, watched);
  while (true) {
    auto [error] =
        co_await pidfd.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (auto status = child.try_wait()) co_return *status;
    if (error) co_return -1;
  }
}

}  // namespace zizo::platform
