/*
 * Checks how load_secrets makes, keeps and refuses the cloud's secrets file, each test in a
 * scratch folder of its own. The flag passed with the path decides one thing here: whether a
 * missing file may be made (true) or is an error (false). A file that exists is read the same way
 * under both.
 */
#include "zizo/cloud/secrets.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/testing/scratch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zizo::cloud {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class CloudSecrets : public ::testing::Test {
 protected:
  // The "keys" folder is not there at first, so the first test also shows that load_secrets makes
  // the parent folder.
  fs::path file() const { return temp_.path() / "keys" / "secrets.json"; }
  testing::TempDir temp_{"zizo-cloud-secrets"};
};

TEST_F(CloudSecrets, AreMadeOnTheFirstStartAndKeptAfter) {
  auto made = load_secrets(file(), true);
  ASSERT_TRUE(made.has_value()) << made.error();
  for (const auto* key : {&made->signing_key, &made->db_key, &made->seal_key}) EXPECT_EQ(key->size(), 64u);
  EXPECT_NE(made->signing_key, made->db_key);
  EXPECT_NE(made->db_key, made->seal_key);
  EXPECT_FALSE(made->brevo_key.has_value());
  // The mask keeps the nine permission bits, which must be exactly 0600.
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // True comes first: a second first start must not write new keys over the old ones.
  for (bool first_start : {true, false}) {
    auto again = load_secrets(file(), first_start);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->signing_key, made->signing_key);
    EXPECT_EQ(again->db_key, made->db_key);
    EXPECT_EQ(again->seal_key, made->seal_key);
  }
}

TEST_F(CloudSecrets, AMissingFileOverAnExistingDatabaseIsRefused) {
  auto refused = load_secrets(file(), false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error(), HasSubstr("secrets.json: missing"));
  // A refusal leaves no file behind that a later start could take for the real keys.
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(CloudSecrets, ReadsTheMailKeyAndRefusesAFileWithoutAKey) {
  fs::create_directories(file().parent_path());
  ASSERT_TRUE(
      platform::replace_file(file(), R"({"signing_key":"s","db_key":"d","seal_key":"k","brevo_key":"b"})", 0600));
  auto read = load_secrets(file(), false);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->brevo_key, "b");

  ASSERT_TRUE(platform::replace_file(file(), R"({"signing_key":"s","db_key":"d"})", 0600));
  // Even with true, a file that lacks a key is refused, not completed.
  auto incomplete = load_secrets(file(), true);
  ASSERT_FALSE(incomplete.has_value());
  EXPECT_THAT(incomplete.error(), HasSubstr("seal_key is missing"));
}

}  // namespace
}  // namespace zizo::cloud
