/*
 * Loads the schema catalogue from a live database and checks what it keeps of tables, views, keys
 * and functions. The objects are created through the admin pool and must exist before load_schema
 * reads them through the API pool. Besides these sc_ objects the checks rely on functions already
 * present in the shared database.
 */
#include "gateway_server.hpp"

#include <gtest/gtest.h>

namespace zizo::server::rest {
namespace {

using namespace test_support;

std::vector<std::string> arg_names(const schema::Function& function) {
  std::vector<std::string> out;
  for (const auto& arg : function.args) out.push_back(arg.name.value_or("<none>") + " " + arg.ty);
  return out;
}

TEST(SchemaCatalogue, ReadsTablesKeysAndCallableFunctions) {
  auto& db = GatewayDb::shared();
  auto lease = db.admin().acquire();
  ASSERT_TRUE(lease);
  // The key is declared as (b, a) against the column order a, b, so a reader that sorts by column
  // would be caught. PostgreSQL keeps a dropped column in pg_attribute, and the catalogue has to
  // skip it.
  ASSERT_TRUE((*lease)->exec_script(R"sql(
    create table public.sc_parent (a int, b varchar(12), dropped int, primary key (b, a));
    alter table public.sc_parent drop column dropped;
    create table public.sc_child (id int primary key, pb varchar(12), pa int,
                                  foreign key (pb, pa) references public.sc_parent (b, a));
    create view public.sc_view as select a from public.sc_parent;
    create function public.sc_over(x int) returns int language sql as $$ select x $$;
    create function public.sc_over(y text) returns text language sql as $$ select y $$;
    create function public.sc_unnamed(int, int default 1) returns int language sql as $$ select $1 + $2 $$;
    create function public.sc_out(x int, out y int, out z int[]) language sql as $$ select x, array[x] $$;
    create procedure public.sc_proc() language sql as $$ select 1 $$;
  )sql"));
  auto cache = schema::load_schema(*db.api_pool());
  ASSERT_TRUE(cache) << cache.error();

  const auto* parent = cache->table("sc_parent");
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->columns,
            (std::vector<std::pair<std::string, std::string>>{{"a", "integer"}, {"b", "character varying(12)"}}));
  // Key order, not column order.
  EXPECT_EQ(parent->primary_key, (std::vector<std::string>{"b", "a"}));
  ASSERT_NE(cache->table("sc_view"), nullptr);
  EXPECT_TRUE(cache->table("sc_view")->primary_key.empty());
  // Lookup is by exact case, as the unquoted names were folded to lower case when created.
  EXPECT_EQ(cache->table("SC_PARENT"), nullptr);
  EXPECT_EQ(cache->table("objects"), nullptr) << "storage is not public";

  // Searches by the table that holds the key; sc_child has one foreign key, so the first hit is
  // the right one.
  auto fk = std::ranges::find(cache->foreign_keys, std::string("sc_child"), &schema::ForeignKey::table);
  ASSERT_NE(fk, cache->foreign_keys.end());
  // The two lists pair up by position: pb refers to b and pa to a. Sorting one of them alone would
  // join the wrong columns.
  EXPECT_EQ(fk->cols, (std::vector<std::string>{"pb", "pa"}));
  EXPECT_EQ(fk->ref_cols, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(fk->ref_table, "sc_parent");

  EXPECT_EQ(cache->overloads("sc_over").size(), 2u);
  ASSERT_EQ(cache->overloads("sc_unnamed").size(), 1u);
  EXPECT_EQ(arg_names(cache->overloads("sc_unnamed")[0]),
            (std::vector<std::string>{"<none> integer", "<none> integer"}));
  // Of two arguments one has a default, so a call may leave out the last.
  EXPECT_EQ(cache->overloads("sc_unnamed")[0].defaults, 1);
  ASSERT_EQ(cache->overloads("sc_out").size(), 1u);
  // The OUT arguments y and z are results, not something a caller passes, so x alone remains.
  EXPECT_EQ(arg_names(cache->overloads("sc_out")[0]), (std::vector<std::string>{"x integer"}));
  ASSERT_EQ(cache->overloads("gw_rows").size(), 1u);
  EXPECT_TRUE(cache->overloads("gw_rows")[0].retset);
  EXPECT_TRUE(cache->overloads("gw_mark")[0].void_);
  EXPECT_TRUE(cache->overloads("sc_proc").empty());
  EXPECT_TRUE(cache->overloads("get_my_org_id").empty()) << "SECURITY DEFINER";
  EXPECT_TRUE(cache->overloads("gw_trigger").empty());
}

}  // namespace
}  // namespace zizo::server::rest
