// The service's mails, links and redirects, the mail hold, sending to a fake
// e-mail API on loopback and the outbox's bound.

#include "zizo/server/auth/mail.hpp"
#include "zizo/api/json/document.hpp"
#include "zizo/server/auth/codes.hpp"
#include "zizo/server/auth/redirect.hpp"
#include "zizo/testing/eventually.hpp"
#include "zizo/testing/http_fake.hpp"
#include "zizo/testing/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <regex>

namespace zizo::server::auth {
namespace {

using namespace std::chrono_literals;
using zizo::testing::eventually;

constexpr std::string_view kFrameStart =
    R"(<div style="font-family:Arial,sans-serif;max-width:480px;margin:auto;color:#1f2933">)";
constexpr std::string_view kFrameEnd =
    R"(<p style="color:#7b8794;font-size:12px">Ostrel Zizo. If you did not ask for this, ignore this email.</p></div>)";
constexpr std::string_view kBigCode = R"(<p style="font-size:28px;letter-spacing:6px;font-family:monospace">)";

TEST(AuthMail, TheMailsAreWrittenExactly) {
  auto link = sign_in_link_mail("Ada@Clinic.test", "042917", "https://x.test/v?a=1&b=2");
  EXPECT_EQ(link.to, "Ada@Clinic.test");
  EXPECT_EQ(link.subject, "Your Ostrel sign-in code");
  EXPECT_EQ(link.html, std::string(kFrameStart) + R"(<h2 style="font-weight:500">Your sign-in code</h2>)" +
                           std::string(kBigCode) +
                           R"(042917</p><p>It works for 10 minutes. Or <a href="https://x.test/v?a=1&b=2">sign in )"
                           R"(with this link</a>.</p>)" +
                           std::string(kFrameEnd));

  auto code = sign_in_code_mail("ada@clinic.test", "000001");
  EXPECT_EQ(code.subject, "Your Ostrel sign-in code");
  EXPECT_EQ(code.html, std::string(kFrameStart) + R"(<h2 style="font-weight:500">Your sign-in code</h2>)" +
                           std::string(kBigCode) + "000001</p>" + std::string(17, ' ') +
                           "<p>It works for 10 minutes.</p>" + std::string(kFrameEnd));

  auto reset = password_reset_mail("ada@clinic.test", "https://x.test/r");
  EXPECT_EQ(reset.subject, "Reset your Ostrel password");
  EXPECT_EQ(reset.html, std::string(kFrameStart) + R"(<h2 style="font-weight:500">Reset your password</h2>)" +
                            R"(<p><a href="https://x.test/r">Choose a new password</a>. The link works for one )"
                            R"(hour, once.</p>)" +
                            std::string(kFrameEnd));
}

TEST(AuthMail, VerifyLinksEncodeTheRedirectAlone) {
  struct Case {
    std::string_view public_url, token, type, redirect, link;
  };
  const Case cases[] = {
      {"https://a.test:3443", "tok", "magiclink", "https://a.test:3443",
       "https://a.test:3443/auth/v1/verify?token=tok&type=magiclink&redirect_to=https%3A%2F%2Fa.test%3A3443"},
      {"https://a.test:3443//", "t&k", "re covery", "https://a.test/x?y=1&z=#f é-_.~",
       "https://a.test:3443/auth/v1/verify?token=t&k&type=re covery&redirect_to="
       "https%3A%2F%2Fa.test%2Fx%3Fy%3D1%26z%3D%23f%20%C3%A9-_.~"},
      {"https://a.test", "tok", "recovery", "", "https://a.test/auth/v1/verify?token=tok&type=recovery&redirect_to="},
  };
  for (const auto& c : cases) EXPECT_EQ(verify_link(c.public_url, c.token, c.type, c.redirect), c.link) << c.redirect;
}

TEST(AuthMail, RedirectsMustLieUnderAnAllowedAddress) {
  Service service{
      .public_url = "https://front-desk.local:3443/",
      .redirect_urls = {"https://front-desk.local:3443", "https://localhost:3443", "https://portal.example/app/"}};
  const std::string kPublic = "https://front-desk.local:3443/";
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {std::nullopt, false},
      {"", false},
      {"https://localhost:3443", true},
      {"https://localhost:3443/", true},
      {"https://localhost:3443/visits/7?tab=bill#top", true},
      {"HTTPS://LocalHost:3443/x", true},
      {"https://front-desk.local:3443/update-password", true},
      {"https://portal.example/app", true},
      {"https://portal.example:443/app/results", true},
      {"https://portal.example/apple", false},
      {"https://portal.example/", false},
      {"https://localhost:3443@evil.example/", false},
      {"https://user@localhost:3443/", false},
      {"https://localhost:3443.evil.example/", false},
      {"https://localhost:34431/", false},
      {"https://localhost:3443:1/", false},
      {"http://localhost:3443/", false},
      {"https://localhost/", false},
      {"https://localhost:3443\\@evil.example/", false},
      {"//localhost:3443/", false},
      {" https://localhost:3443/", false},
      {"https://localhost:3443/a b", false},
      {"https://localhost:3443/../evil", false},
      {"https://localhost:3443/x/%2E%2e/evil", false},
      {"javascript:alert(1)//https://localhost:3443", false},
      {"https://[::1]:3443/", false},
  };
  for (const auto& [requested, allowed] : cases) {
    std::string expected = allowed ? std::string(*requested) : kPublic;
    EXPECT_EQ(pick_redirect(service, requested), expected) << requested.value_or("(none)");
  }
}

TEST(AuthMail, TheHoldLetsTenMailsToAnAddressThrough) {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  AttemptLimiter attempts([&] { return now; });
  for (int mail = 0; mail < 10; ++mail)
    EXPECT_TRUE(mail_hold(attempts, mail % 2 ? " Ada@Clinic.TEST " : "ada@clinic.test")) << mail;
  testing::LogCapture log;
  EXPECT_FALSE(mail_hold(attempts, "ADA@clinic.test"));
  EXPECT_FALSE(mail_hold(attempts, "ada@clinic.test\t"));
  EXPECT_EQ(log.text(),
            "warning zizo_server::auth::mail: mail held: too many emails to one address\n"
            "warning zizo_server::auth::mail: mail held: too many emails to one address\n");
  EXPECT_TRUE(mail_hold(attempts, "bea@clinic.test"));
  // Held mails were not counted: the first ten leave the window together.
  now += 600s;
  EXPECT_TRUE(mail_hold(attempts, "ada@clinic.test"));
}

TEST(AuthMail, SendingPostsTheMailToTheApiWithItsKey) {
  testing::HttpFake api("POST", "/v3/smtp/email", 201, R"({"messageId":"<1@fake>"})");
  MailSettings settings{api.url("/"), "key-123", "no-reply@mail.ostrel.test", "Ostrel"};
  testing::LogCapture log;
  {
    MailOutbox outbox;
    send_mail(outbox, settings, Mail{"ada@clinic.test", "Hello \"you\"", "<p>Hi</p>"});
    ASSERT_TRUE(api.wait_for(1));
  }  // the outbox waits for its job to end
  auto sent = api.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v3/smtp/email") << "the base address's trailing / is dropped";
  EXPECT_EQ(sent.header("api-key"), "key-123");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_EQ(sent.header("accept"), "application/json");
  EXPECT_EQ(sent.body,
            R"({"sender":{"email":"no-reply@mail.ostrel.test","name":"Ostrel"},"to":[{"email":"ada@clinic.test"}],)"
            R"("subject":"Hello \"you\"","htmlContent":"<p>Hi</p>"})");
  EXPECT_EQ(log.text(), "") << "a mail taken is silent";
}

TEST(AuthMail, FailuresToSendAreOnlyLogged) {
  testing::HttpFake refusing("POST", "/v3/smtp/email", 401, R"({"code":"unauthorized"})");
  struct Case {
    std::optional<std::string> key;
    std::string api_url;
    std::string log_start;
  };
  const Case cases[] = {
      {std::nullopt, refusing.url(""),
       "warning zizo_server::auth::mail: mail off (no BREVO_API_KEY): one email not sent\n"},
      {"key", refusing.url(""), "error zizo_server::auth::mail: Brevo refused an email: 401\n"},
      {"key", "http://127.0.0.1:1", "error zizo_server::auth::mail: Brevo could not be reached: "},
  };
  for (const auto& c : cases) {
    testing::LogCapture log;
    {
      MailOutbox outbox;
      send_mail(outbox, MailSettings{c.api_url, c.key, "from@x.test", "Ostrel"}, Mail{"a@b.ng", "s", "h"});
      EXPECT_TRUE(eventually([&] { return !log.text().empty(); })) << c.log_start;
    }
    EXPECT_THAT(log.text(), ::testing::StartsWith(c.log_start));
    EXPECT_EQ(log.count("\n"), 1) << log.text();
  }
  EXPECT_EQ(refusing.requests().size(), 1u) << "without a key nothing is posted";
}

TEST(AuthMail, TheOutboxHoldsABoundedNumberOfJobs) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0};
  {
    MailOutbox outbox;
    for (std::size_t job = 0; job < MailOutbox::kMaxJobs; ++job)
      EXPECT_TRUE(outbox.post([&, released] {
        released.wait();
        ++ran;
      })) << job;
    EXPECT_FALSE(outbox.post([&] { ++ran; })) << "one job too many is dropped";
    release.set_value();
    EXPECT_TRUE(eventually([&] { return ran == static_cast<int>(MailOutbox::kMaxJobs); }));
    EXPECT_TRUE(outbox.post([&] { ++ran; })) << "room again once the jobs ran";
    EXPECT_TRUE(eventually([&] { return ran == static_cast<int>(MailOutbox::kMaxJobs) + 1; }));
  }
}

TEST(AuthMail, SignInCodesAreSixDigitsTiedToTheAddress) {
  std::regex six_digits("[0-9]{6}");
  for (int draw = 0; draw < 50; ++draw) EXPECT_TRUE(std::regex_match(new_sign_in_code(), six_digits));
  EXPECT_EQ(sign_in_code_text("ÀDA@Clinic.test ", "012345"), "àda@clinic.test :012345") << "lower-cased, not trimmed";
}

}  // namespace
}  // namespace zizo::server::auth
