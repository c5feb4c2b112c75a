#pragma once
// Reading the schema catalogue from PostgreSQL's system catalogues: four
// statements, each aggregated to one JSON text in the database. Blocking.
//
// Left out on purpose: SECURITY DEFINER functions and trigger functions. They
// run with their owner's rights or only from triggers, past the policies and
// the desks' checks, so the gateway never offers them.

#include "zizo/server/db/pool.hpp"
#include "zizo/server/schema/cache.hpp"

#include <expected>
#include <string>

namespace zizo::server::schema {

// The catalogue of schema `public`, or the database's or the JSON reader's
// message. `pool` logs in as the server's own role, without a role switch.
std::expected<SchemaCache, std::string> load_schema(db::Pool& pool);

}  // namespace zizo::server::schema
