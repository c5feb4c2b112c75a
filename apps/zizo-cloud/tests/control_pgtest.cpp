// The control centre on the real cloud: the first owner added from the command
// line, the reader's one refusal, sign-in with an authenticator code computed
// here from the enrolment link, the limits on wrong passwords and codes, and a
// batch's size.

#include "control_fixture.hpp"

namespace zizo::cloud::test {
namespace {

TEST_F(Control, RefusesWhatDoesNotReadAndAsksForASession) {
  for (const char* body : {R"({"call":"Me"})", R"(["me",1])", R"({"call":"me"} {})", ""}) {
    auto answer = call(body);
    EXPECT_EQ(answer.status, 422) << body;
    EXPECT_EQ(answer.body, R"({"code":"ControlRefused","detail":"That request was not understood."})") << body;
  }
  for (const char* body : {R"({"call":"me"})", R"(["batch",[["close_report","x"]]])"}) {
    auto answer = call(body, "not-a-session");
    EXPECT_EQ(answer.status, 401) << body;
    EXPECT_EQ(answer.body, R"({"code":"SignedOut","detail":null})") << body;
  }
}

TEST_F(Control, SignsInWithAnAuthenticatorCodeOnce) {
  auto first = sign_in();
  ASSERT_TRUE(std::regex_match(first.token, std::regex("[0-9a-f]{64}"))) << first.token;
  auto answer =
      call(R"({"call":"sign_in","email":"  OPS@Example.com ","password":")" + std::string(kOwnerPassword) + R"("})");
  auto parsed = api::json::parse(answer.body).value();
  auto enrol = parsed.find("enrol")->get_if<std::string>();
  ASSERT_NE(enrol, nullptr) << answer.body;
  EXPECT_TRUE(std::regex_match(*enrol, std::regex("otpauth://totp/Ostrel%20Zizo%20control:ops@example\\.com\\?secret="
                                                  "[A-Z2-7]{32}&issuer=Ostrel%20Zizo%20control&algorithm=SHA1&"
                                                  "digits=6&period=30")))
      << *enrol;
  EXPECT_EQ(value("select left(totp_secret, 5) from zizo_cc_staff where email = 'ops@example.com'"), "enc1:");

  // The newest link's secret is the one that counts.
  auto step = sign_in();
  ASSERT_EQ(step.secret.size(), 32u);
  const std::string code = totp(step.secret, step_now());
  auto me = call(R"({"call":"confirm","code":")" + spaced(code) + R"("})", step.token);
  ASSERT_EQ(me.status, 200) << me.body;
  const std::string id = value("select id from zizo_cc_staff where email = 'ops@example.com'");
  EXPECT_EQ(me.body, R"({"reply":"me","me":{"id":")" + id +
                         R"(","email":"ops@example.com","name":"Ops Owner","role":"owner"}})");
  EXPECT_EQ(call(R"({"call":"me"})", step.token).body, me.body);
  EXPECT_EQ(call(R"(["me"])", step.token).status, 200);

  // Confirmed: no link any more, and the same code does not confirm again.
  auto again = sign_in();
  EXPECT_TRUE(again.secret.empty());
  auto reused = call(R"({"call":"confirm","code":")" + code + R"("})", again.token);
  EXPECT_EQ(reused.status, 422);
  EXPECT_EQ(reused.body, R"({"code":"ControlCodeWrong","detail":null})");
  EXPECT_EQ(value("select count(*) from zizo_cc_audit where action = 'sign_in'"), "1");

  auto empty = call(R"({"call":"batch","calls":[]})", step.token);
  EXPECT_EQ(empty.status, 422);
  EXPECT_EQ(empty.body, R"({"code":"ControlRefused","detail":"Pick from 1 to 200 rows."})");
  auto nested = call(R"({"call":"batch","calls":[{"call":"batch","calls":[]}]})", step.token);
  EXPECT_EQ(nested.body, R"({"code":"ControlRefused","detail":"That change cannot be made on many rows at once."})");
  // Read, then refused alike.
  EXPECT_EQ(call(R"({"call":"messaging"})", step.token).body,
            R"({"code":"ControlRefused","detail":"That request was not understood."})");
  auto later = call(R"({"call":"staff"})", step.token);
  EXPECT_EQ(later.status, 500);
  EXPECT_EQ(later.body, R"({"code":"Internal","detail":null})");
}

TEST_F(Control, FiveWrongCodesEndTheHalfOpenSession) {
  auto step = sign_in();
  for (int i = 0; i < 5; ++i) {
    auto wrong = call(R"({"call":"confirm","code":"12345"})", step.token);
    EXPECT_EQ(wrong.body, R"({"code":"ControlCodeWrong","detail":null})") << i;
  }
  auto ended = call(R"({"call":"confirm","code":")" + totp(step.secret, step_now()) + R"("})", step.token);
  EXPECT_EQ(ended.status, 401);
  EXPECT_EQ(ended.body, R"({"code":"SignedOut","detail":null})");
  EXPECT_EQ(value("select count(*) from zizo_cc_audit where action = 'confirm.failed'"), "5");
}

TEST_F(Control, TenFailuresIn15MinutesStopSignIn) {
  for (int i = 0; i < 10; ++i) {
    auto wrong = call(R"({"call":"sign_in","email":"ops@example.com","password":"wrong password"})");
    EXPECT_EQ(wrong.status, 422) << i;
    EXPECT_EQ(wrong.body, R"({"code":"WrongPassword","detail":null})") << i;
  }
  auto stopped =
      call(R"({"call":"sign_in","email":"OPS@example.com","password":")" + std::string(kOwnerPassword) + R"("})");
  EXPECT_EQ(stopped.status, 422);
  EXPECT_EQ(stopped.body, R"({"code":"ControlRefused","detail":"Too many tries. Wait 15 minutes."})");
  EXPECT_EQ(value("select count(*) from zizo_cc_audit where action = 'sign_in.failed'"), "10");
}

TEST_F(Control, WrongCodesCountTowardTheSignInLimit) {
  auto step = sign_in();
  for (int i = 0; i < 4; ++i) call(R"({"call":"confirm","code":"000000x"})", step.token);
  for (int i = 0; i < 6; ++i) call(R"({"call":"sign_in","email":"ops@example.com","password":"wrong password"})");
  auto fresh =
      call(R"({"call":"sign_in","email":"ops@example.com","password":")" + std::string(kOwnerPassword) + R"("})");
  EXPECT_EQ(fresh.body, R"({"code":"ControlRefused","detail":"Too many tries. Wait 15 minutes."})");
}

TEST_F(Control, AddOwnerRefusesATakenAddressAndAShortPassword) {
  EXPECT_NE(add_owner("ops@example.com", "Twice", "another long password"), 0);
  EXPECT_NE(add_owner("new@example.com", "Short", "short"), 0);
  EXPECT_EQ(value("select count(*) from zizo_cc_staff"), "1");
}

}  // namespace
}  // namespace zizo::cloud::test
