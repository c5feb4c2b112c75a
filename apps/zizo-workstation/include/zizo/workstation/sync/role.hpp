#pragma once
// Which PC of the clinic serves its desks, as the sync client decides it and
// the serve process watches it: the `role` key, the window's role.txt and
// clinic.txt, the status page's field and the role signal, which also counts
// the changes of the clinic's certificate key. The sync loop owns the writer.

#include "zizo/server/db/pool.hpp"
#include "zizo/server/start/signal.hpp"
#include "zizo/workstation/serve/state.hpp"
#include "zizo/workstation/sync/not_taken.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zizo::workstation::sync {

struct Role {
  bool standby = false;                   // another PC serves the clinic's desks
  std::uint32_t certificate_changes = 0;  // grows by one per replaced clinic key
  // Set while the cloud takes nothing from this PC (another database syncs
  // as this workstation, or its pairing was ended): it stands by and tells
  // its desks why.
  std::optional<NotTaken> not_taken;
  friend bool operator==(const Role&, const Role&) = default;
};
using RoleSignal = server::Signal<Role>;

// Publishes the role: the key, the status, role.txt and clinic.txt on every
// call; the signal (with the log line "workstation is now {}") only when the
// role differs from it. Every failure is passed over. Blocking.
void set_role(server::db::Pool& pool, serve::SyncStatus& status, RoleSignal::Writer& role, bool standby);

// The refusal on the status page: its sentence as `superseded` or `revoked`,
// neither when there is none.
void show_not_taken(serve::SyncSnapshot& shown, const std::optional<NotTaken>& refusal);

// The cloud takes nothing from this PC: publishes the role "standby" as
// set_role does, with the refusal in the signal, its sentence on the status
// page (as `superseded` or `revoked`) and, once the start is over, in the
// start status, which this PC's window shows while it looks for the PC that
// serves. Blocking.
void stand_by_not_taken(server::db::Pool& pool, serve::SyncStatus& status, RoleSignal::Writer& role,
                        const NotTaken& refusal);

// The cloud takes this PC's token again after refusing it: the refusal
// leaves the signal and the status page, and the lease decides the role
// again. Nothing when it holds none. Blocking.
void taken_again(serve::SyncStatus& status, RoleSignal::Writer& role);

// After the clinic's certificate key was replaced: wakes the serve process,
// which serves on the new key.
void certificate_changed(RoleSignal::Writer& role);

}  // namespace zizo::workstation::sync
