// The control centre on the real cloud: the first owner added from the command
// line, the reader's one refusal (a member named twice among the rest),
// sign-in with an authenticator code computed here from the enrolment link,
// the limits on wrong passwords and codes, a batch's size, the time limits of
// sessions, signing out and a new password. The database's clock cannot be
// moved, so time passes by moving the stored times of the rows back.

#include "control_fixture.hpp"

namespace zizo::cloud::test {
namespace {

// Reading comes before the session check: these calls carry no token and still get 422, not 401.
TEST_F(Control, RefusesWhatDoesNotReadAndAsksForASession) {
  // Each body fails in its own way: a call name in the wrong case, an extra element after a call
  // that takes none, text after the end of the value, nothing at all, and one member given twice.
  for (const char* body :
       {R"({"call":"Me"})", R"(["me",1])", R"({"call":"me"} {})", "", R"({"call":"me","x":1,"x":2})"}) {
    auto answer = call(body);
    EXPECT_EQ(answer.status, 422) << body;
    EXPECT_EQ(answer.body, R"({"code":"ControlRefused","detail":"That request was not understood."})") << body;
  }
  // A call may be written as an object or as an array that starts with its name. Both forms read
  // well here, so the unknown token is what gets refused.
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
  // regex_match has to cover the whole link, so an extra or missing parameter fails too. The 32
  // base32 characters carry 5 bits each, which makes a secret of 160 bits.
  EXPECT_TRUE(std::regex_match(*enrol, std::regex("otpauth://totp/Ostrel%20Zizo%20control:ops@example\\.com\\?secret="
                                                  "[A-Z2-7]{32}&issuer=Ostrel%20Zizo%20control&algorithm=SHA1&"
                                                  "digits=6&period=30")))
      << *enrol;
  // The prefix has lower-case letters, which the link's alphabet of A-Z and 2-7 lacks, so the
  // column does not hold the secret as the link shows it.
  EXPECT_EQ(value("select left(totp_secret, 5) from zizo_cc_staff where email = 'ops@example.com'"), "enc1:");

  // The newest link's secret is the one that counts.
  auto step = sign_in();
  ASSERT_EQ(step.secret.size(), 32u);
  // The code is kept in a variable because the same digits are sent a second time below.
  const std::string code = totp(step.secret, step_now());
  // The code goes in with spaces, as people copy it from an app, and has to be accepted all the
  // same.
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
  // The session is a new one, so the refusal cannot come from the session. The used time step is
  // remembered on the staff row, in totp_last_step.
  auto reused = call(R"({"call":"confirm","code":")" + code + R"("})", again.token);
  EXPECT_EQ(reused.status, 422);
  EXPECT_EQ(reused.body, R"({"code":"ControlCodeWrong","detail":null})");
  // Four correct passwords were given by now but only one code was confirmed. The sign_in row
  // therefore stands for the confirmed code, not for the password step.
  EXPECT_EQ(value("select count(*) from zizo_cc_audit where action = 'sign_in'"), "1");

  auto empty = call(R"({"call":"batch","calls":[]})", step.token);
  EXPECT_EQ(empty.status, 422);
  EXPECT_EQ(empty.body, R"({"code":"ControlRefused","detail":"Pick from 1 to 200 rows."})");
  // The outer batch holds one call, so it passes the 1 to 200 check. The answer is about the kind
  // of the inner call, even though that inner batch is empty.
  auto nested = call(R"({"call":"batch","calls":[{"call":"batch","calls":[]}]})", step.token);
  EXPECT_EQ(nested.body, R"({"code":"ControlRefused","detail":"That change cannot be made on many rows at once."})");
  // Read, then refused alike.
  EXPECT_EQ(call(R"({"call":"messaging"})", step.token).body,
            R"({"code":"ControlRefused","detail":"That request was not understood."})");
}

// The limit belongs to one half-open session: the fifth wrong code is still answered as wrong, and
// from the sixth try on the session is gone.
TEST_F(Control, FiveWrongCodesEndTheHalfOpenSession) {
  auto step = sign_in();
  for (int i = 0; i < 5; ++i) {
    // Five digits can never be a valid code, yet such a try counts like any other wrong one.
    auto wrong = call(R"({"call":"confirm","code":"12345"})", step.token);
    EXPECT_EQ(wrong.body, R"({"code":"ControlCodeWrong","detail":null})") << i;
  }
  // The code is right this time, so a 401 in place of 422 shows that the session ended.
  auto ended = call(R"({"call":"confirm","code":")" + totp(step.secret, step_now()) + R"("})", step.token);
  EXPECT_EQ(ended.status, 401);
  EXPECT_EQ(ended.body, R"({"code":"SignedOut","detail":null})");
  // The sixth try met an ended session and added no failure row.
  EXPECT_EQ(value("select count(*) from zizo_cc_audit where action = 'confirm.failed'"), "5");
}

// All ten failures get the plain wrong-password answer. The limit shows only on the eleventh try,
// and it holds even though that one has the correct password.
TEST_F(Control, TenFailuresIn15MinutesStopSignIn) {
  for (int i = 0; i < 10; ++i) {
    auto wrong = call(R"({"call":"sign_in","email":"ops@example.com","password":"wrong password"})");
    EXPECT_EQ(wrong.status, 422) << i;
    EXPECT_EQ(wrong.body, R"({"code":"WrongPassword","detail":null})") << i;
  }
  // The address is in another case here, so changing its spelling does not start a fresh count.
  auto stopped =
      call(R"({"call":"sign_in","email":"OPS@example.com","password":")" + std::string(kOwnerPassword) + R"("})");
  EXPECT_EQ(stopped.status, 422);
  EXPECT_EQ(stopped.body, R"({"code":"ControlRefused","detail":"Too many tries. Wait 15 minutes."})");
  // The stopped try is not recorded as one more failure, so the count stays at 10.
  EXPECT_EQ(value("select count(*) from zizo_cc_audit where action = 'sign_in.failed'"), "10");
}

TEST_F(Control, WrongCodesCountTowardTheSignInLimit) {
  auto step = sign_in();
  // Four wrong codes stay one below the five that end a session. With the six wrong passwords they
  // make 4 + 6 = 10 failures, which neither kind would reach alone.
  for (int i = 0; i < 4; ++i) call(R"({"call":"confirm","code":"000000x"})", step.token);
  for (int i = 0; i < 6; ++i) call(R"({"call":"sign_in","email":"ops@example.com","password":"wrong password"})");
  auto fresh =
      call(R"({"call":"sign_in","email":"ops@example.com","password":")" + std::string(kOwnerPassword) + R"("})");
  EXPECT_EQ(fresh.body, R"({"code":"ControlRefused","detail":"Too many tries. Wait 15 minutes."})");
}

TEST_F(Control, ConfirmWithinTenMinutesOfSignIn) {
  // The sessions below are moved up to 11 minutes back. The account's sessions_from has to lie
  // earlier still, or the 9 minute case would get 401 for the wrong reason.
  added_a_day_ago();
  confirmed();  // enrols, so later sign-ins answer no link
  // The two ages lie on either side of the ten minute limit, and each gets a half-open session of
  // its own.
  for (auto [age, status] : {std::pair{"9 minutes", 200}, std::pair{"11 minutes", 401}}) {
    auto step = sign_in();
    set_session(step.token, std::string("created_at = now() - interval '") + age + "'");
    // The current step may already have been used by an earlier confirm, and a used step is
    // refused. If the last step was 100, it becomes 98, and the code of step 100 counts as new
    // again.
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
  // Only seen_at moves here, so the idle limit is tested apart from the session's total age.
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
  // seen_at is kept recent, so the idle hour cannot be what decides; only the age since created_at
  // is on trial.
  set_session(busy, "created_at = now() - interval '11 hours 59 minutes', seen_at = now() - interval '5 minutes'");
  EXPECT_EQ(me_status(busy), 200);
  // seen_at needs no change here, because the accepted call just above has renewed it.
  set_session(busy, "created_at = now() - interval '12 hours 1 minute'");
  EXPECT_EQ(me_status(busy), 401);
  auto answer = call(R"({"call":"me"})", busy);
  EXPECT_EQ(answer.body, R"({"code":"SignedOut","detail":null})");
}

TEST_F(Control, SessionsFromCutsOffTheSessionsMadeBeforeIt) {
  added_a_day_ago();
  const std::string before = confirmed();
  const std::string half_open = sign_in().token;
  // Both older sessions go a minute back, so a cut-off 30 seconds ago falls between them and the
  // session made next.
  set_session(before, "created_at = now() - interval '1 minute'");
  set_session(half_open, "created_at = now() - interval '1 minute'");
  const std::string after = confirmed();
  // Cut off half a minute ago, as signing out everywhere does; a session made
  // at the very instant of the cut-off still counts as made after it.
  run("update zizo_cc_staff set sessions_from = now() - interval '30 seconds'");
  EXPECT_EQ(me_status(before), 401);
  // A wrong code would answer 422, so the 401 shows that the cut-off applies to half-open sessions
  // too.
  EXPECT_EQ(call(R"({"call":"confirm","code":")" + totp(secret_, step_now() + 1) + R"("})", half_open).status, 401);
  EXPECT_EQ(me_status(after), 200);
  // The other two sessions were moved back, so the newest created_at is that of `after`, and the
  // cut-off lands exactly on it.
  run("update zizo_cc_staff set sessions_from = (select max(created_at) from zizo_cc_sessions)");
  EXPECT_EQ(me_status(after), 200);

  // The session row is left alone: a staff member's active flag is checked on each use of a
  // session, not just at sign-in.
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
  // Signing out twice is not answered as done again; the token is already dead and gets 401 like
  // any other.
  EXPECT_EQ(call(R"({"call":"sign_out"})", mine).status, 401);
  EXPECT_EQ(me_status(other), 200);
  // The join checks that the address copied into the audit row matches the staff member it points
  // to. The columns about a clinic, a target or a change stay null, since signing out has none.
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
  // Kept to show later that the other sessions are ended one by one and not by moving the
  // account's cut-off.
  const std::string cut_off = value("select sessions_from from zizo_cc_staff");
  // Characters of two bytes each: 11 are too few, 12 enough.
  const std::string eleven = "ééééééééééé";
  // Eleven of these take 22 bytes, so a check that counted bytes would wrongly let them pass.
  const std::string twelve = eleven + "é";
  struct Refusal {
    std::string old, new_, body;
  };
  const std::string too_short =
      R"({"code":"ControlRefused","detail":"The new password needs at least 12 characters."})";
  // The first row is wrong on both counts and gets the answer about length, so the new password's
  // length is checked before the old password. "ostrel12345" has 11 characters, one too few.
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
  // None of the refusals may leave a trace: the stored hash is the same text as before, and the
  // other session still works.
  EXPECT_EQ(value("select password_hash from zizo_cc_staff"), stored);
  EXPECT_EQ(me_status(other), 200);

  auto done = call(R"({"call":"set_my_password","old":")" + old + R"(","new":")" + twelve + R"("})", mine);
  EXPECT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(done.body, R"({"reply":"done"})");
  EXPECT_EQ(me_status(mine), 200);
  EXPECT_EQ(me_status(other), 401);
  // The one session left open is `mine`; the other confirmed one and the half-open one both have
  // ended_at set.
  EXPECT_EQ(value("select count(*) from zizo_cc_sessions where ended_at is null"), "1");
  EXPECT_EQ(value("select sessions_from from zizo_cc_staff"), cut_off);
  // This is how a bcrypt hash of cost 12 begins.
  EXPECT_EQ(value("select left(password_hash, 7) from zizo_cc_staff"), "$2b$12$");
  EXPECT_EQ(value("select count(*) from zizo_cc_audit where action = 'staff.password' and "
                  "after = '{\"ended\":\"other_sessions\"}'::jsonb and before is null and reason is null"),
            "1");
  // A live half-open session would answer a wrong code with 422; the 401 shows that it was ended
  // as well.
  EXPECT_EQ(call(R"({"call":"confirm","code":"000000"})", half_open).status, 401);

  EXPECT_EQ(call(R"({"call":"sign_in","email":"ops@example.com","password":")" + old + R"("})").body,
            R"({"code":"WrongPassword","detail":null})");
  EXPECT_EQ(call(R"({"call":"sign_in","email":"ops@example.com","password":")" + twelve + R"("})").status, 200);
}

TEST_F(Control, AddOwnerRefusesATakenAddressAndAShortPassword) {
  // Each call breaks a single rule: a taken address with a long enough password, then a free
  // address with a short one. Both exit with a non-zero status, and the fixture's owner stays the
  // only row.
  EXPECT_NE(add_owner("ops@example.com", "Twice", "another long password"), 0);
  EXPECT_NE(add_owner("new@example.com", "Short", "short"), 0);
  EXPECT_EQ(value("select count(*) from zizo_cc_staff"), "1");
}

}  // namespace
}  // namespace zizo::cloud::test
