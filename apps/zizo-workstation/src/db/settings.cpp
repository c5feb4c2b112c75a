/*
 * Describes the local PostgreSQL server to pg_manager: loopback address, port, superuser and
 * folders, all placed under the program's data folder.
 */
#include "zizo/workstation/db/start.hpp"

#include "zizo/api/hex.hpp"
#include "zizo/platform/environment.hpp"
#include "zizo/workstation/startup.hpp"

namespace zizo::workstation::local_db {

std::uint16_t database_port() { return platform::port_setting("OSTREL_DB_PORT", kDefaultPort); }

std::expected<pg_manager::Settings, std::string> database_settings(
    std::string_view password, const std::optional<pg_manager::ReleaseArchive>& release) {
  // Every path below starts from this folder, so without it there are no settings and its error is
  // passed on unchanged.
  auto data = main::data_dir();
  if (!data) return std::unexpected(data.error());
  auto base = *data / "postgres";
  return pg_manager::Settings{
      .installation_dir = *data / "postgres-bin",
      .data_dir = base / "data",
      .password_file = base / "pgpass",
      .host = "127.0.0.1",
      .port = database_port(),
      .superuser = "postgres",
      .password = std::string(password),
      .release = release,
  };
}

// Hex keeps the password printable whatever bytes the key holds.
std::string api_password(std::string_view db_key) { return api::hex_lower(db_key); }

}  // namespace zizo::workstation::local_db
