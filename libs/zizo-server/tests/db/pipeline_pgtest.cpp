// The transaction road in few round trips: BEGIN and the setup riding with
// the first statement, the last statement with COMMIT, statements prepared once
// per connection. Each failure must read exactly as it does one statement at a
// time, and leave the connection clean.

#include "zizo/server/db/pool.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/testing/log_capture.hpp"
#include "zizo/testing/pg_cluster.hpp"
#include "zizo/testing/wire_trace.hpp"

#include "ended_backend.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace zizo::server::db {
namespace {

using test_support::end_backend;
using testing::cluster;

// The unique key is checked only at COMMIT, so inserting the same number twice succeeds and the
// COMMIT then fails. The two functions raise the same SQLSTATE at different moments: the trigger
// one when COMMIT runs the deferred trigger, the other while its own statement runs. Each object
// is created in a form that can be run again on a database that already has it.
constexpr std::string_view kSchema = R"sql(
  create table if not exists road_notes (
    n int8 not null,
    constraint road_notes_once unique (n) deferrable initially deferred
  );
  -- Refuses at COMMIT as a pooler does whose server connection broke then.
  create table if not exists road_lost_at_commit (n int8 not null);
  create or replace function road_connection_lost() returns trigger language plpgsql as $$
  begin
    raise exception 'server conn crashed?' using errcode = '08P01';
  end $$;
  create or replace function road_connection_lost_now() returns void language plpgsql as $$
  begin
    raise exception 'server conn crashed?' using errcode = '08P01';
  end $$;
  drop trigger if exists road_lost on road_lost_at_commit;
  create constraint trigger road_lost after insert on road_lost_at_commit
    deferrable initially deferred for each row execute function road_connection_lost();
)sql";

// The first call creates the database and loads the schema; later calls return the same name.
// Tables therefore outlive a test, and a test that counts on the rows of road_notes empties it
// first.
const std::string& database() {
  static std::string name = [] {
    auto created = cluster().create_database("pipeline");
    auto admin = Connection::open(cluster().conninfo(*created));
    EXPECT_TRUE(admin && admin->exec_script(kSchema));
    return *created;
  }();
  return name;
}

// One connection, whatever the caller asks for: consecutive leases then meet the same session, and
// what one transaction leaves behind shows in the next. It also means that a lease or an open Tx
// must be gone before the next acquire(), which explains the many small scopes below.
std::shared_ptr<Pool> road_pool(PoolOptions options = {}) {
  options.max_connections = 1;
  auto pool = Pool::open(cluster().conninfo(database()), std::move(options));
  EXPECT_TRUE(pool.has_value()) << pool.error().message;
  return *pool;
}

// Returns the first column of the first row, so the query must yield one. A failed query fails the
// test and gives "<failed>", which the caller's comparison then shows beside the expected text.
std::string text_of(Connection& c, std::string_view sql) {
  auto r = c.exec(sql);
  EXPECT_TRUE(r.has_value()) << sql << ": " << r.error().message;
  return r ? std::string(r->row(0).text(0)) : "<failed>";
}

// What a connection carries between transactions: none of a request's settings.
constexpr std::string_view kSession =
    "select current_user || ' ' || current_setting('statement_timeout') || ' ' || "
    "coalesce(current_setting('road.mark', true), '')";

// The numbers in ascending order, so rows 8 and 7 read "7,8" however they were inserted.
// string_agg gives null over no rows; coalesce makes that an empty string. Takes the pool's only
// connection, so the caller must hold none.
std::string notes(Pool& pool) {
  auto lease = pool.acquire();
  return text_of(**lease, "select coalesce(string_agg(n::text, ',' order by n), '') from road_notes");
}

std::string backend_pid(Pool& pool) {
  auto lease = pool.acquire();
  return text_of(**lease, "select pg_backend_pid()::text");
}

// All roads share one signature, so that one loop can hold each against one_at_a_time(). An empty
// result means that the transaction committed.
struct Road {
  std::string name;
  // Runs setup and statements as one transaction; the first failure.
  std::function<std::optional<DbError>(Pool&, const std::string& setup, const std::vector<std::string>& statements)>
      run;
};

// Turns the result round: success becomes an empty optional, the form in which the roads report.
std::optional<DbError> failure_of(const std::expected<void, DbError>& done) {
  if (done) return std::nullopt;
  return done.error();
}

// One statement per round trip on a bare connection: the road the others must match.
std::optional<DbError> one_at_a_time(Pool& pool, const std::string& setup, const std::vector<std::string>& statements) {
  auto lease = pool.acquire();
  if (auto begun = (*lease)->exec_script("begin"); !begun) return begun.error();
  // After a failed statement PostgreSQL refuses everything but the end of the transaction, so the
  // rollback must come before the lease goes back. The error is held by value meanwhile and
  // returned as the statement gave it.
  auto finish = [&](DbError error) {
    EXPECT_TRUE((*lease)->exec("rollback"));
    return error;
  };
  if (auto set = (*lease)->exec(setup); !set) return finish(set.error());
  for (const auto& sql : statements) {
    if (auto done = (*lease)->exec(sql); !done) return finish(done.error());
  }
  // No rollback follows a refused COMMIT: the server has already ended the transaction. This is
  // where a deferred duplicate key appears, after both inserts have succeeded.
  auto committed = (*lease)->exec("commit");
  if (!committed) return committed.error();
  return std::nullopt;
}

// Statement by statement through Tx, committed by commit().
std::optional<DbError> each_then_commit(Start start, Pool& pool, const std::string& setup,
                                        const std::vector<std::string>& statements) {
  // The start decides where a refused setup shows: with Start::Now it has its own round trip and
  // fails here, otherwise it travels with the first statement and fails in exec(). Both are
  // returned alike, so the caller sees no difference.
  auto tx = Tx::begin(pool, Setup{setup, {}}, start);
  if (!tx) return tx.error();
  for (const auto& sql : statements) {
    if (auto done = tx->exec(sql); !done) {
      // After a failed statement commit() must refuse too, or lost work would count as saved. It
      // is called only when start_failure() holds nothing.
      EXPECT_TRUE(tx->start_failure() || !tx->commit());
      return done.error();
    }
  }
  return failure_of(tx->commit());
}

// Needs at least one statement, because the last is taken with back(). With exactly one the loop
// does not run, and BEGIN, the setup, the statement and COMMIT all travel together.
std::optional<DbError> last_with_commit(Pool& pool, const std::string& setup,
                                        const std::vector<std::string>& statements) {
  auto tx = Tx::begin(pool, Setup{setup, {}}, Start::WithFirstStatement);
  if (!tx) return tx.error();
  for (std::size_t i = 0; i + 1 < statements.size(); ++i) {
    if (auto done = tx->exec(statements[i]); !done) return done.error();
  }
  auto last = tx->exec_and_commit(statements.back());
  if (!last) {
    auto again = tx->commit();
    EXPECT_FALSE(again) << "commit() repeats the failure of the last statement";
    if (!again) {
      EXPECT_EQ(again.error().message, last.error().message);
    }
    return last.error();
  }
  // COMMIT has already gone with the last statement; calling commit() once more must report that
  // same success.
  return failure_of(tx->commit());
}

// Every statement in one pipeline, committed by commit().
std::optional<DbError> all_at_once(Pool& pool, const std::string& setup, const std::vector<std::string>& statements) {
  auto tx = Tx::begin(pool, Setup{setup, {}}, Start::WithFirstStatement);
  if (!tx) return tx.error();
  std::vector<Queued> queued;
  // The qualifier is needed: the local vector hides the function of the same name.
  for (const auto& sql : statements) queued.push_back(db::queued(sql));
  if (auto done = tx->pipeline(queued); !done) {
    EXPECT_TRUE(tx->start_failure() || !tx->commit());
    return done.error();
  }
  return failure_of(tx->commit());
}

TEST(Pipeline, EachFailureReadsAsItDoesOneStatementAtATime) {
  // The third argument of set_config, true, ties each setting to the transaction. COMMIT and
  // ROLLBACK both undo it, which the comparison with the clean session below relies on.
  const std::string kSetup = "select set_config('road.mark', 'set', true), set_config('statement_timeout', '2s', true)";
  struct Case {
    std::string name;
    std::string setup;
    std::vector<std::string> statements;
    std::string sqlstate;  // of the first failure; empty when it commits
  };
  // Between them the cases fail at the setup, at the first statement, at a later one and at
  // COMMIT. For the deferred key both inserts of 2 pass and only COMMIT answers 23505, leaving no
  // rows; the success leaves "3".
  const Case cases[] = {
      {"a statement fails after the settings", kSetup, {"insert into road_notes values (1)", "select 1/0"}, "22012"},
      {"the first statement fails", kSetup, {"select 1/0"}, "22012"},
      {"the settings fail", "select set_config('statement_timeout', 'soon', true)", {"select 1"}, "22023"},
      {"a statement that does not parse", kSetup, {"select from from road_notes"}, "42601"},
      {"the settings are in force for the first statement",
       "select set_config('statement_timeout', '50ms', true)",
       {"select pg_sleep(2)"},
       "57014"},
      {"the settings are in force for the statements after",
       "select set_config('statement_timeout', '50ms', true)",
       {"select 1", "select pg_sleep(2)"},
       "57014"},
      {"COMMIT fails on a deferred key",
       kSetup,
       {"insert into road_notes values (2)", "insert into road_notes values (2)"},
       "23505"},
      {"a success", kSetup, {"insert into road_notes values (3)", "select current_setting('road.mark')"}, ""},
  };
  const Road roads[] = {
      {"settings with the first statement", std::bind_front(each_then_commit, Start::WithFirstStatement)},
      {"last statement with COMMIT", last_with_commit},
      {"settings in a round trip of their own", std::bind_front(each_then_commit, Start::Now)},
      {"every statement in one pipeline", all_at_once},
  };
  auto pool = road_pool();
  // Read before any road has run. A custom setting never set reads as null, and one set locally
  // reads as an empty string once its transaction ends; the coalesce in kSession makes the two
  // equal.
  const std::string clean = [&] {
    auto lease = pool->acquire();
    return text_of(**lease, kSession);
  }();
  for (const auto& c : cases) {
    {
      // The scope gives the lease back before one_at_a_time() asks for the only connection.
      auto lease = pool->acquire();
      ASSERT_TRUE((*lease)->exec("truncate road_notes"));
    }
    // The reference run is checked against the table first, and the roads are then compared with
    // it. So even the server's message must match, without being written out in the cases.
    auto reference = one_at_a_time(*pool, c.setup, c.statements);
    ASSERT_EQ(reference ? reference->sqlstate : "", c.sqlstate)
        << c.name << ": " << reference.value_or(DbError{}).message;
    const std::string kept = notes(*pool);
    for (const auto& road : roads) {
      {
        auto lease = pool->acquire();
        ASSERT_TRUE((*lease)->exec("truncate road_notes"));
      }
      auto failure = road.run(*pool, c.setup, c.statements);
      // An assertion that stops the test, because the lines below read both errors once one of
      // them is there.
      ASSERT_EQ(failure.has_value(), reference.has_value()) << c.name << ", " << road.name;
      if (failure) {
        EXPECT_EQ(failure->sqlstate, reference->sqlstate) << c.name << ", " << road.name;
        EXPECT_EQ(failure->message, reference->message) << c.name << ", " << road.name;
      }
      EXPECT_EQ(notes(*pool), kept) << c.name << ", " << road.name;
      // Taken after notes(), which needs the same connection, and given back at the end of each
      // turn so that the next road can have it.
      auto lease = pool->acquire();
      EXPECT_TRUE((*lease)->idle()) << c.name << ", " << road.name;
      EXPECT_EQ(text_of(**lease, kSession), clean) << c.name << ", " << road.name;
    }
  }
}

// A connection lost as its COMMIT was answered leaves unknown whether the
// work took, whichever way the COMMIT was sent; one lost at an earlier
// statement is told as it came (nothing was committed).
TEST(Pipeline, AConnectionLostAtTheCommitIsToldAsAnOutcomeUnknown) {
  auto pool = road_pool();
  {
    auto tx = Tx::begin(*pool, db::Setup{}, Start::WithFirstStatement);
    ASSERT_TRUE(tx);
    // The insert itself succeeds and the trigger raises 08P01 during COMMIT. The caller must get
    // kCommitUnknown in its place, since the client cannot tell whether the work was saved.
    auto done = tx->exec_and_commit("insert into road_lost_at_commit values (1)");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().sqlstate, kCommitUnknown) << done.error().message;
  }
  {
    auto tx = Tx::begin(*pool, db::Setup{}, Start::WithFirstStatement);
    ASSERT_TRUE(tx);
    // The deferred trigger stays silent here, so the statement passes and the loss appears only in
    // commit().
    ASSERT_TRUE(tx->exec("insert into road_lost_at_commit values (2)"));
    auto committed = tx->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().sqlstate, kCommitUnknown) << committed.error().message;
  }
  {
    auto tx = Tx::begin(*pool, db::Setup{}, Start::WithFirstStatement);
    ASSERT_TRUE(tx);
    // The same 08P01, now raised by the statement and not by its COMMIT. The code must stay as it
    // is although COMMIT was sent along.
    auto done = tx->exec_and_commit("select road_connection_lost_now()");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().sqlstate, "08P01") << done.error().message;
  }
}

// Independent statements go in one round trip, BEGIN and the setup with
// them, and come back in the order given, each with its own parameters.
TEST(Pipeline, IndependentStatementsShareOneRoundTripAndAnswerInOrder) {
  auto pool = road_pool();
  // Built inside the lease's scope, where the native handle is at hand, and still used after it.
  // The trace sees the transaction below because the pool has no other connection.
  std::optional<testing::WireTrace> trace;
  {
    auto lease = pool->acquire();
    ASSERT_TRUE((*lease)->exec("truncate road_notes"));
    trace.emplace((*lease)->native());
  }
  // Drops what has been counted so far, so that the next take() covers the transaction alone.
  trace->take();
  {
    auto tx = Tx::begin(*pool, db::Setup{"select set_config('road.mark', 'set', true)", {}}, Start::WithFirstStatement);
    ASSERT_TRUE(tx);
    auto sets = tx->pipeline(queued("select $1::int8 * 2 as n", std::int64_t{21}),
                             queued("insert into road_notes values ($1), ($2)", std::int64_t{7}, std::int64_t{8}),
                             queued("select current_setting('road.mark') as mark, $1::text as word", "second"));
    ASSERT_TRUE(sets) << sets.error().message;
    // One result for each queued statement, in the order given: 21 doubled is 42, two rows went
    // in, and the mark "set" shows that the setup ran ahead of the third statement.
    auto& [doubled, inserted, marked] = *sets;
    EXPECT_EQ(doubled.row(0).text(0), "42");
    EXPECT_EQ(inserted.affected(), 2);
    EXPECT_EQ(marked.row(0).text(0), "set");
    EXPECT_EQ(marked.row(0).text(1), "second");
    // Taken before commit(), whose COMMIT would otherwise be counted too: BEGIN, the setup and
    // three statements make 5.
    auto said = trace->take();
    EXPECT_EQ(said.round_trips, 1);
    EXPECT_EQ(said.statements, 5) << "BEGIN, the setup and the three statements";
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(notes(*pool), "7,8");
}

// Nothing in BEGIN, the setup or a statement without COMMIT saves data: a
// connection found broken there is replaced and the round trip sent again,
// once. A round trip holding COMMIT, or one after the first, is never sent twice.
TEST(Pipeline, AConnectionFoundBrokenIsReplacedOnlyWhenNothingCouldHaveBeenSaved) {
  struct Case {
    std::string name;
    int statements_before;  // run before the backend ends
    bool last_with_commit;
    bool sent_again;
  };
  const Case cases[] = {
      {"found by the first round trip", 0, false, true},
      {"found by the first round trip, which holds COMMIT", 0, true, false},
      {"found by a later round trip", 1, false, false},
  };
  for (const auto& c : cases) {
    // A new pool for each case, so that the process id and the size checked below belong to that
    // case alone.
    auto pool = road_pool();
    {
      auto lease = pool->acquire();
      ASSERT_TRUE((*lease)->exec("truncate road_notes"));
    }
    const std::string first_pid = backend_pid(*pool);
    testing::LogCapture log;
    std::optional<std::string> said;  // who wrote, and with which settings
    {
      auto tx =
          Tx::begin(*pool, db::Setup{"select set_config('road.mark', 'set', true)", {}}, Start::WithFirstStatement);
      ASSERT_TRUE(tx);
      // With one statement before, BEGIN and the setup have already been answered when the backend
      // ends. The insert of 1 dies with that transaction, so running only the next statement again
      // would lose it silently.
      for (int i = 0; i < c.statements_before; ++i) ASSERT_TRUE(tx->exec("insert into road_notes values (1)"));
      end_backend(first_pid);
      // The answer names the writing process and its mark, for example "4711 set". It proves both
      // that another connection did the work and that the setup ran there again.
      constexpr std::string_view kWrite =
          "insert into road_notes values (2) returning pg_backend_pid()::text || ' ' || current_setting('road.mark')";
      auto written = c.last_with_commit ? tx->exec_and_commit(kWrite) : tx->exec(kWrite);
      if (written) said = std::string(written->row(0).text(0));
      // commit() must agree with the write: it succeeds after the one sent again and refuses after
      // the two that failed.
      EXPECT_EQ(tx->commit().has_value(), written.has_value()) << c.name;
    }
    ASSERT_EQ(said.has_value(), c.sent_again) << c.name;
    EXPECT_EQ(log.has("a pooled connection was found closed"), c.sent_again) << c.name;
    if (said) {
      EXPECT_NE(*said, first_pid + " set") << c.name;
      EXPECT_TRUE(said->ends_with(" set")) << c.name << ": the settings went again with the statement";
    }
    EXPECT_EQ(notes(*pool), c.sent_again ? "2" : "") << c.name;
    // Read after notes() has borrowed a connection, so there is one even where the broken one was
    // lost. Two would mean that the broken one was still counted.
    EXPECT_EQ(pool->size(), 1u) << c.name;
  }
}

// pg_prepared_statements shows only the asking session's own statements. The answer is therefore
// meaningful only for a pool of one connection.
std::string prepared_on_server(Pool& pool) {
  auto lease = pool.acquire();
  return text_of(**lease,
                 "select coalesce(string_agg(statement, ' | ' order by statement), '') from pg_prepared_statements");
}

TEST(Pipeline, StatementsArePreparedOncePerConnectionAndTheLeastUsedClosed) {
  PoolOptions options;
  options.prepared_statements = 2;
  auto pool = road_pool(options);
  // Each call is one transaction of its own, which matters because closing waits for the next one
  // to begin.
  auto run = [&](std::initializer_list<std::string_view> statements) {
    auto tx = Tx::begin(*pool);
    ASSERT_TRUE(tx);
    for (auto sql : statements) ASSERT_TRUE(tx->exec(sql)) << sql;
    ASSERT_TRUE(tx->commit());
  };
  // A command such as SAVEPOINT is never prepared.
  run({"select 1", "select 2", "select 1", "savepoint a"});
  EXPECT_EQ(prepared_on_server(*pool), "select 1 | select 2");
  // "select 2" is now the least recently used: it waits to be closed...
  run({"select 3"});
  EXPECT_EQ(prepared_on_server(*pool), "select 1 | select 2 | select 3");
  // ...before the next transaction begins, and meanwhile runs unnamed.
  run({"select 2"});
  EXPECT_EQ(prepared_on_server(*pool), "select 1 | select 3");
  // "select 1" is used again, which leaves "select 3" as the least recently used. Preparing
  // "select 2" then goes past the limit of 2 and marks "select 3" for closing, but it is still
  // listed.
  run({"select 1", "select 2"});
  EXPECT_EQ(prepared_on_server(*pool), "select 1 | select 2 | select 3");
  // The start of this transaction closes "select 3", which brings the list back to two.
  run({"select 1"});
  EXPECT_EQ(prepared_on_server(*pool), "select 1 | select 2");
}

// A table changed under a prepared statement: the server refuses that
// statement's old plan once; the connection then prepares it again.
TEST(Pipeline, AStatementWhosePlanNoLongerFitsIsPreparedAgain) {
  auto pool = road_pool();
  {
    auto lease = pool->acquire();
    ASSERT_TRUE((*lease)->exec_script("drop table if exists road_shape; create table road_shape (a int)"));
  }
  // The number of columns, or nothing when the statement fails. The transaction is never
  // committed, but PostgreSQL keeps a prepared statement through a rollback, so the next call
  // meets it again.
  auto read = [&] {
    auto tx = Tx::begin(*pool);
    auto rows = tx->exec("select * from road_shape");
    return rows ? std::optional<int>(rows->columns()) : std::nullopt;
  };
  ASSERT_EQ(read(), 1);
  {
    auto lease = pool->acquire();
    // "select *" now yields two columns where the prepared plan promised one, and PostgreSQL
    // refuses to run a plan whose result type has changed.
    ASSERT_TRUE((*lease)->exec_script("alter table road_shape add column b int"));
  }
  // The refused read yields nothing, the next one prepares the statement again and sees both
  // columns, and the third shows that it stays usable.
  EXPECT_EQ(read(), std::nullopt);
  EXPECT_EQ(read(), 2);
  EXPECT_EQ(read(), 2);
  // A single entry: the old plan was closed, not left beside the new one.
  EXPECT_EQ(prepared_on_server(*pool), "select * from road_shape");
}

}  // namespace
}  // namespace zizo::server::db
