#include "references.hpp"

#include "zizo/server/db/error.hpp"

#include <algorithm>
#include <map>
#include <tuple>

namespace zizo::server::sync {
namespace {

constexpr std::string_view kReferences =
    "select table_name, column_name, target_table, target_column, target_clinic, value_type, numbered, member, "
    "condition from public.zizo_clinic_references($1::text[])";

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

std::string sql_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += c;
  }
  return out + "'";
}

// The referencing column's value as the target's id.
std::string reference_value(const Reference& reference) {
  auto column = "t." + quoted_identifier(reference.column);
  if (!reference.value_type) return column;
  if (*reference.value_type == "bigint") return "public.bigint_or_null(" + column + "::text)";
  return "public.uuid_or_null(" + column + "::text)";
}

// A row of the kind named by the value: of the clinic ($1) when `own`, of
// another clinic otherwise. A member is of the clinic or of none.
std::string names_row(const Reference& reference, bool own) {
  auto value = reference_value(reference);
  if (reference.member) {
    return "exists (select from public.profiles x where x.id = " + value +
           (own ? " and (x.organization_id = $1::uuid or x.organization_id is null))"
                : " and x.organization_id <> $1::uuid)");
  }
  std::string row = "exists (select from " + quoted_table(reference.target_table) + " x where x." +
                    quoted_identifier(reference.target_column) + " = " + value;
  if (!reference.target_clinic) return own ? row + ")" : "false";
  return row + " and x." + quoted_identifier(*reference.target_clinic) + (own ? " = " : " <> ") + "$1::uuid)";
}

std::string names_any(const std::vector<const Reference*>& kinds, bool own) {
  std::string out;
  for (const auto* kind : kinds) {
    if (!out.empty()) out += " or ";
    out += names_row(*kind, own);
  }
  return out;
}

// What is amiss with one column's value, for the kinds of row it may name
// (all of one condition): null when nothing is.
std::string column_fault(const std::vector<const Reference*>& kinds) {
  const auto& first = *kinds.front();
  std::string out = "case when t." + quoted_identifier(first.column) + " is null";
  if (first.condition) out += " or not coalesce(" + *first.condition + ", false)";
  out += " then null when " + names_any(kinds, true) + " then null when " + names_any(kinds, false) +
         " then 'another clinic''s row'";
  std::string some_number;
  std::string none_handed;
  for (const auto* kind : kinds) {
    if (!kind->numbered) continue;
    auto value = reference_value(*kind);
    some_number += (some_number.empty() ? "" : " or ") + value + " is not null";
    none_handed += " and not public.zizo_number_handed($1::uuid, " + sql_literal(*kind->numbered) + ", " + value + ")";
  }
  if (!some_number.empty())
    out += " when (" + some_number + ")" + none_handed + " then 'a row that exists nowhere, by a number not handed " +
           "to this clinic'";
  return out + " end";
}

// The statement's part for one table: its written rows' faults.
std::string table_part(std::string_view table, const TableShape& shape, const std::vector<Reference>& references,
                       int param) {
  // Kinds of one column and condition fault together: a consent's subject
  // names a visit or a person.
  std::map<std::tuple<std::string, std::string>, std::vector<const Reference*>> columns;
  for (const auto& reference : references)
    columns[{reference.column, reference.condition.value_or("")}].push_back(&reference);
  std::string values;
  for (const auto& [column, kinds] : columns) {
    if (!values.empty()) values += ", ";
    values += "(" + sql_literal(std::get<0>(column)) + ", " + column_fault(kinds) + ")";
  }
  return "select " + sql_literal(table) + "::text, k.v::text, c.name, c.fault from jsonb_array_elements($" +
         std::to_string(param) + ") k(v) join " + quoted_table(table) + " t on " + key_match(shape.keys, "k.v") +
         " cross join lateral (values " + values + ") c(name, fault) where c.fault is not null";
}

}  // namespace

db::Queued references_statement(std::span<const std::string_view> tables) {
  return db::queued(kReferences, std::vector<std::string>(tables.begin(), tables.end()));
}

std::expected<References, std::string> read_references(const db::Result& rows) {
  References references;
  for (auto row : rows) {
    references[std::string(row.text(0))].push_back(Reference{
        .column = std::string(row.text(1)),
        .target_table = std::string(row.text(2)),
        .target_column = std::string(row.text(3)),
        .target_clinic = reference_text(row, 4),
        .value_type = reference_text(row, 5),
        .numbered = reference_text(row, 6),
        .member = row.boolean(7).value_or(false),
        .condition = reference_text(row, 8),
    });
  }
  // One order whatever the catalogue's, so that a push of the same tables
  // sends the same statement, prepared once on its connection.
  for (auto& [table, list] : references)
    std::sort(list.begin(), list.end(), [](const Reference& a, const Reference& b) {
      return std::tie(a.column, a.condition, a.target_table, a.target_column) <
             std::tie(b.column, b.condition, b.target_table, b.target_column);
    });
  return references;
}

std::expected<void, ApplyError> check_references(db::Tx& tx, const References& references, const TableShapes& shapes,
                                                 std::span<const WrittenRows> written, std::string_view clinic) {
  std::vector<std::string> parts;
  std::vector<db::Param> params{db::to_param(std::string(clinic))};
  for (const auto& rows : written) {
    auto listed = references.find(std::string(rows.table));
    auto shape = shapes.find(std::string(rows.table));
    if (listed == references.end() || listed->second.empty() || shape == shapes.end() || shape->second.keys.empty())
      continue;
    params.push_back(db::jsonb(rows.keys));
    parts.push_back(table_part(rows.table, shape->second, listed->second, static_cast<int>(params.size())));
  }
  if (parts.empty()) return {};
  auto found = tx.exec(joined(parts, " union all ") + " limit 1", params);
  if (!found) return std::unexpected(ApplyError{sync_error(found.error()), db::failed_for_the_moment(found.error())});
  if (found->rows() == 0) return {};
  auto row = found->row(0);
  return std::unexpected(ApplyError{"sync: " + std::string(row.text(0)) + " " + std::string(row.text(1)) + ": " +
                                    std::string(row.text(2)) + " names " + std::string(row.text(3))});
}

}  // namespace zizo::server::sync
