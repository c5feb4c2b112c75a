// What one client may hold of realtime: subscriptions per join, topics per
// socket, sockets per user, the size of a message, a socket that joins
// nothing, and websockets that carry nothing making way for new connections,
// never one whose join has come.

#include "zizo/testing/loopback_client.hpp"

#include "realtime_server.hpp"

#include <gmock/gmock.h>

namespace zizo::server::realtime::test_support {
namespace {

using testing::eventually;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A join of `topic` asking for `changes` subscriptions on `clinic`'s rows.
std::string join_of(std::string_view topic, int changes, const std::string& clinic, const std::string& token) {
  std::string list;
  for (int i = 0; i < changes; ++i)
    list += fmt::format(R"({}{{"table":"patients","filter":"organization_id=eq.{}"}})", i ? "," : "", clinic);
  return fmt::format(R"(["1","1","{}","phx_join",{{"config":{{"postgres_changes":[{}]}},"access_token":"{}"}}])", topic,
                     list, token);
}

std::string refusal_of(std::string_view topic, std::string_view reason) {
  return fmt::format(R"(["1","1","{}","phx_reply",{{"response":{{"reason":"{}"}},"status":"error"}}])", topic, reason);
}

TEST(RealtimeBounds, JoinsPastALimitAreRefusedWithTheLimit) {
  auto& db = RealtimeDb::shared();
  RealtimeServer server({.limits = {.changes_per_join = 2, .topics_per_socket = 2, .sockets_per_user = 2}});
  auto c = db.clinic();
  auto user = user_token(db.member(c));

  auto first = server.open(std::string(kChannel));
  first.send(join_of("realtime:a", 3, c, user));
  EXPECT_EQ(first.read(), refusal_of("realtime:a", "Too many changes in one join: at most 2"));
  for (auto topic : {"realtime:a", "realtime:b"}) {
    first.send(join_of(topic, 2, c, user));
    EXPECT_THAT(first.read().value_or(""), HasSubstr(R"("status":"ok")")) << topic;
    EXPECT_THAT(first.read().value_or(""), HasSubstr(R"("system")")) << topic;
  }
  first.send(join_of("realtime:c", 1, c, user));
  EXPECT_EQ(first.read(), refusal_of("realtime:c", "Too many topics on one socket: at most 2"));
  first.send(join_of("realtime:b", 1, c, user));
  EXPECT_THAT(first.read().value_or(""), HasSubstr(R"("status":"ok")")) << "a joined topic is joined again";
  EXPECT_THAT(first.read().value_or(""), HasSubstr(R"("system")"));

  // The user's second socket is theirs to hold; a third is not, channel or feed.
  auto second = server.open("/api/v1/changes?token=" + user);
  EXPECT_EQ(second.read(), "ready");
  auto third = server.open(std::string(kChannel));
  third.send(join_of("realtime:a", 1, c, user));
  EXPECT_EQ(third.read(), refusal_of("realtime:a", "Too many realtime sockets for one user: at most 2"));
  auto fourth = server.open("/api/v1/changes?token=" + user);
  EXPECT_TRUE(fourth.ended());
  EXPECT_EQ(fourth.close_reason(), "1013 Too many realtime sockets for one user: at most 2");
  auto other = server.open(std::string(kChannel));
  other.send(join_of("realtime:a", 1, c, user_token(db.member(c))));
  EXPECT_THAT(other.read().value_or(""), HasSubstr(R"("status":"ok")")) << "another user of the clinic";

  // A socket gone gives its place back.
  second = server.open(std::string(kChannel));
  ASSERT_TRUE(eventually([&] {
    third.send(join_of("realtime:a", 1, c, user));
    return third.read().value_or("").find(R"("status":"ok")") != std::string::npos;
  }));
}

TEST(RealtimeBounds, AMessageTooLargeEndsTheSocket) {
  RealtimeServer server({.limits = {.message_bytes = 4096}});
  auto c = RealtimeDb::shared().clinic();
  const std::string heartbeat = R"([null,"h","phoenix","heartbeat",{}])";
  for (std::string target :
       {std::string(kChannel), "/api/v1/changes?token=" + user_token(RealtimeDb::shared().member(c))}) {
    auto client = server.open(target);
    if (target == kChannel) {
      client.send(std::string(4000, ' ') + heartbeat);
      EXPECT_THAT(client.read().value_or(""), HasSubstr("phx_reply")) << "a message within the limit is read";
    } else {
      EXPECT_EQ(client.read(), "ready");
    }
    // Far past the limit, so most of it is still on its way when the server
    // refuses it: the close frame must reach the client all the same.
    client.send(std::string(256 * 1024, ' ') + heartbeat);
    EXPECT_TRUE(client.ended()) << target;
    EXPECT_THAT(client.close_reason(), StartsWith("1009")) << target;
  }
}

TEST(RealtimeBounds, ASocketThatJoinsNothingSoonIsClosed) {
  auto& db = RealtimeDb::shared();
  RealtimeServer server({.limits = {.join_within = std::chrono::seconds(1)}});
  auto c = db.clinic();
  auto joined = server.open(std::string(kChannel));
  joined.send(join_frame(own_filter(c), user_token(db.member(c))));
  EXPECT_THAT(joined.read().value_or(""), HasSubstr(R"("status":"ok")"));
  EXPECT_EQ(joined.read(), kSubscribed);

  auto idle = server.open(std::string(kChannel));
  idle.send(R"([null,"h","phoenix","heartbeat",{}])");
  EXPECT_THAT(idle.read().value_or(""), HasSubstr("phx_reply")) << "heartbeats do not count as joining";
  EXPECT_TRUE(idle.ended());
  EXPECT_EQ(idle.close_reason(), "1008 No channel joined within 1 seconds");

  // The joined socket's own second has long passed.
  joined.send(R"([null,"h","phoenix","heartbeat",{}])");
  EXPECT_EQ(joined.read(), R"([null,"h","phoenix","phx_reply",{"response":{},"status":"ok"}])");
}

constexpr std::string_view kHeartbeat = R"([null,"h","phoenix","heartbeat",{}])";
constexpr std::string_view kHeartbeatReply = R"([null,"h","phoenix","phx_reply",{"response":{},"status":"ok"}])";
constexpr std::string_view kMadeWay = "1008 Too many connections: a socket that holds no channel makes way";

// A channel socket whose session is running: it has answered a heartbeat.
testing::WebsocketClient open_channel(RealtimeServer& server) {
  auto socket = server.open(std::string(kChannel));
  socket.send(kHeartbeat);
  EXPECT_EQ(socket.read(), kHeartbeatReply);
  return socket;
}

// At the connection cap, a websocket that holds no subscription is closed to
// make room as an idle connection is, and told why; one that holds some is not.
TEST(RealtimeBounds, WebsocketsThatCarryNothingMakeWayForNewConnections) {
  auto& db = RealtimeDb::shared();
  RealtimeServer server({.max_connections = 2});
  auto c = db.clinic();
  auto joined = server.open(std::string(kChannel));
  joined.send(join_frame(own_filter(c), user_token(db.member(c))));
  EXPECT_THAT(joined.read().value_or(""), HasSubstr(R"("status":"ok")"));
  EXPECT_EQ(joined.read(), kSubscribed);
  auto empty = open_channel(server);

  auto asked = std::chrono::steady_clock::now();
  testing::LoopbackClient desk(server.port());
  EXPECT_EQ(desk.send(testing::make("GET", "/health")).status, 200);
  EXPECT_TRUE(desk.keeps_alive()) << "served in the place made for it";
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10)) << "not after a timeout";
  EXPECT_TRUE(empty.ended());
  EXPECT_EQ(empty.close_reason(), kMadeWay);
  joined.send(kHeartbeat);
  EXPECT_EQ(joined.read(), kHeartbeatReply);
}

// A socket whose join waits for the database is about to hold a channel: the
// one that carries nothing makes way, though it has waited less long.
TEST(RealtimeBounds, ASocketWhoseJoinIsUnderWayDoesNotMakeWay) {
  auto& db = RealtimeDb::shared();
  RealtimeServer server({.max_connections = 2});
  auto c = db.clinic();
  auto user = user_token(db.member(c));
  auto joining = open_channel(server);
  auto empty = open_channel(server);

  // The join reads the caller's profile: held back until the lock goes.
  auto lease = db.admin().acquire().value();
  ASSERT_TRUE(lease->query("begin"));
  struct Unlock {
    db::Lease& lease;
    ~Unlock() { (void)lease->query("rollback"); }
  } unlock{lease};
  ASSERT_TRUE(lease->query("lock table public.profiles in access exclusive mode"));
  joining.send(join_frame(own_filter(c), user));
  ASSERT_TRUE(eventually([&] {
    return db.value(
               "select count(*)::text from pg_locks where not granted and relation = 'public.profiles'::regclass") !=
           "0";
  }));

  testing::LoopbackClient desk(server.port());
  EXPECT_EQ(desk.send(testing::make("GET", "/health")).status, 200);
  EXPECT_TRUE(desk.keeps_alive()) << "served in the place made for it";
  EXPECT_TRUE(empty.ended());
  EXPECT_EQ(empty.close_reason(), kMadeWay);

  ASSERT_TRUE(lease->query("rollback"));
  EXPECT_THAT(joining.read().value_or("<ended>"), HasSubstr(R"("status":"ok")"));
  EXPECT_EQ(joining.read(), kSubscribed);
}

// A join counts from when its bytes reach the server, not from when the
// session gets round to them: a socket that sent its join before a new
// connection came to the cap keeps its place, however close behind the new
// one comes.
TEST(RealtimeBounds, ASocketWhoseJoinCameBeforeTheCapNeverMakesWay) {
  auto& db = RealtimeDb::shared();
  RealtimeServer server({.max_connections = 1});
  auto c = db.clinic();
  auto user = user_token(db.member(c));
  auto joining = open_channel(server);
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    joining.send(join_frame(own_filter(c), user));
    testing::LoopbackClient desk(server.port());
    ASSERT_THAT(joining.read().value_or("<ended: " + joining.close_reason() + ">"), HasSubstr(R"("status":"ok")"))
        << "round " << round;
    ASSERT_EQ(joining.read(), kSubscribed) << "round " << round;
    // The desk's connection ends with its answer, so that in the next round
    // the socket is the one connection that waits.
    auto last = testing::make("GET", "/health");
    last.headers.set("connection", "close");
    EXPECT_EQ(desk.send(last).status, 200) << "round " << round;
    joining.send(R"(["1","2","realtime:c","phx_leave",{}])");
    ASSERT_THAT(joining.read().value_or("<ended>"), HasSubstr("phx_reply")) << "round " << round;
  }
}

}  // namespace
}  // namespace zizo::server::realtime::test_support
