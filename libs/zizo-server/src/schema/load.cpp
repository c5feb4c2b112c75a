/*
 * Reads the public schema from PostgreSQL's catalogs into a SchemaCache. load_schema holds one
 * pooled connection and runs four queries over it through read_rows; each packs its whole result
 * into a single JSON text, which is then read into typed rows. Columns must come first, since they
 * create the table entries that primary keys attach to. A failure at any step returns its text and
 * drops what was gathered so far.
 */
#include "zizo/server/schema/load.hpp"

#include "zizo/api/json/read.hpp"
#include "zizo/server/db/result.hpp"

#include <boost/describe.hpp>

#include <string_view>

namespace zizo::server::schema {
namespace {

// The member names here and in KeyRow match the keys the queries give json_build_object, so a
// rename has to be made on both sides.
struct ColumnRow {
  std::string t;
  std::string name;
  std::string ty;
  static constexpr std::string_view json_name = "struct ColumnRow";
};
BOOST_DESCRIBE_STRUCT(ColumnRow, (), (t, name, ty))

struct KeyRow {
  std::string t;
  std::vector<std::string> cols;
  static constexpr std::string_view json_name = "struct KeyRow";
};
BOOST_DESCRIBE_STRUCT(KeyRow, (), (t, cols))

struct Aggregated {
  // Named after the "as rows" alias that all four queries put on their only column.
  std::string rows;
};
BOOST_DESCRIBE_STRUCT(Aggregated, (), (rows))

constexpr std::string_view kColumns = R"sql(
select coalesce(json_agg(json_build_object('t', c.relname, 'name', a.attname,
                                           'ty', format_type(a.atttypid, a.atttypmod))
                         order by c.relname, a.attnum), '[]')::text as rows
  from pg_attribute a
  join pg_class c on c.oid = a.attrelid
  join pg_namespace n on n.oid = c.relnamespace
 where n.nspname = 'public' and c.relkind in ('r', 'v', 'p', 'm', 'f') and a.attnum > 0 and not a.attisdropped)sql";

// indkey holds column numbers in key order, and "with ordinality" keeps that order through the
// join: a key on (b, a) gives ["b","a"] even when the table declares a first. Without it the names
// could come in any order.
constexpr std::string_view kPrimaryKeys = R"sql(
select coalesce(json_agg(json_build_object(
         't', c.relname,
         'cols', (select array_agg(a.attname order by k.ord)
                    from unnest(i.indkey::int2[]) with ordinality k(n, ord)
                    join pg_attribute a on a.attrelid = i.indrelid and a.attnum = k.n))), '[]')::text as rows
  from pg_index i
  join pg_class c on c.oid = i.indrelid
  join pg_namespace n on n.oid = c.relnamespace
 where n.nspname = 'public' and i.indisprimary)sql";

// Both arrays are ordered by position in the constraint, so equal indexes pair up: (a, b)
// referencing (x, y) gives cols ["a","b"] and ref_cols ["x","y"]. A constraint is listed only when
// both of its tables are in public.
constexpr std::string_view kForeignKeys = R"sql(
select coalesce(json_agg(json_build_object(
         'name', con.conname, 'table', cl.relname, 'ref_table', rf.relname,
         'cols', (select array_agg(a.attname order by k.ord)
                    from unnest(con.conkey) with ordinality k(n, ord)
                    join pg_attribute a on a.attrelid = con.conrelid and a.attnum = k.n),
         'ref_cols', (select array_agg(a.attname order by k.ord)
                        from unnest(con.confkey) with ordinality k(n, ord)
                        join pg_attribute a on a.attrelid = con.confrelid and a.attnum = k.n))), '[]')::text as rows
  from pg_constraint con
  join pg_class cl on cl.oid = con.conrelid
  join pg_class rf on rf.oid = con.confrelid
  join pg_namespace n on n.oid = cl.relnamespace
  join pg_namespace rn on rn.oid = rf.relnamespace
 where con.contype = 'f' and n.nspname = 'public' and rn.nspname = 'public')sql";

// Plain functions only, and of those neither SECURITY DEFINER ones nor trigger
// functions (see load.hpp).
constexpr std::string_view kFunctions = R"sql(
select coalesce(json_agg(json_build_object(
         'name', p.proname, 'retset', p.proretset,
         'void', p.prorettype = 'void'::regtype, 'defaults', p.pronargdefaults,
         'args', coalesce((select json_agg(json_build_object('name', x.n, 'ty', format_type(x.t, null)) order by x.i)
                             from unnest(coalesce(p.proallargtypes, p.proargtypes::oid[]),
                                         coalesce(p.proargmodes, array_fill('i'::"char", array[p.pronargs::int])),
                                         p.proargnames) with ordinality x(t, m, n, i)
                            where x.m in ('i', 'b', 'v')), '[]'::json))), '[]')::text as rows
  from pg_proc p
  join pg_namespace ns on ns.oid = p.pronamespace
 where ns.nspname = 'public' and p.prokind = 'f' and not p.prosecdef
   and p.prorettype not in ('trigger'::regtype, 'event_trigger'::regtype))sql";

// Expects sql to yield one row with one JSON array. The queries aggregate without a group by,
// which gives one row even when nothing matches; json_agg is then null, and their coalesce turns
// that into '[]', so an empty schema reads as an empty vector instead of an error.
template <class Row>
std::expected<std::vector<Row>, std::string> read_rows(db::Connection& connection, std::string_view sql) {
  auto result = connection.exec(sql);
  if (!result) return std::unexpected(result.error().text());
  auto text = result->one<Aggregated>();
  if (!text) return std::unexpected(text.error().text());
  auto rows = api::json::read<std::vector<Row>>(text->rows);
  if (!rows) return std::unexpected(rows.error().what());
  return std::move(*rows);
}

}  // namespace

// The lease stays in scope until the function returns, keeping the connection reserved for all
// four queries.
std::expected<SchemaCache, std::string> load_schema(db::Pool& pool) {
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(lease.error().text());
  db::Connection& connection = **lease;
  SchemaCache cache;

  auto columns = read_rows<ColumnRow>(connection, kColumns);
  if (!columns) return std::unexpected(columns.error());
  // The first column seen for a table creates its entry. Rows arrive sorted by attnum, so
  // appending keeps the table's own column order.
  for (auto& column : *columns)
    cache.tables[column.t].columns.emplace_back(std::move(column.name), std::move(column.ty));

  auto keys = read_rows<KeyRow>(connection, kPrimaryKeys);
  if (!keys) return std::unexpected(keys.error());
  // Looked up with find, because operator[] would add a table without columns; a key for an
  // unknown table is dropped.
  for (auto& key : *keys)
    if (auto found = cache.tables.find(key.t); found != cache.tables.end())
      found->second.primary_key = std::move(key.cols);

  auto foreign_keys = read_rows<ForeignKey>(connection, kForeignKeys);
  if (!foreign_keys) return std::unexpected(foreign_keys.error());
  cache.foreign_keys = std::move(*foreign_keys);

  auto functions = read_rows<Function>(connection, kFunctions);
  if (!functions) return std::unexpected(functions.error());
  for (auto& function : *functions) {
    // Functions sharing a name gather in one vector, which SchemaCache::overloads hands out. The
    // map copies the name as its key before the next line moves the function away.
    auto& overloads = cache.functions[function.name];
    overloads.push_back(std::move(function));
  }
  return cache;
}

}  // namespace zizo::server::schema
