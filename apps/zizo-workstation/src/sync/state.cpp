/*
 * Keeps small named texts in the zizo_sync_state table, one row for a key. The reads pass through
 * value_of, which keeps a database failure apart from an absent key. The Pool forms borrow a
 * connection for one statement, while the Tx forms run inside the caller's transaction and leave
 * its commit to the caller.
 */
#include "zizo/workstation/sync/state.hpp"

namespace zizo::workstation::sync {
namespace {

constexpr std::string_view kGet = "select value from public.zizo_sync_state where key = $1";
// A second write of a key replaces its value instead of failing on the conflict; excluded is the
// row that was offered for insertion.
constexpr std::string_view kSet =
    "insert into public.zizo_sync_state (key, value) values ($1, $2) "
    "on conflict (key) do update set value = excluded.value, updated_at = now()";
constexpr std::string_view kDelete = "delete from public.zizo_sync_state where key = $1";

// An error means the query failed, and a success holding nullopt means no row has the key, so
// callers must test both layers.
std::expected<std::optional<std::string>, std::string> value_of(
    const std::expected<server::db::Result, server::db::DbError>& rows) {
  if (!rows) return std::unexpected(rows.error().text());
  if (rows->rows() == 0) return std::nullopt;
  return std::string(rows->row(0).text(0));
}

}  // namespace

std::expected<std::optional<std::string>, std::string> sync_state_get(server::db::Pool& pool, std::string_view key) {
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(lease.error().text());
  return value_of((*lease)->query(kGet, key));
}

// Reads through the transaction, so it also sees values the same transaction has set but not yet
// committed.
std::expected<std::optional<std::string>, std::string> sync_state_get(server::db::Tx& tx, std::string_view key) {
  return value_of(tx.query(kGet, key));
}

std::expected<void, std::string> sync_state_set(server::db::Tx& tx, std::string_view key, std::string_view value) {
  if (auto done = tx.query(kSet, key, value); !done) return std::unexpected(done.error().text());
  return {};
}

std::expected<void, std::string> sync_state_set(server::db::Pool& pool, std::string_view key, std::string_view value) {
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(lease.error().text());
  if (auto done = (*lease)->query(kSet, key, value); !done) return std::unexpected(done.error().text());
  return {};
}

// Deleting a key that has no row is a success too, as the statement then just removes nothing.
std::expected<void, std::string> sync_state_delete(server::db::Pool& pool, std::string_view key) {
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(lease.error().text());
  if (auto done = (*lease)->query(kDelete, key); !done) return std::unexpected(done.error().text());
  return {};
}

// True for the exact text "1" alone: a failed read, an absent key and any other value all give
// false.
bool is_revoked(server::db::Pool& pool) {
  auto value = sync_state_get(pool, kRevoked);
  return value && *value && **value == "1";
}

}  // namespace zizo::workstation::sync
