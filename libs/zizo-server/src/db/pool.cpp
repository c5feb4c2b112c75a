/*
 * Shares a bounded number of database connections among callers and takes each back when its lease
 * ends. acquire() hands out an idle connection, opens one in a free slot, or queues the caller;
 * give_back(), run by a Lease that is destroyed or assigned over, serves the first waiter still
 * without an offer before it falls back to the idle list. open_ counts slots, whether their
 * connections are idle, leased or still being opened, and once the pool is shared it changes under
 * mutex_, as idle_ and waiters_ do. Connecting, pinging and closing happen with the mutex
 * released, so a slow server does not hold up other callers.
 */
#include "zizo/server/db/pool.hpp"

#include "zizo/platform/log.hpp"

namespace zizo::server::db {

using Clock = std::chrono::steady_clock;

struct Pool::Private {};

Lease::Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> connection, Clock::time_point opened)
    : pool_(std::move(pool)), connection_(std::move(connection)), opened_(opened) {}

// The source is left with null pointers, so its destructor gives nothing back and the connection
// returns to the pool once.
Lease::Lease(Lease&& other) noexcept
    : pool_(std::move(other.pool_)),
      connection_(std::move(other.connection_)),
      opened_(other.opened_),
      discard_(other.discard_) {}

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // The lease being overwritten returns its own connection first; merely replacing the pointer
    // would close it while its slot stayed counted in open_.
    if (pool_ && connection_) pool_->give_back(std::move(connection_), opened_, discard_);
    pool_ = std::move(other.pool_);
    connection_ = std::move(other.connection_);
    opened_ = other.opened_;
    discard_ = other.discard_;
  }
  return *this;
}

Lease::~Lease() {
  if (pool_ && connection_) pool_->give_back(std::move(connection_), opened_, discard_);
}

Pool::Pool(std::string conninfo, PoolOptions options, const Private&)
    : conninfo_(std::move(conninfo)), options_(std::move(options)) {}

std::expected<std::shared_ptr<Pool>, DbError> Pool::open(std::string conninfo, PoolOptions options) {
  // With a limit of 0, acquire() could not open a replacement once the first connection had
  // closed.
  if (options.max_connections == 0) options.max_connections = 1;
  auto pool = std::make_shared<Pool>(std::move(conninfo), std::move(options), Private{});
  auto first = Connection::open(pool->conninfo_);
  if (!first) return std::unexpected(first.error());
  if (pool->options_.on_open) {
    if (auto ready = pool->options_.on_open(*first); !ready) return std::unexpected(ready.error());
  }
  auto now = pool->options_.clock();
  first->limit_prepared(pool->options_.prepared_statements);
  pool->open_ = 1;
  pool->idle_.push_back(Idle{std::make_unique<Connection>(std::move(*first)), now, now});
  return pool;
}

bool Pool::expired(const Idle& idle, Clock::time_point now) const {
  return now - idle.since >= options_.idle_timeout || now - idle.opened >= options_.max_lifetime;
}

// Needs mutex_ held. One freed slot signals one waiter, and open_ stays lowered until that waiter
// raises it in acquire(). Newcomers cannot take the slot meanwhile, because they queue as long as
// waiters_ is not empty.
void Pool::release_slot_locked() {
  --open_;
  // A waiter may now open a connection of its own in the freed slot.
  for (Waiter* w : waiters_) {
    if (!w->may_open && !w->handed) {
      w->may_open = true;
      w->wake.notify_one();
      break;
    }
  }
}

void Pool::reap() {
  std::deque<Idle> closing;
  {
    std::lock_guard lock(mutex_);
    auto now = options_.clock();
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (expired(*it, now)) {
        closing.push_back(std::move(*it));
        it = idle_.erase(it);
        release_slot_locked();
      } else {
        ++it;
      }
    }
  }
  // The connections close here, outside the lock.
}

std::size_t Pool::size() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::size_t Pool::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

std::size_t Pool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

// The caller has already counted the slot in open_; a failed connect or on_open gives it up again,
// so that a waiter can try.
std::expected<Lease, DbError> Pool::open_in_slot() {
  auto opened = Connection::open(conninfo_);
  if (opened && options_.on_open) {
    if (auto ready = options_.on_open(*opened); !ready) opened = std::unexpected(ready.error());
  }
  if (!opened) {
    std::lock_guard lock(mutex_);
    release_slot_locked();
    return std::unexpected(opened.error());
  }
  opened->limit_prepared(options_.prepared_statements);
  return Lease(shared_from_this(), std::make_unique<Connection>(std::move(*opened)), options_.clock());
}

// A connection that may have gone stale is tested before hand-out; one that
// fails is replaced in the same slot. Testing every hand-out would cost each
// transaction a round trip of its own.
std::expected<Lease, DbError> Pool::checked(Idle idle, Check check) {
  bool due = check == Check::Always || (options_.test_before_acquire &&
                                        (idle.failed || options_.clock() - idle.since > options_.test_after_idle ||
                                         idle.connection->has_unread_input()));
  if (!due || idle.connection->ping()) {
    return Lease(shared_from_this(), std::move(idle.connection), idle.opened);
  }
  log::warn(options_.log_target, "db: a pooled connection stopped answering; opening a new one");
  // The dead connection closes before its replacement opens, and open_ stays as it is.
  idle.connection.reset();
  return open_in_slot();
}

std::expected<Lease, DbError> Pool::acquire(Check check) {
  // Taken from the steady clock, not options_.clock(), since the condition variable waits on it.
  // The deadline bounds the wait for a slot, not the connecting or pinging after it.
  const auto started = Clock::now();
  const auto deadline = started + options_.acquire_timeout;
  auto warn_if_slow = [&] {
    auto waited = Clock::now() - started;
    if (waited > options_.slow_acquire_warning) {
      log::warn(options_.log_target, "db: waited {} ms for a database connection",
                std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
    }
  };
  reap();

  std::unique_lock lock(mutex_);
  if (waiters_.empty()) {
    if (!idle_.empty()) {
      Idle idle = std::move(idle_.back());  // the most recently used connection is the warmest
      idle_.pop_back();
      lock.unlock();
      return checked(std::move(idle), check);
    }
    if (open_ < options_.max_connections) {
      ++open_;
      lock.unlock();
      return open_in_slot();
    }
  }

  Waiter me;
  waiters_.push_back(&me);
  // The predicate is tested once more at the deadline, so a connection handed over at the last
  // moment is still taken.
  bool woken = me.wake.wait_until(lock, deadline, [&] { return me.handed.has_value() || me.may_open; });
  // The waiter lives on this stack, so its pointer must leave the queue before any return;
  // wait_until comes back with the lock held.
  std::erase(waiters_, &me);
  if (!woken) {
    return std::unexpected(DbError{kPoolTimeout, "timed out waiting for a database connection"});
  }
  if (me.handed) {
    Idle idle = std::move(*me.handed);
    lock.unlock();
    warn_if_slow();
    return checked(std::move(idle), check);
  }
  ++open_;
  lock.unlock();
  warn_if_slow();
  return open_in_slot();
}

void Pool::give_back(std::unique_ptr<Connection> connection, Clock::time_point opened, bool discard) {
  auto now = options_.clock();
  // A connection left inside a transaction, broken or past its life is closed, never reused.
  bool keep = !discard && !connection->broken() && connection->idle() && now - opened < options_.max_lifetime;
  bool failed = connection->take_failure();
  std::unique_lock lock(mutex_);
  if (!keep) {
    release_slot_locked();
    lock.unlock();
    connection.reset();
    return;
  }
  for (Waiter* w : waiters_) {
    // A waiter already served may not have run yet; handing it a second connection would overwrite
    // the first.
    if (!w->handed && !w->may_open) {
      w->handed = Idle{std::move(connection), opened, now, failed};
      // Notified under the lock: the condition variable is on the waiter's stack, and the waiter
      // cannot return and destroy it before mutex_ is free.
      w->wake.notify_one();
      return;
    }
  }
  idle_.push_back(Idle{std::move(connection), opened, now, failed});
}

}  // namespace zizo::server::db
