#include "zizo/embedded.hpp"
#include "zizo/platform/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace zizo::embedded {
namespace {

// The program carries the bytes of sql/ and assets/ exactly as they stand in the tree.
TEST(Embedded, HoldsEveryFileByteForByteAndFindsItByPath) {
  const std::filesystem::path root = ZIZO_SOURCE_DIR;
  ASSERT_FALSE(all().empty());
  EXPECT_TRUE(std::ranges::is_sorted(all(), {}, &Entry::name));
  for (const auto& entry : all()) {
    auto on_disk = platform::read_file(root / std::string(entry.name));
    ASSERT_TRUE(on_disk.has_value()) << entry.name;
    EXPECT_EQ(entry.bytes, *on_disk) << entry.name;
    EXPECT_EQ(find(entry.name), entry.bytes) << entry.name;
  }
  EXPECT_TRUE(find("sql/compat.sql").has_value());
  EXPECT_FALSE(find("sql/compat").has_value());
  EXPECT_FALSE(find("").has_value());
}

}  // namespace
}  // namespace zizo::embedded
