#include "zizo/api/uuid.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace zizo::api {
namespace {

TEST(Uuid, ReadsTheFormsClientsWriteAndGivesOne) {
  constexpr std::string_view kCanonical = "0192f5d4-6c1e-7a3b-9f00-1c2d3e4f5a6b";
  const std::pair<std::string_view, bool> cases[] = {
      {"0192f5d4-6c1e-7a3b-9f00-1c2d3e4f5a6b", true},
      {"0192F5D4-6C1E-7A3B-9F00-1C2D3E4F5A6B", true},
      {"0192f5d46c1e7a3b9f001c2d3e4f5a6b", true},
      {"{0192f5d4-6c1e-7a3b-9f00-1c2d3e4f5a6b}", true},
      {"urn:uuid:0192f5d4-6c1e-7a3b-9f00-1c2d3e4f5a6b", true},
      {"", false},
      {"user-1", false},
      {"0192f5d4-6c1e-7a3b-9f00-1c2d3e4f5a6", false},    // a digit short
      {"0192f5d4-6c1e-7a3b-9f00-1c2d3e4f5a6bb", false},  // a digit over
      {"0192f5d4x6c1e-7a3b-9f00-1c2d3e4f5a6b", false},   // a hyphen out of place
      {"0192f5d4-6c1e-7a3b-9f00-1c2d3e4f5a6g", false},   // not a hexadecimal digit
      {"{0192f5d46c1e7a3b9f001c2d3e4f5a6b}", false},     // braces only around the hyphenated form
      {" 0192f5d4-6c1e-7a3b-9f00-1c2d3e4f5a6b", false},  // nothing is trimmed
      {"0192f5d4-6c1e7a3b-9f00-1c2d-3e4f5a6b", false},
  };
  for (const auto& [text, valid] : cases) {
    auto read = canonical_uuid(text);
    EXPECT_EQ(read.has_value(), valid) << text;
    if (valid && read) {
      EXPECT_EQ(*read, kCanonical) << text;
    }
  }
}

TEST(Uuid, SetsTheVersionAndVariantOverTheDigits) {
  EXPECT_EQ(uuid_with_version("ffffffffffffffffffffffffffffffff", 4), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(uuid_with_version("00000000000000000000000000000000", 4), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(uuid_with_version("0123456789abcdef5123456789abcdef", 7), "01234567-89ab-7def-9123-456789abcdef");
}

// The time leads, so ids made later sort later, whatever their random part.
TEST(Uuid, AVersion7IdCarriesItsMillisecondsFirst) {
  constexpr std::uint64_t kAt = 0x0192f5d46c1eULL;
  auto id = uuid_v7(kAt, "ffffffffffffffffffff");
  EXPECT_EQ(id, "0192f5d4-6c1e-7fff-bfff-ffffffffffff");
  EXPECT_EQ(canonical_uuid(id), id);
  EXPECT_EQ(uuid_v7(kAt, "00000000000000000000"), "0192f5d4-6c1e-7000-8000-000000000000");
  EXPECT_LT(uuid_v7(kAt, "ffffffffffffffffffff"), uuid_v7(kAt + 1, "00000000000000000000"));
  // Only the low 48 bits of the time are kept.
  EXPECT_EQ(uuid_v7((1ULL << 48) | 5, "00000000000000000000"), "00000000-0005-7000-8000-000000000000");
}

}  // namespace
}  // namespace zizo::api
