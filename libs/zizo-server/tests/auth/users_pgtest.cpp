/*
 * Checks create_user and find_user directly, without HTTP, inside a transaction from service_tx.
 * Each test creates an account and looks at the returned record, and two of them also find it
 * again by e-mail or id. No test commits, and every read goes through the transaction that made
 * the account.
 */
#include "auth_server.hpp"
#include "zizo/server/auth/users.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace zizo::server::auth {
namespace {

using namespace test_support;
using ::testing::ElementsAre;

// A service transaction on the server's login, as the auth routes open it.
db::Tx service_tx() {
  // Static, so the pool is opened on the first call and then shared by the tests, while each call
  // begins a transaction of its own.
  static auto pool = db::Pool::open(testing::cluster().conninfo(database().name) + " user=zizo_api").value();
  return begin_service(*pool).value();
}

TEST(Users, CreateUserWritesTheAccountAndItsIdentity) {
  auto tx = service_tx();
  // The capitals, the provider and the sub are chosen to collide with values the function sets
  // itself. The checks below show which side wins for each.
  auto made = create_user(tx, "Rae.M@Clinic.TEST", "right horse", false,
                          api::json::Object{{"provider", "invite"}, {"clinic", "c1"}},
                          api::json::Object{{"name", "A"}, {"sub", "forged"}});
  ASSERT_TRUE(made.has_value()) << made.error().message;
  // The pattern of a random UUID: the third group starts with 4 for the version, the fourth with
  // 8, 9, a or b for the variant.
  EXPECT_TRUE(
      std::regex_match(made->id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << made->id;
  EXPECT_TRUE(made->encrypted_password && tokens::bcrypt_verify("right horse", *made->encrypted_password));
  // The prefix names the bcrypt variant 2b and a cost of 10, which means 2^10 = 1024 rounds.
  EXPECT_TRUE(made->encrypted_password->starts_with("$2b$10$"));
  EXPECT_FALSE(made->banned);
  const auto& user = made->user;
  EXPECT_EQ(text_at(user, "email"), "rae.m@clinic.test");
  EXPECT_TRUE(at(user, "email_confirmed_at").is_null());
  EXPECT_EQ(text_at(user, "aud"), "authenticated");
  EXPECT_EQ(text_at(user, "phone"), "");
  // The caller's provider is kept, while providers is filled in with email.
  EXPECT_EQ(api::json::to_json(at(user, "app_metadata")),
            R"({"clinic":"c1","provider":"invite","providers":["email"]})");
  // The forged sub is replaced by the account's real id, so a caller cannot claim another one
  // through metadata. The email here keeps the capitals as typed, unlike the account's own address
  // and the identity's.
  EXPECT_EQ(api::json::to_json(at(user, "user_metadata")),
            R"({"email":"Rae.M@Clinic.TEST","email_verified":false,"name":"A","phone_verified":false,"sub":")" +
                made->id + R"("})");
  const auto& identities = *at(user, "identities").get_if<api::json::Array>();
  ASSERT_EQ(identities.size(), 1u);
  EXPECT_EQ(text_at(identities[0], "provider"), "email");
  EXPECT_EQ(text_at(identities[0], "id"), made->id);
  EXPECT_EQ(text_at(identities[0], "email"), "rae.m@clinic.test");
  EXPECT_EQ(
      api::json::to_json(at(identities[0], "identity_data")),
      R"({"email":"rae.m@clinic.test","email_verified":false,"phone_verified":false,"sub":")" + made->id + R"("})");

  // Found by either key, the e-mail in any letter case.
  auto by_email = find_user(tx, UserKey::Email, "RAE.m@clinic.test");
  ASSERT_TRUE(by_email && *by_email);
  EXPECT_EQ((*by_email)->id, made->id);
  auto by_id = find_user(tx, UserKey::Id, made->id);
  ASSERT_TRUE(by_id && *by_id);
  EXPECT_EQ((*by_id)->user, made->user);

  // Other capitals, no password and other metadata, yet still a duplicate: the address alone
  // decides, in any letter case.
  auto again = create_user(tx, "rae.m@CLINIC.test", std::nullopt, true, {}, api::json::Object{});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(),
            HttpError(422, "email_exists", "A user with this email address has already been registered"));
}

TEST(Users, MetadataOfOtherTypesIsStoredAsItIs) {
  auto tx = service_tx();
  // App metadata that is not an object is dropped and the defaults are used. User metadata is
  // stored whatever its type, so a JSON null is kept. The true marks the address as confirmed,
  // which the last check sees as a non-null email_confirmed_at.
  auto made = create_user(tx, "sam@clinic.test", std::nullopt, true, api::json::Value("ignored"), api::json::Value{});
  ASSERT_TRUE(made.has_value());
  EXPECT_FALSE(made->encrypted_password.has_value());
  EXPECT_TRUE(at(made->user, "user_metadata").is_null()) << "JSON null stays null; only SQL null becomes {}";
  EXPECT_EQ(api::json::to_json(at(made->user, "app_metadata")), R"({"provider":"email","providers":["email"]})");
  EXPECT_FALSE(at(made->user, "email_confirmed_at").is_null());
}

TEST(Users, DeletedBannedAndMalformedKeys) {
  auto tx = service_tx();
  auto tom = create_user(tx, "tom@clinic.test", "x", true, {}, api::json::Object{}).value();
  ASSERT_TRUE(
      tx.query("update auth.users set banned_until = now() + interval '1 minute' where id = $1", db::uuid(tom.id)));
  // banned is worked out from banned_until against the present time: a minute ahead reads as true,
  // a minute past as false, though the column is set both times.
  EXPECT_TRUE(find_user(tx, UserKey::Id, tom.id).value()->banned);
  ASSERT_TRUE(
      tx.query("update auth.users set banned_until = now() - interval '1 minute' where id = $1", db::uuid(tom.id)));
  EXPECT_FALSE(find_user(tx, UserKey::Id, tom.id).value()->banned);
  ASSERT_TRUE(tx.query("update auth.users set deleted_at = now() where id = $1", db::uuid(tom.id)));
  // A deleted account keeps its row but is found by neither key. The result is a success holding
  // nothing, which callers must tell apart from an error.
  EXPECT_EQ(find_user(tx, UserKey::Email, "tom@clinic.test").value(), std::nullopt);
  EXPECT_EQ(find_user(tx, UserKey::Id, tom.id).value(), std::nullopt);
  // An id that is not a UUID is an error and not an account that was not found, and it surfaces as
  // the general 500.
  EXPECT_EQ(find_user(tx, UserKey::Id, "tom").error(), HttpError(500, "ZIZO500", "Server error"));
}

}  // namespace
}  // namespace zizo::server::auth
