// The table endpoint's request language against a small catalogue: what each
// query key becomes in SQL, which values are bound in which order, and the
// exact refusal of what does not parse or resolve.

#include "zizo/server/rest/filter.hpp"
#include "zizo/server/rest/order.hpp"
#include "zizo/server/rest/select.hpp"
#include "zizo/server/rest/single_object.hpp"
#include "zizo/server/rest/table_request.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zizo::server::rest {
namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// The three tables form a chain: visits points at patients and items points at visits, with no key
// directly between patients and items. Embedding visits from patients therefore yields many rows,
// while embedding patients from visits yields one. visits has no "name" column, and the
// unknown-column case inside an embed relies on that.
schema::SchemaCache catalogue() {
  schema::SchemaCache s;
  // The type strings matter because the expected SQL repeats them as casts: a filter on "age"
  // gives $1::integer. "full name" contains a space to show that such a name is accepted and
  // quoted, and "words" is already a tsvector, so a full-text filter on it must not wrap it in
  // to_tsvector.
  s.tables["patients"] = {{{"id", "bigint"},
                           {"name", "text"},
                           {"age", "integer"},
                           {"a", "integer"},
                           {"b", "integer"},
                           {"c", "integer"},
                           {"x", "integer"},
                           {"data", "jsonb"},
                           {"tags", "text[]"},
                           {"full name", "text"},
                           {"created_at", "timestamp with time zone"},
                           {"amount", "numeric(10,2)"},
                           {"words", "tsvector"}},
                          {"id"}};
  s.tables["visits"] = {
      {{"id", "bigint"}, {"patient_id", "bigint"}, {"status", "text"}, {"created_at", "timestamp with time zone"}},
      {"id"}};
  s.tables["items"] = {{{"id", "bigint"}, {"visit_id", "bigint"}, {"name", "text"}}, {"id"}};
  // An entry reads as constraint name, referencing table and its columns, then referenced table
  // and its columns. The embed tests use the constraint names and the referencing columns as
  // alternative ways to pick a relationship, so renaming either here changes what those tests can
  // resolve.
  s.foreign_keys = {{"visits_patient_id_fkey", "visits", {"patient_id"}, "patients", {"id"}},
                    {"items_visit_id_fkey", "items", {"visit_id"}, "visits", {"id"}}};
  return s;
}

// Flattens a refusal to one line so that it fits the string side of Outcome and compares with a
// plain literal. The details are left out here; the single-object test appends them itself.
std::string error_text(const HttpError& e) { return fmt::format("{} {} {}", e.status, e.code, e.message); }

// Text and values are compared together, because a placeholder $n means the nth entry of params.
// Two values bound in the wrong order would leave the SQL text identical and show up only in this
// list.
struct Built {
  std::string sql;
  std::vector<BindValue> params;
  bool operator==(const Built&) const = default;
};
// GoogleTest finds this by argument-dependent lookup and uses it when an expectation fails. Text
// values appear in square brackets and lists in braces joined with "|", so a list of one element
// can be told from a plain string. std::get throws on another alternative, so a new kind of
// BindValue would need its own branch.
void PrintTo(const Built& b, std::ostream* out) {
  *out << b.sql << " |";
  for (const auto& p : b.params) {
    if (const auto* text = std::get_if<std::string>(&p))
      *out << " [" << *text << "]";
    else
      *out << " {" << fmt::format("{}", fmt::join(std::get<TextList>(p), "|")) << "}";
  }
}

// A built statement piece, or the refusal as "status code message".
using Outcome = std::variant<Built, std::string>;

// The query members as the endpoint reads them, then what `build` makes of the
// parsed request on the table patients.
template <class Build>
Outcome outcome(const schema::SchemaCache& schema, const Members& members, Build build) {
  // A syntax refusal arrives as bare text and is given its status and code by parse_error, which
  // is why these cases read "400 PGRST100 ...". The build step is then skipped. Refusals from the
  // build step, such as an unknown column, already carry their own status and code.
  auto request = parse_table_query(members);
  if (!request) return error_text(parse_error(request.error()));
  // The builder starts with no bound values, so the first placeholder in the expected SQL is $1.
  SqlBuilder builder{schema, {}, 0};
  auto sql = build(builder, *request);
  if (!sql) return error_text(sql.error());
  // The values are read after build has run, since rendering is what fills them.
  return Built{*sql, builder.params};
}

// Renders the conditions on patients itself, which are kept under the empty path. A filter such as
// visits.status is filed under "visits" and does not appear here, so that case expects empty SQL.
// Several filters are joined with "and", as in a=eq.1 with a=lt.9, which bind $1 and $2 in request
// order.
Outcome where_of(const schema::SchemaCache& schema, const Members& members) {
  return outcome(schema, members, [](SqlBuilder& b, const TableRequest& r) -> std::expected<std::string, HttpError> {
    auto filters = r.maps.filters.find("");
    if (filters == r.maps.filters.end()) return "";
    auto conditions = render_filters(b, "patients", "_t", filters->second);
    if (!conditions) return std::unexpected(conditions.error());
    return fmt::format("{}", fmt::join(*conditions, " and "));
  });
}

Built sql(std::string text, std::vector<BindValue> params = {}) { return Built{std::move(text), std::move(params)}; }

// The query is a list of pairs rather than a map because keys may repeat and their order decides
// the placeholder numbers.
struct Case {
  Members query;
  Outcome expected;
};

TEST(RequestLanguage, SplitsAtTopLevelCommas) {
  // Commas inside quotes or brackets do not split, and an opener may be closed by a bracket of
  // another kind, so the range [0,4) stays whole. A closer without an opener stops later splits:
  // "a),b,c" is one piece. A bracket inside quotes does not count. One empty last piece is
  // dropped, so "a," gives one piece and "," gives one empty piece, while an empty piece in the
  // middle is kept. Spaces are not trimmed.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a"}},
      {",", {""}},
      {R"(a,"b,c",d)", {"a", R"("b,c")", "d"}},
      {R"("a\",b",c)", {R"("a\",b")", "c"}},
      {"f(a,b),c", {"f(a,b)", "c"}},
      {"a),b,c", {"a),b,c"}},
      {"a.cs.{1,2},b.ov.[0,4),c.ov.(1,2],d", {"a.cs.{1,2}", "b.ov.[0,4)", "c.ov.(1,2]", "d"}},
      {R"(a.eq."{",b)", {R"(a.eq."{")", "b"}},
      {" a , b", {" a ", " b"}},
  };
  for (const auto& [text, pieces] : cases) EXPECT_EQ(split_top_level(text), pieces) << text;
}

TEST(RequestLanguage, ReadsValuesAndInLists) {
  const std::pair<std::string, std::string> unquoted[] = {
      {R"("Ann")", "Ann"}, {R"("a\"b")", R"(a"b)"}, {R"("a\\b")", R"(a\b)"}, {R"(")", R"(")"},
      {R"("")", ""},       {R"(x")", R"(x")"},      {"plain", "plain"},
  };
  for (const auto& [text, value] : unquoted) EXPECT_EQ(unquote_filter_value(text), value) << text;
  using List = std::expected<std::vector<std::string>, std::string>;
  // The list text needs both parentheses, so a single "(" is refused. "()" is an empty list rather
  // than a list with one empty string, and spaces after a comma belong to the value.
  const std::pair<std::string, List> lists[] = {
      {"(1,2,3)", std::vector<std::string>{"1", "2", "3"}},
      {R"(("a,b",c))", std::vector<std::string>{"a,b", "c"}},
      {"(a, b)", std::vector<std::string>{"a", " b"}},
      {"()", std::vector<std::string>{}},
      {"1,2", std::unexpected(R"(list needs parentheses: "1,2")")},
      {"(", std::unexpected(R"(list needs parentheses: "(")")},
  };
  for (const auto& [text, list] : lists) EXPECT_EQ(parse_in_list(text), list) << text;
}

TEST(RequestLanguage, ReadsColumnPaths) {
  using Path = std::expected<ColumnPath, std::string>;
  // The flag on a step is true for ->> (take as text) and false for -> (take as JSON). Outer
  // whitespace is trimmed, including the wide space U+3000, but a space within the name is kept.
  // Dots, colons and letters outside ASCII are refused in a column name. A JSON key may be quoted
  // to hold a space, yet must not be empty even then.
  const std::pair<std::string, Path> cases[] = {
      {"name", ColumnPath{"name", {}}},
      {" full name\u3000", ColumnPath{"full name", {}}},
      {"data->'lab'->>value", ColumnPath{"data", {{false, "lab"}, {true, "value"}}}},
      {"data->>'a b'", ColumnPath{"data", {{true, "a b"}}}},
      {"a.b", std::unexpected(R"(bad column "a.b")")},
      {"a:b", std::unexpected(R"(bad column "a:b")")},
      {"", std::unexpected(R"(bad column "")")},
      {"n\u00e4me", std::unexpected("bad column \"n\u00e4me\"")},
      {"data->>a.b", std::unexpected(R"(bad JSON key in "data->>a.b")")},
      {"data->", std::unexpected(R"(bad JSON key in "data->")")},
      {"data->''", std::unexpected(R"(bad JSON key in "data->''")")},
  };
  for (const auto& [text, path] : cases) EXPECT_EQ(parse_column_path(text), path) << text;
}

// Values never enter the SQL text: they are bound and, for most operators, cast to the type the
// catalogue gives the column. The words after "is" are the exception; they are written into the
// SQL, so they must match a fixed lower-case spelling and "NULL" is refused.
TEST(RequestLanguage, FiltersBecomeConditionsWithBoundValues) {
  const auto schema = catalogue();
  // Quotes around a value stay in a plain filter but are stripped inside a logic group, where they
  // protect commas. An "in" list is one bound array whatever its length. For
  // or=(a.eq.1,and(b.gt.2,c.is.null)) the values 1 and 2 become $1 and $2, and the null test binds
  // nothing. An empty group is "true". Within a group "not" follows the column, so not.age.eq.5
  // looks for a column called "not". The column is resolved before the operator is checked, hence
  // the refusal for nosuch=zz.1 names the column.
  const Case cases[] = {
      {{{"age", "gte.18"}}, sql(R"("_t"."age" >= $1::integer)", {"18"})},
      {{{"name", R"(eq."Ann")"}}, sql(R"("_t"."name" = $1::text)", {R"("Ann")"})},
      {{{"or", R"((name.eq."Ann"))"}}, sql(R"(("_t"."name" = $1::text))", {"Ann"})},
      {{{"id", "in.(1,2,3)"}}, sql(R"("_t"."id" = any($1::bigint[]))", {TextList{"1", "2", "3"}})},
      {{{"id", "in.()"}}, sql(R"("_t"."id" = any($1::bigint[]))", {TextList{}})},
      {{{"id", "in.1,2"}}, R"(400 PGRST100 list needs parentheses: "1,2")"},
      {{{"tags", R"(in.("a,b",c))"}}, sql(R"("_t"."tags" = any($1::text[][]))", {TextList{"a,b", "c"}})},
      {{{"name", "in.(a, b)"}}, sql(R"("_t"."name" = any($1::text[]))", {TextList{"a", " b"}})},
      {{{"x", "is.NULL"}}, R"(400 PGRST100 bad "is" value: NULL)"},
      {{{"x", "is.not_null"}}, sql(R"("_t"."x" is not null)")},
      {{{"x", "not.is.unknown"}}, sql(R"(not ("_t"."x" is unknown))")},
      {{{"name", "like.A*"}}, sql(R"("_t"."name"::text like $1)", {"A%"})},
      {{{"name", "ilike.50%"}}, sql(R"("_t"."name"::text ilike $1)", {"50%"})},
      {{{"name", "imatch.^a"}}, sql(R"("_t"."name"::text ~* $1)", {"^a"})},
      {{{"tags", "cs.{a,b}"}}, sql(R"("_t"."tags" @> $1::text[])", {"{a,b}"})},
      {{{"name", "wfts.cat dog"}}, sql(R"(to_tsvector("_t"."name"::text) @@ websearch_to_tsquery($1))", {"cat dog"})},
      {{{"words", "phfts.cat dog"}}, sql(R"("_t"."words" @@ phraseto_tsquery($1))", {"cat dog"})},
      {{{"name", "fts(english).word"}}, R"x(400 PGRST100 unknown operator "fts(english)")x"},
      {{{"name", "EQ.x"}}, R"(400 PGRST100 unknown operator "EQ")"},
      {{{"x", "not.eq.1"}}, sql(R"(not ("_t"."x" = $1::integer))", {"1"})},
      {{{"x", "not.eq"}}, R"(400 PGRST100 bad filter "eq")"},
      {{{"name", "John"}}, R"(400 PGRST100 bad filter "John")"},
      {{{"x", "eq."}}, sql(R"("_t"."x" = $1::integer)", {""})},
      {{{"or", "()"}}, sql("true")},
      {{{"not.or", "()"}}, sql("not true")},
      {{{"or", "(tags.cs.{a,b},tags.ov.{c})"}},
       sql(R"(("_t"."tags" @> $1::text[] or "_t"."tags" && $2::text[]))", {"{a,b}", "{c}"})},
      {{{"and", "(x.ov.[0,4),x.not.ov.(1,2])"}},
       sql(R"(("_t"."x" && $1::integer and not ("_t"."x" && $2::integer)))", {"[0,4)", "(1,2]"})},
      {{{"or", "(a.eq.1,and(b.gt.2,c.is.null))"}},
       sql(R"(("_t"."a" = $1::integer or ("_t"."b" > $2::integer and "_t"."c" is null)))", {"1", "2"})},
      {{{"not.or", "(a.eq.1,b.eq.2)"}}, sql(R"(not ("_t"."a" = $1::integer or "_t"."b" = $2::integer))", {"1", "2"})},
      {{{"and", "(a.not.eq.5,not.or(b.eq.1))"}},
       sql(R"((not ("_t"."a" = $1::integer) and not ("_t"."b" = $2::integer)))", {"5", "1"})},
      {{{"or", "(not.age.eq.5)"}}, "400 42703 column patients.not does not exist"},
      {{{"or", "( and(a.eq.1))"}}, R"(400 PGRST100 bad column "and(a")"},
      {{{"or", "(a.eq.1"}}, R"(400 PGRST100 logic filter needs parentheses: "(a.eq.1")"},
      {{{"or", "(a)"}}, R"(400 PGRST100 bad filter "a")"},
      {{{"data->x->>y", "eq.1"}}, sql(R"((("_t"."data"->'x')->>'y') = $1::text)", {"1"})},
      {{{"data->>'a b'", "eq.1"}}, sql(R"(("_t"."data"->>'a b') = $1::text)", {"1"})},
      {{{"data->>a.b", "eq.1"}}, R"(400 PGRST100 bad JSON key in "data->>a.b")"},
      {{{"nosuch", "zz.1"}}, "400 42703 column patients.nosuch does not exist"},
      {{{"name", "eq.');drop table patients;--"}}, sql(R"("_t"."name" = $1::text)", {"');drop table patients;--"})},
      {{{"a", "eq.1"}, {"a", "lt.9"}}, sql(R"("_t"."a" = $1::integer and "_t"."a" < $2::integer)", {"1", "9"})},
      {{{"full name", "eq.x"}}, sql(R"("_t"."full name" = $1::text)", {"x"})},
      {{{"visits.status", "eq.open"}}, sql("")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(where_of(schema, c.query), c.expected) << fmt::format("{}", c.query.front().first);
}

TEST(RequestLanguage, OrderTermsBecomeAnOrderClause) {
  const auto schema = catalogue();
  // The clause begins with a space so that it can be appended to a statement directly. The
  // direction is written out even when it is the default "asc", and of two directions the first
  // stands. The suffix words are case-sensitive: ".DESC" is not recognised, stays in the name, and
  // the dot then makes the name invalid. A bare "desc" is a suffix with an empty column.
  const std::pair<std::string, Outcome> cases[] = {
      {"name", sql(R"( order by "_t"."name" asc)")},
      {"created_at.desc.nullslast", sql(R"( order by "_t"."created_at" desc nulls last)")},
      {"created_at.nullsfirst", sql(R"( order by "_t"."created_at" asc nulls first)")},
      {"a.desc,b", sql(R"( order by "_t"."a" desc, "_t"."b" asc)")},
      {"created_at.desc.asc", sql(R"( order by "_t"."created_at" desc)")},
      {"data->>rank.desc", sql(R"( order by ("_t"."data"->>'rank') desc)")},
      {"created_at.DESC", R"(400 PGRST100 bad column "created_at.DESC")"},
      {"desc", R"(400 PGRST100 bad column "")"},
      {"nosuch", "400 42703 column patients.nosuch does not exist"},
  };
  for (const auto& [value, expected] : cases) {
    auto got = outcome(schema, {{"order", value}}, [](SqlBuilder& b, const TableRequest& r) {
      // at("") relies on the order member being present. Each case supplies one, and a value that
      // fails to parse returns from outcome before this lambda is called.
      return order_clause(b, "patients", "_t", r.maps.orders.at(""));
    });
    EXPECT_EQ(got, expected) << value;
  }
}

TEST(RequestLanguage, SelectListsBecomeAProjectionAndInnerConditions) {
  const auto schema = catalogue();
  // Builds a select list of 41 entries, "id" and c2 to c41, to cross the size limit of one
  // jsonb_build_object call. The first 40 pairs take 80 arguments, below PostgreSQL's usual limit
  // of 100 per function call, and the 41st goes into a second object joined with ||.
  std::string many_columns = "id";
  std::string many_pairs = R"('id', "_t"."id")";
  for (int i = 2; i <= 41; ++i) {
    many_columns += fmt::format(",c{}:id", i);
    // c41 is left out here because the expected text places it in the second object.
    if (i <= 40) many_pairs += fmt::format(R"(, 'c{}', "_t"."id")", i);
  }
  // A to-many embed filters, sorts and limits in the inner select, then aggregates. The order is
  // repeated inside jsonb_agg because an aggregate guarantees its element order only through its
  // own "order by". The coalesce is needed since jsonb_agg over no rows gives null, and the reply
  // should hold an empty array.
  const std::string kVisitsOpen =
      R"(coalesce((select jsonb_agg(to_jsonb("_e1") order by "_e1"."created_at" desc) from (select * from public."visits" "_e1" where "_e1"."patient_id" = "_t"."id" and "_e1"."status" = $1::text order by "_e1"."created_at" desc limit 5) "_e1"), '[]'::jsonb))";
  // Wherever "*" stands in the list, the whole row comes first and the named columns are merged
  // onto it. A key is the alias if given, else the last JSON key, else the column name. Casts are
  // limited to accepted type names: int8 passes, regclass does not. Members of a nested embed are
  // addressed by the path of aliases, so with v:visits(n:items(...)) the filter v.n.name applies,
  // while n.name and items.limit match no embed and bind nothing.
  const Case cases[] = {
      {{}, sql(R"(to_jsonb("_t"))")},
      {{{"select", " \t"}}, sql(R"(to_jsonb("_t"))")},
      {{{"select", "id, name"}}, sql(R"(jsonb_build_object('id', "_t"."id", 'name', "_t"."name"))")},
      {{{"select", "*,name"}}, sql(R"(to_jsonb("_t") || jsonb_build_object('name', "_t"."name"))")},
      {{{"select", "name,*"}}, sql(R"(to_jsonb("_t") || jsonb_build_object('name', "_t"."name"))")},
      {{{"select", "full_name:name,age::text"}},
       sql(R"(jsonb_build_object('full_name', "_t"."name", 'age', ("_t"."age")::text))")},
      {{{"select", "data->lab->>value"}}, sql(R"(jsonb_build_object('value', (("_t"."data"->'lab')->>'value')))")},
      {{{"select", "total:amount::text"}}, sql(R"(jsonb_build_object('total', ("_t"."amount")::text))")},
      {{{"select", many_columns}},
       sql(fmt::format(R"(jsonb_build_object({}) || jsonb_build_object('c41', "_t"."id"))", many_pairs))},
      {{{"select", "a:b:c"}}, R"(400 PGRST100 bad column "b:c")"},
      {{{"select", ":c"}}, R"(400 PGRST100 bad column ":c")"},
      {{{"select", "x::varchar(10)"}}, R"x(400 PGRST100 bad embed "x::varchar(10)")x"},
      {{{"select", "amount::text:total"}}, R"(400 PGRST100 bad cast "amount::text:total")"},
      {{{"select", "tags::TEXT[],id::int8"}},
       sql(R"(jsonb_build_object('tags', ("_t"."tags")::TEXT[], 'id', ("_t"."id")::int8))")},
      {{{"select", "id::regclass"}}, R"(400 PGRST100 bad cast "id::regclass")"},
      {{{"select", "id::"}}, R"(400 PGRST100 bad cast "id::")"},
      {{{"select", "...visits(id)"}}, R"x(400 PGRST100 bad embed "...visits(id)")x"},
      {{{"select", "visits(id"}}, R"(400 PGRST100 unclosed embed "visits(id")"},
      {{{"select", "visits("}}, R"(400 PGRST100 unclosed embed "visits(")"},
      {{{"select", "visits!!inner(id)"}}, R"x(400 PGRST100 bad embed hint "visits!!inner(id)")x"},
      {{{"select", "nosuch"}}, "400 42703 column patients.nosuch does not exist"},
      {{{"select", "visits( id , name )"}}, "400 42703 column visits.name does not exist"},
      {{{"select", "visits(id)"}},
       sql(R"(jsonb_build_object('visits', coalesce((select jsonb_agg(jsonb_build_object('id', "_e1"."id")) from (select * from public."visits" "_e1" where "_e1"."patient_id" = "_t"."id") "_e1"), '[]'::jsonb)))")},
      {{{"select", "visits()"}},
       sql(R"(jsonb_build_object('visits', coalesce((select jsonb_agg(to_jsonb("_e1")) from (select * from public."visits" "_e1" where "_e1"."patient_id" = "_t"."id") "_e1"), '[]'::jsonb)))")},
      {{{"visits.status", "eq.open"},
        {"visits.order", "created_at.desc"},
        {"visits.limit", "5"},
        {"select", "visits(*)"}},
       Built{"jsonb_build_object('visits', " + kVisitsOpen + ")", {"open"}}},
      {{{"select", "patients!nosuch(name)"}},
       "400 PGRST200 Could not find a relationship between 'patients' and 'patients' in the schema cache"},
      {{{"select", "v:visits(n:items(name),id)"}, {"v.n.name", "eq.x"}, {"n.name", "eq.never"}, {"items.limit", "1"}},
       sql(R"(jsonb_build_object('v', coalesce((select jsonb_agg(jsonb_build_object('n', coalesce((select jsonb_agg(jsonb_build_object('name', "_e2"."name")) from (select * from public."items" "_e2" where "_e2"."visit_id" = "_e1"."id" and "_e2"."name" = $1::text) "_e2"), '[]'::jsonb), 'id', "_e1"."id")) from (select * from public."visits" "_e1" where "_e1"."patient_id" = "_t"."id") "_e1"), '[]'::jsonb)))",
           {"x"})},
  };
  for (const auto& c : cases) {
    auto got = outcome(schema, c.query, [](SqlBuilder& b, const TableRequest& r) {
      return build_projection(b, "patients", "_t", r.select_items, r.maps, "");
    });
    // The first case has no members, and back() on an empty vector is undefined, so the label is
    // guarded.
    EXPECT_EQ(got, c.expected) << (c.query.empty() ? "" : c.query.back().second);
  }
}

TEST(RequestLanguage, EmbedsFindTheirForeignKey) {
  const auto schema = catalogue();
  // From visits, patients is the single row a visit points to, so the embed is a plain subselect
  // with "limit 1" that gives one object, without aggregation or an empty-array fallback. The
  // target may be named by table, by foreign key column or by constraint, and a hint after "!"
  // accepts the latter two. The output key is the name as written unless an alias is given.
  // Sibling embeds take fresh row aliases, _e1 then _e2, and both join to _t.
  const Case cases[] = {
      {{{"select", "patients(name)"}},
       sql(R"(jsonb_build_object('patients', (select jsonb_build_object('name', "_e1"."name") from public."patients" "_e1" where "_e1"."id" = "_t"."patient_id" limit 1)))")},
      {{{"select", "patient_id(name)"}},
       sql(R"(jsonb_build_object('patient_id', (select jsonb_build_object('name', "_e1"."name") from public."patients" "_e1" where "_e1"."id" = "_t"."patient_id" limit 1)))")},
      {{{"select", "p:visits_patient_id_fkey(id)"}, {"p.limit", "1"}},
       sql(R"(jsonb_build_object('p', (select jsonb_build_object('id', "_e1"."id") from public."patients" "_e1" where "_e1"."id" = "_t"."patient_id" limit 1)))")},
      {{{"select", "patients!patient_id(id),items!items_visit_id_fkey(id)"}},
       sql(R"(jsonb_build_object('patients', (select jsonb_build_object('id', "_e1"."id") from public."patients" "_e1" where "_e1"."id" = "_t"."patient_id" limit 1), 'items', coalesce((select jsonb_agg(jsonb_build_object('id', "_e2"."id")) from (select * from public."items" "_e2" where "_e2"."visit_id" = "_t"."id") "_e2"), '[]'::jsonb)))")},
      {{{"select", "patients!nosuch(name)"}},
       "400 PGRST200 Could not find a relationship between 'visits' and 'patients' in the schema cache"},
      {{{"select", "nosuch(id)"}},
       "400 PGRST200 Could not find a relationship between 'visits' and 'nosuch' in the schema cache"},
  };
  for (const auto& c : cases) {
    auto got = outcome(schema, c.query, [](SqlBuilder& b, const TableRequest& r) {
      return build_projection(b, "visits", "_t", r.select_items, r.maps, "");
    });
    EXPECT_EQ(got, c.expected) << c.query.front().second;
  }
}

// An inner embed is rendered twice: as an "exists" condition that drops parent rows without a
// match, and again in the projection. Both share one builder, so placeholders and row aliases
// continue from one call to the next. The expected numbers depend on calling
// inner_embed_conditions before build_projection.
TEST(RequestLanguage, InnerEmbedsAddConditionsNumberedWithTheProjection) {
  const auto schema = catalogue();
  auto request = parse_table_query({{"select", "visits!inner(*),x:visits(id)"}, {"visits.status", "eq.open"}});
  ASSERT_TRUE(request);
  // The builder already holds one value, as when another part of the statement was bound first.
  // The condition therefore gets $2 and the projection $3, with "open" bound once for each.
  SqlBuilder b{schema, {TextList{"earlier"}}, 0};
  auto inner = inner_embed_conditions(b, "patients", request->select_items, request->maps);
  ASSERT_TRUE(inner);
  // There is one condition, not two: x:visits(id) lacks "!inner" and so does not restrict the
  // parent rows. The status filter is keyed to "visits" and leaves the embed aliased x unfiltered.
  EXPECT_EQ(
      *inner,
      std::vector<std::string>{
          R"(exists (select 1 from public."visits" "_e1" where "_e1"."patient_id" = "_t"."id" and "_e1"."status" = $2::text))"});
  auto projection = build_projection(b, "patients", "_t", request->select_items, request->maps, "");
  ASSERT_TRUE(projection);
  EXPECT_EQ(
      *projection,
      R"(jsonb_build_object('visits', coalesce((select jsonb_agg(to_jsonb("_e2")) from (select * from public."visits" "_e2" where "_e2"."patient_id" = "_t"."id" and "_e2"."status" = $3::text) "_e2"), '[]'::jsonb), 'x', coalesce((select jsonb_agg(jsonb_build_object('id', "_e3"."id")) from (select * from public."visits" "_e3" where "_e3"."patient_id" = "_t"."id") "_e3"), '[]'::jsonb)))");
  EXPECT_EQ(b.params, (std::vector<BindValue>{TextList{"earlier"}, "open", "open"}));
  // This comes after the comparison of params because bind adds a value; with three already
  // present the returned placeholder is $4.
  EXPECT_EQ(b.bind("next"), "$4");
}

TEST(RequestLanguage, QueryKeysAndTheirRefusals) {
  struct KeyCase {
    Members query;
    std::string refusal;  // empty: parsed
  };
  // These refusals are the parser's bare text, before a status and code are attached, and they
  // need no catalogue. A number must be the whole value: empty text, a leading space, two signs
  // and a value beyond 64 bits are all refused. The message says "limit" without the embed path,
  // even for items.limit. In "a,desc" the second term is a direction with no column.
  const KeyCase cases[] = {
      {{{"limit", "abc"}}, R"(bad limit "abc")"},
      {{{"limit", ""}}, R"(bad limit "")"},
      {{{"offset", " 1"}}, R"(bad offset " 1")"},
      {{{"limit", "+-1"}}, R"(bad limit "+-1")"},
      {{{"items.limit", "99999999999999999999"}}, R"(bad limit "99999999999999999999")"},
      {{{"order", "a,desc"}}, R"(bad column "")"},
      {{{"select", "a("}}, R"(unclosed embed "a(")"},
      {{{"or", "a.eq.1"}}, R"(logic filter needs parentheses: "a.eq.1")"},
      {{{"name", "John"}}, R"(bad filter "John")"},
      {{{"a.b.c", "eq"}}, R"(bad filter "eq")"},
      {{{"items.data->x", "eq.1"}}, R"(bad column "items.data->x")"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_table_query(c.query);
    EXPECT_EQ(parsed ? "" : parsed.error(), c.refusal) << c.query.front().first;
  }
  // The keys here are all accepted but read in less obvious ways. "select" is special only for the
  // top table, so items.select is a filter on a column of that name. The column lists are trimmed
  // and unquoted, so both end as a and b.
  auto request = parse_table_query({{"limit", "5000"},
                                    {"limit", "-3"},
                                    {"offset", "+20"},
                                    {"items.limit", "2"},
                                    {"items.not.and", "()"},
                                    {"not.and", "()"},
                                    {"columns", R"( "a" , b)"},
                                    {"on_conflict", " a ,b"},
                                    {"items.select", "eq.1"},
                                    {"data->x", "eq.1"}});
  ASSERT_TRUE(request) << request.error();
  // The earlier 5000 does not survive the later -3, and the negative limit is stored as 0.
  EXPECT_EQ(request->maps.limits.at(""), 0);
  EXPECT_EQ(request->maps.offsets.at(""), 20);
  EXPECT_EQ(request->maps.limits.at("items"), 2);
  EXPECT_EQ(request->insert_columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(request->conflict_columns, (std::vector<std::string>{"a", "b"}));
  // The sizes are asserted before the entries are indexed, since a failed ASSERT leaves the test
  // and an index past the end is undefined. Filters keep request order: the negated group first,
  // then the column filter.
  ASSERT_EQ(request->maps.filters.at("items").size(), 2u);
  EXPECT_TRUE(request->maps.filters.at("items")[0].negated);
  EXPECT_EQ(request->maps.filters.at("items")[1].column.name, "select");
  ASSERT_EQ(request->maps.filters.at("").size(), 2u);
  EXPECT_TRUE(request->maps.filters.at("")[0].is_and && request->maps.filters.at("")[0].negated);
  EXPECT_EQ(request->maps.filters.at("")[1].column, (ColumnPath{"data", {{false, "x"}}}));
}

TEST(RequestLanguage, PreferAndAcceptHeaders) {
  struct HeaderCase {
    std::vector<std::pair<std::string, std::string>> headers;
    PreferFlags prefer;
    bool object;
  };
  // The first two flags stand for return=representation and for a count, where exact, planned and
  // estimated all set the same flag; the last two are the duplicate resolutions, which can both be
  // set. Prefer values are combined across repeated headers. For Accept, an object type in a
  // second header after application/json does not count. A control character in a value means that
  // it sets nothing.
  const HeaderCase cases[] = {
      {{}, {}, false},
      {{{"Prefer", "return=representation, count=planned"}}, {true, true, false, false}, false},
      {{{"prefer", "count=estimated"}, {"Prefer", "resolution=merge-duplicates,resolution=ignore-duplicates"}},
       {false, true, true, true},
       false},
      {{{"Prefer", "return=minimal,missing=default,Count=exact, count=exact "}}, {false, true, false, false}, false},
      {{{"Prefer", "count=exact\x01"}}, {}, false},
      {{{"Accept", "application/vnd.pgrst.object+json"}}, {}, true},
      {{{"Accept", "application/vnd.pgrst.object"}}, {}, true},
      {{{"Accept", "application/json"}, {"Accept", "application/vnd.pgrst.object"}}, {}, false},
      {{{"Accept", "application/vnd.pgrst.object\x7f"}}, {}, false},
  };
  for (const auto& c : cases) {
    http::Headers headers;
    for (const auto& [name, value] : c.headers) headers.add(name, value);
    EXPECT_EQ(read_prefer(headers), c.prefer) << (c.headers.empty() ? "" : c.headers.front().second);
    EXPECT_EQ(wants_object(headers), c.object) << (c.headers.empty() ? "" : c.headers.front().second);
  }
}

TEST(RequestLanguage, NestingStopsAtThirtyTwoLevels) {
  const auto schema = catalogue();
  // The outer parentheses are the first level, so depth 2 gives "(or(a.eq.1))" with one inner
  // group. This makes 32 the last accepted depth and 33 the first refused. At 5000 the result must
  // be the same refusal, as a recursive parser without a bound would use stack in step with the
  // input.
  auto groups = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 1; i < depth; ++i) text += "or(";
    text += "a.eq.1" + std::string(depth - 1, ')');
    return "(" + text + ")";
  };
  EXPECT_TRUE(parse_logic_filter(false, false, groups(32)));
  EXPECT_EQ(parse_logic_filter(false, false, groups(33)).error(), "too deeply nested");
  EXPECT_EQ(parse_logic_filter(false, false, groups(5000)).error(), "too deeply nested");
  // Here the first "visits(" is already level one, so the loop runs depth times instead of depth -
  // 1. The text is only parsed, so it does not matter that visits has no relationship to itself.
  auto embeds = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "visits(";
    return text + "id" + std::string(depth, ')');
  };
  EXPECT_TRUE(parse_select(embeds(32)));
  EXPECT_EQ(parse_select(embeds(33)).error(), "too deeply nested");
  EXPECT_EQ(parse_select(embeds(5000)).error(), "too deeply nested");
}

TEST(RequestLanguage, SingleObjectReplies) {
  struct ObjectCase {
    std::optional<std::string> json;
    std::int64_t rows;
    bool want_object;
    std::string expected;  // the body, or "status code message / details"
  };
  // Without an object request the database text passes through unchanged, spaces included, and
  // absent text becomes "[]". With one, the row count must be 1, and the first array element is
  // written out again: keys are sorted, 1.50 becomes 1.5, and 18446744073709551615 keeps all its
  // digits. If the count is 1 but there is no first element, the body is "null". Text that is not
  // valid JSON gives a 500.
  const ObjectCase cases[] = {
      {std::nullopt, 0, false, "[]"},
      {R"([{"c": 1, "bb": 2}])", 1, false, R"([{"c": 1, "bb": 2}])"},
      // Numbers as the database wrote them, to the digit.
      {R"([{"c": 1, "bb": {"z": [1.50, 18446744073709551615, 90071992547409.93], "a": null}}])", 1, true,
       R"({"bb":{"a":null,"z":[1.5,18446744073709551615,90071992547409.93]},"c":1})"},
      {"[]", 1, true, "null"},
      {"3", 1, true, "null"},
      {"[]", 0, true,
       "406 PGRST116 JSON object requested, multiple (or no) rows returned / The result contains 0 rows"},
      {"[1,2]", 2, true,
       "406 PGRST116 JSON object requested, multiple (or no) rows returned / The result contains 2 rows"},
      {"[", 1, true, "500 ZIZO500 Server error / "},
  };
  for (const auto& c : cases) {
    auto body = single_object_body(c.json, c.rows, c.want_object);
    // The details are optional, so a refusal without them ends in " / " with nothing after it, as
    // in the 500 case.
    const auto got = body ? *body : error_text(body.error()) + " / " + body.error().details.value_or("");
    EXPECT_EQ(got, c.expected) << c.json.value_or("");
  }
}

}  // namespace
}  // namespace zizo::server::rest
