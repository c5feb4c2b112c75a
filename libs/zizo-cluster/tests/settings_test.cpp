#include "zizo/cluster/open.hpp"
#include "zizo/cluster/start.hpp"

#include <gtest/gtest.h>

namespace zizo::cluster {
namespace {

TEST(DatabaseSettings, PlaceEverythingUnderTheFolder) {
  auto settings = database_settings("/srv/cloud", 6000, "key");
  EXPECT_EQ(settings.installation_dir, "/srv/cloud/postgres-bin");
  EXPECT_EQ(settings.data_dir, "/srv/cloud/postgres/data");
  EXPECT_EQ(settings.password_file, "/srv/cloud/postgres/pgpass");
  EXPECT_EQ(settings.host, "127.0.0.1");
  EXPECT_EQ(settings.port, 6000);
  EXPECT_EQ(settings.superuser, "postgres");
  EXPECT_EQ(settings.password, "key");
  EXPECT_FALSE(settings.release.has_value());
}

TEST(WithLogin, ReplacesOnlyTheUserAndPassword) {
  struct Case {
    const char* url;
    const char* expected;
  };
  const Case cases[] = {
      {"postgresql://owner:secret@db.example:6432/cloud?sslmode=require",
       "dbname='cloud' host='db.example' port='6432' sslmode='require' user='zizo_api' password='p w\\''"},
      {"host=127.0.0.1 port=5432 dbname=zizo user=postgres",
       "dbname='zizo' host='127.0.0.1' port='5432' user='zizo_api' password='p w\\''"},
  };
  for (const auto& c : cases) {
    auto conninfo = with_login(c.url, "zizo_api", "p w'");
    ASSERT_TRUE(conninfo.has_value()) << c.url << ": " << conninfo.error();
    EXPECT_EQ(*conninfo, c.expected) << c.url;
  }
  EXPECT_FALSE(with_login("postgresql://[bad", "zizo_api", "x").has_value());
}

}  // namespace
}  // namespace zizo::cluster
