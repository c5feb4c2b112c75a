/*
 * Checks how failures become responses and log lines. HttpError has two JSON forms, the general
 * one from into_response and the one auth_error_response builds, while ApiError has a code name
 * and an optional detail. The internal error helpers take a database failure, log its message and
 * return a general error, so those tests capture stdout and compare the log with the answer.
 * Password hashing and the error code table are pinned here too.
 */
#include "zizo/platform/log.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/http_error.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zizo::server {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Googletest allows one stdout capture at a time, so act must not call this again or start its
// own.
std::string captured_log(const std::function<void()>& act) {
  // Info as the lowest level lets through both the error and the warning lines that the tests look
  // for.
  log::install(log::Settings{{{"", log::Level::Info}}, false});
  ::testing::internal::CaptureStdout();
  act();
  // Ends the capture as well as returning the text; until this runs, nothing printed reaches the
  // real stdout.
  return ::testing::internal::GetCapturedStdout();
}

TEST(HttpError, GeneralBodyHasSortedMembersAndNulls) {
  struct Case {
    HttpError error;
    std::uint16_t status;
    std::string body;
  };
  // One value for each kind of escape: a quote and a newline in the message, a backslash in
  // details and a control byte in the hint.
  HttpError with_extras(409, "PGRST409", "He said \"no\"\n");
  with_extras.details = "a\\b";
  // The space after \x01 ends the escape; a hex digit there, as in "\x01a", would be read as part
  // of it.
  with_extras.hint = "try \x01 again";
  // A status that cannot be sent becomes 500: 42 and 1000 are replaced, while 999 still goes out
  // as it is. The code in the body is kept either way.
  const Case cases[] = {
      {HttpError(500, "ZIZO500", "Server error"), 500,
       R"({"code":"ZIZO500","details":null,"hint":null,"message":"Server error"})"},
      {HttpError(401, "PGRST301", "JWT expired"), 401,
       R"({"code":"PGRST301","details":null,"hint":null,"message":"JWT expired"})"},
      {HttpError(42, "odd", "odd status"), 500, R"({"code":"odd","details":null,"hint":null,"message":"odd status"})"},
      {HttpError(1000, "big", "x"), 500, R"({"code":"big","details":null,"hint":null,"message":"x"})"},
      {HttpError(999, "edge", "x"), 999, R"({"code":"edge","details":null,"hint":null,"message":"x"})"},
      {with_extras, 409,
       R"({"code":"PGRST409","details":"a\\b","hint":"try \u0001 again","message":"He said \"no\"\n"})"},
  };
  for (const auto& c : cases) {
    auto r = c.error.into_response();
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.headers.get("content-type"), "application/json");
  }
}

TEST(HttpError, AuthBodyCarriesTheStatusAsANumber) {
  auto expired = auth_error_response(std::unexpected(HttpError(401, "PGRST301", "JWT expired")));
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.body, R"({"code":401,"error_code":"PGRST301","msg":"JWT expired"})");
  EXPECT_EQ(expired.headers.get("content-type"), "application/json");
  EXPECT_EQ(HttpError(401, "PGRST301", "JWT expired").into_response().body,
            R"({"code":"PGRST301","details":null,"hint":null,"message":"JWT expired"})");

  // Here the fallback status is 400, not the 500 of the general form, and the body still reports
  // the original 42.
  auto odd = auth_error_response(std::unexpected(HttpError(42, "odd", "odd")));
  EXPECT_EQ(odd.status, 400);
  EXPECT_EQ(odd.body, R"({"code":42,"error_code":"odd","msg":"odd"})");

  // A successful result must come back unchanged. The repeated x-one header would show up in the
  // comparison if one value were merged or dropped.
  http::Response done{201, {}, "made"};
  done.headers.add("x-one", "1");
  done.headers.add("x-one", "2");
  EXPECT_EQ(auth_error_response(done), done);
}

// The relation name must appear in the log and nowhere in the body.
TEST(HttpError, InternalFailureIsLoggedAndNotAnswered) {
  std::optional<HttpError> error;
  auto out = captured_log([&] { error = internal_error(db::DbError{"42P01", "relation \"secret\" does not exist"}); });
  EXPECT_THAT(out, HasSubstr("error zizo_server::error: internal: relation \"secret\" does not exist"));
  EXPECT_EQ(error->into_response().body, R"({"code":"ZIZO500","details":null,"hint":null,"message":"Server error"})");
  EXPECT_EQ(error->status, 500);
}

TEST(HttpError, PasswordHashIsFreshBcryptAtCostTen) {
  auto a = hash_password_or_internal("correct horse");
  auto b = hash_password_or_internal("correct horse");
  ASSERT_TRUE(a && b);
  // After the version and the cost come 53 characters: 22 of salt and 31 of hash. The fresh salt
  // is why the same password gives two different strings below.
  EXPECT_THAT(*a, MatchesRegex(R"(\$2b\$10\$[./A-Za-z0-9]{53})"));
  EXPECT_NE(*a, *b);
  // The explicit length 5 keeps the bytes after the zero; built from the literal alone, the view
  // would end at "ab" and hash normally. A password holding a zero byte is refused with an error.
  auto nul = hash_password_or_internal(std::string_view("ab\0cd", 5));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().code, "ZIZO500");
}

// A name's index is the number of its ErrorCode, so the table and the enum must stay in step. The
// fixed positions 0, 19, 35 and 67 catch an entry inserted or moved between them.
TEST(ApiError, CodesKeepTheirOrderNamesAndStatus) {
  ASSERT_EQ(kErrorCodeNames.size(), 68u);
  EXPECT_EQ(kErrorCodeNames.front(), "MissingName");
  EXPECT_EQ(kErrorCodeNames[19], "NotAllowed");
  EXPECT_EQ(kErrorCodeNames[35], "Internal");
  EXPECT_EQ(kErrorCodeNames.back(), "ControlLastOwner");
  for (std::size_t i = 0; i < kErrorCodeNames.size(); ++i) {
    auto code = static_cast<ErrorCode>(i);
    EXPECT_EQ(error_code_from_name(kErrorCodeNames[i]), code);
    // Three codes have a status of their own; every other code must give 422, including one added
    // later.
    auto expected = code == ErrorCode::Internal     ? 500
                    : code == ErrorCode::SignedOut  ? 401
                    : code == ErrorCode::NotAllowed ? 403
                                                    : 422;
    EXPECT_EQ(error_code_status(code), expected) << kErrorCodeNames[i];
  }
  // The lookup is case-sensitive, and an unknown name gives no value rather than a default code.
  EXPECT_EQ(error_code_from_name("internal"), std::nullopt);
}

TEST(ApiError, BodyAndDebugForm) {
  struct Case {
    ApiError error;
    std::uint16_t status;
    std::string body;
    std::string debug;
  };
  // An absent detail is written as null in JSON and None in the debug form. A present one is
  // quoted and escaped in both, with Some(...) around it in the debug form.
  const Case cases[] = {
      {{ErrorCode::SignedOut, {}},
       401,
       R"({"code":"SignedOut","detail":null})",
       "ApiError { code: SignedOut, detail: None }"},
      {{ErrorCode::NotAllowed, {}},
       403,
       R"({"code":"NotAllowed","detail":null})",
       "ApiError { code: NotAllowed, detail: None }"},
      {{ErrorCode::MissingName, "Type the \"first\" name\nplease"},
       422,
       R"({"code":"MissingName","detail":"Type the \"first\" name\nplease"})",
       R"(ApiError { code: MissingName, detail: Some("Type the \"first\" name\nplease") })"},
      {{ErrorCode::ControlLastOwner, "x"},
       422,
       R"({"code":"ControlLastOwner","detail":"x"})",
       R"(ApiError { code: ControlLastOwner, detail: Some("x") })"},
  };
  for (const auto& c : cases) {
    auto r = c.error.into_response();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(c.error.serialize(), c.body);
    EXPECT_EQ(r.headers.get("content-type"), "application/json");
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

// The same failure goes through both helpers: desk logs it as an error and control as a warning,
// each under its own target. The returned errors are equal, with a null detail, so the database
// text stays in the log.
TEST(ApiError, DatabaseFailuresAreLoggedPerArea) {
  db::DbError failure{"57014", "canceling statement due to statement timeout"};
  std::optional<ApiError> desk, control;
  auto desk_log = captured_log([&] { desk = desk_internal_error(failure); });
  auto control_log = captured_log([&] { control = control_internal_error(failure); });
  EXPECT_THAT(desk_log, HasSubstr("error zizo_server::desk: desk: canceling statement due to statement timeout"));
  EXPECT_THAT(control_log, HasSubstr("warning zizo_server::control: control: canceling statement"));
  EXPECT_EQ(desk->into_response().body, R"({"code":"Internal","detail":null})");
  EXPECT_EQ(desk->into_response().status, 500);
  EXPECT_EQ(*control, *desk);
}

}  // namespace
}  // namespace zizo::server
