#include "auth_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zizo::server::auth {
namespace {

using namespace test_support;
using ::testing::HasSubstr;

constexpr std::string_view kNotFound =
    R"({"code":404,"error_code":"invite_not_found","msg":"This invitation link is not valid. It may have expired or )"
    R"(been used already. Ask your administrator for a new one."})";

// A clinic with an open invitation of `token` for `email`; returns the clinic's id.
std::string invitation(std::string_view slug, std::string_view email, std::string_view token,
                       std::string_view expires = "now() + interval '7 days'") {
  auto clinic = value("insert into public.organizations (name, slug) values ('Clinic ' || $1, $1) returning id", slug);
  value("insert into public.invitations (organization_id, email, role, token, expires_at) values ($1, $2, 'lab', $3, " +
            std::string(expires) + ")",
        db::uuid(clinic), email, token);
  return clinic;
}

TEST(Invitations, LookupTellsWhatTheInvitationIs) {
  AuthServer cloud(false);
  invitation("look", "Lou@Invite.test", "look-token-0000000000001");
  auto answer = cloud.post("/auth/v1/invite/lookup", json_body({{"token", "look-token-0000000000001"}}));
  EXPECT_EQ(answer.body, R"({"clinic":"Clinic look","email":"Lou@Invite.test","has_account":false,"role":"lab"})");
  cloud.account("lou@invite.test", "right horse");
  EXPECT_THAT(cloud.post("/auth/v1/invite/lookup", json_body({{"token", "look-token-0000000000001"}})).body,
              HasSubstr(R"("has_account":true)"));

  invitation("closed", "c@invite.test", "closed-token-00000000001", "now() - interval '1 second'");
  invitation("no-end", "n@invite.test", "no-end-token-00000000001", "null");
  value(
      "insert into public.invitations (organization_id, email, role, token, accepted_at) select id, 'a@invite.test', "
      "'lab', 'accepted-token-000000001', now() from public.organizations where slug = 'look'");
  invitation("fifteen", "f@invite.test", "fifteen-bytes-1");
  for (const auto* token : {"fifteen-bytes-1", "closed-token-00000000001", "no-end-token-00000000001",
                            "accepted-token-000000001", "look-token-0000000000001 ", ""}) {
    EXPECT_EQ(cloud.post("/auth/v1/invite/lookup", json_body({{"token", token}})).body, kNotFound) << token;
    EXPECT_EQ(cloud.post("/auth/v1/invite/accept", json_body({{"token", token}, {"password", "long horse"}})).body,
              kNotFound)
        << token;
  }
  // Sixteen bytes are looked up.
  invitation("sixteen", "s@invite.test", "sixteen-bytes-01");
  EXPECT_EQ(cloud.post("/auth/v1/invite/lookup", json_body({{"token", "sixteen-bytes-01"}})).status, 200);
}

TEST(Invitations, ANewPersonJoinsOnceWithAGoodPasswordAndTheirNames) {
  AuthServer workstation(true);
  auto clinic = invitation("new-person", "Nia@Invite.test", "new-person-token-000001");
  auto accept = [&](api::json::Object members) {
    members.push_back({"token", "new-person-token-000001"});
    return workstation.post("/auth/v1/invite/accept", json_body(std::move(members)));
  };
  EXPECT_EQ(accept({{"password", "seven77"}}).body,
            R"({"code":422,"error_code":"weak_password","msg":"Choose a password of at least 8 characters."})");
  EXPECT_EQ(accept({{"password", "long horse"}, {"first_name", "Nia"}, {"surname", " "}}).body,
            R"({"code":400,"error_code":"validation_failed","msg":"Type your first name and surname."})");
  EXPECT_EQ(value("select count(*) from auth.users where email = 'nia@invite.test'"), "0");

  auto session = session_of(accept(
      {{"password", "long horse"}, {"title", " Dr "}, {"first_name", "Nia"}, {"surname", " Obi"}, {"last_name", ""}}));
  auto id = text_at(at(session.reply, "user"), "id");
  EXPECT_EQ(value("select concat_ws('|', role, organization_id, full_name, title, first_name, last_name, surname, "
                  "email) from public.profiles where id = $1",
                  db::uuid(id)),
            "lab|" + clinic + "|Dr Nia Obi|Dr|Nia|Obi|Nia@Invite.test");
  EXPECT_EQ(value("select accepted_at is not null from public.invitations where token = 'new-person-token-000001'"),
            "t");
  EXPECT_EQ(accept({{"password", "long horse"}, {"first_name", "Nia"}, {"surname", "Obi"}}).body, kNotFound);
  EXPECT_EQ(workstation.sign_in("nia@invite.test", "long horse").status, 200);
}

TEST(Invitations, AnExistingAccountMovesWithItsOwnPasswordUnderTheLimiter) {
  AuthServer cloud(false);
  auto id = cloud.account("eve@invite.test", "abc");
  auto old_clinic = value("insert into public.organizations (name, slug) values ('Old', 'eve-old') returning id");
  value(
      "insert into public.profiles (id, role, organization_id, full_name, first_name) values ($1, 'admin', $2, "
      "'Eve A', 'Eve')",
      db::uuid(id), db::uuid(old_clinic));
  auto clinic = invitation("eve-new", "EVE@invite.test", "eve-token-00000000000001");
  auto accept = [&](std::string_view password) {
    return cloud.post("/auth/v1/invite/accept",
                      json_body({{"token", "eve-token-00000000000001"}, {"password", password}}));
  };
  const std::string kWrong =
      R"({"code":400,"error_code":"invalid_credentials","msg":"That is not the password of this account. Type the )"
      R"(password you already use for Ostrel, or reset it from the sign-in page."})";
  for (int n = 0; n < 10; ++n) EXPECT_EQ(accept("wrong horse").body, kWrong);
  EXPECT_EQ(
      accept("abc").body,
      R"({"code":429,"error_code":"over_request_rate_limit","msg":"Too many sign-in attempts. Try again later."})");
  EXPECT_EQ(cloud.sign_in("eve@invite.test", "abc").status, 429) << "one limit for the address";
  cloud.advance(std::chrono::seconds(600));

  auto session = session_of(accept("abc"));
  EXPECT_EQ(text_at(at(session.reply, "user"), "id"), id);
  EXPECT_EQ(value("select concat_ws('|', role, organization_id, full_name, first_name, email) from public.profiles "
                  "where id = $1",
                  db::uuid(id)),
            "lab|" + clinic + "|Eve A|Eve|EVE@invite.test");
}

TEST(Invitations, TwoAcceptsOfOneTokenOneWins) {
  AuthServer cloud(false);
  invitation("race", "race@invite.test", "race-token-000000000001");
  AuthRowsHeld held("select id from public.invitations where token = $1 for update", "race-token-000000000001");
  auto answers = held.at_once(2, [&] {
    return cloud.post(
        "/auth/v1/invite/accept",
        json_body(
            {{"token", "race-token-000000000001"}, {"password", "long horse"}, {"first_name", "R"}, {"surname", "S"}}));
  });
  EXPECT_EQ(answers[0].status, 200) << answers[0].body;
  EXPECT_EQ(answers[1].body, kNotFound);
  EXPECT_EQ(value("select count(*) from auth.users where email = 'race@invite.test'"), "1");
}

}  // namespace
}  // namespace zizo::server::auth
