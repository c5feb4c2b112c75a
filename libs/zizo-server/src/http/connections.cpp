#include "server_core.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>

namespace zizo::server::http {
namespace {

constexpr auto kToken = asio::as_tuple(asio::use_awaitable);

}  // namespace

Connections::Connections(asio::any_io_executor executor) : slot_freed_(std::move(executor), 1) {}

std::shared_ptr<OpenConnection> Connections::add(asio::any_io_executor executor) {
  auto connection = std::make_shared<OpenConnection>();
  connection->executor = std::move(executor);
  std::lock_guard lock(mutex_);
  open_.insert(connection);
  return connection;
}

std::vector<std::shared_ptr<Connections::Wake>> Connections::take_drain_waiters() {
  std::vector<std::shared_ptr<Wake>> waiters;
  if (!accepting_ && open_.empty()) waiters.swap(drain_waiters_);
  return waiters;
}

void Connections::remove(const std::shared_ptr<OpenConnection>& connection) {
  std::vector<std::shared_ptr<Wake>> waiters;
  {
    std::lock_guard lock(mutex_);
    open_.erase(connection);
    waiters = take_drain_waiters();
  }
  slot_freed_.try_send(boost::system::error_code{});
  for (auto& waiter : waiters) waiter->try_send(boost::system::error_code{});
}

std::size_t Connections::size() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

void Connections::end_idle() {
  std::lock_guard lock(mutex_);
  for (const auto& connection : open_)
    asio::post(connection->executor, [connection] {
      if (connection->stream && connection->idle) connection->stream->cancel();
    });
}

void Connections::close_all() {
  std::lock_guard lock(mutex_);
  for (const auto& connection : open_)
    asio::post(connection->executor, [connection] {
      if (connection->stream) connection->stream->close();
    });
}

asio::awaitable<void> Connections::slot_freed() { co_await slot_freed_.async_receive(kToken); }

void Connections::wake_acceptor() { slot_freed_.try_send(boost::system::error_code{}); }

void Connections::accepting_ended() {
  std::vector<std::shared_ptr<Wake>> waiters;
  {
    std::lock_guard lock(mutex_);
    accepting_ = false;
    waiters = take_drain_waiters();
  }
  for (auto& waiter : waiters) waiter->try_send(boost::system::error_code{});
}

asio::awaitable<void> Connections::drained() {
  std::shared_ptr<Wake> wake;
  {
    std::lock_guard lock(mutex_);
    if (!accepting_ && open_.empty()) co_return;
    wake = std::make_shared<Wake>(co_await asio::this_coro::executor, 1);
    drain_waiters_.push_back(wake);
  }
  co_await wake->async_receive(kToken);
}

}  // namespace zizo::server::http
