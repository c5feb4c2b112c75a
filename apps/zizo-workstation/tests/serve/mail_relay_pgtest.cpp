// The mail relay against a fake cloud: what it posts, when it retries, when it
// gives up, on a clock scaled down a thousandfold.

#include "zizo/server/db/migrate.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/log_capture.hpp"
#include "zizo/testing/pg_cluster.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/testing/workstation_fixture.hpp"
#include "zizo/workstation/keychain.hpp"
#include "zizo/workstation/serve/mail_relay.hpp"
#include "zizo/workstation/sync/state.hpp"

#include "fake_cloud.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <future>

namespace zizo::workstation::serve {
namespace {

namespace http = server::http;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Runs mail jobs against a scripted fake cloud and checks the requests, the pauses and the log
// lines that come out. One migrated database serves the whole suite, while the fake cloud, the
// secrets folder and the stored cloud_url are set up anew for each test. A test scripts the
// cloud's answers where it needs them, hands a job to relay() and compares the pauses it gives
// back. relay() notes each pause in full but waits only a thousandth of it, so the schedule can be
// compared exactly.
http::Response reply(std::uint16_t status, std::string body) { return http::json_response(status, std::move(body)); }

class MailRelay : public ::testing::Test {
 protected:
  // Runs once for the suite, so a row that one test writes or deletes in this database stays so
  // for the next. Whatever a test depends on has to be put back in SetUp.
  static void SetUpTestSuite() {
    auto name = zizo::testing::cluster().create_database("relay");
    ASSERT_TRUE(name) << name.error();
    auto admin = server::db::Pool::open(zizo::testing::cluster().conninfo(*name), {.max_connections = 4});
    ASSERT_TRUE(admin) << admin.error().text();
    admin_ = *admin;
    auto migrated = server::db::migrate(*admin_);
    ASSERT_TRUE(migrated) << migrated.error();
  }
  static void TearDownTestSuite() { admin_.reset(); }

  void SetUp() override {
    root_ = temp_.path();
    secrets_env_.emplace("OSTREL_WORKSTATION_SECRETS", (root_ / "secrets.json").string());
    ASSERT_TRUE(keychain::secret_set("cloud_token", "tok-123"));
    // Written again for each test, because cloud_ is a new object each time and other tests here
    // delete this row or point it at a dead port.
    ASSERT_TRUE(sync::sync_state_set(*admin_, "cloud_url", cloud_.url()));
  }
  void TearDown() override { secrets_env_.reset(); }

  // Runs one mail's task to its end; returns the pauses it asked for.
  std::vector<std::chrono::milliseconds> relay(MailJob job) {
    auto pauses = std::make_shared<std::vector<std::chrono::milliseconds>>();
    RelaySchedule schedule;
    // A lambda coroutine reads its captures through the closure, not from its own frame, so the
    // closure must outlive each wait; schedule stays alive until block_on returns. The list is
    // held by shared_ptr, so copies of the function still add to the same one.
    schedule.sleep = [pauses](std::chrono::milliseconds pause) -> boost::asio::awaitable<void> {
      pauses->push_back(pause);
      // The division leaves whole milliseconds: 20s is 20000 ms and waits 20 ms, 180s waits 180
      // ms, and 0s gives a timer that is already due.
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, pause / 1000);
      co_await timer.async_wait(boost::asio::use_awaitable);
    };
    server::block_on(runtime_, relay_mail_job(std::move(job), admin_, server::slow_pool(runtime_), schedule));
    return *pauses;
  }

  static inline std::shared_ptr<server::db::Pool> admin_;
  server::Runtime runtime_{server::RuntimeOptions{.io_threads = 2, .blocking_threads = 2}};
  testing::FakeCloud cloud_{runtime_};
  zizo::testing::TempDir temp_{"zizo-relay"};
  std::filesystem::path root_;
  std::optional<testing::ScopedEnv> secrets_env_;
};

// One pause comes before each try, the first being zero, so four pauses mean four requests. Scaled
// down they add up to 0 + 20 + 60 + 180 = 260 ms.
const std::vector<std::chrono::milliseconds> kFullSchedule{0s, 20s, 60s, 180s};

TEST_F(MailRelay, PostsTheJobWithTheWorkstationsHeaders) {
  cloud_.script("/sync/v1/mail", {reply(200, R"({"sent":true})")});
  testing::LogCapture log;
  EXPECT_THAT(relay(mail::Report{.visit_id = 42}), ElementsAre(0s));
  auto requests = cloud_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& sent = requests[0];
  EXPECT_EQ(sent.target, "/sync/v1/mail") << "the trailing / of cloud_url is dropped";
  EXPECT_EQ(sent.body, R"({"kind":"report","visit_id":42})");
  EXPECT_EQ(sent.headers.get("authorization"), "Workstation tok-123");
  EXPECT_EQ(sent.headers.get("x-zizo-protocol"), "1");
  EXPECT_EQ(sent.headers.get("x-zizo-schema"), "2");
  EXPECT_EQ(sent.headers.get("content-type"), "application/json");
  EXPECT_EQ(log.text(), "") << "success is silent";
}

// A cloud that answers slowly must never hold the threads that requests need
// for the database: with the blocking pool busy to the last thread, a mail
// still goes out.
TEST_F(MailRelay, TheHookPostsOnItsOwnPoolWhileTheBlockingPoolIsBusy) {
  cloud_.script("/sync/v1/mail", {reply(200, R"({"sent":true})")});
  std::promise<void> release;
  auto held = release.get_future().share();
  // Two tasks, to match the two blocking_threads of runtime_: with fewer, a thread would stay free
  // and the test would prove nothing. If that option is raised, this count has to follow.
  for (int thread = 0; thread < 2; ++thread)
    boost::asio::post(server::blocking_pool(runtime_), [held] { held.wait(); });
  mail_relay_hook(admin_, runtime_)(mail::Report{.visit_id = 7});
  // The result is kept and asserted only after release.set_value(), so the held threads are let go
  // whether or not the mail arrived.
  bool posted = zizo::testing::eventually([&] { return !cloud_.requests().empty(); });
  release.set_value();
  ASSERT_TRUE(posted);
  ASSERT_EQ(cloud_.requests().size(), 1u);
  EXPECT_EQ(cloud_.requests()[0].body, R"({"kind":"report","visit_id":7})");
}

TEST(MailJobs, BodiesPutTheKindFirst) {
  EXPECT_EQ(mail_job_json(mail::Code{"a@b.ng", "123456"}), R"({"kind":"code","email":"a@b.ng","code":"123456"})");
  EXPECT_EQ(mail_job_json(mail::Recovery{"a@b.ng"}), R"({"kind":"recovery","email":"a@b.ng"})");
  EXPECT_EQ(mail_job_json(mail::Invite{"i1", "a@b.ng", "admin", "t"}),
            R"({"kind":"invite","id":"i1","email":"a@b.ng","role":"admin","token":"t"})");
  EXPECT_EQ(mail_job_json(mail::PortalCode{"a@b.ng", "012345"}),
            R"({"kind":"portal_code","email":"a@b.ng","code":"012345"})");
}

TEST_F(MailRelay, RetriesOnTheScheduleAndGivesUpOrSucceedsAsTheCloudAnswers) {
  struct Case {
    std::string name;
    // The 409 case gives one answer for four requests, so it counts on the fake cloud repeating
    // its last answer.
    std::vector<http::Response> answers;
    std::size_t requests;
    std::vector<std::chrono::milliseconds> pauses;
    std::vector<std::string> warnings;
  };
  const std::string again = "warning zizo_workstation::serve: mail relay: ";
  // A 400 or 401 ends the job after one request, while 409, 503 and a 200 without the sent field
  // are tried again. In the last case sent is false, yet the job stops there with no second
  // warning: the field has to be present, not true. The body "down" is not JSON, so nothing
  // follows "503: " in the warning.
  const Case cases[] = {
      {"refused",
       {reply(401, R"({"message":"unknown workstation"})")},
       1,
       {0s},
       {"warning zizo_workstation::serve: mail relay: the cloud refused one email: cloud said 401: unknown "
        "workstation"}},
      {"refused by the cloud's gate",
       {reply(401, R"({"code":"ZIZO-SYNC-401","details":null,"hint":null,"message":"Not a paired workstation"})")},
       1,
       {0s},
       {"warning zizo_workstation::serve: mail relay: the cloud refused one email: cloud said 401: Not a paired "
        "workstation"}},
      {"refused, error_description",
       {reply(400, R"({"error_description":"bad job"})")},
       1,
       {0s},
       {"warning zizo_workstation::serve: mail relay: the cloud refused one email: cloud said 400: bad job"}},
      {"409 four times",
       {reply(409, R"({"message":"busy"})")},
       4,
       kFullSchedule,
       std::vector<std::string>(4, again + "cloud said 409: busy; trying again")},
      {"503 three times then sent",
       {reply(503, "down"), reply(503, "down"), reply(503, "down"), reply(200, R"({"sent":true})")},
       4,
       kFullSchedule,
       std::vector<std::string>(3, again + "cloud said 503: ; trying again")},
      {"an answer without sent is retried",
       {reply(200, R"({"ok":true})"), reply(200, R"({"sent":false})")},
       2,
       {0s, 20s},
       {again + "cloud answer: missing field `sent`; trying again"}},
  };
  for (const auto& c : cases) {
    // The cases share cloud_ but the request count below is per case, so script() has to start the
    // list of requests afresh.
    cloud_.script("/sync/v1/mail", c.answers);
    testing::LogCapture log;
    auto began = std::chrono::steady_clock::now();
    EXPECT_THAT(relay(mail::Recovery{"a@b.ng"}), ElementsAreArray(c.pauses)) << c.name;
    auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(cloud_.requests().size(), c.requests) << c.name;
    std::vector<std::string> lines;
    std::istringstream text(log.text());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    EXPECT_THAT(lines, ElementsAreArray(c.warnings)) << c.name;
    std::chrono::milliseconds waited{0};
    for (auto pause : c.pauses) waited += pause / 1000;
    EXPECT_GE(took, waited) << c.name;
  }
}

TEST_F(MailRelay, APcThatWasNeverPairedDropsTheMailAtOnce) {
  ASSERT_TRUE(admin_->acquire().value()->exec("delete from public.zizo_sync_state where key = 'cloud_url'"));
  cloud_.script("/sync/v1/mail", {reply(200, R"({"sent":true})")});
  testing::LogCapture log;
  EXPECT_THAT(relay(mail::Code{"a@b.ng", "123456"}), ElementsAre(0s));
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_EQ(log.text(),
            "warning zizo_workstation::serve: mail relay: this PC is not connected to Ostrel; one email not sent\n");
}

TEST_F(MailRelay, AnUnreachableCloudIsRetried) {
  // Nothing is expected to listen on port 1, so each try fails before there is any HTTP answer,
  // and the job goes through the whole schedule.
  ASSERT_TRUE(sync::sync_state_set(*admin_, "cloud_url", "http://127.0.0.1:1"));
  testing::LogCapture log;
  EXPECT_THAT(relay(mail::Code{"a@b.ng", "123456"}), ElementsAreArray(kFullSchedule));
  EXPECT_EQ(log.count("warning zizo_workstation::serve: mail relay: cloud unreachable: "), 4);
  EXPECT_EQ(log.count("; trying again"), 4);
}

}  // namespace
}  // namespace zizo::workstation::serve
