#pragma once
// A database of the test cluster with sql/compat.sql applied, as start-up does:
// after sql/put.sql, whose functions it puts its objects in place with.

#include "zizo/embedded.hpp"
#include "zizo/server/db/connection.hpp"
#include "zizo/testing/pg_cluster.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zizo::server::test_support {

inline std::string compat_sql() {
  return std::string(zizo::embedded::find("sql/put.sql").value_or("")) + "\n" +
         std::string(zizo::embedded::find("sql/compat.sql").value_or(""));
}

inline std::string compat_database(std::string_view prefix) {
  auto name = testing::cluster().create_database(prefix);
  EXPECT_TRUE(name.has_value());
  auto conn = db::Connection::open(testing::cluster().conninfo(*name));
  EXPECT_TRUE(conn.has_value());
  auto applied = conn->exec_script(compat_sql());
  EXPECT_TRUE(applied.has_value()) << applied.error().message;
  return *name;
}

// The server's login: trust authentication, so no password in tests.
inline std::string api_conninfo(const std::string& database) {
  return testing::cluster().conninfo(database) + " user=zizo_api";
}

}  // namespace zizo::server::test_support
