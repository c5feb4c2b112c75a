/*
 * Runs transactions, single connections and the pool against a real PostgreSQL server. The
 * transaction tests check what survives a commit, a failure or a savepoint; the connection tests
 * check how errors are classed and parameters are bound. The pool tests follow a connection from
 * its opening through lending and return to its replacement or closing, and watch waiters queue
 * for it. They share one database, but each opens its own pools. Where age or idleness matters, a
 * hand-set clock stands in for real time.
 */
#include "zizo/server/db/pool.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/pg_cluster.hpp"
#include "zizo/testing/wire_trace.hpp"

#include "ended_backend.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zizo::server::db {
namespace {

using namespace std::chrono_literals;
using test_support::end_backend;
using testing::cluster;

// The database is created on the first call and shared by later ones, so a committed table stays
// for the tests that follow. The pool itself is new each time.
std::shared_ptr<Pool> make_pool(PoolOptions options = {}) {
  static std::string database = *cluster().create_database("pool");
  auto pool = Pool::open(cluster().conninfo(database), std::move(options));
  EXPECT_TRUE(pool.has_value()) << pool.error().message;
  return *pool;
}

std::string backend_pid(Connection& c) { return std::string(c.query("select pg_backend_pid()::text")->row(0).text(0)); }

TEST(Transaction, RollsBackUnlessCommitted) {
  auto pool = make_pool();
  {
    auto tx = Tx::begin(*pool);
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(tx->exec_script("create table if not exists kept (n int8 primary key)"));
    ASSERT_TRUE(tx->commit());
  }
  {
    auto tx = Tx::begin(*pool);
    ASSERT_TRUE(tx->query("insert into kept values ($1)", 1));
    auto bad = tx->query("insert into kept values ($1)", 1);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().sqlstate, "23505");
    EXPECT_EQ(bad.error().message, "duplicate key value violates unique constraint \"kept_pkey\"");
    // Leaving the scope without commit rolls the first insert back too.
  }
  {
    auto tx = Tx::begin(*pool);
    ASSERT_TRUE(tx->query("insert into kept values ($1)", 2));
    ASSERT_FALSE(tx->query("select 1/0"));
    // PostgreSQL answers COMMIT in a failed transaction with the tag ROLLBACK and no error.
    // commit() has to notice this and report kCommitRolledBack itself.
    auto committed = tx->commit();
    ASSERT_FALSE(committed.has_value()) << "a COMMIT answered with ROLLBACK must not count as saved";
    EXPECT_EQ(committed.error().sqlstate, kCommitRolledBack);
  }
  auto tx = Tx::begin(*pool);
  // Neither 1 nor 2 is there: the first was dropped with its uncommitted scope, the second undone
  // by the failed transaction. Only the table was committed.
  EXPECT_EQ(tx->query("select count(*) from kept")->row(0).int64(0), 0);
}

TEST(Transaction, SavepointsUndoOnlyTheirPart) {
  auto pool = make_pool();
  auto tx = Tx::begin(*pool);
  ASSERT_TRUE(tx->exec_script("create temp table parts (n int8 primary key)"));
  ASSERT_TRUE(tx->query("insert into parts values (1)"));
  // The space in the name works only if it is quoted as an identifier, in all three savepoint
  // calls.
  ASSERT_TRUE(tx->savepoint("second try"));
  ASSERT_FALSE(tx->query("insert into parts values (1)"));
  // The duplicate key has put the whole transaction into its failed state; going back to the
  // savepoint makes it usable again and keeps the first row. The savepoint itself survives this,
  // so release() can still name it.
  ASSERT_TRUE(tx->rollback_to("second try"));
  ASSERT_TRUE(tx->query("insert into parts values (2)"));
  ASSERT_TRUE(tx->release("second try"));
  EXPECT_EQ(tx->query("select string_agg(n::text, ',' order by n) from parts")->row(0).text(0), "1,2");
  EXPECT_TRUE(tx->commit());
}

// Only a failure the server reported carries the database's own message.
TEST(Connection, SaysWhichFailuresTheServerReported) {
  auto pool = make_pool();
  auto tx = Tx::begin(*pool);
  ASSERT_TRUE(tx.has_value());
  auto refused = tx->query("select 1/0");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().from_server);
  auto committed = tx->commit();
  ASSERT_FALSE(committed.has_value());
  EXPECT_FALSE(committed.error().from_server) << "the rolled-back commit is the client's own finding";

  auto lease = pool->acquire();
  ASSERT_TRUE(lease.has_value());
  auto admin = Connection::open(cluster().conninfo());
  // The second argument makes the server wait up to 5000 ms for the process to end, so the next
  // query meets a connection that is already gone. A separate connection does this, as the victim
  // could not report on its own end.
  ASSERT_TRUE(admin->query("select pg_terminate_backend($1::int, 5000)", backend_pid(**lease)));
  auto lost = (*lease)->query("select 1");
  ASSERT_FALSE(lost.has_value());
  EXPECT_FALSE(lost.error().from_server) << lost.error().message;
}

TEST(Connection, BindsTypedParametersAsValuesNeverAsSql) {
  auto pool = make_pool();
  auto lease = pool->acquire();
  ASSERT_TRUE(lease.has_value());
  // The integer is 2^53 + 1, which a double cannot hold, so a detour through floating point would
  // show in the sum. The empty optional must arrive as null, and the bytea string is given its
  // length because it starts with a zero byte.
  auto r = (*lease)->query("select $1::text, $2 + 1, $3, $4 is null, $5::text, $6->>'a', $7::text",
                           "it's'; drop table x; --", std::int64_t{9'007'199'254'740'993}, true,
                           std::optional<std::int64_t>{}, uuid("0190F0C2-7E4B-7000-8000-000000000001"),
                           jsonb(R"({"a":"naira ₦"})"), bytea(std::string("\x00\xff", 2)));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  auto row = r->row(0);
  EXPECT_EQ(row.text(0), "it's'; drop table x; --");
  EXPECT_EQ(row.int64(1), 9'007'199'254'740'994);
  EXPECT_EQ(row.boolean(2), true);
  EXPECT_EQ(row.boolean(3), true);
  EXPECT_EQ(row.text(4), "0190f0c2-7e4b-7000-8000-000000000001");
  EXPECT_EQ(row.text(5), "naira ₦");
  EXPECT_EQ(row.text(6), "\\x00ff");
  EXPECT_EQ((*lease)->query("select current_setting('TimeZone')")->row(0).text(0), "UTC");
}

TEST(Pool, ReplacesABrokenConnection) {
  auto pool = make_pool();
  std::string first;
  {
    auto lease = pool->acquire();
    first = backend_pid(**lease);
  }
  end_backend(first);
  auto lease = pool->acquire();
  ASSERT_TRUE(lease.has_value()) << lease.error().message;
  EXPECT_NE(backend_pid(**lease), first);
  // The new connection took the place of the broken one; it was not added to it.
  EXPECT_EQ(pool->size(), 1u);
}

// What the owner needs of every connection (a session lock) is set up on each
// one the pool opens, the one replacing a broken connection included, before
// it is handed out; a connection whose setup fails is not handed out.
TEST(Pool, SetsUpEveryConnectionItOpensBeforeHandingItOut) {
  // Declared before the pool because the hook refers to it for as long as the pool may open
  // connections.
  std::atomic<bool> refuse = false;
  auto pool = make_pool({.max_connections = 1, .on_open = [&](Connection& c) -> std::expected<void, DbError> {
                           if (refuse) return std::unexpected(DbError{"57014", "refused"});
                           if (auto set = c.exec_script("set application_name = 'set up'"); !set) return set;
                           return {};
                         }});
  auto set_up = [](Connection& c) { return std::string(c.query("show application_name")->row(0).text(0)); };
  std::string first;
  {
    auto lease = pool->acquire();
    ASSERT_TRUE(lease.has_value()) << lease.error().message;
    EXPECT_EQ(set_up(**lease), "set up");
    first = backend_pid(**lease);
  }
  end_backend(first);
  {
    auto lease = pool->acquire();
    ASSERT_TRUE(lease.has_value()) << lease.error().message;
    EXPECT_NE(backend_pid(**lease), first);
    EXPECT_EQ(set_up(**lease), "set up");
    first = backend_pid(**lease);
  }
  end_backend(first);
  // Set while the pooled connection is already broken, so the next acquire() must open one and run
  // the hook. The hook's own error reaches the caller, and neither the broken nor the refused
  // connection stays in the count.
  refuse = true;
  auto refused = pool->acquire();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "refused");
  EXPECT_EQ(pool->size(), 0u);
}

// Testing every hand-out would cost every transaction a round trip: only a
// connection that may have gone stale is tested (the transaction itself
// recovers from one found broken by its first statement).
TEST(Pool, TestsAConnectionOnlyWhenItMayHaveGoneStale) {
  struct Case {
    std::string name;
    std::chrono::seconds idle;
    bool failed;  // a statement failed on it before it came back
    PoolOptions options;
    int round_trips;  // spent by the hand-out
  };
  // Seconds that only the test moves. The clock holds its own share of the counter, so each copy
  // of the options reads the same time.
  auto now = std::make_shared<std::atomic<std::int64_t>>(0);
  PoolOptions options;
  options.max_connections = 1;
  options.clock = [now] { return std::chrono::steady_clock::time_point(std::chrono::seconds(now->load())); };
  PoolOptions patient = options;
  // Two idle seconds are past the default window and cost one round trip; within five they cost
  // none.
  patient.test_after_idle = 5s;
  PoolOptions trusting = options;
  trusting.test_before_acquire = false;
  const Case cases[] = {
      {"given back a moment ago", 0s, false, options, 0},   {"idle past the window", 2s, false, options, 1},
      {"given back after a failure", 0s, true, options, 1}, {"idle within a longer window", 2s, false, patient, 0},
      {"testing switched off", 2s, true, trusting, 0},
  };
  for (const auto& c : cases) {
    auto pool = make_pool(c.options);
    std::optional<testing::WireTrace> trace;
    {
      auto lease = pool->acquire();
      trace.emplace((*lease)->native());
      if (c.failed) {
        EXPECT_FALSE((*lease)->exec("select 1/0"));
      }
    }
    // Clears the count of what came before, the failed statement included, so that the next take()
    // shows the hand-out alone.
    trace->take();
    *now += c.idle.count();
    {
      auto lease = pool->acquire();
      ASSERT_TRUE(lease.has_value());
      EXPECT_EQ(trace->take().round_trips, c.round_trips) << c.name;
    }
    trace.reset();
  }
}

TEST(Pool, NeverHandsOutAConnectionLeftInsideATransaction) {
  auto pool = make_pool();
  {
    auto lease = pool->acquire();
    ASSERT_TRUE((*lease)->exec_script("begin; set local role postgres"));
  }
  // The connection was closed on its return, not put back: the open transaction and its local role
  // would have reached the next borrower.
  EXPECT_EQ(pool->size(), 0u);
  auto lease = pool->acquire();
  EXPECT_TRUE((*lease)->idle());
}

TEST(Pool, WaitersAreServedInArrivalOrderAndTimeOut) {
  PoolOptions options;
  options.max_connections = 1;
  options.acquire_timeout = 60s;
  auto pool = make_pool(options);
  auto held = pool->acquire();
  ASSERT_TRUE(held.has_value());

  std::vector<int> order;
  std::mutex order_lock;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      auto lease = pool->acquire();
      ASSERT_TRUE(lease.has_value());
      // The lease is still held here, and it is given back only after the lock is released. With a
      // single connection the next waiter cannot be served before this number is recorded, so the
      // list is the order of service.
      std::lock_guard g(order_lock);
      order.push_back(i);
    });
    // Waits until this thread is in the queue before starting the next: with i = 1, two must be
    // waiting. Thread start-up alone would not fix the order of arrival.
    EXPECT_TRUE(zizo::testing::eventually([&] { return pool->waiting() == static_cast<std::size_t>(i) + 1; }))
        << "waiter " << i << " queued before the next comes";
  }
  { auto release = std::move(*held); }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

  PoolOptions quick = options;
  quick.acquire_timeout = 200ms;
  auto small = make_pool(quick);
  auto only = small->acquire();
  // The only connection is held by this same thread, so nothing can free it and the wait must run
  // out after 200 ms.
  auto refused = small->acquire();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().sqlstate, kPoolTimeout);
}

TEST(Pool, ClosesConnectionsPastTheirIdleAndLifetimeLimits) {
  auto now = std::make_shared<std::atomic<std::int64_t>>(0);
  PoolOptions options;
  options.max_connections = 3;
  options.idle_timeout = 600s;
  options.max_lifetime = 1800s;
  options.clock = [now] { return std::chrono::steady_clock::time_point(std::chrono::seconds(now->load())); };
  auto pool = make_pool(options);
  {
    // Two leases held at once make the pool open a second connection.
    auto a = pool->acquire();
    auto b = pool->acquire();
  }
  EXPECT_EQ(pool->idle_count(), 2u);
  *now = 599;
  // The idle limit counts from the second it is reached: at 599 both connections stay, at 600 both
  // are closed.
  pool->reap();
  EXPECT_EQ(pool->idle_count(), 2u);
  *now = 600;
  pool->reap();
  EXPECT_EQ(pool->size(), 0u);

  {
    // Opened at 600 because the pool was empty, and 1800 seconds old at 2400. No reap() is called:
    // giving it back is what closes it.
    auto a = pool->acquire();
    *now = 600 + 1800;  // its life ends while it is lent out
  }
  EXPECT_EQ(pool->size(), 0u) << "a connection past its lifetime is closed when it comes back";
}

TEST(Pool, OpeningFailsAtOnceOnAWrongServer) {
  // open() itself tries to connect, so a wrong address shows here and not at the first acquire().
  auto pool = Pool::open("host=127.0.0.1 port=1 user=postgres dbname=zizo connect_timeout=2");
  ASSERT_FALSE(pool.has_value());
  EXPECT_EQ(pool.error().sqlstate, kConnectionFailure);
}

}  // namespace
}  // namespace zizo::server::db
