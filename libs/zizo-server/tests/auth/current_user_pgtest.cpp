/*
 * Drives the signed-in user's own endpoint, and the fixed settings and health replies, over
 * loopback HTTP against a migrated database. The CurrentUser tests settle whom a bearer token
 * names and how each unusable token is answered. The UpdateUser tests change an account, then look
 * for the effect through new sign-ins, refreshes and direct SQL, since a reply alone would not
 * show what happened to other sessions or stored rows. The database outlives each test, so an
 * address used in one must not be created again in another.
 */
#include "auth_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zizo::server::auth {
namespace {

using namespace test_support;

// One reply for every token that cannot be used, whatever the cause: absent, malformed, wrongly
// signed, expired, without a text sub, or meant for another audience. The caller is not told which
// it was.
constexpr std::string_view kNoAuthorization =
    R"({"code":401,"error_code":"no_authorization","msg":"This endpoint requires a valid Bearer token"})";

TEST(CurrentUser, TheBearerTokenNamesTheUser) {
  AuthServer cloud(false);
  auto id = cloud.account("ida@clinic.test", "right horse");
  auto session = session_of(cloud.sign_in("ida@clinic.test", "right horse"));

  auto own = cloud.get("/auth/v1/user", session.access_token);
  EXPECT_EQ(own.status, 200);
  auto user = api::json::parse(own.body);
  EXPECT_EQ(text_at(*user, "id"), id);
  EXPECT_FALSE(at(*user, "last_sign_in_at").is_null());

  struct Case {
    std::string name, token;
    int status;
    std::string body;
  };
  // The status tells how far a token got. 401 means the token itself was not accepted; 403 means
  // it was, but the account or session it names does not exist; 500 comes from a sub that is text
  // but no UUID. A session is looked up only if the token has a session_id, and an audience is
  // compared only if it has an aud, so tokens lacking these still pass.
  const Case cases[] = {
      {"no token", "", 401, std::string(kNoAuthorization)},
      {"not a token", "x.y.z", 401, std::string(kNoAuthorization)},
      {"another secret", *tokens::sign_jwt("other", api::json::Object{{"sub", id}, {"exp", tokens::unix_now() + 60}}),
       401, std::string(kNoAuthorization)},
      {"expired", *tokens::sign_jwt(kSecret, api::json::Object{{"sub", id}, {"exp", tokens::unix_now() - 1}}), 401,
       std::string(kNoAuthorization)},
      {"no sub", signed_token({{"role", "authenticated"}}), 401, std::string(kNoAuthorization)},
      {"sub not text", signed_token({{"sub", 7}}), 401, std::string(kNoAuthorization)},
      {"unknown account", signed_token({{"sub", "00000000-0000-4000-8000-000000000000"}}), 403,
       R"({"code":403,"error_code":"user_not_found","msg":"User from sub claim in JWT does not exist"})"},
      {"unknown session", signed_token({{"sub", id}, {"session_id", "00000000-0000-4000-8000-000000000000"}}), 403,
       R"({"code":403,"error_code":"session_not_found","msg":"Session from session_id claim in JWT does not exist"})"},
      {"sub not a uuid", signed_token({{"sub", "ida"}}), 500,
       R"({"code":500,"error_code":"ZIZO500","msg":"Server error"})"},
      // A token made by hand without a session names the account all the same.
      {"no session", signed_token({{"sub", id}, {"role", "authenticated"}}), 200, own.body},
      {"for this server's audience", signed_token({{"sub", id}, {"aud", "authenticated"}}), 200, own.body},
      {"for another audience", signed_token({{"sub", id}, {"aud", "other"}}), 401, std::string(kNoAuthorization)},
  };
  for (const auto& c : cases) {
    auto answer = cloud.get("/auth/v1/user", c.token);
    EXPECT_EQ(answer.status, c.status) << c.name;
    // Comparing whole bodies also proves that the handmade tokens get exactly the user object that
    // the signed-in session got.
    EXPECT_EQ(answer.body, c.body) << c.name;
  }
}

// A support session reads and helps at the desk; it never acts for the
// clinic's support member here, where a new password would let its holder
// sign in past the help gate and its audit.
TEST(CurrentUser, ASupportSessionActsForNobodyHere) {
  AuthServer workstation(true);
  auto id = workstation.account("help@clinic.test", "right horse");
  auto own = session_of(workstation.sign_in("help@clinic.test", "right horse"));
  // Apart from the zizo_ claims this is a token the server would take: its own secret, its own
  // audience and a real account. The refusals below therefore rest on those claims and not on a
  // bad signature or an unknown user.
  auto support = signed_token({{"role", "authenticated"},
                               {"sub", id},
                               {"aud", "authenticated"},
                               {"email", "help@clinic.test"},
                               {"zizo_help", "0192f5d4-0000-7000-8000-0000000000ff"},
                               {"zizo_staff", "0192f5d4-0000-7000-8000-0000000000aa"}});
  const std::string kRefused =
      R"({"code":403,"error_code":"bad_jwt","msg":"A support session's token is not accepted here"})";
  // The braced list is built in full before the loop body runs, so all four requests have been
  // sent, in this order, by the time the first answer is checked.
  for (auto answer : {workstation.get("/auth/v1/user", support),
                      workstation.put("/auth/v1/user", R"({"password":"support horse"})", support),
                      workstation.post("/auth/v1/logout?scope=global", "", support),
                      workstation.post("/auth/v1/station/issue", "", support)}) {
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body, kRefused);
  }
  // Signing in with the password the refused request carried must fail, which shows that the 403
  // came before anything was written.
  EXPECT_EQ(workstation.sign_in("help@clinic.test", "support horse").status, 400);
  EXPECT_EQ(workstation.sign_in("help@clinic.test", "right horse").status, 200) << "the password is as it was";
  EXPECT_EQ(workstation.refresh(own.refresh_token).status, 200) << "no session ended";
  EXPECT_EQ(value("select count(*) from auth.zizo_station_sessions where user_id = $1", db::uuid(id)), "0");
}

TEST(CurrentUser, SettingsAndHealthAreFixed) {
  AuthServer cloud(false);
  // A malformed token must make no difference: these two routes answer it just as they answer a
  // request without one.
  for (std::string token : {"", "x.y.z"}) {
    auto settings = cloud.get("/auth/v1/settings", token);
    EXPECT_EQ(settings.status, 200);
    EXPECT_EQ(settings.body, R"({"external":{"email":true},"mailer_autoconfirm":true})");
    EXPECT_EQ(settings.content_type, "application/json");
    auto health = cloud.get("/auth/v1/health", token);
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, R"({"name":"zizo-auth"})");
  }
}

struct Account {
  std::string id;
  Session session;
};

// The account is created directly in the database, but the session comes from a real sign-in over
// HTTP, so its access token carries a session_id and its refresh token works.
Account signed_in(AuthServer& server, std::string_view email, std::string_view password,
                  api::json::Value metadata = api::json::Object{}) {
  auto id = server.account(email, password, std::move(metadata));
  return {id, session_of(server.sign_in(email, password))};
}

TEST(UpdateUser, DataIsMergedAndTheAdministratorsMembersAreIgnored) {
  AuthServer cloud(false);
  auto jon = signed_in(cloud, "jon@clinic.test", "right horse", api::json::Object{{"full_name", "Jon"}});
  auto before = value("select updated_at from auth.users where id = $1", db::uuid(jon.id));

  // Allowed and administrator-only members travel in one body, so the test shows that the latter
  // are dropped without the request being refused or the rest being lost. The two raw strings join
  // into a single JSON object.
  auto answer = cloud.put("/auth/v1/user",
                          R"({"data":{"title":"Dr","full_name":"Jon B"},"app_metadata":{"role":"admin"},)"
                          R"("email_confirm":true,"ban_duration":"24h","email":"Jon.B@Clinic.TEST"})",
                          jon.session.access_token);
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto user = api::json::parse(answer.body);
  EXPECT_EQ(text_at(at(*user, "user_metadata"), "title"), "Dr");
  EXPECT_EQ(text_at(at(*user, "user_metadata"), "full_name"), "Jon B");
  EXPECT_EQ(text_at(at(*user, "user_metadata"), "sub"), jon.id) << "the other members stay";
  EXPECT_EQ(api::json::to_json(at(*user, "app_metadata")), R"({"provider":"email","providers":["email"]})");
  EXPECT_TRUE(at(*user, "banned_until").is_null());
  EXPECT_EQ(text_at(*user, "email"), "jon.b@clinic.test");
  // The new address goes to the account only; the identity made at sign-up keeps the old one.
  EXPECT_EQ(text_at(at(*user, "identities").get_if<api::json::Array>()->front(), "email"), "jon@clinic.test");
  // The stamps are compared as text, which follows time order as long as both are written in the
  // same form and zone.
  EXPECT_LT(before, value("select updated_at from auth.users where id = $1", db::uuid(jon.id)));
  EXPECT_EQ(cloud.sign_in("JON.B@clinic.test", "right horse").status, 200);

  // Members of another type are skipped; an empty body changes nothing.
  auto stamp = value("select updated_at from auth.users where id = $1", db::uuid(jon.id));
  // An empty address is skipped like a member of the wrong type, and an array or null in place of
  // the object counts as a body without members. None of them is an error.
  for (const auto* body : {"{}", R"({"data":"x","password":5,"email":""})", "[]", "null"}) {
    auto same = cloud.put("/auth/v1/user", body, jon.session.access_token);
    EXPECT_EQ(same.status, 200) << body;
    EXPECT_EQ(same.body, cloud.get("/auth/v1/user", jon.session.access_token).body) << body;
  }
  // An equal stamp means that these requests did not even touch the row, which comparing the
  // replies could miss if only updated_at had moved.
  EXPECT_EQ(stamp, value("select updated_at from auth.users where id = $1", db::uuid(jon.id)));
}

TEST(UpdateUser, AShortPasswordChangesNothing) {
  AuthServer cloud(false);
  auto kim = signed_in(cloud, "kim@clinic.test", "right horse");
  for (const auto* password : {"12345", "a\xC3\xA9\xC3\xA9"}) {  // five bytes, ASCII or not
    auto answer =
        cloud.put("/auth/v1/user",
                  api::json::to_json(api::json::Value(api::json::Object{
                      {"password", password}, {"email", "other@clinic.test"}, {"data", api::json::Object{{"x", 1}}}})),
                  kim.session.access_token);
    EXPECT_EQ(answer.status, 422);
    EXPECT_EQ(answer.body,
              R"({"code":422,"error_code":"weak_password","msg":"Password should be at least 6 characters."})");
  }
  // The ? operator asks whether the metadata has a member x, and its boolean joins the address as
  // text, so one value covers both fields.
  EXPECT_EQ(value("select email || ' ' || (raw_user_meta_data ? 'x') from auth.users where id = $1", db::uuid(kim.id)),
            "kim@clinic.test false");
  // Six bytes pass, three two-byte letters among them.
  EXPECT_EQ(cloud.put("/auth/v1/user", R"({"password":"\u00e9\u00e9\u00e9"})", kim.session.access_token).status, 200);
  EXPECT_EQ(cloud.sign_in("kim@clinic.test", "\xC3\xA9\xC3\xA9\xC3\xA9").status, 200);
}

TEST(UpdateUser, ANewPasswordEndsTheOtherSessionsAndEveryDeskForgetsThePerson) {
  AuthServer workstation(true);
  auto lee = signed_in(workstation, "lee@clinic.test", "old horse");
  auto elsewhere = session_of(workstation.sign_in("lee@clinic.test", "old horse"));
  auto other = signed_in(workstation, "max@clinic.test", "his horse");
  // Station rows are written directly, two for the person whose password changes and one for
  // somebody else. Should this insert fail, the later check for max-desk fails too, so its unread
  // result hides nothing.
  value(
      "insert into auth.zizo_station_sessions (token_hash, user_id) values ('lee-desk-1', $1), ('lee-desk-2', $1), "
      "('max-desk', $2)",
      db::uuid(lee.id), db::uuid(other.id));

  // The session to keep is the one named in this access token's session_id, so the request has to
  // carry the first session's token and not that of the second sign-in.
  auto answer = workstation.put("/auth/v1/user", R"({"password":"new horse"})", lee.session.access_token);
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(workstation.refresh(lee.session.refresh_token).status, 200) << "the caller's own session stays";
  EXPECT_EQ(workstation.get("/auth/v1/user", lee.session.access_token).status, 200);
  EXPECT_EQ(workstation.refresh(elsewhere.refresh_token).status, 400) << "the other one ends";
  EXPECT_EQ(workstation.refresh(other.session.refresh_token).status, 200) << "other people are untouched";
  // Asks for both people's rows at once: a single max-desk left shows that both of the first
  // person's desks went and that the delete was limited to that person.
  EXPECT_EQ(value("select string_agg(token_hash, ',') from auth.zizo_station_sessions where user_id in ($1, $2)",
                  db::uuid(lee.id), db::uuid(other.id)),
            "max-desk");
  EXPECT_EQ(workstation.sign_in("lee@clinic.test", "old horse").status, 400);
  EXPECT_EQ(workstation.sign_in("lee@clinic.test", "new horse").status, 200);

  // A token without a session keeps none open.
  auto handmade = signed_token({{"sub", lee.id}});
  EXPECT_EQ(workstation.put("/auth/v1/user", R"({"password":"third horse"})", handmade).status, 200);
  EXPECT_EQ(workstation.refresh(lee.session.refresh_token).status, 400);
  // Ended sessions stay in the table with revoked_at set, so only open ones are counted. This
  // includes the session opened by the "new horse" sign-in above, whose tokens the test did not
  // keep.
  EXPECT_EQ(
      value("select count(*) from auth.zizo_sessions where user_id = $1 and revoked_at is null", db::uuid(lee.id)),
      "0");
}

TEST(UpdateUser, TheBodyIsReadBeforeTheToken) {
  AuthServer cloud(false);
  // None of these three requests has a token, so checking the token first would answer 401 each
  // time. The wrong content type and the broken JSON must be reported instead, and only the
  // readable body gets as far as the token check.
  auto answer = cloud.send("PUT", "/auth/v1/user", "{}", "", "text/plain");
  EXPECT_EQ(answer.status, 415);
  EXPECT_EQ(cloud.put("/auth/v1/user", "{", "").status, 400);
  EXPECT_EQ(cloud.put("/auth/v1/user", "{}", "").body, kNoAuthorization);
}

TEST(UpdateUser, AnAddressAnotherAccountHasChangesNothing) {
  AuthServer cloud(false);
  cloud.account("ned@clinic.test", "his horse");
  auto oli = signed_in(cloud, "oli@clinic.test", "her horse");
  // Capitals do not make a taken address free, because addresses are compared in lower case.
  auto answer = cloud.put("/auth/v1/user", R"({"email":"NED@clinic.test","data":{"x":1}})", oli.session.access_token);
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(value("select email from auth.users where id = $1", db::uuid(oli.id)), "oli@clinic.test");
}

}  // namespace
}  // namespace zizo::server::auth
