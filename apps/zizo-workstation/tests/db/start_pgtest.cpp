/*
 * Starts real PostgreSQL servers on temporary data folders and follows them through restart,
 * reset, leftovers of a crash, a taken port, a wrong key and an upgrade from an earlier schema.
 * Results are read from three sides: queries through the returned pools, files below the data
 * folder and counted log lines. The returned Database holds the server, and letting go of it stops
 * the server, so an inner block in a test usually stands for one run of the program.
 */
#include "zizo/workstation/db/start.hpp"

#include "zizo/cluster/start.hpp"
#include "zizo/embedded.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/testing/earlier_schema.hpp"
#include "zizo/testing/log_capture.hpp"
#include "zizo/testing/workstation_fixture.hpp"
#include "zizo/workstation/main.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zizo::workstation::local_db {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::Workstation;

// A failed query marks the test as failed. Any number of rows other than one gives an empty text,
// which no caller expects, so its comparison fails as well.
std::string one_value(server::db::Pool& pool, std::string_view sql) {
  auto lease = pool.acquire();
  EXPECT_TRUE(lease.has_value());
  auto rows = (*lease)->exec(sql);
  EXPECT_TRUE(rows.has_value()) << rows.error().text();
  return rows && rows->rows() == 1 ? std::string(rows->row(0).text(0)) : std::string();
}

// The ASSERTs leave only this helper: the calling test goes on, though it is already marked as
// failed.
void run(server::db::Pool& pool, std::string_view sql) {
  auto lease = pool.acquire();
  ASSERT_TRUE(lease.has_value());
  auto done = (*lease)->exec_script(sql);
  ASSERT_TRUE(done.has_value()) << done.error().text();
}

bool schema_embedded() {
  for (const auto& entry : zizo::embedded::all())
    if (entry.name.starts_with("sql/schema/")) return true;
  return false;
}

// The first line of postmaster.pid is the server's process number, which tells whether two starts
// met the same server. Without the file the text is empty.
std::string server_pid(const fs::path& data) {
  auto text = platform::read_file(data / "postgres" / "data" / "postmaster.pid");
  return text ? text->substr(0, text->find('\n')) : std::string();
}

TEST_F(Workstation, StartsAgainOnTheSameDataFolderKeepingItsRecords) {
  {
    LogCapture log;
    auto db = start_database(db_key_);
    ASSERT_TRUE(db.has_value()) << db.error();
    EXPECT_EQ(db->bin_dir, data_ / "postgres-bin" / "bin");
    EXPECT_TRUE(fs::exists(db->bin_dir / "pg_dump"));
    EXPECT_FALSE(fs::exists(data_ / "postgres" / "unpack-only"));
    EXPECT_FALSE(fs::exists(data_ / "postgres" / "pgpass")) << "the initdb password file outlived initdb";
    EXPECT_TRUE(fs::exists(data_ / "postgres" / "data" / "PG_VERSION"));
    for (auto line : {"start: database program checked in ", "start: database process up in ",
                      "start: compat.sql took ", "start: zizo_api password took ", "start: database prepared in "})
      EXPECT_EQ(log.count(line), 1) << line;
    EXPECT_EQ(log.count("start: base schema took "), schema_embedded() ? 1 : 0);
    // The log lines are made around steps that handle the key, so its absence is checked over the
    // whole start.
    EXPECT_FALSE(log.has(db_key_)) << "the key reached the log";

    EXPECT_EQ(one_value(*db->api, "select current_user"), "zizo_api");
    EXPECT_EQ(one_value(*db->api, "show timezone"), "UTC");
    EXPECT_EQ(one_value(*db->admin, "select current_database() || ' ' || current_setting('server_encoding')"),
              "zizo UTF8");
    EXPECT_EQ(one_value(*db->admin, "select datcollate from pg_database where datname = 'zizo'"), "C.UTF-8");
    EXPECT_EQ(db->admin->options().max_connections, 4u);
    EXPECT_EQ(db->api->options().max_connections, 10u);
    // The test's own table, unknown to the start-up scripts: finding it after the second start
    // shows the records were kept, missing it after the reset shows they were dropped.
    run(*db->admin, "create table public.kept_between_starts (n int)");
  }
  // PostgreSQL removes this file when it shuts down properly.
  EXPECT_FALSE(fs::exists(data_ / "postgres" / "data" / "postmaster.pid")) << "releasing the database left it running";

  {
    LogCapture log;
    auto db = start_database(db_key_);
    ASSERT_TRUE(db.has_value()) << db.error();
    EXPECT_FALSE(log.has("base schema took"));
    // The line is only asked for in a build that embeds the script.
    EXPECT_TRUE(log.has("start: workstation.sql took ") || !zizo::embedded::find("sql/workstation.sql"));
    // to_regclass gives null for a missing table instead of an error, so the query answers "t" or
    // "f" either way.
    EXPECT_EQ(one_value(*db->admin, "select to_regclass('public.kept_between_starts') is not null"), "t");
  }

  // A disconnected PC starts on an empty clinic database, once.
  ASSERT_TRUE(platform::replace_file(data_ / "reset.request", ""));
  {
    LogCapture log;
    auto db = start_database(db_key_);
    ASSERT_TRUE(db.has_value()) << db.error();
    EXPECT_EQ(log.count("start: this PC was disconnected; starting on an empty database"), 1);
    EXPECT_EQ(log.count("start: base schema took "), schema_embedded() ? 1 : 0);
    // The request must be used up, or the next start would empty the database once more.
    EXPECT_FALSE(fs::exists(data_ / "reset.request"));
    EXPECT_EQ(one_value(*db->admin, "select to_regclass('public.kept_between_starts') is null"), "t");
  }
}

TEST_F(Workstation, RemovesAStalePidFileAndReusesARunningServer) {
  auto first = start_database(db_key_);
  ASSERT_TRUE(first.has_value()) << first.error();
  auto pid = server_pid(data_);
  ASSERT_FALSE(pid.empty());

  // The serve process died without stopping its server: the next start uses it as it is.
  auto orphan = std::move(first->server);
  *first = Database{};
  {
    auto again = start_database(db_key_);
    ASSERT_TRUE(again.has_value()) << again.error();
    // The same process number means the running server was taken over, not stopped and started
    // again.
    EXPECT_EQ(server_pid(data_), pid);
  }
  // Now the first server really stops and takes its pid file along, which the check below relies
  // on before a false one is written.
  orphan.reset();

  // A pid file whose server is gone (its process number now someone else's).
  auto pid_file = data_ / "postgres" / "data" / "postmaster.pid";
  ASSERT_FALSE(fs::exists(pid_file));
  // Process 1 exists on every running system and is no PostgreSQL server, so asking only whether
  // the number is alive would wrongly find a server here.
  ASSERT_TRUE(platform::replace_file(pid_file, "1\n" + (data_ / "postgres" / "data").string() + "\n"));
  auto started = start_database(db_key_);
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_NE(server_pid(data_), "1");
  EXPECT_EQ(one_value(*started->api, "select 1"), "1");
}

// The stray file makes initdb refuse the folder in both cases. With nothing else in it the folder
// is cleared and the second try succeeds. With PG_VERSION beside it the folder may hold a real
// database, so it is kept and the start fails.
TEST_F(Workstation, AHalfMadeDatabaseFolderIsRemadeUnlessInitdbGotFar) {
  struct Case {
    const char* left_behind;  // beside a stray file that makes initdb refuse the folder
    bool starts;
  };
  const Case cases[] = {{nullptr, true}, {"PG_VERSION", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left_behind ? c.left_behind : "nothing");
    auto folder = data_ / "postgres" / "data";
    // Clears what the case before left behind, as both use the same data folder.
    fs::remove_all(folder);
    fs::create_directories(folder);
    ASSERT_TRUE(platform::replace_file(folder / "stray", ""));
    if (c.left_behind) {
      ASSERT_TRUE(platform::replace_file(folder / c.left_behind, "15\n"));
    }
    LogCapture log;
    auto db = start_database(db_key_);
    // The first failure is logged in both cases; they differ only in what happens after it.
    EXPECT_EQ(log.count("start: PostgreSQL setup failed once (initdb failed: "), 1);
    EXPECT_EQ(db.has_value(), c.starts) << (db ? "" : db.error());
    if (!c.starts) {
      EXPECT_TRUE(db.error().starts_with("PostgreSQL setup: initdb failed: ")) << db.error();
      EXPECT_TRUE(fs::exists(folder / "stray")) << "a folder with " << c.left_behind << " was removed";
    }
  }
}

// "could not create any TCP/IP sockets" alone does not say that another
// program holds the port; the failure carries the server's reason.
TEST_F(Workstation, ATakenDatabasePortIsNamedInTheFailure) {
  int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The fixture put a free port into the environment, and start_database will read the same one,
  // so the two are bound to collide.
  address.sin_port = htons(database_port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  auto db = start_database(db_key_);
  ::close(taken);
  ASSERT_FALSE(db.has_value());
  EXPECT_TRUE(db.error().starts_with("PostgreSQL did not start: ")) << db.error();
  EXPECT_NE(db.error().find("Address already in use"), std::string::npos) << db.error();
  // Fed with the error of a real failure, so a change in its wording that user_text no longer
  // recognises shows up here.
  EXPECT_TRUE(main::user_text(db.error())
                  .starts_with("The database did not start: another program is using its "
                               "network port."));
}

TEST_F(Workstation, AFailingStartStopsTheServer) {
  // A key other than the one the database folder was made with cannot sign in.
  {
    auto db = start_database(db_key_);
    ASSERT_TRUE(db.has_value()) << db.error();
  }
  // The database folder keeps the passwords made from the first key, so this start gets as far as
  // signing in and is turned away there.
  auto refused = start_database(std::string(64, 'a'));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("password authentication failed"), std::string::npos) << refused.error();
  // The server had to be up to refuse the password, so the missing pid file shows that the failed
  // start stopped it again.
  EXPECT_FALSE(fs::exists(data_ / "postgres" / "data" / "postmaster.pid"));
}

// A PC that ran an earlier version has that version's database in its data
// folder: the first start of this version brings it along, the next applies
// nothing again.
TEST_F(Workstation, AnEarlierVersionsDatabaseTakesTheLaterChangesOnceAtTheFirstStart) {
  {
    auto earlier = testing::earlier_scripts();
    ASSERT_TRUE(earlier.has_value()) << earlier.error();
    // Goes to the cluster code directly, because there the scripts can be chosen; the
    // workstation's start_database takes none.
    auto made = cluster::start_database(
        cluster::ClusterOptions{.folder = data_, .port = database_port(), .db_key = db_key_, .scripts = *earlier});
    ASSERT_TRUE(made.has_value()) << made.error();
    ASSERT_TRUE(testing::forget_schema_changes(*made->admin));
  }
  auto scripts = server::db::embedded_scripts();
  ASSERT_TRUE(scripts.has_value()) << scripts.error();
  // With no changes embedded the loop below would check nothing and still pass.
  ASSERT_FALSE(scripts->changes.empty());
  // The first start must log each change once and the second none of them.
  for (int start : {1, 2}) {
    SCOPED_TRACE(start);
    LogCapture log;
    auto db = start_database(db_key_);
    ASSERT_TRUE(db.has_value()) << db.error();
    for (const auto& change : scripts->changes)
      EXPECT_EQ(log.count("start: schema change " + change.name + " took "), start == 1 ? 1 : 0) << change.name;
    // The same count after both starts: each change has its row after the first, and the second
    // adds no more.
    EXPECT_EQ(one_value(*db->admin, "select count(*) from public.zizo_schema_changes"),
              std::to_string(scripts->changes.size()));
    EXPECT_EQ(one_value(*db->admin, "select to_regclass('public.portal_wrong_codes') is not null"), "t");
  }
}

}  // namespace
}  // namespace zizo::workstation::local_db
