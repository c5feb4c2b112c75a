/*
 * Pins down the exact text the escaping and SQL-building helpers return. The HTML cases separate
 * element text, where quotes may stay, from attribute values, where they must not. The SQL cases
 * feed names holding quotes through identifiers, literals, upsert assignments and function
 * arguments, since each place doubles a different quote.
 */
#include "zizo/server/text.hpp"
#include "zizo/api/json/document.hpp"

#include <gtest/gtest.h>

namespace zizo::server {
namespace {

TEST(Text, EscapeHtmlLeavesQuotes) {
  EXPECT_EQ(escape_html(R"(a<b & "c")"), R"(a&lt;b &amp; "c")");
  EXPECT_EQ(escape_html("<<&>>'"), "&lt;&lt;&amp;&gt;&gt;'");
}

TEST(Text, EscapeHtmlAttributeAlsoEscapesQuotes) {
  EXPECT_EQ(escape_html_attribute(R"(a<b & "c" 'd')"), "a&lt;b &amp; &quot;c&quot; &#39;d&#39;");
}

TEST(Text, IdentifiersAndLiteralsDoubleOnlyTheirOwnQuote) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"name", R"("name")", "'name'"},
      {R"(we"ird)", R"("we""ird")", R"('we"ird')"},
      {"it's", R"("it's")", "'it''s'"},
      {R"(a\b)", R"("a\b")", R"('a\b')"},
      {"", R"("")", "''"},
  };
  for (const auto& [text, ident, literal] : cases) {
    EXPECT_EQ(quote_ident(text), ident) << text;
    EXPECT_EQ(quote_literal(text), literal) << text;
  }
}

TEST(Text, RestColumnsSkipTheConflictTarget) {
  const std::vector<std::string> columns{"id", "price", "na\"me"};
  const std::vector<std::string> conflict{"id"};
  // The conflict key is left out, so a table whose columns are all key gives an empty list, which
  // the caller has to handle.
  EXPECT_EQ(rest_columns(columns, conflict),
            (std::vector<std::string>{R"("price" = excluded."price")", R"("na""me" = excluded."na""me")"}));
  EXPECT_TRUE(rest_columns(conflict, conflict).empty());
}

TEST(Text, RpcArgumentsCastFromTheJsonParameter) {
  const std::vector<RpcParam> params{
      {"uuid", "p_org"}, {"text[]", "p_tags"},   {"jsonb", "p_data"},
      {"text", "it's"},  {"int8", std::nullopt}, {"int8", "p_missing"},
  };
  auto args = *api::json::parse(R"({"p_org":"x","p_tags":null,"p_data":{"a":1},"it's":"O'Brien"})");
  // Neither the unnamed parameter nor p_missing, which the JSON lacks, yields an argument. For
  // p_tags, nullif turns a JSON null into an SQL null, because jsonb_array_elements_text raises an
  // error on a JSON scalar.
  EXPECT_EQ(
      rpc_arg_cast(params, args, "$1"),
      (std::vector<std::string>{
          R"("p_org" => ($1::jsonb ->> 'p_org')::uuid)",
          R"("p_tags" => (select array_agg(e) from jsonb_array_elements_text(nullif($1::jsonb -> 'p_tags', 'null'::jsonb)) e)::text[])",
          R"("p_data" => ($1::jsonb -> 'p_data')::jsonb)",
          R"("it's" => ($1::jsonb ->> 'it''s')::text)",
      }));
}

}  // namespace
}  // namespace zizo::server
