#pragma once
// A cloud over the test's database with one clinic whose administrator is
// signed in, and the requests its paired workstations make.

#include "cloud_fixture.hpp"

#include <string>
#include <string_view>

namespace zizo::cloud::test {

struct Workstation {
  std::string id;
  std::string organization_id;
  std::string token;
};

inline http::Request sync_post(std::string path, std::string body, const std::string& authorization,
                               std::string protocol = "1", std::string schema = "2") {
  auto request = testing::make("POST", "/sync/v1" + path, std::move(body));
  request.headers.set("content-type", "application/json");
  if (!protocol.empty()) request.headers.set("x-zizo-protocol", protocol);
  if (!schema.empty()) request.headers.set("x-zizo-schema", schema);
  if (!authorization.empty()) request.headers.set("authorization", authorization);
  return request;
}

inline std::string sync_error(std::string_view code, std::string_view message) {
  return R"({"code":")" + std::string(code) + R"(","details":null,"hint":null,"message":")" + std::string(message) +
         R"("})";
}

// A cloud over the test's database with one clinic whose administrator is signed in.
class SyncCloud : public SharedDatabase {
 protected:
  bool starts_migrated() const override { return true; }
  void SetUp() override {
    SharedDatabase::SetUp();
    cloud_ = copy("cloud");
    ASSERT_TRUE(cloud_->healthy()) << cloud_->process().errors();
    auto made = cloud_->send(json_post(
        "/auth/v1/workspace", R"({"organization":{"name":"Sync Lab","slug":"sync-lab"},)"
                              R"("admin":{"full_name":"A B","email":"admin@sync.ng","password":"long-enough"}})"));
    ASSERT_EQ(made.status, 200) << made.body;
    admin_token_ = text_member(made.body, "access_token");
    admin_id_ = value("select id::text from auth.users where email = 'admin@sync.ng'");
  }

  http::Response pair(std::string body, std::string bearer) {
    auto request = json_post("/sync/v1/pair", std::move(body), std::move(bearer));
    return cloud_->send(std::move(request));
  }

  // A workstation paired with the clinic, holding the visit and person ids
  // below 1,000,000 that these tests write under, as the cloud records the
  // blocks it reserves for a clinic's PCs (the ids it hands out itself lie
  // above 10,000,000).
  Workstation paired(std::string name) {
    auto reply = pair(R"({"name":")" + name + R"("})", admin_token_);
    EXPECT_EQ(reply.status, 200) << reply.body;
    Workstation ws{text_member(reply.body, "workstation_id"), text_member(reply.body, "organization_id"),
                   text_member(reply.body, "token")};
    hand_test_ids(ws.organization_id);
    return ws;
  }
  void hand_test_ids(const std::string& clinic) {
    run("insert into public.zizo_numbers_handed (organization_id, entity, first_id, last_id) select '" + clinic +
        "', e, 1, 999999 from unnest(array['patients', 'patient_profiles']) e");
  }

  http::Response send(const Workstation& ws, std::string path, std::string body) {
    return cloud_->send(sync_post(std::move(path), std::move(body), "Workstation " + ws.token));
  }

  std::string count(const std::string& from_where) { return value("select count(*) from " + from_where); }

  std::unique_ptr<testing::CloudProcess> cloud_;
  std::string admin_token_;
  std::string admin_id_;
};

}  // namespace zizo::cloud::test
