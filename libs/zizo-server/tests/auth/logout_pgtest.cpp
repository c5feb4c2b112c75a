#include "auth_server.hpp"

#include <gtest/gtest.h>

namespace zizo::server::auth {
namespace {

using namespace test_support;

// Signs the account in three times and logs out with the first session's
// token (or a token of the account without a session): which of the three
// still refresh, as "yes"/"no" in sign-in order.
struct LogoutCase {
  std::string name;
  std::string query;
  bool token_has_session;
  std::string still_open;
};

TEST(Logout, TheScopeSaysWhichSessionsEnd) {
  AuthServer cloud(false);
  const LogoutCase cases[] = {
      {"no scope", "", true, "no yes yes"},
      {"local", "?scope=local", true, "no yes yes"},
      {"others", "?scope=others", true, "yes no no"},
      {"global", "?scope=global", true, "no no no"},
      {"global in capitals", "?scope=Global", true, "no yes yes"},
      {"empty", "?scope=", true, "no yes yes"},
      {"another word", "?scope=everything", true, "no yes yes"},
      {"no session, local", "", false, "yes yes yes"},
      {"no session, others", "?scope=others", false, "no no no"},
      {"no session, global", "?scope=global", false, "no no no"},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto email = "logout" + std::to_string(++n) + "@clinic.test";
    auto id = cloud.account(email, "right horse");
    std::vector<Session> sessions;
    for (int i = 0; i < 3; ++i) sessions.push_back(session_of(cloud.sign_in(email, "right horse")));
    auto token = c.token_has_session ? sessions.front().access_token : signed_token({{"sub", id}});

    auto out = cloud.post("/auth/v1/logout" + c.query, "", token);
    EXPECT_EQ(out.status, 204) << c.name << ": " << out.body;
    EXPECT_EQ(out.body, "") << c.name;
    std::string open;
    for (const auto& s : sessions)
      open += std::string(open.empty() ? "" : " ") + (cloud.refresh(s.refresh_token).status == 200 ? "yes" : "no");
    EXPECT_EQ(open, c.still_open) << c.name;
  }
}

TEST(Logout, AnEndedSessionCannotLogOutAgain) {
  AuthServer workstation(true);
  workstation.account("pat@clinic.test", "right horse");
  auto session = session_of(workstation.sign_in("pat@clinic.test", "right horse"));
  auto stamp = [&] {
    return value("select revoked_at from auth.zizo_sessions where id = $1", db::uuid(session.session_id));
  };
  EXPECT_EQ(workstation.post("/auth/v1/logout?scope=others", "", session.access_token).status, 204);
  EXPECT_EQ(workstation.post("/auth/v1/logout?scope=others", "", session.access_token).status, 204);
  EXPECT_EQ(stamp(), "<null>");
  EXPECT_EQ(workstation.post("/auth/v1/logout?scope=global", "", session.access_token).status, 204);
  auto ended = stamp();
  auto again = workstation.post("/auth/v1/logout", "", session.access_token);
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(
      again.body,
      R"({"code":403,"error_code":"session_not_found","msg":"Session from session_id claim in JWT does not exist"})");
  EXPECT_EQ(stamp(), ended) << "an ended session keeps its time";
}

TEST(Logout, WithoutABearerTokenNothingEnds) {
  AuthServer cloud(false);
  cloud.account("quin@clinic.test", "right horse");
  auto session = session_of(cloud.sign_in("quin@clinic.test", "right horse"));
  auto answer = cloud.send("POST", "/auth/v1/logout?scope=global", "", "", "");
  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(answer.body,
            R"({"code":401,"error_code":"no_authorization","msg":"This endpoint requires a valid Bearer token"})");
  EXPECT_EQ(cloud.refresh(session.refresh_token).status, 200);
  auto bad_query = cloud.post("/auth/v1/logout?scope=%FF", "", session.access_token);
  EXPECT_EQ(bad_query.status, 400);
  EXPECT_EQ(bad_query.body, "Failed to deserialize query string: a member is not UTF-8 text");
  EXPECT_EQ(cloud.refresh(session.refresh_token).status, 200);
}

}  // namespace
}  // namespace zizo::server::auth
