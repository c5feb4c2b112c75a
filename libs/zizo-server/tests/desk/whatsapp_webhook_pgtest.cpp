// The webhook's deliveries through the server's route table on loopback,
// over the shared database, for what the real program's tests cannot stage:
// a message whose database work fails beside one that succeeds, a Graph API
// slower than the server's limit, and the settings missing.

#include "desk_server.hpp"

#include "zizo/testing/http_fake.hpp"
#include "zizo/testing/hub_signature.hpp"
#include "zizo/testing/log_capture.hpp"
#include "zizo/testing/scratch.hpp"

#include <gtest/gtest.h>

#include <future>

namespace zizo::server::desk {
namespace {

using namespace std::chrono_literals;
using test_support::DeskDb;
using test_support::DeskServer;
using testing::ScopedEnv;

constexpr std::string_view kAppSecret = "hook-secret";
constexpr std::string_view kPatient = "2348051234567";

std::string texts(const std::vector<std::string>& bodies) {
  std::string messages;
  for (const auto& body : bodies)
    messages += fmt::format(R"({}{{"from":"{}","type":"text","text":{{"body":"{}"}}}})", messages.empty() ? "" : ",",
                            kPatient, body);
  return fmt::format(
      R"({{"entry":[{{"changes":[{{"value":{{"metadata":{{"phone_number_id":"pnid-h"}},"messages":[{}]}}}}]}}]}})",
      messages);
}

// A delivery as the platform posts it, signed with `key`.
std::string hook_request(const std::string& body, std::string_view key = kAppSecret) {
  return fmt::format(
      "POST /api/whatsapp/webhook HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
      "X-Hub-Signature-256: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      testing::hub_signature(key, body), body.size(), body);
}

class WhatsAppHook : public ::testing::Test {
 protected:
  test_support::Answered deliver(const std::string& body, std::string_view key = kAppSecret) {
    auto answer = desk_.raw(hook_request(body, key));
    return {answer.status, std::move(answer.body)};
  }

  std::string seed_login(std::string_view code) {
    return db_.value(
        "insert into public.portal_wa_logins (id, code, secret_hash, expires_at)"
        " values (gen_random_uuid(), $1, 'h', now() + interval '10 minutes') returning id",
        std::string(code));
  }
  std::string status(const std::string& id) {
    return db_.value("select status || ' ' || coalesce(wa_id, '<null>') from public.portal_wa_logins where id = $1",
                     db::uuid(id));
  }

  DeskDb& db_ = DeskDb::shared();
  testing::HttpFake graph_{"POST", "/v23.0/pnid-h/messages", 200, "{}"};
  ScopedEnv secret_{"META_APP_SECRET", std::string(kAppSecret)};
  ScopedEnv number_{"OSTREL_WA_PHONE_NUMBER_ID", "pnid-h"};
  ScopedEnv token_{"OSTREL_WA_TOKEN", "hook-token"};
  ScopedEnv base_{"OSTREL_GRAPH_BASE_URL", graph_.url("")};
  ScopedEnv version_{"WHATSAPP_GRAPH_VERSION", std::nullopt};
  DeskServer desk_{ServerConfig{.graph_limit = 200ms}};
};

TEST_F(WhatsAppHook, AMessageThatFailsAsksForTheDeliveryAgainAndTheNextIsStillHandled) {
  auto failing = seed_login("BAD234");
  auto fine = seed_login("GD2345");
  // Stands for any database failure of one message's statement.
  ASSERT_TRUE(
      db_.sql("create function pg_temp_refuse_bad() returns trigger language plpgsql as $$ begin"
              " if new.code = 'BAD234' then raise exception 'refused for the test'; end if; return new; end $$"));
  ASSERT_TRUE(
      db_.sql("create trigger refuse_bad before update on public.portal_wa_logins"
              " for each row execute function pg_temp_refuse_bad()"));
  struct Dropped {
    DeskDb& db;
    ~Dropped() {
      EXPECT_TRUE(db.sql("drop trigger refuse_bad on public.portal_wa_logins"));
      EXPECT_TRUE(db.sql("drop function pg_temp_refuse_bad()"));
    }
  } dropped{db_};

  testing::LogCapture log;
  auto answer = deliver(texts({"Sign me in to Ostrel: BAD234", "Sign me in to Ostrel: GD2345"}));
  EXPECT_EQ(answer.status, 503u);
  EXPECT_EQ(answer.body, "Retry required");
  EXPECT_EQ(status(failing), "pending <null>");
  EXPECT_EQ(status(fine), "asked " + std::string(kPatient));
  EXPECT_EQ(graph_.requests().size(), 1u);
  EXPECT_EQ(log.count("portal WhatsApp: a sign-in message could not be handled"), 1) << log.text();
  EXPECT_TRUE(log.has("desk: ")) << log.text();
}

TEST_F(WhatsAppHook, AGraphApiSlowerThanTheLimitCancelsTheLogin) {
  auto id = seed_login("SKW234");
  // Far apart on any machine: the limit (200 ms), the bound on the answer, the Graph API's answer.
  graph_.script({{.status = 200, .delay = 4s}});
  testing::LogCapture log;
  auto started = std::chrono::steady_clock::now();
  auto answer = deliver(texts({"Ostrel SKW234"}));
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, "ok");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "the answer waits for the limit only";
  EXPECT_EQ(status(id), "cancelled <null>");
  EXPECT_TRUE(log.has("error zizo_server::desk::portal::wa::graph: portal WhatsApp: Meta could not be reached: "))
      << log.text();
  EXPECT_FALSE(log.has("hook-token")) << log.text();
}

// A Graph API that answers late holds the deliveries that wait on it, never
// the threads every desk's database work needs.
TEST_F(WhatsAppHook, DeliveriesWaitingOnTheGraphApiLeaveTheDesksAnswered) {
  auto user = db_.person(db_.clinic(), "reception", "Ada");
  DeskServer desk{ServerConfig{.graph_limit = 1500ms}};
  constexpr std::string_view kAlphabet = "ABCDEFGHJK";
  // The fake answers one request at a time: the first holds the rest behind
  // it, and each send waits out its limit. Far apart on any machine: the bound
  // on the desk's answer, the limit, the fake's late answer.
  graph_.script({{.status = 200, .delay = 3s}});
  std::vector<std::future<std::uint16_t>> deliveries;
  for (char letter : kAlphabet) {
    const std::string code = fmt::format("WT{}{}23", letter, letter);
    seed_login(code);
    deliveries.push_back(std::async(std::launch::async, [&desk, request = hook_request(texts({"Ostrel " + code}))] {
      return desk.raw(request).status;
    }));
  }
  ASSERT_TRUE(graph_.wait_for(1));

  auto asked = std::chrono::steady_clock::now();
  auto me = desk.query(R"({"query":"me"})", test_support::desk_token(user));
  EXPECT_EQ(me.status, 200u) << me.body;
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s) << "the desk waited on the Graph API";

  for (auto& delivery : deliveries) EXPECT_EQ(delivery.get(), 200);
}

TEST_F(WhatsAppHook, WithoutTheAppSecretOrThePlatformNumberNothingIsHandled) {
  auto id = seed_login("NSC234");
  const auto body = texts({"Ostrel NSC234"});
  {
    ScopedEnv unset("META_APP_SECRET", "   ");
    EXPECT_EQ(deliver(body).status, 401u);
    EXPECT_EQ(deliver(body, "").status, 401u);
  }
  {
    ScopedEnv unset("OSTREL_WA_PHONE_NUMBER_ID", std::nullopt);
    auto answer = deliver(body);
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body, "ok");
  }
  EXPECT_EQ(status(id), "pending <null>");
  EXPECT_TRUE(graph_.requests().empty());
}

}  // namespace
}  // namespace zizo::server::desk
