#include "zizo/workstation/sync/push.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/api/sync/tables.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/sync/log.hpp"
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

struct Parked {
  StoredChange change;
  std::string message;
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

// A batch the cloud refuses as too large or unwritable is halved until the
// refused change stands alone; that one is parked and the rest goes on.
std::expected<void, std::string> send_batch(const cloud::CloudClient& client, std::span<const StoredChange> batch,
                                            std::vector<Parked>& parked) {
  auto pushed = cloud::push(client, batch);
  if (pushed) return {};
  auto status = cloud::refusal_status(pushed.error());
  if (status != 413 && status != 422) return std::unexpected(std::move(pushed.error()));
  if (batch.size() == 1) {
    parked.push_back({batch.front(), std::move(pushed.error())});
    return {};
  }
  auto half = batch.size() / 2;
  if (auto sent = send_batch(client, batch.first(half), parked); !sent) return sent;
  return send_batch(client, batch.subspan(half), parked);
}

std::expected<void, std::string> send_all(const cloud::CloudClient& client, std::span<const StoredChange> changes,
                                          std::vector<Parked>& parked) {
  std::size_t first = 0;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    std::size_t size = json::to_json(changes[i]).size() + 1;
    if (i > first && bytes + size > kPushBatchBytes) {
      if (auto sent = send_batch(client, changes.subspan(first, i - first), parked); !sent) return sent;
      first = i;
      bytes = 0;
    }
    bytes += size;
  }
  if (first < changes.size()) return send_batch(client, changes.subspan(first), parked);
  return {};
}

std::expected<void, std::string> settle(server::db::Pool& pool, const ssync::LogPosition& next,
                                        const std::vector<Parked>& parked) {
  auto tx = server::db::Tx::begin(pool);
  if (!tx) return std::unexpected(tx.error().text());
  for (const auto& p : parked) {
    auto row = p.change.row.text() == "null" ? server::db::null(server::db::Type::Jsonb)
                                             : server::db::jsonb(std::string(p.change.row.text()));
    if (auto kept =
            tx->query(kPark, p.change.table, server::db::jsonb(std::string(p.change.key.text())), row, p.message);
        !kept)
      return std::unexpected(kept.error().text());
  }
  if (auto moved = sync_state_set(*tx, "pushed_to", ssync::to_string(next)); !moved)
    return std::unexpected(moved.error());
  if (auto trimmed = tx->query(kTrim, next.tx, next.seq); !trimmed) return std::unexpected(trimmed.error().text());
  if (auto done = tx->commit(); !done) return std::unexpected(done.error().text());
  return {};
}

}  // namespace

std::expected<bool, std::string> push_changes(server::db::Pool& pool, const cloud::CloudClient& client) {
  auto stored = sync_state_get(pool, "pushed_to");
  if (!stored) return std::unexpected(stored.error());
  auto after = ssync::parse_position(stored->value_or("0.0"));
  if (!after) return std::unexpected(std::string("pushed_to is not a log position"));
  auto page = read_page(pool, *after);
  if (!page) return std::unexpected(page.error());
  std::vector<Parked> parked;
  if (!page->changes.empty()) {
    if (auto sent = send_all(client, page->changes, parked); !sent) return std::unexpected(sent.error());
  }
  if (auto settled = settle(pool, page->next, parked); !settled) return std::unexpected(settled.error());
  for (const auto& p : parked)
    log::warn(kLog, "sync: parked {} {}: {}", p.change.table, p.change.key.text(), p.message);
  return page->more;
}

}  // namespace zizo::workstation::sync
