#pragma once
// What the serve process builds once and hands to its handlers and tasks
// besides the shared server state (zizo/server/state.hpp): the server
// configuration of a workstation, the backup settings, the sync loop's status,
// and the two port settings.

#include "zizo/server/state.hpp"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace zizo::workstation::serve {

// The server's shared state, as the serve process builds it.
using server::AppState;
using server::ServerConfig;

// What the backup writer needs of the database.
struct BackupSettings {
  std::filesystem::path bin_dir;
  std::string db_key;
  std::uint16_t db_port = 0;
};

// The sync loop's state as the workstation pages read it.
struct SyncStatus {
  std::mutex mutex;
  std::optional<std::int64_t> last_sync;  // milliseconds since the Unix epoch
  std::optional<std::string> last_error;
};

// The workstation's configuration for its HTTPS port and computer name; the
// cloud's address from OSTREL_CLOUD_URL when it is set.
ServerConfig workstation_config(std::uint16_t tls_port, std::optional<std::string> computer_name);

// COMPUTERNAME when it is set, valid UTF-8 and not blank (kept untrimmed).
std::optional<std::string> computer_name_from_environment();

// OSTREL_TLS_PORT (3443) and OSTREL_PORT (3000), read on every call: an
// unsigned 16-bit decimal with an optional leading "+", else the default.
std::uint16_t tls_port();
std::uint16_t http_port();

}  // namespace zizo::workstation::serve
