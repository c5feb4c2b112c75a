// Two real serve processes of one clinic set up through the real cloud, as a
// clinic's first and second PC: each syncs in its own loop, the first serves
// the desks and the second stands by with the clinic's network certificate,
// answering its administrator's pages but no desk's work.

#include "stations.hpp"

namespace zizo::workstation::sync_test {
namespace {

using namespace std::chrono_literals;

TEST_F(TwoServes, TheFirstPcServesTheSecondStandsByWithTheClinicsCertificate) {
  Station w1("W1");
  Station w2("W2");
  w1.start(cloud_url());
  w2.start(cloud_url());
  ASSERT_TRUE(w1.ready()) << w1.output();
  ASSERT_TRUE(w2.ready()) << w2.output();
  ASSERT_TRUE(w1.set_up(email_, password_));
  ASSERT_TRUE(zizo::testing::eventually([&] {
    return w1.file("role.txt") == "serving" && w1.count("sync: reserved ") >= 6;
  })) << w1.output();
  ASSERT_TRUE(w2.set_up(email_, password_));
  ASSERT_TRUE(zizo::testing::eventually([&] {
    return w2.file("role.txt") == "standby" && w2.count("sync: reserved ") >= 6;
  })) << w2.output();

  EXPECT_EQ(w1.count("sync: reserved "), 6) << w1.output();
  EXPECT_EQ(w2.count("sync: reserved "), 6) << w2.output();
  EXPECT_EQ(w2.count("using the clinic's shared network certificate"), 1) << w2.output();
  EXPECT_EQ(w1.count("using the clinic's shared network certificate"), 0);
  EXPECT_TRUE(same_authority(w1.file("tls/ca.crt"), w2.file("tls/ca.crt"))) << "one authority for the clinic";

  auto status = w1.get("/workstation/status").body;
  for (std::string_view part : {R"("paired":true)", R"("copied":true)", R"("last_error":null)", R"("role":"serving")"})
    EXPECT_NE(status.find(part), std::string::npos) << part << " in " << status;
  auto disconnect = w1.get("/workstation/disconnect", "text/html");
  EXPECT_EQ(disconnect.status, 200);
  EXPECT_EQ(disconnect.body.find("accept_loss"), std::string::npos)
      << "a PC that reached the cloud asks for no checkbox";

  // The PC that stands by answers its administrator's pages, never its desks' work.
  std::expected<http::Response, std::string> standing;
  ASSERT_TRUE(zizo::testing::eventually([&] {
    standing = w2.call("GET", "/workstation/status", "");
    return standing && standing->body.find(R"("role":"standby")") != std::string::npos;
  })) << (standing ? standing->body : standing.error())
      << w2.output();
  EXPECT_EQ(w2.get("/workstation/disconnect", "text/html").status, 200);
  auto health = w2.call("GET", "/health", "");
  ASSERT_TRUE(health) << health.error();
  EXPECT_EQ(health->status, 503);
  EXPECT_NE(health->body.find("This PC stands by"), std::string::npos) << health->body;
  auto desk = w2.call("POST", "/auth/v1/token?grant_type=password", sign_in_body(email_, password_));
  ASSERT_TRUE(desk) << desk.error();
  EXPECT_EQ(desk->status, 503);
  EXPECT_NE(desk->body.find("Use the clinic's PC that serves"), std::string::npos) << desk->body;
}

// 120 s of the PCs' takeover timers pass in 8 s here; the rounds fail every 2 s.
// W2 judges W1 by its /health: while W1 serves, W2 stands by; once the cloud
// refuses W1, which then serves no desks though it still listens, W2 takes
// the desks over.
TEST_F(TwoServes, AStandbyPcTakesOverOnlyWhenNeitherTheCloudNorAServingPcAnswers) {
  if (!lan_known()) GTEST_SKIP() << kNoLan;
  two_pcs();
  for (auto* proxy : {&to_cloud_1_, &to_cloud_2_}) (*proxy)->arm("/sync/v1/", ReplyProxy::Action::Fail, 1'000'000);
  ASSERT_TRUE(zizo::testing::eventually([&] { return w2_pc_.count("sync: cloud said 500") >= 6; })) << w2_pc_.output();
  EXPECT_EQ(w2_pc_.file("role.txt"), "standby") << "the serving PC still serves";
  EXPECT_EQ(w2_pc_.count("neither the cloud"), 0) << w2_pc_.output();

  // W1 reaches the cloud again, which has ended its pairing meanwhile.
  ASSERT_EQ(cloud_value("update public.zizo_workstations set revoked_at = now() where id = $1::uuid",
                        sdb::uuid(lease_holder())),
            "<no row>");
  to_cloud_1_->arm("nothing is held", ReplyProxy::Action::Fail, 0);
  ASSERT_TRUE(zizo::testing::eventually([&] {
    auto health = w1_pc_.call("GET", "/health", "");
    return health && health->status == 503;
  })) << w1_pc_.output();
  ASSERT_TRUE(zizo::testing::eventually([&] { return w2_pc_.file("role.txt") == "serving"; })) << w2_pc_.output();
  EXPECT_EQ(w2_pc_.count("warning zizo_workstation::sync: neither the cloud nor the serving workstation answers: "
                         "serving the desks"),
            1)
      << w2_pc_.output();
}

// The lease lapses at the cloud while W1 alone cannot reach it: W2 is handed
// the lease but stays standby while W1 answers, and W1 goes on serving.
TEST_F(TwoServes, APcCutFromTheCloudAloneKeepsServingAndNeverTwoServe) {
  if (!lan_known()) GTEST_SKIP() << kNoLan;
  two_pcs();
  auto first_holder = lease_holder();
  to_cloud_1_.reset();
  ASSERT_TRUE(failed_rounds(w1_pc_, 6)) << w1_pc_.output();
  cloud_value("update public.zizo_leases set expires_at = now() - interval '1 second' where organization_id = $1::uuid",
              sdb::uuid(organization_));
  ASSERT_TRUE(zizo::testing::eventually([&] { return lease_holder() != first_holder; }));
  auto asked = to_cloud_2_->count("/sync/v1/lease");
  ASSERT_TRUE(zizo::testing::eventually([&] { return to_cloud_2_->count("/sync/v1/lease") >= asked + 2; }));
  EXPECT_EQ(w2_pc_.file("role.txt"), "standby") << w2_pc_.output();
  EXPECT_EQ(w1_pc_.file("role.txt"), "serving") << w1_pc_.output();
  EXPECT_EQ(w2_pc_.count("workstation is now serving"), 0) << w2_pc_.output();
  EXPECT_EQ(w1_pc_.count("workstation is now standby"), 0) << w1_pc_.output();
}

// Each PC's set-up page pairs the browser it was set up from before the PC's
// first copy; neither desk is used after it, yet each works at the other PC:
// W2's at W1 while W1 serves, W1's at W2 once W2 has taken over.
TEST_F(TwoServes, ASetUpDeskNotUsedAfterTheCopyWorksOnTheOtherPc) {
  two_pcs();
  if (HasFatalFailure()) return;
  auto signs_in = [&](Station& pc, const std::string& desk) {
    auto answer = pc.call("POST", "/auth/v1/token?grant_type=password",
                          fmt::format(R"({{"email":"{}","password":"{}"}})", email_, password_), {}, desk);
    return answer && answer->status == 200;
  };
  EXPECT_TRUE(zizo::testing::eventually([&] { return signs_in(w1_pc_, w2_pc_.desk_cookie()); })) << w1_pc_.output();
  second_pc_takes_over();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(signs_in(w2_pc_, w1_pc_.desk_cookie())) << w2_pc_.output();
}

// The cloud wrote the first page but W1 never heard so: after its restart it
// sends that page again, then the rest.
TEST_F(TwoServes, APcKilledInAStalledPushSendsEveryRowAfterItsRestart) {
  auto proxy = std::make_unique<ReplyProxy>(cloud_->port());
  w1_pc_.start(proxy->url());
  ASSERT_TRUE(w1_pc_.ready()) << w1_pc_.output();
  ASSERT_TRUE(w1_pc_.set_up(email_, password_));
  ASSERT_TRUE(zizo::testing::eventually([&] { return w1_pc_.file("role.txt") == "serving"; })) << w1_pc_.output();

  proxy->arm("/sync/v1/push", ReplyProxy::Action::Hold);
  {
    auto database = w1_pc_.database();
    auto lease = database->acquire().value();
    auto written = lease->query(
        "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
        " net_amount, total_amount, paid_amount, payment_status)"
        " select 60000000 + g, $1, 'K-' || g, 'Ada', 'Obi', '30', 'F', '08030000000', 0, 0, 0, 'paid'"
        " from generate_series(1, 2000) g",
        sdb::uuid(organization_));
    ASSERT_TRUE(written) << written.error().message;
  }
  ASSERT_TRUE(proxy->wait_held()) << w1_pc_.output();
  w1_pc_.kill();
  proxy->release();

  w1_pc_.start(proxy->url(), "-again");
  ASSERT_TRUE(w1_pc_.ready()) << w1_pc_.output();
  auto on_cloud = [&] {
    return cloud_value("select count(*) from public.patients where organization_id = $1::uuid and id > 60000000",
                       sdb::uuid(organization_));
  };
  EXPECT_TRUE(zizo::testing::eventually([&] { return on_cloud() == "2000"; })) << on_cloud() << w1_pc_.output();
}

}  // namespace
}  // namespace zizo::workstation::sync_test
