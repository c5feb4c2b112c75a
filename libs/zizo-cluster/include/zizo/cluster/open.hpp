#pragma once
// A database that another server runs (a managed PostgreSQL, a pooler in
// front of one), named by a libpq connection text or URI whose role may
// create roles: migrated like an own cluster and reached through the same two
// pools, the API pool logged in as zizo_api. A database or pooler that does
// not answer yet is tried again for up to two minutes, as any failure of the
// moment at the start (server/db/start_retry.hpp). Blocking.

#include "zizo/cluster/start.hpp"
#include "zizo/server/db/migrate.hpp"
#include "zizo/server/db/pool.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::cluster {

struct OutsideDatabase {
  std::string url;
  std::string db_key;
  server::db::Scripts scripts;
  // Off behind a pooler in transaction mode: a statement prepared on one
  // server connection is unknown on the next.
  bool prepared_statements = true;
  // The same database reached directly, when `url` goes through such a
  // pooler: a session lock taken through it would stay on whichever server
  // connection took it. The migration's lock is held here, as its own role.
  std::optional<std::string> session_url;
};

// The pool of the named role, at most 4 connections.
std::expected<std::shared_ptr<server::db::Pool>, std::string> open_admin(const OutsideDatabase& database);

// Whether the database holds the clinic schema already (it was migrated before).
std::expected<bool, std::string> schema_present(server::db::Pool& admin);

// Migrates it and opens the API pool; the result has no server of its own.
std::expected<Database, std::string> open_database(const OutsideDatabase& database,
                                                   std::shared_ptr<server::db::Pool> admin);

// `url` with its user and password replaced, as a libpq connection text.
std::expected<std::string, std::string> with_login(std::string_view url, std::string_view user,
                                                   std::string_view password);

}  // namespace zizo::cluster
