#pragma once
// What every database test of the workstation starts from: a fresh database of
// the test cluster migrated by the workstation's own start-up sequence, and
// one-value answers read as text.

#include "zizo/server/db/migrate.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/testing/pg_cluster.hpp"

#include <expected>
#include <memory>
#include <string>

namespace zizo::testing {

namespace sdb = zizo::server::db;

using Outcome = std::expected<sdb::Result, sdb::DbError>;

// The one value of a one-row answer as text: "<null>", "<no row>" or
// "<error: ...>" where there is none.
inline std::string value_of(const Outcome& outcome) {
  if (!outcome) return "<error: " + outcome.error().message + ">";
  if (outcome->rows() != 1 || outcome->columns() < 1) return "<no row>";
  return std::string(outcome->row(0).get(0).value_or("<null>"));
}

struct MigratedDb {
  std::string name;
  std::shared_ptr<sdb::Pool> admin;  // the superuser, no claims
};

// A new database named after `prefix`, with the given scripts applied.
inline std::expected<MigratedDb, std::string> migrated_db(std::string_view prefix,
                                                          const sdb::Scripts& scripts = sdb::embedded_scripts()) {
  auto name = zizo::testing::cluster().create_database(prefix);
  if (!name) return std::unexpected("database: " + name.error());
  auto admin = sdb::Pool::open(zizo::testing::cluster().conninfo(*name), {.max_connections = 4});
  if (!admin) return std::unexpected("admin pool: " + admin.error().message);
  if (auto migrated = sdb::migrate(**admin, scripts); !migrated) return std::unexpected(migrated.error());
  return MigratedDb{*name, std::move(*admin)};
}

}  // namespace zizo::testing
