// The support inbox on the real cloud: saved replies, the reports list, the
// reply mailed to the reporter after the commit (the e-mail service a fake
// that records it), and closing reports one by one or in a batch.

#include "control_fixture.hpp"
#include "zizo/server/db/connection.hpp"

namespace zizo::cloud::test {
namespace {

// Each test gets a clinic of its own on top of the signed-in owner. The fake mail endpoint is
// handed over in before_start, org_ keeps the clinic's id, and the tests act through call() and
// then read the tables with value() to see what was really stored.
class Support : public OwnerControl {
 protected:
  void before_start() override { mail_through(api_); }
  void SetUp() override {
    OwnerControl::SetUp();
    // A fatal assertion in the base SetUp leaves only that function, so without this check
    // make_clinic would go on against a fixture that is not ready.
    if (HasFatalFailure()) return;
    org_ = make_clinic("lab-one");
  }

  // A report of the clinic's member whose account address is `account`
  // (SQL text; null: a report of nobody), of the clinic `org` unless told;
  // its id. The address the PC sent beside it is the PC's own choice.
  std::string report(const std::string& account, const std::string& message, const std::string& age = "0 minutes",
                     const std::string& org = {}) {
    // Spliced into the insert without quotes of its own, so it must be a whole SQL expression:
    // either the bare word null or an id already in quotes.
    std::string by = "null";
    // One statement makes the account and its profile, the profile taking the id the account got.
    // The profile carries the PC's address and only the account carries the one passed in, so a
    // test can tell which of the two a reply went to. The profile belongs to org_ even when the
    // report is filed under another clinic.
    if (account != "null")
      by = "'" +
           value("with u as (insert into auth.users (id, email) values (gen_random_uuid(), " + account +
                 ") returning id) insert into public.profiles (id, organization_id, role, email)"
                 " select id, '" +
                 org_ + "', 'lab', 'chosen@by-the-pc.ng' from u returning id") +
           "'";
    // Drawn before the insert, because the as_pushed path gives nothing back from which the id
    // could be read.
    const auto id = value("select gen_random_uuid()");
    const auto insert =
        "insert into zizo_support_reports (id, organization_id, by_id, by_name, by_email, message, created_at)"
        " values ('" +
        id + "', '" + (org.empty() ? org_ : org) + "', " + by + ", 'Ada', 'chosen@by-the-pc.ng', '" + message +
        "', now() - interval '" + age + "')";
    // A report of the fixture's own clinic goes in by an ordinary insert with every trigger and
    // key in force. Any other clinic has a member who is not its own, so that row takes the
    // as_pushed path.
    if (org.empty()) {
      value(insert + " returning id");
      return id;
    }
    as_pushed(insert);
    return id;
  }

  // A report naming a member of another clinic than its own: as a PC pushed
  // it before the cloud checked what pushed rows name (the sync writes in
  // replica mode, and no other writer may store it).
  void as_pushed(const std::string& insert) {
    // In replica mode PostgreSQL skips ordinary triggers, foreign key checks among them, which is
    // what lets the mismatched row in. "set local" ends with the transaction, and the script runs
    // on a connection of its own, so the later statements of the test are checked as usual.
    auto pushed = server::db::Connection::open(testing::cluster().conninfo(database_))
                      .value()
                      .exec_script("begin; set local session_replication_role = replica; " + insert + "; commit;");
    EXPECT_TRUE(pushed) << pushed.error().message;
  }

  // Answers each post to that path with 201 and keeps the requests for the tests to read. It is a
  // member, so it is built with the fixture and exists before SetUp runs.
  testing::HttpFake api_{"POST", "/v3/smtp/email", 201, R"({"messageId":"<1@fake>"})"};
  std::string org_;
};

// Runs a saved reply through its life: refused or trimmed on saving, listed, retired once, and
// kept when a batch fails. Last it checks that a finance member may read the list but change
// nothing.
TEST_F(Support, SavesAndRetiresReplies) {
  struct Case {
    std::string title;
    std::string body;
    std::string answer;
  };
  // Both fields are trimmed before they are measured. " ab " leaves two bytes and is refused,
  // "abc" leaves three and is saved. "éé" is two characters like "ab" but passes, so the minimum
  // is counted in bytes.
  const Case cases[] = {
      {"   ", "A full text", refused("Give the saved reply a title and its text.")},
      {"Short", " ab ", refused("Give the saved reply a title and its text.")},
      {"  Zeta ", "  abc ", kDone},
      {"Alpha", "éé", kDone},  // four bytes
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(R"({"call":"save_reply","title":")" + c.title + R"(","body":")" + c.body + R"("})", owner_).body,
              c.answer)
        << c.title;
  // The earliest audit row is Zeta's, with the trimmed title, so the two refused saves before it
  // wrote none. The space after the colon is how PostgreSQL prints jsonb.
  EXPECT_EQ(value("select after::text from zizo_cc_audit where action = 'saved_reply.add' order by id limit 1"),
            R"({"title": "Zeta"})");
  const auto zeta = value("select id from zizo_cc_saved_replies where title = 'Zeta'");
  const auto alpha = value("select id from zizo_cc_saved_replies where title = 'Alpha'");
  EXPECT_EQ(value("select body from zizo_cc_saved_replies where id = '" + zeta + "'"), "abc");
  // Alpha comes ahead of Zeta although Zeta was saved first, so the list does not follow the order
  // of saving.
  auto listed = call(R"({"call":"reports","open_only":false})", owner_);
  EXPECT_EQ(listed.body, R"({"reply":"reports","rows":[],"saved":[{"id":")" + alpha +
                             R"(","title":"Alpha","body":"éé"},{"id":")" + zeta +
                             R"(","title":"Zeta","body":"abc"}]})");

  // Retiring marks the row through retired_at and leaves it in the table. The second call
  // therefore meets a row that is there but already retired, and is refused instead of answering
  // done again.
  EXPECT_EQ(call(R"({"call":"retire_reply","id":")" + zeta + R"("})", owner_).body, kDone);
  EXPECT_EQ(call(R"({"call":"retire_reply","id":")" + zeta + R"("})", owner_).body,
            refused("That saved reply is already gone."));
  // A batch holding a retired one retires none.
  auto batch = call(R"({"call":"batch","calls":[{"call":"retire_reply","id":")" + alpha +
                        R"("},{"call":"retire_reply","id":")" + zeta + R"("}]})",
                    owner_);
  EXPECT_EQ(batch.body, refused("That saved reply is already gone."));
  // Alpha's retirement came first in the batch and was valid by itself. That one row is still
  // unretired shows it was undone together with the failing second call.
  EXPECT_EQ(value("select count(*) from zizo_cc_saved_replies where retired_at is null"), "1");
  EXPECT_EQ(call(R"({"call":"reports","open_only":true})", owner_).body,
            R"({"reply":"reports","rows":[],"saved":[{"id":")" + alpha + R"(","title":"Alpha","body":"éé"}]})");

  auto finance = member_session(owner_, "finance@example.com", "finance");
  // The last two bodies pass a saved reply's id where a report's id belongs. The answer is still
  // NotAllowed and not "That report is not here.", so the role is judged before the id is looked
  // up.
  for (const std::string& body : std::vector<std::string>{
           R"({"call":"save_reply","title":"T","body":"text"})", R"({"call":"retire_reply","id":")" + alpha + R"("})",
           R"({"call":"reply_report","id":")" + alpha + R"(","reply":"text","close":false})",
           R"({"call":"close_report","id":")" + alpha + R"("})"})
    EXPECT_EQ(call(body, finance).body, R"({"code":"NotAllowed","detail":null})") << body;
  EXPECT_EQ(call(R"({"call":"reports","open_only":false})", finance).status, 200);
}

// The refusals come first and must leave no thread and no mail. Only then is one report answered
// twice, first closing it and then not, so the first request the fake holds is known to be the
// first good reply.
TEST_F(Support, MailsTheReplyAfterItsCommit) {
  // The newline, the angle brackets, the ampersand and the quotes are there for the mail below,
  // which quotes this message inside HTML.
  const auto id = report("'ada@lab.ng'", "It broke\n<badly> & \"loud\"");
  // An unfinished request: each use appends the reply, the close flag and the closing brace.
  const std::string reply = R"({"call":"reply_report","id":")" + id + R"(",)";
  // In the raw string \n is a JSON escape, so the server receives real newlines. Trimming takes
  // them with the blanks and leaves the single letter "a", which is too short to send.
  EXPECT_EQ(call(reply + R"("reply":" \n a \n ","close":false})", owner_).body, refused("Write the reply."));
  EXPECT_EQ(
      call(R"({"call":"reply_report","id":"00000000-0000-0000-0000-000000000000","reply":"abc","close":false})", owner_)
          .body,
      refused("That report is not here."));
  // Nobody, an account without an address, the support member's, and a
  // member of another clinic (whose account has an address) have none to
  // reply to, whatever the PC sent beside the report.
  make_clinic("lab-two");
  // Pairs of a label for the failure message and a report's id.
  std::vector<std::pair<std::string, std::string>> unreachable;
  // Each entry is SQL text for report(): the bare null makes no account at all, while the quoted
  // ones make an account with exactly that address.
  for (const std::string& email :
       {std::string("null"), std::string("'no-at-sign'"), "'" + org_ + "@help.ostrel.invalid'"})
    unreachable.emplace_back(email, report(email, "m"));
  const auto of_another_clinic = value("select gen_random_uuid()");
  // The report is filed under org_ but names the administrator of lab-two. The account's own,
  // usable address is copied into by_email as well, so the refusal can rest only on the member
  // being of another clinic.
  as_pushed("insert into zizo_support_reports (id, organization_id, by_id, by_email, message) select '" +
            of_another_clinic + "', '" + org_ + "', id, email, 'm' from auth.users where email = 'admin@lab-two.ng'");
  unreachable.emplace_back("another clinic's member", of_another_clinic);
  // The id bound here hides the outer one, and the request is written out in full because the
  // reply prefix is already tied to the first report.
  for (const auto& [who, id] : unreachable)
    EXPECT_EQ(call(R"({"call":"reply_report","id":")" + id + R"(","reply":"abc","close":false})", owner_).body,
              refused("This report has no email to reply to."))
        << who;
  // A refused reply must not leave a thread behind, or the report would no longer look untouched
  // in the list.
  EXPECT_EQ(value("select count(*) from zizo_support_threads"), "0");
  EXPECT_TRUE(api_.requests().empty()) << "nothing refused was mailed";

  auto answered = call(reply + R"("reply":"  a < b\nc & d  ","close":true})", owner_);
  ASSERT_EQ(answered.body, kDone);
  // The mail goes out after the commit, so the call may answer before the fake has been reached.
  // Waiting here also guarantees that front() below has a request to return.
  ASSERT_TRUE(api_.wait_for(1));
  EXPECT_EQ(text_member(api_.requests().front().body, "subject"), "Ostrel support: about the problem you reported");
  // In the reply "<" and "&" are escaped and the newline becomes <br>. The quoted message is
  // escaped the same way but keeps its newline and its double quotes as they are.
  EXPECT_EQ(text_member(api_.requests().front().body, "htmlContent"),
            "<p>a &lt; b<br>c &amp; d</p><p style=\"color:#666\">You wrote: It broke\n&lt;badly&gt; &amp; \"loud\"</p>"
            "<p>Ostrel support</p>");
  // The address is the one of the account, not the chosen@by-the-pc.ng that both the profile and
  // the report carry.
  EXPECT_NE(api_.requests().front().body.find(R"("to":[{"email":"ada@lab.ng"}])"), std::string::npos);
  // The thread keeps the reply trimmed but not escaped: the HTML form is made for the mail alone.
  EXPECT_EQ(value("select status || '/' || reply || '/' || replied_by || '/' || (closed_at is not null) from "
                  "zizo_support_threads"),
            "closed/a < b\nc & d/Ops Owner/true");
  // The audit entry records that a reply was sent and whether it closed the report, but not the
  // text of the reply.
  EXPECT_EQ(value("select organization_id || ' ' || target || ' ' || after::text from zizo_cc_audit where action = "
                  "'report.reply'"),
            org_ + " " + id + R"( {"close": true})");

  // Replying again without closing opens it as replied.
  EXPECT_EQ(call(reply + R"("reply":"again","close":false})", owner_).body, kDone);
  // The earlier reply had set closed_at. Replying with close false must clear it again, not just
  // change the status.
  EXPECT_EQ(value("select status || '/' || (closed_at is null) from zizo_support_threads"), "replied/true");
  EXPECT_TRUE(api_.wait_for(2));
}

// The ages are chosen so that date alone would give the wrong order: the closed report is the
// newest at one minute, yet has to come last. The open ones follow newest first, at one, two and
// three hours.
TEST_F(Support, ListsReportsOpenFirst) {
  const auto gone = value("select gen_random_uuid()");
  const auto closed = report("'a@lab.ng'", "closed one", "1 minute");
  const auto old_open = report("'b@lab.ng'", "old open", "2 hours");
  const auto new_open = report("'c@lab.ng'", "new open", "1 hour");
  // Filed under an id that belongs to no clinic, while its member is of org_. The list must still
  // show it, with "-" for the clinic's name and no address.
  const auto orphan = report("'d@lab.ng'", "orphan", "3 hours", gone);
  ASSERT_EQ(call(R"({"call":"close_report","id":")" + closed + R"("})", owner_).body, kDone);
  // created_at is set relative to now(), so the expected time cannot be a constant. It is read
  // back and printed as Lagos time to the minute, the form the list uses.
  auto at = [&](const std::string& id) {
    return value(
        "select to_char(created_at at time zone 'Africa/Lagos', 'YYYY-MM-DD HH24:MI') from zizo_support_reports "
        "where id = '" +
        id + "'");
  };
  // Builds one expected row in the exact order of the answer's members. The email is passed as
  // finished JSON, quotes included, because it can also be null; the members that report() never
  // fills are null throughout.
  auto row = [&](const std::string& id, const std::string& org, const std::string& clinic, const std::string& email,
                 const std::string& message, const std::string& status) {
    return R"({"id":")" + id + R"(","org":")" + org + R"(","clinic":")" + clinic + R"(","by":"Ada","email":)" + email +
           R"(,"code":null,"message":")" + message + R"(","screen":null,"note":null,"pc":null,"version":null,"at":")" +
           at(id) + R"(","status":")" + status + R"(","reply":null,"replied_by":null})";
  };
  // The address shown is the one a reply goes to: none for a report whose
  // member is not of its clinic.
  const std::string open_rows = row(new_open, org_, "lab-one", R"("c@lab.ng")", "new open", "open") + "," +
                                row(old_open, org_, "lab-one", R"("b@lab.ng")", "old open", "open") + "," +
                                row(orphan, gone, "-", "null", "orphan", "open");
  EXPECT_EQ(call(R"({"call":"reports","open_only":true})", owner_).body,
            R"({"reply":"reports","rows":[)" + open_rows + R"(],"saved":[]})");
  EXPECT_EQ(call(R"({"call":"reports","open_only":false})", owner_).body,
            R"({"reply":"reports","rows":[)" + open_rows + "," +
                row(closed, org_, "lab-one", R"("a@lab.ng")", "closed one", "closed") + R"(],"saved":[]})");
}

TEST_F(Support, ClosesReportsInOneTransaction) {
  const auto a = report("'a@lab.ng'", "a");
  const auto b = report("'b@lab.ng'", "b");
  const auto c = report("'c@lab.ng'", "c");
  // The id under test sits in the middle, so a failing batch has a valid close before it to undo
  // and another after it that must not run.
  auto batch = [&](const std::string& second) {
    return call(R"({"call":"batch","calls":[{"call":"close_report","id":")" + a +
                    R"("},{"call":"close_report","id":")" + second + R"("},{"call":"close_report","id":")" + c +
                    R"("}]})",
                owner_);
  };
  auto unknown = batch("00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(unknown.status, 422);
  EXPECT_EQ(unknown.body, refused("That report is not here."));
  // The first close had already succeeded when the second failed. Neither its thread nor its audit
  // entry may survive.
  EXPECT_EQ(value("select count(*) from zizo_support_threads"), "0");
  EXPECT_EQ(value("select count(*) from zizo_cc_audit where action = 'report.close'"), "0");

  auto good = batch(b);
  EXPECT_EQ(good.status, 200);
  EXPECT_EQ(good.body, R"({"reply":"batch","done":3})");
  // Closing makes a thread even for a report nobody answered, with the reply left null.
  EXPECT_EQ(value("select count(*) from zizo_support_threads where status = 'closed' and reply is null"), "3");
  EXPECT_EQ(
      value("select count(*) from zizo_cc_audit where action = 'report.close' and organization_id = '" + org_ + "'"),
      "3");
  // Closing again moves closed_at and audits again; no mail either time.
  const auto first = value("select closed_at from zizo_support_threads where report_id = '" + a + "'");
  EXPECT_EQ(call(R"({"call":"close_report","id":")" + a + R"("})", owner_).body, kDone);
  EXPECT_NE(value("select closed_at from zizo_support_threads where report_id = '" + a + "'"), first);
  // Three from the good batch and one from closing again; the failed batch added nothing.
  EXPECT_EQ(value("select count(*) from zizo_cc_audit where action = 'report.close'"), "4");
  EXPECT_TRUE(api_.requests().empty());
}

}  // namespace
}  // namespace zizo::cloud::test
