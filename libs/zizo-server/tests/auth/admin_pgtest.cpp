/*
 * Tests the admin routes of the auth server against a real database: who may call them, how
 * accounts are listed, made, changed and deleted, and how sign-in links are generated. Each test
 * starts an AuthServer, sets up its accounts, sends requests and compares the answers with exact
 * JSON and with rows read through value(). Expected listings and totals are read from the database
 * too, so accounts that were already there do not upset them.
 */
#include "auth_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace zizo::server::auth {
namespace {

using namespace test_support;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// These bodies are compared as whole text, so the order of the members and the spacing are part of
// what is checked.
constexpr std::string_view kNotAdmin = R"({"code":403,"error_code":"not_admin","msg":"User not allowed"})";
constexpr std::string_view kUserNotFound = R"({"code":404,"error_code":"user_not_found","msg":"User not found"})";
constexpr std::string_view kServerError = R"({"code":500,"error_code":"ZIZO500","msg":"Server error"})";

// A body that is not JSON fails the test but does not stop it: the caller gets a default value and
// the remaining checks still run.
api::json::Value parsed(const Answer& answer) {
  auto value = api::json::parse(answer.body);
  EXPECT_TRUE(value.has_value()) << answer.body;
  return value.value_or(api::json::Value{});
}

// A reply without a users array gives an empty list, the same as an empty page does.
std::vector<std::string> listed_ids(const Answer& answer) {
  std::vector<std::string> ids;
  auto reply = parsed(answer);
  if (const auto* users = at(reply, "users").get_if<api::json::Array>())
    for (const auto& user : *users) ids.push_back(text_at(user, "id"));
  return ids;
}

// Kept as text so that it compares directly with an answer's total_count.
std::string live_accounts() { return value("select count(*) from auth.users where deleted_at is null"); }

// The ids of the live accounts in listing order.
std::vector<std::string> ordered_ids() {
  auto text =
      value("select string_agg(id::text, ',' order by created_at, id) from auth.users where deleted_at is null");
  std::vector<std::string> ids;
  for (std::size_t at = 0; at < text.size();) {
    auto comma = text.find(',', at);
    // The last id has no comma after it, so the end of the text takes its place. For "a,b" the
    // second round sets comma to 3 and at to 4, which ends the loop.
    if (comma == std::string::npos) comma = text.size();
    ids.push_back(text.substr(at, comma - at));
    at = comma + 1;
  }
  return ids;
}

// Sends each refused credential to two routes, then shows that a service key passes when no bearer
// token is given.
TEST(AdminGate, OnlyAVerifiedServiceRoleTokenPasses) {
  AuthServer cloud(false);
  cloud.account("gate@admin.test", "right horse");
  auto user = session_of(cloud.sign_in("gate@admin.test", "right horse"));
  // The role and expiry are good here, so only the signature can be the reason for the refusal.
  auto wrong_secret = *tokens::sign_jwt("another secret",
                                        api::json::Object{{"role", "service_role"}, {"exp", tokens::unix_now() + 60}});
  // Signed with the right secret but one second past its expiry, so only the time can be the
  // reason.
  auto expired =
      *tokens::sign_jwt(kSecret, api::json::Object{{"role", "service_role"}, {"exp", tokens::unix_now() - 1}});
  struct Case {
    std::string name, bearer, apikey;
  };
  // The two middle fields are the bearer token and the apikey header's value; an empty text stands
  // for none given.
  const Case refused[] = {
      {"no token", "", ""},
      {"a user's access token", user.access_token, ""},
      {"anon", signed_token({{"role", "anon"}}), ""},
      {"another secret", wrong_secret, ""},
      {"expired", expired, ""},
      {"a support session", signed_token({{"role", "service_role"}, {"zizo_help", "r1"}}), ""},
      {"an unknown role", signed_token({{"role", "postgres"}}), ""},
      {"the role's name as the key", "", "service_role"},
      // The bearer token is the one read; a service key beside it does not help.
      {"user token and a service key", user.access_token, service_token()},
  };
  for (const auto& c : refused) {
    auto answer = cloud.send("GET", "/auth/v1/admin/users", {}, c.bearer, {}, c.apikey);
    EXPECT_EQ(answer.status, 403) << c.name;
    EXPECT_EQ(answer.body, kNotAdmin) << c.name;
    // "abc" is no account, and an admitted caller would be told user_not_found. Getting not_admin
    // instead shows that the caller is checked before the id.
    EXPECT_EQ(cloud.put("/auth/v1/admin/users/abc", "{}", c.bearer).body, kNotAdmin) << c.name;
  }

  auto listed = cloud.send("GET", "/auth/v1/admin/users", {}, {}, {}, service_token());
  EXPECT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(listed.content_type, "application/json");
  // The text must go on into a first user, which the account made at the start of the test
  // guarantees.
  EXPECT_THAT(listed.body, StartsWith(R"({"aud":"authenticated","users":[{)"));
  EXPECT_EQ(listed.total_count, live_accounts());
  EXPECT_EQ(member_names(parsed(listed)), (std::vector<std::string>{"aud", "users"}));
}

// Checks how page and per_page are read, brought into range and defaulted, and that the total does
// not depend on the page asked for.
TEST(AdminListing, PagesAreBroughtWithinBoundsAndCountEveryLiveAccount) {
  AuthServer cloud(false);
  for (int n = 0; n < 4; ++n) cloud.account("page" + std::to_string(n) + "@admin.test", "right horse");
  // This account is marked as deleted below, so it must be missing from both the pages and the
  // total.
  auto gone = cloud.account("gone@admin.test", "right horse");
  value("update auth.users set deleted_at = now() where id = $1", db::uuid(gone));
  // Two accounts of one instant come out in the order of their ids.
  value(
      "update auth.users set created_at = '2020-01-01T00:00:00Z' where email in ('page1@admin.test', "
      "'page2@admin.test')");

  // Read only after the deletion and the changed dates, since both alter the order the server is
  // expected to give.
  auto all = ordered_ids();
  // The cases below index up to all[3], so the test has to stop here if there are fewer accounts.
  ASSERT_GE(all.size(), 4u);
  // The first n ids, or all of them when there are fewer, so that first(1000) is valid on a small
  // database.
  auto first = [&](std::size_t n) {
    return std::vector<std::string>(all.begin(), all.begin() + std::min(n, all.size()));
  };
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  // A per_page below 1 becomes 1, one above 1000 becomes 1000, and one that is no number becomes
  // 50. Pages below 1 or unreadable become 1. "%2B2" is "+2", so with one per page it gives
  // all[1]. The largest 64-bit page times 1000 would overflow, yet must give an empty page; a
  // number too big for 64 bits counts as unreadable and gives page 1.
  const Case cases[] = {
      {"", first(50)},
      {"?per_page=0", first(1)},
      {"?per_page=-4", first(1)},
      {"?per_page=5000", first(1000)},
      {"?per_page=ten", first(50)},
      {"?page=0&per_page=2", first(2)},
      {"?page=-3&per_page=2", first(2)},
      {"?page=x&per_page=2", first(2)},
      {"?page=%2B2&per_page=1", {all[1]}},
      {"?page=2&per_page=2", {all[2], all[3]}},
      {"?page=9223372036854775807&per_page=1000", {}},
      {"?page=99999999999999999999&per_page=1", first(1)},
  };
  for (const auto& c : cases) {
    auto answer = cloud.get("/auth/v1/admin/users" + c.query, service_token());
    EXPECT_EQ(answer.status, 200) << c.query << answer.body;
    EXPECT_EQ(listed_ids(answer), c.ids) << c.query;
    // The total is the same for every case, even for the page past the end that lists nobody.
    EXPECT_EQ(answer.total_count, std::to_string(all.size())) << c.query;
  }
  auto listed = listed_ids(cloud.get("/auth/v1/admin/users?per_page=1000", service_token()));
  EXPECT_EQ(std::ranges::count(listed, gone), 0);
  // "%FF" decodes to a byte that is not valid UTF-8. That is refused with 400, whereas readable
  // text that is no number falls back to a default.
  EXPECT_EQ(cloud.get("/auth/v1/admin/users?page=1&page=%FF", service_token()).status, 400);
}

// Follows accounts through their life: unknown ids, refused bodies, creation with and without a
// password, a duplicate address, and deletion with its effect on open sessions.
TEST(AdminUsers, ReadCreateAndDelete) {
  AuthServer cloud(false);
  auto token = service_token();
  // A text that is no uuid and a well-formed uuid without an account get the same answer.
  for (const auto* id : {"abc", "00000000-0000-4000-8000-000000000000"}) {
    EXPECT_EQ(cloud.get(std::string("/auth/v1/admin/users/") + id, token).body, kUserNotFound) << id;
  }

  struct Refusal {
    std::string body;
    int status;
    std::string answer;
  };
  const std::string kEmailRequired = R"({"code":400,"error_code":"validation_failed","msg":"Email is required"})";
  // A missing, empty or non-string email and a body that is no object all count as having no
  // email.
  const Refusal refusals[] = {
      {"{}", 400, kEmailRequired},
      {R"({"email":""})", 400, kEmailRequired},
      {R"({"email":42})", 400, kEmailRequired},
      {"[]", 400, kEmailRequired},
  };
  for (const auto& r : refusals) {
    auto answer = cloud.post("/auth/v1/admin/users", r.body, token);
    EXPECT_EQ(answer.status, r.status) << r.body;
    EXPECT_EQ(answer.body, r.answer) << r.body;
  }

  // email_confirm is the text "true" here, not the JSON value, so the account must come out
  // unconfirmed.
  auto made = cloud.post("/auth/v1/admin/users", R"({"email":"New.Person@Admin.TEST","email_confirm":"true"})", token);
  ASSERT_EQ(made.status, 200) << made.body;
  auto user = parsed(made);
  auto id = text_at(user, "id");
  EXPECT_EQ(text_at(user, "email"), "new.person@admin.test");
  EXPECT_TRUE(at(user, "email_confirmed_at").is_null());
  // The metadata keeps the address as it was typed, while the account's own email is in lower
  // case.
  EXPECT_EQ(api::json::to_json(at(user, "user_metadata")),
            R"({"email":"New.Person@Admin.TEST","email_verified":false,"phone_verified":false,"sub":")" + id + "\"}");
  EXPECT_EQ(api::json::to_json(at(user, "app_metadata")), R"({"provider":"email","providers":["email"]})");
  // No password was sent, and the column stays null instead of holding the hash of an empty text.
  EXPECT_EQ(value("select encrypted_password is null from auth.users where id = $1", db::uuid(id)), "t");
  EXPECT_EQ(cloud.get("/auth/v1/admin/users/" + id, token).body, made.body);
  // The braced and bare forms name the same account.
  EXPECT_EQ(cloud.get("/auth/v1/admin/users/%7B" + id + "%7D", token).body, made.body);

  // The address differs from the first only in case, so it counts as the same one.
  auto again = cloud.post("/auth/v1/admin/users", R"({"email":"NEW.person@admin.test"})", token);
  EXPECT_EQ(again.status, 422);
  EXPECT_THAT(again.body, HasSubstr("email_exists"));

  // No length rule here; confirmed only by the JSON value true.
  auto short_password = cloud.post(
      "/auth/v1/admin/users",
      R"({"email":"short@admin.test","password":"x","email_confirm":true,"app_metadata":{"plan":"b"},"user_metadata":{"title":"Dr"}})",
      token);
  ASSERT_EQ(short_password.status, 200) << short_password.body;
  auto short_user = parsed(short_password);
  EXPECT_FALSE(at(short_user, "email_confirmed_at").is_null());
  EXPECT_EQ(text_at(at(short_user, "app_metadata"), "plan"), "b");
  EXPECT_EQ(text_at(at(short_user, "user_metadata"), "title"), "Dr");
  // Signing in shows that the one-letter password works, and gives a session for the checks after
  // the deletion.
  auto session = session_of(cloud.sign_in("short@admin.test", "x"));

  // Deleting twice gives the same answer both times, so a repeated request does no harm. An id
  // that is no uuid, below, is still reported as not found.
  for (int n = 0; n < 2; ++n) {
    auto deleted = cloud.del("/auth/v1/admin/users/" + text_at(short_user, "id"), token);
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.body, "{}");
    EXPECT_EQ(deleted.content_type, "application/json");
  }
  EXPECT_EQ(cloud.del("/auth/v1/admin/users/abc", token).body, kUserNotFound);
  EXPECT_EQ(cloud.del("/auth/v1/admin/users/abc").body, kNotAdmin);
  // Neither token outlives the account: the refresh token is refused, and so is the access token
  // issued moments before.
  EXPECT_EQ(cloud.refresh(session.refresh_token).status, 400);
  EXPECT_EQ(cloud.get("/auth/v1/user", session.access_token).status, 403);
}

// The invitation names the account in invited_by. The delete must then fail as a whole, with the
// account's row still in place.
TEST(AdminUsers, ADeleteThatAnInvitationBlocksRemovesNothing) {
  AuthServer cloud(false);
  auto inviter = cloud.account("inviter@admin.test", "right horse");
  value("insert into public.organizations (name, slug) values ('Blocked', 'blocked-delete')");
  value(
      "insert into public.invitations (organization_id, email, role, token, invited_by) "
      "select id, 'x@admin.test', 'lab', 'blocked-delete-token-0001', $1 from public.organizations "
      "where slug = 'blocked-delete'",
      db::uuid(inviter));
  auto answer = cloud.del("/auth/v1/admin/users/" + inviter, service_token());
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, kServerError);
  EXPECT_EQ(value("select count(*) from auth.users where id = $1", db::uuid(inviter)), "1");
}

// Covers unknown and deleted accounts, bodies that must change nothing, one request that changes
// everything together, and lifting a ban.
TEST(AdminUpdate, ChangesTheAccountInAFixedOrder) {
  AuthServer workstation(true);
  auto token = service_token();
  // The password is long enough to be accepted, so the unknown id is the only thing wrong.
  EXPECT_EQ(workstation.put("/auth/v1/admin/users/abc", R"({"password":"123456"})", token).body, kUserNotFound);
  auto gone = workstation.account("gone.update@admin.test", "right horse");
  value("update auth.users set deleted_at = now() where id = $1", db::uuid(gone));
  EXPECT_EQ(workstation.put("/auth/v1/admin/users/" + gone, "{}", token).body, kUserNotFound);

  auto id = workstation.account("ann@admin.test", "right horse", api::json::Object{{"full_name", "Ann"}});
  // updated_at is part of the text, so even a write that leaves the other columns as they were
  // would show.
  auto state = [&] {
    return value(
        "select concat_ws('|', email, encrypted_password, raw_user_meta_data::text, raw_app_meta_data::text, "
        "email_confirmed_at, banned_until, updated_at) from auth.users where id = $1",
        db::uuid(id));
  };
  auto before = state();
  auto unchanged = workstation.put("/auth/v1/admin/users/" + id, "{}", token);
  EXPECT_EQ(unchanged.status, 200);
  EXPECT_EQ(unchanged.body, workstation.get("/auth/v1/admin/users/" + id, token).body);

  // A short password refuses the whole body; so does a ban the database cannot read.
  for (const auto* body : {R"({"password":"12345","email":"x@admin.test","ban_duration":"24h"})",
                           R"({"password":"good horse","user_metadata":{"x":1},"ban_duration":"forever"})"}) {
    auto refused = workstation.put("/auth/v1/admin/users/" + id, body, token);
    // The status follows from the body: the one with the short password expects 422, the one with
    // the unreadable ban 500.
    EXPECT_EQ(refused.status, std::string_view(body).find("12345") != std::string_view::npos ? 422 : 500) << body;
    // Both bodies also carry changes that are valid by themselves, so an equal state shows that
    // none of them was kept.
    EXPECT_EQ(state(), before) << body;
  }
  EXPECT_EQ(workstation.put("/auth/v1/admin/users/" + id, R"({"password":"12345"})", token).body,
            R"({"code":422,"error_code":"weak_password","msg":"Password should be at least 6 characters."})");

  // Two sessions, so that the checks below can tell ending all of them from ending just one.
  auto first = session_of(workstation.sign_in("ann@admin.test", "right horse"));
  auto second = session_of(workstation.sign_in("ann@admin.test", "right horse"));
  // Stands for a desk that remembers this person; the password change below has to remove the row.
  value("insert into auth.zizo_station_sessions (token_hash, user_id) values ('ann-desk', $1)", db::uuid(id));
  auto changed = workstation.put("/auth/v1/admin/users/" + id,
                                 R"({"ban_duration":"30m","email_confirm":true,"app_metadata":{"plan":"gold"},)"
                                 R"("user_metadata":{"title":"Dr"},"email":"Ann.B@Admin.TEST","password":"new horse"})",
                                 token);
  ASSERT_EQ(changed.status, 200) << changed.body;
  auto user = parsed(changed);
  EXPECT_EQ(text_at(user, "email"), "ann.b@admin.test");
  EXPECT_EQ(text_at(at(user, "user_metadata"), "title"), "Dr");
  // full_name was set when the account was made and is not in the request, so new metadata is
  // merged into the old and does not replace it.
  EXPECT_EQ(text_at(at(user, "user_metadata"), "full_name"), "Ann");
  EXPECT_EQ(text_at(at(user, "app_metadata"), "plan"), "gold");
  EXPECT_EQ(text_at(at(user, "app_metadata"), "provider"), "email");
  EXPECT_FALSE(at(user, "banned_until").is_null());
  // A ban of 30 minutes is checked with a minute to spare on either side, because time passes
  // between the request and this query.
  EXPECT_EQ(value("select banned_until between now() + interval '29 minutes' and now() + interval '31 minutes' "
                  "from auth.users where id = $1",
                  db::uuid(id)),
            "t");
  // An administrator's new password ends every session and every desk forgets the person.
  EXPECT_EQ(workstation.refresh(first.refresh_token).status, 400);
  EXPECT_EQ(workstation.refresh(second.refresh_token).status, 400);
  EXPECT_EQ(value("select count(*) from auth.zizo_station_sessions where user_id = $1", db::uuid(id)), "0");
  // The new address and password are right, so the ban is the only thing left to refuse the
  // sign-in.
  EXPECT_EQ(workstation.sign_in("ann.b@admin.test", "new horse").body,
            R"({"code":400,"error_code":"user_banned","msg":"User is banned"})");

  auto confirmed_at = value("select email_confirmed_at from auth.users where id = $1", db::uuid(id));
  // "none" lifts the ban. Confirming an address that is already confirmed must keep the first
  // time, which the comparison below checks.
  auto lifted = workstation.put("/auth/v1/admin/users/" + id, R"({"ban_duration":"none","email_confirm":true})", token);
  EXPECT_TRUE(at(parsed(lifted), "banned_until").is_null());
  EXPECT_EQ(value("select email_confirmed_at from auth.users where id = $1", db::uuid(id)), confirmed_at);
  EXPECT_EQ(workstation.sign_in("ann.b@admin.test", "new horse").status, 200);
}

// The database keeps a clinic's support member without a password and at the
// address it was made with, whichever road asks: the route says so, and
// changes nothing else the body asked for.
TEST(AdminUpdate, ASupportMemberIsToldItKeepsNoPasswordAndItsAddress) {
  AuthServer cloud(false);
  auto token = service_token();
  // Made without a password, as the rule for support members requires; the row added next makes it
  // one.
  auto id = cloud.account("help@admin-help.invalid", std::nullopt);
  value("insert into public.zizo_help_people (organization_id, user_id) values (gen_random_uuid(), $1)", db::uuid(id));
  auto state = [&] {
    return value(
        "select concat_ws('|', email, encrypted_password, raw_user_meta_data::text) from auth.users "
        "where id = $1",
        db::uuid(id));
  };
  auto before = state();
  constexpr std::string_view kClosed =
      R"({"code":403,"error_code":"support_member_closed","msg":"a clinic's support member has no password and )"
      R"(keeps its address: a help sign-in is its only way in"})";
  // The last body mixes a title, which is allowed by itself, with a new address. The unchanged
  // state shows that the title was not saved either.
  for (const auto* body : {R"({"password":"new horse"})", R"({"email":"elsewhere@admin.test"})",
                           R"({"user_metadata":{"title":"Dr"},"email":"elsewhere@admin.test"})"}) {
    auto refused = cloud.put("/auth/v1/admin/users/" + id, body, token);
    EXPECT_EQ(refused.status, 403) << body;
    EXPECT_EQ(refused.body, kClosed) << body;
    EXPECT_EQ(state(), before) << body;
  }
  // The same title without an address is accepted, so it was the address that had the mixed body
  // refused.
  auto titled = cloud.put("/auth/v1/admin/users/" + id, R"({"user_metadata":{"title":"Dr"}})", token);
  EXPECT_EQ(titled.status, 200) << titled.body;
}

struct LinkParts {
  std::string token, type, redirect;
};

// Splits a sign-in link into its token, type and redirect. The whole link has to match, with a
// token of 48 lower-case hex digits; otherwise all three parts stay empty and the callers'
// comparisons fail.
LinkParts link_parts(std::string_view link) {
  std::smatch found;
  // The match results point into the searched string, so this copy has to live as long as they are
  // read.
  std::string text(link);
  LinkParts parts;
  if (std::regex_match(
          text, found,
          std::regex(
              R"(https://front-desk\.local:3443/auth/v1/verify\?token=([0-9a-f]{48})&type=([a-z_]+)&redirect_to=(.*))")))
    parts = {found[1], found[2], found[3]};
  return parts;
}

// Checks the reply's fields and the link's parts, then uses tokens through the link itself and
// through POST /verify.
TEST(GenerateLink, GivesALinkThatSignsInOnce) {
  AuthServer cloud(false);
  auto token = service_token();
  auto id = cloud.account("link@admin.test", "right horse");

  auto answer = cloud.post("/auth/v1/admin/generate_link", R"({"email":"LINK@admin.test"})", token);
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto reply = parsed(answer);
  EXPECT_EQ(text_at(reply, "id"), id);
  EXPECT_EQ(text_at(reply, "email_otp"), "");
  EXPECT_EQ(text_at(reply, "verification_type"), "magiclink");
  EXPECT_EQ(text_at(reply, "redirect_to"), std::string(kPublicUrl) + "/");
  auto parts = link_parts(text_at(reply, "action_link"));
  EXPECT_EQ(parts.token, text_at(reply, "hashed_token"));
  EXPECT_EQ(parts.type, "magiclink");
  // The redirect is percent-encoded inside the link, while redirect_to in the reply is plain.
  EXPECT_EQ(parts.redirect, "https%3A%2F%2Ffront-desk.local%3A3443%2F");
  auto names = member_names(reply);
  // The members of the reply come in alphabetical order.
  EXPECT_TRUE(std::ranges::is_sorted(names)) << answer.body;

  // Cutting off the public address leaves the path and query, which is what the test server is
  // sent.
  auto target = text_at(reply, "action_link").substr(kPublicUrl.size());
  EXPECT_THAT(cloud.get(target).location, HasSubstr("#access_token="));
  // The same link again: the first request used up the token, so this one brings no access token.
  EXPECT_THAT(cloud.get(target).location, Not(HasSubstr("#access_token=")));

  // The token is also good for POST /verify, once; a second link does not withdraw the first.
  auto one = parsed(cloud.post(
      "/auth/v1/admin/generate_link",
      R"({"email":"link@admin.test","type":"recovery","options":{"redirectTo":"https://localhost:3443/reset"}})",
      token));
  auto two = parsed(cloud.post("/auth/v1/admin/generate_link",
                               R"({"email":"link@admin.test","redirect_to":"https://evil.example/"})", token));
  // A redirect to localhost is kept, but one to a foreign host is replaced by the public address
  // and the request still succeeds.
  EXPECT_EQ(text_at(one, "redirect_to"), "https://localhost:3443/reset");
  EXPECT_EQ(text_at(two, "redirect_to"), std::string(kPublicUrl) + "/");
  EXPECT_NE(text_at(one, "hashed_token"), text_at(two, "hashed_token"));
  auto verify = [&](const api::json::Value& link) {
    return cloud.post("/auth/v1/verify",
                      R"({"type":"magiclink","token_hash":")" + text_at(link, "hashed_token") + "\"}");
  };
  // The first link was asked for as "recovery", yet its token is accepted under the type
  // "magiclink".
  EXPECT_EQ(verify(one).status, 200);
  EXPECT_EQ(verify(two).status, 200);
  EXPECT_EQ(verify(two).status, 403);
}

// "email" names the six-digit kind, which no link may use: the link is kept
// as a sign-in link's code, so it does what it says.
TEST(GenerateLink, AnEmailLinkSignsInToo) {
  AuthServer cloud(false);
  auto id = cloud.account("mail-link@admin.test", "right horse");
  auto reply = parsed(cloud.post("/auth/v1/admin/generate_link", R"({"email":"mail-link@admin.test","type":"email"})",
                                 service_token()));
  // The table holds the hash of the token, not the token itself, so the token is hashed again to
  // find its row.
  EXPECT_EQ(value("select kind from auth.zizo_codes where code_hash = $1",
                  tokens::sha256_hex(text_at(reply, "hashed_token"))),
            "magiclink");
  auto target = text_at(reply, "action_link").substr(kPublicUrl.size());
  EXPECT_THAT(cloud.get(target).location, HasSubstr("#access_token="));
  // Following the link made exactly one session for the account.
  EXPECT_EQ(value("select count(*) from auth.zizo_sessions where user_id = $1", db::uuid(id)), "1");
}

// Only invite and signup may create an account for an unknown address; the other two types answer
// 404 and leave no row behind.
TEST(GenerateLink, InviteAndSignupMakeTheAccountOtherTypesRefuse) {
  AuthServer workstation(true);
  auto token = service_token();
  struct Case {
    std::string email, type;
    int status;
    std::string confirmed;  // of the account made; empty: none made
  };
  const Case cases[] = {
      {"invited@admin.test", "invite", 200, "false"},
      {"signed.up@admin.test", "signup", 200, "true"},
      {"magic@admin.test", "magiclink", 404, ""},
      {"changed@admin.test", "email_change", 404, ""},
  };
  for (const auto& c : cases) {
    // Each case sends the same password and data, so the type alone decides the outcome.
    auto answer = workstation.post(
        "/auth/v1/admin/generate_link",
        R"({"email":")" + c.email + R"(","type":")" + c.type + R"(","password":"pw","data":{"title":"Dr"}})", token);
    EXPECT_EQ(answer.status, c.status) << c.type << answer.body;
    if (c.confirmed.empty()) {
      EXPECT_EQ(answer.body, R"({"code":404,"error_code":"user_not_found","msg":"User with this email not found"})");
      EXPECT_EQ(value("select count(*) from auth.users where email = $1", c.email), "0");
      continue;
    }
    // Reads as "false Dr" for the invited account and "true Dr" for the signed-up one: an
    // invitation leaves the address unconfirmed, and the data sent becomes user metadata.
    EXPECT_EQ(value("select (email_confirmed_at is not null)::text || ' ' || (raw_user_meta_data ->> 'title') "
                    "from auth.users where email = $1",
                    c.email),
              c.confirmed + " Dr");
    auto link = parsed(answer);
    EXPECT_EQ(link_parts(text_at(link, "action_link")).type, c.type);
  }
  // An existing account is used unchanged.
  auto before = value("select updated_at from auth.users where email = 'invited@admin.test'");
  // For a new address signup would confirm the email. This account was invited and is unconfirmed,
  // so a change would show.
  EXPECT_EQ(workstation.post("/auth/v1/admin/generate_link", R"({"email":"invited@admin.test","type":"signup"})", token)
                .status,
            200);
  // The update time is the same as before and the address is still unconfirmed, so the link was
  // made without writing to the account.
  EXPECT_EQ(value("select updated_at::text || ' ' || (email_confirmed_at is null) from auth.users "
                  "where email = 'invited@admin.test'"),
            before + " true");
  EXPECT_EQ(workstation.post("/auth/v1/admin/generate_link", R"({"type":"invite"})", token).body,
            R"({"code":400,"error_code":"validation_failed","msg":"Email is required"})");
  // The address exists and only the token is missing, so the caller is refused for that alone.
  EXPECT_EQ(workstation.post("/auth/v1/admin/generate_link", R"({"email":"invited@admin.test"})").body, kNotAdmin);
}

}  // namespace
}  // namespace zizo::server::auth
