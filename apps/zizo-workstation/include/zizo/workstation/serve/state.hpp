#pragma once
// What the serve process builds once and hands to its handlers and tasks
// besides the shared server state (zizo/server/state.hpp): the server
// configuration of a workstation, the backup settings, the sync loop's status,
// and the two port settings.

#include "zizo/server/state.hpp"
#include "zizo/workstation/backup.hpp"

#include <boost/describe/class.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::workstation::serve {

// The server's shared state, as the serve process builds it.
using server::AppState;
using server::ServerConfig;

using backup::BackupLock;
using backup::BackupSettings;

// The sync loop's record of this PC, as the status route writes it (members
// in this order).
struct SyncSnapshot {
  bool paired = false;
  bool copied = false;
  std::optional<std::int64_t> last_sync;     // the cloud's time, seconds since 1970, at the last good round
  std::optional<std::string> last_error;     // the last failed round's text; a good round clears it
  std::optional<std::int64_t> clock_off_by;  // this PC's clock minus the cloud's, only past 120 s
  bool update_wanted = false;
  std::optional<std::string> role;  // "serving" or "standby"; none before any
  // Changes kept out of the sync, for support to look at: the cloud's that
  // this database refused, still tried again every round; this PC's that the
  // cloud refused; this PC's own that a restore found older than the
  // cloud's rows, kept out for good; and this PC's rows that did again what
  // another site did first, taken back. Besides, the clinic's payments kept
  // apart for follow-up: money that crossed a drawer after another site had
  // done the same, which stands out of its visit's figures.
  std::int64_t set_aside = 0;
  std::int64_t parked = 0;
  std::int64_t kept_out = 0;
  std::int64_t undone = 0;
  std::int64_t kept_apart = 0;
  // The cloud's sentence once it takes another database as this workstation's
  // and nothing from this one; left out otherwise.
  std::optional<std::string> superseded;
  // What the desks are told once the cloud refuses this PC's token (its
  // pairing was ended) and takes nothing from it; left out otherwise.
  std::optional<std::string> revoked;
  // Once the cloud says this PC is not the machine its pairing was made on
  // (a copy of that PC's disk, taken in its place): what that means and what
  // to do; left out otherwise.
  std::optional<std::string> paired_elsewhere;

  static constexpr std::array<std::string_view, 3> json_omit_empty{"superseded", "revoked", "paired_elsewhere"};
};
BOOST_DESCRIBE_STRUCT(SyncSnapshot, (),
                      (paired, copied, last_sync, last_error, clock_off_by, update_wanted, role, set_aside, parked,
                       kept_out, undone, kept_apart, superseded, revoked, paired_elsewhere))

// The snapshot shared with the sync loop that writes it; readers copy it under
// the lock and never hold it across a wait.
struct SyncStatus {
  std::mutex mutex;
  SyncSnapshot now;

  SyncSnapshot copy() {
    std::lock_guard lock(mutex);
    return now;
  }
};

// A good round lies less than 180 s back on this PC's clock and no error followed.
bool cloud_reached_recently(const SyncSnapshot& sync, std::int64_t now_seconds);

// The clock difference worth reporting: this PC's clock minus the cloud's,
// when the two differ by more than 120 s.
std::optional<std::int64_t> clock_off_by(std::int64_t own_seconds, std::int64_t cloud_seconds);

// The workstation's configuration for its HTTPS port and computer name; the
// cloud's address from OSTREL_CLOUD_URL when it is set.
ServerConfig workstation_config(std::uint16_t tls_port, std::optional<std::string> computer_name);

// The name this PC goes by: COMPUTERNAME when it is set, else the host name;
// none when that is not valid UTF-8 or is blank (kept untrimmed).
std::optional<std::string> computer_name();

// OSTREL_TLS_PORT (3443) and OSTREL_PORT (3000), read on every call: an
// unsigned 16-bit decimal with an optional leading "+", else the default.
std::uint16_t tls_port();
std::uint16_t http_port();

}  // namespace zizo::workstation::serve
