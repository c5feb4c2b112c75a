/*
 * Decides whether a new connection is served, taken past the cap or turned away, and keeps the
 * counts that decision rests on. add counts a connection in, count_as moves its count to another
 * address, and remove takes it out again. served_ stands for the open connections that are neither
 * past_cap nor making_way; mutex_ guards it and the lists beside it. A stop reaches each
 * connection through its own executor, and drained ends once accepting has ended and open_ is
 * empty.
 */
#include "server_core.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>

namespace zizo::server::http {
namespace {

std::int64_t steady_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Zero means nothing was logged yet. Threads that read the same last compete in the exchange and
// one wins: after a log at 10 s, a call at 50 s gets false and one at 70 s true.
bool ServerCore::crowded_log_due() {
  auto now = steady_now();
  auto last = crowded_logged_at.load();
  if (last != 0 && now - last < std::chrono::nanoseconds(std::chrono::minutes(1)).count()) return false;
  return crowded_logged_at.compare_exchange_strong(last, now);
}

// A zero idle_since marks a busy connection, which choose_longest_idle and displace_oldest_waiting
// pass over.
void OpenConnection::mark_idle(bool now_idle) {
  idle = now_idle;
  idle_since = now_idle ? steady_now() : 0;
}

// told_of_stop keeps a second call from reaching on_end again. Without on_end, a busy connection
// is left alone and an idle one has its pending wait cancelled.
void OpenConnection::end_at_stop() {
  if (on_end) {
    if (!told_of_stop) on_end(Ending::Stop);
    told_of_stop = true;
  } else if (stream && idle) {
    stream->cancel();
  }
}

Admission Connections::add(asio::any_io_executor executor, std::string address, const ServerOptions& options) {
  std::lock_guard lock(mutex_);
  Admission admission;
  if (!address.empty()) {
    // Checked before the cap, so an address at its limit makes no other connection give way.
    auto from_address = per_peer_.find(address);
    if (from_address != per_peer_.end() && from_address->second >= options.max_connections_per_peer) {
      admission.as = Admission::As::Crowded;
      return admission;
    }
  }
  if (served_ >= options.max_connections) {
    // With a cap of 100, choosing an idle connection lowers served_ to 99 and the new one brings
    // it back to 100. The chosen one stays in open_ until remove.
    admission.making_way = choose_longest_idle();
    if (!admission.making_way) {
      if (past_cap_.size() >= options.max_refused_at_once) {
        admission.displaced = displace_oldest_waiting();
        if (!admission.displaced) {
          admission.as = Admission::As::Full;
          return admission;
        }
      }
      admission.as = Admission::As::PastCap;
    }
  }
  if (!address.empty()) ++per_peer_[address];
  auto connection = std::make_shared<OpenConnection>();
  connection->executor = std::move(executor);
  connection->counted_as = std::move(address);
  connection->idle_since = steady_now();
  connection->past_cap = admission.as == Admission::As::PastCap;
  if (connection->past_cap)
    past_cap_.push_back(connection);
  else
    ++served_;
  open_.insert(connection);
  admission.connection = std::move(connection);
  return admission;
}

// The caller holds mutex_. An entry that reaches zero is erased, so addresses that have left take
// no room.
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
  // The new place is taken before the old one is given up, so the refusal above leaves the
  // connection counted where it was.
  ++from_address;
  uncount(connection.counted_as);
  connection.counted_as = address;
  return true;
}

std::shared_ptr<OpenConnection> Connections::choose_longest_idle() {
  std::shared_ptr<OpenConnection> longest;
  std::int64_t since = 0;
  for (const auto& connection : open_) {
    if (connection->past_cap || connection->making_way) continue;
    auto at = connection->idle_since.load();
    if (at != 0 && (!longest || at < since)) {
      longest = connection;
      since = at;
    }
  }
  if (!longest) return nullptr;
  longest->idle_since = 0;
  // Keeps later calls from choosing it again, and remove from lowering served_ a second time.
  longest->making_way = true;
  --served_;
  return longest;
}

std::shared_ptr<OpenConnection> Connections::displace_oldest_waiting() {
  // Still in its handshake or waiting for its request header: a connection
  // being answered is done soon.
  auto oldest = std::ranges::find_if(past_cap_, [](const auto& connection) { return connection->idle_since != 0; });
  if (oldest == past_cap_.end()) return nullptr;
  auto displaced = std::move(*oldest);
  // This frees the place in the list, while past_cap stays true so that remove leaves served_
  // alone.
  past_cap_.erase(oldest);
  return displaced;
}

void Connections::kept(const std::shared_ptr<OpenConnection>& connection) {
  std::lock_guard lock(mutex_);
  // A connection already removed must not be counted, as nothing would take that count back.
  if (!connection->making_way || !open_.contains(connection)) return;
  connection->making_way = false;
  ++served_;
}

std::vector<std::shared_ptr<Connections::Wake>> Connections::take_drain_waiters() {
  std::vector<std::shared_ptr<Wake>> waiters;
  // Swapping empties the list, so each waiter is woken once; callers do that after releasing
  // mutex_.
  if (!accepting_ && open_.empty()) waiters.swap(drain_waiters_);
  return waiters;
}

void Connections::remove(const std::shared_ptr<OpenConnection>& connection) {
  std::vector<std::shared_ptr<Wake>> waiters;
  {
    std::lock_guard lock(mutex_);
    if (open_.erase(connection) > 0) {
      uncount(connection->counted_as);
      if (connection->past_cap)
        std::erase(past_cap_, connection);
      else if (!connection->making_way)
        --served_;
    }
    waiters = take_drain_waiters();
  }
  for (auto& waiter : waiters) waiter->try_send(boost::system::error_code{});
}

std::size_t Connections::size() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

void Connections::begin_stop(std::chrono::milliseconds window) {
  std::lock_guard lock(mutex_);
  for (const auto& connection : open_)
    asio::post(connection->executor, [connection, window] {
      if (connection->on_end || window <= std::chrono::milliseconds::zero()) {
        connection->end_at_stop();
        return;
      }
      // The handler holds the timer too, since destroying it on return would cancel the wait at
      // once.
      auto last = std::make_shared<asio::steady_timer>(connection->executor, window);
      last->async_wait([connection, last](boost::system::error_code) { connection->end_at_stop(); });
    });
}

void Connections::close_all() {
  std::lock_guard lock(mutex_);
  for (const auto& connection : open_)
    asio::post(connection->executor, [connection] {
      if (connection->stream) connection->stream->close();
    });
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
    // Registered under the same lock as the check, so no wake is missed; the buffer of 1 holds one
    // sent before the receive starts.
    wake = std::make_shared<Wake>(co_await asio::this_coro::executor, 1);
    drain_waiters_.push_back(wake);
  }
  co_await wake->async_receive(kToken);
}

}  // namespace zizo::server::http
