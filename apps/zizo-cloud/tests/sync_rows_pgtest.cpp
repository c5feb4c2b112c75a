// Rows between the real zizo-cloud and its paired workstations: push, pull
// and snapshot.

#include "sync_fixture.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/server/db/connection.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zizo::cloud::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

http::Request sync_get(std::string target, const Workstation& ws) {
  auto request = testing::make("GET", "/sync/v1" + target, "");
  request.headers.set("x-zizo-protocol", "1");
  request.headers.set("x-zizo-schema", "2");
  request.headers.set("authorization", "Workstation " + ws.token);
  return request;
}

std::string patient(const std::string& org, std::int64_t id, std::string_view surname = "Obi") {
  return fmt::format(
      R"({{"table":"public.patients","key":{{"id":{}}},"row":{{"id":{},"organization_id":"{}","slip_number":"S-{}",)"
      R"("first_name":"Ada","surname":"{}","age":"30","sex":"F","phone":"0803","net_amount":0,"total_amount":0,)"
      R"("paid_amount":0,"payment_status":"paid"}}}})",
      id, id, org, id, surname);
}

std::string push_of(const std::vector<std::string>& changes) {
  std::string body = R"({"changes":[)";
  for (std::size_t i = 0; i < changes.size(); ++i) body += (i ? "," : "") + changes[i];
  return body + "]}";
}

std::string insert_patients(std::string_view org, std::int64_t first, std::int64_t count) {
  return fmt::format(
      "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
      " net_amount, total_amount, paid_amount, payment_status)"
      " select n, '{}', 'C-' || n, 'Ada', 'Obi', '30', 'F', '0803', 0, 0, 0, 'paid'"
      " from generate_series({}, {}) n",
      org, first, first + count - 1);
}

// The parsed members of a pull's reply.
struct Pulled {
  std::vector<std::string> keys;  // "table key"
  std::string next;
  bool more = false;
};

class SyncRows : public SyncCloud {
 protected:
  Pulled pull(const Workstation& ws, const std::string& after) {
    auto reply = cloud_->send(sync_get("/pull?after=" + after, ws));
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto body = api::json::parse(reply.body);
    Pulled pulled;
    if (!body) return pulled;
    if (const auto* changes = body->find("changes")->get_if<api::json::Array>()) {
      for (const auto& change : *changes)
        pulled.keys.push_back(*change.find("table")->get_if<std::string>() + " " +
                              api::json::to_json(*change.find("key")));
    }
    pulled.next = *body->find("next")->get_if<std::string>();
    pulled.more = *body->find("more")->get_if<bool>();
    return pulled;
  }
};

TEST_F(SyncRows, RefusesWhatAWorkstationMayNotWrite) {
  auto ws = paired("Front desk");
  auto other = value("insert into public.organizations (name, slug) values ('Other', 'other') returning id");
  auto before = count("public.patients");
  struct Case {
    std::string body;
    std::string reply;
  };
  const Case cases[] = {
      {push_of({patient(ws.organization_id, 1), patient(ws.organization_id, 2),
                R"({"table":"auth.users","key":{"id":"x"},"row":{"id":"x"}})"}),
       sync_error("ZIZO-SYNC-422", "auth.users is not written on a workstation")},
      {push_of({R"({"table":"patients","key":{"id":3}})"}),
       sync_error("ZIZO-SYNC-422", "patients is not written on a workstation")},
      {push_of({patient(ws.organization_id, 4), patient(other, 5)}),
       sync_error("ZIZO-SYNC-422", "sync: a public.patients row of another clinic")},
  };
  for (const auto& c : cases) {
    auto reply = send(ws, "/push", c.body);
    EXPECT_EQ(reply.status, 422) << c.body;
    EXPECT_EQ(reply.body, c.reply);
  }
  EXPECT_EQ(count("public.patients"), before) << "nothing of a refused push is written";

  auto bad = cloud_->send(sync_get("/pull?after=abc", ws));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, sync_error("ZIZO-SYNC-400", "Not a log position"));
}

TEST_F(SyncRows, APushedRowReachesTheOtherWorkstationsOfTheClinicOnly) {
  auto w1 = paired("Front desk");
  auto w2 = paired("Lab");
  auto w1_start = pull(w1, "0.0").next;
  auto w2_start = pull(w2, "0.0").next;

  auto pushed = send(w1, "/push", push_of({patient(w1.organization_id, 101), patient(w1.organization_id, 102)}));
  ASSERT_EQ(pushed.status, 200) << pushed.body;
  EXPECT_EQ(pushed.body, R"({"applied":2})");

  EXPECT_THAT(pull(w1, w1_start).keys, ::testing::IsEmpty());
  EXPECT_THAT(pull(w2, w2_start).keys,
              ::testing::ElementsAre(R"(public.patients {"id":101})", R"(public.patients {"id":102})"));

  // A signature the desk stored comes up like any other row, and again when it is sent again.
  auto signature =
      fmt::format(R"({{"table":"public.zizo_signatures","key":{{"id":"5b0f1c9e-0000-4000-8000-000000000001"}},"row":)"
                  R"({{"id":"5b0f1c9e-0000-4000-8000-000000000001","organization_id":"{}","owner_id":"{}",)"
                  R"("image":"data:image/png;base64,AA=="}}}})",
                  w1.organization_id, admin_id_);
  for (int time = 0; time < 2; ++time) {
    auto stored = send(w1, "/push", push_of({signature}));
    EXPECT_EQ(stored.status, 200) << stored.body;
  }
}

TEST_F(SyncRows, AnAccountSignedUpOnTheCloudComesDownWithItsProfile) {
  auto ws = paired("Front desk");
  auto keys = pull(ws, "0.0").keys;
  auto user = R"({"id":")" + admin_id_ + R"("})";
  EXPECT_THAT(keys, ::testing::IsSupersetOf({"public.profiles " + user, "auth.users " + user}));

  // A profile moved to another clinic brings its user along there too.
  auto other = value("insert into public.organizations (name, slug) values ('Other', 'other') returning id");
  run("update public.profiles set organization_id = '" + other + "' where id = '" + admin_id_ + "'");
  EXPECT_EQ(value("select organization_id::text from public.zizo_sync_log where table_name = 'auth.users'"
                  " order by seq desc limit 1"),
            other);
}

TEST_F(SyncRows, PagesOfFiveHundredUpToTheOldestOpenTransaction) {
  auto ws = paired("Front desk");
  run(insert_patients(ws.organization_id, 1001, 1200));
  std::vector<bool> more;
  std::string at = "0.0";
  std::size_t rows = 0;
  for (int page = 0; page < 5 && (more.empty() || more.back()); ++page) {
    auto pulled = pull(ws, at);
    more.push_back(pulled.more);
    rows += pulled.keys.size();
    at = pulled.next;
  }
  EXPECT_EQ(more, (std::vector<bool>{true, true, false}));
  EXPECT_GE(rows, 1200u);
  ASSERT_THAT(at, MatchesRegex(R"([0-9]+\.0)"));
  auto tx = at.substr(0, at.size() - 2);
  EXPECT_EQ(value("select '" + tx + "'::xid8 > (select max(tx) from public.zizo_sync_log) and '" + tx +
                  "'::xid8 <= pg_snapshot_xmin(pg_current_snapshot())"),
            "t")
      << "the last page ends at the bound";

  // A transaction still writing holds the position back until it commits,
  // even though a later one committed first.
  auto open = server::db::Connection::open(testing::cluster().conninfo(database_)).value();
  ASSERT_TRUE(open.exec("begin"));
  ASSERT_TRUE(open.exec(insert_patients(ws.organization_id, 5001, 1)));
  auto open_tx = open.query("select pg_current_xact_id()::text").value();
  run(insert_patients(ws.organization_id, 5002, 1));
  auto held = pull(ws, at);
  EXPECT_THAT(held.keys, ::testing::IsEmpty());
  EXPECT_EQ(held.next, std::string(open_tx.row(0).text(0)) + ".0");
  ASSERT_TRUE(open.exec("commit"));
  EXPECT_THAT(pull(ws, held.next).keys,
              ::testing::ElementsAre(R"(public.patients {"id":5001})", R"(public.patients {"id":5002})"));
}

TEST_F(SyncRows, SnapshotPagesATableOfTheClinic) {
  auto ws = paired("Front desk");
  auto bare = cloud_->send(sync_get("/snapshot", ws));
  EXPECT_EQ(bare.status, 200);
  EXPECT_THAT(bare.body, MatchesRegex(R"(\{"rows":\[\],"after":null,"position":"[0-9]+\.0"\})"));

  auto unlisted = cloud_->send(sync_get("/snapshot?table=patients", ws));
  EXPECT_EQ(unlisted.status, 422);
  EXPECT_EQ(unlisted.body, sync_error("ZIZO-SYNC-422", "Not a synced table"));

  run(insert_patients(ws.organization_id, 7001, 500));
  auto full = cloud_->send(sync_get("/snapshot?table=public.patients", ws));
  ASSERT_EQ(full.status, 200);
  EXPECT_THAT(full.body, HasSubstr(R"("after":{"id":7500})"));
  auto rest = cloud_->send(sync_get("/snapshot?table=public.patients&after=%7B%22id%22%3A7500%7D", ws));
  EXPECT_THAT(rest.body, MatchesRegex(R"(\{"rows":\[\],"after":null,"position":"[0-9]+\.0"\})"));
}

}  // namespace
}  // namespace zizo::cloud::test
