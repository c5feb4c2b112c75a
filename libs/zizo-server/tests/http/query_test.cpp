/*
 * Checks how percent-encoded text becomes a map of members, first from a query string and then
 * from a form body. Both readers give either the map or an error: query_map's is a plain text,
 * while read_form's is a whole response with its status, body and content type. The form tests
 * build their requests with form_post and name the fields that must be there.
 */
#include "zizo/server/http/query.hpp"
#include "zizo/server/http/form.hpp"

#include <gtest/gtest.h>

namespace zizo::server::http {
namespace {

TEST(Query, FormEncodedMembers) {
  struct Case {
    std::string query;
    QueryMap members;
  };
  // Empty pieces between ampersands are skipped, and a repeated name keeps its last value. In
  // x+y%2Bz the bare plus becomes a space while %2B stays a plus, and a percent sign without two
  // hex digits after it is kept as it stands.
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

// One bad member refuses the whole text, even behind a good one: %E2%82 is a three-byte character
// cut short.
TEST(Query, TextThatIsNotUtf8IsRefused) {
  for (const char* query : {"a=%FF", "%C3=1", "a=1&b=%E2%82"})
    EXPECT_EQ(query_map(query), std::unexpected(std::string("a member is not UTF-8 text"))) << query;
}

TEST(Query, PathSegmentsKeepTheirPlus) {
  EXPECT_EQ(percent_decode("a+b%20c"), "a+b c");
  EXPECT_EQ(percent_decode("a+b%20c", true), "a b c");
}

Request form_post(std::string content_type, std::string body) {
  Request request{.method = "POST", .target = "/form", .body = std::move(body)};
  // An empty type leaves the header out altogether, which is the first case of RefusesInPlainText.
  if (!content_type.empty()) request.headers.set("content-type", content_type);
  return request;
}

TEST(Form, ReadsTheBodyAsTextMembers) {
  for (const char* type : {"application/x-www-form-urlencoded", "Application/X-WWW-Form-Urlencoded; charset=UTF-8",
                           " application/x-www-form-urlencoded ;charset=utf-8"}) {
    auto form = read_form(form_post(type, "name=Front+desk&email=A%40b.ng&extra=1"), {"name", "email"});
    ASSERT_TRUE(form.has_value()) << type;
    EXPECT_EQ(*form, (QueryMap{{"name", "Front desk"}, {"email", "A@b.ng"}, {"extra", "1"}})) << type;
  }
}

TEST(Form, RefusesInPlainText) {
  struct Case {
    std::string content_type;
    std::string body;
    std::uint16_t status;
    std::string text;
  };
  // The type is checked first, then the encoding, then the required fields in turn, hence 415, 400
  // and 422. Names keep their case, so Email does not stand for email.
  const Case cases[] = {
      {"", "name=a", 415, "Send the form as application/x-www-form-urlencoded"},
      {"application/json", R"({"name":"a"})", 415, "Send the form as application/x-www-form-urlencoded"},
      {"application/x-www-form-urlencodedx", "name=a", 415, "Send the form as application/x-www-form-urlencoded"},
      {"application/x-www-form-urlencoded", "name=%FF&email=a", 400,
       "Failed to read the form: a member is not UTF-8 text"},
      {"application/x-www-form-urlencoded", "email=a", 422, "Failed to read the form: missing field `name`"},
      {"application/x-www-form-urlencoded", "name=a&Email=b", 422, "Failed to read the form: missing field `email`"},
  };
  for (const auto& c : cases) {
    auto form = read_form(form_post(c.content_type, c.body), {"name", "email"});
    ASSERT_FALSE(form.has_value()) << c.body;
    EXPECT_EQ(form.error().status, c.status) << c.body;
    EXPECT_EQ(form.error().body, c.text) << c.body;
    EXPECT_EQ(form.error().headers.get("content-type"), "text/plain; charset=utf-8");
  }
}

}  // namespace
}  // namespace zizo::server::http
