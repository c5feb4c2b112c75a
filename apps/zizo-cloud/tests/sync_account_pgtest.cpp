// An account change a paired workstation asks the real zizo-cloud to make:
// only of its own clinic's accounts and invitations (never its support
// member), a password only as a hash, and over the hash the workstation
// checked the old password against.

#include "sync_fixture.hpp"
#include "zizo/server/tokens.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zizo::cloud::test {
namespace {

using ::testing::HasSubstr;

// The clinic's support member as the control centre makes it when the
// clinic first allows help: an administrator's profile, no password. Its id.
constexpr std::string_view kSupportMember = R"sql(
with person as (
  insert into public.zizo_help_people (organization_id, user_id) values ('{0}', gen_random_uuid()) returning user_id
), account as (
  insert into auth.users (instance_id, id, aud, role, email, email_confirmed_at, raw_app_meta_data,
                          raw_user_meta_data, created_at, updated_at)
  select '00000000-0000-0000-0000-000000000000', user_id, 'authenticated', 'authenticated', '{0}@help.ostrel.invalid',
         now(), '{{}}', '{{}}', now(), now()
    from person
), profile as (
  insert into public.profiles (id, full_name, first_name, surname, role, organization_id, email)
  select user_id, 'Ostrel support', 'Ostrel', 'Support', 'admin', '{0}', '{0}@help.ostrel.invalid' from person
)
select user_id::text from person)sql";

// Builds the whole error body a refused request is answered with, so a case can compare it for
// equality: refusal(409, "", "Gone.") gives code ZIZO-SYNC-409, details null, hint null and the
// message. Empty details become a bare null, others a quoted string. Nothing is escaped, so
// neither text may hold a quote or a backslash, and the order of the members matters.
std::string refusal(int status, std::string_view details, std::string_view message) {
  auto code = fmt::format(R"({{"code":"ZIZO-SYNC-{}",)", status);
  auto detail = details.empty() ? std::string("null") : fmt::format(R"("{}")", details);
  return code + R"("details":)" + detail + R"(,"hint":null,"message":")" + std::string(message) + R"("})";
}

// The order of the steps matters: the refusals and the direct database writes come first, while
// the administrator still has the hash read at the start, and the one change that is accepted
// comes last, because it replaces that hash.
TEST_F(SyncCloud, AnAccountChangeStaysWithinTheWorkstationsClinic) {
  auto ws = paired("Front desk");
  // A second clinic with its own administrator, whose access token pairs a workstation there. It
  // gives the cases a sender, an invitation and a taken e-mail that belong to another clinic.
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
  // Read before anything is sent: it is both the previous hash an accepted change must quote and
  // the value the account must still have after the refusals.
  auto stored = value("select encrypted_password from auth.users where id = '" + admin_id_ + "'");
  auto fresh = *server::tokens::bcrypt_hash("brand-new", server::tokens::kBcryptCostLeast);
  // The members are spliced in straight after the user id, so whatever is passed must start with
  // its own comma.
  auto update_of = [&](const std::string& id, std::string members) {
    return R"({"kind":"update","user_id":")" + id + R"(")" + members + "}";
  };
  auto update = [&](std::string members) { return update_of(admin_id_, std::move(members)); };
  auto over = R"(,"previous_hash":")" + stored + R"(")";
  const auto unchecked = refusal(422, "", "A password or e-mail is changed only over the hash it was checked against.");
  const auto mirrored = refusal(422, "", "A member's role and clinic are changed on their profile.");
  const auto not_ours = refusal(422, "", "That account is not one of this clinic's.");
  // A member who never had a password: nothing the PC could have checked.
  const auto passwordless = value(
      "with account as (insert into auth.users (id, email) values (gen_random_uuid(), 'nopass@sync.ng') returning id)"
      " insert into public.profiles (id, organization_id, role, full_name, email) select id, '" +
      ws.organization_id + "', 'lab', 'No Pass', 'nopass@sync.ng' from account returning id::text");
  const auto no_password =
      refusal(422, "", "A password or e-mail is changed through a PC only for an account that has a password.");
  // Formatting puts the clinic's id in the profile and the address, and turns the doubled braces
  // into empty JSON objects. The address on the next line must match the one this SQL writes, as
  // it is compared later.
  const auto support = value(fmt::format(kSupportMember, ws.organization_id));
  const auto support_address = ws.organization_id + "@help.ostrel.invalid";
  // With previous_hash present, these requests cannot be refused merely for leaving it out, so the
  // reply shows the rule about the account itself.
  const std::string over_none = R"(,"previous_hash":"")";
  // Over the right hash, what no password matches or every sign-in would pay for.
  auto hash_over_stored = [&](std::string hash) { return update(R"(,"password_hash":")" + hash + R"(")" + over); };

  struct Case {
    const Workstation* from;
    std::string body;
    int status;
    std::string reply;
  };
  // Most requests break one rule and keep the others. The first also leaves out the previous hash,
  // yet expects the reply about the account, so ownership is answered before the hash is looked
  // at. The two malformed hashes keep bcrypt's 60 characters: a 7-character prefix with 53
  // characters outside its alphabet, and a cost of 20 put before the 53 characters that substr(7)
  // leaves of a real hash. The e-mail in capitals must still count as the other administrator's.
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
      {&ws, update_of(support, R"(,"password_hash":")" + fresh + R"(")" + over_none), 422, not_ours},
      {&ws, update_of(support, R"(,"email":"mine@sync.ng")" + over_none), 422, not_ours},
      {&ws, update_of(support, R"(,"data":{"full_name":"Mine"})"), 422, not_ours},
      {&ws, update_of(passwordless, R"(,"password_hash":")" + fresh + R"(")" + over_none), 422, no_password},
      {&ws, update_of(passwordless, R"(,"email":"mine@sync.ng")" + over_none), 422, no_password},
      {&ws, R"({"kind":"accept","token":"elsewhere-invitation-token","password":"long-enough-too"})", 404,
       refusal(404, "invite_not_found",
               "This invitation link is not valid. It may have expired or been used already. Ask your administrator "
               "for a new one.")},
  };
  // The checks do not stop the test, so each case runs even after one fails, and the body printed
  // tells which it was.
  for (const auto& c : cases) {
    auto reply = send(*c.from, "/account", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, c.reply) << c.body;
  }
  EXPECT_EQ(value("select encrypted_password from auth.users where id = '" + admin_id_ + "'"), stored)
      << "nothing refused was written";
  // One refused change carried the other clinic's id beside a harmless name; the clinic in the
  // metadata must not have moved with it.
  EXPECT_EQ(value("select raw_user_meta_data ->> 'organization_id' from auth.users where id = '" + admin_id_ + "'"),
            ws.organization_id);
  // The refused acceptance of the other clinic's invitation must not have left a member behind.
  EXPECT_EQ(count("public.profiles where email = 'new@other.ng'"), "0");
  // In SQL, joining a null to text gives null, so without the coalesce an account with no password
  // would lose its e-mail from the result too.
  auto account = [&](const std::string& id) {
    return value("select coalesce(encrypted_password, 'none') || ' ' || email from auth.users where id = '" + id + "'");
  };
  EXPECT_EQ(account(support), "none " + support_address);
  EXPECT_EQ(account(passwordless), "none nopass@sync.ng");
  // Signs in with the password whose hash the refused change carried, so a hash that had been
  // stored after all would show here as a 200.
  auto support_in = cloud_->send(json_post("/auth/v1/token?grant_type=password",
                                           R"({"email":")" + support_address + R"(","password":"brand-new"})"));
  EXPECT_EQ(support_in.status, 400) << support_in.body;

  // Nor does any other road that writes accounts give the support member a
  // way in: the database refuses it, while its other columns stay writable.
  {
    auto lease = pool_->acquire().value();
    // Each column is set in a statement of its own, so the refusal of one cannot hide that the
    // other is let through. 42501 is PostgreSQL's insufficient_privilege.
    for (const std::string& set : {"encrypted_password = '" + fresh + "'", std::string("email = 'mine@sync.ng'")}) {
      auto written = lease->query("update auth.users set " + set + " where id = '" + support + "'");
      ASSERT_FALSE(written) << set;
      EXPECT_EQ(written.error().sqlstate, "42501") << set;
    }
    // Both guarded columns are named but keep their values, the password being null already. The
    // guard must therefore compare old with new, not refuse every statement that mentions them.
    const std::string unchanged =
        "update auth.users set last_sign_in_at = now(), email = email, "
        "encrypted_password = null where id = '" +
        support + "'";
    auto written = lease->query(unchanged);
    EXPECT_TRUE(written) << written.error().message;
  }

  auto made = send(ws, "/account", update(R"(,"password_hash":")" + fresh + R"(")" + over));
  ASSERT_EQ(made.status, 200) << made.body;
  // By now the previous hash quoted is out of date, but the account already has the hash asked
  // for, so the answer is 200. The 409 case differs: there the quoted hash was never the stored
  // one.
  auto again = send(ws, "/account", update(R"(,"password_hash":")" + fresh + R"(")" + over));
  EXPECT_EQ(again.status, 200) << "sent again after its answer was lost, it is done: " << again.body;
  // The answer carries the account's row as written, under its table and key, with the new hash in
  // it.
  EXPECT_THAT(made.body, HasSubstr(R"("rows":[{"table":"auth.users","key":{"id":")" + admin_id_ + R"("},"row":{)"));
  EXPECT_THAT(made.body, HasSubstr(fresh));
  // Shows that the hash sent by the workstation works at the ordinary sign-in, with the password
  // it was made from.
  auto signed_in = cloud_->send(
      json_post("/auth/v1/token?grant_type=password", R"({"email":"admin@sync.ng","password":"brand-new"})"));
  EXPECT_EQ(signed_in.status, 200) << signed_in.body;
  // Takes the newest log entry for accounts by seq; a null origin is shown as 'none'.
  EXPECT_EQ(value("select coalesce(origin, 'none') from public.zizo_sync_log where table_name = 'auth.users' "
                  "order by seq desc limit 1"),
            "none")
      << "made at the cloud: every PC of the clinic pulls it, the asking one too";
}

}  // namespace
}  // namespace zizo::cloud::test
