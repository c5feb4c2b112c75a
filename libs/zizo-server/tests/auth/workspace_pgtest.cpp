/*
 * Exercises POST /auth/v1/workspace, which creates a clinic together with its administrator and
 * answers with a signed-in session. Requests are built by workspace_body and expected refusals by
 * refusal; the tables are then read through value to see what was stored or left alone. The tests
 * cover the order of the form checks, the hourly limit per address, the takeover of a clinic left
 * without members, and the refusal on a workstation.
 */
#include "auth_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zizo::server::auth {
namespace {

using namespace test_support;
using ::testing::HasSubstr;

// The blank phone and the blanks around the full name are part of every form, so each successful
// sign-up also passes through the trimming. The defaults are valid, which lets a test spoil one
// field at a time.
std::string workspace_body(std::string_view slug, std::string_view email, std::string_view password = "long horse",
                           std::string_view name = "Ada Clinic") {
  return api::json::to_json(api::json::Value(api::json::Object{
      {"organization", api::json::Object{{"name", name}, {"slug", slug}, {"phone", "  "}}},
      {"admin", api::json::Object{{"full_name", " Ada Obi "}, {"email", email}, {"password", password}}},
  }));
}

std::string refusal(int status, std::string_view code, std::string_view message) {
  return api::json::to_json(
      api::json::Value(api::json::Object{{"code", status}, {"error_code", code}, {"msg", message}}));
}

TEST(Workspace, ANewClinicAndItsAdministratorAreSignedIn) {
  AuthServer cloud(false);
  auto answer = cloud.post("/auth/v1/workspace", workspace_body("  Ada-Clinic ", " Ada@Workspace.TEST "));
  auto session = session_of(answer);
  auto user = at(session.reply, "user");
  EXPECT_EQ(text_at(user, "email"), "ada@workspace.test");
  EXPECT_FALSE(at(user, "email_confirmed_at").is_null());
  // coalesce turns a null phone into a dash. The two blanks sent as the phone must come out as
  // that dash, so a blank phone is stored as null.
  auto clinic = value(
      "select id::text || ' ' || name || ' ' || coalesce(phone, '-') from public.organizations "
      "where slug = 'ada-clinic'");
  // A UUID written as text is 36 characters long, so this cuts the id off the front of the joined
  // row.
  auto clinic_id = clinic.substr(0, 36);
  EXPECT_EQ(clinic, clinic_id + " Ada Clinic -");
  EXPECT_EQ(text_at(at(user, "user_metadata"), "organization_id"), clinic_id);
  EXPECT_EQ(text_at(at(user, "user_metadata"), "role"), "admin");
  EXPECT_EQ(text_at(at(user, "user_metadata"), "full_name"), "Ada Obi");
  // The profile must repeat what the user metadata says, with the same clinic, role and trimmed
  // name, under the account's own id.
  EXPECT_EQ(value("select role || ' ' || organization_id || ' ' || full_name || ' ' || email from public.profiles "
                  "where id = $1",
                  db::uuid(text_at(user, "id"))),
            "admin " + clinic_id + " Ada Obi ada@workspace.test");
  EXPECT_EQ(cloud.sign_in("ada@workspace.test", "long horse").status, 200);

  // The address has an account now, and the clinic a member.
  EXPECT_EQ(cloud.post("/auth/v1/workspace", workspace_body("ada-clinic", "ada@workspace.test")).body,
            refusal(422, "user_already_exists", "This email address is already registered. Please sign in instead."));
  // With a new address only the slug can be at fault. The request before it had both taken and was
  // answered for the address, so that refusal comes first.
  EXPECT_EQ(
      cloud.post("/auth/v1/workspace", workspace_body("ada-clinic", "bob@workspace.test")).body,
      refusal(422, "validation_failed", "This Workspace ID (slug) is already taken. Please choose a different one."));
  // The refused sign-up must not leave an account behind, or bob could not try again with another
  // slug.
  EXPECT_EQ(value("select count(*) from auth.users where email = 'bob@workspace.test'"), "0");
}

TEST(Workspace, TheFormIsCheckedInOrder) {
  AuthServer cloud(false);
  const std::string kNames = refusal(422, "validation_failed", "Organisation name and workspace ID are required.");
  const std::string kSlug =
      refusal(422, "validation_failed", "Workspace ID can only contain lowercase letters, numbers, and hyphens.");
  const std::string kPerson = refusal(422, "validation_failed", "Your full name and email address are required.");
  const std::string kPassword = refusal(422, "validation_failed", "Password must be at least 8 characters.");
  struct Case {
    std::string body, answer;
  };
  // The first failing check decides the answer: names, then slug, then person, then password. A
  // blank name counts as missing, and a body of the wrong shape is answered like missing names. A
  // slug of 1 letter is too short and one of 49 too long, while 48 passes at the end of this test.
  const Case cases[] = {
      {"[]", kNames},
      {R"({"organization":"x","admin":{}})", kNames},
      {workspace_body("", "a@b.test"), kNames},
      {workspace_body("ok-slug", "a@b.test", "long horse", " "), kNames},
      {workspace_body("-abc", "a@b.test"), kSlug},
      {workspace_body("abc-", "a@b.test"), kSlug},
      {workspace_body("a", "a@b.test"), kSlug},
      {workspace_body(std::string(49, 'a'), "a@b.test"), kSlug},
      {workspace_body("a_b", "a@b.test"), kSlug},
      {workspace_body("caf\u00e9", "a@b.test"), kSlug},
      {workspace_body("ok-slug", "no-at-sign"), kPerson},
      {workspace_body("ok-slug", "a@b.test", "seven77"), kPassword},
      // Seven accented letters are more than eight bytes but seven characters.
      {workspace_body("ok-slug", "a@b.test", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"), kPassword},
  };
  for (const auto& c : cases) {
    auto answer = cloud.post("/auth/v1/workspace", c.body);
    EXPECT_EQ(answer.status, 422) << c.body;
    EXPECT_EQ(answer.body, c.answer) << c.body;
  }
  // Several refused forms used this slug, and none of them may have created the clinic.
  EXPECT_EQ(value("select count(*) from public.organizations where slug = 'ok-slug'"), "0");
  // A password of eight blanks passes; a 48-letter ID too.
  EXPECT_EQ(cloud.post("/auth/v1/workspace", workspace_body(std::string(48, 'q'), "blank@b.test", "        ")).status,
            200);
}

TEST(Workspace, OneAddressOpensAtMostFiveClinicsAnHour) {
  AuthServer cloud(false);
  // A form refused by its checks is not counted.
  for (int n = 0; n < 6; ++n)
    EXPECT_EQ(cloud.post("/auth/v1/workspace", workspace_body("-bad", "taken@clinic.test")).status, 422);
  // Attempts that fail later count all the same.
  cloud.account("taken@clinic.test", "long horse");
  // The address already has an account, so all five fail, yet each takes one of its five places.
  // The six forms refused above took none, or the hold would show inside this loop.
  for (int n = 0; n < 5; ++n)
    EXPECT_THAT(cloud.post("/auth/v1/workspace", workspace_body("many-" + std::to_string(n), "taken@clinic.test")).body,
                HasSubstr("user_already_exists"));
  const std::string kHeld =
      refusal(429, "over_request_rate_limit", "Too many workspaces from this address. Try again in an hour.");
  // The sixth try is held although it is written with a blank and capitals, so the address is
  // trimmed and lower-cased before it is counted.
  EXPECT_EQ(cloud.post("/auth/v1/workspace", workspace_body("many-6", " TAKEN@clinic.test")).body, kHeld);
  // Another address has its own count and is not affected by the hold.
  EXPECT_EQ(cloud.post("/auth/v1/workspace", workspace_body("many-7", "other@clinic.test")).status, 200);
  // The five attempts were made at the same second of the test clock. At 3599 seconds they still
  // hold; one second later they are an hour old and the form gets as far as the account check
  // again.
  cloud.advance(std::chrono::seconds(3599));
  EXPECT_EQ(cloud.post("/auth/v1/workspace", workspace_body("many-8", "taken@clinic.test")).body, kHeld);
  cloud.advance(std::chrono::seconds(1));
  EXPECT_THAT(cloud.post("/auth/v1/workspace", workspace_body("many-9", "taken@clinic.test")).body,
              HasSubstr("user_already_exists"));
}

TEST(Workspace, OnlyAnUnfinishedSignUpIsTakenOver) {
  AuthServer cloud(false);
  // Neither clinic has a member. The only difference that matters is the invitation added to the
  // second, which marks it as in use.
  value(
      "insert into public.organizations (name, slug, phone, address) values ('Old', 'left-over', '0801', 'Old St'), "
      "('Invited', 'has-invite', null, null)");
  value(
      "insert into public.invitations (organization_id, email, role, token) select id, 'i@x.test', 'lab', "
      "'has-invite-token-000001' from public.organizations where slug = 'has-invite'");
  auto old_id = value("select id from public.organizations where slug = 'left-over'");

  // A takeover keeps the row and its id but replaces what it held: the name is the new one, and
  // the old phone and address become null and do not pass to the new owner.
  EXPECT_EQ(cloud.post("/auth/v1/workspace", workspace_body("left-over", "new@left.test")).status, 200);
  EXPECT_EQ(value("select id::text || ' ' || name || ' ' || coalesce(phone, '-') || ' ' || coalesce(address, '-') "
                  "from public.organizations where slug = 'left-over'"),
            old_id + " Ada Clinic - -");
  EXPECT_THAT(cloud.post("/auth/v1/workspace", workspace_body("has-invite", "new@invite.test")).body,
              HasSubstr("already taken"));
  // The refused takeover must leave the invited clinic's name as it was.
  EXPECT_EQ(value("select name from public.organizations where slug = 'has-invite'"), "Invited");
}

TEST(Workspace, TwoSignUpsForOneUnfinishedClinicOneTakesItOver) {
  AuthServer cloud(false);
  value("insert into public.organizations (name, slug) values ('Left', 'raced-over')");
  // FOR UPDATE locks the clinic's row, so sign-ups that need that row have to wait until the lock
  // is released.
  AuthRowsHeld held("select id from public.organizations where slug = $1 for update", "raced-over");
  // Atomic because the calls may overlap. Each gets its own address, so the loser is refused for
  // the clinic and not for a duplicate account.
  std::atomic<int> next = 0;
  auto answers = held.at_once(2, [&] {
    auto email = "racer" + std::to_string(next++) + "@workspace.test";
    return cloud.post("/auth/v1/workspace", workspace_body("raced-over", email));
  });
  EXPECT_EQ(answers[0].status, 200) << answers[0].body;
  EXPECT_THAT(answers[1].body, HasSubstr("already taken"));
  // One profile in the clinic shows that the loser did not join it as a second administrator.
  EXPECT_EQ(value("select count(*) from public.profiles p join public.organizations o on o.id = p.organization_id "
                  "where o.slug = 'raced-over'"),
            "1");
}

TEST(Workspace, AWorkstationNeverMakesClinics) {
  AuthServer workstation(true);
  auto answer = workstation.post("/auth/v1/workspace", workspace_body("ws-clinic", "ws@clinic.test"));
  // The form itself is valid, so the 403 comes from the kind of server alone, and the message
  // sends the person to the cloud address.
  EXPECT_EQ(answer.body, refusal(403, "not_allowed", "Create a workspace online at https://cloud.example."));
  EXPECT_EQ(value("select count(*) from public.organizations where slug = 'ws-clinic'"), "0");
  EXPECT_FALSE(workstation.state().workspace_attempts->held("ws@clinic.test"));
}

}  // namespace
}  // namespace zizo::server::auth
