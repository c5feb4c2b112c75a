/*
 * Sends desk requests through routes served by a `DeskArea` and checks the answer, the log and the
 * notes left in the test database. A request is read first, may then be answered alone by its
 * work, and otherwise needs a signed-in caller before its transaction runs and commits. `add_note`
 * is the shared handler, whose `then` member picks how it ends. Other handlers and `NoteWork` try
 * round trips, work after the commit and the isolation level. The database and its unique key on
 * notes are shared, so tests clear the table first and take care over repeated texts.
 */
#include "edge_database.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/server/desk/area.hpp"
#include "zizo/testing/wire_trace.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zizo::server::desk {

// A desk request and answer as a desk family would declare them.
struct AddNote {
  // The only member a request must have; without it the answer is 500 with "missing field `note`".
  // An unknown member is refused as well, because of `json_deny_unknown`.
  std::string note;
  std::string then;  // what the handler does after its insert

  static constexpr std::string_view json_name = "AddNote";
  static constexpr bool json_deny_unknown = true;
  static constexpr std::array<std::string_view, 1> json_defaulted{"then"};
};
BOOST_DESCRIBE_STRUCT(AddNote, (), (note, then))

struct NoteAdded {
  // Both members are read back from the inserted row, so `sub` shows the caller as the database
  // saw it and not as the handler was told.
  std::int64_t id = 0;
  std::string sub;
};
BOOST_DESCRIBE_STRUCT(NoteAdded, (), (id, sub))

namespace {

using namespace edge::test_support;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kAddNote = "insert into public.notes (note) values ($1) returning id, sub";

// Written as a desk handler is: the transaction, the caller, the request.
std::expected<NoteAdded, ApiError> add_note(db::Tx& tx, const Caller&, const AddNote& request) {
  auto added = tx.one<NoteAdded>(kAddNote, request.note);
  if (!added) return std::unexpected(desk_internal_error(added.error()));
  // The insert has succeeded by now, so the 422 must also take the note back; the case for it
  // expects an empty table.
  if (request.then == "refuse") return std::unexpected(ApiError{ErrorCode::BadAmount, "That amount is not allowed."});
  if (request.then == "throw") throw std::runtime_error("handler broke near the secret ledger");
  if (request.then == "fail") {
    // Names a table that does not exist, so the statement fails inside an open transaction. The
    // database's message goes to the log, and the answer's `detail` stays null.
    auto broken = tx.query("select * from public.secret_ledger");
    if (!broken) return std::unexpected(desk_internal_error(broken.error()));
  }
  if (request.then == "repeat") {
    // Both inserts succeed; the deferred unique key refuses them at commit.
    auto again = tx.query(kAddNote, request.note);
    if (!again) return std::unexpected(desk_internal_error(again.error()));
  }
  return std::move(*added);
}

DeskArea desk_area(std::shared_ptr<db::Pool> pool) { return DeskArea(std::string(kSecret), std::move(pool)); }

http::Router desk_routes(std::shared_ptr<db::Pool> pool) {
  http::Router router;
  // The area is a temporary that ends with this statement, so the handler it serves has to keep
  // the secret and the pool alive by its own means.
  router.route("/api/v1/test", {"POST"}, desk_area(std::move(pool)).serve(desk_job(add_note)));
  return router;
}

TEST(DeskArea, TheRoadOfADeskRequest) {
  auto& db = EdgeDatabase::get();
  auto routes = desk_routes(db.pool);
  auto desk = bearer("authenticated", "user-1");
  struct Case {
    std::string name;
    http::Request request;
    std::uint16_t status;
    // Left empty for the success case, whose answer holds an id that the database chose.
    std::string body;      // exact, or empty to check only `kept`
    std::string kept;      // the notes table afterwards
    std::string log = "";  // a line the request logs
  };
  const Case cases[] = {
      // The body is read before the token is looked at, and its fault named.
      {"body not JSON, no token", post("/api/v1/test", "<note>a</note>"), 500,
       R"({"code":"Internal","detail":"expected value at line 1 column 1"})", ""},
      {"unknown member", post("/api/v1/test", R"({"note":"a","extra":1})", desk), 500,
       R"({"code":"Internal","detail":"unknown field `extra`, expected `note` or `then`"})", ""},
      {"member missing", post("/api/v1/test", R"({"then":""})", desk), 500,
       R"({"code":"Internal","detail":"missing field `note`"})", ""},
      {"no token", post("/api/v1/test", R"({"note":"a"})"), 401, R"({"code":"SignedOut","detail":null})", ""},
      {"service token", post("/api/v1/test", R"({"note":"a"})", bearer("service_role", "user-1")), 401,
       R"({"code":"SignedOut","detail":null})", ""},
      {"no sub", post("/api/v1/test", R"({"note":"a"})", bearer("authenticated")), 401,
       R"({"code":"SignedOut","detail":null})", ""},
      {"handler refuses after writing", post("/api/v1/test", R"({"note":"a","then":"refuse"})", desk), 422,
       R"({"code":"BadAmount","detail":"That amount is not allowed."})", ""},
      {"success commits as the caller", post("/api/v1/test", R"({"note":"kept"})", desk), 200, "",
       "kept by authenticated for user-1"},
      {"handler's database failure", post("/api/v1/test", R"({"note":"b","then":"fail"})", desk), 500,
       R"({"code":"Internal","detail":null})", "kept by authenticated for user-1",
       R"(desk: relation "public.secret_ledger" does not exist)"},
      {"handler throws", post("/api/v1/test", R"({"note":"c","then":"throw"})", desk), 500,
       R"({"code":"Internal","detail":null})", "kept by authenticated for user-1",
       "internal: POST /api/v1/test threw: handler broke near the secret ledger"},
      {"commit refused", post("/api/v1/test", R"({"note":"d","then":"repeat"})", desk), 500,
       R"({"code":"Internal","detail":null})", "kept by authenticated for user-1",
       R"(desk: duplicate key value violates unique constraint "notes_once")"},
  };
  // Cleared once for the whole table of cases, so `kept` carries over: after the one success, the
  // later failures still expect "kept by authenticated for user-1" and nothing of their own notes
  // b, c and d.
  db.clear();
  for (const auto& c : cases) {
    http::Response response;
    // The log is captured for one request at a time, so a line left by an earlier case cannot
    // satisfy a later one.
    auto log = captured_log([&] { response = routes.handle(c.request); });
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(response.headers.get("content-type"), "application/json") << c.name;
    if (!c.body.empty()) {
      EXPECT_EQ(response.body, c.body) << c.name;
    }
    EXPECT_EQ(db.notes(), c.kept) << c.name;
    if (!c.log.empty()) {
      EXPECT_THAT(log, HasSubstr(c.log)) << c.name;
    }
    // Both the missing table's name and the thrown message contain this word, so the check would
    // catch either of them leaking into an answer.
    EXPECT_THAT(response.body, Not(HasSubstr("secret"))) << c.name;
  }
}

TEST(DeskArea, TheAnswerIsWrittenByTheJsonToolkit) {
  auto& db = EdgeDatabase::get();
  db.clear();
  auto response = desk_routes(db.pool).handle(post("/api/v1/test", R"({"note":"x"})", bearer("authenticated", "u-9")));
  ASSERT_EQ(response.status, 200) << response.body;
  // The id is matched by pattern because it depends on the rows inserted before.
  EXPECT_THAT(response.body, ::testing::MatchesRegex(R"(\{"id":[0-9]+,"sub":"u-9"\})"));
}

// The settings ride with the handler's first statement, so the handler meets
// their failure first: the answer is the one for a transaction that could not
// begin, whatever the handler made of it.
std::expected<NoteAdded, ApiError> careless(db::Tx& tx, const Caller&, const AddNote&) {
  (void)tx.query("select 1");
  // Claims success although its statement failed. The test still expects 500, so the road must
  // notice the failed opening by itself and not rely on the handler's result.
  return NoteAdded{};
}

TEST(DeskArea, ATransactionThatCannotOpenIsInternalAndLogged) {
  auto& db = EdgeDatabase::get();
  db.clear();
  // Runs once with a handler that returns the database error and once with one that ignores it;
  // the answer and the log line must be the same.
  for (bool handler_cares : {true, false}) {
    http::Router routes;
    if (handler_cares) {
      routes = desk_routes(db.outsider());
    } else {
      routes.route("/api/v1/test", {"POST"}, desk_area(db.outsider()).serve(desk_job(careless)));
    }
    http::Response response;
    auto log = captured_log(
        [&] { response = routes.handle(post("/api/v1/test", R"({"note":"x"})", bearer("authenticated", "u"))); });
    EXPECT_EQ(response.status, 500) << handler_cares;
    EXPECT_EQ(response.body, R"({"code":"Internal","detail":null})") << handler_cares;
    EXPECT_THAT(log, HasSubstr("desk: permission denied to set role \"authenticated\"")) << handler_cares;
    EXPECT_EQ(db.notes(), "") << handler_cares;
  }
}

struct NoteCount {
  std::int64_t notes = 0;
};
BOOST_DESCRIBE_STRUCT(NoteCount, (), (notes))

constexpr std::string_view kCountNotes =
    "select count(*) as notes from public.notes where sub = current_setting('request.jwt.claim.sub')";

// Leaves the commit to the road, which sends it after the handler returns. That makes a second
// round trip: one for BEGIN, the settings and the read, one for COMMIT.
std::expected<NoteCount, ApiError> count_then_commit(db::Tx& tx, const Caller&, const edge::NoBody&) {
  auto counted = tx.one<NoteCount>(kCountNotes);
  if (!counted) return std::unexpected(desk_internal_error(counted.error()));
  return *counted;
}

// Sends COMMIT along with the read, so one round trip is enough. The row is taken out of the
// result afterwards, when the transaction is already over, so this suits only a handler's last
// statement.
std::expected<NoteCount, ApiError> count_with_commit(db::Tx& tx, const Caller&, const edge::NoBody&) {
  auto result = tx.query_and_commit(kCountNotes);
  if (!result) return std::unexpected(desk_internal_error(result.error()));
  auto counted = result->one<NoteCount>();
  if (!counted) return std::unexpected(desk_internal_error(counted.error()));
  return *counted;
}

// A desk read on the wire: BEGIN, the caller's settings and the read in one
// round trip, and COMMIT with it when the handler sends its last statement so.
TEST(DeskArea, AOneStatementReadCostsOneRoundTrip) {
  auto& db = EdgeDatabase::get();
  db.clear();
  // With a single connection in the pool, the one that is traced below is also the one that serves
  // the requests.
  auto pool = db::Pool::open(server::test_support::api_conninfo(db.name), {.max_connections = 1});
  ASSERT_TRUE(pool);
  const auto desk = desk_area(*pool);
  std::optional<testing::WireTrace> trace;
  {
    // The lease is held only inside this block. Kept any longer, it would hold the pool's only
    // connection and leave none for the requests.
    auto lease = (*pool)->acquire();
    trace.emplace((*lease)->native());
  }
  struct Case {
    std::string name;
    http::Handler handler;
    int round_trips;
  };
  const Case cases[] = {
      {"commit by the road", desk.serve(desk_job(count_then_commit)), 2},
      {"last statement with COMMIT", desk.serve(desk_job(count_with_commit)), 1},
  };
  for (const auto& c : cases) {
    http::Router routes;
    routes.route("/api/v1/count", {"POST"}, c.handler);
    // The second request goes over the same connection, so the expected cost must hold for a
    // repeat as well as for the first use.
    for (int request = 0; request < 2; ++request) {
      auto response = routes.handle(post("/api/v1/count", "", bearer("authenticated", "u-7")));
      EXPECT_EQ(response.status, 200) << c.name << ": " << response.body;
      EXPECT_EQ(response.body, R"({"notes":0})") << c.name;
      // Taken after each request, so the counts are those of that request alone: four statements
      // both times, not eight after the second.
      auto said = trace->take();
      EXPECT_EQ(said.round_trips, c.round_trips) << c.name;
      // The number of statements is the same for both handlers; only the way they are grouped into
      // round trips differs.
      EXPECT_EQ(said.statements, 4) << c.name << ": BEGIN, the settings, the read, COMMIT";
    }
  }
  trace.reset();
}

// Work left for after the commit runs once the transaction has committed and
// its connection is back in the pool, and never after a rollback.
TEST(DeskArea, WorkAfterTheCommitRunsOnlyOnceCommitted) {
  auto& db = EdgeDatabase::get();
  db.clear();
  std::vector<std::string> ran;
  auto pool = db.pool;
  auto handler = [&](db::Tx& tx, const Caller& caller,
                     const AddNote& request) -> std::expected<edge::AfterCommit<NoteAdded>, ApiError> {
    auto added = add_note(tx, caller, request);
    if (!added) return std::unexpected(added.error());
    // The note is copied into the closure because the work runs after the handler has returned,
    // when its `request` reference may no longer be valid. `ran` and `pool` are locals of the test
    // and outlive the call, so references to them will do.
    return edge::AfterCommit<NoteAdded>{*added, [&, note = request.note] {
                                          if (note == "late") throw std::runtime_error("the late work broke");
                                          // Fewer idle connections than the pool's size means that
                                          // one is still out. The entry would then read "kept with
                                          // a connection lent" and fail the comparison below,
                                          // which is how the test sees that the connection went
                                          // back first.
                                          bool lent = pool->idle_count() < pool->size();
                                          ran.push_back(note + (lent ? " with a connection lent" : ""));
                                        }};
  };
  http::Router routes;
  routes.route("/api/v1/test", {"POST"}, desk_area(db.pool).serve(desk_job(handler)));
  auto desk = bearer("authenticated", "user-1");

  auto kept = routes.handle(post("/api/v1/test", R"({"note":"kept"})", desk));
  EXPECT_EQ(kept.status, 200);
  EXPECT_THAT(kept.body, ::testing::MatchesRegex(R"(\{"id":[0-9]+,"sub":"user-1"\})"));
  // The handler returns an error here, so no work is handed over at all; the next request does
  // hand work over, and then its commit is refused.
  EXPECT_EQ(routes.handle(post("/api/v1/test", R"({"note":"a","then":"refuse"})", desk)).status, 422);
  http::Response refused_at_commit;
  captured_log(
      [&] { refused_at_commit = routes.handle(post("/api/v1/test", R"({"note":"b","then":"repeat"})", desk)); });
  EXPECT_EQ(refused_at_commit.status, 500);
  // Neither "a" nor "b" is listed: the first was rolled back by the handler's refusal, the second
  // by the unique key at commit.
  EXPECT_EQ(ran, std::vector<std::string>{"kept"});
  EXPECT_EQ(db.notes(), "kept by authenticated for user-1");

  // The late work's failure is its own: the committed answer still goes out.
  http::Response late;
  auto log = captured_log([&] { late = routes.handle(post("/api/v1/test", R"({"note":"late"})", desk)); });
  EXPECT_EQ(late.status, 200);
  EXPECT_THAT(log, HasSubstr("internal: POST /api/v1/test threw: the late work broke"));
  // The late note is stored although its work threw, because the commit came before the work.
  EXPECT_EQ(db.notes(), "kept by authenticated for user-1, late by authenticated for user-1");
}

struct Isolation {
  std::string level;
};
BOOST_DESCRIBE_STRUCT(Isolation, (), (level))

// A job with a work of its own, as the desk's query and command have: it
// answers some requests alone, before any caller is looked at, and says
// whether its transaction reads in one snapshot.
class NoteWork final : public edge::Work<Caller, ApiError> {
 public:
  explicit NoteWork(AddNote request) : request_(std::move(request)) {}

  // Has three outcomes: a finished response, a refusal, or `nullopt` to go on to the caller check
  // and `run`. It gets no transaction, so whatever it answers is decided from the request alone.
  std::optional<std::expected<http::Response, ApiError>> alone(const http::Request&) override {
    if (request_.then == "early") return http::json_response(200, R"({"id":0,"sub":"nobody"})");
    if (request_.then == "early refusal") return std::unexpected(ApiError{ErrorCode::PortalSessionOver, std::nullopt});
    return std::nullopt;
  }

  // "snapshot" matches no branch of `add_note`, so there it is a plain insert and affects only the
  // kind of transaction.
  bool one_snapshot() const override { return request_.then == "snapshot"; }

  std::expected<void, ApiError> run(db::Tx& tx, const Caller& caller, const http::Request&) override {
    if (auto added = add_note(tx, caller, request_); !added) return std::unexpected(added.error());
    // Asks the database which isolation level is in force, so the test sees the transaction that
    // was really opened and not just what `one_snapshot` asked for.
    auto read = tx.one<Isolation>("select current_setting('transaction_isolation') as level");
    if (!read) return std::unexpected(desk_internal_error(read.error()));
    level_ = read->level;
    return {};
  }

  // Gets no transaction, so what it needs from the database has to be left in `level_` by `run`
  // beforehand.
  std::expected<http::Response, ApiError> answer(const http::Request&) override {
    return http::json_response(200, api::json::to_json(Isolation{level_}));
  }

 private:
  AddNote request_;
  std::string level_;
};

http::Router note_work_routes(std::shared_ptr<db::Pool> pool) {
  edge::Job<Caller, ApiError> job =
      [](const http::Request& request) -> std::expected<std::unique_ptr<edge::Work<Caller, ApiError>>, http::Response> {
    // Reading comes first, and its failure is already a finished response. That is why a body
    // without `note` is answered 500 even when its `then` is "early".
    auto read = desk_read<AddNote>(request);
    if (!read) return std::unexpected(std::move(read.error()));
    // A new work is made for each request, so `request_` and `level_` are not shared between
    // requests.
    return std::make_unique<NoteWork>(std::move(*read));
  };
  http::Router routes;
  routes.route("/api/v1/test", {"POST"}, desk_area(std::move(pool)).serve(std::move(job)));
  return routes;
}

// A work may answer some requests before any caller is looked at; the rest go
// on the usual road.
TEST(DeskArea, AnswersAloneComeBeforeTheCaller) {
  auto& db = EdgeDatabase::get();
  db.clear();
  auto routes = note_work_routes(db.pool);
  // None of these requests carries a token. The first two are answered all the same, and the
  // third, which `alone` passes on, stops at the caller check with 401.
  const struct {
    http::Request request;
    std::uint16_t status;
    std::string body;
  } cases[] = {
      {post("/api/v1/test", R"({"note":"a","then":"early"})"), 200, R"({"id":0,"sub":"nobody"})"},
      {post("/api/v1/test", R"({"note":"a","then":"early refusal"})"), 422,
       R"({"code":"PortalSessionOver","detail":null})"},
      {post("/api/v1/test", R"({"note":"a"})"), 401, R"({"code":"SignedOut","detail":null})"},
      {post("/api/v1/test", R"({"then":"early"})"), 500, R"({"code":"Internal","detail":"missing field `note`"})"},
  };
  for (const auto& c : cases) {
    auto response = routes.handle(c.request);
    EXPECT_EQ(response.status, c.status) << c.request.body;
    EXPECT_EQ(response.body, c.body) << c.request.body;
  }
  EXPECT_EQ(db.notes(), "");
}

// The road opens the transaction a work asks for: one snapshot for a work
// whose reads must agree with each other, the usual one otherwise.
TEST(DeskArea, AWorkSaysWhetherItReadsInOneSnapshot) {
  auto& db = EdgeDatabase::get();
  db.clear();
  auto routes = note_work_routes(db.pool);
  auto desk = bearer("authenticated", "user-1");
  // `level` serves both as the expected answer and as the note's text. The table is cleared only
  // once, so the two texts must differ or the unique key would refuse the second commit.
  for (const auto& [then, level] : {std::pair{"", "read committed"}, std::pair{"snapshot", "repeatable read"}}) {
    auto response =
        routes.handle(post("/api/v1/test", fmt::format(R"({{"note":"{}","then":"{}"}})", level, then), desk));
    EXPECT_EQ(response.status, 200) << then << ": " << response.body;
    EXPECT_EQ(response.body, fmt::format(R"({{"level":"{}"}})", level)) << then;
  }
}

// Where the context counts requests, each signed-in caller's request counts
// once under its subject; a refused caller is not counted.
TEST(DeskArea, CountsSignedInCallersWhereAsked) {
  auto& db = EdgeDatabase::get();
  db.clear();
  // Shared between the area, which counts, and the test, which reads the counts afterwards.
  auto counter = std::make_shared<ClinicRequestCounter>();
  http::Router routes;
  routes.route("/api/v1/test", {"POST"}, DeskArea(std::string(kSecret), db.pool, counter).serve(desk_job(add_note)));
  routes.route("/api/v1/uncounted", {"POST"}, desk_area(db.pool).serve(desk_job(add_note)));
  constexpr std::string_view kUser = "0192f5d4-6c1e-7a3b-9f00-1c2d3e4f5a6b";
  auto desk = bearer("authenticated", kUser);
  routes.handle(post("/api/v1/test", R"({"note":"one"})", desk));
  routes.handle(post("/api/v1/test", R"({"note":"one"})", desk));  // refused at commit, still answered
  routes.handle(post("/api/v1/test", R"({"note":"two"})", bearer("service_role", kUser)));
  // The token is for a signed-in user, but its subject is not a UUID, and the counts below have no
  // entry for it.
  routes.handle(post("/api/v1/test", R"({"note":"three"})", bearer("authenticated", "not-a-uuid")));
  // Goes to a route whose area was built without the counter, so the same user's request adds
  // nothing to the total.
  routes.handle(post("/api/v1/uncounted", R"({"note":"four"})", desk));
  // Of five requests only the first two count, which gives 2 for `kUser`. The second counts
  // although its commit is refused, so counting does not depend on how the transaction ends.
  EXPECT_EQ(counter->counts(CounterTable::Desk), (ClinicRequestCounter::Counts{{std::string(kUser), 2}}));
  EXPECT_TRUE(counter->counts(CounterTable::Sync).empty());
}

}  // namespace
}  // namespace zizo::server::desk
