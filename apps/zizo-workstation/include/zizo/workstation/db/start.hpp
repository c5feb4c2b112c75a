#pragma once
// The workstation's own PostgreSQL: the program's cluster (zizo/cluster/start.hpp)
// in the data folder, on OSTREL_DB_PORT, migrated with every embedded script,
// emptied first when the PC was disconnected from its clinic (reset.request).
// start_database blocks for seconds (minutes on a first start that
// downloads): call it from the blocking pool.

#include "zizo/cluster/start.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::workstation::local_db {

using cluster::api_password;
using cluster::Database;

inline constexpr std::uint16_t kDefaultPort = 55440;

// OSTREL_DB_PORT as an unsigned 16-bit decimal ("+" allowed), else 55440.
std::uint16_t database_port();

// The manager's settings under the data folder, with `password` as the
// superuser's; `release` names an archive to fetch instead of this PC's PostgreSQL 15.
std::expected<cluster::pg_manager::Settings, std::string> database_settings(
    std::string_view password, const std::optional<cluster::pg_manager::ReleaseArchive>& release = std::nullopt);

// Starts the clinic database and returns it, or one line saying why not.
// Releasing the result stops the server.
std::expected<Database, std::string> start_database(
    std::string_view db_key, const std::optional<cluster::pg_manager::ReleaseArchive>& release = std::nullopt);

}  // namespace zizo::workstation::local_db
