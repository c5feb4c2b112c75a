// Password recovery (POST /recover and recovery_mail) over loopback HTTP with a
// fake e-mail API, and the cloud's check of a relayed mail's address.

#include "auth_server.hpp"
#include "outbox_drained.hpp"
#include "zizo/server/auth/mail.hpp"
#include "zizo/server/auth/mail_relay.hpp"
#include "zizo/server/auth/recovery.hpp"
#include "zizo/testing/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zizo::server::auth {
namespace {

using namespace test_support;
using ::testing::EndsWith;
using ::testing::StartsWith;

class Recovery : public ::testing::Test {
 protected:
  Answer recover(std::string_view email, std::string query = {}) {
    return cloud_.post("/auth/v1/recover" + query,
                       api::json::to_json(api::json::Value(api::json::Object{{"email", email}})));
  }
  std::string recovery_codes(const std::string& user) {
    return value("select count(*) from auth.zizo_codes where user_id = $1 and kind = 'recovery'", db::uuid(user));
  }

  std::unique_ptr<testing::HttpFake> api_ = mail_api();
  AuthServer cloud_{false, api_->url("")};
};

TEST_F(Recovery, EveryAddressGetsTheSameAnswerAndOnlyAccountsAMail) {
  auto id = cloud_.account("ada@recover.test", "right horse");
  for (auto email : {"nobody@recover.test", "Ada@Recover.test"}) {
    auto answer = recover(email);
    EXPECT_EQ(answer.status, 200) << email;
    EXPECT_EQ(answer.body, "{}") << email;
  }
  auto mail = sent_mail(*api_, 0);
  EXPECT_EQ(mail.to, "ada@recover.test") << "the account's address, not the text typed";
  EXPECT_EQ(mail.subject, "Reset your Ostrel password");
  EXPECT_THAT(mail.html, ::testing::HasSubstr(">Choose a new password</a>. The link works for one hour, once.</p>"));
  EXPECT_THAT(mail.link, StartsWith(std::string(kPublicUrl) + "/auth/v1/verify?token="));
  EXPECT_THAT(mail.link, EndsWith("&type=recovery&redirect_to=https%3A%2F%2Ffront-desk.local%3A3443%2F"));
  EXPECT_EQ(recovery_codes(id), "1");
  ASSERT_TRUE(outbox_drained(*cloud_.state().mail_outbox));
  EXPECT_EQ(api_->requests().size(), 1u);

  for (auto body : {"{}", R"({"email":""})", R"({"email":1})", "[]"}) {
    auto refused = cloud_.post("/auth/v1/recover", body);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(refused.body, R"({"code":400,"error_code":"validation_failed","msg":"Email is required"})") << body;
  }
}

TEST_F(Recovery, TheLinkSignsInOnceWithRecoveryAndEndsTheOtherSessions) {
  cloud_.account("bea@recover.test", "right horse");
  auto earlier = session_of(cloud_.sign_in("bea@recover.test", "right horse"));
  recover("bea@recover.test");
  auto mail = sent_mail(*api_, 0);
  auto answer = cloud_.get(mail.link_target);
  EXPECT_EQ(answer.status, 303);
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(answer.location, parts,
                               std::regex(R"(https://front-desk\.local:3443/#access_token=([^&]+)&.*&type=recovery)")))
      << answer.location;
  auto claims = claims_of(parts[1].str());
  EXPECT_EQ(api::json::to_json(at(claims, "amr")),
            R"([{"method":"recovery","timestamp":)" + api::json::to_json(at(claims, "iat")) + "}]");
  EXPECT_EQ(cloud_.refresh(earlier.refresh_token).status, 400) << "the other session ended";
  EXPECT_THAT(cloud_.get(mail.link_target).location,
              EndsWith("#error=access_denied&error_code=otp_expired"
                       "&error_description=Email+link+is+invalid+or+has+expired"));
}

TEST_F(Recovery, TheRedirectComesFromEitherParameter) {
  cloud_.account("cy@recover.test", "right horse");
  const std::string kDesk = "https%3A%2F%2Flocalhost%3A3443%2Fdesk";
  const std::pair<std::string, std::string> cases[] = {
      {"?redirectTo=https://localhost:3443/desk", kDesk},
      {"?redirect_to=https://localhost:3443/desk&redirectTo=https://localhost:3443/other", kDesk},
      {"?redirectTo=https://evil.example/", "https%3A%2F%2Ffront-desk.local%3A3443%2F"},
      {"", "https%3A%2F%2Ffront-desk.local%3A3443%2F"},
  };
  std::size_t mails = 0;
  for (const auto& [query, redirect] : cases) {
    EXPECT_EQ(recover("cy@recover.test", query).status, 200);
    EXPECT_THAT(sent_mail(*api_, mails++).link, EndsWith("&redirect_to=" + redirect)) << query;
  }
}

TEST_F(Recovery, AHeldAddressIsAnsweredAsIfMailed) {
  auto id = cloud_.account("dee@recover.test", "right horse");
  for (int mail = 0; mail < 10; ++mail) EXPECT_EQ(recover("dee@recover.test").status, 200);
  ASSERT_TRUE(api_->wait_for(10));
  testing::LogCapture log;
  auto held = recover(" DEE@recover.test");
  EXPECT_EQ(held.status, 200);
  EXPECT_EQ(held.body, "{}");
  EXPECT_TRUE(log.has("mail held: too many emails to one address"));
  EXPECT_EQ(recovery_codes(id), "10");
  ASSERT_TRUE(outbox_drained(*cloud_.state().mail_outbox));
  EXPECT_EQ(api_->requests().size(), 10u);
}

// The database finds "fin@" for a typed capital I with a dot: the reset goes
// to the account's address and both spellings count against one hold.
TEST_F(Recovery, TheResetGoesToTheAccountsOwnAddressAndCountsThere) {
  auto id = cloud_.account("fin@recover.test", "right horse");
  const std::string typed = "F\xC4\xB0N@recover.test";
  for (int mail = 0; mail < 10; ++mail) EXPECT_EQ(recover(mail % 2 ? typed : "fin@recover.test").status, 200);
  ASSERT_TRUE(api_->wait_for(10));
  for (std::size_t mail = 0; mail < 10; ++mail) EXPECT_EQ(sent_mail(*api_, mail).to, "fin@recover.test") << mail;
  testing::LogCapture log;
  EXPECT_EQ(recover(typed).status, 200);
  EXPECT_TRUE(log.has("mail held: too many emails to one address"));
  EXPECT_EQ(recovery_codes(id), "10");
}

TEST_F(Recovery, RecoveryMailLeadsToTheUpdatePasswordPage) {
  auto id = cloud_.account("eve@recover.test", "right horse");
  auto made = recovery_mail(cloud_.state(), "Eve@Recover.test");
  ASSERT_TRUE(made.has_value()) << made.error().message;
  EXPECT_TRUE(*made);
  auto mail = sent_mail(*api_, 0);
  EXPECT_EQ(mail.to, "eve@recover.test");
  EXPECT_THAT(mail.link, EndsWith("&type=recovery&redirect_to=https%3A%2F%2Ffront-desk.local%3A3443%2Fupdate-password"))
      << "one / before update-password, though the public address ends with one";
  EXPECT_EQ(recovery_codes(id), "1");
  EXPECT_THAT(cloud_.get(mail.link_target).location,
              StartsWith("https://front-desk.local:3443/update-password#access_token="));

  auto unknown = recovery_mail(cloud_.state(), "nobody@recover.test");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_FALSE(*unknown);
}

TEST(RecoveryOnAWorkstation, TheRequestIsRelayedWithoutTheDatabase) {
  auto api = mail_api();
  AuthServer workstation(true, api->url(""));
  auto id = workstation.account("fay@recover.test", "right horse");
  testing::LogCapture log;
  auto answer = workstation.post("/auth/v1/recover", R"({"email":"fay@recover.test"})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "{}");
  EXPECT_EQ(log.text(), "warning zizo_server::auth::mail: mail relay not set: one email not sent\n");
  EXPECT_EQ(value("select count(*) from auth.zizo_codes where user_id = $1", db::uuid(id)), "0");
}

TEST(RelayedMail, TheCloudAsksWhetherTheAddressIsOfTheClinic) {
  AuthServer cloud(false);
  auto clinic = value("insert into public.organizations (name, slug) values ('Relay Lab', 'relay-lab') returning id");
  auto other = value("insert into public.organizations (name, slug) values ('Other Lab', 'other-lab') returning id");
  auto id = cloud.account("gil@relay.test", "right horse");
  value("insert into public.profiles (id, organization_id, role, full_name) values ($1, $2, 'reception', 'Gil')",
        db::uuid(id), db::uuid(clinic));
  auto tx = begin_service(*cloud.state().pool).value();
  const std::tuple<std::string, std::string, bool> cases[] = {
      {" GIL@relay.test\n", clinic, true},
      {"gil@relay.test", other, false},
      {"nobody@relay.test", clinic, false},
  };
  for (const auto& [address, org, expected] : cases) {
    auto found = account_in_clinic(tx, address, org);
    ASSERT_TRUE(found.has_value()) << found.error().message;
    EXPECT_EQ(*found, expected) << address;
  }
  // Other tests of this database count its clinics.
  value("delete from public.profiles where id = $1", db::uuid(id));
  value("delete from public.organizations where id in ($1, $2)", db::uuid(clinic), db::uuid(other));
}

}  // namespace
}  // namespace zizo::server::auth
