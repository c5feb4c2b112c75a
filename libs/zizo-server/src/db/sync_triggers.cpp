#include "zizo/server/db/sync_triggers.hpp"

#include "zizo/api/sync/tables.hpp"

#include <fmt/format.h>

namespace zizo::server::db {

std::string sync_trigger_sql() {
  // The names are our own constants, never outside input, so they go into the
  // text as literals.
  std::string sql = "do $$ begin\n";
  for (const auto& table : api::sync::TABLES) {
    sql += fmt::format("  perform public.zizo_sync_attach('{}', '{}');\n", table.name, table.clinic_column);
  }
  sql += "end $$;\n";
  return sql;
}

}  // namespace zizo::server::db
