#include "zizo/workstation/sync/copy.hpp"

#include "zizo/api/sync/tables.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/workstation/sync/apply_remote.hpp"
#include "zizo/workstation/sync/identity.hpp"
#include "zizo/workstation/sync/recopy.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <array>
#include <future>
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

using Fetched = std::expected<api::sync::Snapshot, cloud::Failure>;

// A table being copied: the key its next page starts after, and its rows so far.
struct Lane {
  std::string_view table;
  std::optional<api::json::Value> after;
  std::size_t count = 0;
};

// The page asked on a thread of its own while this thread writes another:
// the client is used by that thread alone until the answer is taken. Without
// a spare thread the page is asked when taken.
std::future<Fetched> fetch_ahead(const cloud::CloudClient& client, const Lane& lane) {
  return std::async(
      std::launch::async | std::launch::deferred,
      [&client, table = std::string(lane.table), after = lane.after] { return cloud::snapshot(client, table, after); });
}

// Every table in the list's order, two at a time: while a page of one is
// written, the next page of the other is asked, so the cloud's read and this
// PC's write overlap. A table's next page is asked only once its page before
// is committed, and at most one page waits besides the one being written.
std::expected<void, StepFailure> copy_tables(server::db::Pool& pool, const cloud::CloudClient& client) {
  std::size_t started = 0;
  auto next_table = [&]() -> std::optional<Lane> {
    if (started == api::sync::TABLES.size()) return std::nullopt;
    return Lane{api::sync::TABLES[started++].name, std::nullopt, 0};
  };
  std::array<std::optional<Lane>, 2> lanes{next_table(), next_table()};
  std::size_t current = 0;
  Fetched page = cloud::snapshot(client, std::string(lanes[current]->table), std::nullopt);
  for (;;) {
    if (!page) return std::unexpected(page.error());
    auto& lane = *lanes[current];
    auto& other = lanes[1 - current];
    std::future<Fetched> ahead;
    if (other) ahead = fetch_ahead(client, *other);
    lane.count += page->rows.size();
    // A failed page drops the one asked ahead: leaving waits for its answer.
    if (auto written = write_page(pool, lane.table, page->rows); !written) return written;
    if (!page->after || page->after->is_null()) {
      log::info(kLog, "sync: {} rows of {}", lane.count, lane.table);
      lanes[current] = next_table();
    } else {
      lane.after = std::move(page->after);
    }
    if (ahead.valid()) {
      page = ahead.get();
      current = 1 - current;
    } else if (lanes[current]) {
      page = cloud::snapshot(client, std::string(lanes[current]->table), lanes[current]->after);
    } else {
      return {};
    }
  }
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
  if (auto copied = copy_tables(pool, client); !copied) return copied;
  if (recopy) {
    if (auto removed = remove_rows_not_copied(pool, *recopy); !removed) return removed;
  }
  return sync_state_set(pool, "pulled_to", start->position);
}

}  // namespace zizo::workstation::sync
