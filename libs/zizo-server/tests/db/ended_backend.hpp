#pragma once
// A pooled connection's server process ended from outside, as a server restart
// or an administrator would end it.

#include "zizo/server/db/connection.hpp"
#include "zizo/testing/pg_cluster.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zizo::server::db::test_support {

// Ends the backend `pid` and waits until it is gone.
inline void end_backend(const std::string& pid) {
  auto admin = Connection::open(testing::cluster().conninfo());
  ASSERT_TRUE(admin->query("select pg_terminate_backend($1::int, 10000)", pid));
}

}  // namespace zizo::server::db::test_support
