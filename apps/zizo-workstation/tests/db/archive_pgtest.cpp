/*
 * Checks that the database program can be installed from a downloaded release archive, and that an
 * archive which cannot be fetched or has another digest leaves nothing behind. For each test the
 * fixture builds an archive, serves it over a local fake HTTP server and keeps its SHA-256, which
 * the tests hand to start_database as the pinned value.
 */
#include "zizo/workstation/db/start.hpp"

#include "zizo/cluster/pg_release.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/testing/http_fake.hpp"
#include "zizo/testing/release_archive.hpp"
#include "zizo/testing/workstation_fixture.hpp"

#include <gtest/gtest.h>

namespace zizo::workstation::local_db {
namespace {

namespace fs = std::filesystem;
using testing::HttpFake;
using testing::Workstation;

class ReleaseArchive : public Workstation {
 protected:
  void SetUp() override {
    // Comes first because it makes root_, where the archive is built.
    Workstation::SetUp();
    auto archive = root_ / "postgresql-15.tar.gz";
    testing::build_release(archive, root_);
    auto bytes = platform::read_file(archive);
    ASSERT_TRUE(bytes.has_value());
    auto sum = cluster::pg_manager::file_sha256(archive);
    ASSERT_TRUE(sum.has_value()) << sum.error();
    sha256_ = *sum;
    server_.emplace("/postgresql-15.tar.gz", std::move(*bytes));
  }

  void expect_nothing_installed() {
    for (auto left : {"postgres-bin", "postgres-bin.unpacking", "postgres-bin.download", "postgres/unpack-only"})
      EXPECT_FALSE(fs::exists(data_ / left)) << left;
  }

  std::string sha256_;
  // Optional because the server can only be made once the archive's bytes are known.
  std::optional<HttpFake> server_;
};

TEST_F(ReleaseArchive, ADownloadedReleaseRunsTheDatabase) {
  auto db =
      start_database(db_key_, cluster::pg_manager::ReleaseArchive{server_->url("/postgresql-15.tar.gz"), sha256_});
  ASSERT_TRUE(db.has_value()) << db.error();
  EXPECT_EQ(db->bin_dir, data_ / "postgres-bin" / "bin");
  EXPECT_TRUE(fs::is_symlink(db->bin_dir / "pg_dump"));
  EXPECT_FALSE(fs::exists(data_ / "postgres-bin.download"));
  auto lease = db->api->acquire();
  ASSERT_TRUE(lease.has_value());
  // An answer here means the unpacked programs really made and ran a database, not just that files
  // were laid out.
  EXPECT_TRUE((*lease)->exec("select 1"));
}

TEST_F(ReleaseArchive, ArchivesThatDoNotCheckOutAreRefusedBeforeUnpacking) {
  struct Case {
    std::string url;
    std::string sha256;
    std::string error_start;
  };
  // Right in length and all hex digits, so only the comparison with the archive's digest can
  // refuse it.
  std::string wrong(64, '0');
  // The first two cases fetch the archive and fail on its digest, over http and file. The last two
  // carry the right digest, so only the download can be at fault.
  const Case cases[] = {
      {server_->url("/postgresql-15.tar.gz"), wrong,
       "PostgreSQL setup: the release archive from " + server_->url("/postgresql-15.tar.gz") + " has SHA-256 " +
           sha256_ + ", not the pinned " + wrong},
      {"file://" + (root_ / "postgresql-15.tar.gz").string(), wrong,
       "PostgreSQL setup: the release archive from file://"},
      {server_->url("/missing.tar.gz"), sha256_, "PostgreSQL setup: downloading " + server_->url("/missing.tar.gz")},
      {"ftp://127.0.0.1/postgresql-15.tar.gz", sha256_, "PostgreSQL setup: downloading ftp://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto refused = start_database(db_key_, cluster::pg_manager::ReleaseArchive{c.url, c.sha256});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with(c.error_start)) << refused.error();
    // Checked after each case, since all of them share one data folder.
    expect_nothing_installed();
  }
}

}  // namespace
}  // namespace zizo::workstation::local_db
