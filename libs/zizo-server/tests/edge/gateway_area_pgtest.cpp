/*
 * Sends requests through a router and checks the status, the JSON body and the rows left in
 * public.notes. GatewayArea and gateway_job wrap two small handlers, one inserting a note and one
 * counting them, so a request passes the caller check, the body parse, the handler and the commit
 * in turn. The tests share one database through EdgeDatabase::get(), so a test that looks at the
 * rows clears the table first. A second pool, whose login cannot take the request roles, separates
 * what happens before a transaction opens from what needs one.
 */
#include "edge_database.hpp"
#include "zizo/server/rest/area.hpp"
#include "zizo/server/rest/routes.hpp"
#include "zizo/server/state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace zizo::server::rest {
namespace {

using namespace edge::test_support;
using ::testing::HasSubstr;

// The member name does two jobs: it matches the column alias in count_notes, and it is the key in
// the answer {"n":2}. Renaming it means changing both.
struct Count {
  std::int64_t n = 0;
};
BOOST_DESCRIBE_STRUCT(Count, (), (n))

// Written as a gateway handler is: the transaction, the caller, the body and
// the request, whose query says what to do after the insert.
std::expected<http::Response, HttpError> insert_note(db::Tx& tx, const Caller&, const api::json::Value& row,
                                                     const http::Request& request) {
  // A missing note and a note that is not a string, such as {"note":5}, both leave text null and
  // get the same 400.
  const auto* note = row.find("note");
  const auto* text = note ? note->get_if<std::string>() : nullptr;
  if (!text) return std::unexpected(HttpError(400, "PGRST204", "Could not find the note column"));
  // A duplicate note passes here, because notes_once is deferred; its 409 can only come from the
  // commit.
  if (auto written = tx.query("insert into public.notes (note) values ($1)", *text); !written)
    return std::unexpected(internal_error(written.error()));
  // The row is already inserted at this point, so returning an error must undo it. The case
  // "refused after writing" checks this by expecting an empty table.
  if (request.query() == "then=refuse") {
    HttpError refused(400, "P0001", "notes are closed");
    refused.hint = "try tomorrow";
    return std::unexpected(refused);
  }
  // The message names a table so that the test can tell the thrown text from the answer, which
  // must be only "Server error".
  if (request.query() == "then=throw") throw std::runtime_error("gateway broke near the secret table");
  http::Response created{201, {}, {}};
  created.headers.set("content-range", "*/1");
  return created;
}

// Taking NoBody lets a GET without a body through, while insert_note, which takes a JSON value,
// has an empty body refused with 400.
std::expected<Count, HttpError> count_notes(db::Tx& tx, const Caller&, const edge::NoBody&, const http::Request&) {
  auto counted = tx.one<Count>("select count(*) as n from public.notes");
  if (!counted) return std::unexpected(internal_error(counted.error()));
  return *counted;
}

http::Router gateway_routes(std::shared_ptr<db::Pool> pool) {
  // The area is a local that ends with this function, so the handlers stored in the router must
  // hold the pool and the secret themselves.
  const GatewayArea gateway(std::string(kSecret), std::move(pool));
  http::Router router;
  router.route("/rest/v1/notes", {"POST"}, gateway.serve(gateway_job(insert_note)));
  router.route("/rest/v1/notes", {"GET"}, gateway.serve(gateway_job(count_notes)));
  return router;
}

TEST(GatewayArea, TheRoadOfAGatewayRequest) {
  auto& db = EdgeDatabase::get();
  auto routes = gateway_routes(db.pool);
  auto user = bearer("authenticated", "u-1");
  // Signed with the same secret and carrying the same role as the user token; it differs in having
  // zizo_help and no sub, and is refused with 401.
  api::json::Object help_claims{{"role", "authenticated"}, {"zizo_help", "h-1"}, {"exp", tokens::unix_now() + 600}};
  auto support = "Bearer " + *tokens::sign_jwt(edge::test_support::kSecret, help_claims);
  struct Case {
    std::string name;
    http::Request request;
    std::uint16_t status;
    std::string body;
    std::string kept;
  };
  // The order matters, because rows build up from case to case: "mine" must be stored once before
  // the second "mine" can collide at commit. Each kept value is the whole table after that
  // request, not just what the request added.
  const Case cases[] = {
      // The caller is found before the body is read.
      {"refused token, bad body", post("/rest/v1/notes", "{", "Bearer x.y.z"), 401,
       R"({"code":"PGRST301","details":null,"hint":null,"message":"JWT expired"})", ""},
      {"support session", post("/rest/v1/notes", R"({"note":"a"})", support), 401,
       R"({"code":"PGRST301","details":null,"hint":null,"message":"JWT role is not allowed"})", ""},
      {"not JSON", post("/rest/v1/notes", "note=a", user), 400,
       R"({"code":"PGRST100","details":null,"hint":null,"message":"body is not JSON: expected ident at line 1 column 2"})",
       ""},
      {"empty body", post("/rest/v1/notes", "", user), 400,
       R"({"code":"PGRST100","details":null,"hint":null,"message":"body is not JSON: EOF while parsing a value at line 1 column 0"})",
       ""},
      {"refused after writing", post("/rest/v1/notes?then=refuse", R"({"note":"a"})", user), 400,
       R"({"code":"P0001","details":null,"hint":"try tomorrow","message":"notes are closed"})", ""},
      // The content type is not read, and no token is the anonymous caller.
      {"anonymous write", post("/rest/v1/notes", R"({"note":"anon"})", "", "text/plain"), 201, "", "anon by anon for "},
      {"signed-in write", post("/rest/v1/notes", R"({"note":"mine"})", user), 201, "",
       "anon by anon for , mine by authenticated for u-1"},
      // The key is checked at commit, after the handler succeeded.
      {"refused at commit", post("/rest/v1/notes", R"({"note":"mine"})", user), 409,
       R"({"code":"23505","details":"Key (note)=(mine) already exists.","hint":null,"message":"duplicate key value violates unique constraint \"notes_once\""})",
       "anon by anon for , mine by authenticated for u-1"},
      {"handler throws", post("/rest/v1/notes?then=throw", R"({"note":"b"})", user), 500,
       R"({"code":"ZIZO500","details":null,"hint":null,"message":"Server error"})",
       "anon by anon for , mine by authenticated for u-1"},
  };
  db.clear();
  for (const auto& c : cases) {
    auto response = routes.handle(c.request);
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(response.body, c.body) << c.name;
    EXPECT_EQ(db.notes(), c.kept) << c.name;
  }
  // Sent without a token, so it counts as anon, which the schema lets select. The two rows are
  // "anon" and the first "mine"; the refused, colliding and throwing requests added none.
  http::Request count;
  count.method = "GET";
  count.target = "/rest/v1/notes";
  auto counted = routes.handle(count);
  EXPECT_EQ(counted.status, 200);
  EXPECT_EQ(counted.body, R"({"n":2})");
}

TEST(GatewayArea, ATransactionThatCannotOpenIsAServerError) {
  auto& db = EdgeDatabase::get();
  db.clear();
  auto routes = gateway_routes(db.outsider());
  http::Response response;
  // The request has no token, so the role that cannot be set is anon, and that is the name the log
  // line must hold. The reason reaches the log only, while the body stays general.
  auto log = captured_log([&] { response = routes.handle(post("/rest/v1/notes", R"({"note":"a"})")); });
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, R"({"code":"ZIZO500","details":null,"hint":null,"message":"Server error"})");
  EXPECT_THAT(log, HasSubstr("internal: permission denied to set role \"anon\""));
  EXPECT_EQ(db.notes(), "");
}

// The server's own gateway routes on a pool that can open no transaction: what
// a request says (its body, its query string) is refused as such, so it was
// read before any connection was asked for.
TEST(GatewayArea, WhatARequestSaysIsReadBeforeItsTransaction) {
  auto& db = EdgeDatabase::get();
  auto state = std::make_shared<AppState>();
  state->signing_secret = std::string(kSecret);
  // With this pool a request that got as far as its transaction would be answered 500, as in the
  // test above, so a 400 shows it stopped earlier.
  state->pool = db.outsider();
  auto routes = rest::routes(state);
  auto user = bearer("authenticated", "u-1");
  http::Request sideways;
  sideways.method = "GET";
  sideways.target = "/rest/v1/notes?order=note.sideways";
  sideways.headers.add("authorization", user);
  struct Case {
    std::string name;
    http::Request request;
    std::string code;
  };
  // "{" is broken JSON, "sideways" is refused as an order, and [1] is valid JSON but an array
  // where a function's arguments are expected.
  const Case cases[] = {
      {"a table's body", post("/rest/v1/notes", "{", user), "PGRST100"},
      {"a table's query", sideways, "PGRST100"},
      {"a function's arguments", post("/rest/v1/rpc/note_count", "[1]", user), "PGRST100"},
  };
  for (const auto& c : cases) {
    http::Response response;
    auto log = captured_log([&] { response = routes.handle(c.request); });
    EXPECT_EQ(response.status, 400) << c.name << ": " << response.body;
    EXPECT_THAT(response.body, HasSubstr(c.code)) << c.name;
    // The failed role change would be logged, so its absence shows that no transaction was tried,
    // even one whose error was later hidden behind a 400.
    EXPECT_THAT(log, ::testing::Not(HasSubstr("permission denied"))) << c.name;
  }
}

}  // namespace
}  // namespace zizo::server::rest
