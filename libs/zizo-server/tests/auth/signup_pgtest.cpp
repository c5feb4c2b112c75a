// POST /auth/v1/signup over loopback HTTP.

#include "auth_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zizo::server::auth {
namespace {

using namespace test_support;
using ::testing::ElementsAre;

TEST(SignUp, RequestsAreCheckedBeforeTheDatabase) {
  AuthServer cloud(false);
  const std::string kNoEmail = R"({"code":400,"error_code":"validation_failed","msg":"Email is required"})";
  const std::string kNoPassword = R"({"code":400,"error_code":"validation_failed","msg":"Password is required"})";
  const std::string kWeak =
      R"({"code":422,"error_code":"weak_password","msg":"Password should be at least 6 characters."})";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"password":"123"})", kNoEmail},
      {R"({"email":"","password":"123456"})", kNoEmail},
      {R"({"email":7,"password":"123456"})", kNoEmail},
      {R"(["a@b.ng","123456"])", kNoEmail},
      {R"({"email":"short@signup.test"})", kNoPassword},
      {R"({"email":"short@signup.test","password":123456})", kNoPassword},
      {R"({"email":"short@signup.test","password":"12345"})", kWeak},
      {R"({"email":"short@signup.test","password":"ééé"})", ""},  // six bytes are enough
  };
  for (const auto& [request, refusal] : cases) {
    auto answer = cloud.post("/auth/v1/signup", request);
    if (refusal.empty()) {
      EXPECT_EQ(answer.status, 200) << request << answer.body;
    } else {
      EXPECT_EQ(answer.body, refusal) << request;
      EXPECT_EQ(answer.status, std::stoi(refusal.substr(8, 3))) << request;
    }
  }
  EXPECT_EQ(value("select count(*) from auth.users where email = 'short@signup.test'"), "1");
}

TEST(SignUp, ANewAccountIsConfirmedAndSignedIn) {
  AuthServer cloud(false);
  auto weak = cloud.post("/auth/v1/signup", R"({"email":"X@Y.ng","password":"12345"})");
  EXPECT_EQ(weak.status, 422);
  EXPECT_EQ(weak.body,
            R"({"code":422,"error_code":"weak_password","msg":"Password should be at least 6 characters."})");

  auto session = session_of(cloud.post("/auth/v1/signup", R"({"email":"X@Y.ng","password":"123456"})"));
  EXPECT_THAT(member_names(session.reply),
              ElementsAre("access_token", "expires_at", "expires_in", "refresh_token", "token_type", "user"));
  const auto& user = at(session.reply, "user");
  EXPECT_EQ(text_at(user, "email"), "x@y.ng");
  EXPECT_TRUE(at(user, "email_confirmed_at").get_if<std::string>()) << api::json::to_json(user);
  EXPECT_TRUE(at(user, "last_sign_in_at").is_null()) << "read before the sign-in was recorded";
  const auto* identities = at(user, "identities").get_if<api::json::Array>();
  ASSERT_TRUE(identities && identities->size() == 1);
  EXPECT_EQ(text_at(identities->front(), "provider"), "email");
  EXPECT_EQ(api::json::to_json(at(user, "app_metadata")), R"({"provider":"email","providers":["email"]})");
  EXPECT_EQ(
      api::json::to_json(at(user, "user_metadata")),
      R"({"email":"X@Y.ng","email_verified":true,"phone_verified":false,"sub":")" + text_at(user, "id") + R"("})");
  auto claims = claims_of(session.access_token);
  EXPECT_EQ(api::json::to_json(at(claims, "amr")),
            R"([{"method":"password","timestamp":)" + api::json::to_json(at(claims, "iat")) + "}]");
  EXPECT_EQ(cloud.refresh(session.refresh_token).status, 200);
  EXPECT_EQ(cloud.sign_in("x@y.ng", "123456").status, 200);
}

TEST(SignUp, DataBecomesTheUserMetadataAsItIs) {
  AuthServer cloud(false);
  auto object =
      session_of(cloud.post("/auth/v1/signup", json_body({{"email", "ada@signup.test"},
                                                          {"password", "123456"},
                                                          {"data", api::json::Object{{"full_name", "Ada"}}}})));
  EXPECT_EQ(text_at(at(at(object.reply, "user"), "user_metadata"), "full_name"), "Ada");
  EXPECT_THAT(member_names(at(at(object.reply, "user"), "user_metadata")),
              ElementsAre("email", "email_verified", "full_name", "phone_verified", "sub"));
  auto text = session_of(cloud.post(
      "/auth/v1/signup", json_body({{"email", "bea@signup.test"}, {"password", "123456"}, {"data", "plain"}})));
  EXPECT_EQ(at(at(text.reply, "user"), "user_metadata"), api::json::Value("plain"));
}

TEST(SignUp, AKnownAddressAnswersAnObfuscatedUserAndChangesNothing) {
  AuthServer cloud(false);
  auto id = cloud.account("known@signup.test", "right horse", api::json::Object{{"full_name", "Kay"}});
  auto before = value("select row_to_json(u)::text from auth.users u where id = $1", db::uuid(id));
  auto answer = cloud.post("/auth/v1/signup", R"({"email":"KNOWN@Signup.test","password":"another pass"})");
  EXPECT_EQ(answer.status, 200);
  auto user = api::json::parse(answer.body).value();
  EXPECT_FALSE(user.find("access_token")) << "no session";
  EXPECT_EQ(text_at(user, "email"), "known@signup.test");
  EXPECT_NE(text_at(user, "id"), id);
  EXPECT_EQ(text_at(user, "id").size(), id.size());
  EXPECT_EQ(api::json::to_json(at(user, "app_metadata")), "{}");
  EXPECT_EQ(api::json::to_json(at(user, "user_metadata")), "{}");
  EXPECT_EQ(api::json::to_json(at(user, "identities")), "[]");
  EXPECT_THAT(member_names(user), ElementsAre("app_metadata", "aud", "banned_until", "confirmed_at", "created_at",
                                              "email", "email_confirmed_at", "id", "identities", "is_anonymous",
                                              "last_sign_in_at", "phone", "role", "updated_at", "user_metadata"));
  EXPECT_EQ(value("select row_to_json(u)::text from auth.users u where id = $1", db::uuid(id)), before);
  EXPECT_EQ(value("select count(*) from auth.zizo_sessions where user_id = $1", db::uuid(id)), "0");
  EXPECT_EQ(cloud.sign_in("known@signup.test", "right horse").status, 200);
}

}  // namespace
}  // namespace zizo::server::auth
