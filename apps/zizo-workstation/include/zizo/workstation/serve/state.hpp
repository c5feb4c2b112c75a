#pragma once
// What the serve process builds once and hands to its handlers and tasks: the
// shared server state, the server configuration of a workstation, the backup
// settings, the sync loop's status, and the two port settings.

#include "zizo/server/db/pool.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::workstation::serve {

inline constexpr std::string_view kVersion = "0.1.8";

// Plain values fixed for the life of the process.
struct ServerConfig {
  std::string public_url;                  // https://{mDNS host}:{tls port}
  std::string site_url;                    // the same as public_url
  std::vector<std::string> redirect_urls;  // public_url, then https://localhost:{tls port}
  std::string mail_from;
  std::string mail_from_name;
  std::string version;
  std::optional<std::string> brevo_key;          // a workstation never sends mail itself
  std::optional<std::filesystem::path> web_dir;  // the listeners serve the embedded interface
  std::optional<std::string> computer_name;
  std::uint64_t max_rows = 1000;
  bool workstation = true;
};

// The realtime fan-out's shared counter; its channel and desk-feed maps join
// with the realtime listener.
struct RealtimeHub {
  std::atomic<std::uint64_t> next_id{0};
};

// Shared read-only by every handler and task (the hub guards itself).
struct AppState {
  std::string signing_secret;
  ServerConfig config;
  std::shared_ptr<server::db::Pool> pool;  // the API pool (zizo_api)
  RealtimeHub realtime;
};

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

// The workstation's configuration for its HTTPS port and computer name.
ServerConfig workstation_config(std::uint16_t tls_port, std::optional<std::string> computer_name);

// COMPUTERNAME when it is set, valid UTF-8 and not blank (kept untrimmed).
std::optional<std::string> computer_name_from_environment();

// OSTREL_TLS_PORT (3443) and OSTREL_PORT (3000), read on every call: an
// unsigned 16-bit decimal with an optional leading "+", else the default.
std::uint16_t tls_port();
std::uint16_t http_port();

}  // namespace zizo::workstation::serve
