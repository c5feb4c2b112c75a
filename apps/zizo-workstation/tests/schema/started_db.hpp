#pragma once
// A clinic database as a workstation starts it: the schema tests' fresh
// database (roles and clinic schema), then the whole start-up sequence run
// over it, so that checks of the clinic's tables also see those a later
// script adds (sync_hubs, sync_tombstones) and the triggers it attaches. The
// system's own tables of those scripts are named zizo_* and follow their own
// rules; tests of the clinic schema leave them out by that prefix.

#include "schema_db.hpp"

namespace zizo::workstation::schema_test {

inline std::unique_ptr<SchemaDb> started() {
  auto db = SchemaDb::fresh();
  if (auto migrated = server::db::migrate(db->admin()); !migrated) {
    ADD_FAILURE() << "start-up scripts: " << migrated.error();
    std::abort();
  }
  return db;
}

}  // namespace zizo::workstation::schema_test
