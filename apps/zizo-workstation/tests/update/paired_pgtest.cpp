// Who this PC is to the update checker: the sync state of its own database.

#include "zizo/testing/migrated_db.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/workstation/update.hpp"
#include "zizo/workstation/update/checker.hpp"

#include <gtest/gtest.h>

namespace zizo::workstation::update::test {
namespace {

TEST(PairedIdentity, AnUnpairedPcIsToldSoAndChecksNothing) {
  auto db = testing::migrated_db("update_identity");
  ASSERT_TRUE(db) << db.error();
  // A freshly migrated database has no pairing rows yet, which must come back as an error and not
  // as an identity with empty members.
  auto unpaired = paired_identity(*db->admin);
  ASSERT_FALSE(unpaired);
  EXPECT_EQ(unpaired.error(), kNotPaired);

  testing::TempDir temp{"zizo-unpaired"};
  CheckerOptions options;
  // The check asks for the identity first and passes its error on unchanged. No cloud is set up
  // here, so it has to stop at that point.
  options.identity = [&] { return paired_identity(*db->admin); };
  auto checked = check_for_update(temp.path(), options);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "this PC is not paired with the cloud yet");

  auto lease = db->admin->acquire();
  ASSERT_TRUE(lease);
  // These two rows are all that pairing means to paired_identity; it returns both values as
  // stored.
  ASSERT_TRUE(
      (*lease)->query("insert into public.zizo_sync_state (key, value) values ('cloud_url', 'https://c.test'), "
                      "('workstation_id', '0193b0a4-9c1e-7d2a-8f3e-2b4c6d8e0f12')"));
  auto paired = paired_identity(*db->admin);
  ASSERT_TRUE(paired) << paired.error();
  EXPECT_EQ(paired->cloud_url, "https://c.test");
  EXPECT_EQ(paired->workstation_id, "0193b0a4-9c1e-7d2a-8f3e-2b4c6d8e0f12");
}

}  // namespace
}  // namespace zizo::workstation::update::test
