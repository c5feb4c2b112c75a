#pragma once
// The real zizo-cloud over a database of the test cluster, shared by a test
// suite; each test makes a clinic of its own there, pairs two workstations
// with it and gives each a fresh clinic database, as two PCs of one clinic.

#include "sync_db.hpp"
#include "zizo/api/json/document.hpp"
#include "zizo/testing/cloud_process.hpp"
#include "zizo/testing/json_member.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/workstation/sync/cloud.hpp"

#include <atomic>
#include <memory>
#include <string>

namespace zizo::workstation::sync_test {

using zizo::testing::text_member;

inline server::http::Request json_request(std::string target, std::string body, const std::string& authorization) {
  auto request = zizo::testing::make("POST", std::move(target), std::move(body));
  request.headers.set("content-type", "application/json");
  if (!authorization.empty()) request.headers.set("authorization", authorization);
  return request;
}

struct PairedClinic {
  std::string organization_id;
  std::string token_1;
  std::string token_2;
};

class CloudSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_ = std::make_unique<zizo::testing::TempDir>("zizo-sync-client", 0755);
    auto name = zizo::testing::cluster().create_database("cloud");
    ASSERT_TRUE(name) << name.error();
    cloud_db_ = *name;
    cloud_ = std::make_unique<zizo::testing::CloudProcess>(zizo::testing::CloudOptions{
        .program = ZIZO_CLOUD_BIN,
        .data = temp_->path() / "cloud",
        .secrets = temp_->path() / "secrets.json",
        .env = {{"OSTREL_CLOUD_DATABASE_URL", zizo::testing::cluster().tcp_conninfo(cloud_db_)}},
    });
    ASSERT_TRUE(cloud_->healthy()) << cloud_->process().errors();
    auto pool = sdb::Pool::open(zizo::testing::cluster().conninfo(cloud_db_), {.max_connections = 2});
    ASSERT_TRUE(pool) << pool.error().message;
    cloud_sql_ = std::move(*pool);
  }
  static void TearDownTestSuite() {
    cloud_sql_.reset();
    cloud_.reset();
    temp_.reset();
  }

  void SetUp() override {
    ASSERT_TRUE(cloud_) << "the cloud did not start";
    clinic_ = make_clinic();
    w1_ = SyncDb::fresh();
    w2_ = SyncDb::fresh();
  }

  // The visit and person ids from 30,000,000 to 79,999,999, which these tests
  // write on the PCs by hand, handed to the clinic as the cloud records the
  // blocks it reserves for a clinic's PCs (its own lie from 10,000,001).
  static void hand_test_ids(const std::string& clinic) {
    auto handed = cloud_sql_->acquire().value()->query(
        "insert into public.zizo_numbers_handed (organization_id, entity, first_id, last_id)"
        " select $1, e, 30000000, 79999999 from unnest(array['patients', 'patient_profiles']) e",
        sdb::uuid(clinic));
    EXPECT_TRUE(handed) << handed.error().message;
  }

  // A workspace at the cloud and two workstations paired with it.
  static PairedClinic make_clinic() {
    static std::atomic<int> made{0};
    int n = ++made;
    auto workspace =
        cloud_->send(json_request("/auth/v1/workspace",
                                  R"({"organization":{"name":"Sync Lab","slug":"sync-lab-)" + std::to_string(n) +
                                      R"("},"admin":{"full_name":"A B","email":"admin)" + std::to_string(n) +
                                      R"(@sync.ng","password":"long-enough"}})",
                                  {}));
    EXPECT_EQ(workspace.status, 200) << workspace.body;
    auto admin = "Bearer " + text_member(workspace.body, "access_token");
    PairedClinic clinic;
    for (auto* token : {&clinic.token_1, &clinic.token_2}) {
      auto paired = cloud_->send(json_request("/sync/v1/pair", R"({"name":"PC"})", admin));
      EXPECT_EQ(paired.status, 200) << paired.body;
      *token = text_member(paired.body, "token");
      clinic.organization_id = text_member(paired.body, "organization_id");
    }
    hand_test_ids(clinic.organization_id);
    return clinic;
  }

  static cloud::CloudClient client(const std::string& url, const std::string& token) {
    auto made = cloud::cloud_client(url, token);
    EXPECT_TRUE(made) << made.error();
    return std::move(*made);
  }
  static std::string cloud_url() { return "http://127.0.0.1:" + std::to_string(cloud_->port()) + "/"; }
  cloud::CloudClient pc1() { return client(cloud_url(), clinic_.token_1); }
  cloud::CloudClient pc2() { return client(cloud_url(), clinic_.token_2); }

  // A statement on the cloud's database, as its superuser.
  template <class... Args>
  static std::string cloud_value(std::string_view sql, Args&&... args) {
    auto lease = cloud_sql_->acquire();
    if (!lease) return "<error: " + lease.error().message + ">";
    return testing::value_of((*lease)->query(sql, std::forward<Args>(args)...));
  }

  // A patient written on a workstation by a desk; ids are unique across the suite.
  static std::string desk_patient(SyncDb& pc, const std::string& org, std::string_view first_name = "Ada") {
    static std::atomic<int> serial{0};
    auto id = std::to_string(40000000 + ++serial);
    auto made = pc.sql(
        "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
        " net_amount, total_amount, paid_amount, payment_status)"
        " values ($1::bigint, $2, 'S-' || $1, $3, 'Obi', '30', 'F', '08030000000', 0, 0, 0, 'paid')",
        id, sdb::uuid(org), std::string(first_name));
    EXPECT_TRUE(made) << made.error().message;
    return id;
  }

  static inline std::unique_ptr<zizo::testing::TempDir> temp_;
  static inline std::string cloud_db_;
  static inline std::unique_ptr<zizo::testing::CloudProcess> cloud_;
  static inline std::shared_ptr<sdb::Pool> cloud_sql_;
  PairedClinic clinic_;
  std::unique_ptr<SyncDb> w1_;
  std::unique_ptr<SyncDb> w2_;
};

}  // namespace zizo::workstation::sync_test
