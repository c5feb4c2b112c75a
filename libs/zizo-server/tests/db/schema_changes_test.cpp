// A schema change runs in the one transaction that records it: an index it
// builds on a table that was there before holds every write to that table
// for the whole build, which on a large table in use is the cloud standing
// still. Such an index belongs to sql/indexes.sql, built beside the writes.
// A change may index a table it makes itself: that one is new and empty.
// Read from the text, as a reviewer reads it.

#include "zizo/server/db/migrate.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace zizo::server::db {
namespace {

// `sql` without its comments, in lower case, its white space one blank. A
// statement's text in a string stays: one run or handed on from a change
// (to zizo_put_index, say) builds in the change's transaction all the same.
std::string plain_text(std::string_view sql) {
  std::string text;
  bool in_comment = false, in_string = false;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (in_comment) {
      in_comment = c != '\n';
      if (in_comment) continue;
    } else if (!in_string && c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      in_comment = true;
      continue;
    }
    if (c == '\'') in_string = !in_string;
    const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
    if (space && (text.empty() || text.back() == ' ')) continue;
    text.push_back(space ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return text;
}

// A table's name in full: unquoted, in schema public unless it names one.
std::string table_name(std::string name) {
  std::erase(name, '"');
  return name.find('.') == std::string::npos ? "public." + name : name;
}

// The tables a change makes, and the indexes it builds on any other, as
// "index on table".
std::vector<std::string> indexes_on_tables_it_did_not_make(std::string_view sql) {
  static const std::regex kTable(R"(create (?:unlogged )?table (?:if not exists )?([\w."]+))");
  static const std::regex kIndex(
      R"(create (?:unique )?index (?:concurrently )?(?:if not exists )?(?:([\w."]+) )?on (?:only )?([\w."]+))");
  const std::string text = plain_text(sql);
  std::set<std::string> made;
  for (std::sregex_iterator at(text.begin(), text.end(), kTable), end; at != end; ++at)
    made.insert(table_name((*at)[1]));
  std::vector<std::string> found;
  for (std::sregex_iterator at(text.begin(), text.end(), kIndex), end; at != end; ++at) {
    auto table = table_name((*at)[2]);
    if (!made.contains(table))
      found.push_back(((*at)[1].matched ? std::string((*at)[1]) : "an index") + " on " + table);
  }
  return found;
}

TEST(SchemaChanges, NoneBuildsAnIndexOnATableItDidNotMake) {
  auto scripts = embedded_scripts();
  ASSERT_TRUE(scripts) << scripts.error();
  ASSERT_FALSE(scripts->changes.empty());
  for (const auto& change : scripts->changes)
    EXPECT_THAT(indexes_on_tables_it_did_not_make(change.sql), ::testing::IsEmpty()) << change.name;
}

TEST(SchemaChanges, AnIndexIsToldByTheTableItIsOn) {
  struct Case {
    std::string_view sql;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"create table if not exists public.notes (n int);\ncreate index notes_n on public.notes (n);", {}},
      {"create table \"Notes\" (n int); create unique index if not exists notes_n on \"Notes\" (n);", {}},
      {"CREATE INDEX IF NOT EXISTS patients_x\n  ON public.patients USING btree (surname);",
       {"patients_x on public.patients"}},
      {"create index on only patients (slip_number)", {"an index on public.patients"}},
      {"-- create index a on public.patients (x)\nselect 1 -- create index b on public.patients (x)", {}},
      // In a change's transaction the start asks for nothing apart: it builds at once.
      {"select public.zizo_put_index('public.patients', 'x',\n"
       "  'create index if not exists x on public.patients (surname)');",
       {"x on public.patients"}},
      {"create table public.a (n int); create index b on public.b (n);", {"b on public.b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(indexes_on_tables_it_did_not_make(c.sql), c.found) << c.sql;
}

}  // namespace
}  // namespace zizo::server::db
