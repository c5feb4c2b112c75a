/*
 * Sends function calls to the gateway and compares the status and body of its answers with exact
 * expected values. A table of cases covers how argument names from the body or the query pick a
 * function, what the schema cache leaves out, how results and database errors are written, and
 * what the grants allow. A second test makes a transaction fail at its commit. Both tests write to
 * public.gw_marks in the database of GatewayDb::shared(), so their closing checks depend on the
 * notes that table holds by then.
 */
#include "gateway_server.hpp"

#include <gtest/gtest.h>

namespace zizo::server::rest {
namespace {

using namespace test_support;

// One call and the answer it must get. signed_in decides whether a clinic member's token goes
// along, and so whether the grants are tried for a user or for an anonymous caller.
struct CallCase {
  std::string name;
  std::string method;
  std::string target;
  std::string body;
  bool signed_in;
  unsigned status;
  // Compared byte for byte, spacing included: errors come compact, while rows have a space after
  // colons and commas.
  std::string reply;
};

TEST(FunctionCalls, AnswersByTheCatalogueAndTheDatabase) {
  GatewayServer server;
  auto& db = GatewayDb::shared();
  auto org = db.clinic();
  auto user = user_token(db.member(org));
  // A call is matched by its set of argument names, and a set that fits no function gives 404 with
  // the names sorted: b and a are reported as f(a, b). A GET without a body takes its names from
  // the query, where the last x of x=1&x=2 wins and gives 2. A POST takes them from the body
  // alone, so gw_add?a=1 with {"b":2} is reported as gw_add(b).
  const CallCase cases[] = {
      {"array body", "POST", "/rest/v1/rpc/f", "[]", true, 400,
       R"({"code":"PGRST100","details":null,"hint":null,"message":"RPC arguments must be a JSON object"})"},
      {"whitespace body", "POST", "/rest/v1/rpc/f", "  ", true, 400,
       R"({"code":"PGRST100","details":null,"hint":null,"message":"body is not JSON: EOF while parsing a value at line 1 column 2"})"},
      {"names it lacks, sorted", "POST", "/rest/v1/rpc/f", R"({"b":1,"a":2})", true, 404,
       R"({"code":"PGRST202","details":null,"hint":null,"message":"Could not find the function public.f(a, b) in the schema cache"})"},
      {"no names given", "POST", "/rest/v1/rpc/f", "", true, 404,
       R"({"code":"PGRST202","details":null,"hint":null,"message":"Could not find the function public.f() in the schema cache"})"},
      {"query words are argument names", "GET", "/rest/v1/rpc/f?x=1&select=x", "", true, 404,
       R"({"code":"PGRST202","details":null,"hint":null,"message":"Could not find the function public.f(select, x) in the schema cache"})"},
      {"SECURITY DEFINER left out", "POST", "/rest/v1/rpc/get_my_org_id", "{}", true, 404,
       R"({"code":"PGRST202","details":null,"hint":null,"message":"Could not find the function public.get_my_org_id() in the schema cache"})"},
      {"test definer left out", "POST", "/rest/v1/rpc/gw_definer", "", true, 404,
       R"({"code":"PGRST202","details":null,"hint":null,"message":"Could not find the function public.gw_definer() in the schema cache"})"},
      {"trigger function left out", "POST", "/rest/v1/rpc/gw_trigger", "", true, 404,
       R"({"code":"PGRST202","details":null,"hint":null,"message":"Could not find the function public.gw_trigger() in the schema cache"})"},
      {"scalar, last of a repeated query name", "GET", "/rest/v1/rpc/f?x=1&x=2", "", true, 200, "2"},
      {"default left to the database", "POST", "/rest/v1/rpc/gw_add", R"({"a":1})", true, 200, "11"},
      {"GET takes a body", "GET", "/rest/v1/rpc/gw_add", R"({"a":1,"b":2})", true, 200, "3"},
      {"required argument missing", "POST", "/rest/v1/rpc/gw_add?a=1", R"({"b":2})", true, 404,
       R"({"code":"PGRST202","details":null,"hint":null,"message":"Could not find the function public.gw_add(b) in the schema cache"})"},
      {"set of rows", "POST", "/rest/v1/rpc/gw_rows", R"({"n":2})", true, 200,
       R"([{"i": 1, "sq": 1}, {"i": 2, "sq": 4}])"},
      {"no rows", "POST", "/rest/v1/rpc/gw_rows", R"({"n":0})", true, 200, "[]"},
      {"json, arrays, an empty array as null", "POST", "/rest/v1/rpc/gw_echo", R"({"j":{"k":[1]},"t":[]})", true, 200,
       R"({"j": {"k": [1]}, "t": null, "u": null})"},
      {"a text for a uuid", "POST", "/rest/v1/rpc/gw_echo", R"({"j":1,"t":["a"],"u":"nope"})", true, 400,
       R"({"code":"22P02","details":null,"hint":null,"message":"invalid input syntax for type uuid: \"nope\""})"},
      {"quoted names", "POST", "/rest/v1/rpc/we%22ird", R"({"it's":"ok"})", true, 200, R"("ok")"},
      {"void", "POST", "/rest/v1/rpc/gw_mark", R"({"note":"first"})", true, 204, ""},
      {"STABLE void still runs", "POST", "/rest/v1/rpc/gw_closed", "", true, 400,
       R"({"code":"P0001","details":null,"hint":null,"message":"closed today"})"},
      {"anonymous refused by the grants", "POST", "/rest/v1/rpc/gw_staff_only", "", false, 401,
       R"({"code":"42501","details":null,"hint":null,"message":"permission denied for function gw_staff_only"})"},
      {"signed-in may", "POST", "/rest/v1/rpc/gw_staff_only", "", true, 200, "1"},
  };
  for (const auto& c : cases) {
    // The empty value of bearer's own type gives both arms one type and sends no authorization
    // header.
    auto response = server.send(c.method, c.target, c.body, c.signed_in ? bearer(user) : decltype(bearer(user)){});
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(response.body, c.reply) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(testing::header(response, "content-type"), "application/json; charset=utf-8") << c.name;
    }
    if (c.status == 204) {
      EXPECT_EQ(testing::header(response, "content-type"), "") << c.name;
      EXPECT_FALSE(response.headers.get("content-length")) << c.name << ": a 204 carries no length";
    }
  }
  // A 204 says nothing about the work done, so the table is read back. string_agg joins the notes
  // of the whole table, so a second run of gw_mark or a note left by another test would show here
  // as a longer list.
  EXPECT_EQ(db.value("select string_agg(note, ',') from public.gw_marks"), "first");
}

TEST(FunctionCalls, AConflictFoundAtCommitIs409AndLeavesNothing) {
  GatewayServer server;
  auto& db = GatewayDb::shared();
  auto user = user_token(db.member(db.clinic()));
  // Asserted, because without a committed first row the second call would have nothing to collide
  // with.
  ASSERT_EQ(server.send("POST", "/rest/v1/rpc/gw_mark", R"({"note":"once"})", bearer(user)).status, 204u);
  // The key is checked only at commit, after the statement succeeded.
  auto again = server.send("POST", "/rest/v1/rpc/gw_mark", R"({"note":"once"})", bearer(user));
  EXPECT_EQ(again.status, 409u);
  EXPECT_EQ(
      again.body,
      R"({"code":"23505","details":"Key (note)=(once) already exists.","hint":null,"message":"duplicate key value violates unique constraint \"gw_marks_once\""})");
  // The count is limited to this note, as the table may also hold the one from the test above. One
  // row means that the second insert was rolled back.
  EXPECT_EQ(db.value("select count(*) from public.gw_marks where note = 'once'"), "1");
  // The connection serves the next caller without the last one's role.
  EXPECT_EQ(server.send("POST", "/rest/v1/rpc/gw_staff_only").status, 401u);
}

}  // namespace
}  // namespace zizo::server::rest
