#pragma once
// The start-up step "sync triggers": attaches the change-log capture trigger
// to every synchronised table, replacing whatever an earlier start left.

#include <string>

namespace zizo::server::db {

// One "do" block that calls public.zizo_sync_attach for each synchronised
// table, in the list's order. A table that does not exist in this database is
// passed over with a notice, so a schema that lacks a table never stops the
// program from starting; every table that exists is attached in one go or,
// when one attach fails, none is changed.
std::string sync_trigger_sql();

}  // namespace zizo::server::db
