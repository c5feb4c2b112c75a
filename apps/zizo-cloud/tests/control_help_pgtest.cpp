// Help sessions on the real cloud: asking a clinic, the states the list works
// out from the clinic's answers, opening a session only its asker may open
// within two hours of the first allow, the token the desk then admits, and
// ending it.

#include "control_fixture.hpp"
#include "zizo/server/db/connection.hpp"

#include <vector>

namespace zizo::cloud::test {
namespace {

// The claims of a token as they stand in it, by base64url of the middle part.
std::string claims_of(const std::string& token) {
  const auto first = token.find('.');
  // The claims lie between the first and second dots, so the signature after the second one is
  // left out and not checked.
  const auto second = token.find('.', first + 1);
  const std::string part = token.substr(first + 1, second - first - 1);
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : part) {
    // Expects base64url without padding: a character that is not a letter, a digit or '-' counts
    // as 63, which is right only for '_'.
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '-'             ? 62
                                   : 63;
    // Old bits shift out at the top of the buffer, and only the lowest `bits` of them are still
    // unread. For "eyJ" the values are 30, 50 and 9: after two characters 12 bits hold 1970, and
    // 1970 >> 4 is 123, '{'; the 4 bits left and the 9 then give 34, the quote.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      out += static_cast<char>((buffer >> (bits - 8)) & 0xFF);
      bits -= 8;
    }
  }
  return out;
}

// Plays both sides of a help session: `ask` and `open` go through the control centre's calls,
// while `allow` writes the clinic's answer straight into the database, so a test can date it in
// the past.
class Help : public OwnerControl {
 protected:
  void SetUp() override {
    OwnerControl::SetUp();
    // A failed ASSERT in the base only leaves the base's SetUp. Without this check make_clinic
    // would go on to use a cloud that may never have started.
    if (HasFatalFailure()) return;
    org_ = make_clinic("lab-one");
  }

  // A's request to the clinic, its id.
  std::string ask() {
    EXPECT_EQ(call(R"({"call":"ask_help","org":")" + org_ + R"(","reason":"Their totals look wrong"})", owner_).body,
              kDone);
    // Finds the new request as the one still open. That holds because asking a clinic again ends
    // its earlier request, and the tests ask only one clinic.
    return value("select id from zizo_help_requests where ended_at is null");
  }
  // The clinic's answer, `ago` before the database's current whole second;
  // another clinic's where `clinic` names one, as a PC pushed it before the
  // cloud checked what pushed rows name (the sync writes in replica mode, and
  // no other writer may store it).
  std::string allow(const std::string& request, const std::string& ago, const std::string& answer = "allow",
                    const std::string& clinic = {}) {
    // The time is cut to a whole second so that the epoch returned is exact. Casting a fraction to
    // bigint rounds, and an expiry worked out from it as allow + 7200 could then be a second off.
    const auto insert = "insert into zizo_help_answers (request_id, organization_id, answer, created_at) values ('" +
                        request + "', '" + (clinic.empty() ? org_ : clinic) + "', '" + answer +
                        "', date_trunc('second', now()) - interval '" + ago +
                        "') returning extract(epoch from created_at)::bigint";
    // Only this path returns the answer's epoch. With another clinic named the result is an empty
    // string, which a caller must not turn into a number.
    if (clinic.empty()) return value(insert);
    // `set local` lasts until the transaction ends, so the setting and the insert must run between
    // the same begin and commit on one connection.
    auto pushed = server::db::Connection::open(testing::cluster().conninfo(database_))
                      .value()
                      .exec_script("begin; set local session_replication_role = replica; " + insert + "; commit;");
    EXPECT_TRUE(pushed) << pushed.error().message;
    return {};
  }
  // Returns the whole response, because callers check the refusal's text as well as the status.
  http::Response open(const std::string& request, const std::string& token) {
    return call(R"({"call":"open_help","id":")" + request + R"("})", token);
  }

  std::string org_;
};

TEST_F(Help, OpensWhatTheClinicAllowedForItsAskerOnly) {
  auto other = member_session(owner_, "b@example.com", "support");
  // The first reason is four characters long but two without its spaces. The second reaches the
  // server as JSON escapes for a tab and a newline, so it is blank once decoded.
  for (const char* reason : {" ab ", "\\t\\n"})
    EXPECT_EQ(call(R"({"call":"ask_help","org":")" + org_ + R"(","reason":")" + reason + R"("})", owner_).body,
              refused("Give a reason."));
  EXPECT_EQ(call(R"({"call":"ask_help","org":"00000000-0000-0000-0000-000000000000","reason":"abc"})", owner_).body,
            refused("That clinic is not here."));
  const auto request = ask();
  EXPECT_EQ(value("select organization_id || ' ' || target || ' ' || reason from zizo_cc_audit where action = "
                  "'help.ask'"),
            org_ + " lab-one Their totals look wrong");

  // Nobody has allowed the request yet, but the other operator is told about the asker and not
  // about the missing answer: who asked is checked first.
  EXPECT_EQ(open(request, other).body, refused("Only the person who asked can open this session."));
  EXPECT_EQ(open(request, owner_).body, refused("The clinic has not allowed this, or it has ended."));
  EXPECT_EQ(open("00000000-0000-0000-0000-000000000000", owner_).body, refused("That request is not here."));

  // Ten minutes back, so the two hours counted from the allow end 1 hour 50 minutes from now. An
  // expiry counted from the opening would differ by 600 seconds and fail below.
  const auto allowed_at = std::stoll(allow(request, "10 minutes"));
  auto opened = open(request, owner_);
  ASSERT_EQ(opened.status, 200) << opened.body;
  std::smatch found;
  ASSERT_TRUE(std::regex_search(opened.body, found, std::regex(R"re("token":"([A-Za-z0-9_.-]+)")re"))) << opened.body;
  const std::string token = found[1];
  EXPECT_EQ(opened.body, R"({"reply":"help_open","open":{"token":")" + token + R"(","expires_at":)" +
                             std::to_string(allowed_at + 7200) + "}}");

  const auto user = value("select user_id from zizo_help_people where organization_id = '" + org_ + "'");
  // Floored before the cast, which would round: an opening at 12.7 seconds has to give 12, not 13.
  const auto iat = value("select floor(extract(epoch from opened_at))::bigint from zizo_help_use");
  const auto email = org_ + "@help.ostrel.invalid";
  // Compared as one text with the keys in alphabetical order, so a claim added, dropped or moved
  // fails here.
  EXPECT_EQ(claims_of(token), R"({"aud":"authenticated","email":")" + email + R"(","exp":)" +
                                  std::to_string(allowed_at + 7200) + R"(,"iat":)" + iat +
                                  R"(,"role":"authenticated","sub":")" + user + R"(","zizo_help":")" + request +
                                  R"(","zizo_org":")" + org_ + R"(","zizo_staff":")" + owner_id_ +
                                  R"(","zizo_staff_email":"ops@example.com","zizo_staff_name":"Ops Owner"})");
  auto me = cloud_->send(json_post("/api/v1/query", R"({"query":"me"})", token));
  EXPECT_EQ(me.status, 200) << me.body;

  // Again: the same member, the same expiry, the first opening kept.
  const auto first_opened = value("select opened_at from zizo_help_use");
  auto again = open(request, owner_);
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_NE(again.body.find(R"("expires_at":)" + std::to_string(allowed_at + 7200) + "}"), std::string::npos);
  // Compared with its fraction of a second, so a second opening that rewrote the time would show.
  EXPECT_EQ(value("select opened_at from zizo_help_use"), first_opened);
  EXPECT_EQ(value("select count(*) from zizo_help_people"), "1");
  EXPECT_EQ(value("select count(*) || ' ' || min(email) || ' ' || min(role) from auth.users where id = '" + user + "'"),
            "1 " + email + " authenticated");
  EXPECT_EQ(
      value("select count(*) || ' ' || min(role) || ' ' || min(full_name) from profiles where id = '" + user + "'"),
      "1 admin Ostrel support");
  // Both openings are recorded, though opened_at keeps only the first. The refused tries on this
  // request add nothing to the count.
  EXPECT_EQ(value("select count(*) from zizo_cc_audit where action = 'help.open' and target = '" + request + "'"), "2");

  auto listed = call(R"({"call":"help_sessions","org":")" + org_ + R"("})", owner_);
  EXPECT_NE(listed.body.find(R"("state":"viewing","end_reason":null,"mine":true})"), std::string::npos) << listed.body;
  EXPECT_NE(call(R"({"call":"help_sessions"})", other).body.find(R"("mine":false)"), std::string::npos);

  // Ending is wider than opening: this operator was refused the session but may end it.
  EXPECT_EQ(call(R"({"call":"end_help","id":")" + request + R"("})", other).body, kDone);
  EXPECT_EQ(call(R"({"call":"end_help","id":")" + request + R"("})", owner_).body,
            refused("That session has already ended."));
  EXPECT_EQ(value("select end_reason from zizo_help_requests where id = '" + request + "'"), "Ended by b@example.com");
  // The token's own expiry is still far off, so it is the ended request that makes the desk turn
  // it away.
  EXPECT_EQ(cloud_->send(json_post("/api/v1/query", R"({"query":"me"})", token)).status, 401);
  EXPECT_EQ(open(request, owner_).body, refused("The clinic has not allowed this, or it has ended."));

  auto finance = member_session(owner_, "f@example.com", "finance");
  // The request has already ended, but finance gets NotAllowed and not the refusal for an ended
  // session: the role is checked before the request's state.
  for (const std::string& body : std::vector<std::string>{
           R"({"call":"ask_help","org":")" + org_ + R"(","reason":"abc"})",
           R"({"call":"open_help","id":")" + request + R"("})", R"({"call":"end_help","id":")" + request + R"("})"})
    EXPECT_EQ(call(body, finance).body, R"({"code":"NotAllowed","detail":null})") << body;
  EXPECT_EQ(call(R"({"call":"help_sessions"})", finance).status, 200);
}

TEST_F(Help, OpensForTwoHoursFromTheFirstAllow) {
  const auto over = ask();
  // Exactly two hours is already too late; the last second that opens is tried further down with
  // 7199.
  allow(over, "7200 seconds");
  EXPECT_EQ(open(over, owner_).body, refused("This session is over two hours old. Ask again."));

  // A later answer does not extend the two hours.
  const auto renewed = ask();
  EXPECT_EQ(value("select end_reason from zizo_help_requests where id = '" + over + "'"), "Asked again");
  allow(renewed, "3 hours");
  // Counted from this answer an hour would be left; counted from the first, the session ran out an
  // hour ago.
  allow(renewed, "1 hour", "allow_changes");
  EXPECT_EQ(open(renewed, owner_).body, refused("This session is over two hours old. Ask again."));

  // One second left; the database's clock may pass a second between the
  // answer and the open, so a few fresh requests are allowed for it.
  std::string opened;
  std::int64_t allowed_at = 0;
  // If the database's clock reads 100.9, the answer is dated 7199 seconds before 100 and the
  // session ends at 101, a tenth of a second later. Each new `ask` ends the request that came too
  // late.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const auto request = ask();
    allowed_at = std::stoll(allow(request, "7199 seconds"));
    auto answer = open(request, owner_);
    opened = answer.body;
    if (answer.status == 200) break;
    // Only running out of time is worth another try; any other refusal stops the test.
    ASSERT_EQ(answer.body, refused("This session is over two hours old. Ask again."));
  }
  // After five late attempts `opened` holds the last refusal, so this fails too.
  EXPECT_NE(opened.find(R"("expires_at":)" + std::to_string(allowed_at + 7200) + "}"), std::string::npos) << opened;
}

// An answer of another clinic naming the request (a row a PC pushed before
// the cloud checked what pushed rows name) is none of the clinic's: it
// neither opens the session, nor shows in the list, nor lets support change
// what the clinic let it only see.
TEST_F(Help, AnotherClinicsAnswerNamingTheRequestDecidesNothing) {
  const auto other = make_clinic("lab-two");
  const auto request = ask();
  allow(request, "5 minutes", "allow_changes", other);
  EXPECT_EQ(open(request, owner_).body, refused("The clinic has not allowed this, or it has ended."));
  EXPECT_NE(call(R"({"call":"help_sessions","org":")" + org_ + R"("})", owner_).body.find(R"("state":"asked")"),
            std::string::npos);

  // The other clinic's answer is the newer one and grants more. If answers were matched by request
  // alone, the state would be "changing".
  allow(request, "10 minutes");
  allow(request, "1 minute", "allow_changes", other);
  auto listed = call(R"({"call":"help_sessions","org":")" + org_ + R"("})", owner_);
  EXPECT_NE(listed.body.find(R"("state":"viewing")"), std::string::npos) << listed.body;
  auto opened = open(request, owner_);
  ASSERT_EQ(opened.status, 200) << opened.body;
  std::smatch found;
  ASSERT_TRUE(std::regex_search(opened.body, found, std::regex(R"re("token":"([A-Za-z0-9_.-]+)")re"))) << opened.body;
  const std::string token = found[1];
  auto change = cloud_->send(json_post(
      "/api/v1/command", R"({"command":"desk","desk":{"desk_command":"add_facility","name":"Mercy"}})", token));
  EXPECT_EQ(change.status, 403) << change.body;
  EXPECT_EQ(change.body, R"({"code":"NotAllowed","detail":"The clinic has not allowed support to make changes."})");
  EXPECT_EQ(value("select count(*) from referring_facilities where organization_id = '" + org_ + "'"), "0");
  // The same token still reads, so the 403 was about making changes and not about the session.
  EXPECT_EQ(cloud_->send(json_post("/api/v1/query", R"({"query":"me"})", token)).status, 200);
}

TEST_F(Help, ListsEachRequestsState) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> answers;  // answer, how long ago
    std::string asked_ago;
    bool ended;
    std::string state;
  };
  // Without an answer the five minutes decide: asked 1 minute ago leaves 4, asked 6 minutes ago is
  // past. Otherwise the latest answer decides, so an allow followed by a decline is "declined",
  // and "changing" stays though its first allow is three hours old. An ended_at on the request
  // outweighs an allow.
  const Case cases[] = {
      {{}, "1 minute", false, "asked"},
      {{}, "6 minutes", false, "lapsed"},
      {{{"allow", "1 minute"}}, "10 minutes", false, "viewing"},
      {{{"allow", "3 hours"}, {"allow_changes", "1 hour"}}, "4 hours", false, "changing"},
      {{{"allow", "2 minutes"}, {"decline", "1 minute"}}, "3 minutes", false, "declined"},
      {{{"allow", "2 minutes"}, {"end", "1 minute"}}, "3 minutes", false, "ended"},
      {{{"allow", "1 minute"}}, "2 minutes", true, "ended"},
  };
  std::string expected;
  int n = 0;
  // Rows are inserted directly, since asking through the call would end the request before. The
  // extra days, 100 for the first case down to 94 for the last, go into asked_at only and fix the
  // order; expires_at leaves them out.
  for (const auto& c : cases) {
    // Older cases first, so the list (newest first) shows them in reverse.
    const auto id = value(
        "insert into zizo_help_requests (organization_id, staff_name, reason, asked_at, expires_at, ended_at) "
        "values ('" +
        org_ + "', 'Ops Owner', 'r', now() - interval '" + c.asked_ago + "' - interval '" + std::to_string(100 - n) +
        " days', now() - interval '" + c.asked_ago + "' + interval '5 minutes', " + (c.ended ? "now()" : "null") +
        ") returning id");
    for (const auto& [answer, ago] : c.answers) allow(id, ago, answer);
    // Each case goes in front of the earlier ones: after two the text reads "lapsed", then
    // "asked".
    expected = R"("state":")" + c.state + R"(")" + (expected.empty() ? "" : " ") + expected;
    ++n;
  }
  auto listed = call(R"({"call":"help_sessions","org":")" + org_ + R"("})", owner_);
  std::string states;
  for (std::size_t at = listed.body.find(R"("state":")"); at != std::string::npos;
       at = listed.body.find(R"("state":")", at + 1)) {
    // The opening `"state":"` is 9 characters long, so the search starts at the value and finds
    // its closing quote. For "asked" that is at + 14, and 15 characters are copied.
    const auto end = listed.body.find('"', at + 9);
    states += (states.empty() ? "" : " ") + listed.body.substr(at, end + 1 - at);
  }
  EXPECT_EQ(states, expected) << listed.body;
  // An id that is not a UUID gives a 500, not a ControlRefused body.
  EXPECT_EQ(call(R"({"call":"help_sessions","org":"not-a-uuid"})", owner_).status, 500);
}

}  // namespace
}  // namespace zizo::cloud::test
