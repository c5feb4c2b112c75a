// The push against a stand-in cloud, for the answers the real one gives only
// to bodies too large to build here.

#include "../serve/fake_cloud.hpp"
#include "sync_db.hpp"
#include "zizo/api/json/document.hpp"
#include "zizo/server/runtime.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/log_capture.hpp"
#include "zizo/workstation/sync/push.hpp"
#include "zizo/workstation/sync/state.hpp"

namespace zizo::workstation::sync_test {
namespace {

namespace http = server::http;

class PushToFake : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = cloud::cloud_client(fake_.url(), "tok");
    ASSERT_TRUE(made) << made.error();
    client_ = std::move(*made);
  }
  // Once the log reads to its end: a push sends only what no transaction
  // still running could come before, and another one of the cluster may run
  // a moment.
  std::string pushed() {
    EXPECT_TRUE(zizo::testing::eventually([&] {
      return db_->value(
                 "select coalesce(max(tx) < pg_snapshot_xmin(pg_current_snapshot()), true)::text"
                 " from public.zizo_sync_log") == "true";
    }));
    auto done = sync::push_changes(db_->admin(), client_);
    return done ? (*done ? "more" : "done") : done.error().text();
  }

  std::unique_ptr<SyncDb> db_ = SyncDb::fresh();
  server::Runtime runtime_{server::RuntimeOptions{.io_threads = 1, .blocking_threads = 1}};
  zizo::testing::FakeCloud fake_{runtime_};
  cloud::CloudClient client_;
};

// Three changes (the clinic and two visits): the whole is too large, its
// halves are tried until the one change the cloud will not take stands alone.
TEST_F(PushToFake, ABodyTooLargeIsHalvedUntilTheRefusedChangeIsParked) {
  auto org = db_->clinic();
  auto first = db_->visit(org);
  db_->visit(org);
  auto ok = http::json_response(200, R"({"applied":1})");
  auto too_large = http::empty_response(413);
  fake_.script("/sync/v1/push", {too_large, ok, too_large, too_large, ok});
  zizo::testing::LogCapture log;
  EXPECT_EQ(pushed(), "done");
  auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 5u);
  std::vector<std::size_t> sizes;
  for (const auto& request : requests) {
    auto body = api::json::parse(request.body);
    ASSERT_TRUE(body);
    sizes.push_back(body->find("changes")->get_if<api::json::Array>()->size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 1, 2, 1, 1}));
  EXPECT_EQ(db_->value("select table_name || ' ' || key::text || ' ' || message from public.zizo_sync_parked"),
            "public.patients {\"id\": " + first + "} cloud said 413: ");
  EXPECT_EQ(log.count("warning zizo_workstation::sync: sync: parked public.patients {\"id\":" + first +
                      "}: cloud said 413: \n"),
            1)
      << log.text();
  EXPECT_EQ(db_->value("select count(*) from public.zizo_sync_log"), "0");
}

TEST_F(PushToFake, AFailureOtherThanARefusalOfTheBodyMovesNothing) {
  auto org = db_->clinic();
  db_->visit(org);
  fake_.script("/sync/v1/push", {http::json_response(503, R"({"message":"down"})")});
  EXPECT_EQ(pushed(), "cloud said 503: down");
  EXPECT_EQ(fake_.requests().size(), 1u) << "never retried within the call";
  auto stored = sync::sync_state_get(db_->admin(), "pushed_to");
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->has_value());
  EXPECT_EQ(db_->value("select count(*) from public.zizo_sync_log"), "2");
  EXPECT_EQ(db_->value("select count(*) from public.zizo_sync_parked"), "0");

  fake_.script("/sync/v1/push", {http::json_response(200, R"({"ok":true})")});
  EXPECT_TRUE(pushed().starts_with("cloud answer: ")) << "a reply without applied";
  EXPECT_EQ(db_->value("select count(*) from public.zizo_sync_log"), "2");
}

TEST_F(PushToFake, APushedToThatIsNoPositionSendsNothing) {
  db_->visit(db_->clinic());
  ASSERT_TRUE(sync::sync_state_set(db_->admin(), "pushed_to", "12"));
  fake_.script("/sync/v1/push", {http::json_response(200, R"({"applied":1})")});
  EXPECT_EQ(pushed(), "pushed_to is not a log position");
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace zizo::workstation::sync_test
