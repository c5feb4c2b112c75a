/*
 * Holds a transaction open with ROW EXCLUSIVE locks on chosen tables, the mode that inserts,
 * updates and deletes take in PostgreSQL, until end() commits it.
 */
#include "zizo/testing/live_writes.hpp"

#include <fmt/format.h>

namespace zizo::testing {

std::expected<LiveWrites, std::string> LiveWrites::hold(const std::string& conninfo, std::string_view tables) {
  auto connection = server::db::Connection::open(conninfo);
  if (!connection) return std::unexpected(connection.error().message);
  // `tables` is pasted in as an SQL condition on `c` and `n`, such as "n.nspname = 'public'".
  auto held = connection->exec_script(fmt::format(R"sql(begin;
    do $$
    declare
      t regclass;
    begin
      for t in select c.oid::regclass from pg_catalog.pg_class c
                 join pg_catalog.pg_namespace n on n.oid = c.relnamespace
                where c.relkind in ('r', 'p') and ({})
      loop
        execute pg_catalog.format('lock table %s in row exclusive mode', t);
      end loop;
    end
    $$)sql",
                                                  tables));
  if (!held) return std::unexpected(held.error().message);
  return LiveWrites(std::make_unique<server::db::Connection>(std::move(*connection)));
}

void LiveWrites::end() {
  // Dropping the connection afterwards makes a second call do nothing.
  if (connection_) (void)connection_->exec_script("commit");
  connection_.reset();
}

}  // namespace zizo::testing
