// A token's rights for as long as its socket is open: the channels and the
// desks' feed end when the token expires, when a new token no longer covers
// them, and when the support session a token names stops admitting it.

#include "zizo/server/realtime/join.hpp"

#include "realtime_server.hpp"

#include <gmock/gmock.h>

namespace zizo::server::realtime::test_support {
namespace {

using testing::eventually;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

std::string access_token_frame(std::string_view token) {
  return fmt::format(R"([null,null,"realtime:c","access_token",{{"access_token":"{}"}}])", token);
}

// The two frames that end the channel "realtime:c" joined with join_ref "1":
// the system frame with the reason, then phx_close.
constexpr std::string_view kEnding =
    R"(["1",null,"realtime:c","system",{"channel":"c","extension":"system","message":")";
constexpr std::string_view kClosed = R"(["1","1","realtime:c","phx_close",{}])";

// The reason an ending frame gives, or the frame itself when it is not one.
std::string ended_for(const std::string& frame) {
  constexpr std::string_view kTail = R"(","status":"error"}])";
  if (!frame.starts_with(kEnding) || !frame.ends_with(kTail)) return "<not an end: " + frame + ">";
  return frame.substr(kEnding.size(), frame.size() - kEnding.size() - kTail.size());
}

// A support member of `clinic` signed in on the support session `request`.
std::string support_token(RealtimeDb& db, const std::string& clinic, const std::string& request) {
  return token({{"role", "authenticated"}, {"sub", db.member(clinic)}, {"zizo_help", request}});
}

class Lifetime : public ::testing::Test {
 protected:
  // A channel socket joined to "realtime:c" on `clinic`'s rows with `token`.
  testing::WebsocketClient joined(const std::string& clinic, const std::string& token) {
    auto client = server_.open(std::string(kChannel));
    client.send(join_frame(own_filter(clinic), token));
    EXPECT_THAT(client.read().value_or(""), HasSubstr(R"("status":"ok")"));
    EXPECT_EQ(client.read(), kSubscribed);
    return client;
  }
  // Whether the socket hears of the next visit of `clinic`: a frame the server
  // queued before the visit (an end it gave the channel) would come first.
  bool still_hears(testing::WebsocketClient& client, const std::string& clinic) {
    if (!eventually([&] { return !db_.listener_pid().empty(); })) return false;
    auto visit = db_.visit(clinic);
    auto event = client.read().value_or("");
    EXPECT_THAT(event, HasSubstr(R"("id":")" + visit + "\""));
    return event.find(visit) != std::string::npos;
  }

  RealtimeDb& db_ = RealtimeDb::shared();
  RealtimeServer server_;
};

TEST_F(Lifetime, ChannelsAndFeedsEndWhenTheirTokenExpires) {
  auto c = db_.clinic();
  auto user = db_.member(c);
  auto channel = joined(c, user_token(user, 2));
  auto feed = server_.open("/api/v1/changes?token=" + user_token(user, 2));
  ASSERT_EQ(feed.read(), "ready");

  EXPECT_THAT(ended_for(channel.read().value_or("")), MatchesRegex("Token has expired [0-9]+ seconds ago"));
  EXPECT_EQ(channel.read(), kClosed);
  EXPECT_EQ(feed.read(), "signed_out");
  EXPECT_TRUE(feed.ended());

  // The socket stays open for a new token; the ended channel hears nothing more.
  channel.send(R"(["2","2","realtime:d","phx_join",{"config":{"postgres_changes":[{"table":"patients","filter":)"
               R"("organization_id=eq.)" +
               c + R"("}]},"access_token":")" + user_token(user) + R"("}])");
  EXPECT_THAT(channel.read().value_or(""), StartsWith(R"(["2","2","realtime:d","phx_reply")"));
  EXPECT_THAT(channel.read().value_or(""), StartsWith(R"(["2",null,"realtime:d","system")"));
  ASSERT_TRUE(eventually([&] { return !db_.listener_pid().empty(); }));
  db_.visit(c);
  EXPECT_THAT(channel.read().value_or(""), StartsWith(R"(["2",null,"realtime:d","postgres_changes")"));
}

TEST_F(Lifetime, AnAccessTokenFrameIsCheckedLikeAJoin) {
  auto c = db_.clinic();
  auto d = db_.clinic();
  api::json::Object foreign{{"role", "authenticated"}, {"sub", db_.member(c)}, {"exp", tokens::unix_now() + 600}};
  struct Case {
    std::string name;
    std::string token;
    std::optional<std::string> ended;  // the reason, as a pattern; none: the channel goes on
  };
  const Case cases[] = {
      {"a fresh token of the same clinic", user_token(db_.member(c)), std::nullopt},
      {"another clinic's user", user_token(db_.member(d)), std::string(kNotOwnClinic)},
      {"an expired token", user_token(db_.member(c), -5), "Token has expired [5-9] seconds ago"},
      {"a token this server did not sign", *tokens::sign_jwt("another-secret", foreign), std::string(kInvalidToken)},
  };
  for (const auto& kase : cases) {
    auto channel = joined(c, user_token(db_.member(c)));
    channel.send(access_token_frame(kase.token));
    if (!kase.ended) {
      EXPECT_TRUE(still_hears(channel, c)) << kase.name;
      continue;
    }
    EXPECT_THAT(ended_for(channel.read().value_or("")), MatchesRegex(*kase.ended)) << kase.name;
    EXPECT_EQ(channel.read(), kClosed) << kase.name;
  }
}

// The help gate's rule, as the desk applies it, for as long as a support
// member's sockets stay open; the look records no use.
TEST_F(Lifetime, ASupportSessionsSocketsEndWhenItNoLongerAdmitsThem) {
  struct Case {
    std::string name;
    std::string idle_for;  // how long ago the session was last used
    std::string stop;      // what stops the session, in SQL on $1 (request) and $2 (clinic)
  };
  const Case cases[] = {
      {"ended by the clinic", "", "update public.zizo_help_requests set ended_at = now() where id = $1::uuid"},
      {"declined", "",
       "insert into public.zizo_help_answers (request_id, organization_id, answer)"
       " values ($1::uuid, $2::uuid, 'decline')"},
      {"replaced by a newer ask", "",
       "with ended as (update public.zizo_help_requests set ended_at = now(), end_reason = 'Asked again'"
       " where organization_id = $2::uuid and ended_at is null and id = $1::uuid)"
       " insert into public.zizo_help_requests (organization_id, staff_name, reason)"
       " values ($2::uuid, 'Support', 'again')"},
      {"idle for 20 minutes", "19 minutes 57 seconds", ""},
  };
  for (const auto& kase : cases) {
    auto c = db_.clinic();
    auto request = testing::insert_help_session(db_.admin(), c, kase.idle_for);
    auto support = support_token(db_, c, request);
    auto channel = joined(c, support);
    auto feed = server_.open("/api/v1/changes?token=" + support);
    ASSERT_EQ(feed.read(), "ready") << kase.name;
    if (!kase.stop.empty()) {
      ASSERT_TRUE(eventually([&] { return !db_.listener_pid().empty(); }));
      ASSERT_TRUE(db_.sql(kase.stop, db::uuid(request), db::uuid(c))) << kase.name;
    }
    EXPECT_EQ(ended_for(channel.read().value_or("")), kHelpEnded) << kase.name;
    EXPECT_EQ(channel.read(), kClosed) << kase.name;
    // The change to the session's rows is a change of the clinic too, and so
    // may be the support member's own rows, made just before the feed opened.
    auto said = feed.read().value_or("");
    while (!said.empty() && said != "signed_out") said = feed.read().value_or("");
    EXPECT_EQ(said, "signed_out") << kase.name;
    EXPECT_TRUE(feed.ended()) << kase.name;

    // Nor may the token open anything again.
    auto again = server_.open(std::string(kChannel));
    again.send(join_frame(own_filter(c), support));
    EXPECT_EQ(again.read(), refused(kInvalidToken)) << kase.name;
    auto refused_feed = server_.open("/api/v1/changes?token=" + support);
    EXPECT_EQ(refused_feed.read(), "signed_out") << kase.name;
  }
  EXPECT_EQ(db_.value("select count(*) from public.zizo_help_use where last_at > now() - interval '1 minute'"), "0")
      << "watching a clinic is not using the session";
}

}  // namespace
}  // namespace zizo::server::realtime::test_support
