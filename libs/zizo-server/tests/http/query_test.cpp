#include "zizo/server/http/query.hpp"

#include <gtest/gtest.h>

namespace zizo::server::http {
namespace {

TEST(Query, FormEncodedMembers) {
  struct Case {
    std::string query;
    QueryMap members;
  };
  const Case cases[] = {
      {"", {}},
      {"grant_type=password", {{"grant_type", "password"}}},
      {"a=1&&b=x+y%2Bz&", {{"a", "1"}, {"b", "x y+z"}}},
      {"scope&other=", {{"scope", ""}, {"other", ""}}},
      {"a=1&a=2", {{"a", "2"}}},
      {"n%61me=%E2%82%A6", {{"name", "\xE2\x82\xA6"}}},
      {"stray=%&odd=%4&bad=%zz", {{"stray", "%"}, {"odd", "%4"}, {"bad", "%zz"}}},
      {"eq=a=b", {{"eq", "a=b"}}},
  };
  for (const auto& c : cases) {
    auto members = query_map(c.query);
    ASSERT_TRUE(members.has_value()) << c.query;
    EXPECT_EQ(*members, c.members) << c.query;
  }
}

TEST(Query, TextThatIsNotUtf8IsRefused) {
  for (const char* query : {"a=%FF", "%C3=1", "a=1&b=%E2%82"})
    EXPECT_EQ(query_map(query), std::unexpected(std::string("a member is not UTF-8 text"))) << query;
}

TEST(Query, PathSegmentsKeepTheirPlus) {
  EXPECT_EQ(percent_decode("a+b%20c"), "a+b c");
  EXPECT_EQ(percent_decode("a+b%20c", true), "a b c");
}

}  // namespace
}  // namespace zizo::server::http
