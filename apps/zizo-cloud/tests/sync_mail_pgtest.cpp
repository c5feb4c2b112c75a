// The mail a workstation relays through the real zizo-cloud, with a fake
// of the e-mail service's API.

#include "sync_fixture.hpp"
#include "zizo/testing/http_fake.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <fstream>
#include <sstream>

namespace zizo::cloud::test {
namespace {

using ::testing::HasSubstr;

// Posts mail jobs to /sync/v1/mail as a paired workstation and checks the reply, the rows recorded
// and what reaches a fake mail API. SyncCloud signs up the clinic first; SetUp then restarts the
// cloud over the same secrets file with a mail key and the fake's address. Each test pairs a
// workstation before anything else, since pairing gives the clinic its token and the ids its
// visits are inserted under. The tests cover refusals across clinics, codes and reports that are
// sent, and a repeated invitation.
class SyncMail : public SyncCloud {
 protected:
  // The cloud started again with a mail key and the fake as the service.
  void SetUp() override {
    SyncCloud::SetUp();
    // The running process is let go before its secrets file is rewritten, so the new key is read
    // by the cloud started below.
    cloud_.reset();
    auto path = root() / "secrets.json";
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    // The key is added to the secrets already there, not written in their place: paired() still
    // presents admin_token_, which was issued before the restart.
    auto secrets = boost::json::parse(text.str()).as_object();
    secrets["brevo_key"] = "test-key";
    std::ofstream(path, std::ios::trunc) << boost::json::serialize(secrets);
    cloud_ = copy("cloud", {{"OSTREL_MAIL_API_URL", api_.url("")}});
    ASSERT_TRUE(cloud_->healthy()) << cloud_->process().errors();
  }

  http::Response mail(const Workstation& ws, const std::string& job) { return send(ws, "/mail", job); }

  // Built with the fixture, before SetUp runs, so its address is known when the cloud is started
  // again.
  testing::HttpFake api_{"POST", "/v3/smtp/email", 201, R"({"messageId":"<1@fake>"})"};
};

TEST_F(SyncMail, MailsOnlyForTheCallingClinic) {
  auto ws = paired("Front desk");
  auto other = cloud_->send(json_post(
      "/auth/v1/workspace", R"({"organization":{"name":"Other Lab","slug":"other-lab"},)"
                            R"("admin":{"full_name":"C D","email":"admin@other.ng","password":"long-enough"}})"));
  // The address must be a real account of another clinic; otherwise the refusals below would only
  // show that an unknown address is refused.
  ASSERT_EQ(other.status, 200) << other.body;

  struct Case {
    std::string job;
    int status;
    std::string body;
  };
  // A recovery for the other clinic's account is answered 200 with sent false, where the two code
  // jobs are refused with 422.
  const Case cases[] = {
      {R"({"kind":"code","email":"admin@other.ng","code":"123456"})", 422,
       sync_error("ZIZO-SYNC-422", "That address is not an account of this clinic.")},
      {R"({"kind":"recovery","email":"admin@other.ng"})", 200, R"({"sent":false})"},
      {R"({"kind":"report","visit_id":424242})", 409, sync_error("ZIZO-SYNC-409", "The visit is not on the cloud yet")},
      {R"({"kind":"portal_code","email":"admin@other.ng","code":"654321"})", 422,
       sync_error("ZIZO-SYNC-422", "That address is not on a visit of this clinic.")},
  };
  for (const auto& c : cases) {
    auto reply = mail(ws, c.job);
    EXPECT_EQ(reply.status, c.status) << c.job;
    EXPECT_EQ(reply.body, c.body) << c.job;
  }
  // A visit without an address is not mailed either.
  run("insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
      " net_amount, total_amount, paid_amount, payment_status) values (424242, '" +
      ws.organization_id + "', 'S-1', 'Ada', 'Obi', '30', 'F', '0803', 0, 0, 0, 'paid')");
  // The visit now exists, so this 409 comes from its missing address and not from an unknown id as
  // in the table above.
  EXPECT_EQ(mail(ws, R"({"kind":"report","visit_id":424242})").status, 409);
  EXPECT_TRUE(api_.requests().empty()) << "nothing refused was mailed";
}

TEST_F(SyncMail, SendsTheCodesOnceCommitted) {
  auto ws = paired("Front desk");
  run("insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone,"
      " net_amount, total_amount, paid_amount, payment_status, email) values (525252, '" +
      ws.organization_id + "', 'S-2', 'Ada', 'Obi', '30', 'F', '0803', 0, 0, 0, 'paid', 'ada@patient.ng')");

  auto code = mail(ws, R"({"kind":"code","email":" ADMIN@sync.ng ","code":"112233"})");
  EXPECT_EQ(code.status, 200) << code.body;
  EXPECT_EQ(code.body, R"({"sent":true})");
  auto portal = mail(ws, R"({"kind":"portal_code","email":" Ada@Patient.ng","code":"445566"})");
  EXPECT_EQ(portal.status, 200) << portal.body;
  auto report = mail(ws, R"({"kind":"report","visit_id":525252})");
  EXPECT_EQ(report.status, 200) << report.body;

  // One mail for each of the three jobs. Their bodies are joined, so the checks below don't depend
  // on the order they arrive in.
  ASSERT_TRUE(api_.wait_for(3));
  std::string bodies;
  for (const auto& request : api_.requests()) {
    bodies += request.body;
    if (request.body.find("112233") != std::string::npos) {
      EXPECT_THAT(request.body, HasSubstr(R"("to":[{"email":"admin@sync.ng"}])")) << "the account's own address";
    }
  }
  EXPECT_THAT(bodies, HasSubstr("112233"));
  EXPECT_THAT(bodies, HasSubstr("445566"));
  EXPECT_THAT(bodies, HasSubstr("ada@patient.ng"));
  EXPECT_THAT(bodies, HasSubstr("/portal/r/"));
  EXPECT_EQ(count("public.whatsapp_links where kind = 'report' and subject_id::text = '525252'"), "1");
}

TEST_F(SyncMail, AnInvitationPostedTwiceIsRecordedOnce) {
  auto ws = paired("Front desk");
  auto job = R"({"kind":"invite","id":"3f0e7d4c-0000-4000-8000-000000000001","email":"new@sync.ng",)"
             R"("role":"lab","token":"tok-1"})";
  for (int time = 0; time < 2; ++time) {
    auto reply = mail(ws, job);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, R"({"sent":true})");
  }
  // The repeated id leaves one row, yet both posts answer sent and both are mailed, hence the wait
  // for two requests.
  EXPECT_EQ(count("public.invitations where id = '3f0e7d4c-0000-4000-8000-000000000001'"), "1");
  ASSERT_TRUE(api_.wait_for(2));
  EXPECT_THAT(api_.requests().front().body, HasSubstr("/invite/tok-1"));

  auto bad_role = mail(ws, R"({"kind":"invite","id":"3f0e7d4c-0000-4000-8000-000000000002","email":"x@sync.ng",)"
                           R"("role":"owner","token":"tok-2"})");
  EXPECT_EQ(bad_role.body, sync_error("ZIZO-SYNC-422", "The invitation could not be recorded."));
}

}  // namespace
}  // namespace zizo::cloud::test
