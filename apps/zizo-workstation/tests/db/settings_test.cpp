/*
 * Pins down how the database settings follow from environment and key: port, paths, password text
 * and connection string quoting. No server is started; ScopedEnv sets the variables and puts them
 * back.
 */
#include "zizo/workstation/db/start.hpp"

#include "zizo/testing/workstation_fixture.hpp"

#include <gtest/gtest.h>

namespace zizo::workstation::local_db {
namespace {

using testing::ScopedEnv;

TEST(DatabasePort, ReadsOstrelDbPortElse55440) {
  struct Case {
    const char* text;
    std::uint16_t port;
  };
  // Only a whole number from 0 to 65535 is taken, with at most one plus before it. "65536" is one
  // too many and "5433x" has a tail, so both fall back to 55440, while "0" is kept as given.
  const Case cases[] = {
      {"", 55440},    {"abc", 55440}, {"-1", 55440},   {"65536", 55440}, {"+", 55440},     {"5433x", 55440},
      {"+-5", 55440}, {"5433", 5433}, {"+5433", 5433}, {"0", 0},         {"65535", 65535},
  };
  for (const auto& c : cases) {
    ScopedEnv port("OSTREL_DB_PORT", c.text);
    EXPECT_EQ(database_port(), c.port) << '"' << c.text << '"';
  }
  ::unsetenv("OSTREL_DB_PORT");
  // ScopedEnv has put back whatever was set before the loop, so the variable is removed outright
  // to test its absence.
  EXPECT_EQ(database_port(), 55440);
}

TEST(DatabaseSettings, PlaceEverythingUnderTheDataFolder) {
  ScopedEnv data("OSTREL_WORKSTATION_DATA", "/srv/ostrel");
  ScopedEnv port("OSTREL_DB_PORT", "6000");
  auto settings = database_settings("key");
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->installation_dir, "/srv/ostrel/postgres-bin");
  EXPECT_EQ(settings->data_dir, "/srv/ostrel/postgres/data");
  EXPECT_EQ(settings->password_file, "/srv/ostrel/postgres/pgpass");
  EXPECT_EQ(settings->host, "127.0.0.1");
  EXPECT_EQ(settings->port, 6000);
  EXPECT_EQ(settings->superuser, "postgres");
  EXPECT_EQ(settings->password, "key");
  EXPECT_FALSE(settings->release.has_value());
}

TEST(ApiPassword, IsTheKeyBytesInLowerCaseHex) {
  // The bytes are 61 for a, 5a for Z and 30 for 0.
  EXPECT_EQ(api_password("aZ0"), "615a30");
  EXPECT_EQ(api_password(std::string(64, 'f')).size(), 128u);
  EXPECT_EQ(api_password(""), "");
}

TEST(ConninfoValue, QuotesWhatLibpqWouldSplit) {
  // Within single quotes libpq wants a backslash before a quote and before another backslash.
  EXPECT_EQ(cluster::pg_manager::conninfo_value("password", "a b'c\\d"), R"(password='a b\'c\\d')");
}

}  // namespace
}  // namespace zizo::workstation::local_db
