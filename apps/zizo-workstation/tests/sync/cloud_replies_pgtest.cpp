// How the workstation reads every reply of the cloud: the real cloud's
// refusal, and a stand-in cloud's scripted answers for what the real one
// never says.

#include "../serve/fake_cloud.hpp"
#include "sync_client.hpp"
#include "zizo/server/runtime.hpp"

namespace zizo::workstation::sync_test {
namespace {

namespace http = server::http;

// These tests need only a client and something that answers it, so the base's preparation of each
// test is replaced by an empty one. The runtime is declared before the fake cloud that is built on
// it: members are made in this order and destroyed in the reverse.
class CloudReplies : public CloudSuite {
 protected:
  void SetUp() override {}
  server::Runtime runtime_{server::RuntimeOptions{.io_threads = 1, .blocking_threads = 1}};
  zizo::testing::FakeCloud fake_{runtime_};
};

TEST_F(CloudReplies, AnUnknownTokenIsTheCloudsRefusal) {
  ASSERT_TRUE(cloud_);
  auto pulled = cloud::pull(client(cloud_url(), std::string(64, '0')), "0.0");
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().kind, cloud::Failure::Kind::refused);
  EXPECT_EQ(pulled.error().status, 401);
  // The text joins the status and the cloud's own message, the form in which a refusal reaches the
  // logs and the parked changes.
  EXPECT_EQ(pulled.error().text(), "cloud said 401: Not a paired workstation");
}

TEST_F(CloudReplies, EveryReplyIsTheRecordOrAFailureOfItsKind) {
  using Kind = cloud::Failure::Kind;
  // One scripted reply and what the client must make of it. No failure means that the reply is
  // read as the record.
  struct Case {
    std::string_view name;
    int status;
    std::string body;
    std::optional<cloud::Failure> failure;  // an unreadable one's message is the reader's own
  };
  // Left without braces and without "update_wanted", so each case ends it in its own way: closed
  // at once it lacks a member, and with a further "more" it has one twice.
  const std::string pulled = R"("changes":[],"next":"7.0","more":false,"now":1700000000)";
  // An error status is a refusal whatever its body holds, and a body that gives no message leaves
  // the text empty. A message of the wrong type does not fall back to error_description. Under
  // status 200 the body has to be the exact record, with nothing after it; only unknown members
  // are ignored.
  const Case cases[] = {
      {"a refusal's message", 409, R"({"code":"ZIZO-SYNC-409","message":"Busy","details":null})",
       cloud::Failure{Kind::refused, 409, "Busy", ""}},
      {"a refusal's code in details", 422, R"({"message":"Taken","details":"email_exists"})",
       cloud::Failure{Kind::refused, 422, "Taken", "email_exists"}},
      {"error_description", 400, R"({"error_description":"bad grant"})",
       cloud::Failure{Kind::refused, 400, "bad grant", ""}},
      {"a message that is not text", 400, R"({"message":5,"error_description":"bad grant"})",
       cloud::Failure{Kind::refused, 400, "", ""}},
      {"no body", 500, "", cloud::Failure{Kind::refused, 500, "", ""}},
      {"a proxy's page", 502, "<html><body>Bad gateway</body></html>", cloud::Failure{Kind::refused, 502, "", ""}},
      {"not JSON", 200, "<html>ok</html>", cloud::Failure{Kind::unreadable}},
      {"a member missing", 200, "{" + pulled + "}", cloud::Failure{Kind::unreadable}},
      {"a member twice", 200, "{" + pulled + R"(,"update_wanted":false,"more":true})",
       cloud::Failure{Kind::unreadable}},
      {"a member of the wrong type", 200, "{" + pulled + R"(,"update_wanted":"no"})", cloud::Failure{Kind::unreadable}},
      {"characters after it", 200, "{" + pulled + R"(,"update_wanted":false} x)", cloud::Failure{Kind::unreadable}},
      {"a change that does not read", 200,
       R"({"changes":[{"table":1}],"next":"7.0","more":false,"now":1,)"
       R"("update_wanted":false})",
       cloud::Failure{Kind::unreadable}},
      {"the record, more members ignored", 200, "{" + pulled + R"(,"update_wanted":true,"extra":1})", std::nullopt},
  };
  // The address ends in two slashes, and the target checked below must still begin with a single
  // one.
  auto pc = client(fake_.url() + "//", "tok");
  for (const auto& c : cases) {
    fake_.script("/sync/v1/pull", {http::json_response(c.status, c.body)});
    auto answer = cloud::pull(pc, "3.4");
    // One request per case: a refusal or an unreadable reply is not tried again. Scripting the
    // next reply starts the record of requests anew.
    ASSERT_EQ(fake_.requests().size(), 1u) << c.name;
    EXPECT_EQ(fake_.requests()[0].target, "/sync/v1/pull?after=3.4") << c.name;
    if (!c.failure) {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error().text();
      EXPECT_EQ(answer->next, "7.0");
      EXPECT_TRUE(answer->update_wanted);
      continue;
    }
    ASSERT_FALSE(answer) << c.name;
    const auto& failed = answer.error();
    EXPECT_EQ(failed.kind, c.failure->kind) << c.name << ": " << failed.text();
    EXPECT_EQ(failed.status, c.failure->status) << c.name;
    EXPECT_EQ(failed.details, c.failure->details) << c.name;
    // A refusal's message is the cloud's and must match exactly. The reader's own wording may
    // change, so there it only has to be present.
    if (c.failure->refused())
      EXPECT_EQ(failed.message, c.failure->message) << c.name;
    else
      EXPECT_FALSE(failed.message.empty()) << c.name << ": the reading's account of what went wrong";
  }
}

TEST_F(CloudReplies, ASnapshotAsksWithWhatItIsGivenAndNeedsAPosition) {
  auto pc = client(fake_.url(), "tok");
  fake_.script("/sync/v1/snapshot", {http::json_response(200, R"({"rows":[],"position":"9.0"})")});
  auto start = cloud::snapshot(pc, std::nullopt, std::nullopt);
  ASSERT_TRUE(start) << start.error().text();
  EXPECT_FALSE(start->after.has_value()) << "no after: the table is done";
  EXPECT_EQ(fake_.requests().at(0).target, "/sync/v1/snapshot");
  // The token goes in the authorization header under its own scheme name, not in the target.
  EXPECT_EQ(fake_.requests().at(0).headers.get("authorization"), "Workstation tok");

  // The rows and the next key are there, but a reply without a position is unreadable as a whole.
  fake_.script("/sync/v1/snapshot", {http::json_response(200, R"({"rows":[{"id":1}],"after":{"id":1}})")});
  auto key = api::json::parse(R"({"id":"a b"})");
  auto page = cloud::snapshot(pc, std::string("public.patients"), *key);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().kind, cloud::Failure::Kind::unreadable) << page.error().text();
  // The key travels as JSON with every reserved character escaped: the space of "a b" becomes %20,
  // not a plus sign.
  EXPECT_EQ(fake_.requests().at(0).target,
            "/sync/v1/snapshot?table=public.patients&after=%7B%22id%22%3A%22a%20b%22%7D");
}

// A round sends its pull on the client its push used: a body left set there
// would go out again with the GET, read from memory the push freed, and a
// page of changes large enough to be unmapped would crash the process.
TEST_F(CloudReplies, APullAfterAPushOnTheSameClientIsAGetWithoutABody) {
  auto pc = client(fake_.url(), "tok");
  // The small page shows a body left behind by what is sent; the large one is there for the memory
  // that is unmapped once freed.
  for (std::size_t changes : {3, 3000}) {
    fake_.script("/sync/v1/push", {http::json_response(200, R"({"applied":1})")});
    fake_.script("/sync/v1/pull", {http::json_response(200, R"({"changes":[],"next":"7.0","more":false,"now":1,)"
                                                            R"("update_wanted":false})")});
    api::sync::Change change{"public.patients", *api::json::parse(R"({"id":1})"),
                             *api::json::parse(R"({"first_name":"Ada"})")};
    std::vector<api::sync::Change> page(changes, change);
    ASSERT_TRUE(cloud::push(pc, page)) << changes;
    auto pulled = cloud::pull(pc, "3.4");
    ASSERT_TRUE(pulled) << changes << ": " << pulled.error().text();
    auto sent = fake_.requests();
    ASSERT_EQ(sent.size(), 2u) << changes;
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[1].method, "GET") << changes;
    EXPECT_EQ(sent[1].body, "") << changes;
    // Not even a length of zero may be announced: the header has to be absent.
    EXPECT_FALSE(sent[1].headers.get("content-length").has_value()) << changes;
  }
}

TEST_F(CloudReplies, AClosedPortIsUnreachable) {
  auto pc = client("http://127.0.0.1:1", "tok");
  // Two different calls, so that the failure is seen to be the same whichever request meets the
  // closed port.
  for (const auto& failed : {cloud::pull(pc, "0.0").error(), cloud::unpair(pc).error()}) {
    EXPECT_EQ(failed.kind, cloud::Failure::Kind::unreachable) << failed.text();
    // No HTTP reply came, so there is no status to report, which tells this apart from a refusal.
    EXPECT_EQ(failed.status, 0);
    EXPECT_TRUE(failed.text().starts_with("cloud unreachable: ")) << failed.text();
  }
}

}  // namespace
}  // namespace zizo::workstation::sync_test
