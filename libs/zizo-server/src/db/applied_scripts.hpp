#pragma once
// What the scripts every start applies left behind, so that a start finding
// it unchanged applies nothing: the digest of those scripts' texts and of the
// catalogue they produced (schemas and extensions; tables, columns,
// constraints, indexes, triggers, functions and policies, with their rights;
// the roles, their memberships and settings, the rights on parameters), kept
// in public.zizo_start_scripts. A script changed by a new version, a schema
// change, or an object or right dropped or altered by hand since, changes a
// digest, and the next start applies every script again.

#include "zizo/server/db/connection.hpp"
#include "zizo/server/db/migrate.hpp"

#include <expected>
#include <string>

namespace zizo::server::db {

// The digest of the scripts every start applies, in their order; one left out
// counts as a difference.
std::string every_start_digest(const Scripts& scripts);

// Whether the record names `digest` and the catalogue is still the one
// recorded with it. Read in the caller's transaction.
std::expected<bool, DbError> as_last_applied(Connection& connection, const std::string& digest);

// Records `digest` with the catalogue as it stands, in the caller's transaction.
std::expected<void, DbError> record_applied(Connection& connection, const std::string& digest);

}  // namespace zizo::server::db
