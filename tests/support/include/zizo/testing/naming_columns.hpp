#pragma once
// Which columns of a clinic's tables could name another row, read from the
// catalogue alone: the catalogue test of what the database describes as
// naming a row holds the description to it, and the hostile PC draws the
// places it writes from it, so that neither leans on the description it
// checks.

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace zizo::testing {

// Columns that could name a row and name none, each with why, as SQL
// values (table_name, column_name, why).
inline constexpr std::string_view kNamingNone = R"sql(
  values ('public.antibiotic_panels', 'antibiotics', 'the names of a panel''s antibiotics'),
         ('public.audit_log', 'before', 'what a row held when the entry was made, kept as it was'),
         ('public.audit_log', 'after', 'what a row held when the entry was made, kept as it was'),
         ('public.audit_log', 'entity_id', 'what the entry was about as it was named then; a renumbering keeps the old '
                                           'number in an entry of its own'),
         ('public.custom_tests', 'investigation_ids', 'codes of the clinic''s own catalogue, which every clinic shares'),
         ('public.custom_tests', 'parameters', 'the test''s parameters'),
         ('public.custom_tests', 'uuid', 'the row''s own'),
         ('public.organizations', 'payment_methods', 'the clinic''s settings'),
         ('public.patient_profiles', 'uuid', 'the row''s own'),
         ('public.patients', 'uuid', 'the row''s own'),
         ('public.patient_tests', 'definition_snapshot', 'a copy of the test''s definition when it was ordered'),
         ('public.patient_tests', 'package_id', 'a code of the clinic''s own catalogue'),
         ('public.patient_tests', 'results', 'the results'),
         ('public.patient_tests', 'test_id', 'a code of the clinic''s own catalogue'),
         ('public.test_prices', 'test_id', 'a code of the clinic''s own catalogue')
)sql";

// Every column of the tables `tables` (a SQL text[] value) that could name a
// row: a uuid or a bigint (or an array of them) that is not its own key nor
// its clinic, one named as an id, a uuid or an address is (or a list of
// them), a json or jsonb column, and `ref`; as (table_name, column_name).
inline std::string could_name_a_row(std::string_view tables) {
  return fmt::format(R"sql(
  select c.name as table_name, a.attname::text as column_name
    from (select t as name, pg_catalog.to_regclass(t) as relid from pg_catalog.unnest({0}::text[]) t) c
    join pg_catalog.pg_attribute a on a.attrelid = c.relid and a.attnum > 0 and not a.attisdropped
   where a.attname not in ('organization_id')
     and not exists (select from pg_catalog.pg_index i
                      where i.indrelid = a.attrelid and i.indisprimary and a.attnum = any(i.indkey))
     and (a.atttypid in ('uuid'::regtype, 'bigint'::regtype, 'json'::regtype, 'jsonb'::regtype,
                         'uuid[]'::regtype, 'bigint[]'::regtype)
          or a.attname ~ '(_id|_uuid|_url)s?$' or a.attname = 'ref')
)sql",
                     tables);
}

// The same, less those said to name none: what a hostile PC may write
// another clinic's ids into.
inline std::string naming_columns(std::string_view tables) {
  return could_name_a_row(tables) + " except select n.table_name, n.column_name from (" + std::string(kNamingNone) +
         ") n(table_name, column_name, why)";
}

}  // namespace zizo::testing
