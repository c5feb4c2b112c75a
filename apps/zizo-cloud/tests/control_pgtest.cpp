// The control centre on the real cloud: the first owner added from the command
// line, the reader's one refusal, sign-in with an authenticator code computed
// here from the enrolment link, the limits on wrong passwords and codes, a
// batch's size, the time limits of sessions, signing out and a new password.
// The database's clock cannot be moved, so time passes by moving the stored
// times of the rows back.

#include "cloud_fixture.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <ctime>
#include <regex>

namespace zizo::cloud::test {
namespace {

constexpr std::string_view kOwnerPassword = "correct horse battery";

// RFC 6238 from the secret of an enrolment link, independent of the server's code.
std::string totp(const std::string& base32, std::int64_t step) {
  std::string key;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : base32) {
    std::uint32_t v =
        c >= 'A' && c <= 'Z' ? static_cast<std::uint32_t>(c - 'A') : static_cast<std::uint32_t>(c - '2' + 26);
    buffer = (buffer << 5) | v;
    bits += 5;
    if (bits >= 8) {
      key += static_cast<char>((buffer >> (bits - 8)) & 0xFF);
      bits -= 8;
    }
  }
  std::array<unsigned char, 8> counter{};
  for (int i = 7; i >= 0; --i, step >>= 8)
    counter[static_cast<std::size_t>(i)] = static_cast<unsigned char>(step & 0xFF);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), counter.data(), counter.size(), digest, &length);
  int at = digest[length - 1] & 0x0F;
  std::uint32_t number = ((digest[at] & 0x7Fu) << 24) | (digest[at + 1] << 16) | (digest[at + 2] << 8) | digest[at + 3];
  char text[8];
  std::snprintf(text, sizeof text, "%06u", number % 1'000'000u);
  return text;
}

std::int64_t step_now() { return static_cast<std::int64_t>(std::time(nullptr)) / 30; }

// "123 456": the form an operator may type it in.
std::string spaced(const std::string& code) { return code.substr(0, 3) + " " + code.substr(3); }

class Control : public SharedDatabase {
 protected:
  void SetUp() override {
    SharedDatabase::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(add_owner("  OPS@Example.com ", "Ops Owner", kOwnerPassword), 0);
    cloud_ = copy("control");
    ASSERT_TRUE(cloud_->healthy()) << cloud_->process().errors();
  }

  // Runs `zizo-cloud add-owner` as an operator would, the password piped in.
  int add_owner(const std::string& email, const std::string& name, std::string_view password) {
    std::string command = "env NO_COLOR=1 OSTREL_CLOUD_DATA='" + (root() / "owner").string() +
                          "' OSTREL_CLOUD_SECRETS='" + (root() / "secrets.json").string() +
                          "' OSTREL_CLOUD_DATABASE_URL='" + testing::cluster().tcp_conninfo(database_) + "' '" +
                          ZIZO_CLOUD_BIN + "' add-owner '" + email + "' '" + name + "'";
    FILE* pipe = ::popen(command.c_str(), "w");
    if (!pipe) return -1;
    std::fwrite(password.data(), 1, password.size(), pipe);
    std::fputc('\n', pipe);
    int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  http::Response call(const std::string& body, const std::string& token = {}) {
    return cloud_->send(json_post("/control/v1", body, token));
  }

  struct Step {
    std::string token;
    std::string secret;  // empty without an enrolment link
  };
  Step sign_in(std::string_view password = kOwnerPassword) {
    auto answer =
        call(R"({"call":"sign_in","email":"  OPS@Example.com ","password":")" + std::string(password) + R"("})");
    EXPECT_EQ(answer.status, 200) << answer.body;
    auto value = api::json::parse(answer.body).value();
    Step step{member(answer.body, "token"), {}};
    if (const auto* enrol = value.find("enrol")->get_if<std::string>()) {
      std::smatch found;
      static const std::regex kSecret("secret=([A-Z2-7]{32})&");
      if (std::regex_search(*enrol, found, kSecret)) step.secret = found[1];
    }
    return step;
  }

  // A confirmed session. The first sign-in enrols the authenticator; later ones
  // use its secret, their code taken as if the previous one were a minute old.
  std::string confirmed() {
    auto step = sign_in();
    if (!step.secret.empty()) secret_ = step.secret;
    run("update zizo_cc_staff set totp_last_step = totp_last_step - 2");
    auto me = call(R"({"call":"confirm","code":")" + totp(secret_, step_now()) + R"("})", step.token);
    EXPECT_EQ(me.status, 200) << me.body;
    return step.token;
  }

  // Sets the session's columns, e.g. "created_at = now() - interval '9 minutes'".
  void set_session(const std::string& token, const std::string& assignments) {
    run("update zizo_cc_sessions set " + assignments + " where token_sha256 = encode(sha256('" + token +
        "'::bytea), 'hex')");
  }

  // The operator was added a day ago, so sessions moved back by hours are not
  // cut off by the sessions_from of the moment they were added.
  void added_a_day_ago() { run("update zizo_cc_staff set sessions_from = now() - interval '1 day'"); }

  int me_status(const std::string& token) { return call(R"({"call":"me"})", token).status; }

  std::unique_ptr<testing::CloudProcess> cloud_;
  std::string secret_;
};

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

TEST_F(Control, ConfirmWithinTenMinutesOfSignIn) {
  added_a_day_ago();
  confirmed();  // enrols, so later sign-ins answer no link
  for (auto [age, status] : {std::pair{"9 minutes", 200}, std::pair{"11 minutes", 401}}) {
    auto step = sign_in();
    set_session(step.token, std::string("created_at = now() - interval '") + age + "'");
    run("update zizo_cc_staff set totp_last_step = totp_last_step - 2");
    auto answer = call(R"({"call":"confirm","code":")" + totp(secret_, step_now()) + R"("})", step.token);
    EXPECT_EQ(answer.status, status) << age << ": " << answer.body;
    if (status == 401) {
      EXPECT_EQ(answer.body, R"({"code":"SignedOut","detail":null})");
    }
  }
  // The late confirm counted no try and wrote no row.
  EXPECT_EQ(value("select count(*) from zizo_cc_audit where action = 'confirm.failed'"), "0");
  EXPECT_EQ(value("select max(tries) from zizo_cc_sessions"), "0");
}

TEST_F(Control, SessionsDieAfterAnIdleHourOrTwelveHours) {
  added_a_day_ago();
  const std::string token = confirmed();
  set_session(token, "seen_at = now() - interval '59 minutes'");
  EXPECT_EQ(me_status(token), 200);
  // The call started a new hour of idle time.
  EXPECT_EQ(value("select count(*) from zizo_cc_sessions where seen_at > now() - interval '1 minute' and "
                  "token_sha256 = encode(sha256('" +
                  token + "'::bytea), 'hex')"),
            "1");
  set_session(token, "seen_at = now() - interval '61 minutes'");
  EXPECT_EQ(me_status(token), 401);

  // Used every few minutes, still over after 12 hours.
  const std::string busy = confirmed();
  set_session(busy, "created_at = now() - interval '11 hours 59 minutes', seen_at = now() - interval '5 minutes'");
  EXPECT_EQ(me_status(busy), 200);
  set_session(busy, "created_at = now() - interval '12 hours 1 minute'");
  EXPECT_EQ(me_status(busy), 401);
  auto answer = call(R"({"call":"me"})", busy);
  EXPECT_EQ(answer.body, R"({"code":"SignedOut","detail":null})");
}

TEST_F(Control, SessionsFromCutsOffTheSessionsMadeBeforeIt) {
  added_a_day_ago();
  const std::string before = confirmed();
  const std::string half_open = sign_in().token;
  set_session(before, "created_at = now() - interval '1 minute'");
  set_session(half_open, "created_at = now() - interval '1 minute'");
  const std::string after = confirmed();
  // Cut off half a minute ago, as signing out everywhere does; a session made
  // at the very instant of the cut-off still counts as made after it.
  run("update zizo_cc_staff set sessions_from = now() - interval '30 seconds'");
  EXPECT_EQ(me_status(before), 401);
  EXPECT_EQ(call(R"({"call":"confirm","code":")" + totp(secret_, step_now() + 1) + R"("})", half_open).status, 401);
  EXPECT_EQ(me_status(after), 200);
  run("update zizo_cc_staff set sessions_from = (select max(created_at) from zizo_cc_sessions)");
  EXPECT_EQ(me_status(after), 200);

  run("update zizo_cc_staff set active = false");
  EXPECT_EQ(me_status(after), 401);
}

TEST_F(Control, SignOutEndsOnlyItsOwnSession) {
  const std::string mine = confirmed();
  const std::string other = confirmed();
  auto done = call(R"({"call":"sign_out"})", mine);
  EXPECT_EQ(done.status, 200);
  EXPECT_EQ(done.body, R"({"reply":"done"})");
  EXPECT_EQ(me_status(mine), 401);
  EXPECT_EQ(call(R"({"call":"sign_out"})", mine).status, 401);
  EXPECT_EQ(me_status(other), 200);
  EXPECT_EQ(value("select count(*) from zizo_cc_audit a join zizo_cc_staff st on st.id = a.staff_id where a.action = "
                  "'sign_out' and a.staff_email = st.email and a.ip is not null and a.organization_id is null and "
                  "a.target is null and a.before is null and a.after is null and a.reason is null"),
            "1");
}

TEST_F(Control, SetMyPasswordKeepsThisSessionAndEndsTheOthers) {
  const std::string mine = confirmed();
  const std::string other = confirmed();
  const std::string half_open = sign_in().token;
  const std::string old(kOwnerPassword);
  const std::string stored = value("select password_hash from zizo_cc_staff");
  const std::string cut_off = value("select sessions_from from zizo_cc_staff");
  // Characters of two bytes each: 11 are too few, 12 enough.
  const std::string eleven = "ééééééééééé";
  const std::string twelve = eleven + "é";
  struct Refusal {
    std::string old, new_, body;
  };
  const std::string too_short =
      R"({"code":"ControlRefused","detail":"The new password needs at least 12 characters."})";
  for (const auto& [old_text, new_text, body] : {
           Refusal{"wrong password", "ostrel12345", too_short},
           Refusal{old, eleven, too_short},
           Refusal{"wrong password", twelve, R"({"code":"WrongPassword","detail":null})"},
       }) {
    auto answer = call(R"({"call":"set_my_password","old":")" + old_text + R"(","new":")" + new_text + R"("})", mine);
    EXPECT_EQ(answer.status, 422) << new_text;
    EXPECT_EQ(answer.body, body) << new_text;
  }
  EXPECT_EQ(
      call(R"({"call":"batch","calls":[{"call":"set_my_password","old":")" + old + R"(","new":")" + twelve + R"("}]})",
           mine)
          .body,
      R"({"code":"ControlRefused","detail":"That change cannot be made on many rows at once."})");
  EXPECT_EQ(value("select password_hash from zizo_cc_staff"), stored);
  EXPECT_EQ(me_status(other), 200);

  auto done = call(R"({"call":"set_my_password","old":")" + old + R"(","new":")" + twelve + R"("})", mine);
  EXPECT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.body, R"({"reply":"done"})");
  EXPECT_EQ(me_status(mine), 200);
  EXPECT_EQ(me_status(other), 401);
  EXPECT_EQ(value("select count(*) from zizo_cc_sessions where ended_at is null"), "1");
  EXPECT_EQ(value("select sessions_from from zizo_cc_staff"), cut_off);
  EXPECT_EQ(value("select left(password_hash, 7) from zizo_cc_staff"), "$2b$12$");
  EXPECT_EQ(value("select count(*) from zizo_cc_audit where action = 'staff.password' and "
                  "after = '{\"ended\":\"other_sessions\"}'::jsonb and before is null and reason is null"),
            "1");
  EXPECT_EQ(call(R"({"call":"confirm","code":"000000"})", half_open).status, 401);

  EXPECT_EQ(call(R"({"call":"sign_in","email":"ops@example.com","password":")" + old + R"("})").body,
            R"({"code":"WrongPassword","detail":null})");
  EXPECT_EQ(call(R"({"call":"sign_in","email":"ops@example.com","password":")" + twelve + R"("})").status, 200);
}

TEST_F(Control, AddOwnerRefusesATakenAddressAndAShortPassword) {
  EXPECT_NE(add_owner("ops@example.com", "Twice", "another long password"), 0);
  EXPECT_NE(add_owner("new@example.com", "Short", "short"), 0);
  EXPECT_EQ(value("select count(*) from zizo_cc_staff"), "1");
}

}  // namespace
}  // namespace zizo::cloud::test
