// A program's mailer: a workstation's hands every job to its relay, and one
// without a way to the cloud drops each aloud; the cloud's posts mails itself.

#include "zizo/server/mailer.hpp"
#include "zizo/server/state.hpp"
#include "zizo/testing/log_capture.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zizo::server {
namespace {

namespace mail = api::sync::mail;

TEST(Mailer, ARelayingMailerHandsEveryJobToItsRelayOrDropsItAloud) {
  for (api::sync::MailJob job :
       {api::sync::MailJob(mail::Recovery{"a@b.ng"}), api::sync::MailJob(mail::Code{"a@b.ng", "123456"})}) {
    testing::LogCapture log;
    Mailer::relaying({})->relay(std::move(job));
    EXPECT_EQ(log.text(), "warning zizo_server::auth::mail: mail relay not set: one email not sent\n");
  }
  auto relayed = std::make_shared<std::vector<std::string>>();
  auto kind_and_email = [](const api::sync::MailJob& job) {
    if (const auto* code = std::get_if<mail::Code>(&job)) return "code " + code->email;
    if (const auto* recovery = std::get_if<mail::Recovery>(&job)) return "recovery " + recovery->email;
    return std::string("other");
  };
  auto mailer =
      Mailer::relaying([relayed, kind_and_email](api::sync::MailJob job) { relayed->push_back(kind_and_email(job)); });
  EXPECT_TRUE(mailer->relays());
  testing::LogCapture log;
  mailer->relay(mail::Recovery{"c@d.ng"});
  mailer->relay(mail::Code{"e@f.ng", "123456"});
  mailer->relay(mail::Recovery{"g@h.ng"});
  EXPECT_EQ(*relayed, (std::vector<std::string>{"recovery c@d.ng", "code e@f.ng", "recovery g@h.ng"}));
  EXPECT_EQ(log.text(), "");
}

TEST(Mailer, AStateWithoutAMailerDropsEveryMailAloud) {
  AppState state;
  EXPECT_TRUE(state.mailer->relays());
  testing::LogCapture log;
  state.mailer->relay(mail::Recovery{"a@b.ng"});
  EXPECT_EQ(log.text(), "warning zizo_server::auth::mail: mail relay not set: one email not sent\n");
}

}  // namespace
}  // namespace zizo::server
