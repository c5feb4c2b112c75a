// An account change a paired workstation asks the real zizo-cloud to make:
// only of its own clinic's accounts and invitations, a password only as a
// hash, and over the hash the workstation checked the old password against.

#include "sync_fixture.hpp"
#include "zizo/server/tokens.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zizo::cloud::test {
namespace {

using ::testing::HasSubstr;

std::string refusal(int status, std::string_view details, std::string_view message) {
  auto code = fmt::format(R"({{"code":"ZIZO-SYNC-{}",)", status);
  auto detail = details.empty() ? std::string("null") : fmt::format(R"("{}")", details);
  return code + R"("details":)" + detail + R"(,"hint":null,"message":")" + std::string(message) + R"("})";
}

TEST_F(SyncCloud, AnAccountChangeStaysWithinTheWorkstationsClinic) {
  auto ws = paired("Front desk");
  auto other = cloud_->send(json_post(
      "/auth/v1/workspace", R"({"organization":{"name":"Other Lab","slug":"other-lab"},)"
                            R"("admin":{"full_name":"C D","email":"admin@other.ng","password":"long-enough"}})"));
  ASSERT_EQ(other.status, 200) << other.body;
  auto elsewhere_pair = pair(R"({"name":"Elsewhere"})", text_member(other.body, "access_token"));
  ASSERT_EQ(elsewhere_pair.status, 200) << elsewhere_pair.body;
  Workstation elsewhere{text_member(elsewhere_pair.body, "workstation_id"),
                        text_member(elsewhere_pair.body, "organization_id"), text_member(elsewhere_pair.body, "token")};
  run("insert into public.invitations (organization_id, email, role, token) values ('" + elsewhere.organization_id +
      "', 'new@other.ng', 'lab', 'elsewhere-invitation-token')");
  auto stored = value("select encrypted_password from auth.users where id = '" + admin_id_ + "'");
  auto fresh = *server::tokens::bcrypt_hash("brand-new", server::tokens::kBcryptCostLeast);
  auto update = [&](std::string members) {
    return R"({"kind":"update","user_id":")" + admin_id_ + R"(")" + members + "}";
  };
  auto over = R"(,"previous_hash":")" + stored + R"(")";
  const auto unchecked = refusal(422, "", "A password or e-mail is changed only over the hash it was checked against.");
  const auto mirrored = refusal(422, "", "A member's role and clinic are changed on their profile.");
  // Over the right hash, what no password matches or every sign-in would pay for.
  auto hash_over_stored = [&](std::string hash) { return update(R"(,"password_hash":")" + hash + R"(")" + over); };

  struct Case {
    const Workstation* from;
    std::string body;
    int status;
    std::string reply;
  };
  const Case cases[] = {
      {&elsewhere, update(R"(,"password_hash":")" + fresh + R"(")"), 422,
       refusal(422, "", "That account is not one of this clinic's.")},
      {&ws, R"({"kind":"update","user_id":"not-a-uuid"})", 422,
       refusal(422, "", "That account is not one of this clinic's.")},
      {&ws, update(R"(,"password_hash":"brand-new")" + over), 422, refusal(422, "", "That is not a password's hash.")},
      {&ws, hash_over_stored("$2b$10$" + std::string(53, '!')), 422,
       refusal(422, "", "That is not a password's hash.")},
      {&ws, hash_over_stored("$2b$20$" + fresh.substr(7)), 422, refusal(422, "", "That is not a password's hash.")},
      {&ws, update(R"(,"password_hash":")" + fresh + R"(","previous_hash":")" + fresh + R"(")"), 409,
       refusal(409, "", "The password was changed since the current one was checked.")},
      {&ws, update(R"(,"password_hash":")" + fresh + R"(")"), 422, unchecked},
      {&ws, update(R"(,"email":"mine@sync.ng")"), 422, unchecked},
      {&ws, update(R"(,"data":{"role":"admin"})" + over), 422, mirrored},
      {&ws, update(R"(,"data":{"full_name":"X","organization_id":")" + elsewhere.organization_id + R"("})"), 422,
       mirrored},
      {&ws, update(R"(,"email":"ADMIN@other.ng")" + over), 422,
       refusal(422, "email_exists", "A user with this email address has already been registered")},
      {&ws, R"({"kind":"accept","token":"elsewhere-invitation-token","password":"long-enough-too"})", 404,
       refusal(404, "invite_not_found",
               "This invitation link is not valid. It may have expired or been used already. Ask your administrator "
               "for a new one.")},
  };
  for (const auto& c : cases) {
    auto reply = send(*c.from, "/account", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, c.reply) << c.body;
  }
  EXPECT_EQ(value("select encrypted_password from auth.users where id = '" + admin_id_ + "'"), stored)
      << "nothing refused was written";
  EXPECT_EQ(value("select raw_user_meta_data ->> 'organization_id' from auth.users where id = '" + admin_id_ + "'"),
            ws.organization_id);
  EXPECT_EQ(count("public.profiles where email = 'new@other.ng'"), "0");

  auto made = send(ws, "/account", update(R"(,"password_hash":")" + fresh + R"(")" + over));
  ASSERT_EQ(made.status, 200) << made.body;
  auto again = send(ws, "/account", update(R"(,"password_hash":")" + fresh + R"(")" + over));
  EXPECT_EQ(again.status, 200) << "sent again after its answer was lost, it is done: " << again.body;
  EXPECT_THAT(made.body, HasSubstr(R"("rows":[{"table":"auth.users","key":{"id":")" + admin_id_ + R"("},"row":{)"));
  EXPECT_THAT(made.body, HasSubstr(fresh));
  auto signed_in = cloud_->send(
      json_post("/auth/v1/token?grant_type=password", R"({"email":"admin@sync.ng","password":"brand-new"})"));
  EXPECT_EQ(signed_in.status, 200) << signed_in.body;
  EXPECT_EQ(value("select coalesce(origin, 'none') from public.zizo_sync_log where table_name = 'auth.users' "
                  "order by seq desc limit 1"),
            "none")
      << "made at the cloud: every PC of the clinic pulls it, the asking one too";
}

}  // namespace
}  // namespace zizo::cloud::test
