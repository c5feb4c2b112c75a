/*
 * Keeps this PC's role the same wherever it is read: the sync state, the shared status, the role
 * file and the role signal. In a round, `stand_by_not_taken` or `taken_again` runs first, and
 * `set_role` follows a lease reply only where no refusal stands. The signal is read, changed in
 * part and written back, so its other fields survive.
 */
#include "zizo/workstation/sync/role.hpp"

#include "zizo/platform/files.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/workstation/startup.hpp"
#include "zizo/workstation/sync/state.hpp"

namespace zizo::workstation::sync {
namespace {

constexpr std::string_view kLog = "zizo_workstation::failover";

// The role where the status page, the window and the next start read it.
void publish(server::db::Pool& pool, serve::SyncStatus& status, const std::string& text) {
  (void)sync_state_set(pool, "role", text);
  {
    std::lock_guard lock(status.mutex);
    status.now.role = text;
  }
  if (auto data = main::data_dir()) {
    (void)platform::replace_file(*data / "role.txt", text);
    // Without a stored organization the clinic file is left as it was.
    if (auto clinic = sync_state_get(pool, "organization_id"); clinic && *clinic)
      (void)platform::replace_file(*data / "clinic.txt", **clinic);
  }
}

}  // namespace

// Publishes on every call, which also restores a lost role file, but writes the signal only when
// the role changes.
void set_role(server::db::Pool& pool, serve::SyncStatus& status, RoleSignal::Writer& role, bool standby) {
  std::string text = standby ? "standby" : "serving";
  publish(pool, status, text);
  auto now = role.reader().read();
  if (now.standby == standby) return;
  log::info(kLog, "workstation is now {}", text);
  now.standby = standby;
  role.write(now);
}

// Sets at most one of the two sentences and clears both without a refusal. It takes no lock
// itself: callers hold `status.mutex`.
void show_not_taken(serve::SyncSnapshot& shown, const std::optional<NotTaken>& refusal) {
  const bool revoked = refusal && refusal->reason == kWorkstationRevoked;
  shown.superseded = refusal && !revoked ? std::optional(refusal->sentence) : std::nullopt;
  shown.revoked = revoked ? std::optional(refusal->sentence) : std::nullopt;
}

void stand_by_not_taken(server::db::Pool& pool, serve::SyncStatus& status, RoleSignal::Writer& role,
                        const NotTaken& refusal) {
  {
    // Released before `publish`, which locks the same mutex.
    std::lock_guard lock(status.mutex);
    show_not_taken(status.now, refusal);
    if (status.now.revoked) status.now.paired = false;
  }
  publish(pool, status, "standby");
  // Written again every round, since a window reads only a start status newer
  // than itself; only once "ready" says the start is over.
  if (auto data = main::data_dir()) {
    if (auto shown = startup::read_start_status(*data); shown && shown->stage == "ready")
      startup::write_start_status(*data, "ready", refusal.sentence, false, 0);
  }
  auto now = role.reader().read();
  // A different refusal is signalled even when the PC already stands by.
  if (now.standby && now.not_taken == refusal) return;
  log::warn(kLog, "workstation is now standby: the cloud takes nothing from this PC ({})", refusal.reason);
  now.standby = true;
  now.not_taken = refusal;
  role.write(now);
}

// Leaves `standby` set, so the PC does not serve until a lease reply leads to `set_role`.
void taken_again(serve::SyncStatus& status, RoleSignal::Writer& role) {
  auto now = role.reader().read();
  if (!now.not_taken) return;
  {
    std::lock_guard lock(status.mutex);
    show_not_taken(status.now, std::nullopt);
  }
  log::warn(kLog, "the cloud takes this PC again: the lease decides its role");
  now.not_taken.reset();
  role.write(now);
}

// A count rather than a flag, so a second change still alters the signal.
void certificate_changed(RoleSignal::Writer& role) {
  auto now = role.reader().read();
  ++now.certificate_changes;
  role.write(now);
}

}  // namespace zizo::workstation::sync
