/*
 * Checks that a transaction begun for a caller runs under that caller's database role, with its
 * claims and a time limit, and that nothing of this stays on the connection afterwards. The tests
 * go through the server's own login and a pool of one connection, so a leftover from one
 * transaction would show in the next. For the same reason a transaction must be finished or
 * destroyed before another begins, which is what the inner blocks are for. Most tests run for both
 * ways of starting, and the last one counts the traffic each way costs.
 */
#include "compat_database.hpp"

#include "zizo/server/caller.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/testing/wire_trace.hpp"

#include <gtest/gtest.h>
#include <boost/describe.hpp>

namespace zizo::server {

// What a request sees of its own settings.
struct Session {
  std::string role;
  std::string sub;
  std::string timeout;
};
// Lists the members for Boost.Describe. The macro has to stand in the struct's own namespace, and
// kRead below names its columns after these members.
BOOST_DESCRIBE_STRUCT(Session, (), (role, sub, timeout))

namespace {

// Both roads: BEGIN and the settings in a round trip of their own, or riding
// with the first statement as the endpoint adapters send them.
constexpr db::Start kStarts[] = {db::Start::Now, db::Start::WithFirstStatement};

namespace json = api::json;

// One connection, so every transaction below reuses the same session.
std::shared_ptr<db::Pool> api_pool() {
  // Being static, the database is made on the first call and shared by the tests in this process.
  // The pool is new on each call, and so is its connection, with no settings and no prepared
  // statements.
  static std::string database = test_support::compat_database("request_tx");
  db::PoolOptions options;
  options.max_connections = 1;
  auto pool = db::Pool::open(test_support::api_conninfo(database), options);
  EXPECT_TRUE(pool.has_value()) << pool.error().message;
  return *pool;
}

// Expects a query that returns at least one row, as it reads the first cell without looking at the
// row count.
std::string one(db::Tx& tx, std::string_view sql) {
  auto r = tx.exec(sql);
  EXPECT_TRUE(r.has_value()) << sql << ": " << r.error().message;
  if (!r) return "<failed>";
  auto v = r->get(0, 0);
  return v ? std::string(*v) : "<null>";
}

// Puts the state that could leak into one line, such as "4711 zizo_api [] [] 0". The backend's
// process id is in it so that a replaced connection cannot pass for one that was tidied up. A
// setting that was never made reads as null and is shown as empty.
constexpr std::string_view kSession =
    "select pg_backend_pid() || ' ' || current_user || ' [' || coalesce(current_setting('request.jwt.claims', true), "
    "'') || '] [' || coalesce(current_setting('request.jwt.claim.sub', true), '') || '] ' || "
    "current_setting('statement_timeout')";

TEST(RequestTx, RunsAsTheCallerWithItsClaims) {
  for (auto start : kStarts) {
    auto pool = api_pool();
    // The name holds both kinds of quotes and a piece of SQL. It must come back unchanged, which
    // shows that claims travel as data and do not become part of a statement.
    Caller user{"authenticated",
                *json::parse(R"({"sub":"0190f0c2-7e4b-7000-8000-00000000000a","role":"authenticated","email":"a@b.ng",)"
                             R"("name":"O'Brien \"x\"'); drop table x; --"})")};
    auto tx = begin_as(*pool, user, start);
    ASSERT_TRUE(tx) << tx.error().message;
    EXPECT_EQ(one(*tx, "select current_user"), "authenticated");
    EXPECT_EQ(one(*tx, "select auth.uid()"), "0190f0c2-7e4b-7000-8000-00000000000a");
    EXPECT_EQ(one(*tx, "select auth.role() || ' ' || auth.email()"), "authenticated a@b.ng");
    // The claims are written with their keys sorted, email first, although the source text began
    // with sub.
    EXPECT_EQ(one(*tx, "select current_setting('request.jwt.claims')"),
              R"({"email":"a@b.ng","name":"O'Brien \"x\"'); drop table x; --","role":"authenticated",)"
              R"("sub":"0190f0c2-7e4b-7000-8000-00000000000a"})");
    EXPECT_EQ(one(*tx, "select current_setting('statement_timeout')"), "20s");
    EXPECT_TRUE(tx->commit());
  }
}

TEST(RequestTx, AnonymousAndSubjectlessCallersHaveNoUid) {
  auto pool = api_pool();
  for (const auto& caller :
       {Caller::anonymous(), Caller{"authenticated", *json::parse(R"({"role":"authenticated"})")}}) {
    for (auto start : kStarts) {
      auto tx = begin_as(*pool, caller, start);
      ASSERT_TRUE(tx) << tx.error().message;
      EXPECT_EQ(one(*tx, "select current_user"), caller.role);
      // Without a second argument, current_setting fails for a name that was never set. On this
      // new connection the first "[]" thus shows that a caller without a sub still gets the
      // setting, as empty text.
      EXPECT_EQ(one(*tx, "select '[' || current_setting('request.jwt.claim.sub') || ']'"), "[]");
      EXPECT_EQ(one(*tx, "select auth.uid()"), "<null>");
    }
  }
}

TEST(RequestTx, TheConnectionGoesBackCleanAfterAFailure) {
  auto pool = api_pool();
  std::string before;
  {
    auto tx = db::Tx::begin(*pool);
    // Taken in a plain transaction before any caller has used the connection, as the state to
    // return to.
    before = one(*tx, kSession);
  }
  Caller service{"service_role", *json::parse(R"({"role":"service_role","sub":"s"})")};
  for (auto start : kStarts) {
    {
      auto tx = begin_as(*pool, service, start);
      ASSERT_TRUE(tx);
      EXPECT_EQ(one(*tx, "select current_user"), "service_role");
      EXPECT_FALSE(tx->exec("select 1/0"));
      // A commit after a failed statement must report failure, as PostgreSQL rolls such a
      // transaction back. The next block never commits and leaves the ending to the destructor.
      EXPECT_FALSE(tx->commit());
    }
    {
      // The failing statement is the first, riding with the settings.
      auto tx = begin_as(*pool, service, start);
      ASSERT_TRUE(tx);
      EXPECT_FALSE(tx->exec("select 1/0"));
    }
    {
      auto tx = begin_as(*pool, service, start);
      ASSERT_TRUE(tx);
      EXPECT_FALSE(tx->query_and_commit("select 1/0"));
      // The failed query_and_commit has already ended the transaction; a later commit must still
      // report failure and not success.
      EXPECT_FALSE(tx->commit());
    }
    auto tx = db::Tx::begin(*pool);
    EXPECT_EQ(one(*tx, kSession), before);
  }
  EXPECT_TRUE(before.ends_with(" zizo_api [] [] 0")) << before;
  EXPECT_EQ(pool->size(), 1u) << "a failed statement leaves the connection fit for reuse";
}

TEST(RequestTx, ARoleTheLoginMayNotTakeIsADatabaseFailure) {
  auto pool = api_pool();
  // The login is not a member of postgres, so SET ROLE is refused. With no start given, the error
  // already comes out of begin_as and not out of a later statement.
  auto refused = begin_as(*pool, Caller{"postgres", json::Object{}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().sqlstate, "42501");
  // What the client gets is a fixed 500; the database's own message is not in it.
  EXPECT_EQ(internal_error(refused.error()), HttpError(500, "ZIZO500", "Server error"));
  {
    // Riding with the first statement, the same failure is that statement's,
    // and the transaction remembers it as its start's: nothing runs after it.
    auto tx = begin_as(*pool, Caller{"postgres", json::Object{}}, db::Start::WithFirstStatement);
    ASSERT_TRUE(tx);
    auto first = tx->exec("select current_user");
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().sqlstate, refused.error().sqlstate);
    EXPECT_EQ(first.error().message, refused.error().message);
    ASSERT_TRUE(tx->start_failure());
    EXPECT_EQ(tx->start_failure()->message, refused.error().message);
    EXPECT_EQ(tx->exec("select 1").error().message, refused.error().message);
    EXPECT_EQ(tx->commit().error().message, refused.error().message);
  }
  for (auto start : kStarts) {
    // The explicit length of 3 keeps the NUL byte and the b, where a plain literal would stop at
    // "a". Both ways of starting refuse it in begin_as itself, before any statement is given.
    auto nul = begin_as(*pool, Caller{"authenticated", json::Object{{"sub", std::string("a\0b", 3)}}}, start);
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().sqlstate, "22021");
  }
  // After all these refusals the pool can still start a working transaction.
  auto tx = begin_as(*pool, Caller::anonymous());
  ASSERT_TRUE(tx);
  EXPECT_EQ(one(*tx, "select current_user"), "anon");
}

TEST(RequestTx, ControlRunsAsTheServiceRoleWithoutClaims) {
  auto pool = api_pool();
  auto tx = begin_control(*pool);
  ASSERT_TRUE(tx);
  EXPECT_EQ(one(*tx, "select current_user || ' ' || current_setting('statement_timeout')"), "service_role 20s");
  EXPECT_EQ(one(*tx, "select auth.uid()"), "<null>");
  EXPECT_EQ(one(*tx, "select count(*) from storage.buckets"), "1");
}

TEST(RequestTx, ServiceRunsAsTheServiceRoleWithoutATimeout) {
  auto pool = api_pool();
  auto tx = begin_service(*pool);
  ASSERT_TRUE(tx);
  // A statement_timeout of 0 means no limit in PostgreSQL.
  EXPECT_EQ(one(*tx, "select current_user || ' ' || current_setting('statement_timeout')"), "service_role 0");
  EXPECT_EQ(one(*tx, "select auth.uid()"), "<null>");
}

// A request that reads one row: every round trip and statement it costs, seen
// on the wire, and the statements it prepares the first time and not again.
TEST(RequestTx, AOneStatementReadIsOneRoundTrip) {
  using Count = testing::WireTrace::Count;
  constexpr std::string_view kRead =
      "select current_user as role, current_setting('request.jwt.claim.sub') as sub, "
      "current_setting('statement_timeout') as timeout";
  struct Case {
    std::string name;
    db::Start start;
    bool last_with_commit;
    Count first, again;  // {round trips, statements, prepared}
  };
  // Each way sends the same four statements: BEGIN, the settings, the read and COMMIT. Only their
  // grouping differs, taking 3, 2 or 1 round trips. Two are prepared on the first pass and none on
  // the second, because the connection keeps them.
  const Case cases[] = {
      // BEGIN + settings, the read, COMMIT.
      {"settings in a round trip of their own", db::Start::Now, false, {3, 4, 2}, {3, 4, 0}},
      // BEGIN + settings + the read, COMMIT.
      {"settings with the first statement", db::Start::WithFirstStatement, false, {2, 4, 2}, {2, 4, 0}},
      // BEGIN + settings + the read + COMMIT.
      {"last statement with COMMIT", db::Start::WithFirstStatement, true, {1, 4, 2}, {1, 4, 0}},
  };
  Caller user{"authenticated", *json::parse(R"({"role":"authenticated","sub":"u-1"})")};
  for (const auto& c : cases) {
    auto pool = api_pool();
    std::optional<testing::WireTrace> trace;
    {
      // Borrows the pool's one connection just to attach the trace. The lease has to end with this
      // block, or begin_as would find no connection free.
      auto lease = pool->acquire();
      ASSERT_TRUE(lease);
      trace.emplace((*lease)->native());
    }
    for (const auto& expected : {c.first, c.again}) {
      auto tx = begin_as(*pool, user, c.start);
      ASSERT_TRUE(tx) << tx.error().message;
      std::expected<Session, db::DbError> session;
      if (c.last_with_commit) {
        auto result = tx->query_and_commit(kRead);
        ASSERT_TRUE(result) << result.error().message;
        session = result->one<Session>();
      } else {
        session = tx->one<Session>(kRead);
      }
      ASSERT_TRUE(session) << c.name << ": " << session.error().message;
      EXPECT_EQ(session->role, "authenticated") << c.name;
      EXPECT_EQ(session->sub, "u-1") << c.name;
      EXPECT_EQ(session->timeout, "20s") << c.name;
      // After query_and_commit this reports the commit that is already done and sends nothing, or
      // the expected single round trip would become two.
      EXPECT_TRUE(tx->commit()) << c.name;
      // Returns what was counted since the last take, so the second pass is compared on its own
      // and not as a running total.
      auto said = trace->take();
      EXPECT_EQ(said, expected) << c.name << ": " << said.round_trips << " round trips, " << said.statements
                                << " statements, " << said.prepared << " prepared";
    }
    EXPECT_EQ(pool->size(), 1u);
    trace.reset();
  }
}

}  // namespace
}  // namespace zizo::server
