#include "zizo/workstation/db.hpp"

#include "zizo/platform/environment.hpp"
#include "zizo/workstation/startup.hpp"

namespace zizo::workstation::db {

std::uint16_t database_port() { return platform::port_setting("OSTREL_DB_PORT", kDefaultPort); }

std::expected<pg_manager::Settings, std::string> database_settings(
    std::string_view password, const std::optional<pg_manager::ReleaseArchive>& release) {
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

std::string api_password(std::string_view db_key) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(db_key.size() * 2);
  // The unsigned type matters: a byte from 0x80 up could be negative as a plain char and index
  // outside kHex. The byte 0xa7 gives "a7".
  for (unsigned char c : db_key) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

}  // namespace zizo::workstation::db
