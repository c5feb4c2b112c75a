#pragma once
// What a connection that failed to open says, as a DbError. libpq keeps no
// result of a failed connection to read a SQLSTATE from, but prints the
// server's in its message when the connection is made verbose
// (PQERRORS_VERBOSE: "FATAL:  28P01: password authentication failed ...").
// A refused login keeps its class-28 state, so that a start can tell it
// from a database that does not answer; every other failure is a failed
// connection (08006), as before. PgBouncer gives every refusal of its own
// 08P01: one whose message says that authentication failed is a refused
// login too (its messages are its own, never translated).

#include "zizo/server/db/error.hpp"

#include <string_view>

namespace zizo::server::db {

// `message`: libpq's verbose message of the failed connection;
// `needs_password`: PQconnectionNeedsPassword, a server that asked for a
// password the address does not give. The error's text reads as libpq's
// usual message, without the SQLSTATE and source location it was asked for.
DbError connect_failure(std::string_view message, bool needs_password);

}  // namespace zizo::server::db
