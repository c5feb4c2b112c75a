// The channel websocket and the desks' change feed as their clients see them:
// raw frames over loopback, changes made in the database, the listener between.

#include "zizo/api/json/document.hpp"
#include "zizo/testing/log_capture.hpp"
#include "zizo/testing/loopback_client.hpp"

#include "realtime_server.hpp"

#include <gmock/gmock.h>

namespace zizo::server::realtime::test_support {
namespace {

using testing::eventually;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// GoogleTest builds a new fixture for each test, so each one has its own server and listener,
// while the database is shared and keeps the rows of earlier tests. Tests that look at rows
// therefore make clinics of their own.
class Sessions : public ::testing::Test {
 protected:
  RealtimeDb& db_ = RealtimeDb::shared();
  // Its constructor waits until no earlier listener is left in the database, so a listener pid
  // seen later in a test belongs to this server.
  RealtimeServer server_;
};

TEST_F(Sessions, AClinicUserJoinsItsOwnClinicAndHearsOnlyItsInserts) {
  auto c = db_.clinic();
  auto d = db_.clinic();
  auto user = db_.member(c);
  auto client = server_.open(std::string(kChannel));
  client.send(join_frame(R"(,"filter":"organization_id=eq.)" + c + "\"", user_token(user)));
  auto reply = client.read().value_or("");
  // The server picks the subscription id, so it is taken from the reply and put back into the
  // expected text. A reply with no id gives an empty string, and the comparison fails.
  auto id = joined_id(reply);
  EXPECT_EQ(reply, joined_reply("organization_id=eq." + c, id));
  // Two frames answer a good join, in this order: the reply, then the system notice. Both must be
  // read before the change event can be the next frame.
  EXPECT_EQ(client.read(), kSubscribed);

  // A row written before the listener is there could go unheard, and the read below would then
  // wait for nothing.
  ASSERT_TRUE(eventually([&] { return !db_.listener_pid().empty(); }));
  // The other clinic's visit goes in first, so an event leaked from it would be the next frame
  // read and would fail the record check.
  db_.visit(d);
  auto visit = db_.visit(c);
  auto event = client.read().value_or("");
  // The closing brace is part of the match: the record holds the id and the clinic and no other
  // member.
  EXPECT_THAT(event, HasSubstr(fmt::format(R"("record":{{"id":"{}","organization_id":"{}"}})", visit, c)))
      << "the other clinic's insert came first or not at all";
  EXPECT_THAT(event, HasSubstr(fmt::format(R"("ids":[{}])", id)));
  // MatchesRegex has to match the whole text, hence the `.*` at both ends.
  EXPECT_THAT(event, MatchesRegex(R"(.*"commit_timestamp":"[0-9T:.-]+\+00:00".*)"));
  EXPECT_THAT(event, ::testing::StartsWith(R"(["1",null,"realtime:c","postgres_changes",{"data":{"columns":[],)"));
}

TEST_F(Sessions, JoinsThatWouldSeeOtherClinicsAreRefusedAndChangeNothing) {
  auto c = db_.clinic();
  auto member = user_token(db_.member(c));
  auto nobody = user_token(db_.user_without_profile());
  // This string hides the helper function of the same name inside the test.
  const std::string own_filter = R"(,"filter":"organization_id=eq.)" + c + "\"";
  struct RefusedJoin {
    std::string frame;
    std::string reason;
  };
  // The joins differ in one respect at a time: no filter, a user with no profile, a token that ran
  // out ten seconds ago, the anon role, and a filter on a column that is not supported. The last
  // uses the service role, so the refusal is about the column and not the clinic.
  const RefusedJoin cases[] = {
      {join_frame("", member), "Unauthorized: a subscription must be filtered to your own clinic"},
      {join_frame(own_filter, nobody), "Unauthorized: a subscription must be filtered to your own clinic"},
      {join_frame(own_filter, user_token(db_.member(c), -10)), "Invalid token"},
      {join_frame(own_filter, token({{"role", "anon"}})), "Invalid token"},
      {join_frame(R"(,"filter":"surname=eq.Obi")", service_token()),
       "only filters on id or organization_id are supported"},
  };
  // One socket carries all the joins, so each refusal must also leave the connection open for the
  // next frame.
  auto client = server_.open(std::string(kChannel));
  for (const auto& c : cases) {
    client.send(c.frame);
    EXPECT_EQ(client.read(), refused(c.reason)) << c.frame;
  }
  // A socket without a token still has its heartbeats answered.
  client.send(R"([null,"9","phoenix","heartbeat",{}])");
  EXPECT_EQ(client.read(), R"([null,"9","phoenix","phx_reply",{"response":{},"status":"ok"}])");
  // The count is of open sockets: this one is still registered after five refused joins.
  EXPECT_EQ(server_.state().realtime.channel_count(), 1u);
}

TEST_F(Sessions, VersionOneClientsGetObjectsAndTheServiceRoleWatchesUnfiltered) {
  auto c = db_.clinic();
  // The token comes in the query here, and the join below carries none.
  auto client = server_.open("/realtime/v1/websocket?vsn=1.0.0&apikey=" + service_token());
  // The join leaves out schema and filter; the reply fills them in as `public` and null. The refs
  // are sent as the numbers 5 and 6 and must come back as numbers.
  client.send(R"({"join_ref":5,"ref":6,"topic":"realtime:all","event":"phx_join",)"
              R"("payload":{"config":{"postgres_changes":[{"event":"INSERT","table":"patients"}]}}})");
  auto reply = client.read().value_or("");
  EXPECT_THAT(reply, MatchesRegex(R"(\{"event":"phx_reply","join_ref":5,"payload":\{"response":\{"postgres_changes":)"
                                  R"(\[\{"event":"INSERT","filter":null,"id":[0-9]+,"schema":"public",)"
                                  R"("table":"patients"\}\]\},"status":"ok"\},"ref":6,"topic":"realtime:all"\})"));
  EXPECT_THAT(client.read().value_or(""), ::testing::StartsWith(R"({"event":"system","join_ref":5,"payload":)"));
  ASSERT_TRUE(eventually([&] { return !db_.listener_pid().empty(); }));
  auto visit = db_.visit(c);
  auto event = client.read().value_or("");
  EXPECT_THAT(event, ::testing::StartsWith(R"({"event":"postgres_changes","join_ref":5,"payload":{"data":)"));
  EXPECT_THAT(event, HasSubstr(R"("id":")" + visit + "\""));
  // An event answers no request, so its ref is null although its join_ref is still 5.
  EXPECT_THAT(event, ::testing::EndsWith(R"(,"ref":null,"topic":"realtime:all"})"));
}

TEST_F(Sessions, AClientThatHeartbeatsButNeverReadsIsDropped) {
  auto c = db_.clinic();
  // A small receive buffer makes the unread frames back up on the server sooner.
  auto client = server_.open(std::string(kChannel), {.receive_buffer = 4096});
  client.send(join_frame(R"(,"filter":"organization_id=eq.)" + c + "\"", user_token(db_.member(c))));
  ASSERT_TRUE(eventually([&] { return !db_.listener_pid().empty(); }));
  // Far more frames than the queue and both socket buffers hold.
  for (int round = 0; round < 40 && server_.state().realtime.channel_count() > 0; ++round) {
    // The client goes on sending heartbeats, so what gets it dropped is its unread output and not
    // its silence.
    client.send(R"([null,"h","phoenix","heartbeat",{}])");
    // One statement adds 500 visits with ids after the highest one, so 40 rounds make up to 20000
    // changes. The slip number joins round and row, as in F-3-17, and does not repeat within the
    // test.
    auto made = db_.sql(
        "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
        " registered_at) select b.first + n, $1, 'F-' || $2 || '-' || n, 'Ada', 'Obi', '30',"
        " 'F', '08030000000', now()"
        " from generate_series(1, 500) n, (select coalesce(max(id), 0) as first from public.patients) b",
        db::uuid(c), round);
    ASSERT_TRUE(made) << made.error().message;
  }
  EXPECT_TRUE(eventually([&] { return server_.state().realtime.channel_count() == 0; }))
      << "the socket is unregistered";
  EXPECT_TRUE(client.ended()) << "and its connection closed";
}

TEST_F(Sessions, TheChangeFeedSaysReadyPingsAndNamesTheClinicsTables) {
  auto c = db_.clinic();
  auto d = db_.clinic();
  auto user = db_.member(c);
  {
    // The upgrade still succeeds for a token the feed will not take: the client is told in a text
    // frame, and then the connection ends.
    auto expired = server_.open("/api/v1/changes?token=" + user_token(user, -10));
    EXPECT_EQ(expired.read(), "signed_out");
    EXPECT_TRUE(expired.ended());
    auto service = server_.open("/api/v1/changes?token=" + service_token());
    EXPECT_EQ(service.read(), "signed_out");
    EXPECT_TRUE(service.ended());
  }
  auto desk = server_.open("/api/v1/changes?token=" + user_token(user));
  EXPECT_EQ(desk.read(), "ready");
  ASSERT_TRUE(eventually([&] { return !db_.listener_pid().empty(); }));
  // The other clinic's change comes first, and the desk's next two frames are expected to be for
  // its own two visits.
  db_.visit(d);
  db_.visit(c);
  db_.visit(c);
  EXPECT_EQ(desk.read(), "patients");
  EXPECT_EQ(desk.read(), "patients") << "two changes are two frames";
  EXPECT_GE(desk.pings(), 1u) << "a ping follows ready at once";
  // The two sockets that were signed out above are not counted.
  EXPECT_EQ(server_.state().realtime.desk_count(), 1u);
}

TEST_F(Sessions, AQueryThatIsNotTextIsRefusedBeforeTheUpgradeAndTheConnectionEnds) {
  // `%ff` decodes to the byte 0xFF, which cannot occur in UTF-8 text.
  for (std::string_view path : {"/api/v1/changes?token=%ff", "/realtime/v1/websocket?vsn=2.0.0&apikey=%ff"}) {
    testing::LoopbackClient client(server_.port());
    http::Request request{.method = "GET", .target = std::string(path)};
    // The handshake headers are complete, so the query is what the 400 is about. A plain HTTP
    // client is used because no upgrade takes place.
    request.headers.add("connection", "Upgrade");
    request.headers.add("upgrade", "websocket");
    request.headers.add("sec-websocket-version", "13");
    request.headers.add("sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ==");
    auto answer = client.send(request);
    EXPECT_EQ(answer.status, 400) << path;
    EXPECT_EQ(answer.body, "") << path;
    EXPECT_FALSE(client.keeps_alive()) << path;
    EXPECT_TRUE(client.closed()) << path;
  }
}

// The listener's connection replaced at once when it is lost, and the wait
// after a failure to connect taken on the injected clock.
TEST(Listener, ALostConnectionIsReplacedAndAFailedConnectWaitsItsTurn) {
  auto& db = RealtimeDb::shared();
  // Atomics, because the pause runs on the server's runtime threads while the test reads and sets
  // them. They are declared before the server, so they outlive the coroutine that refers to them.
  std::atomic<int> pauses{0};
  std::atomic<bool> go_on{false};
  std::atomic<long> paused_for{0};
  ListenOptions options{.pause = [&](std::chrono::milliseconds duration) -> asio::awaitable<void> {
    paused_for = duration.count();
    ++pauses;
    asio::steady_timer tick(co_await asio::this_coro::executor);
    // The exchange takes the permission back as it reads it, so setting `go_on` once ends one
    // pause and a further one would wait again.
    while (!go_on.exchange(false)) {
      tick.expires_after(std::chrono::milliseconds(2));
      co_await tick.async_wait(asio::use_awaitable);
    }
  }};
  testing::LogCapture log;
  RealtimeServer server({.listen = std::move(options)});
  auto c = db.clinic();
  auto desk = server.open("/api/v1/changes?token=" + user_token(db.member(c)));
  ASSERT_EQ(desk.read(), "ready");
  ASSERT_TRUE(eventually([&] { return !db.listener_pid().empty(); }));

  auto first = db.listener_pid();
  ASSERT_EQ(db.value("select pg_catalog.pg_terminate_backend($1::int)::text", first), "true");
  // The pid must be both present and different: for a moment there may be no listener, or the old
  // one may still be listed.
  ASSERT_TRUE(eventually([&] {
    auto now = db.listener_pid();
    return !now.empty() && now != first;
  }));
  EXPECT_EQ(pauses.load(), 0) << "a lost connection is replaced without waiting";
  db.visit(c);
  EXPECT_EQ(desk.read(), "patients");

  // The server's login refused for a while, as a database that is down refuses it.
  struct LoginRefused {
    RealtimeDb& db;
    // The destructor gives the login back even when an ASSERT leaves the test early; otherwise
    // later tests could not open their pools as zizo_api.
    ~LoginRefused() { db.sql("alter role zizo_api login"); }
  } refused{db};
  // Taking the login away does not end sessions that are already open, so the backend is
  // terminated as well. The order matters: terminated first, the listener could connect again
  // before the login was refused.
  ASSERT_TRUE(db.sql("alter role zizo_api nologin"));
  auto second = db.listener_pid();
  db.value("select pg_catalog.pg_terminate_backend($1::int)::text", second);
  EXPECT_TRUE(eventually([&] { return pauses.load() == 1; }));
  EXPECT_EQ(paused_for.load(), 2000);
  EXPECT_TRUE(log.has("realtime listener could not connect: ")) << log.text();
  // The login comes back before the pause is released, or the next attempt would fail and pause
  // again.
  ASSERT_TRUE(db.sql("alter role zizo_api login"));
  go_on = true;
  ASSERT_TRUE(eventually([&] {
    auto now = db.listener_pid();
    return !now.empty() && now != second;
  }));
  db.visit(c);
  EXPECT_EQ(desk.read(), "patients");
}

}  // namespace
}  // namespace zizo::server::realtime::test_support
