// A real PC the real cloud takes nothing from: a copy of its database the
// cloud took another in place of (a data folder put back twice), a clone of
// its disk started beside the PC that serves, or a PC whose pairing the cloud
// ended. What its desks save there would never reach the cloud, so the PC
// tells them why instead of taking it, and leaves serving to the PC the cloud
// takes; the road its sentence names leaves that PC whole. The road an image
// of a PC takes while the PC is off leaves the PC paired.

#include "one_station.hpp"
#include "zizo/testing/json_member.hpp"

#include <gmock/gmock.h>

namespace zizo::workstation::sync_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using zizo::testing::eventually;
using zizo::testing::text_member;

// What the cloud's sentence says, wherever the PC shows it.
constexpr std::string_view kStaysHere = "reaches neither the cloud nor the clinic's other PCs";
// What a PC whose pairing the cloud ended says.
constexpr std::string_view kEnded = "no longer takes this PC as the clinic's workstation";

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
  bool reaches_the_cloud_or_refused(Station& pc, std::string_view id, std::string_view says = kStaysHere) {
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
    EXPECT_THAT(answer.body, HasSubstr(says));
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
  void stands_by_saying_why(Station& pc, std::string_view member = "superseded", std::string_view says = kStaysHere) {
    std::string status;
    EXPECT_TRUE(eventually([&] {
      status = status_of(pc);
      return status.find(R"("role":"standby")") != std::string::npos;
    })) << status;
    EXPECT_THAT(status, HasSubstr(fmt::format(R"("{}":")", member)));
    EXPECT_THAT(status, HasSubstr(says));
    EXPECT_EQ(pc.file("role.txt"), "standby");
    auto health = pc.call("GET", "/health", "");
    EXPECT_TRUE(eventually([&] { return (health = pc.call("GET", "/health", "")).has_value(); }));
    ASSERT_TRUE(health) << health.error();
    EXPECT_EQ(health->status, 503);
    EXPECT_THAT(health->body, HasSubstr(says));
  }

  // W1 stopped and its disk copied to W2: its data folder, its keychain and
  // the desks that know it.
  void copied_while_w1_is_off() {
    stop(w1_pc_);
    copy_folder(w1_pc_.data(), w2_pc_.data());
    fs::copy_file(w1_pc_.home() / "secrets.json", w2_pc_.home() / "secrets.json", fs::copy_options::overwrite_existing);
    w2_pc_.use_desk_of(w1_pc_);
  }

  // W1's disk cloned to W2 while W1 was off; W1 started again, registers
  // `visit` and pushes it, then the clone starts on another machine while W1
  // serves and syncs: the cloud refuses the clone and goes on taking W1.
  void cloned_beside_the_serving_pc(std::string_view visit) {
    serving();
    if (HasFatalFailure()) return;
    copied_while_w1_is_off();
    w1_pc_.start(to_cloud_1_->url(), "-again");
    ASSERT_TRUE(w1_pc_.ready()) << w1_pc_.output();
    for (int i = 0; i < 500; ++i) pc_value("select pg_catalog.pg_current_xact_id()");
    ASSERT_EQ(pc_value(kVisit, std::string(visit), clinic(), "SU-1", "Original"), "<no row>");
    ASSERT_TRUE(eventually([&] {
      return at_cloud(visit) && pc_value("select count(*) from public.zizo_sync_log where origin is null") == "0";
    })) << w1_pc_.output();
    to_cloud_2_ = std::make_unique<ReplyProxy>(cloud_->port());
    w2_pc_.start(to_cloud_2_->url(), "-clone");
    ASSERT_TRUE(w2_pc_.ready()) << w2_pc_.output();
    ASSERT_TRUE(refused_by_the_cloud(w2_pc_)) << w1_pc_.output() << w2_pc_.output();
  }

  // The clinic's workstation rows the cloud still lets sync.
  std::string paired_at_cloud() {
    return cloud_value(
        "select count(*) from public.zizo_workstations where organization_id = $1::uuid"
        " and revoked_at is null",
        clinic());
  }

  // The patients rows of a backup, as the page that made it says to open it:
  // the program's open-backup on the PC, then PostgreSQL's own restore.
  std::string patients_in_backup(Station& pc, const std::string& backup) {
    auto out = pc.home() / "opened.dump";
    auto opened = platform::run({.argv = {ZIZO_WORKSTATION_BIN, "open-backup", backup, out.string()},
                                 .env = {{"HOME", pc.home().string()},
                                         {"OSTREL_WORKSTATION_DATA", pc.data().string()},
                                         {"OSTREL_WORKSTATION_SECRETS", (pc.home() / "secrets.json").string()},
                                         {"OSTREL_NO_INSTALL", "1"}},
                                 .separate_errors = true});
    if (!opened || !opened->ok()) return "<not opened: " + (opened ? opened->errors : opened.error()) + ">";
    auto rows = platform::run({.argv = {(zizo::testing::postgres_bin_dir() / "pg_restore").string(), "--data-only",
                                        "--table=patients", "--file=-", out.string()},
                               .separate_errors = true});
    if (!rows || !rows->ok()) return "<not restored: " + (rows ? rows->errors : rows.error()) + ">";
    return rows->output;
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

// A clone of the serving PC's disk started on another machine while that PC
// serves and syncs: the cloud keeps the serving PC, and the clone stands by,
// refuses its desks saying why, and still answers its administrator's pages.
TEST_F(Superseded, AClonedDiskStartedBesideTheServingPcStandsByAndLeavesItServing) {
  cloned_beside_the_serving_pc("76000001");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(reaches_the_cloud_or_refused(w2_pc_, "76000002")) << "the clone takes no desk work";
  stands_by_saying_why(w2_pc_);
  EXPECT_EQ(w2_pc_.get("/workstation/disconnect", "text/html").status, 200);

  EXPECT_EQ(w1_pc_.file("role.txt"), "serving") << w1_pc_.output();
  EXPECT_EQ(reaches_the_cloud_or_refused(w1_pc_, "76000003"), false) << w1_pc_.output();
  EXPECT_THAT(status_of(w1_pc_), Not(HasSubstr("cloud said 409"))) << "the serving PC was never refused";
  EXPECT_EQ(w1_pc_.count("workstation is now standby"), 0) << w1_pc_.output();
}

// The clone's administrator follows its sentence and disconnects it: the
// serving PC keeps the pairing both copies hold and goes on syncing both
// ways, and what was saved on the clone is in the backup its page names,
// opened as that page says.
TEST_F(Superseded, TheCloneDisconnectedAsItsSentenceSaysLeavesTheServingPcSyncingBothWays) {
  cloned_beside_the_serving_pc("77000001");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return status_of(w2_pc_).find(R"("superseded":")") != std::string::npos; }))
      << w2_pc_.output();
  auto clone_db = w2_pc_.database();
  ASSERT_EQ(value_on(*clone_db, kVisit, "77000002", clinic(), "SU-KEPT", "Kept"), "<no row>")
      << "saved on the clone since";

  auto page = w2_pc_.get("/workstation/disconnect", "text/html");
  EXPECT_THAT(page.body, HasSubstr("Ostrel is not told: the PC that serves the clinic stays paired."));
  EXPECT_THAT(page.body, HasSubstr((w2_pc_.data() / "backups").string()));
  auto done = w2_pc_.post_form("/workstation/disconnect", fmt::format("email={}&password={}&accept_loss=1",
                                                                      api::percent_encode(email_, "-._~"), password_));
  ASSERT_THAT(done.body, HasSubstr("<title>Disconnected")) << done.body;
  EXPECT_THAT(done.body, HasSubstr("Ostrel was not told, so the PC that serves the clinic stays paired."));
  const std::string kept = "A sealed backup was kept: ";
  auto at = done.body.find(kept);
  ASSERT_NE(at, std::string::npos) << done.body;
  auto backup = done.body.substr(at + kept.size());
  backup = backup.substr(0, backup.find(". It holds"));
  EXPECT_THAT(done.body, HasSubstr("zizo-workstation open-backup " + backup));

  EXPECT_EQ(paired_at_cloud(), "1") << w2_pc_.output();
  EXPECT_EQ(reaches_the_cloud_or_refused(w1_pc_, "77000003"), false) << w1_pc_.output();
  ASSERT_EQ(cloud_value(kVisit, "77000004", clinic(), "SU-4", "FromTheCloud"), "<no row>");
  EXPECT_TRUE(eventually([&] { return pc_value("select count(*) from public.patients where id = 77000004") == "1"; }))
      << w1_pc_.output();
  EXPECT_EQ(paired_at_cloud(), "1");
  EXPECT_THAT(status_of(w1_pc_), Not(HasSubstr("cloud said 409"))) << w1_pc_.output();

  EXPECT_THAT(patients_in_backup(w2_pc_, backup), HasSubstr("SU-KEPT"));
}

// The clinic's only PC switched off and its disk imaged; the image started on
// another machine serves and syncs (the PC is gone, as far as the cloud
// sees), then its administrator disconnects it on its own page, the ordinary
// way to make it a PC of its own: the image forgets the clinic alone, and the
// PC switched on again is paired and syncs both ways, what the image sent
// included.
TEST_F(Superseded, TheImageOfAPcThatWasOffDisconnectedOnItsPageLeavesThePcPairedAndSyncingBothWays) {
  serving();
  if (HasFatalFailure()) return;
  copied_while_w1_is_off();
  // Imaging a disk takes the PC off for longer than the lease's lapse.
  ASSERT_EQ(cloud_value("update public.zizo_workstations set copy_seen_at = now() - interval '10 minutes'"
                        " where organization_id = $1::uuid",
                        clinic()),
            "<no row>");

  to_cloud_2_ = std::make_unique<ReplyProxy>(cloud_->port());
  w2_pc_.start(to_cloud_2_->url(), "-image");
  ASSERT_TRUE(w2_pc_.ready()) << w2_pc_.output();
  EXPECT_EQ(reaches_the_cloud_or_refused(w2_pc_, "79000001"), false) << w2_pc_.output();
  http::Response page;
  ASSERT_TRUE(eventually([&] {
    page = w2_pc_.get("/workstation/disconnect", "text/html");
    return page.body.find("which may still share the pairing") != std::string::npos;
  })) << page.body;
  EXPECT_THAT(status_of(w2_pc_), HasSubstr("the pairing stays with the PC it was made on"));
  auto done = w2_pc_.post_form("/workstation/disconnect", fmt::format("email={}&password={}&accept_loss=1",
                                                                      api::percent_encode(email_, "-._~"), password_));
  ASSERT_THAT(done.body, HasSubstr("<title>Disconnected")) << done.body;
  EXPECT_THAT(done.body, HasSubstr("Ostrel keeps the pairing for the PC it was made on, which stays paired."));
  EXPECT_EQ(paired_at_cloud(), "1") << w2_pc_.output();

  w1_pc_.start(to_cloud_1_->url(), "-switched-on");
  ASSERT_TRUE(w1_pc_.ready()) << w1_pc_.output();
  EXPECT_TRUE(eventually([&] { return pc_value("select count(*) from public.patients where id = 79000001") == "1"; }))
      << w1_pc_.output();
  EXPECT_EQ(reaches_the_cloud_or_refused(w1_pc_, "79000002"), false) << w1_pc_.output();
  ASSERT_EQ(cloud_value(kVisit, "79000003", clinic(), "SU-3", "FromTheCloud"), "<no row>");
  EXPECT_TRUE(eventually([&] { return pc_value("select count(*) from public.patients where id = 79000003") == "1"; }))
      << w1_pc_.output();
  EXPECT_EQ(paired_at_cloud(), "1");
  EXPECT_TRUE(eventually([&] { return w1_pc_.file("role.txt") == "serving"; })) << w1_pc_.output();
}

// The cloud ends a serving PC's pairing (as the control centre does): its
// desks are refused with a sentence that says their work would reach no
// other PC, and so is /health, where the status page says it too; its
// disconnect page says the backup it makes is the one place that keeps that
// work.
TEST_F(Superseded, APcWhosePairingTheCloudEndedTellsItsDesksAndHealth) {
  serving();
  if (HasFatalFailure()) return;
  EXPECT_EQ(reaches_the_cloud_or_refused(w1_pc_, "78000001", kEnded), false) << w1_pc_.output();
  ASSERT_EQ(
      cloud_value("update public.zizo_workstations set revoked_at = now() where organization_id = $1::uuid", clinic()),
      "<no row>");
  ASSERT_TRUE(eventually([&] { return status_of(w1_pc_).find("cloud said 401") != std::string::npos; }))
      << w1_pc_.output();
  EXPECT_TRUE(reaches_the_cloud_or_refused(w1_pc_, "78000002", kEnded)) << "the desk is told, never answered done";
  stands_by_saying_why(w1_pc_, "revoked", kEnded);
  EXPECT_THAT(status_of(w1_pc_), HasSubstr(R"("paired":false)"));

  auto page = w1_pc_.get("/workstation/disconnect", "text/html");
  EXPECT_THAT(page.body, HasSubstr("Ostrel has already disconnected this PC from the clinic."));
  EXPECT_THAT(page.body, HasSubstr("the one place that keeps what was saved here since then"));
  EXPECT_THAT(page.body, HasSubstr((w1_pc_.data() / "backups").string()));
}

}  // namespace
}  // namespace zizo::workstation::sync_test
