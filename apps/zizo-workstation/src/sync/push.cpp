#include "zizo/workstation/sync/push.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/sync/tables.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/sync/log.hpp"
#include "zizo/workstation/sync/apply_remote.hpp"
#include "zizo/workstation/sync/identity.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <vector>

namespace zizo::workstation::sync {
namespace {

namespace json = api::json;
namespace ssync = server::sync;
using api::sync::StoredChange;

constexpr std::string_view kLog = "zizo_workstation::sync";

constexpr std::string_view kTrim = "delete from public.zizo_sync_log where (tx, seq) < ($1::xid8, $2)";
constexpr std::string_view kPark =
    "insert into public.zizo_sync_parked (table_name, key, row, message) values ($1, $2, $3, $4)";
constexpr std::string_view kRestoreDone = "delete from public.zizo_sync_state where key = $1";
constexpr std::string_view kOlderThanTheCloud =
    "this database was restored from a backup, and the cloud's row changed after the backup was made: the cloud's "
    "row is kept";

struct Parked {
  StoredChange change;
  std::string message;
};

// What the cloud sent back of a restored database's push: this PC's change,
// which it did not write, and the cloud's row that stands instead.
struct Outdated {
  StoredChange local;
  api::sync::Change cloud;
};

struct Outcome {
  std::vector<Parked> parked;
  std::vector<Outdated> outdated;
};

struct Page {
  std::vector<StoredChange> changes;
  ssync::LogPosition next;
  bool more = false;
};

// Read in a transaction of its own, ended before the cloud is asked: every
// entry below `next` belongs to a transaction that had ended, so none can
// appear there later.
std::expected<Page, std::string> read_page(server::db::Pool& pool, const ssync::LogPosition& after) {
  auto tx = server::db::Tx::begin(pool);
  if (!tx) return std::unexpected(tx.error().text());
  auto log = ssync::read_log(*tx, std::nullopt, after, std::nullopt, kPushPage);
  if (!log) return std::unexpected(log.error());
  auto changes = ssync::stored_changes_for(*tx, log->entries);
  if (!changes) return std::unexpected(changes.error());
  Page page{{}, std::move(log->next), log->more};
  for (auto& change : *changes) {
    auto table = api::sync::sync_table_by_name(change.table);
    if (table && !table->cloud_only) page.changes.push_back(std::move(change));
  }
  return page;
}

std::string key_text(std::string_view table, const json::Value& key) {
  return std::string(table) + " " + json::to_json(key);
}

// Pairs each stale change the cloud sent back with the one of the batch it answers.
std::expected<void, cloud::Failure> take_outdated(std::span<const StoredChange> batch,
                                                  std::vector<api::sync::Change> stale, Outcome& outcome) {
  for (auto& theirs : stale) {
    auto wanted = key_text(theirs.table, theirs.key);
    const StoredChange* local = nullptr;
    for (const auto& sent : batch) {
      auto key = json::parse(sent.key.text());
      if (key && sent.table == theirs.table && key_text(sent.table, *key) == wanted) local = &sent;
    }
    if (local == nullptr)
      return std::unexpected(
          cloud::Failure{cloud::Failure::Kind::unreadable, 0, "a stale change that was not sent: " + wanted, {}});
    outcome.outdated.push_back({*local, std::move(theirs)});
  }
  return {};
}

// A batch the cloud refuses as too large or unwritable is halved until the
// refused change stands alone; that one is parked and the rest goes on.
std::expected<void, cloud::Failure> send_batch(const cloud::CloudClient& client, std::span<const StoredChange> batch,
                                               const std::optional<std::string>& restored_from, Outcome& outcome) {
  auto pushed = cloud::push(client, batch, restored_from);
  if (pushed) return take_outdated(batch, std::move(pushed->stale), outcome);
  const auto& failure = pushed.error();
  if (!failure.refused() || (failure.status != 413 && failure.status != 422)) return std::unexpected(failure);
  if (batch.size() == 1) {
    outcome.parked.push_back({batch.front(), failure.text()});
    return {};
  }
  auto half = batch.size() / 2;
  if (auto sent = send_batch(client, batch.first(half), restored_from, outcome); !sent) return sent;
  return send_batch(client, batch.subspan(half), restored_from, outcome);
}

// What a change adds to a push's body as to_json writes it (without its
// comma), found without writing it: the key and row go out as stored.
std::size_t written_size(const StoredChange& change) {
  std::string table;
  json::append_quoted(table, change.table);
  return std::string_view(R"({"table":,"key":,"row":})").size() + table.size() + change.key.text().size() +
         change.row.text().size();
}

std::expected<void, cloud::Failure> send_all(const cloud::CloudClient& client, std::span<const StoredChange> changes,
                                             const std::optional<std::string>& restored_from, Outcome& outcome) {
  std::size_t first = 0;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    std::size_t size = written_size(changes[i]) + 1;
    if (i > first && bytes + size > kPushBatchBytes) {
      if (auto sent = send_batch(client, changes.subspan(first, i - first), restored_from, outcome); !sent) return sent;
      first = i;
      bytes = 0;
    }
    bytes += size;
  }
  if (first < changes.size()) return send_batch(client, changes.subspan(first), restored_from, outcome);
  return {};
}

std::expected<SetAside, std::string> set_aside_locally(const StoredChange& local) {
  auto key = json::parse(local.key.text());
  auto row = json::parse(local.row.text());
  if (!key || !row) return std::unexpected(std::string("sync: a row that cannot be read"));
  return SetAside{local.table, std::move(*key), row->is_null() ? std::nullopt : std::optional(std::move(*row)),
                  std::string(kOlderThanTheCloud)};
}

// The page settled in one transaction: the parked changes, the outdated ones
// set aside, `pushed_to` moved and the log trimmed, and the cloud's rows
// written in place of the outdated ones. The changes set aside, for the log.
std::expected<std::vector<SetAside>, std::string> settle(server::db::Pool& pool, const Page& page, bool restored,
                                                         Outcome& outcome) {
  auto tx = server::db::Tx::begin(pool);
  if (!tx) return std::unexpected(tx.error().text());
  for (const auto& p : outcome.parked) {
    auto row = p.change.row.text() == "null" ? server::db::null(server::db::Type::Jsonb)
                                             : server::db::jsonb(std::string(p.change.row.text()));
    if (auto kept =
            tx->query(kPark, p.change.table, server::db::jsonb(std::string(p.change.key.text())), row, p.message);
        !kept)
      return std::unexpected(kept.error().text());
  }
  std::vector<SetAside> set_aside;
  std::vector<api::sync::Change> cloud_rows;
  for (auto& outdated : outcome.outdated) {
    auto kept = set_aside_locally(outdated.local);
    if (!kept) return std::unexpected(kept.error());
    // This PC's own push after the backup was made left the cloud's row as
    // the backup holds it: nothing is lost, nothing to look at.
    bool same = kept->row && outdated.cloud.row && json::to_json(*kept->row) == json::to_json(*outdated.cloud.row);
    if (!same) {
      if (auto recorded = record_set_aside(*tx, *kept); !recorded) return std::unexpected(recorded.error());
      set_aside.push_back(std::move(*kept));
    }
    cloud_rows.push_back(std::move(outdated.cloud));
  }
  if (auto moved = sync_state_set(*tx, "pushed_to", ssync::to_string(page.next)); !moved)
    return std::unexpected(moved.error());
  if (auto trimmed = tx->query(kTrim, page.next.tx, page.next.seq); !trimmed)
    return std::unexpected(trimmed.error().text());
  // A page that was not full read every entry the restore left.
  if (restored && !page.more) {
    if (auto done = tx->query(kRestoreDone, kRestoredFrom); !done) return std::unexpected(done.error().text());
  }
  if (!cloud_rows.empty()) {
    auto written = apply_remote_changes(*tx, std::move(cloud_rows));
    if (!written) return std::unexpected(written.error());
    for (auto& kept : written->set_aside) set_aside.push_back(std::move(kept));
  }
  if (auto done = tx->commit(); !done) return std::unexpected(done.error().text());
  return set_aside;
}

}  // namespace

std::expected<bool, StepFailure> push_changes(server::db::Pool& pool, const cloud::CloudClient& client) {
  auto stored = sync_state_get(pool, "pushed_to");
  if (!stored) return std::unexpected(stored.error());
  auto after = ssync::parse_position(stored->value_or("0.0"));
  if (!after) return std::unexpected(std::string("pushed_to is not a log position"));
  auto restored_from = sync_state_get(pool, kRestoredFrom);
  if (!restored_from) return std::unexpected(restored_from.error());
  auto page = read_page(pool, *after);
  if (!page) return std::unexpected(page.error());
  Outcome outcome;
  if (!page->changes.empty()) {
    if (auto sent = send_all(client, page->changes, *restored_from, outcome); !sent)
      return std::unexpected(sent.error());
  }
  auto settled = settle(pool, *page, restored_from->has_value(), outcome);
  if (!settled) return std::unexpected(settled.error());
  for (const auto& p : outcome.parked)
    log::warn(kLog, "sync: parked {} {}: {}", p.change.table, p.change.key.text(), p.message);
  log_set_aside(*settled);
  return page->more;
}

}  // namespace zizo::workstation::sync
