// The relay hook is the process's one way to mail from a workstation: set
// once, kept for good, and a mail sent before it exists is dropped aloud.

#include "zizo/server/auth/mail_relay.hpp"
#include "zizo/testing/log_capture.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zizo::server::auth {
namespace {

namespace mail = api::sync::mail;

TEST(MailRelay, DropsMailUntilAHookIsSetThenKeepsTheFirstHook) {
  {
    testing::LogCapture log;
    relay_mail(mail::Recovery{"a@b.ng"});
    EXPECT_EQ(log.text(), "warning zizo_server::auth: mail relay not set: one email not sent\n");
  }
  std::vector<std::string> first, second;
  set_mail_relay([&](api::sync::MailJob job) { first.push_back(std::get<mail::Recovery>(job).email); });
  set_mail_relay([&](api::sync::MailJob job) { second.push_back(std::get<mail::Recovery>(job).email); });
  testing::LogCapture log;
  relay_mail(mail::Recovery{"c@d.ng"});
  relay_mail(mail::Recovery{"e@f.ng"});
  EXPECT_EQ(first, (std::vector<std::string>{"c@d.ng", "e@f.ng"}));
  EXPECT_TRUE(second.empty());
  EXPECT_EQ(log.text(), "");
}

}  // namespace
}  // namespace zizo::server::auth
