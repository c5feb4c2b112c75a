// The relay hook is the process's one way to mail from a workstation: set
// once, kept for good, and a mail sent before it exists is dropped aloud.
// The hook is the process's own, so this is the only test that installs one.

#include "zizo/server/auth/mail_relay.hpp"
#include "zizo/testing/log_capture.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zizo::server::auth {
namespace {

namespace mail = api::sync::mail;

TEST(MailRelay, DropsMailUntilAHookIsSetThenKeepsTheFirstHook) {
  for (api::sync::MailJob job :
       {api::sync::MailJob(mail::Recovery{"a@b.ng"}), api::sync::MailJob(mail::Code{"a@b.ng", "123456"})}) {
    testing::LogCapture log;
    relay_mail(std::move(job));
    EXPECT_EQ(log.text(), "warning zizo_server::auth::mail: mail relay not set: one email not sent\n");
  }
  auto first = std::make_shared<std::vector<std::string>>();
  auto second = std::make_shared<std::vector<std::string>>();
  auto kind_and_email = [](const api::sync::MailJob& job) {
    if (const auto* code = std::get_if<mail::Code>(&job)) return "code " + code->email;
    if (const auto* recovery = std::get_if<mail::Recovery>(&job)) return "recovery " + recovery->email;
    return std::string("other");
  };
  set_mail_relay([first, kind_and_email](api::sync::MailJob job) { first->push_back(kind_and_email(job)); });
  set_mail_relay([second, kind_and_email](api::sync::MailJob job) {
    ADD_FAILURE() << "a second hook is ignored";
    second->push_back(kind_and_email(job));
  });
  testing::LogCapture log;
  relay_mail(mail::Recovery{"c@d.ng"});
  relay_mail(mail::Code{"e@f.ng", "123456"});
  relay_mail(mail::Recovery{"g@h.ng"});
  EXPECT_EQ(*first, (std::vector<std::string>{"recovery c@d.ng", "code e@f.ng", "recovery g@h.ng"}));
  EXPECT_TRUE(second->empty());
  EXPECT_EQ(log.text(), "");
}

}  // namespace
}  // namespace zizo::server::auth
