#include "zizo/server/sync/departures.hpp"

#include "zizo/api/sync/tables.hpp"
#include "zizo/server/sync/statements.hpp"

#include <boost/describe.hpp>

#include <algorithm>
#include <set>

namespace zizo::server::sync {
namespace {

namespace json = api::json;

constexpr std::string_view kUsersOfClinic =
    "select p.id::text as id from public.profiles p where p.id = any($1::text[]::uuid[]) and p.organization_id = "
    "$2::uuid";

struct UserId {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(UserId, (), (id))

bool has_row(const api::sync::Change& change) { return change.row && !change.row->is_null(); }

// A table whose rows name their clinic in a column of their own.
bool clinic_in_column(const api::sync::SyncTable& table) {
  return table.clinic_column != api::sync::kProfileClinic && table.clinic_column != "id";
}

std::expected<std::uint64_t, std::string> depart(db::Tx& tx, const api::sync::SyncTable& table,
                                                 const std::vector<const json::Value*>& rows, std::string_view clinic) {
  auto keys = primary_key_columns(tx, table.name);
  if (!keys) return std::unexpected(keys.error());
  auto columns = table_columns(tx, table.name);
  if (!columns) return std::unexpected(columns.error());
  std::vector<std::string> sets;
  std::vector<std::string> match;
  for (const auto& column : *columns) {
    auto quoted = quoted_identifier(column);
    if (std::find(keys->begin(), keys->end(), column) != keys->end()) {
      match.push_back("t." + quoted + " = r." + quoted);
      continue;
    }
    bool carried = std::any_of(rows.begin(), rows.end(), [&](const json::Value* row) { return row->find(column); });
    if (carried) sets.push_back(quoted + " = r." + quoted);
  }
  if (keys->empty() || sets.empty()) return std::unexpected("sync: " + std::string(table.name) + " rows cannot leave");
  std::string name(table.name);
  std::string sql = "update " + name + " as t set " + joined(sets, ", ") +
                    " from jsonb_populate_recordset(null::" + name + ", $1) r where " + joined(match, " and ") +
                    " and " + clinic_expression(table.clinic_column) + " = $2";
  auto written = tx.query(sql, db::jsonb(json_array(rows)), clinic);
  if (!written) return std::unexpected(sync_error(written.error()));
  return static_cast<std::uint64_t>(written->affected());
}

}  // namespace

bool leaves_clinic(const api::sync::Change& change) {
  auto table = api::sync::sync_table_by_name(change.table);
  if (!table || !clinic_in_column(*table) || !has_row(change) || !change.row->get_if<json::Object>()) return false;
  const auto* clinic = change.row->find(table->clinic_column);
  return clinic != nullptr && clinic->is_null();
}

std::expected<std::uint64_t, std::string> apply_departures(db::Tx& tx, std::span<const api::sync::Change> leaving,
                                                           std::string_view clinic) {
  std::uint64_t count = 0;
  for (const auto& table : api::sync::TABLES) {
    std::vector<const json::Value*> rows;
    for (const auto& change : leaving)
      if (change.table == table.name && has_row(change)) rows.push_back(&*change.row);
    if (rows.empty()) continue;
    auto written = depart(tx, table, rows, clinic);
    if (!written) return std::unexpected(written.error());
    count += *written;
  }
  return count;
}

std::expected<void, std::string> withhold_other_clinics(db::Tx& tx, std::vector<api::sync::Change>& changes,
                                                        std::string_view clinic) {
  std::vector<std::string> users;
  for (auto& change : changes) {
    if (!has_row(change)) continue;
    auto table = api::sync::sync_table_by_name(change.table);
    if (!table) continue;
    if (table->clinic_column != api::sync::kProfileClinic) {
      if (!row_of_clinic(table->clinic_column, *change.row, clinic)) change.row.reset();
      continue;
    }
    const auto* id = change.key.find("id");
    if (id && id->get_if<std::string>()) users.push_back(*id->get_if<std::string>());
  }
  if (users.empty()) return {};
  auto kept = tx.rows<UserId>(kUsersOfClinic, db::to_param(users), clinic);
  if (!kept) return std::unexpected(sync_error(kept.error()));
  std::set<std::string> of_clinic;
  for (auto& row : *kept) of_clinic.insert(std::move(row.id));
  for (auto& change : changes) {
    if (!has_row(change) || change.table != "auth.users") continue;
    const auto* id = change.key.find("id");
    const auto* text = id ? id->get_if<std::string>() : nullptr;
    if (!text || !of_clinic.contains(*text)) change.row.reset();
  }
  return {};
}

}  // namespace zizo::server::sync
