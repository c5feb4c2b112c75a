/*
 * Sends built requests through a router to routes served by an `AuthArea` over a test database,
 * and checks the status, body and stored notes that come back. `auth_routes` puts small handlers
 * behind a gate type, `Anyone` or `ServiceRole`, and the tests call `handle` on the router
 * directly. The sign-up handler lets the request body choose its ending, so the same insert can
 * end in a commit, a refusal or a throw. The tests share one database, so those that compare its
 * notes clear it first.
 */
#include "edge_database.hpp"
#include "zizo/server/auth/area.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <span>
#include <stdexcept>

namespace zizo::server::auth {

// `email` is optional so that a body without it still decodes and the handler names the fault
// itself: `{}` ends in 400 `validation_failed`, while `{"email":5}` fails in decoding and ends in
// 422. `then` may be left out; it is then empty and picks no special ending.
struct SignUpBody {
  std::optional<std::string> email;
  std::string then;

  static constexpr std::string_view json_name = "SignUpBody";
  static constexpr std::array<std::string_view, 1> json_defaulted{"then"};
};
BOOST_DESCRIBE_STRUCT(SignUpBody, (), (email, then))

namespace {

using namespace edge::test_support;
using ::testing::HasSubstr;

// The row that the insert's returning clause gives back. The insert passes only the note, so
// `written_by` comes from the database and not from the handler.
struct Written {
  std::int64_t id = 0;
  std::string written_by;
};
BOOST_DESCRIBE_STRUCT(Written, (), (id, written_by))

// Written as an auth handler is: the service transaction, the body, the request.
std::expected<api::json::Value, HttpError> sign_up(db::Tx& tx, const SignUpBody& body, const http::Request&) {
  if (!body.email) return std::unexpected(HttpError(400, "validation_failed", "Email is required"));
  auto written = tx.one<Written>("insert into public.notes (note) values ($1) returning id, written_by", *body.email);
  if (!written) return std::unexpected(internal_error(written.error()));
  // Refuses after the insert has succeeded: the case "refused after writing" expects no note left,
  // so a returned error has to roll the transaction back.
  if (body.then == "refuse") return std::unexpected(HttpError(422, "weak_password", "Password is too short"));
  // The text of the exception must stay out of the answer, which is expected to say only "Server
  // error", and the insert before it must be undone.
  if (body.then == "throw") throw std::logic_error("sign-up broke near the secret salt");
  // A generic map: the writer puts its members in byte order.
  return api::json::Object{{"written_by", written->written_by}, {"user", *body.email}};
}

// A route that answers a finished response of its own.
std::expected<http::Response, HttpError> verify_link(db::Tx&, const edge::NoBody&, const http::Request& request) {
  http::Response moved{303, {}, {}};
  // The query is passed on as it stands after the question mark, so `?token=t1` becomes
  // `from=token=t1`.
  moved.headers.set("location", "https://clinic.example/welcome?from=" + std::string(request.query()));
  return moved;
}

// A route that reads its query as well as its body, and ends with 204.
std::expected<http::Response, HttpError> log_out(db::Tx&, const edge::WithQuery<api::json::Value>& request,
                                                 const http::Request&) {
  // The members are already percent-decoded here: `scope=lo%63al` is found as "local".
  auto scope = request.query.find("scope");
  if (scope == request.query.end()) return std::unexpected(HttpError(400, "no_scope", "Say which sessions"));
  if (scope->second != "local" || !request.body.find("reason"))
    return std::unexpected(HttpError(400, "odd", scope->second));
  return http::empty_response(204);
}

http::Router auth_routes(std::shared_ptr<db::Pool> pool) {
  // This area is a local, gone before the router handles its first request, so the served handlers
  // have to hold what they need of it themselves.
  const AuthArea auth(std::string(kSecret), std::move(pool));
  http::Router router;
  router.route("/auth/v1/logout", {"POST"}, auth.serve(auth_job<Anyone>(log_out)));
  router.route("/auth/v1/signup", {"POST"}, auth.serve(auth_job<Anyone>(sign_up)));
  // The same handler as the sign-up route behind another gate. `sign_up` has no 403 of its own, so
  // a 403 here comes from the gate.
  router.route("/auth/v1/admin/users", {"POST"}, auth.serve(auth_job<ServiceRole>(sign_up)));
  router.route("/auth/v1/verify", {"GET"}, auth.serve(auth_job<Anyone>(verify_link)));
  return router;
}

// A body that cannot be read is answered in plain text; an error from the handler, returned or
// thrown, is answered as JSON with `code`, `error_code` and `msg`.
TEST(AuthArea, TheRoadOfAnAuthRequest) {
  auto& db = EdgeDatabase::get();
  auto routes = auth_routes(db.pool);
  auto service = bearer("service_role");
  constexpr std::string_view kNotJsonType = "Expected request with `Content-Type: application/json`";
  struct Case {
    std::string name;
    http::Request request;
    std::uint16_t status;
    std::string body;
    std::string content_type;
    // The whole notes table after this request, not only what the request added.
    std::string kept;
  };
  const Case cases[] = {
      {"no content type", post("/auth/v1/signup", R"({"email":"a@b.ng"})", "", ""), 415, std::string(kNotJsonType),
       "text/plain; charset=utf-8", ""},
      {"text content type", post("/auth/v1/signup", R"({"email":"a@b.ng"})", "", "text/plain"), 415,
       std::string(kNotJsonType), "text/plain; charset=utf-8", ""},
      {"not JSON", post("/auth/v1/signup", "email=a@b.ng"), 400,
       "Failed to parse the request body as JSON: expected value at line 1 column 1", "text/plain; charset=utf-8", ""},
      {"another shape", post("/auth/v1/signup", R"({"email":5})"), 422,
       "Failed to deserialize the JSON body into the target type: invalid type: integer `5`, expected a string",
       "text/plain; charset=utf-8", ""},
      {"handler refuses", post("/auth/v1/signup", "{}"), 400,
       R"({"code":400,"error_code":"validation_failed","msg":"Email is required"})", "application/json", ""},
      {"refused after writing", post("/auth/v1/signup", R"({"email":"a@b.ng","then":"refuse"})"), 422,
       R"({"code":422,"error_code":"weak_password","msg":"Password is too short"})", "application/json", ""},
      // The stock client sends its own key as a bearer token; sign-up does not look at it.
      {"success as the service", post("/auth/v1/signup", R"({"email":"a@b.ng"})", "Bearer not-a-token"), 200,
       R"({"user":"a@b.ng","written_by":"service_role"})", "application/json", "a@b.ng by service_role for "},
      {"JSON media type with parameters",
       post("/auth/v1/signup", R"({"email":"c@d.ng"})", "", "Application/vnd.clinic+JSON; charset=utf-8"), 200,
       R"({"user":"c@d.ng","written_by":"service_role"})", "application/json",
       "a@b.ng by service_role for , c@d.ng by service_role for "},
      {"handler throws", post("/auth/v1/signup", R"({"email":"e@f.ng","then":"throw"})"), 500,
       R"({"code":500,"error_code":"ZIZO500","msg":"Server error"})", "application/json",
       "a@b.ng by service_role for , c@d.ng by service_role for "},
  };
  db.clear();
  for (const auto& c : cases) {
    auto response = routes.handle(c.request);
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(response.body, c.body) << c.name;
    EXPECT_EQ(response.headers.get("content-type"), c.content_type) << c.name;
    EXPECT_EQ(db.notes(), c.kept) << c.name;
  }
}

// A request and the answer it must get.
struct Exchange {
  std::string name;
  http::Request request;
  std::uint16_t status;
  std::string body;
};

void expect_answers(const http::Router& routes, std::span<const Exchange> exchanges) {
  for (const auto& c : exchanges) {
    auto response = routes.handle(c.request);
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(response.body, c.body) << c.name;
  }
}

TEST(AuthArea, TheQueryIsReadBeforeTheBody) {
  auto& db = EdgeDatabase::get();
  auto routes = auth_routes(db.pool);
  // The third request is wrong in its query, its content type and its JSON, and only the query's
  // fault is named. `%C3` decodes to the first byte of a two-byte UTF-8 sequence with nothing
  // after it. In the first request the member `x`, which has no value, does no harm.
  const Exchange cases[] = {
      {"query and body", post("/auth/v1/logout?scope=lo%63al&x", R"({"reason":"done"})"), 204, ""},
      {"no query", post("/auth/v1/logout", R"({"reason":"done"})"), 400,
       R"({"code":400,"error_code":"no_scope","msg":"Say which sessions"})"},
      {"query not text, body not JSON", post("/auth/v1/logout?scope=%C3", "{", "", "text/plain"), 400,
       "Failed to deserialize query string: a member is not UTF-8 text"},
      {"body not JSON", post("/auth/v1/logout?scope=local", "{"), 400,
       "Failed to parse the request body as JSON: EOF while parsing an object at line 1 column 1"},
  };
  expect_answers(routes, cases);
}

TEST(AuthArea, AdministrationNeedsAServiceToken) {
  auto& db = EdgeDatabase::get();
  auto routes = auth_routes(db.pool);
  constexpr std::string_view kNotAdmin = R"({"code":403,"error_code":"not_admin","msg":"User not allowed"})";
  const Exchange cases[] = {
      {"no token", post("/auth/v1/admin/users", R"({"email":"x@y.ng"})"), 403, std::string(kNotAdmin)},
      {"signed-in user", post("/auth/v1/admin/users", R"({"email":"x@y.ng"})", bearer("authenticated", "u")), 403,
       std::string(kNotAdmin)},
      {"refused token", post("/auth/v1/admin/users", R"({"email":"x@y.ng"})", "Bearer x.y.z"), 403,
       std::string(kNotAdmin)},
      // The body is read before the gate.
      {"bad body, no token", post("/auth/v1/admin/users", "{"), 400,
       "Failed to parse the request body as JSON: EOF while parsing an object at line 1 column 1"},
      {"service token", post("/auth/v1/admin/users", R"({"email":"x@y.ng"})", bearer("service_role")), 200,
       R"({"user":"x@y.ng","written_by":"service_role"})"},
  };
  db.clear();
  expect_answers(routes, cases);
  // Three refused requests carried a usable email, so a single note shows that the gate let none
  // of their inserts last.
  EXPECT_EQ(db.notes(), "x@y.ng by service_role for ");
}

TEST(AuthArea, AFinishedResponsePassesUnchanged) {
  auto& db = EdgeDatabase::get();
  http::Request request;
  request.method = "GET";
  request.target = "/auth/v1/verify?token=t1";
  auto response = auth_routes(db.pool).handle(request);
  EXPECT_EQ(response.status, 303);
  EXPECT_EQ(response.headers.get("location"), "https://clinic.example/welcome?from=token=t1");
  EXPECT_EQ(response.body, "");
}

TEST(AuthArea, ATransactionThatCannotOpenIsAServerError) {
  auto& db = EdgeDatabase::get();
  db.clear();
  // This pool can connect, but its role may not switch to `service_role`, so the failure comes
  // from opening the transaction and not from the insert.
  auto routes = auth_routes(db.outsider());
  http::Response response;
  auto log = captured_log([&] { response = routes.handle(post("/auth/v1/signup", R"({"email":"a@b.ng"})")); });
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, R"({"code":500,"error_code":"ZIZO500","msg":"Server error"})");
  // The cause is for the log alone; the client gets the same general answer as after a throw.
  EXPECT_THAT(log, HasSubstr("internal: permission denied to set role \"service_role\""));
  EXPECT_EQ(db.notes(), "");
}

}  // namespace
}  // namespace zizo::server::auth
