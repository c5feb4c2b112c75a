// What the re-copy of a restored database relies on in the synced tables.

#include "sync_db.hpp"
#include "zizo/api/sync/tables.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/sync/statements.hpp"

#include <algorithm>
#include <vector>

namespace zizo::workstation::sync_test {
namespace {

// The re-copy keeps a row the copy wrote again, which the copy's entry in the
// log tells. A row of a table without a key, or whose every column is in its
// key, is not written again when the copy meets it: the re-copy could not
// tell it from a row the cloud deleted, and leaves such a table alone. So
// every synced table has a key and a column beyond it; a table that lost
// either would keep the cloud's deletions on a restored PC unseen.
TEST(Recopy, EverySyncedTableHasAKeyAndAColumnBeyondIt) {
  auto db = SyncDb::fresh();
  auto tx = sdb::Tx::begin(db->admin());
  ASSERT_TRUE(tx) << tx.error().message;
  std::vector<std::string_view> names;
  for (const auto& table : api::sync::TABLES) names.push_back(table.name);
  auto shapes = server::sync::table_shapes(*tx, names);
  ASSERT_TRUE(shapes) << shapes.error();
  for (auto name : names) {
    auto shape = shapes->find(std::string(name));
    ASSERT_NE(shape, shapes->end()) << name;
    EXPECT_FALSE(shape->second.keys.empty()) << name << " has no key";
    EXPECT_TRUE(
        std::any_of(shape->second.columns.begin(), shape->second.columns.end(),
                    [&](const server::sync::Column& c) { return !c.generated && !shape->second.in_key(c.name); }))
        << name << " has no column beyond its key";
  }
}

}  // namespace
}  // namespace zizo::workstation::sync_test
