#pragma once
// A program's own PostgreSQL in a folder of its choice (namespace cluster,
// apart from the server's database client server::db): found or fetched,
// initialised, started on 127.0.0.1, migrated with the program's scripts
// (server::db::migrate) and reached through two pools. The workstation keeps
// its clinic there; the cloud does when no outside database is named
// (open.hpp). start_database blocks for seconds (minutes on a first start
// that downloads): call it from the blocking pool.

#include "zizo/cluster/pg_manager.hpp"
#include "zizo/server/db/migrate.hpp"
#include "zizo/server/db/pool.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::cluster {

struct ClusterOptions {
  // The programs go to `folder`/postgres-bin, the database to `folder`/postgres/data.
  std::filesystem::path folder;
  std::uint16_t port = 0;
  std::string db_key;  // the superuser's password; zizo_api's is made from it
  server::db::Scripts scripts;
  std::optional<pg_manager::ReleaseArchive> release;  // nothing: this PC's PostgreSQL 15
  // A file whose presence asks for the clinic database to be emptied first
  // (it is then removed); nothing: never.
  std::optional<std::filesystem::path> reset_request;
};

// The manager's settings under `folder`, with `password` as the superuser's.
pg_manager::Settings database_settings(const std::filesystem::path& folder, std::uint16_t port,
                                       std::string_view password,
                                       const std::optional<pg_manager::ReleaseArchive>& release = std::nullopt);

// Whether `folder` holds an initialised database already.
bool database_initialised(const std::filesystem::path& folder);

// zizo_api's password: the lower-case hexadecimal form of the key's bytes.
std::string api_password(std::string_view db_key);

struct Database {
  // Declared first so that it goes last: the pools close before the server
  // stops. Empty for a database that another server runs.
  std::unique_ptr<pg_manager::Instance> server;
  std::filesystem::path bin_dir;            // pg_dump and the other programs
  std::shared_ptr<server::db::Pool> admin;  // a role that may create roles, at most 4
  std::shared_ptr<server::db::Pool> api;    // login role zizo_api, at most 10
};

// Starts the database and returns it, or one line saying why not. Releasing
// the result stops the server.
std::expected<Database, std::string> start_database(const ClusterOptions& options);

// Migrates the database behind `admin` with `scripts` and gives zizo_api the
// password made from `db_key`.
std::expected<void, std::string> prepare(server::db::Pool& admin, const server::db::Scripts& scripts,
                                         std::string_view db_key);

}  // namespace zizo::cluster
