#pragma once
// The workstation's own PostgreSQL (namespace local_db, apart from the
// server's database client server::db): found or fetched, initialised,
// started on 127.0.0.1, migrated in its fixed order (server::db::migrate) and
// reached through two pools. start_database blocks for seconds (minutes on a
// first start that downloads): call it from the blocking pool.

#include "zizo/server/db/migrate.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/workstation/db/pg_manager.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::workstation::local_db {

inline constexpr std::uint16_t kDefaultPort = 55440;

// OSTREL_DB_PORT as an unsigned 16-bit decimal ("+" allowed), else 55440.
std::uint16_t database_port();

// The manager's settings under the data folder, with `password` as the
// superuser's; `release` names an archive to fetch instead of this PC's PostgreSQL 15.
std::expected<pg_manager::Settings, std::string> database_settings(
    std::string_view password, const std::optional<pg_manager::ReleaseArchive>& release = std::nullopt);

// zizo_api's password: the lower-case hexadecimal form of the key's bytes.
std::string api_password(std::string_view db_key);

struct Database {
  // Declared first so that it goes last: the pools close before the server stops.
  std::unique_ptr<pg_manager::Instance> server;
  std::filesystem::path bin_dir;            // pg_dump and the other programs
  std::shared_ptr<server::db::Pool> admin;  // superuser postgres, at most 4
  std::shared_ptr<server::db::Pool> api;    // login role zizo_api, at most 10
};

// Starts the clinic database and returns it, or one line saying why not.
// Releasing the result stops the server.
std::expected<Database, std::string> start_database(
    std::string_view db_key, const std::optional<pg_manager::ReleaseArchive>& release = std::nullopt);

}  // namespace zizo::workstation::local_db
