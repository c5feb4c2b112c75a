// Realtime on the real zizo-cloud: raw channel frames (vsn 1.0.0 and 2.0.0)
// and the desks' change feed from plain websocket clients, over a database
// the test can write to, restart, and share between two clouds.

#include "cloud_fixture.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/server/db/pool.hpp"
#include "zizo/server/tokens.hpp"
#include "zizo/testing/connection_state.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/pg_cluster.hpp"
#include "zizo/testing/realtime_rows.hpp"
#include "zizo/testing/websocket_client.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <csignal>
#include <regex>

namespace zizo::cloud::test {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Expected both for a join without a filter and for a user without a profile; an expired token is
// answered with another reason.
constexpr std::string_view kNotOwnClinic = "Unauthorized: a subscription must be filtered to your own clinic";

// The filter text goes in raw right after the table member, so it must be empty or begin with its
// own comma. Doubled braces are how fmt writes single ones.
std::string join_frame(std::string_view filter_member, std::string_view token) {
  return fmt::format(
      R"(["1","1","realtime:c","phx_join",{{"config":{{"postgres_changes":[{{"event":"*","schema":"public",)"
      R"("table":"patients"{}}}]}},"access_token":"{}"}}])",
      filter_member, token);
}

// The leading comma lets the result follow the table member in join_frame: clinic c1 gives
// ,"filter":"organization_id=eq.c1".
std::string clinic_filter(std::string_view clinic) {
  return fmt::format(R"(,"filter":"organization_id=eq.{}")", clinic);
}

// Compared as the whole frame, so its refs and topic must stay those that join_frame sends.
std::string join_refusal(std::string_view reason) {
  return fmt::format(R"(["1","1","realtime:c","phx_reply",{{"response":{{"reason":"{}"}},"status":"error"}}])", reason);
}

// The subscription id a join reply gave, or empty.
std::string joined_id(const std::string& reply) {
  // Only digits straight after the colon match, so a quoted id is passed over. The id comes back
  // as text, ready to be put into an expected frame.
  std::smatch found;
  return std::regex_search(reply, found, std::regex(R"("id":([0-9]+))")) ? found[1].str() : std::string();
}

// Tests start a cloud before anything else: that call opens admin_, through which rows are
// inserted and listeners counted. The secrets file under root() ties the tokens signed here to the
// clouds that check them.
class CloudRealtime : public CloudProgram {
 protected:
  // A cloud over `database` of `cluster`, sharing the one secrets file.
  std::unique_ptr<testing::CloudProcess> cloud(std::string folder, testing::PgCluster& cluster,
                                               const std::string& database) {
    // Each cloud gets the same secrets file, whatever its folder, so a token made by token() holds
    // at any of them.
    auto started = start(std::move(folder), {{"OSTREL_CLOUD_DATABASE_URL", cluster.tcp_conninfo(database)}},
                         root() / "secrets.json");
    // An EXPECT, because gtest's ASSERT macros return without a value and cannot stand in a
    // function that returns one.
    EXPECT_TRUE(started->healthy()) << started->process().errors();
    admin_ = server::db::Pool::open(cluster.conninfo(database)).value();
    return started;
  }
  std::unique_ptr<testing::CloudProcess> cloud(std::string folder = "cloud") {
    // Created on the first call and kept for the test, so a second call with another folder starts
    // a second cloud over the same rows.
    if (database_.empty()) database_ = testing::cluster().create_database("realtime").value();
    return cloud(std::move(folder), testing::cluster(), database_);
  }

  // A token as the cloud's authentication service signs it.
  std::string token(api::json::Object claims, std::int64_t lifetime = 600) {
    auto secrets = api::json::parse(platform::read_file(root() / "secrets.json").value()).value();
    // A negative lifetime makes a token that is already expired: -10 puts exp ten seconds in the
    // past.
    claims.push_back({"exp", server::tokens::unix_now() + lifetime});
    return server::tokens::sign_jwt(*secrets.find("signing_key")->get_if<std::string>(), claims).value();
  }
  // The claims name the user but no clinic, so which clinic the user belongs to has to come from
  // the database.
  std::string user_token(const std::string& user, std::int64_t lifetime = 600) {
    return token({{"role", "authenticated"}, {"sub", user}}, lifetime);
  }

  // The key goes into the address even when empty; the clinic users here send their token in the
  // join frame instead. A receive buffer is given only by the test that wants a slow client.
  testing::WebsocketClient channel(testing::CloudProcess& cloud, std::string_view vsn, std::string apikey = {},
                                   std::optional<int> receive_buffer = std::nullopt) {
    return testing::WebsocketClient(cloud.port(), fmt::format("/realtime/v1/websocket?vsn={}&apikey={}", vsn, apikey),
                                    {.receive_buffer = receive_buffer});
  }

  // Waits until exactly `count` database connections listen. Tests call it before inserting rows
  // they expect to hear of, since a change made before a cloud listens could go unheard.
  bool listening(std::size_t count = 1) {
    return eventually([&] {
      auto pids = testing::listeners(*admin_);
      // The pids come as one comma-separated text: "101,202" has one comma and counts as two.
      // Empty text is ruled out first, as it would count as one.
      return !pids.empty() && static_cast<std::size_t>(std::count(pids.begin(), pids.end(), ',')) + 1 == count;
    });
  }

  std::string database_;
  // Replaced by each cloud() call, and by hand after a database restart.
  std::shared_ptr<server::db::Pool> admin_;
};

TEST_F(CloudRealtime, AClinicsUserSubscribesToItsOwnRowsInEitherFrameForm) {
  auto server = cloud();
  auto c = testing::insert_clinic(*admin_);
  auto d = testing::insert_clinic(*admin_);
  auto user = user_token(testing::insert_user(*admin_, c));
  ASSERT_TRUE(listening());

  auto client = channel(*server, "2.0.0");
  client.send(join_frame(clinic_filter(c), user));
  auto reply = client.read().value_or("");
  auto id = joined_id(reply);
  // The id is taken from the reply itself and put back into the expected text, so everything but
  // its value is checked. When no id is found, the texts differ and the check fails.
  EXPECT_EQ(reply, fmt::format(R"(["1","1","realtime:c","phx_reply",{{"response":{{"postgres_changes":[{{"event":"*",)"
                               R"("filter":"organization_id=eq.{}","id":{},"schema":"public","table":"patients"}}]}},)"
                               R"("status":"ok"}}])",
                               c, id));
  // This second frame has to be read off before any change, because reads take frames in the order
  // they came.
  EXPECT_EQ(client.read(), R"(["1",null,"realtime:c","system",{"channel":"c","extension":"postgres_changes",)"
                           R"("message":"Subscribed to PostgreSQL","status":"ok"}])");
  // The other clinic's row goes in first: were it sent to this client, it would be the next frame
  // read and the checks on `visit` and `c` would fail.
  testing::insert_visit(*admin_, d);
  auto visit = testing::insert_visit(*admin_, c);
  auto event = client.read().value_or("");
  EXPECT_THAT(event, StartsWith(R"(["1",null,"realtime:c","postgres_changes",{"data":{"columns":[],)"))
      << "the other clinic's insert sent nothing";
  // The closing brace is part of the match, so the record ends after the two ids and carries no
  // name or phone of the patient.
  EXPECT_THAT(event, HasSubstr(fmt::format(R"("record":{{"id":"{}","organization_id":"{}"}})", visit, c)));
  // The event names the subscription by the id that the join reply gave.
  EXPECT_THAT(event, HasSubstr(fmt::format(R"("ids":[{}])", id)));
  EXPECT_THAT(event, MatchesRegex(R"(.*"commit_timestamp":"[0-9T:.-]+\+00:00".*)"));

  // The 1.0.0 form is an object with named members instead of an array. This join also leaves out
  // event and schema, and is still accepted.
  auto old = channel(*server, "1.0.0");
  old.send(fmt::format(R"({{"join_ref":"1","ref":"2","topic":"realtime:c","event":"phx_join","payload":{{"config":)"
                       R"({{"postgres_changes":[{{"table":"patients","filter":"organization_id=eq.{}"}}]}},)"
                       R"("access_token":"{}"}}}})",
                       c, user));
  EXPECT_THAT(old.read().value_or(""), StartsWith(R"({"event":"phx_reply","join_ref":"1","payload":{"response":)"));
  EXPECT_THAT(old.read().value_or(""), StartsWith(R"({"event":"system","join_ref":"1","payload":)"));
  visit = testing::insert_visit(*admin_, c);
  auto object = old.read().value_or("");
  EXPECT_THAT(object, StartsWith(R"({"event":"postgres_changes","join_ref":"1","payload":{"data":)"));
  EXPECT_THAT(object, HasSubstr(R"("id":")" + visit + "\""));
  // The same insert reaches both sockets, so the second join has not displaced the first.
  EXPECT_THAT(client.read().value_or(""), HasSubstr(R"("id":")" + visit + "\""));
}

// The three joins share one socket, which shows that a refused join leaves the connection open for
// another try.
TEST_F(CloudRealtime, JoinsWithoutTheCallersOwnClinicAreRefused) {
  auto server = cloud();
  auto c = testing::insert_clinic(*admin_);
  auto client = channel(*server, "2.0.0");
  client.send(join_frame("", user_token(testing::insert_user(*admin_, c))));
  EXPECT_EQ(client.read(), join_refusal(kNotOwnClinic)) << "a join without a filter";
  client.send(join_frame(clinic_filter(c), user_token(testing::insert_user(*admin_, ""))));
  EXPECT_EQ(client.read(), join_refusal(kNotOwnClinic)) << "a user without a profile";
  // User and filter are both right here, so the expiry alone causes the refusal.
  client.send(join_frame(clinic_filter(c), user_token(testing::insert_user(*admin_, c), -10)));
  EXPECT_EQ(client.read(), join_refusal("Invalid token"));
}

// The client never reads, not even its join reply, while inserts pile up frames for it. The small
// receive buffer makes the connection back up sooner.
TEST_F(CloudRealtime, AClientThatHeartbeatsButNeverReadsIsDropped) {
  auto server = cloud();
  auto c = testing::insert_clinic(*admin_);
  auto client = channel(*server, "2.0.0", {}, 4096);
  client.send(join_frame(clinic_filter(c), user_token(testing::insert_user(*admin_, c))));
  ASSERT_TRUE(listening());
  auto lease = admin_->acquire().value();
  // Until the server lets go: far more than its queue and both socket buffers hold.
  bool dropped = false;
  // At most 60 rounds of 500 rows, 30,000 inserts, and it stops as soon as the drop is seen.
  for (int round = 0; round < 60 && !dropped; ++round) {
    try {
      client.send(R"([null,"h","phoenix","heartbeat",{}])");
    } catch (const std::system_error&) {
      // A failed send is one way the drop shows itself, so it ends the loop instead of failing the
      // test.
      dropped = true;
    }
    // Ids continue from the highest one present: on an empty table round 0 takes 1 to 500 and
    // round 1 takes 501 to 1000. The round in the slip number keeps those apart too.
    ASSERT_TRUE(lease->query(
        "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
        " registered_at) select b.first + n, $1::uuid, 'H-' || $2 || '-' || n, 'Ada', 'Obi', '30',"
        " 'F', '08030000000', now() from generate_series(1, 500) n, (select coalesce(max(id), 0) as first from "
        "public.patients) b",
        c, round));
    dropped = dropped || testing::connection_let_go(client.local_port(), server->port());
  }
  // The server may let go only after the last round, so the state is polled once more.
  EXPECT_TRUE(eventually([&] { return testing::connection_let_go(client.local_port(), server->port()); }));
  EXPECT_TRUE(client.ended()) << "what the server wrote before, then the end";
}

TEST_F(CloudRealtime, TheChangeFeedSignsOutExpiredTokensAndNamesTheClinicsTables) {
  auto server = cloud();
  auto c = testing::insert_clinic(*admin_);
  auto user = testing::insert_user(*admin_, c);
  ASSERT_TRUE(listening());
  auto feed = [&](const std::string& token) {
    return testing::WebsocketClient(server->port(), "/api/v1/changes?token=" + token);
  };
  // Both tokens are kept in variables because the end of the test searches the cloud's logs for
  // them.
  const auto expired_token = user_token(user, -10);
  const auto valid_token = user_token(user);
  {
    auto expired = feed(expired_token);
    EXPECT_EQ(expired.read(), "signed_out");
    EXPECT_TRUE(expired.ended());

    auto desk = feed(valid_token);
    EXPECT_EQ(desk.read(), "ready");
    testing::insert_visit(*admin_, testing::insert_clinic(*admin_));
    testing::insert_visit(*admin_, c);
    EXPECT_EQ(desk.read(), "patients");
    EXPECT_GE(desk.pings(), 1u) << "a ping right after ready";
  }
  // The process is stopped and waited for first, so that the logs searched below are complete.
  server->process().interrupt();
  EXPECT_EQ(server->process().wait(60s), 0);
  auto logs = server->process().output() + server->process().errors();
  for (const auto& token : {expired_token, valid_token}) EXPECT_THAT(logs, ::testing::Not(HasSubstr(token)));
}

// A stopping cloud tells every channel socket at once to connect again (behind
// the balancer, to another copy), whether it holds a channel or not, and ends
// the connection in order; a desk's feed ends as a feed does, with its
// connection. None waits for the stop's ten seconds of grace.
TEST_F(CloudRealtime, AStoppingCloudTellsItsSocketsToConnectAgainAtOnce) {
  auto server = cloud();
  auto c = testing::insert_clinic(*admin_);
  auto user = user_token(testing::insert_user(*admin_, c));
  ASSERT_TRUE(listening());
  auto joined = channel(*server, "2.0.0");
  joined.send(join_frame(clinic_filter(c), user));
  ASSERT_THAT(joined.read().value_or(""), HasSubstr(R"("status":"ok")"));
  ASSERT_THAT(joined.read().value_or(""), HasSubstr(R"("system")"));
  auto empty = channel(*server, "2.0.0");
  // The heartbeat's reply proves the server is serving this socket, although it has joined no
  // channel.
  empty.send(R"([null,"h","phoenix","heartbeat",{}])");
  ASSERT_THAT(empty.read().value_or(""), HasSubstr("phx_reply"));
  testing::WebsocketClient desk(server->port(), "/api/v1/changes?token=" + user);
  ASSERT_EQ(desk.read(), "ready");

  // Taken before the signal, so the five seconds checked below cover the closing of all three
  // sockets.
  const auto stopping = std::chrono::steady_clock::now();
  server->process().signal(SIGTERM);
  for (auto* socket : {&joined, &empty}) {
    EXPECT_TRUE(socket->ended());
    EXPECT_EQ(socket->close_reason(), "1001 Server stopping: connect again");
  }
  EXPECT_TRUE(desk.ended());
  EXPECT_EQ(desk.close_reason(), "") << "a feed ends with its connection";
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s) << "at the start of the stop";
  EXPECT_EQ(server->process().wait(60s), 0);
}

// Runs on a cluster of its own, because a restart cuts every connection to the server and would
// disturb users of the shared one.
TEST_F(CloudRealtime, ChangesFlowAgainAfterTheDatabaseRestarts) {
  auto own = testing::PgCluster::start();
  ASSERT_TRUE(own) << own.error();
  auto database = (*own)->create_database("restart");
  ASSERT_TRUE(database) << database.error();
  auto server = cloud("restart", **own, *database);
  auto c = testing::insert_clinic(*admin_);
  auto desk =
      testing::WebsocketClient(server->port(), "/api/v1/changes?token=" + user_token(testing::insert_user(*admin_, c)));
  ASSERT_EQ(desk.read(), "ready");
  ASSERT_TRUE(listening());

  ASSERT_TRUE((*own)->restart());
  // The old pool's connections ended with the restart, so the test needs a new one to count
  // listeners and insert.
  admin_ = server::db::Pool::open((*own)->conninfo(*database)).value();
  // Shows that the cloud has connected and is listening again by itself; the desk's socket, opened
  // before the restart, must then hear of the insert.
  ASSERT_TRUE(listening()) << server->process().errors();
  testing::insert_visit(*admin_, c);
  EXPECT_EQ(desk.read(), "patients");
}

TEST_F(CloudRealtime, AnInsertThroughOneCloudReachesAChannelClientOfAnother) {
  auto one = cloud("one");
  auto two = cloud("two");
  ASSERT_TRUE(listening(2));
  // The service role's token travels in the address and the join carries neither token nor filter,
  // yet it is accepted, unlike a clinic user's join without a filter.
  auto client = channel(*two, "2.0.0", token({{"role", "service_role"}}));
  client.send(R"(["1","1","realtime:orgs","phx_join",{"config":{"postgres_changes":[{"table":"organizations"}]}}])");
  EXPECT_THAT(client.read().value_or(""), HasSubstr(R"("status":"ok")"));
  EXPECT_THAT(client.read().value_or(""), HasSubstr(R"("system")"));

  auto made = one->send(json_post("/auth/v1/workspace",
                                  R"({"organization":{"name":"Shared Lab","slug":"shared-rt"},)"
                                  R"("admin":{"full_name":"C D","email":"rt@d.ng","password":"long-enough"}})"));
  ASSERT_EQ(made.status, 200) << made.body;
  auto org = testing::realtime_value(*admin_, "select id::text from public.organizations where slug = 'shared-rt'");
  auto event = client.read().value_or("");
  // An organization's own row belongs to no other clinic, so its record carries a null
  // organization_id.
  EXPECT_THAT(event, HasSubstr(fmt::format(R"("record":{{"id":"{}","organization_id":null}})", org)));
  EXPECT_THAT(event, HasSubstr(R"("type":"INSERT")"));
}

}  // namespace
}  // namespace zizo::cloud::test
