#include "references.hpp"

#include "zizo/api/sync/tables.hpp"
#include "zizo/server/db/error.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

namespace zizo::server::sync {
namespace {

constexpr std::string_view kReferences =
    "select table_name, column_name, target_table, target_column, target_clinic, value_type, numbered, member, "
    "condition, json_member, text_prefix, in_array from public.zizo_clinic_references($1::text[])";

constexpr std::string_view kSchemaChanges = "select count(*) from public.zizo_schema_changes";

std::optional<std::string> reference_text(const db::Row& row, int column) {
  if (row.is_null(column)) return std::nullopt;
  return std::string(row.text(column));
}

// Table names come from the sync's own list, column names from the catalogue
// and the database's own list of references: quoted all the same.
std::string quoted_table(std::string_view table) {
  auto dot = table.find('.');
  if (dot == std::string_view::npos) return quoted_identifier(table);
  return quoted_identifier(table.substr(0, dot)) + "." + quoted_identifier(table.substr(dot + 1));
}

// What holds the reference, as it is held: the column, the text of its JSON
// member, or what follows its prefix (null when the text has none); for an
// array, its element `e.v` (column_fault reads them one by one).
std::string held_value(const Reference& reference) {
  if (reference.in_array) return "e.v";
  auto column = "t." + quoted_identifier(reference.column);
  if (reference.json_member) return "(" + column + " ->> " + quoted_literal(*reference.json_member) + ")";
  if (reference.text_prefix) {
    auto length = std::to_string(reference.text_prefix->size());
    return "(case when pg_catalog.left(" + column + ", " + length + ") = " + quoted_literal(*reference.text_prefix) +
           " then pg_catalog.substr(" + column + ", " + length + " + 1) end)";
  }
  return column;
}

// The reference as the target's id.
std::string reference_value(const Reference& reference) {
  auto held = held_value(reference);
  if (!reference.value_type) return held;
  if (*reference.value_type == "bigint") return "public.bigint_or_null(" + held + "::text)";
  return "public.uuid_or_null(" + held + "::text)";
}

// A row of the kind named by the value: of the clinic when `own`, of
// another clinic otherwise. A member is of the clinic or of none.
std::string names_row(const Reference& reference, bool own, const std::string& clinic) {
  auto value = reference_value(reference);
  if (reference.member) {
    return "exists (select from public.profiles x where x.id = " + value +
           (own ? " and (x.organization_id = " + clinic + " or x.organization_id is null))"
                : " and x.organization_id <> " + clinic + ")");
  }
  std::string row = "exists (select from " + quoted_table(reference.target_table) + " x where x." +
                    quoted_identifier(reference.target_column) + " = " + value;
  if (!reference.target_clinic) return own ? row + ")" : "false";
  return row + " and x." + quoted_identifier(*reference.target_clinic) + (own ? " = " : " <> ") + clinic + ")";
}

std::string names_any(const std::vector<const Reference*>& kinds, bool own, const std::string& clinic) {
  std::string out;
  for (const auto* kind : kinds) {
    if (!out.empty()) out += " or ";
    out += names_row(*kind, own, clinic);
  }
  return out;
}

// What is amiss with one column's value, for the kinds of row it may name
// (all of one condition), as the refusal words it ("patient_id names ..."):
// null when nothing is.
std::string column_fault(const std::vector<const Reference*>& kinds, const std::string& clinic) {
  const auto& first = *kinds.front();
  auto named = quoted_literal(reference_place(first) + " names ");
  std::string out = "case when " + held_value(first) + " is null";
  if (first.condition) out += " or not coalesce(" + *first.condition + ", false)";
  out += " then null when " + names_any(kinds, true, clinic) + " then null when " + names_any(kinds, false, clinic) +
         " then " +
         named + " || 'another clinic''s row'";
  std::string some_number;
  std::string none_handed;
  for (const auto* kind : kinds) {
    if (!kind->numbered) continue;
    auto value = reference_value(*kind);
    some_number += (some_number.empty() ? "" : " or ") + value + " is not null";
    none_handed +=
        " and not public.zizo_number_handed(" + clinic + ", " + quoted_literal(*kind->numbered) + ", " + value + ")";
  }
  if (!some_number.empty())
    out += " when (" + some_number + ")" + none_handed + " then " + named +
           " || 'a row that exists nowhere, by a number not handed to this clinic'";
  out += " end";
  if (!first.in_array) return out;
  // An array is told by the first of its elements that is amiss.
  return "(select s.f from (select " + out + " as f from pg_catalog.unnest(t." + quoted_identifier(first.column) +
         ") e(v)) s where s.f is not null limit 1)";
}

}  // namespace

std::expected<std::shared_ptr<const References>, ApplyError> pushed_tables_references(db::Tx& tx) {
  static std::mutex guard;
  static std::shared_ptr<const References> kept;
  static std::int64_t kept_at = -1;
  // Another copy's start may change the schema while this one serves: the
  // list is kept for as many schema changes as it was read under, each of
  // which commits with its record.
  auto changes = tx.exec(kSchemaChanges);
  if (!changes) return std::unexpected(ApplyError{sync_error(changes.error()), db::failed_for_the_moment(changes.error())});
  auto count = changes->rows() == 1 ? changes->row(0).int64(0).value_or(0) : 0;
  {
    std::lock_guard lock(guard);
    if (kept && kept_at == count) return kept;
  }
  std::vector<std::string> tables;
  for (const auto& table : api::sync::TABLES)
    if (!table.cloud_only) tables.emplace_back(table.name);
  auto rows = tx.query(kReferences, tables);
  if (!rows) return std::unexpected(ApplyError{sync_error(rows.error()), db::failed_for_the_moment(rows.error())});
  auto read = std::make_shared<References>();
  for (auto row : *rows) {
    (*read)[std::string(row.text(0))].push_back(Reference{
        .column = std::string(row.text(1)),
        .target_table = std::string(row.text(2)),
        .target_column = std::string(row.text(3)),
        .target_clinic = reference_text(row, 4),
        .value_type = reference_text(row, 5),
        .numbered = reference_text(row, 6),
        .member = row.boolean(7).value_or(false),
        .condition = reference_text(row, 8),
        .json_member = reference_text(row, 9),
        .text_prefix = reference_text(row, 10),
        .in_array = row.boolean(11).value_or(false),
    });
  }
  // One order whatever the catalogue's, so that a push of the same tables
  // sends the same statements, prepared once on their connection.
  for (auto& [table, list] : *read)
    std::sort(list.begin(), list.end(), [](const Reference& a, const Reference& b) {
      return std::tie(a.column, a.json_member, a.text_prefix, a.condition, a.target_table, a.target_column) <
             std::tie(b.column, b.json_member, b.text_prefix, b.condition, b.target_table, b.target_column);
    });
  std::lock_guard lock(guard);
  kept = std::move(read);
  kept_at = count;
  return kept;
}

std::string reference_place(const Reference& reference) {
  return reference.json_member ? reference.column + "." + *reference.json_member : reference.column;
}

std::vector<std::string> reference_faults(const std::vector<Reference>& references, std::string_view clinic) {
  const std::string as_uuid = std::string(clinic) + "::uuid";
  // Kinds held in one place under one condition fault together: a link to a
  // referrer's statement names a doctor or a facility.
  using Place = std::tuple<std::string, std::string, std::string, std::string>;
  std::map<Place, std::vector<const Reference*>> columns;
  for (const auto& reference : references)
    columns[{reference.column, reference.json_member.value_or(""), reference.text_prefix.value_or(""),
             reference.condition.value_or("")}]
        .push_back(&reference);
  std::vector<std::string> faults;
  for (const auto& [column, kinds] : columns) faults.push_back(column_fault(kinds, as_uuid));
  return faults;
}

}  // namespace zizo::server::sync
