#pragma once
// A bounded pool of connections: handed out for one transaction, waiters
// served first come first served, broken ones replaced. A connection is tested
// before hand-out only when it may have gone stale: idle past a short window,
// or given back after a failure. One used a moment ago is handed out as it is;
// the transaction finds it broken by its first statement and starts again on
// another (db::Tx).

#include "zizo/server/db/connection.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zizo::server::db {

struct PoolOptions {
  std::size_t max_connections = 10;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::milliseconds idle_timeout{600'000};
  std::chrono::milliseconds max_lifetime{1'800'000};
  std::chrono::milliseconds slow_acquire_warning{2'000};
  bool test_before_acquire = true;
  // Idle longer than this, a connection is tested before it is handed out.
  std::chrono::milliseconds test_after_idle{1'000};
  // Statements each connection keeps prepared (0: none).
  std::size_t prepared_statements = 256;
  std::string log_target = "zizo_server::db";
  // Run on each connection the pool opens, before it is handed out: what the
  // owner needs every one of its connections to hold (a session lock). One
  // that fails is closed, and its failure is the acquire's. May block.
  std::function<std::expected<void, DbError>(Connection&)> on_open;
  // Injectable so that the idle and lifetime limits are tested without waiting.
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
};

class Pool;

// A connection on loan; it goes back to the pool when the lease ends.
class Lease {
 public:
  Lease(Lease&& other) noexcept;
  Lease& operator=(Lease&& other) noexcept;
  ~Lease();

  Connection& operator*() const { return *connection_; }
  Connection* operator->() const { return connection_.get(); }
  explicit operator bool() const { return connection_ != nullptr; }
  Pool& pool() const { return *pool_; }
  // Closes the connection instead of returning it (its state is unknown).
  void discard() { discard_ = true; }

 private:
  friend class Pool;
  Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> connection,
        std::chrono::steady_clock::time_point opened);
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> connection_;
  std::chrono::steady_clock::time_point opened_;
  bool discard_ = false;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Opens one connection at once, so a wrong password or a dead server fails here.
  static std::expected<std::shared_ptr<Pool>, DbError> open(std::string conninfo, PoolOptions options = {});

  enum class Check {
    WhenDue,  // as the options say
    Always,   // another connection was just found broken: this one may be too
  };
  // Blocks until a connection is free or the acquire timeout passes.
  std::expected<Lease, DbError> acquire(Check check = Check::WhenDue);

  // Closes idle connections past their idle or lifetime limit.
  void reap();

  std::size_t size() const;  // open connections, leased or idle
  std::size_t idle_count() const;
  std::size_t waiting() const;  // callers of acquire waiting for a connection

  const PoolOptions& options() const { return options_; }
  // Where its connections go: for a connection of the same database kept
  // outside the pool (the realtime listener's).
  const std::string& conninfo() const { return conninfo_; }

  struct Private;
  Pool(std::string conninfo, PoolOptions options, const Private&);

 private:
  friend class Lease;
  struct Idle {
    std::unique_ptr<Connection> connection;
    std::chrono::steady_clock::time_point opened;
    std::chrono::steady_clock::time_point since;
    bool failed = false;  // given back after a statement failed on it
  };
  struct Waiter {
    std::condition_variable wake;
    std::optional<Idle> handed;  // a connection passed straight to this waiter
    bool may_open = false;       // a slot freed up: open a new connection
  };

  void give_back(std::unique_ptr<Connection> connection, std::chrono::steady_clock::time_point opened, bool discard);
  void release_slot_locked();
  bool expired(const Idle& idle, std::chrono::steady_clock::time_point now) const;
  std::expected<Lease, DbError> open_in_slot();
  std::expected<Lease, DbError> checked(Idle idle, Check check);

  const std::string conninfo_;
  const PoolOptions options_;
  mutable std::mutex mutex_;
  std::deque<Idle> idle_;
  std::deque<Waiter*> waiters_;
  std::size_t open_ = 0;  // connections that exist or are being opened
};

}  // namespace zizo::server::db
