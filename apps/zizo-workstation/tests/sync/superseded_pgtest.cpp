// A copy of a real PC's database that the real cloud no longer takes, since
// it has taken another copy as the workstation's since: a data folder put
// back twice, the original of a cloned disk. What its desks save there would
// never reach the cloud, so the PC tells them why instead of taking it, and
// leaves serving to the copy the cloud takes.

#include "one_station.hpp"
#include "zizo/testing/json_member.hpp"

#include <gmock/gmock.h>

namespace zizo::workstation::sync_test {
namespace {

using ::testing::HasSubstr;
using zizo::testing::eventually;
using zizo::testing::text_member;

// What the cloud's sentence says, wherever the PC shows it.
constexpr std::string_view kStaysHere = "reaches neither the cloud nor the clinic's other PCs";

class Superseded : public OneStation {
 protected:
  // A desk's answer at a PC: `status` 0 once both the sign-in and the write
  // were taken, else the status and body of the step that refused, or -1 and
  // the failed handshake while the PC does not answer.
  struct DeskAnswer {
    int status = 0;
    std::string body;
  };

  // A desk of the clinic (its set-up desk, which every copy holds) signs in at
  // `pc` and registers a visit through the gateway.
  DeskAnswer desk_registers(Station& pc, std::string_view id) {
    const auto& desk = w1_pc_.desk_cookie();
    auto signed_in = pc.call("POST", "/auth/v1/token?grant_type=password", sign_in_body(email_, password_), {}, desk);
    if (!signed_in) return {-1, signed_in.error()};
    if (signed_in->status != 200) return {signed_in->status, signed_in->body};
    auto visit = fmt::format(
        R"({{"id":{},"organization_id":"{}","slip_number":"SU-{}","first_name":"Desk","surname":"Obi","age":"30",)"
        R"("sex":"F","phone":"08030000000","total_amount":0,"net_amount":0}})",
        id, organization_, id);
    auto written = pc.call("POST", "/rest/v1/patients", visit, text_member(signed_in->body, "access_token"), desk);
    if (!written) return {-1, written.error()};
    if (written->status / 100 != 2) return {written->status, written->body};
    return {};
  }

  // The desk's visit reaches the cloud, or the desk is refused with the
  // cloud's sentence; true when refused.
  bool reaches_the_cloud_or_refused(Station& pc, std::string_view id) {
    DeskAnswer answer;
    // The listeners start again as the PC learns what it is: a moment without answer.
    EXPECT_TRUE(eventually([&] {
      answer = desk_registers(pc, id);
      return answer.status >= 0;
    })) << answer.body;
    if (answer.status == 0) {
      EXPECT_TRUE(eventually([&] { return at_cloud(id); }))
          << "the desk's visit " << id << " was taken and never reached the cloud\n"
          << pc.output();
      return false;
    }
    EXPECT_EQ(answer.status, 503) << answer.body;
    EXPECT_THAT(answer.body, HasSubstr(kStaysHere));
    return true;
  }

  bool at_cloud(std::string_view id) {
    return cloud_value("select count(*) from public.patients where id = $1::bigint", id) == "1";
  }

  // The PC's status page, as its set-up desk reads it.
  std::string status_of(Station& pc) {
    auto page = pc.call("GET", "/workstation/status", "", {}, w1_pc_.desk_cookie());
    return page ? page->body : page.error();
  }

  // The cloud refused the PC's push or pull with 409, as it refuses a copy it
  // no longer takes.
  bool refused_by_the_cloud(Station& pc) {
    return eventually([&] { return status_of(pc).find("cloud said 409") != std::string::npos; });
  }

  // A copy that refuses its desks says so on its status page and to /health,
  // stands by, and is not handed the clinic's desks again.
  void stands_by_saying_why(Station& pc) {
    auto status = status_of(pc);
    EXPECT_THAT(status, HasSubstr(R"("role":"standby")"));
    EXPECT_THAT(status, HasSubstr(R"("superseded":")"));
    EXPECT_THAT(status, HasSubstr(kStaysHere));
    EXPECT_EQ(pc.file("role.txt"), "standby");
    auto health = pc.call("GET", "/health", "");
    ASSERT_TRUE(health) << health.error();
    EXPECT_EQ(health->status, 503);
    EXPECT_THAT(health->body, HasSubstr(kStaysHere));
  }
};

// Put back once, the PC starts over under a new epoch, which the cloud takes;
// put back again to the same copy, older than that epoch, it is refused.
TEST_F(Superseded, APcPutBackTwiceSyncsItsDesksVisitOrRefusesItSayingWhy) {
  serving();
  stop(w1_pc_);
  copy_folder(w1_pc_.data(), w1_pc_.home() / "copy");

  w1_pc_.start(to_cloud_1_->url(), "-after-copy");
  ASSERT_TRUE(w1_pc_.ready()) << w1_pc_.output();
  for (int i = 0; i < 300; ++i) pc_value("select pg_catalog.pg_current_xact_id()");
  ASSERT_EQ(pc_value(kVisit, "75000001", clinic(), "SU-1", "Since"), "<no row>");
  ASSERT_TRUE(eventually([&] {
    return at_cloud("75000001") && pc_value("select count(*) from public.zizo_sync_log where origin is null") == "0";
  })) << w1_pc_.output();
  stop(w1_pc_);

  copy_folder(w1_pc_.home() / "copy", w1_pc_.data());
  w1_pc_.start(to_cloud_1_->url(), "-put-back");
  ASSERT_TRUE(w1_pc_.ready()) << w1_pc_.output();
  ASSERT_EQ(pc_value(kVisit, "75000002", clinic(), "SU-2", "After"), "<no row>");
  ASSERT_TRUE(eventually([&] { return at_cloud("75000002"); })) << w1_pc_.output();
  stop(w1_pc_);

  copy_folder(w1_pc_.home() / "copy", w1_pc_.data());
  w1_pc_.start(to_cloud_1_->url(), "-put-back-again");
  ASSERT_TRUE(w1_pc_.ready()) << w1_pc_.output();
  ASSERT_TRUE(refused_by_the_cloud(w1_pc_)) << w1_pc_.output();
  if (reaches_the_cloud_or_refused(w1_pc_, "75000003")) stands_by_saying_why(w1_pc_);
}

// The original runs ahead and pushes before the clone starts: the clone is
// told its log went back and starts over under a new epoch, so the cloud
// takes the clone and refuses the original.
TEST_F(Superseded, TheOriginalOfAClonedDiskRefusesItsDesksAndStandsByWhileTheCloneServes) {
  serving();
  stop(w1_pc_);
  copy_folder(w1_pc_.data(), w2_pc_.data());
  fs::copy_file(w1_pc_.home() / "secrets.json", w2_pc_.home() / "secrets.json", fs::copy_options::overwrite_existing);
  w1_pc_.start(to_cloud_1_->url(), "-again");
  ASSERT_TRUE(w1_pc_.ready()) << w1_pc_.output();
  for (int i = 0; i < 500; ++i) pc_value("select pg_catalog.pg_current_xact_id()");
  ASSERT_EQ(pc_value(kVisit, "76000001", clinic(), "SU-1", "Original"), "<no row>");
  ASSERT_TRUE(eventually([&] {
    return at_cloud("76000001") && pc_value("select count(*) from public.zizo_sync_log where origin is null") == "0";
  })) << w1_pc_.output();
  to_cloud_2_ = std::make_unique<ReplyProxy>(cloud_->port());
  w2_pc_.start(to_cloud_2_->url(), "-clone");
  ASSERT_TRUE(w2_pc_.ready()) << w2_pc_.output();

  ASSERT_TRUE(refused_by_the_cloud(w1_pc_)) << w1_pc_.output() << w2_pc_.output();
  EXPECT_TRUE(reaches_the_cloud_or_refused(w1_pc_, "76000002")) << "the original takes no desk work";
  stands_by_saying_why(w1_pc_);

  EXPECT_TRUE(eventually([&] { return w2_pc_.file("role.txt") == "serving"; })) << w2_pc_.output();
  EXPECT_EQ(reaches_the_cloud_or_refused(w2_pc_, "76000003"), false) << w2_pc_.output();
}

}  // namespace
}  // namespace zizo::workstation::sync_test
