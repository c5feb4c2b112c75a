#include "handlers.hpp"
#include "resent.hpp"
#include "restored.hpp"
#include "zizo/api/sync/tables.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/sync/apply.hpp"
#include "zizo/server/sync/statements.hpp"

#include <algorithm>
#include <vector>

namespace zizo::server::sync::cloud {
namespace {

namespace json = api::json;

bool names_its_row(std::span<const Column> keys, const json::Value& key, const json::Value& row) {
  const auto* members = key.get_if<json::Object>();
  if (!members || members->size() != keys.size()) return false;
  return std::all_of(keys.begin(), keys.end(), [&](const Column& column) {
    const auto* in_key = key.find(column.name);
    const auto* in_row = row.find(column.name);
    return in_key && in_row && *in_key == *in_row;
  });
}

// A change is written by its row but known by its key: the restore's check,
// the push mark's digest and the workstation's bookkeeping read the key, so
// the two must name the same row.
std::expected<void, HttpError> keys_name_their_rows(db::Tx& tx, std::span<const api::sync::Change> changes) {
  std::vector<std::string_view> tables;
  for (const auto& change : changes)
    if (change.row && std::find(tables.begin(), tables.end(), change.table) == tables.end())
      tables.push_back(change.table);
  if (tables.empty()) return {};
  auto shapes = table_shapes(tx, tables);
  if (!shapes) return std::unexpected(internal_error_from_text(shapes.error()));
  for (const auto& change : changes) {
    auto shape = shapes->find(change.table);
    if (!change.row || shape == shapes->end()) continue;
    if (!names_its_row(shape->second.keys, change.key, *change.row))
      return std::unexpected(sync_refusal(422, "sync: a " + change.table + " change whose key is not its row's"));
  }
  return {};
}

}  // namespace

Reply<api::sync::Pushed> push(db::Tx& tx, const PairedWorkstation& workstation, const api::sync::Push& body) {
  // Refused before any statement, so nothing of the push is written.
  for (const auto& change : body.changes) {
    auto table = api::sync::sync_table_by_name(change.table);
    if (!table || table->cloud_only)
      return std::unexpected(sync_refusal(422, change.table + " is not written on a workstation"));
  }
  auto positions = read_push_positions(body);
  if (!positions) return std::unexpected(std::move(positions.error()));
  if (auto named = keys_name_their_rows(tx, body.changes); !named) return std::unexpected(std::move(named.error()));
  std::span<const api::sync::Change> to_write = body.changes;
  auto resent = sort_out_resent(tx, workstation.workstation_id, body, *positions);
  if (!resent) return std::unexpected(std::move(resent.error()));
  std::vector<api::sync::Change> not_written;
  if (*resent && (*resent)->resent > 0) {
    for (std::size_t i = 0; i < body.changes.size(); ++i)
      if (!(*resent)->written_before[i]) not_written.push_back(body.changes[i]);
    to_write = not_written;
  }
  RestoredPush split;
  if (positions->restored_from) {
    auto made = split_restored_push(tx, workstation.organization_id, workstation.workstation_id,
                                    *positions->restored_from, to_write);
    if (!made) return std::unexpected(internal_error_from_text(made.error()));
    split = std::move(*made);
    to_write = split.fresh;
  }
  // Every change a push writes, a member leaving the clinic among them, goes
  // through this one call and meets its checks of clinic, references and
  // numbers: no other road writes a pushed row.
  auto applied = apply_pulled_changes(tx, to_write, workstation.organization_id, workstation.workstation_id);
  if (!applied) {
    auto& error = applied.error();
    // A workstation sets a refused change aside for good; one that met a
    // deadlock with another PC's push, or a lost connection, is sent again.
    if (error.for_the_moment) {
      log::warn(kLog, "push of workstation {}: {}", workstation.workstation_id, error.text);
      return std::unexpected(sync_refusal(503, "The changes could not be written just now"));
    }
    auto refused = sync_refusal(422, error.text);
    refused.details = error.reason;
    refused.hint = error.hint;
    return std::unexpected(std::move(refused));
  }
  api::sync::Pushed pushed{*applied, std::move(split.stale)};
  if (*resent) {
    if ((*resent)->resent > 0) {
      pushed.resent = (*resent)->resent;
      log::info(kLog, "push of workstation {}: {} changes written before were not written again",
                workstation.workstation_id, (*resent)->resent);
    }
    pushed.written_to = std::move((*resent)->written_to);
  }
  return pushed;
}

SyncJob push_job() { return sync_job(push); }

}  // namespace zizo::server::sync::cloud
