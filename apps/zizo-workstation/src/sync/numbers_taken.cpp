#include "zizo/workstation/sync/numbers_taken.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/workstation/sync/identity.hpp"
#include "zizo/workstation/sync/number_blocks.hpp"
#include "zizo/workstation/sync/state.hpp"

namespace zizo::workstation::sync {
namespace {

constexpr std::string_view kLog = "zizo_workstation::sync";

constexpr std::string_view kNumberedRows = "select public.zizo_numbered_rows()::text";

// The new numbers are this PC's own writes: the service role, replica mode
// (a visit's id moves before the rows that name it), and no origin, so that
// they are pushed.
constexpr std::string_view kAsTheSync =
    "select set_config('role', 'service_role', true), set_config('session_replication_role', 'replica', true)";
constexpr std::string_view kTakeNew = "select public.zizo_take_new_numbers($1::uuid, $2::jsonb)::text";

std::expected<std::string, std::string> numbered_rows(server::db::Pool& pool) {
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(lease.error().text());
  auto rows = (*lease)->query(kNumberedRows);
  if (!rows) return std::unexpected(rows.error().text());
  return std::string(rows->row(0).text(0));
}

// `checked`: whether the start-over's look at its numbers is done with this.
std::expected<std::string, std::string> take_new_numbers(server::db::Pool& pool, const std::string& clinic,
                                                         const api::sync::NumbersTaken& taken, bool checked) {
  auto tx = server::db::Tx::begin(pool);
  if (!tx) return std::unexpected(tx.error().text());
  if (auto set = tx->query(kAsTheSync); !set) return std::unexpected(set.error().text());
  std::string done = "[]";
  if (!taken.taken.empty()) {
    auto changed = tx->query(kTakeNew, server::db::uuid(clinic), server::db::jsonb(api::json::to_json(taken.taken)));
    if (!changed) return std::unexpected(changed.error().text());
    done = std::string(changed->row(0).text(0));
  }
  if (checked) {
    if (auto kept = sync_state_set(*tx, kNumbersChecked, "1"); !kept) return std::unexpected(kept.error());
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error().text());
  return done;
}

// The numbers of this PC's own rows that the cloud says other rows hold (or
// that were never its clinic's), new ones given; how many.
std::expected<std::size_t, StepFailure> renumber(server::db::Pool& pool, const cloud::CloudClient& client,
                                                 bool checked) {
  auto clinic = sync_state_get(pool, "organization_id");
  if (!clinic) return std::unexpected(clinic.error());
  if (!*clinic) return std::unexpected(std::string("sync: this PC names no clinic"));
  // New numbers come from this PC's own blocks (a start-over dropped the copy's).
  if (auto blocks = refill_number_blocks(pool, client); !blocks) return std::unexpected(blocks.error());
  auto rows = numbered_rows(pool);
  if (!rows) return std::unexpected(rows.error());
  auto taken = cloud::numbers_taken(client, *rows);
  if (!taken) return std::unexpected(std::move(taken.error()));
  if (auto fresh = fresh_blocks_for(pool, client, *taken); !fresh) return std::unexpected(fresh.error());
  auto done = take_new_numbers(pool, **clinic, *taken, checked);
  if (!done) return std::unexpected(done.error());
  if (!taken->taken.empty())
    log::warn(kLog, "sync: {} numbers of this PC's records were taken at the cloud by other records, and are new: {}",
              taken->taken.size(), *done);
  return taken->taken.size();
}

}  // namespace

std::expected<void, StepFailure> renumber_taken(server::db::Pool& pool, const cloud::CloudClient& client) {
  auto restored = sync_state_get(pool, kRestoredFrom);
  if (!restored) return std::unexpected(restored.error());
  if (!*restored) return {};
  auto checked = sync_state_get(pool, kNumbersChecked);
  if (!checked) return std::unexpected(checked.error());
  if (*checked) return {};
  if (auto renumbered = renumber(pool, client, true); !renumbered) return std::unexpected(renumbered.error());
  return {};
}

std::expected<std::size_t, StepFailure> renumber_refused(server::db::Pool& pool, const cloud::CloudClient& client) {
  return renumber(pool, client, false);
}

}  // namespace zizo::workstation::sync
