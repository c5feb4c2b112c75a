#include "zizo/workstation/db/start.hpp"
#include "zizo/platform/environment.hpp"
#include "zizo/workstation/startup.hpp"

namespace zizo::workstation::local_db {

std::uint16_t database_port() { return platform::port_setting("OSTREL_DB_PORT", kDefaultPort); }

std::expected<cluster::pg_manager::Settings, std::string> database_settings(
    std::string_view password, const std::optional<cluster::pg_manager::ReleaseArchive>& release) {
  auto data = main::data_dir();
  if (!data) return std::unexpected(data.error());
  return cluster::database_settings(*data, database_port(), password, release);
}

std::expected<Database, std::string> start_database(std::string_view db_key,
                                                    const std::optional<cluster::pg_manager::ReleaseArchive>& release) {
  auto data = main::data_dir();
  if (!data) return std::unexpected(data.error());
  auto scripts = server::db::embedded_scripts();
  if (!scripts) return std::unexpected(scripts.error());
  return cluster::start_database(cluster::ClusterOptions{
      .folder = *data,
      .port = database_port(),
      .db_key = std::string(db_key),
      .scripts = std::move(*scripts),
      .release = release,
      .reset_request = *data / "reset.request",
  });
}

}  // namespace zizo::workstation::local_db
