#include "zizo/workstation/sync/copy.hpp"

#include "zizo/api/sync/tables.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/workstation/sync/apply_remote.hpp"
#include "zizo/workstation/sync/identity.hpp"
#include "zizo/workstation/sync/recopy.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <optional>
#include <vector>

namespace zizo::workstation::sync {
namespace {

constexpr std::string_view kLog = "zizo_workstation::sync";

std::expected<void, std::string> write_page(server::db::Pool& pool, std::string_view table,
                                            std::vector<api::json::Value>& rows) {
  std::vector<api::sync::Change> changes;
  changes.reserve(rows.size());
  for (auto& row : rows) changes.push_back({std::string(table), api::json::Value(nullptr), std::move(row)});
  auto tx = server::db::Tx::begin(pool);
  if (!tx) return std::unexpected(tx.error().text());
  auto applied = apply_remote_changes(*tx, std::move(changes));
  if (!applied) return std::unexpected(applied.error());
  if (auto done = tx->commit(); !done) return std::unexpected(done.error().text());
  log_set_aside(applied->set_aside);
  return {};
}

std::expected<void, StepFailure> copy_table(server::db::Pool& pool, const cloud::CloudClient& client,
                                            std::string_view table) {
  std::size_t count = 0;
  std::optional<api::json::Value> after;
  for (;;) {
    auto page = cloud::snapshot(client, std::string(table), after);
    if (!page) return std::unexpected(page.error());
    count += page->rows.size();
    if (auto written = write_page(pool, table, page->rows); !written) return written;
    if (!page->after || page->after->is_null()) break;
    after = std::move(page->after);
  }
  log::info(kLog, "sync: {} rows of {}", count, table);
  return {};
}

}  // namespace

std::expected<void, StepFailure> copy_clinic(server::db::Pool& pool, const cloud::CloudClient& client) {
  // `pushed_to` is left where it is (none on a PC paired a moment ago), so
  // what this PC wrote before and during the copy (the set-up page's desk,
  // the desks' first writes) is pushed once the copy is done: the copy's own
  // rows carry the origin "cloud" and are never pushed.
  log::info(kLog, "sync: copying the clinic from the cloud");
  auto restored = sync_state_get(pool, kRestoredFrom);
  if (!restored) return std::unexpected(restored.error());
  std::optional<std::string> recopy;
  if (*restored) {
    auto begun = recopy_start(pool);
    if (!begun) return std::unexpected(begun.error());
    recopy = std::move(*begun);
  }
  auto start = cloud::snapshot(client, std::nullopt, std::nullopt);
  if (!start) return std::unexpected(start.error());
  for (const auto& table : api::sync::TABLES) {
    if (auto copied = copy_table(pool, client, table.name); !copied) return copied;
  }
  if (recopy) {
    if (auto removed = remove_rows_not_copied(pool, *recopy); !removed) return removed;
  }
  return sync_state_set(pool, "pulled_to", start->position);
}

}  // namespace zizo::workstation::sync
