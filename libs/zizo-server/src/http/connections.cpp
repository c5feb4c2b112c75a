#include "server_core.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>

namespace zizo::server::http {
namespace {

std::int64_t steady_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool ServerCore::crowded_log_due() {
  auto now = steady_now();
  auto last = crowded_logged_at.load();
  if (last != 0 && now - last < std::chrono::nanoseconds(std::chrono::minutes(1)).count()) return false;
  return crowded_logged_at.compare_exchange_strong(last, now);
}

void OpenConnection::mark_idle(bool now_idle) {
  idle = now_idle;
  idle_since = now_idle ? steady_now() : 0;
}

Connections::Connections(asio::any_io_executor executor) : slot_freed_(std::move(executor), 1) {}

std::shared_ptr<OpenConnection> Connections::add(asio::any_io_executor executor, std::string address,
                                                 std::size_t per_peer) {
  std::lock_guard lock(mutex_);
  if (!address.empty()) {
    auto& from_address = per_peer_[address];
    if (from_address >= per_peer) return nullptr;
    ++from_address;
  }
  auto connection = std::make_shared<OpenConnection>();
  connection->executor = std::move(executor);
  connection->counted_as = std::move(address);
  connection->idle_since = steady_now();
  open_.insert(connection);
  return connection;
}

void Connections::uncount(const std::string& address) {
  if (address.empty()) return;
  auto from_address = per_peer_.find(address);
  if (from_address != per_peer_.end() && --from_address->second == 0) per_peer_.erase(from_address);
}

bool Connections::count_as(OpenConnection& connection, const std::string& address, std::size_t per_peer) {
  std::lock_guard lock(mutex_);
  if (connection.counted_as == address) return true;
  auto& from_address = per_peer_[address];
  if (from_address >= per_peer) {
    if (from_address == 0) per_peer_.erase(address);
    return false;
  }
  ++from_address;
  uncount(connection.counted_as);
  connection.counted_as = address;
  return true;
}

bool Connections::close_longest_idle() {
  std::lock_guard lock(mutex_);
  std::shared_ptr<OpenConnection> longest;
  std::int64_t since = 0;
  for (const auto& connection : open_) {
    auto at = connection->idle_since.load();
    if (at != 0 && (!longest || at < since)) {
      longest = connection;
      since = at;
    }
  }
  if (!longest) return false;
  longest->idle_since = 0;
  // Still idle once on its own executor: a request that began meanwhile keeps it.
  asio::post(longest->executor, [longest] {
    if (longest->stream && longest->idle) longest->stream->close();
  });
  return true;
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
    if (open_.erase(connection) > 0) uncount(connection->counted_as);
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

void Connections::went_idle(std::size_t max_connections) {
  if (size() >= max_connections) wake_acceptor();
}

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
