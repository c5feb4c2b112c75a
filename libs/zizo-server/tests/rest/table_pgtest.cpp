// Table reads and writes over loopback HTTP as a hosted-backend client sends
// them, on tables related the awkward ways: a two-column key, a table that
// refers to itself and two keys between one pair of tables.

#include "gateway_server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zizo::server::rest {
namespace {

using namespace test_support;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Row g of t has the name n followed by g, x as g % 5 and rank as 30 - g, so row 7 is n7 with x 2
// and rank 23. t is granted to service_role alone, which lets the tests see a refusal by grants.
// gw_people is granted to anon as well, but its policy names just authenticated and service_role,
// so an anonymous read is allowed and finds nothing. Box 3 has no home shelf, which gives one
// embed a null.
constexpr std::string_view kTables = R"sql(
  create table public.t (id int primary key, name text, x int, data jsonb);
  insert into public.t select g, 'n' || g, g % 5, jsonb_build_object('rank', 30 - g) from generate_series(1, 25) g;
  revoke all on public.t from public, anon, authenticated;
  grant select, insert, update, delete on public.t to service_role;

  create table public.gw_people (id int primary key, name text not null,
                                 manager_id int references public.gw_people (id));
  insert into public.gw_people values (1, 'Ada', null), (2, 'Bo', 1), (3, 'Cy', 1);
  alter table public.gw_people enable row level security;
  create policy gw_people_staff on public.gw_people for all to authenticated, service_role
    using (true) with check (true);
  grant select, insert, update, delete on public.gw_people to anon, authenticated, service_role;

  create table public.gw_shelves (site text, code int, label text, primary key (site, code));
  insert into public.gw_shelves values ('A', 1, 'top'), ('A', 2, 'low'), ('B', 1, 'back');
  create table public.gw_boxes (id int primary key, site text, code int, home_site text, home_code int,
    constraint gw_boxes_shelf foreign key (site, code) references public.gw_shelves,
    constraint gw_boxes_home foreign key (home_site, home_code) references public.gw_shelves);
  insert into public.gw_boxes values (1, 'A', 1, 'B', 1), (2, 'A', 1, 'A', 2), (3, 'A', 2, null, null);
  grant select, insert, update, delete on public.gw_shelves, public.gw_boxes to authenticated, service_role;

  create table public.gw_defaults (id serial primary key, note text default 'default');
  grant select, insert on public.gw_defaults to service_role;
  grant usage on sequence public.gw_defaults_id_seq to service_role;

  create table public.gw_docs (id int primary key, words tsvector, tags int[], span int4range);
  insert into public.gw_docs values (1, to_tsvector('english', 'red apple pie'), '{1,2}', '[0,4)'),
                                    (2, to_tsvector('english', 'apple red'), '{3}', '[10,20)'),
                                    (3, to_tsvector('english', 'green 3'), '{}', '[5,6)');
  grant select on public.gw_docs to service_role;
)sql";

// Built on the first call and kept for the rest of the process, so the tests of this file share
// one database and see the rows others leave behind. A test that writes to t has to remove its
// rows again, because others read t by id and count.
GatewayDb& tables_db() {
  static std::unique_ptr<GatewayDb> db = GatewayDb::made("gateway_tables", kTables);
  return *db;
}

// One request and its full answer. The token is not part of it: check receives it separately, so
// one table of cases can run under several callers.
struct TableCase {
  std::string name;
  std::string method;
  std::string target;
  std::string body;
  Headers headers;
  unsigned status;
  std::string reply;
  // First and last row position, then the total: 20-24/25 is rows 21 to 25 of 25. A star replaces
  // the range when no row is returned or the request writes, and the total when no count was asked
  // for. It is compared for statuses below 300 only.
  std::string content_range;
};

// Builds the error body in the member order the gateway uses, with empty details written as null.
// The texts are pasted in without escaping, so a caller writes a quote inside a message as \"
// itself, as in the bad limit case. Doubled braces are fmt's way to print one.
std::string error(std::string_view code, std::string_view message, std::string_view details = {}) {
  const auto quoted = [](std::string_view text) {
    return text.empty() ? std::string("null") : "\"" + std::string(text) + "\"";
  };
  return fmt::format(R"({{"code":"{}","details":{},"hint":null,"message":"{}"}})", code, quoted(details), message);
}

// Sends one case and compares its answer. An empty token leaves the authorization header out,
// which is how an anonymous request is made.
void check(GatewayServer& server, const std::string& token, const TableCase& c) {
  auto headers = c.headers;
  if (!token.empty()) headers.emplace_back("authorization", "Bearer " + token);
  auto response = server.send(c.method, c.target, c.body, headers);
  EXPECT_EQ(response.status, c.status) << c.name;
  EXPECT_EQ(response.body, c.reply) << c.name;
  // Error answers are judged by status and body alone. A 204 falls under this check too, so table
  // writes that return nothing must still name the JSON type, unlike a void function call.
  if (c.status < 300) {
    EXPECT_EQ(testing::header(response, "content-type"), "application/json; charset=utf-8") << c.name;
    EXPECT_EQ(testing::header(response, "content-range"), c.content_range) << c.name;
  }
}

// Asks for the total after the slash of Content-Range; without it the total is a star.
const Headers kCount{{"Prefer", "count=exact"}};
// Asks for one bare object in place of a list, which turns any other number of rows into a 406.
const Headers kObject{{"Accept", "application/vnd.pgrst.object+json"}};

// Walks t through reads, refusals and writes. Ordering by data->>rank compares text: ids 19 to 25
// have the ranks 11 down to 5, and descending as text 9 and 8 come before 11, so ids 21 and 22
// lead. For the case with in, or and not, ids 1 to 4 lose 2 by its id and 3 by its x of 3, leaving
// 1 and 4.
TEST(TableEndpoint, ReadsRefusalsAndWritesOfAServiceOnlyTable) {
  auto& db = tables_db();
  // Serves the database of this file; a server made without an argument would not be given these
  // tables.
  GatewayServer server(db);
  const auto service = token({{"role", "service_role"}});
  const auto user = user_token(db.member(db.clinic()));
  const std::string no_token;
  // The writes build on each other, so their order matters. Row 100 comes first, then 101 and 102;
  // the merge renames 101 and adds 103, the ignored 101 adds nothing, and 104 is written without
  // its name because columns lists id and x. That makes five rows from 100 up, the number the
  // counted delete reports. A new write case in between must keep that count in step.
  const TableCase cases[] = {
      {"a page with the total", "GET", "/rest/v1/t?select=id&order=id.asc&offset=20&limit=10", "", kCount, 200,
       R"([{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}])", "20-24/25"},
      {"a page without it",
       "GET",
       "/rest/v1/t?select=id&order=id.asc&offset=20&limit=10",
       "",
       {},
       200,
       R"([{"id": 21}, {"id": 22}, {"id": 23}, {"id": 24}, {"id": 25}])",
       "20-24/*"},
      {"planned counts exactly too",
       "GET",
       "/rest/v1/t?select=id&x=eq.0&order=id.desc&limit=2",
       "",
       {{"Prefer", "count=planned"}},
       200,
       R"([{"id": 25}, {"id": 20}])",
       "0-1/5"},
      {"no row wanted as an object", "GET", "/rest/v1/t?id=eq.999", "", kObject, 406,
       error("PGRST116", "JSON object requested, multiple (or no) rows returned", "The result contains 0 rows"), ""},
      {"one row as an object, keys sorted", "GET", "/rest/v1/t?id=eq.7&select=zz:name,data,id", "", kObject, 200,
       R"({"data":{"rank":23},"id":7,"zz":"n7"})", "0-0/*"},
      {"nothing matches", "GET", "/rest/v1/t?id=gt.100", "", kCount, 200, "[]", "*/0"},
      {"a negative limit reads nothing", "GET", "/rest/v1/t?limit=-3", "", {}, 200, "[]", "*/*"},
      {"ordered by a JSON member",
       "GET",
       "/rest/v1/t?select=id&order=data->>rank.desc&limit=2&id=gte.19",
       "",
       {},
       200,
       R"([{"id": 21}, {"id": 22}])",
       "0-1/*"},
      {"in, or and not",
       "GET",
       "/rest/v1/t?select=id&id=in.(1,2,3,4)&not.or=(id.eq.2,x.eq.3)&order=id",
       "",
       {},
       200,
       R"([{"id": 1}, {"id": 4}])",
       "0-1/*"},
      {"a value is never SQL", "GET", "/rest/v1/t?name=eq.%27%29%3B%20drop%20table%20t%3B--", "", {}, 200, "[]", "*/*"},
      {"a quoted name is a name",
       "GET",
       "/rest/v1/t?select=%22id%22",
       "",
       {},
       400,
       error("PGRST100", R"(bad column \"\"id\"\")"),
       ""},
      {"HEAD has no body", "HEAD", "/rest/v1/t?id=lt.3", "", kCount, 200, "", "0-1/2"},
      {"unknown table",
       "GET",
       "/rest/v1/nosuch",
       "",
       {},
       404,
       error("PGRST205", "Could not find the table 'public.nosuch' in the schema cache"),
       ""},
      {"unknown table, unsupported method",
       "PUT",
       "/rest/v1/nosuch",
       "",
       {},
       404,
       error("PGRST205", "Could not find the table 'public.nosuch' in the schema cache"),
       ""},
      {"bad limit", "GET", "/rest/v1/t?limit=abc", "", {}, 400, error("PGRST100", R"(bad limit \"abc\")"), ""},
      {"unknown column",
       "GET",
       "/rest/v1/t?nosuch=eq.1",
       "",
       {},
       400,
       error("42703", "column t.nosuch does not exist"),
       ""},
      {"a value the column cannot read",
       "GET",
       "/rest/v1/t?id=eq.x",
       "",
       {},
       400,
       error("22P02", R"(invalid input syntax for type integer: \"x\")"),
       ""},
      {"insert answered as an object",
       "POST",
       "/rest/v1/t",
       R"({"id":100,"name":"A"})",
       {{"Prefer", "return=representation"}, {"Accept", "application/vnd.pgrst.object+json"}},
       201,
       R"({"data":null,"id":100,"name":"A","x":null})",
       "*/*"},
      {"the same key again",
       "POST",
       "/rest/v1/t",
       R"({"id":100,"name":"A"})",
       {},
       409,
       error("23505", R"(duplicate key value violates unique constraint \"t_pkey\")", "Key (id)=(100) already exists."),
       ""},
      {"a column the table lacks",
       "POST",
       "/rest/v1/t",
       R"({"nosuch":1})",
       {},
       400,
       error("PGRST204", "Could not find the 'nosuch' column of 't' in the schema cache"),
       ""},
      {"body not JSON", "POST", "/rest/v1/t", "", {}, 400, "", ""},
      {"unsupported method", "PUT", "/rest/v1/t", "", {}, 405, error("PGRST117", "Unsupported HTTP method"), ""},
      {"rows of an array, a missing member as null",
       "POST",
       "/rest/v1/t?select=id,x",
       R"([{"id":101,"x":1},{"id":102}])",
       {{"Prefer", "return=representation"}},
       201,
       R"([{"x": 1, "id": 101}, {"x": null, "id": 102}])",
       "*/*"},
      {"merge keeps the key, updates the rest",
       "POST",
       "/rest/v1/t?select=id,name",
       R"([{"id":101,"name":"merged"},{"id":103,"name":"new"}])",
       {{"Prefer", "resolution=merge-duplicates,return=representation"}},
       201,
       R"([{"id": 101, "name": "merged"}, {"id": 103, "name": "new"}])",
       "*/*"},
      {"ignore leaves the row",
       "POST",
       "/rest/v1/t?select=id,name",
       R"([{"id":101,"name":"ignored"}])",
       {{"Prefer", "resolution=ignore-duplicates, return=representation"}},
       201,
       "[]",
       "*/*"},
      {"a conflict target the table lacks",
       "POST",
       "/rest/v1/t?on_conflict=nosuch",
       R"({"id":101})",
       {{"Prefer", "resolution=ignore-duplicates"}},
       400,
       error("42703", "column t.nosuch does not exist"),
       ""},
      {"columns restrict what is written, filters do not",
       "POST",
       "/rest/v1/t?columns=id,x&id=eq.1",
       R"({"id":104,"name":"dropped","x":4})",
       {},
       201,
       "",
       "*/*"},
      {"patch of the matching rows",
       "PATCH",
       "/rest/v1/t?id=eq.103&select=id,name",
       R"({"name":"patched"})",
       {{"Prefer", "return=representation"}},
       200,
       R"([{"id": 103, "name": "patched"}])",
       "*/*"},
      {"patch of nothing", "PATCH", "/rest/v1/t?id=eq.1", "{}", {}, 204, "", ""},
      {"two rows changed, one wanted",
       "PATCH",
       "/rest/v1/t?id=in.(101,102)",
       R"({"x":9,"data":{"a":1}})",
       {{"Prefer", "return=representation"}, {"Accept", "application/vnd.pgrst.object"}},
       406,
       error("PGRST116", "JSON object requested, multiple (or no) rows returned", "The result contains 2 rows"),
       ""},
      {"delete counted", "DELETE", "/rest/v1/t?id=gte.100", "", kCount, 204, "", "*/5"},
      {"no token", "GET", "/rest/v1/t", "", {}, 401, error("42501", "permission denied for table t"), ""},
      {"a signed-in user", "GET", "/rest/v1/t", "", {}, 403, error("42501", "permission denied for table t"), ""},
      {"a signed-in user may not write",
       "POST",
       "/rest/v1/t",
       R"({"id":200})",
       {},
       403,
       error("42501", "permission denied for table t"),
       ""},
  };
  for (const auto& c : cases) {
    // The caller is chosen by the case's name, so renaming a case can change its token. Names that
    // begin with "a signed-in" use the member, "no token" sends none, and the others use the
    // service role.
    const auto& who = c.name == "no token" ? no_token : c.name.starts_with("a signed-in") ? user : service;
    // The end of this message is the JSON parser's own wording, so the fixed beginning is searched
    // for and the case skips the exact comparison in check.
    if (c.name == "body not JSON") {
      auto response = server.send(c.method, c.target, c.body, {{"authorization", "Bearer " + who}});
      EXPECT_EQ(response.status, 400u);
      EXPECT_NE(response.body.find(R"("message":"body is not JSON: )"), std::string::npos) << response.body;
      continue;
    }
    check(server, who, c);
  }
  // Back to the 25 rows of the setup: the added rows are deleted, the refused insert of 200 left
  // nothing, and the table survived the value that spells out a drop.
  EXPECT_EQ(db.value("select count(*) from public.t"), "25");
  // 25 % 5 is 0, so the patches with their filters did not reach this row.
  EXPECT_EQ(db.value("select x::text from public.t where id = 25"), "0");
}

// Each object of a body is one row, whatever it names; a list of none is no
// row, and a body of anything else is no row either.
TEST(TableEndpoint, EveryObjectOfTheBodyIsOneRow) {
  // gw_defaults suits this test because both of its columns have defaults, which makes an empty
  // object a complete row.
  auto& db = tables_db();
  GatewayServer server(db);
  const auto service = token({{"role", "service_role"}});
  // Shared by the four refusals: a number, a text, null, and a list in which one element is not an
  // object.
  const std::string kNotRows = error("PGRST102", "rows to insert must be a JSON object or an array of objects");
  // Ignoring duplicates does not fold the two empty objects into one: they get different ids from
  // the sequence, so nothing conflicts and the count is 2.
  const TableCase cases[] = {
      {"an empty list", "POST", "/rest/v1/gw_defaults", "[]", kCount, 201, "", "*/0"},
      {"two empty objects", "POST", "/rest/v1/gw_defaults", "[{},{}]", kCount, 201, "", "*/2"},
      {"one empty object", "POST", "/rest/v1/gw_defaults", "{}", kCount, 201, "", "*/1"},
      {"two empty objects merged",
       "POST",
       "/rest/v1/gw_defaults",
       "[{},{}]",
       {{"Prefer", "resolution=ignore-duplicates,count=exact"}},
       201,
       "",
       "*/2"},
      {"a number", "POST", "/rest/v1/gw_defaults", "5", {}, 400, kNotRows, ""},
      {"a text", "POST", "/rest/v1/gw_defaults", R"("row")", {}, 400, kNotRows, ""},
      {"null", "POST", "/rest/v1/gw_defaults", "null", {}, 400, kNotRows, ""},
      {"a list with a number", "POST", "/rest/v1/gw_defaults", "[{},1]", {}, 400, kNotRows, ""},
  };
  for (const auto& c : cases) check(server, service, c);
  // 0 + 2 + 1 + 2 rows from the accepted bodies make 5. The list with a number added none, so its
  // valid first object was not inserted on its own.
  EXPECT_EQ(db.value("select count(*) || ' ' || min(note) from public.gw_defaults"), "5 default");
}

// A tsvector column is searched as it is stored, and commas inside the braces
// and brackets of array and range values belong to the value, also inside
// and=() and or=().
TEST(TableEndpoint, TextSearchAndArrayAndRangeValuesReadAsTheyAreWritten) {
  // Document 1 reads red apple and document 2 apple red, so the phrase finds just the first, while
  // the plain word finds both. Searching for 3 must find document 3, which contains it as a word;
  // a search over the vector's text form would also hit document 1, where pie stands at position
  // 3.
  auto& db = tables_db();
  GatewayServer server(db);
  const auto service = token({{"role", "service_role"}});
  // In the or case tags holding 3 finds document 2 and the overlap with [0,2) finds document 1; of
  // the two closing parentheses there the first ends the range and the second the list. In the and
  // case tags {2,3} overlap documents 1 and 2, but (8,12] meets just [10,20), which leaves
  // document 2.
  const TableCase cases[] = {
      {"a phrase in a tsvector",
       "GET",
       "/rest/v1/gw_docs?select=id&words=phfts.red%20apple",
       "",
       {},
       200,
       R"([{"id": 1}])",
       "0-0/*"},
      {"a word, not a position",
       "GET",
       "/rest/v1/gw_docs?select=id&words=fts.3",
       "",
       {},
       200,
       R"([{"id": 3}])",
       "0-0/*"},
      {"plain words",
       "GET",
       "/rest/v1/gw_docs?select=id&words=plfts.apple&order=id",
       "",
       {},
       200,
       R"([{"id": 1}, {"id": 2}])",
       "0-1/*"},
      {"an array and a half-open range in or",
       "GET",
       "/rest/v1/gw_docs?select=id&or=(tags.cs.%7B3%7D,span.ov.%5B0,2))&order=id",
       "",
       {},
       200,
       R"([{"id": 1}, {"id": 2}])",
       "0-1/*"},
      {"an array and a closed range in and",
       "GET",
       "/rest/v1/gw_docs?select=id&and=(tags.ov.%7B2,3%7D,span.ov.(8,12%5D)",
       "",
       {},
       200,
       R"([{"id": 2}])",
       "0-0/*"},
  };
  for (const auto& c : cases) check(server, service, c);
}

// A HEAD is answered as its GET without the body: the length it names is the
// length of the body the GET sends, or, where the GET is refused for the
// number of rows an object asks for, none.
TEST(TableEndpoint, AHeadNamesTheLengthOfItsGetsBody) {
  auto& db = tables_db();
  GatewayServer server(db);
  const auto service = token({{"role", "service_role"}});
  // A request sent twice, as GET and as HEAD, with the same headers, so that differences come from
  // the method alone.
  struct HeadCase {
    std::string target;
    Headers headers;
    // Set where the GET gives 406 because an object was asked for and two rows match; the HEAD
    // still answers 200.
    bool refused_as_get;
  };
  const HeadCase cases[] = {
      {"/rest/v1/t?id=lt.3", kCount, false},
      {"/rest/v1/t?select=id,name,data&order=id&limit=5", {}, false},
      {"/rest/v1/t?id=eq.7", kObject, false},
      {"/rest/v1/t?id=lt.3", kObject, true},
  };
  for (const auto& c : cases) {
    auto headers = c.headers;
    headers.emplace_back("authorization", "Bearer " + service);
    // The GET goes first as the yardstick; neither request changes t, so both see the same rows.
    const auto get = server.send("GET", c.target, "", headers);
    const auto head = server.send("HEAD", c.target, "", headers);
    EXPECT_EQ(head.status, 200) << c.target;
    EXPECT_EQ(head.body, "") << c.target;
    // The GET's body would be an error here, not the rows, so the HEAD has no length to promise
    // and must leave the header out.
    if (c.refused_as_get) {
      EXPECT_EQ(get.status, 406) << c.target;
      EXPECT_FALSE(head.headers.get("content-length")) << c.target;
    } else {
      EXPECT_EQ(get.status, 200) << c.target;
      // Makes sure that the length compared next belongs to a real body and is not a zero that an
      // empty answer would give as well.
      EXPECT_GT(get.body.size(), 0u) << c.target;
      // The length is that of the body the GET actually sent, counted in bytes, though the HEAD
      // itself sends none.
      EXPECT_EQ(testing::header(head, "content-length"), std::to_string(get.body.size())) << c.target;
      EXPECT_EQ(testing::header(head, "content-range"), testing::header(get, "content-range")) << c.target;
    }
  }
}

// Follows keys in both directions. A row that holds the key embeds one object or null, and a row
// that is referred to embeds a list, empty when nothing matches. gw_people could be read either
// way since it refers to itself; it is read towards the manager, so Bo and Cy show Ada and Ada
// shows null.
TEST(TableEndpoint, EmbedsFollowTheForeignKeys) {
  auto& db = tables_db();
  GatewayServer server(db);
  // A signed-in member is used in place of the service role, so these embeds also pass through the
  // grants and, for gw_people, the row policy.
  const auto user = user_token(db.member(db.clinic()));
  // Shelf (A, 1) holds boxes 1 and 2; the embed's own filter, descending order and limit of 1
  // leave box 2. Shelf (A, 2) holds box 3, which id below 3 removes, yet the shelf stays with an
  // empty list. With !inner such a shelf is dropped: by home key, box 1 belongs to (B, 1) and box
  // 2 to (A, 2), so id from 2 up keeps low alone, and the total counts 1.
  const TableCase cases[] = {
      {"a table that refers to itself reads to-one",
       "GET",
       "/rest/v1/gw_people?select=name,boss:gw_people(name)&order=id",
       "",
       {},
       200,
       R"([{"boss": null, "name": "Ada"}, {"boss": {"name": "Ada"}, "name": "Bo"}, {"boss": {"name": "Ada"}, "name": "Cy"}])",
       "0-2/*"},
      {"through the key's column",
       "GET",
       "/rest/v1/gw_people?select=name,manager_id(name)&id=eq.2",
       "",
       {},
       200,
       R"([{"name": "Bo", "manager_id": {"name": "Ada"}}])",
       "0-0/*"},
      {"two keys to one table, chosen by name",
       "GET",
       "/rest/v1/gw_boxes?select=id,on:gw_shelves!gw_boxes_shelf(label),home:gw_shelves!gw_boxes_home(label)&order=id",
       "",
       {},
       200,
       R"([{"id": 1, "on": {"label": "top"}, "home": {"label": "back"}}, {"id": 2, "on": {"label": "top"}, "home": {"label": "low"}}, {"id": 3, "on": {"label": "low"}, "home": null}])",
       "0-2/*"},
      {"to-many over a two-column key, with its own filter, order and limit",
       "GET",
       "/rest/v1/gw_shelves?select=label,boxes:gw_boxes!gw_boxes_shelf(id)&boxes.order=id.desc&boxes.limit=1"
       "&boxes.id=lt.3&order=site,code",
       "",
       {},
       200,
       R"([{"boxes": [{"id": 2}], "label": "top"}, {"boxes": [], "label": "low"}, {"boxes": [], "label": "back"}])",
       "0-2/*"},
      {"an inner embed keeps only rows that have one", "GET",
       "/rest/v1/gw_shelves?select=label,gw_boxes!gw_boxes_home!inner(id)&gw_boxes.id=gte.2", "", kCount, 200,
       R"([{"label": "low", "gw_boxes": [{"id": 2}]}])", "0-0/1"},
      {"no key between them",
       "GET",
       "/rest/v1/gw_people?select=gw_shelves(label)",
       "",
       {},
       400,
       error("PGRST200", "Could not find a relationship between 'gw_people' and 'gw_shelves' in the schema cache"),
       ""},
      {"a two-column key merged",
       "POST",
       "/rest/v1/gw_shelves?select=label",
       R"([{"site":"A","code":1,"label":"top shelf"},{"site":"C","code":1,"label":"new"}])",
       {{"Prefer", "resolution=merge-duplicates,return=representation"}},
       201,
       R"([{"label": "top shelf"}, {"label": "new"}])",
       "*/*"},
      {"every written column in the key: merge does nothing",
       "POST",
       "/rest/v1/gw_shelves?on_conflict=site,code",
       R"({"site":"A","code":1})",
       {{"Prefer", "resolution=merge-duplicates,count=exact"}},
       201,
       "",
       "*/0"},
  };
  for (const auto& c : cases) check(server, user, c);
  // Ordered by site and code, which gives (A, 1), (A, 2), (B, 1) and the new (C, 1). The first
  // label is still the merged one, so the last merge, which named nothing but the key, changed no
  // row.
  EXPECT_EQ(db.value("select string_agg(label, ',' order by site, code) from public.gw_shelves"),
            "top shelf,low,back,new");
  // anon holds the select grant on this table, so the request is not refused as it is on t; row
  // level security then filters out the three people.
  auto anonymous = server.send("GET", "/rest/v1/gw_people");
  EXPECT_EQ(anonymous.status, 200u) << "the policies admit no anonymous row";
  EXPECT_EQ(anonymous.body, "[]");
}

}  // namespace
}  // namespace zizo::server::rest
