#include "zizo/api/uuid.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zizo::api
