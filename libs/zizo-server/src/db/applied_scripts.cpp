/*
 * Decides whether a start may skip its scripts, by comparing two hashes with those stored in a
 * single row: one of the script texts, one of the database catalogue. The catalogue hash is
 * computed inside PostgreSQL by one subquery, shared by the statement that compares and the one
 * that records, so both measure the same thing. Recording belongs after the scripts have run, in
 * the same transaction, because it hashes the catalogue as it stands at that moment.
 */
#include "applied_scripts.hpp"

#include "zizo/server/tokens.hpp"

#include <utility>

namespace zizo::server::db {
namespace {

// Every name printed in full, whatever path the connection was given.
constexpr std::string_view kCatalogueInFull = "set local search_path to pg_catalog";

// The check on id keeps the table to one row, which the upsert in record_sql replaces and
// as_last_applied_sql reads without a where clause.
constexpr std::string_view kStartScriptsTable = R"sql(
create table if not exists public.zizo_start_scripts (
  id int primary key default 1 check (id = 1),
  scripts_sha256 text not null,
  catalogue_sha256 text not null,
  applied_at timestamptz not null default pg_catalog.now()
))sql";

// One line an object, sorted, then hashed: every kind of object the scripts
// make, in every schema but the system's (an extension's own functions
// counted as the extension at its version; an index with whether it is
// valid, which a concurrent build killed halfway leaves it not), and the roles, their memberships
// and settings, the schemas' and parameters' rights, which belong to the
// whole cluster or the database. Roles made with the cluster (pg_*, the
// superuser that made it) are counted only as what a role of ours is a
// member of. Rights are sorted too: a grant run again leaves them as they
// were, but in whatever order.
constexpr std::string_view kCatalogueDigest = R"sql((
with schemas as (
  select n.oid, n.nspname, n.nspacl
    from pg_catalog.pg_namespace n
   where n.nspname <> 'information_schema' and n.nspname not like 'pg\_%'
),
relations as (
  select c.oid, n.nspname, c.relname, c.relkind, c.relrowsecurity, c.relacl
    from pg_catalog.pg_class c
    join schemas n on n.oid = c.relnamespace
   where c.relkind in ('r', 'p', 'v', 'm', 'S', 'f', 'i')
),
roles as (
  select r.oid, r.rolname from pg_catalog.pg_roles r where r.oid >= 16384
)
select pg_catalog.encode(pg_catalog.sha256(pg_catalog.convert_to(
         coalesce(pg_catalog.string_agg(line, E'\n' order by line), ''), 'UTF8')), 'hex')
  from (
    select pg_catalog.format('schema %I acl=%s', n.nspname,
                             (select pg_catalog.string_agg(a::text, ',' order by a::text)
                                from pg_catalog.unnest(n.nspacl) a)) as line
      from schemas n
    union all
    select pg_catalog.format('extension %I %s in %I', e.extname, e.extversion, n.nspname)
      from pg_catalog.pg_extension e
      join pg_catalog.pg_namespace n on n.oid = e.extnamespace
    union all
    select pg_catalog.format('relation %I.%I %s rls=%s acl=%s', r.nspname, r.relname, r.relkind, r.relrowsecurity,
                             (select pg_catalog.string_agg(a::text, ',' order by a::text)
                                from pg_catalog.unnest(r.relacl) a))
      from relations r
    union all
    select pg_catalog.format('column %I.%I.%I %s not null=%s default=%s acl=%s', r.nspname, r.relname, t.attname,
                             pg_catalog.format_type(t.atttypid, t.atttypmod), t.attnotnull,
                             pg_catalog.pg_get_expr(d.adbin, d.adrelid),
                             (select pg_catalog.string_agg(a::text, ',' order by a::text)
                                from pg_catalog.unnest(t.attacl) a))
      from pg_catalog.pg_attribute t
      join relations r on r.oid = t.attrelid
      left join pg_catalog.pg_attrdef d on d.adrelid = t.attrelid and d.adnum = t.attnum
     where t.attnum > 0 and not t.attisdropped and r.relkind <> 'i'
    union all
    select pg_catalog.format('constraint %I.%I.%I %s valid=%s', r.nspname, r.relname, k.conname,
                             pg_catalog.pg_get_constraintdef(k.oid), k.convalidated)
      from pg_catalog.pg_constraint k
      join relations r on r.oid = k.conrelid
    union all
    select pg_catalog.format('index %s valid=%s', pg_catalog.pg_get_indexdef(r.oid), i.indisvalid)
      from relations r
      join pg_catalog.pg_index i on i.indexrelid = r.oid
    union all
    select pg_catalog.format('trigger %s enabled=%s', pg_catalog.pg_get_triggerdef(g.oid), g.tgenabled)
      from pg_catalog.pg_trigger g
      join relations r on r.oid = g.tgrelid
     where not g.tgisinternal
    union all
    select pg_catalog.format('function %s acl=%s %s', p.oid::regprocedure,
                             (select pg_catalog.string_agg(a::text, ',' order by a::text)
                                from pg_catalog.unnest(p.proacl) a),
                             pg_catalog.md5(pg_catalog.pg_get_functiondef(p.oid)))
      from pg_catalog.pg_proc p
      join schemas n on n.oid = p.pronamespace
     where p.prokind in ('f', 'p')
       and not exists (select from pg_catalog.pg_depend e
                        where e.classid = 'pg_catalog.pg_proc'::pg_catalog.regclass and e.objid = p.oid
                          and e.deptype = 'e')
    union all
    select pg_catalog.format('policy %I.%I.%I %s %s roles=%s using=%s check=%s', p.schemaname, p.tablename,
                             p.policyname, p.permissive, p.cmd, p.roles, p.qual, p.with_check)
      from pg_catalog.pg_policies p
      join schemas n on n.nspname = p.schemaname
    union all
    select pg_catalog.format('role %I', r.rolname)
      from roles r
    union all
    select pg_catalog.format('member %I of %I admin=%s', m.rolname, g.rolname, a.admin_option)
      from pg_catalog.pg_auth_members a
      join pg_catalog.pg_roles m on m.oid = a.member
      join pg_catalog.pg_roles g on g.oid = a.roleid
     where a.member >= 16384
    union all
    select pg_catalog.format('setting database=%s role=%s %s', coalesce(d.datname, '-'), coalesce(r.rolname, '-'),
                             (select pg_catalog.string_agg(c, ',' order by c) from pg_catalog.unnest(s.setconfig) c))
      from pg_catalog.pg_db_role_setting s
      left join pg_catalog.pg_database d on d.oid = s.setdatabase
      left join roles r on r.oid = s.setrole
     where (s.setdatabase = 0 or d.datname = pg_catalog.current_database()) and (s.setrole = 0 or r.oid is not null)
    union all
    select pg_catalog.format('parameter %I acl=%s', p.parname,
                             (select pg_catalog.string_agg(a::text, ',' order by a::text)
                                from pg_catalog.unnest(p.paracl) a))
      from pg_catalog.pg_parameter_acl p
  ) catalogue
))sql";

// The digest text carries its own parentheses, so it drops in as a scalar subquery, and $1 stays
// the only parameter. If an edit to the digest changes the lines it produces, stored hashes stop
// matching and the next start applies the scripts again.
const std::string& as_last_applied_sql() {
  // Built on the first call and kept for the life of the process, so the reference returned stays
  // valid.
  static const std::string sql =
      "select s.scripts_sha256 = $1 and s.catalogue_sha256 = " + std::string(kCatalogueDigest) +
      " from public.zizo_start_scripts s";
  return sql;
}

// The insert leaves out applied_at, so excluded.applied_at is the column's default, now(): an
// update gets a fresh time as well. Only the row's data changes here, and the catalogue digest
// does not cover table data, so writing the record does not upset the hash it stores.
const std::string& record_sql() {
  static const std::string sql =
      "insert into public.zizo_start_scripts (id, scripts_sha256, catalogue_sha256) values (1, $1, " +
      std::string(kCatalogueDigest) +
      ") on conflict (id) do update set scripts_sha256 = excluded.scripts_sha256,"
      " catalogue_sha256 = excluded.catalogue_sha256, applied_at = excluded.applied_at";
  return sql;
}

}  // namespace

std::string every_start_digest(const Scripts& scripts) {
  // Labels and order are part of the hash. Renaming a step or moving it changes the digest even
  // when no script text did, and the scripts are then applied once more. The pairs point into the
  // caller's scripts instead of copying the texts.
  const std::pair<std::string_view, const std::optional<std::string>*> kSteps[] = {
      {"put", &scripts.put},
      {"compat", &scripts.compat},
      {"amounts", &scripts.amounts},
      {"indexes", &scripts.indexes},
      {"realtime", &scripts.realtime},
      {"sync", &scripts.sync},
      {"control", &scripts.control},
      {"sync triggers", &scripts.sync_triggers},
      {"workstation", &scripts.workstation},
      {"references", &scripts.references},
  };
  std::string joined;
  for (const auto& [name, text] : kSteps) {
    joined += name;
    // The sign tells a missing script from an empty one: "sync" left out adds "sync", a newline
    // and "-", while an empty text adds "+" in its place. The zero byte then ends the entry, so a
    // text does not run into the next label.
    joined += text->has_value() ? "\n+" + **text : std::string("\n-");
    joined.push_back('\0');
  }
  return tokens::sha256_hex(joined);
}

// False means the scripts must be applied: the table is missing, its row is missing, or one of the
// hashes differs. An error is returned only when a statement fails.
std::expected<bool, DbError> as_last_applied(Connection& connection, const std::string& digest) {
  // to_regclass gives null for a missing table, where selecting from it would raise an error and
  // abort the caller's transaction. This is the path of a first start.
  auto present = connection.exec("select pg_catalog.to_regclass('public.zizo_start_scripts') is not null");
  if (!present) return std::unexpected(present.error());
  if (present->rows() != 1 || !present->row(0).boolean(0).value_or(false)) return false;
  // PostgreSQL leaves the schema off names it finds on the search path, so the same catalogue
  // could print, and hash, differently on two connections. The setting is local: it needs an open
  // transaction to take effect and lasts until that transaction ends, so later statements in it
  // must name their schemas too.
  if (auto qualified = connection.exec_script(kCatalogueInFull); !qualified) return std::unexpected(qualified.error());
  auto same = connection.query(as_last_applied_sql(), digest);
  if (!same) return std::unexpected(same.error());
  // An empty table yields no row, which counts as not applied.
  return same->rows() == 1 && same->row(0).boolean(0).value_or(false);
}

std::expected<void, DbError> record_applied(Connection& connection, const std::string& digest) {
  // The table is itself part of the catalogue that gets hashed, so it must exist before the digest
  // is taken. Created afterwards, it would make the next start see a difference.
  if (auto made = connection.exec(kStartScriptsTable); !made) return std::unexpected(made.error());
  if (auto qualified = connection.exec_script(kCatalogueInFull); !qualified) return std::unexpected(qualified.error());
  if (auto recorded = connection.query(record_sql(), digest); !recorded) return std::unexpected(recorded.error());
  return {};
}

}  // namespace zizo::server::db
