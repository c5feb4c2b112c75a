// The road of a desk query and a desk command over HTTP: the body first, the
// patient portal before any caller, the signed-in caller, the handler or the
// shared fallback, and the request count of the cloud.

#include "desk_server.hpp"
#include "said.hpp"

#include "zizo/testing/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zizo::server::desk {
namespace {

using namespace test_support;
using ::testing::EndsWith;
using ::testing::HasSubstr;

TEST(DeskRoad, TheCallerMustBeSignedInAsADeskUser) {
  DeskServer desk;
  const struct {
    std::string name;
    // Empty for a request without a token.
    std::string bearer;
  } cases[] = {
      {"no token", ""},
      {"service role with a subject",
       token({{"role", "service_role"}, {"sub", "0192f5d4-0000-7000-8000-000000000001"}})},
      {"anon with a subject", token({{"role", "anon"}, {"sub", "0192f5d4-0000-7000-8000-000000000001"}})},
      {"no subject", token({{"role", "authenticated"}})},
      {"a subject that is not text", token({{"role", "authenticated"}, {"sub", 7}})},
      {"signed with another secret",
       *tokens::sign_jwt(
           "another-secret",
           api::json::Object{{"role", "authenticated"}, {"sub", "u"}, {"exp", tokens::unix_now() + 600}})},
      {"expired",
       *tokens::sign_jwt(kSecret,
                         api::json::Object{{"role", "authenticated"}, {"sub", "u"}, {"exp", tokens::unix_now() - 10}})},
  };
  for (const auto& c : cases) {
    // Both roads are tried with bodies that read correctly, because a malformed body would be
    // answered with 500 before the caller is looked at.
    for (auto answered :
         {desk.query(R"({"query":"me"})", c.bearer),
          desk.command(R"({"command":"front","front":{"front_command":"mark_read","conversation_id":""}})",
                       c.bearer)}) {
      EXPECT_EQ(answered.status, 401) << c.name;
      // The same body for each reason, so the reply does not tell which check refused the token.
      EXPECT_EQ(answered.body, kSignedOut) << c.name;
    }
  }
}

// A token names whom it is for: this server issues its tokens for
// "authenticated" (or names no audience, as service keys do), and a token for
// anyone else is no desk's, however it is signed.
TEST(DeskRoad, OnlyTokensForThisServersAudienceSignIn) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  auto user = db.person(db.clinic(), "reception", "Ada");
  // Role and subject stay good, so the audience alone decides the answer.
  auto with_audience = [&](api::json::Value audience) {
    return token({{"role", "authenticated"}, {"sub", user}, {"aud", std::move(audience)}});
  };
  // A missing audience passes, but an empty list does not count as missing. A list needs just one
  // entry that fits, so "other" beside "authenticated" is accepted.
  const struct {
    std::string name;
    std::string bearer;
    bool accepted;
  } cases[] = {
      {"no audience", desk_token(user), true},
      {"this server's", with_audience("authenticated"), true},
      {"a list holding this server's", with_audience(api::json::Array{"other", "authenticated"}), true},
      {"another", with_audience("other"), false},
      {"a list without this server's", with_audience(api::json::Array{"other"}), false},
      {"an empty list", with_audience(api::json::Array{}), false},
      {"not a text", with_audience(7), false},
  };
  for (const auto& c : cases) {
    auto answered = desk.query(R"({"query":"me"})", c.bearer);
    EXPECT_EQ(answered.status, c.accepted ? 200 : 401) << c.name;
    // Only the refusal has a fixed body; an accepted answer describes the user made for this run.
    if (!c.accepted) {
      EXPECT_EQ(answered.body, kSignedOut) << c.name;
    }
  }
}

// The body is read before any token is looked at; what was wrong reaches the
// desk, and nothing is logged.
TEST(DeskRoad, ABodyThatIsNotARequestIsInternalWithTheReadersText) {
  DeskServer desk;
  // Must stand before the first request, since the check at the end covers them all.
  testing::LogCapture log;
  // Sent without a bearer, yet the answer is 500 and not 401, which shows that the body is read
  // first. Variant names are matched by case, so "Help" is not "help".
  auto help = desk.command(R"({"command":"Help"})");
  EXPECT_EQ(help.status, 500);
  // Only the two ends of the text are compared, so the list of known commands between them can
  // change without breaking this. Column 17 is the closing quote of "Help".
  EXPECT_THAT(help.body, ::testing::StartsWith(R"({"code":"Internal","detail":"unknown variant `Help`, expected one)"));
  EXPECT_THAT(help.body, EndsWith(R"( at line 1 column 17"})"));

  const struct {
    std::string_view path;
    std::string body;
    // Written as it stands inside the JSON answer, quotes already escaped, because it is pasted
    // into the expected body unchanged. Faults in the JSON text name a line and column, as with
    // the x at column 16; an unknown field, a wrong type or a missing field in these rows comes
    // without a position.
    std::string detail;
  } cases[] = {
      {"/api/v1/query", "", "EOF while parsing a value at line 1 column 0"},
      {"/api/v1/query", R"({"query":"me"} x)", "trailing characters at line 1 column 16"},
      {"/api/v1/query", R"({"query":"queue","since":"2025-01-31T08:00:00Z","extra":1})",
       "unknown field `extra`, expected `since`"},
      {"/api/v1/query", R"({"query":"desk","desk":{"desk_query":"slip","visit_id":"12"}})",
       R"(invalid type: string \"12\", expected i64)"},
      {"/api/v1/command", "<report/>", "expected value at line 1 column 1"},
      {"/api/v1/command", R"({"command":"help","answer":"allow"})", "missing field `request_id`"},
  };
  for (const auto& c : cases) {
    // The token is a desk user's, so the 500 can only come from the body.
    auto answered = desk.post(c.path, c.body, desk_token("0192f5d4-0000-7000-8000-000000000001"));
    EXPECT_EQ(answered.status, 500) << c.body;
    EXPECT_EQ(answered.body, R"({"code":"Internal","detail":")" + c.detail + R"("})") << c.body;
  }
  EXPECT_EQ(log.text(), "");
}

TEST(DeskRoad, MeNamesTheUserAndTheirClinicAsThePoliciesShowThem) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  auto org = db.clinic("Ostrel Diagnostics");
  // Read back from the database, as the test gives the clinic a name but no slug.
  auto slug = db.value("select slug from public.organizations where id = $1", sdb::uuid(org));
  // Spaces at the ends and doubled ones inside, with small initials, to be answered as "Ngozi
  // Eze".
  auto admin = db.person(org, "admin", "  ngozi   eze ");
  auto unnamed = db.person(org, "lab", "");
  auto clinicless = db.person("", "reception", "Ada Obi");
  // Tidying leaves nothing of this name, and the answer is then an empty text, while the person
  // made with an empty name gets null.
  auto blank = db.person(org, "lab", "   ");
  const struct {
    std::string name;
    std::string sub;
    // The whole inner object, compared as text, so the order of the keys and the nulls for absent
    // values are fixed too. A subject without a profile, or one that is no UUID, still gets 200
    // with its own text as profile_id.
    std::string me;
  } cases[] = {
      {"a clinic's administrator", admin,
       R"({"profile_id":")" + admin + R"(","full_name":"Ngozi Eze","role":"admin","org_id":")" + org +
           R"(","org_name":"Ostrel Diagnostics","org_slug":")" + slug + R"("})"},
      {"no full name", unnamed,
       R"({"profile_id":")" + unnamed + R"(","full_name":null,"role":"lab","org_id":")" + org +
           R"(","org_name":"Ostrel Diagnostics","org_slug":")" + slug + R"("})"},
      {"a name tidied to nothing", blank,
       R"({"profile_id":")" + blank + R"(","full_name":"","role":"lab","org_id":")" + org +
           R"(","org_name":"Ostrel Diagnostics","org_slug":")" + slug + R"("})"},
      {"no clinic", clinicless,
       R"({"profile_id":")" + clinicless +
           R"(","full_name":"Ada Obi","role":"reception","org_id":null,"org_name":null,"org_slug":null})"},
      {"no profile", "0192f5d4-0000-7000-8000-00000000beef",
       R"({"profile_id":"0192f5d4-0000-7000-8000-00000000beef","full_name":null,"role":null,"org_id":null,"org_name":null,"org_slug":null})"},
      {"a subject that is not a UUID", "desk-user-7",
       R"({"profile_id":"desk-user-7","full_name":null,"role":null,"org_id":null,"org_name":null,"org_slug":null})"},
  };
  for (const auto& c : cases) {
    // The extra member is ignored for this query, whereas the "queue" query above refuses one.
    auto answered = desk.query(R"({"query":"me","extra":[1]})", desk_token(c.sub));
    EXPECT_EQ(answered.status, 200) << c.name;
    EXPECT_EQ(answered.body, R"({"answer":"me","me":)" + c.me + "}") << c.name;
  }
  // The tidying happens on the way out only.
  EXPECT_EQ(db.value("select full_name from public.profiles where id = $1", sdb::uuid(admin)), "  ngozi   eze ")
      << "the stored name stays as typed";
}

// The cloud counts each signed-in desk request under the caller's subject; a
// workstation counts nothing, and a refused caller or a portal request is not
// counted.
TEST(DeskRoad, OnlyTheCloudCountsDeskRequests) {
  auto& db = DeskDb::shared();
  auto user = db.person(db.clinic(), "reception", "Ada");
  DeskServer cloud(Program::Cloud);
  DeskServer workstation(Program::Workstation);
  // Both servers get the same four requests, so the kind of program is the only difference between
  // them.
  for (auto* server : {&cloud, &workstation}) {
    EXPECT_EQ(server->query(R"({"query":"me"})", desk_token(user)).status, 200);
    // The caller is signed in but the command is refused with 403, and it counts all the same:
    // counting depends on the caller and not on the outcome.
    EXPECT_EQ(server->command(R"({"command":"report","report":{"message":" "}})", desk_token(user)).status, 403);
    // It uses the counted user's subject, so counting it by mistake would make the total 3.
    server->query(R"({"query":"me"})", token({{"role", "service_role"}, {"sub", user}}));
    // A good desk token does not make a portal request count, as the portal is answered before the
    // caller is looked at.
    server->query(R"({"query":"portal","portal":{"portal_query":"wa_number"}})", desk_token(user));
  }
  // The "me" query and the refused report make the 2.
  EXPECT_EQ(cloud.state().clinic_requests->counts(CounterTable::Desk), (ClinicRequestCounter::Counts{{user, 2}}));
  // A workstation has no counter at all, so code that counts has to allow for a null pointer here.
  EXPECT_EQ(workstation.state().clinic_requests, nullptr);
  // Desk requests must not spill into the count kept for sync.
  EXPECT_TRUE(cloud.state().clinic_requests->counts(CounterTable::Sync).empty());
}

}  // namespace
}  // namespace zizo::server::desk
