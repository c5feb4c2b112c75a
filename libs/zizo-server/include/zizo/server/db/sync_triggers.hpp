#pragma once
// The start-up step "sync triggers": attaches the change-log capture trigger
// to every synchronised table, replacing what an earlier start left where it
// differs (sql/put.sql).

#include <string>

namespace zizo::server::db {

// One "do" block that calls public.zizo_sync_attach for each synchronised
// table, in the list's order. Every table ships with the program, so a
// missing one fails the block with the database's error, which names it,
// before any table is changed. Run as one transaction, it attaches the
// tables in one go; at a start beside live traffic each table's triggers
// that differ are put in place apart (server::db::migrate).
std::string sync_trigger_sql();

}  // namespace zizo::server::db
