// The help bar's read, the clinic's answers to a support-access request and
// problem reports, over HTTP as a desk sends them.

#include "desk_server.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/testing/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zizo::server::desk {
namespace {

using namespace test_support;

// Builds the exact text of a request as the server writes it, member order included, since the
// tests compare whole bodies. The staff name and the reason are fixed, so it fits only requests
// planted by ask(). Doubled braces are fmt's escape for one literal brace, and the two flags print
// as true or false without quotes.
std::string help_now(const std::string& request, std::string_view state, bool support, bool admin) {
  return fmt::format(R"({{"id":"{}","staff_name":"Tunde","reason":"Printer set-up","state":"{}",)"
                     R"("viewer_is_support":{},"viewer_is_admin":{}}})",
                     request, state, support, admin);
}

// Every case is read by a receptionist, so both viewer flags are expected false. Nothing to show
// is still a 200, with "help":null in place of the object.
TEST(HelpStatus, ShowsOnlyARequestWaitingForAnAnswerOrAllowed) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  struct Case {
    std::string name;
    std::string asked_ago;
    std::vector<std::pair<std::string, std::string>> answers;  // word, how long ago
    std::string state;                                         // empty: none shown
  };
  // An unanswered request shows at 2 minutes and is gone at 6, while one allowed 9 minutes ago
  // still shows although it was asked 10 minutes ago: an allow takes it past the waiting limit.
  // The last two rows bound that again, since an allow 2 hours 1 minute old has run out, and a
  // fresh allow does not bring back a request asked 4 hours ago.
  const Case cases[] = {
      {"asked 2 minutes ago", "2 minutes", {}, "asked"},
      {"asked 6 minutes ago, unanswered", "6 minutes", {}, ""},
      {"allowed", "10 minutes", {{"allow", "9 minutes"}}, "viewing"},
      {"changes allowed after viewing",
       "10 minutes",
       {{"allow", "9 minutes"}, {"allow_changes", "1 minute"}},
       "changing"},
      {"declined", "2 minutes", {{"decline", "1 minute"}}, ""},
      {"ended", "10 minutes", {{"allow", "9 minutes"}, {"end", "1 minute"}}, ""},
      {"allowed 2 hours 1 minute ago", "2 hours 2 minutes", {{"allow", "2 hours 1 minute"}}, ""},
      {"asked 4 hours ago, allowed 1 hour ago", "4 hours", {{"allow", "1 hour"}}, ""},
  };
  for (const auto& c : cases) {
    // A new clinic for each case keeps the request of one case from being the newest one of the
    // next.
    auto org = db.clinic();
    auto reader = db.person(org, "reception", "Ada");
    auto request = db.ask(org, c.asked_ago);
    for (const auto& [word, ago] : c.answers) db.answer(request, org, word, ago);
    auto answered = desk.query(R"({"query":"help"})", desk_token(reader));
    EXPECT_EQ(answered.status, 200) << c.name;
    // Both branches become std::string because the second one is, so the literal "null" can be
    // joined with + below.
    auto help = c.state.empty() ? "null" : help_now(request, c.state, false, false);
    EXPECT_EQ(answered.body, R"({"answer":"help","help":)" + help + "}") << c.name;
  }
}

// Two unanswered requests wait in one clinic and the answer carries the id of the later one. The
// reader is an administrator here, which turns viewer_is_admin true, and an administrator of
// another clinic gets null.
TEST(HelpStatus, TheNewestRequestDecidesAndTheReaderIsNamed) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  auto org = db.clinic();
  auto admin = db.person(org, "admin", "Ngozi");
  db.ask(org, "4 minutes");
  auto newest = db.ask(org, "1 minute");
  auto answered = desk.query(R"({"query":"help"})", desk_token(admin));
  EXPECT_EQ(answered.body, R"({"answer":"help","help":)" + help_now(newest, "asked", false, true) + "}");
  auto elsewhere = db.person(db.clinic(), "admin", "Bola");
  EXPECT_EQ(desk.query(R"({"query":"help"})", desk_token(elsewhere)).body, R"({"answer":"help","help":null})");
}

// Holds ids, not names: org goes to the row helpers, and the two profile ids go to desk_token() to
// choose who sends a command.
struct HelpClinic {
  std::string org;
  std::string admin;
  std::string receptionist;
};

// The names are given in different letter case, and the tests below expect both back in by_name
// exactly as written here, with no tidying.
HelpClinic help_clinic() {
  auto& db = DeskDb::shared();
  auto org = db.clinic();
  return {org, db.person(org, "admin", "ngozi eze"), db.person(org, "reception", "Ada Obi")};
}

// Neither argument is escaped, so both must be plain text without quotes or backslashes.
std::string help_command(const std::string& request, std::string_view answer) {
  return fmt::format(R"({{"command":"help","request_id":"{}","answer":"{}"}})", request, answer);
}

std::string not_allowed(std::string_view detail) {
  return fmt::format(R"({{"code":"NotAllowed","detail":"{}"}})", detail);
}

// The newest answer decides, so a request moves on one answer at a time.
TEST(HelpAnswers, EachAnswerMovesTheRequestOnFromTheStateItFinds) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  auto c = help_clinic();
  auto request = db.ask(c.org, "1 minute");
  // For a 200 the body holds only the value of "help", which the loop wraps in the reply; for a
  // refusal it is the whole body. The receptionist's allow_changes shows the order of the checks:
  // while the request is being viewed the role is what refuses it, but once changes are allowed
  // the same command is told the request has moved on.
  const struct {
    std::string who;
    std::string answer;
    std::uint16_t status;
    std::string body;
  } steps[] = {
      {c.receptionist, "end", 403, not_allowed("That request has already moved on.")},
      {c.receptionist, "allow", 200, help_now(request, "viewing", false, false)},
      {c.receptionist, "allow", 403, not_allowed("That request has already moved on.")},
      {c.receptionist, "allow_changes", 403, not_allowed("Only an administrator can let support make changes.")},
      {c.admin, "allow_changes", 200, help_now(request, "changing", false, true)},
      {c.admin, "allow_changes", 403, not_allowed("That request has already moved on.")},
      {c.receptionist, "allow_changes", 403, not_allowed("That request has already moved on.")},
      {c.receptionist, "decline", 403, not_allowed("That request has already moved on.")},
      {c.receptionist, "end", 200, "null"},
      {c.admin, "allow", 403, not_allowed("That request is no longer open.")},
  };
  // The steps share one request and each starts from the state the one before left, so they cannot
  // be reordered or run singly. After "end" the request is closed, and even an administrator's
  // allow finds it no longer open.
  for (const auto& s : steps) {
    auto answered = desk.command(help_command(request, s.answer), desk_token(s.who));
    EXPECT_EQ(answered.status, s.status) << s.answer;
    EXPECT_EQ(answered.body, s.status == 200 ? R"({"reply":"help","help":)" + s.body + "}" : s.body) << s.answer;
  }
  // Ten commands were sent and three were accepted, so three rows are expected: a refused answer
  // stores nothing. Ordering by created_at makes the joined text follow the steps.
  EXPECT_EQ(db.value("select string_agg(answer || ' by ' || by_name, ', ' order by created_at)"
                     " from public.zizo_help_answers where request_id = $1",
                     sdb::uuid(request)),
            "allow by Ada Obi, allow_changes by ngozi eze, end by Ada Obi");
}

// A declined request, an older one behind a newer, an id in another letter case and text that is
// no id at all get the same refusal, so the reply does not tell them apart.
TEST(HelpAnswers, OnlyTheCurrentRequestCanBeAnswered) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  auto c = help_clinic();
  auto declined = db.ask(c.org, "3 minutes");
  EXPECT_EQ(desk.command(help_command(declined, "decline"), desk_token(c.admin)).body,
            R"({"reply":"help","help":null})");
  EXPECT_EQ(desk.command(help_command(declined, "allow"), desk_token(c.admin)).body,
            not_allowed("That request is no longer open."));

  auto older = db.ask(c.org, "2 minutes");
  auto newest = db.ask(c.org, "1 minute");
  // A copy, changed to upper case, of the id that could be answered. It is refused, so the id must
  // match the text the server gave out and not merely name the same uuid.
  auto upper = newest;
  // std::toupper is undefined for a negative char, hence the cast to unsigned char first.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The braces need a single element type, so the last id is spelled as std::string to match the
  // two variables.
  for (const auto& id : {older, upper, std::string("not-a-request")}) {
    auto answered = desk.command(help_command(id, "allow"), desk_token(c.admin));
    EXPECT_EQ(answered.status, 403) << id;
    EXPECT_EQ(answered.body, not_allowed("That request is no longer open.")) << id;
  }
  auto stale = DeskDb::shared().ask(DeskDb::shared().clinic(), "4 hours");
  EXPECT_EQ(desk.command(help_command(stale, "allow"), desk_token(c.admin)).body,
            not_allowed("That request is no longer open."));
  // The one row is the decline at the start; none of the refused allows left an answer behind.
  EXPECT_EQ(db.value("select count(*) from public.zizo_help_answers where organization_id = $1", sdb::uuid(c.org)),
            "1");
}

// The form is raw JSON, so a case can leave a member out or send null. The stored text is the four
// columns code, message, screen and note joined by " | ".
struct Report {
  std::string name;
  std::string form;  // the member "report"
  std::string stored;
};

// The two servers differ only in computer_name, and the last query shows the effect: the named one
// signs reports with FRONT-DESK-2, the other with "cloud". Both pass on the same version.
TEST(ProblemReports, AreStoredTrimmedCutAndSigned) {
  auto& db = DeskDb::shared();
  DeskServer workstation(ServerConfig{.version = "0.9.1", .computer_name = "FRONT-DESK-2"});
  DeskServer cloud(ServerConfig{.version = "0.9.1"});
  auto c = help_clinic();
  auto long_message = std::string(2500, 'm');
  // 2000 characters, some beyond the Basic Multilingual Plane (four bytes each).
  std::string wide;
  // Each turn adds two characters in five bytes, an "a" and one four-byte character, which makes
  // 2000 characters in 5000 bytes. That is exactly the message limit, so the text must come back
  // whole; a limit counted in bytes would cut it.
  for (int i = 0; i < 1000; ++i) wide += "a\xF0\x9F\x98\x80";
  // The cut shows the limits by overshooting each: 45 characters of code keep 40, 2500 of message
  // keep 2000, 250 of screen keep 200 and 2001 of note keep 2000. Blank, null and absent optional
  // members all read as empty text.
  const Report cases[] = {
      {"every member", R"({"code":"  E-PRINT ","message":"  Printer jams ","screen":"front/receipts","note":"twice"})",
       "E-PRINT | Printer jams | front/receipts | twice"},
      {"blank optional members", R"({"code":"","message":"x","screen":"   ","note":null})", " | x |  | "},
      {"cut to the limits",
       R"({"code":")" + std::string(45, 'c') + R"(","message":")" + long_message + R"(","screen":")" +
           std::string(250, 's') + R"(","note":")" + std::string(2001, 'n') + R"("})",
       std::string(40, 'c') + " | " + std::string(2000, 'm') + " | " + std::string(200, 's') + " | " +
           std::string(2000, 'n')},
      {"characters, not bytes", R"({"message":")" + wide + R"("})", " | " + wide + " |  | "},
  };
  for (const auto& k : cases) {
    auto answered = workstation.command(R"({"command":"report","report":)" + k.form + "}", desk_token(c.receptionist));
    EXPECT_EQ(answered.status, 200) << k.name;
    EXPECT_EQ(answered.body, R"({"reply":"reported"})") << k.name;
    // concat_ws skips nulls, so without coalesce a missing code would shift the other columns to
    // the left. The newest row by created_at is the report just sent, as the cases run one after
    // another for the same sender.
    EXPECT_EQ(db.value("select concat_ws(' | ', coalesce(code, ''), message, coalesce(screen, ''), coalesce(note, ''))"
                       " from public.zizo_support_reports where by_id = $1 order by created_at desc limit 1",
                       sdb::uuid(c.receptionist)),
              k.stored)
        << k.name;
  }
  EXPECT_EQ(cloud.command(R"({"command":"report","report":{"message":"From the cloud"}})", desk_token(c.admin)).status,
            200);
  // distinct folds the receptionist's four reports into one line, which also proves that they were
  // all signed alike. The comparison with 'person%' prints as t.
  EXPECT_EQ(db.value("select string_agg(concat_ws(' | ', by_name, by_email like 'person%', pc, version), ', ')"
                     " from (select distinct by_name, by_email, pc, version from public.zizo_support_reports"
                     " where organization_id = $1 order by by_name) r",
                     sdb::uuid(c.org)),
            "Ada Obi | t | FRONT-DESK-2 | 0.9.1, ngozi eze | t | cloud | 0.9.1");
}

// A report that would store nothing is refused rather than answered as sent.
TEST(ProblemReports, ABlankMessageOrASenderWithoutAProfileIsRefused) {
  auto& db = DeskDb::shared();
  DeskServer desk;
  auto c = help_clinic();
  // The second message mixes a space, a tab, a line break and a no-break space, so trimming must
  // know more than ASCII blanks. The third sender's id has no profile behind it and gets a refusal
  // without a detail.
  const struct {
    std::string who;
    std::string message;
    std::string body;
  } cases[] = {
      {c.receptionist, "", not_allowed("Say what went wrong.")},
      {c.receptionist, " \t\n\u00a0 ", not_allowed("Say what went wrong.")},
      {"0192f5d4-0000-7000-8000-00000000beef", "Printer jams", R"({"code":"NotAllowed","detail":null})"},
  };
  for (const auto& k : cases) {
    // The JSON writer escapes the tab and the line break, which may not stand raw inside a JSON
    // string.
    auto form = api::json::Object{{"message", k.message}};
    auto answered = desk.command(R"({"command":"report","report":)" + api::json::to_json(api::json::Value(form)) + "}",
                                 desk_token(k.who));
    EXPECT_EQ(answered.status, 403) << k.message;
    EXPECT_EQ(answered.body, k.body) << k.message;
  }
  // Counting rows with no by_id as well catches a report stored without a sender, which the
  // clinic's id alone could miss.
  EXPECT_EQ(db.value("select count(*) from public.zizo_support_reports where organization_id = $1 or by_id is null",
                     sdb::uuid(c.org)),
            "0");
}

}  // namespace
}  // namespace zizo::server::desk
