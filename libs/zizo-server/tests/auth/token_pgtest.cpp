/*
 * Drives POST /auth/v1/token with its password and refresh_token grants, and follows the resulting
 * sessions through logout, bans and the user route. AuthServer(false) plays the cloud and
 * AuthServer(true) a workstation, which words its refusal of unknown addresses differently. Most
 * tests create an account, sign in, turn the reply into a session with session_of, and then check
 * the claims or read the tables through value. Attempt limits are measured on a clock that advance
 * moves, so no test waits. Rows in the database outlast a test, which is why the accounts created
 * here all have different addresses.
 */
#include "auth_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace zizo::server::auth {
namespace {

using namespace test_support;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// These bodies are compared as whole strings, so a change in member order, spacing or wording on
// the server fails the tests even when the JSON means the same.
constexpr std::string_view kInvalidCredentials =
    R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})";
constexpr std::string_view kTooManyAttempts =
    R"({"code":429,"error_code":"over_request_rate_limit","msg":"Too many sign-in attempts. Try again later."})";
constexpr std::string_view kRefreshNotFound =
    R"({"code":400,"error_code":"refresh_token_not_found","msg":"Invalid Refresh Token: Refresh Token Not Found"})";

// Take the first failure as second 0. The other nine fall at second 100, the tenth starts the
// hold, and the checks below then run at seconds 100, 599, 600 and 700.
TEST(TokenEndpoint, TenWrongPasswordsHoldTheAddressWhateverItsCapitals) {
  AuthServer cloud(false);
  cloud.account("ada@clinic.test", "right horse");
  for (int attempt = 1; attempt <= 10; ++attempt) {
    auto wrong = cloud.sign_in("ada@clinic.test", "wrong horse");
    EXPECT_EQ(wrong.status, 400) << attempt;
    EXPECT_EQ(wrong.body, kInvalidCredentials) << attempt;
    EXPECT_EQ(wrong.content_type, "application/json");
    // Moving the clock after the first failure only gives that one an age of its own. With all ten
    // at the same second they would expire together, and the release of a single entry could not
    // be seen.
    if (attempt == 1) cloud.advance(std::chrono::seconds(100));
  }
  // The password is right here, so the 429 shows that a hold wins over a correct password. The
  // changed capitals show that the count belongs to the address in any letter case.
  auto held = cloud.sign_in("ADA@Clinic.TEST", "right horse");
  EXPECT_EQ(held.status, 429);
  EXPECT_EQ(held.body, kTooManyAttempts);
  // The refusal neither counts nor clears: the key is released when its oldest
  // failure reaches 600 seconds, and then one more failure holds it again.
  cloud.advance(std::chrono::seconds(499));
  // Second 599: the oldest failure is one second short of leaving, so ten still count.
  EXPECT_EQ(cloud.sign_in("ada@clinic.test", "right horse").status, 429);
  cloud.advance(std::chrono::seconds(1));
  // Second 600: the first failure is gone and nine remain, so this attempt gets as far as the
  // password check and answers 400. It is also recorded as the tenth, which is why the right
  // password on the next line is held.
  EXPECT_EQ(cloud.sign_in("ada@clinic.test", "wrong horse").status, 400);
  EXPECT_EQ(cloud.sign_in("ada@clinic.test", "right horse").status, 429);
  // Second 700: the nine failures of second 100 leave together. Only the one from second 600 is
  // left, far below ten.
  cloud.advance(std::chrono::seconds(100));
  EXPECT_EQ(cloud.sign_in("ada@clinic.test", "right horse").status, 200);
}

// An unknown address, a wrong password and an account without a password give the same status and
// body, so the answer does not tell a caller which of them applied.
TEST(TokenEndpoint, OnTheCloudAnUnknownAddressIsAWrongPassword) {
  AuthServer cloud(false);
  cloud.account("bea@clinic.test", "right horse");
  // An account with no password at all. The empty string is tried against it below because a
  // missing password must not match an empty one.
  cloud.account("nopass@clinic.test", std::nullopt);
  for (auto [email, password] :
       {std::pair{"nobody@clinic.test", "right horse"}, std::pair{"bea@clinic.test", "wrong horse"},
        std::pair{"nopass@clinic.test", ""}, std::pair{"nopass@clinic.test", "anything"}}) {
    auto answer = cloud.sign_in(email, password);
    EXPECT_EQ(answer.status, 400) << email;
    EXPECT_EQ(answer.body, kInvalidCredentials) << email;
  }
  // Unknown addresses count too.
  for (int attempt = 1; attempt < 10; ++attempt) cloud.sign_in("nobody@clinic.test", "x");
  EXPECT_EQ(cloud.sign_in("Nobody@clinic.test", "x").body, kTooManyAttempts);
}

// The clock stands still in this test, so no failure can leave by age and only the successful
// sign-in can empty the count.
TEST(TokenEndpoint, ARightPasswordClearsTheCount) {
  AuthServer cloud(false);
  cloud.account("cy@clinic.test", "right horse");
  // Nine failures are one short of the hold. If the success did not clear them, the second round's
  // first wrong password would be the tenth failure and its second would answer 429 instead of
  // 400.
  for (int round = 0; round < 3; ++round) {
    for (int attempt = 0; attempt < 9; ++attempt) EXPECT_EQ(cloud.sign_in("cy@clinic.test", "wrong").status, 400);
    EXPECT_EQ(cloud.sign_in("CY@clinic.test", "right horse").status, 200) << round;
  }
}

// Checks the whole shape of a successful reply: the session, the user inside it, the claims in the
// access token and what is left in the database.
TEST(TokenEndpoint, ASignInAnswersTheSessionReply) {
  AuthServer cloud(false);
  // Created with one set of capitals and signed in with another; the reply further down must show
  // the address in lower case.
  auto id = cloud.account("Dee@Clinic.test", "right horse", api::json::Object{{"full_name", "Dee"}});
  auto answer = cloud.sign_in("dee@clinic.TEST", "right horse");
  auto session = session_of(answer);
  EXPECT_EQ(answer.content_type, "application/json");
  // ElementsAre wants exactly these names in this order, so a member that is added, dropped or
  // renamed fails here. The other member lists in this test work the same way.
  EXPECT_THAT(member_names(session.reply),
              ElementsAre("access_token", "expires_at", "expires_in", "refresh_token", "token_type", "user"));
  EXPECT_EQ(at(session.reply, "expires_in"), api::json::Value(3600));
  EXPECT_EQ(at(session.reply, "token_type"), api::json::Value("bearer"));
  // regex_match has to cover the whole string, so the token is exactly 48 lower-case hex digits,
  // the length of 24 bytes written in hex.
  EXPECT_TRUE(std::regex_match(session.refresh_token, std::regex("[0-9a-f]{48}"))) << session.refresh_token;

  const auto& user = at(session.reply, "user");
  EXPECT_THAT(member_names(user), ElementsAre("app_metadata", "aud", "banned_until", "confirmed_at", "created_at",
                                              "email", "email_confirmed_at", "id", "identities", "is_anonymous",
                                              "last_sign_in_at", "phone", "role", "updated_at", "user_metadata"));
  EXPECT_EQ(text_at(user, "id"), id);
  EXPECT_EQ(text_at(user, "email"), "dee@clinic.test");
  EXPECT_TRUE(at(user, "last_sign_in_at").is_null()) << "the reply shows the account as it was before";
  const auto* identities = at(user, "identities").get_if<api::json::Array>();
  // An ASSERT, because front() below needs a list that exists and is not empty.
  ASSERT_TRUE(identities && identities->size() == 1);
  EXPECT_THAT(member_names(identities->front()),
              ElementsAre("created_at", "email", "id", "identity_data", "identity_id", "last_sign_in_at", "provider",
                          "updated_at", "user_id"));

  // A JWT is three base64url parts joined by dots. The text before the first dot is the header,
  // compared here as exact bytes.
  auto header = tokens::base64url_decode(session.access_token.substr(0, session.access_token.find('.')));
  EXPECT_EQ(header, R"({"alg":"HS256","typ":"JWT"})");
  auto claims = claims_of(session.access_token);
  EXPECT_THAT(member_names(claims),
              ElementsAre("aal", "amr", "app_metadata", "aud", "email", "exp", "iat", "is_anonymous", "iss", "phone",
                          "role", "session_id", "sub", "user_metadata"));
  EXPECT_EQ(text_at(claims, "iss"), std::string(kPublicUrl) + "/auth/v1");
  // The expiry is stated twice, in the signed claims and in the plain reply, and the two must
  // agree.
  EXPECT_EQ(at(claims, "exp"), at(session.reply, "expires_at"));
  EXPECT_EQ(text_at(claims, "sub"), id);
  EXPECT_EQ(text_at(claims, "role"), "authenticated");
  EXPECT_EQ(text_at(claims, "phone"), "");
  EXPECT_EQ(at(claims, "is_anonymous"), api::json::Value(false));
  EXPECT_EQ(text_at(at(claims, "user_metadata"), "full_name"), "Dee");
  // The expected text is built from the token's own iat, so the sign-in method must carry the same
  // second as the token without the test knowing the time.
  EXPECT_EQ(api::json::to_json(at(claims, "amr")),
            R"([{"method":"password","timestamp":)" + api::json::to_json(at(claims, "iat")) + "}]");

  // The desk routes take the token as a signed-in person.
  http::Headers headers;
  headers.add("authorization", "Bearer " + session.access_token);
  auto caller = caller_from_headers(kSecret, headers);
  ASSERT_TRUE(caller.has_value());
  EXPECT_EQ(caller->role, "authenticated");

  // Only the refresh token's hash is kept, and the account's sign-in time moves.
  EXPECT_EQ(value("select user_id::text from auth.zizo_sessions where refresh_hash = $1",
                  tokens::sha256_hex(session.refresh_token)),
            id);
  EXPECT_EQ(value("select last_sign_in_at is not null from auth.users where id = $1", db::uuid(id)), "t");

  // A second sign-in is a second session; both stay usable.
  auto again = session_of(cloud.sign_in("dee@clinic.test", "right horse"));
  // Signing in again must neither reuse nor end the earlier session. Both refresh tokens are tried
  // after the second sign-in, since trying the first one earlier would prove nothing.
  EXPECT_NE(again.session_id, session.session_id);
  EXPECT_NE(again.refresh_token, session.refresh_token);
  EXPECT_EQ(cloud.refresh(session.refresh_token).status, 200);
  EXPECT_EQ(cloud.refresh(again.refresh_token).status, 200);
}

// A refresh issues a new access token for the same session. The refresh token is not rotated, so a
// client may go on using the one it got at sign-in.
TEST(TokenEndpoint, ARefreshKeepsTheSessionAndItsRefreshToken) {
  AuthServer cloud(false);
  cloud.account("eve@clinic.test", "right horse");
  auto session = session_of(cloud.sign_in("eve@clinic.test", "right horse"));
  // Read before the refresh so that the later comparison can show that the refresh moved it.
  auto before = value("select refreshed_at from auth.zizo_sessions where id = $1", db::uuid(session.session_id));
  auto refreshed = session_of(cloud.refresh(session.refresh_token));
  EXPECT_EQ(refreshed.session_id, session.session_id);
  EXPECT_EQ(refreshed.refresh_token, session.refresh_token);
  EXPECT_EQ(text_at(claims_of(refreshed.access_token), "iss"), std::string(kPublicUrl) + "/auth/v1");
  EXPECT_LT(before, value("select refreshed_at from auth.zizo_sessions where id = $1", db::uuid(session.session_id)));
  // Still one row for this user: the refresh updated the session instead of adding another.
  EXPECT_EQ(value("select count(*) from auth.zizo_sessions where user_id = $1",
                  db::uuid(text_at(claims_of(session.access_token), "sub"))),
            "1");

  // An empty token, a missing one, a number and a well-formed token that was never issued. The
  // last has the right 48 hex digits, so it can only be refused by looking it up; all four answers
  // are the same.
  for (const auto* body : {R"({"refresh_token":""})", R"({})", R"({"refresh_token":7})",
                           R"({"refresh_token":"0123456789abcdef0123456789abcdef0123456789abcdef"})"}) {
    auto refused = cloud.post("/auth/v1/token?grant_type=refresh_token", body);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(refused.body, kRefreshNotFound) << body;
  }
}

// Logout ends what depends on the stored session, namely the refresh and the user route. It does
// not end what depends on the signed token alone.
TEST(TokenEndpoint, AfterLogoutTheSessionIsGone) {
  AuthServer cloud(false);
  cloud.account("fay@clinic.test", "right horse");
  auto session = session_of(cloud.sign_in("fay@clinic.test", "right horse"));
  // The session to end is named by the access token, as the request body is empty.
  auto out = cloud.post("/auth/v1/logout", "", session.access_token);
  EXPECT_EQ(out.status, 204);
  EXPECT_EQ(out.body, "");
  EXPECT_EQ(out.content_type, "");

  auto refresh = cloud.refresh(session.refresh_token);
  EXPECT_EQ(refresh.status, 400);
  EXPECT_EQ(refresh.body, kRefreshNotFound);
  // The token's signature and expiry are still good at this point. The refusal comes from its
  // session_id no longer matching a session, hence 403 and a message of its own.
  auto user = cloud.get("/auth/v1/user", session.access_token);
  EXPECT_EQ(user.status, 403);
  EXPECT_EQ(
      user.body,
      R"({"code":403,"error_code":"session_not_found","msg":"Session from session_id claim in JWT does not exist"})");
  // The access token itself lives on until it expires: the desks still take it.
  http::Headers headers;
  headers.add("authorization", "Bearer " + session.access_token);
  // caller_from_headers is given only the secret and the headers, no database, so it has no way to
  // notice the logout.
  EXPECT_TRUE(caller_from_headers(kSecret, headers).has_value());
}

TEST(TokenEndpoint, OnAWorkstationAnUnknownAddressNamesTheClinic) {
  AuthServer workstation(true);
  // Other tests of this program leave clinics with members and invitations.
  for (const auto* table : {"public.invitations", "public.profiles", "public.organizations"})
    value(std::string("delete from ") + table);
  // Each call is a real sign-in attempt and adds to the count of its address. Adding or removing a
  // call shifts the total that the loop near the end relies on.
  auto message_of = [&](std::string_view email) {
    auto answer = workstation.sign_in(email, "anything");
    EXPECT_EQ(answer.status, 400) << answer.body;
    auto body = api::json::parse(answer.body);
    EXPECT_EQ(text_at(*body, "error_code"), "not_this_clinic");
    return text_at(*body, "msg");
  };
  // Runs of ten blanks separate the parts of the message, and the comparison below includes them.
  const std::string ten(10, ' ');
  EXPECT_THAT(message_of("nobody@elsewhere.test"),
              StartsWith("This PC is set up for one clinic, and that email is not one of its accounts." + ten));

  // Two clinics show which one is named. Sunrise Lab is inserted second but dated a day earlier,
  // so the choice follows created_at and not the order of insertion. Its blanks at both ends must
  // be trimmed in the message.
  value("insert into public.organizations (name, slug, created_at) values ('Later Lab', 'later', now())");
  value(
      "insert into public.organizations (name, slug, created_at) values (' Sunrise Lab ', 'sunrise', "
      "now() - interval '1 day')");
  EXPECT_EQ(message_of("nobody@elsewhere.test"),
            "This PC is set up for Sunrise Lab, and that email is not one of its accounts." + ten +
                "If you work at Sunrise Lab, check the email, or wait a minute if your account is new (this PC "
                "copies new accounts every few seconds)." +
                ten + "If you work at another clinic, sign in at https://cloud.example instead." + ten +
                "To use this PC for another clinic, an administrator of Sunrise Lab can choose \"Disconnect this "
                "PC\" below the sign-in form.");

  // A wrong password of a known account is still the plain refusal, and both count.
  workstation.account("gus@clinic.test", "right horse");
  // An address with an account gets the same refusal as on the cloud, without the clinic's name.
  EXPECT_EQ(workstation.sign_in("gus@clinic.test", "wrong").body, kInvalidCredentials);
  // The two message_of calls above were attempts one and two for this address, so the loop starts
  // at 3 and its eight calls make ten. The capitals share that count, and the sign-in after it is
  // the first one held.
  for (int attempt = 3; attempt <= 10; ++attempt) message_of("NOBODY@elsewhere.test");
  EXPECT_EQ(workstation.sign_in("nobody@elsewhere.test", "x").body, kTooManyAttempts);
  // Removes the clinics again, since the database is shared with the tests that follow.
  value("delete from public.organizations");
}

TEST(TokenEndpoint, BannedAccountsNeitherSignInNorRefresh) {
  AuthServer cloud(false);
  auto id = cloud.account("hal@clinic.test", "right horse");
  auto session = session_of(cloud.sign_in("hal@clinic.test", "right horse"));
  // The ban is an end time and not a flag: it is set an hour ahead here, and further down a time
  // in the past lifts it without the column being cleared.
  value("update auth.users set banned_until = now() + interval '1 hour' where id = $1", db::uuid(id));
  constexpr std::string_view kBanned = R"({"code":400,"error_code":"user_banned","msg":"User is banned"})";
  EXPECT_EQ(cloud.sign_in("hal@clinic.test", "right horse").body, kBanned);
  EXPECT_EQ(cloud.refresh(session.refresh_token).body, kBanned);
  // The password is checked before the ban is reported, so only someone who knows the password
  // learns of the ban.
  EXPECT_EQ(cloud.sign_in("hal@clinic.test", "wrong").body, kInvalidCredentials);
  // A token issued before the ban still reads the account.
  EXPECT_EQ(cloud.get("/auth/v1/user", session.access_token).status, 200);
  value("update auth.users set banned_until = now() - interval '1 second' where id = $1", db::uuid(id));
  EXPECT_EQ(cloud.sign_in("hal@clinic.test", "right horse").status, 200);
}

// Each case is refused because of its form, before any password is compared. The final check shows
// that such requests leave no entry in the attempts list.
TEST(TokenEndpoint, RefusalsOfTheRequestItself) {
  AuthServer cloud(false);
  struct Case {
    std::string name, target, body, content_type;
    int status;
    std::string answer;
  };
  // Some cases pin a rule: the grant is read from the query and not the body, its letter case
  // matters, and %5F is decoded to an underscore while the extra x is ignored. The last case
  // breaks the query, the content type and the body together, and its answer shows that the query
  // is checked first.
  const Case cases[] = {
      {"no email", "/auth/v1/token?grant_type=password", R"({"password":"x"})", "application/json", 400,
       R"({"code":400,"error_code":"validation_failed","msg":"Email is required"})"},
      {"empty email", "/auth/v1/token?grant_type=password", R"({"email":"","password":"x"})", "application/json", 400,
       R"({"code":400,"error_code":"validation_failed","msg":"Email is required"})"},
      {"email not text", "/auth/v1/token?grant_type=password", R"({"email":["a@b.ng"]})", "application/json", 400,
       R"({"code":400,"error_code":"validation_failed","msg":"Email is required"})"},
      {"grant in the body", "/auth/v1/token", R"({"grant_type":"password","email":"a@b.ng"})", "application/json", 400,
       R"({"code":400,"error_code":"unsupported_grant_type","msg":"Unsupported grant type"})"},
      {"other grant", "/auth/v1/token?grant_type=Password", R"({"email":"a@b.ng"})", "application/json", 400,
       R"({"code":400,"error_code":"unsupported_grant_type","msg":"Unsupported grant type"})"},
      {"encoded grant", "/auth/v1/token?grant_type=refresh%5Ftoken&x", R"({})", "application/json", 400,
       std::string(kRefreshNotFound)},
      {"not JSON", "/auth/v1/token?grant_type=password", "email=a@b.ng", "application/json", 400,
       "Failed to parse the request body as JSON: expected value at line 1 column 1"},
      {"no JSON type", "/auth/v1/token?grant_type=password", R"({"email":"a@b.ng"})", "text/plain", 415,
       "Expected request with `Content-Type: application/json`"},
      {"query not text, before the body", "/auth/v1/token?grant_type=%FF", "email", "text/plain", 400,
       "Failed to deserialize query string: a member is not UTF-8 text"},
  };
  for (const auto& c : cases) {
    // The content type is passed for each case because one of them must reach the server as
    // text/plain to get the 415.
    auto answer = cloud.send("POST", c.target, c.body, {}, c.content_type);
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.body, c.answer) << c.name;
  }
  EXPECT_EQ(cloud.attempts().size(), 0u) << "nothing of these was a sign-in attempt";
}

}  // namespace
}  // namespace zizo::server::auth
