#pragma once
// The start-up step "sync triggers": attaches the change-log capture trigger
// to every synchronised table, replacing whatever an earlier start left.

#include <string>

namespace zizo::server::db {

// One "do" block that calls public.zizo_sync_attach for each synchronised
// table, in the list's order. Every table ships with the program, so a
// missing one fails the block with the database's error, which names it;
// the tables are attached in one go or, when one attach fails, none is
// changed.
std::string sync_trigger_sql();

}  // namespace zizo::server::db
