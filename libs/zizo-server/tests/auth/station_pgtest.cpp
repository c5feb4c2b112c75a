#include "auth_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zizo::server::auth {
namespace {

using namespace test_support;
using ::testing::HasSubstr;

constexpr std::string_view kForgotten =
    R"({"code":401,"error_code":"station_token_invalid","msg":"This desk no longer remembers you"})";
constexpr std::string_view kElsewhere =
    R"({"code":404,"error_code":"not_found","msg":"Desks are remembered by a workstation only"})";

std::string token_body(std::string_view token) {
  return api::json::to_json(api::json::Value(api::json::Object{{"station_token", token}}));
}

struct Desk {
  std::string user_id;
  std::string station_token;
};

Desk remembered(AuthServer& workstation, std::string_view email) {
  auto id = workstation.account(email, "right horse");
  auto session = session_of(workstation.sign_in(email, "right horse"));
  auto issued = workstation.post("/auth/v1/station/issue", "", session.access_token);
  EXPECT_EQ(issued.status, 200) << issued.body;
  auto reply = api::json::parse(issued.body);
  EXPECT_EQ(member_names(*reply), std::vector<std::string>{"station_token"});
  return {id, text_at(*reply, "station_token")};
}

TEST(Stations, ATokenResumesOnceAndIsReplaced) {
  AuthServer workstation(true);
  auto desk = remembered(workstation, "sam@station.test");
  EXPECT_EQ(desk.station_token.size(), 64u);
  EXPECT_EQ(value("select count(*) from auth.zizo_station_sessions where token_hash = $1",
                  tokens::sha256_hex(desk.station_token)),
            "1");

  auto resumed = session_of(workstation.post("/auth/v1/station/resume", token_body(desk.station_token)));
  auto next = text_at(resumed.reply, "station_token");
  EXPECT_EQ(next.size(), 64u);
  EXPECT_EQ(member_names(resumed.reply),
            (std::vector<std::string>{"access_token", "expires_at", "expires_in", "refresh_token", "station_token",
                                      "token_type", "user"}));
  EXPECT_EQ(text_at(claims_of(resumed.access_token), "sub"), desk.user_id);
  EXPECT_THAT(api::json::to_json(at(claims_of(resumed.access_token), "amr")), HasSubstr(R"("method":"station")"));

  EXPECT_EQ(workstation.post("/auth/v1/station/resume", token_body(desk.station_token)).body, kForgotten);
  EXPECT_EQ(workstation.post("/auth/v1/station/resume", token_body(next)).status, 200);
  EXPECT_EQ(workstation.post("/auth/v1/station/resume", token_body(next)).body, kForgotten);
}

TEST(Stations, RefusedTokensAndSignOut) {
  AuthServer workstation(true);
  for (const auto* bad : {R"({"station_token":"0123456789012345678901234567890"})", R"({"station_token":7})", "[]",
                          "{}", R"({"station_token":"01234567890123456789012345678901"})"}) {
    auto answer = workstation.post("/auth/v1/station/resume", bad);
    EXPECT_EQ(answer.body, kForgotten) << bad;
  }
  EXPECT_EQ(workstation.post("/auth/v1/station/issue", "").body,
            R"({"code":401,"error_code":"no_authorization","msg":"This endpoint requires a valid Bearer token"})");
  EXPECT_EQ(workstation.post("/auth/v1/station/signout", "{}").body, kForgotten);

  auto desk = remembered(workstation, "sue@station.test");
  for (int n = 0; n < 2; ++n) {
    auto out = workstation.post("/auth/v1/station/signout", token_body(desk.station_token));
    EXPECT_EQ(out.status, 204);
    EXPECT_EQ(out.body, "");
  }
  EXPECT_EQ(workstation.post("/auth/v1/station/resume", token_body(desk.station_token)).body, kForgotten);
}

TEST(Stations, IdleBannedAndGonePeopleAreForgotten) {
  AuthServer workstation(true);
  auto idle = remembered(workstation, "ida@station.test");
  auto edge = remembered(workstation, "eda@station.test");
  value(
      "update auth.zizo_station_sessions set last_used_at = now() - interval '14 days 1 second' "
      "where user_id = $1",
      db::uuid(idle.user_id));
  EXPECT_EQ(workstation.post("/auth/v1/station/resume", token_body(idle.station_token)).body, kForgotten);
  // A refused resume keeps nothing it did; the next issue's purge deletes the row.
  remembered(workstation, "ivy@station.test");
  EXPECT_EQ(value("select count(*) from auth.zizo_station_sessions where user_id = $1", db::uuid(idle.user_id)), "0");
  // Fourteen days to the instant is still remembered: the purge and the
  // resume see the same now, the statement's transaction start.
  value(
      "update auth.zizo_station_sessions set last_used_at = now() - interval '14 days' + interval '2 seconds' "
      "where user_id = $1",
      db::uuid(edge.user_id));
  EXPECT_EQ(workstation.post("/auth/v1/station/resume", token_body(edge.station_token)).status, 200);

  auto banned = remembered(workstation, "ben@station.test");
  value("update auth.users set banned_until = now() + interval '1 hour' where id = $1", db::uuid(banned.user_id));
  EXPECT_EQ(workstation.post("/auth/v1/station/resume", token_body(banned.station_token)).body,
            R"({"code":403,"error_code":"user_banned","msg":"User is banned"})");
  value("update auth.users set banned_until = null where id = $1", db::uuid(banned.user_id));
  EXPECT_EQ(workstation.post("/auth/v1/station/resume", token_body(banned.station_token)).body, kForgotten);
  EXPECT_EQ(value("select count(*) from auth.zizo_station_sessions where user_id = $1", db::uuid(banned.user_id)), "0");

  auto gone = remembered(workstation, "gus@station.test");
  value("update auth.users set deleted_at = now() where id = $1", db::uuid(gone.user_id));
  EXPECT_EQ(workstation.post("/auth/v1/station/resume", token_body(gone.station_token)).body, kForgotten);
  EXPECT_EQ(value("select count(*) from auth.zizo_station_sessions where user_id = $1", db::uuid(gone.user_id)), "0");
}

TEST(Stations, APersonIsRememberedByTheirFiveLatestDesks) {
  AuthServer workstation(true);
  workstation.account("fay@station.test", "right horse");
  auto session = session_of(workstation.sign_in("fay@station.test", "right horse"));
  std::vector<std::string> desks;
  for (int n = 0; n < 6; ++n) {
    auto issued = workstation.post("/auth/v1/station/issue", "", session.access_token);
    desks.push_back(text_at(*api::json::parse(issued.body), "station_token"));
    // Each desk a moment older than the next.
    value(
        "update auth.zizo_station_sessions set last_used_at = last_used_at - make_interval(mins => 10 - $2) "
        "where token_hash = $1",
        tokens::sha256_hex(desks.back()), n);
  }
  EXPECT_EQ(workstation.post("/auth/v1/station/resume", token_body(desks[0])).body, kForgotten);
  for (int n = 1; n < 6; ++n)
    EXPECT_EQ(workstation.post("/auth/v1/station/resume", token_body(desks[n])).status, 200) << n;
}

TEST(Stations, TwoResumesOfOneTokenOneWins) {
  AuthServer workstation(true);
  auto desk = remembered(workstation, "rae@station.test");
  AuthRowsHeld held("select token_hash from auth.zizo_station_sessions where token_hash = $1 for update",
                    tokens::sha256_hex(desk.station_token));
  auto answers =
      held.at_once(2, [&] { return workstation.post("/auth/v1/station/resume", token_body(desk.station_token)); });
  EXPECT_EQ(answers[0].status, 200) << answers[0].body;
  EXPECT_EQ(answers[1].body, kForgotten);
}

TEST(Stations, TheCloudRemembersNoDesk) {
  AuthServer cloud(false);
  EXPECT_EQ(cloud.post("/auth/v1/station/issue", "").body, kElsewhere);
  EXPECT_EQ(cloud.send("POST", "/auth/v1/station/issue", "", "", "").body, kElsewhere);
  EXPECT_EQ(cloud.post("/auth/v1/station/resume", token_body(std::string(64, 'a'))).body, kElsewhere);
  EXPECT_EQ(cloud.post("/auth/v1/station/signout", "[]").body, kElsewhere);
  // The body is read first.
  EXPECT_EQ(cloud.post("/auth/v1/station/resume", "{").status, 400);
}

}  // namespace
}  // namespace zizo::server::auth
