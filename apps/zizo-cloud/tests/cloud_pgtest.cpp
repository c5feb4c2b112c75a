// The real zizo-cloud over its own cluster, as an operator runs it.

#include "cloud_fixture.hpp"

#include "zizo/api/json/read.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/server/db/connection.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/tls_certificate.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>

namespace zizo::cloud::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Every file below `folder` that the cloud keeps (not its logs or the
// server's own changing files), with its size and time of change.
std::set<std::string> files_of(const fs::path& folder) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::error_code ec;
    auto size = entry.is_regular_file(ec) ? entry.file_size(ec) : 0;
    auto changed = fs::last_write_time(entry.path(), ec).time_since_epoch().count();
    files.insert(fs::relative(entry.path(), folder).string() + " " + std::to_string(size) + " " +
                 std::to_string(changed));
  }
  return files;
}

TEST_F(CloudProgram, AnswersAsTheCloudOverItsOwnCluster) {
  auto cloud = start();
  ASSERT_TRUE(cloud->healthy()) << cloud->process().errors();

  expect_cloud_answers(*cloud, "other", "a@b.ng");

  // One cloud per folder: a second start ends at once and leaves the first serving.
  auto second = start("cloud", {}, {}, "second");
  EXPECT_EQ(second->process().wait(60s), 1);
  EXPECT_THAT(second->process().errors(), HasSubstr("already runs"));
  EXPECT_EQ(cloud->send(testing::make("GET", "/health")).status, 200);

  auto postmaster = testing::postmaster_pid(cloud->database_dir());
  ASSERT_GT(postmaster, 0);
  cloud->process().interrupt();
  EXPECT_EQ(cloud->process().wait(60s), 0) << cloud->process().errors();
  EXPECT_FALSE(testing::process_runs(postmaster));
  EXPECT_FALSE(fs::exists(cloud->database_dir() / "postmaster.pid"));
}

TEST_F(CloudProgram, ServesHttpsWithTheNamedCertificate) {
  auto certificate = testing::self_signed_certificate();
  ASSERT_TRUE(platform::replace_file(root() / "cloud.crt", certificate.cert_pem));
  ASSERT_TRUE(platform::replace_file(root() / "cloud.key", certificate.key_pem, 0600));
  auto cloud = start("cloud", {{"OSTREL_CLOUD_TLS_CERT", (root() / "cloud.crt").string()},
                               {"OSTREL_CLOUD_TLS_KEY", (root() / "cloud.key").string()}});
  auto https_health = [&] {
    try {
      testing::LoopbackClient client(cloud->port(), {.trust_pem = certificate.cert_pem});
      return client.send(testing::make("GET", "/health")).status == 200;
    } catch (const std::exception&) {
      return false;
    }
  };
  EXPECT_TRUE(testing::eventually([&] { return https_health() || cloud->process().wait(0ms).has_value(); }));
  EXPECT_TRUE(https_health()) << cloud->process().errors();
  cloud->process().signal(SIGTERM);
  EXPECT_EQ(cloud->process().wait(60s), 0) << cloud->process().errors();
}

TEST_F(CloudProgram, RefusesAStartWhoseSecretsFileIsGone) {
  {
    auto first = start();
    ASSERT_TRUE(first->healthy()) << first->process().errors();
    first->process().interrupt();
    ASSERT_EQ(first->process().wait(60s), 0);
  }
  auto secrets = root() / "cloud" / "secrets.json";
  ASSERT_TRUE(fs::exists(secrets));
  EXPECT_EQ(fs::status(secrets).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  fs::remove(secrets);
  auto before = files_of(root() / "cloud");

  auto again = start("cloud", {}, {}, "again");
  EXPECT_EQ(again->process().wait(60s), 1);
  EXPECT_THAT(again->process().errors(), HasSubstr("secrets.json: missing"));
  EXPECT_FALSE(fs::exists(secrets));
  EXPECT_EQ(files_of(root() / "cloud"), before);
}

TEST_F(CloudProgram, ABadSettingIsOneLineAndStatusOne) {
  struct Case {
    std::string variable;
    std::string value;
    std::string line;
  };
  const Case cases[] = {
      {"OSTREL_CLOUD_PORT", "70000", "zizo-cloud: OSTREL_CLOUD_PORT: \"70000\" is not a port number\n"},
      {"OSTREL_CLOUD_DATABASE_URL", "host=127.0.0.1 colour=blue",
       "zizo-cloud: OSTREL_CLOUD_DATABASE_URL: invalid connection option \"colour\"\n"},
  };
  for (const auto& c : cases) {
    auto cloud = start(c.variable, {{c.variable, c.value}});
    EXPECT_EQ(cloud->process().wait(60s), 1) << c.variable;
    auto errors = cloud->process().errors();
    EXPECT_TRUE(errors.starts_with(c.line)) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_FALSE(fs::exists(root() / c.variable / "secrets.json")) << c.variable;
  }
}

// A database that refuses the connection may be one starting, or behind a
// pooler starting: the cloud waits for it, answering its health check with
// why, and a stop meanwhile ends it in order, having made nothing.
TEST_F(CloudProgram, ARefusingDatabaseIsWaitedForAndAStopEndsTheWait) {
  auto nobody = std::to_string(testing::free_port());
  auto cloud = start("refused", {{"OSTREL_CLOUD_DATABASE_URL", "host=127.0.0.1 port=" + nobody + " dbname=cloud"}});
  ASSERT_TRUE(cloud->starting_says("starting: the database does not answer yet; trying again"))
      << cloud->process().errors();
  EXPECT_THAT(cloud->process().output(), HasSubstr("start: the database's first connection failed for the moment"));
  cloud->process().interrupt();
  EXPECT_EQ(cloud->process().wait(60s), 0) << cloud->process().errors();
  EXPECT_FALSE(fs::exists(root() / "refused" / "secrets.json"));
}

// The test program's cluster refuses `role` a login without `password`, as
// a database an operator runs does every login; its other logins keep the
// trust the tests rely on. Made once the server has read its rules again.
void refuse_without_password(const std::string& role, const std::string& password, const std::string& wrong_login) {
  auto admin = server::db::Connection::open(testing::cluster().conninfo());
  ASSERT_TRUE(admin) << admin.error().message;
  auto made = admin->exec_script("do $$ begin if not exists (select from pg_catalog.pg_roles where rolname = '" + role +
                                 "') then create role " + role + " login; end if; end $$; alter role " + role +
                                 " password '" + password + "'");
  ASSERT_TRUE(made) << made.error().message;
  auto file = admin->exec("show hba_file");
  ASSERT_TRUE(file) << file.error().message;
  const fs::path rules(file->row(0).text(0));
  auto text = platform::read_file(rules);
  ASSERT_TRUE(text) << text.error();
  const std::string line = "host all " + role + " all scram-sha-256\n";
  if (!text->starts_with(line)) std::ofstream(rules, std::ios::trunc) << line << *text;
  ASSERT_TRUE(admin->exec("select pg_catalog.pg_reload_conf()"));
  ASSERT_TRUE(testing::eventually([&] { return !server::db::Connection::open(wrong_login); }));
}

// A database that refuses the copy's login (a wrong password in its address)
// is told as such, in the log and to the health check, rather than as one
// that does not answer.
TEST_F(CloudProgram, ARefusedLoginIsToldAsSuch) {
  auto database = testing::cluster().create_database("guarded");
  ASSERT_TRUE(database) << database.error();
  const std::string wrong_login = "host=127.0.0.1 port=" + std::to_string(testing::cluster().port()) +
                                  " dbname=" + *database + " user=zizo_guarded password=not-the-password";
  ASSERT_NO_FATAL_FAILURE(refuse_without_password("zizo_guarded", "the-password", wrong_login));
  auto cloud = start("guarded", {{"OSTREL_CLOUD_DATABASE_URL", wrong_login}});
  ASSERT_TRUE(cloud->starting_says("starting: the database refused the login", 60s)) << cloud->process().errors();
  EXPECT_THAT(cloud->process().output(),
              HasSubstr("start: the database's first connection failed for the moment (28P01"));
  cloud->process().interrupt();
  EXPECT_EQ(cloud->process().wait(60s), 0) << cloud->process().errors();
  EXPECT_FALSE(fs::exists(root() / "guarded" / "secrets.json"));
}

// A log kept in a file, as scripts/run and a service manager keep it, is read
// and searched as text: colours are for a terminal, whatever NO_COLOR says
// (empty, it is as if unset).
TEST_F(CloudProgram, ALogWrittenToAFileHoldsNoColourCodes) {
  auto nobody = std::to_string(testing::free_port());
  auto cloud = start("plain-log", {{"OSTREL_CLOUD_DATABASE_URL", "host=127.0.0.1 port=" + nobody + " dbname=cloud"},
                                   {"NO_COLOR", ""}});
  ASSERT_TRUE(cloud->starting_says("starting: the database does not answer yet")) << cloud->process().errors();
  ASSERT_TRUE(testing::eventually([&] {
    return cloud->process().output().find(" warning zizo_server::db: start: the database's first connection failed") !=
           std::string::npos;
  })) << cloud->process().output();
  EXPECT_THAT(cloud->process().output(), Not(HasSubstr("\x1b"))) << cloud->process().output();
  cloud->process().interrupt();
  EXPECT_EQ(cloud->process().wait(60s), 0) << cloud->process().errors();
}

}  // namespace
}  // namespace zizo::cloud::test
