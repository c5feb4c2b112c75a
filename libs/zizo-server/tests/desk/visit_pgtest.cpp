// The visit family over HTTP: settling what a visit owes, with its refusals
// and two desks at once; the payment methods; the result document; the
// e-mail of the results on a workstation and on a server without mail.

#include "clinic_rows.hpp"
#include "records_clinic.hpp"
#include "relayed_mail.hpp"
#include "rows_held.hpp"
#include "said.hpp"

#include "zizo/api/json/write.hpp"
#include "zizo/server/desk/portal/result_link.hpp"
#include "zizo/server/tokens.hpp"
#include "zizo/testing/http_fake.hpp"

#include <gmock/gmock.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace zizo::server::desk {
namespace {

using namespace test_support;
namespace json = api::json;

// The method is a json::Value, not a string, so that a case can send null as well as a name. The
// amount counts hundredths of a naira: 150050 is stored as 1500.5.
json::Value tender(json::Value method, std::int64_t amount) {
  return json::Object{{"method", std::move(method)}, {"amount", amount}};
}

// Fixtures hand out visit ids as text, but this command carries a JSON number, hence the stoll. It
// throws on text that does not start with a number, so a malformed id cannot be tried through this
// helper.
std::string settle(std::string_view visit, json::Array tenders) {
  return json::to_json(json::Value(json::Object{{"command", "visit"},
                                                {"visit", json::Object{{"visit_command", "settle_balance"},
                                                                       {"visit_id", std::stoll(std::string(visit))},
                                                                       {"tenders", std::move(tenders)}}}}));
}

// Takes the inner object whole, so that each test picks its own visit_query and can add members
// the server does not know.
std::string visit_query(json::Object visit) {
  return json::to_json(json::Value(json::Object{{"query", "visit"}, {"visit", std::move(visit)}}));
}

// A payment row as a desk recorded it earlier.
void paid_earlier(RecordsClinic& c, const std::string& visit, std::string_view naira, std::string_view reverses = "") {
  // Written straight to the table, past the desk's own checks, so that a reversal with a negative
  // amount can be set up too. The amount is text in whole naira, unlike a tender. The stage
  // 'registration' keeps these rows apart from those a settlement writes, which queries below pick
  // out by 'collection'. An empty `reverses` goes through text_or_null because '' cannot be cast
  // to uuid.
  auto made = DeskDb::shared().sql(
      "insert into public.visit_payments (id, organization_id, patient_id, amount, method, receipt_number, stage,"
      " received_at, reverses_id) values (gen_random_uuid(), $1, $2::bigint, $3::numeric, 'cash', 'old', "
      "'registration',"
      " now() - interval '1 hour', $4::uuid)",
      sdb::uuid(c.org), visit, std::string(naira), text_or_null(reverses));
  // Not fatal: the test runs on after a failed insert, and the database's message explains the
  // mismatches that follow.
  EXPECT_TRUE(made) << made.error().message;
}

// Receipt serials come from the workstation's blocks.
class VisitSettle : public ::testing::Test {
 protected:
  // Runs before each test body, so the blocks are in place before a desk takes its first serial.
  // The query and e-mail tests further down settle nothing and do without this fixture.
  void SetUp() override { seed_workstation_blocks(DeskDb::shared()); }
};

// Posts one bad settlement after another to the same clinic and counts its payment rows once at
// the end, so a row left by any of them fails the test.
TEST_F(VisitSettle, RefusalsBeforeAnythingIsWritten) {
  DeskServer desk;
  RecordsClinic c;
  RecordsClinic other("Elsewhere");
  auto visit = c.visit();
  auto theirs = other.visit();
  // Leaves "pos" out of the clinic's methods and "wallet" in. The wallet tender below is therefore
  // refused although the clinic lists it, and the pos tender because the clinic does not.
  c.value("update public.organizations set payment_methods = '[\"cash\", \"wallet\"]' where id = $1");
  // The first two cases also fix which refusal wins. Both hold a pos tender this clinic has not
  // enabled, yet the answer is about the amount. With nothing above zero it is "No payment was
  // entered."; with 5000 beside the -500 it is the one about amounts greater than zero.
  const std::pair<std::string, std::string> cases[] = {
      {settle(visit, {tender("cash", 0), tender("pos", -500)}), error("BadAmount", "No payment was entered.")},
      // A tender below nothing is refused, never dropped from the rest.
      {settle(visit, {tender("cash", 5000), tender("pos", -500)}),
       error("BadAmount", "Enter an amount greater than zero")},
      {settle(visit, {}), error("BadAmount", "No payment was entered.")},
      {settle(visit, {tender("wallet", 5000)}), error("BadAmount", "Choose how this part was paid")},
      {settle(visit, {tender(nullptr, 5000)}), error("BadAmount", "Choose how this part was paid")},
      // Not enabled by this clinic.
      {settle(visit, {tender("cash", 100), tender("pos", 5000)}), error("BadAmount", "Choose how this part was paid")},
      {settle(theirs, {tender("cash", 5000)}), error("UnknownVisit")},
      {settle("987654321", {tender("cash", 5000)}), error("UnknownVisit")},
  };
  // Another clinic's visit and an id that does not exist get the same answer. The body is printed
  // on failure, since several cases share one refusal text.
  for (const auto& [body, refused] : cases)
    EXPECT_EQ(said(desk.command(body, desk_token(c.reception))), said(422, refused)) << body;
  // The case of cash 100 with pos 5000 matters here: its cash part is valid by itself, and still
  // must not be written when the other part is refused.
  EXPECT_EQ(c.value("select count(*) from public.visit_payments where organization_id = $1"), "0");
}

// Covers two wordings of the same Overpaid code: one names the sum still owing, the other says the
// visit is paid in full.
TEST_F(VisitSettle, MoreThanIsOwedIsRefusedWithWhatIsLeft) {
  DeskServer desk;
  RecordsClinic c;
  auto token = desk_token(c.reception);
  // The bill is given in naira and the tender in hundredths, so 300000 is ₦3,000 against ₦2,500
  // owing. The whole tender is refused; it is not cut down to what is left.
  auto owing = c.visit({.net = "2500"});
  EXPECT_EQ(said(desk.command(settle(owing, {tender("cash", 300000)}), token)),
            said(422, error("Overpaid",
                            "Only ₦2,500.00 is still owing on this visit. Someone may have taken a payment at "
                            "another desk.")));
  // The earlier 2500 covers the whole bill, so even one naira (100) is too much.
  auto settled = c.visit({.net = "2500"});
  paid_earlier(c, settled, "2500");
  EXPECT_EQ(said(desk.command(settle(settled, {tender("cash", 100)}), token)),
            said(422, error("Overpaid",
                            "This visit is already paid in full. Someone may have taken a payment at another desk.")));
  // The count spans both visits; the one row is the earlier payment put in by hand.
  EXPECT_EQ(c.value("select count(*) from public.visit_payments where organization_id = $1"), "1");
}

// Follows a visit with a payment and its reversal through a settlement in several parts, then
// reads the stored rows back.
TEST_F(VisitSettle, RowsContinueTheVisitsReceiptNumbers) {
  DeskServer desk;
  RecordsClinic c;
  auto visit = c.visit({.net = "5000"});
  paid_earlier(c, visit, "1000");
  // The id is selected while the clinic still has one payment row: the argument is evaluated
  // before the insert, so the reversal points at the row above. The two cancel out, which leaves
  // the full 5000 owing but two receipts already used.
  paid_earlier(c, visit, "-1000", c.value("select id from public.visit_payments where organization_id = $1"));
  // The parts that count add up to the bill: 150050 + 349950 = 500000, hence "paid". Two methods
  // remain, hence "split". The zero cash part is passed over, unlike a negative one, which would
  // refuse the whole command.
  auto answered = desk.command(settle(visit, {tender("cash", 0), tender("pos", 150050), tender("transfer", 349950)}),
                               desk_token(c.reception));
  EXPECT_EQ(said(answered),
            said(200, R"({"reply":"visit","visit":{"visit_reply":"settled","paid":500000,"status":"paid",)"
                      R"("method":"split"}})"));
  // Numbering goes on at 3 because the payment and its reversal both count, and the zero cash
  // tender uses up no number. The first "t" says that the row carries the uuid of its patient, the
  // last that it was received at the moment it was created.
  EXPECT_EQ(c.value("select string_agg(concat_ws('|', receipt_number, method, amount, stage, receipt_series,"
                    " patient_uuid = (select uuid from public.patients p where p.id = patient_id),"
                    " received_by_profile_id, received_by_name, received_at = created_at), ',' order by receipt_serial)"
                    " from public.visit_payments where organization_id = $1 and stage = 'collection'"),
            fmt::format("S-{0}/3|pos|1500.5|collection|C|t|{1}|Tunde Bello|t,"
                        "S-{0}/4|transfer|3499.5|collection|C|t|{1}|Tunde Bello|t",
                        visit, c.reception));
  // Two rows whose serials differ by one: the parts of one settlement take neighbouring serials.
  EXPECT_EQ(c.value("select max(receipt_serial) - min(receipt_serial) from public.visit_payments"
                    " where organization_id = $1 and stage = 'collection'"),
            "1");
}

// Two settlements of one visit are sent together. Both must succeed, and they must not end up with
// the same receipt number.
TEST_F(VisitSettle, TwoDesksAtOnceNumberTheirReceiptsApart) {
  DeskServer desk;
  RecordsClinic c;
  auto visit = c.visit({.net = "5000"});
  // The tenders are ₦10 and ₦20 against a bill of ₦5,000, so neither can be refused as overpaid,
  // whichever is taken first.
  auto both = at_once(desk, visit, {settle(visit, {tender("cash", 1000)}), settle(visit, {tender("pos", 2000)})},
                      desk_token(c.reception));
  EXPECT_EQ(both[0].status, 200) << both[0].body;
  EXPECT_EQ(both[1].status, 200) << both[1].body;
  // Ordered by the number itself and without the method, because either desk may get number 1.
  EXPECT_EQ(c.value("select string_agg(receipt_number, ',' order by receipt_number) from public.visit_payments"
                    " where organization_id = $1"),
            fmt::format("S-{0}/1,S-{0}/2", visit));
}

// Here the visit id travels as text, where settle sends a number. The amount is in hundredths
// again: 500000 writes off ₦5,000.
std::string hardship_write_off(std::string_view visit, std::int64_t amount) {
  return json::to_json(
      json::Value(json::Object{{"command", "records"},
                               {"records", json::Object{{"records_command", "write_off"},
                                                        {"write_off", json::Object{{"visit_id", visit},
                                                                                   {"amount", amount},
                                                                                   {"category", "hardship"},
                                                                                   {"reason", "Patient relocated"},
                                                                                   {"approved_by", nullptr}}}}}}));
}

// What was paid and written off together, in naira, and never more than the bill.
std::string taken(RecordsClinic& c, const std::string& visit) {
  // The visit id is put into the text by fmt, as $1 is already the clinic. trim_scale drops
  // trailing zeros, so the result reads "0|5000|t" whatever scale the columns keep. The last part
  // is the rule under test: paid plus written off stays within the bill.
  return c.value(
      fmt::format("select concat_ws('|', trim_scale(paid_amount), trim_scale(written_off_amount),"
                  " paid_amount + written_off_amount <= net_amount)"
                  " from public.patients where organization_id = $1 and id = {}",
                  visit));
}

// What was written off is no longer owing: a settlement may take only the rest,
// and a write-off racing a payment lets through no more than the bill.
TEST_F(VisitSettle, AWrittenOffDebtIsNotCollectedAgain) {
  DeskServer desk;
  RecordsClinic c;
  auto token = desk_token(c.reception);
  auto visit = c.visit({.net = "5000"});
  // Fatal on failure, since without the write-off the payment below would rightly be accepted.
  ASSERT_EQ(desk.command(hardship_write_off(visit, 500000), token).status, 200);
  EXPECT_EQ(said(desk.command(settle(visit, {tender("cash", 500000)}), token)),
            said(422, error("Overpaid",
                            "This visit owes nothing. Someone may have written it off or taken a payment at "
                            "another desk.")));
  EXPECT_EQ(taken(c, visit), "0|5000|t");

  // The limit is tried from both sides. Of 5000, 2000 is written off and 3000 is left: 300001, one
  // hundredth too much, is refused, and 300000 is taken in full.
  auto part = c.visit({.net = "5000"});
  ASSERT_EQ(desk.command(hardship_write_off(part, 200000), token).status, 200);
  EXPECT_EQ(said(desk.command(settle(part, {tender("cash", 300001)}), token)),
            said(422, error("Overpaid",
                            "Only ₦3,000.00 is still owing on this visit. Someone may have taken a payment at "
                            "another desk.")));
  EXPECT_EQ(desk.command(settle(part, {tender("cash", 300000)}), token).status, 200);
  EXPECT_EQ(taken(c, part), "3000|2000|t");

  // The outcome depends on timing, so the race is run four times, each on a fresh visit with
  // nothing paid or written off.
  for (int round = 0; round < 4; ++round) {
    auto raced = c.visit({.net = "5000"});
    auto both =
        at_once(desk, raced, {hardship_write_off(raced, 500000), settle(raced, {tender("cash", 500000)})}, token);
    EXPECT_EQ(both[0].status, 200) << both[0].body;
    EXPECT_EQ(both[1].status, 422) << both[1].body;
    // Either one may win: the payment leaves 5000|0, the write-off 0|5000. If both got through,
    // 10000 would stand against a bill of 5000 and neither text would match.
    EXPECT_THAT(taken(c, raced), ::testing::AnyOf("5000|0|t", "0|5000|t"));
  }
}

// Asks twice, before and after the clinic's own list is changed, and compares whole answers so
// that the order counts.
TEST(VisitQueries, PaymentMethodsInTheirFixedOrder) {
  DeskServer desk;
  RecordsClinic c;
  auto token = desk_token(c.reception);
  // The extra member "x" is there to show that a query with an unknown member is still answered.
  auto methods = visit_query({{"visit_query", "payment_methods"}, {"x", 1}});
  EXPECT_EQ(said(desk.query(methods, token)),
            said(200, R"({"answer":"visit","visit":{"visit_answer":"payment_methods","methods":)"
                      R"(["cash","pos","transfer","wallet"]}})"));
  // Stored with transfer first, but answered with cash first: the clinic's list decides which
  // methods appear, not their order.
  c.value("update public.organizations set payment_methods = '[\"transfer\", \"cash\"]' where id = $1");
  EXPECT_EQ(
      said(desk.query(methods, token)),
      said(200, R"({"answer":"visit","visit":{"visit_answer":"payment_methods","methods":["cash","transfer"]}})"));
}

// Checks the refusals first, then builds a visit with three tests and looks for parts of the
// document in the answer's text.
TEST(VisitQueries, TheResultDocumentOfAVisit) {
  DeskServer desk;
  RecordsClinic c;
  RecordsClinic other("Elsewhere");
  auto token = desk_token(c.reception);
  auto document = [&](const std::string& visit) {
    return desk.query(visit_query({{"visit_query", "result_document"}, {"visit_id", std::stoll(visit)}}), token);
  };
  // A visit of another clinic and the id 0 are answered alike, as unknown.
  EXPECT_EQ(said(document(other.visit())), said(422, error("UnknownVisit")));
  EXPECT_EQ(said(document("0")), said(422, error("UnknownVisit")));

  auto visit = c.visit();
  // Adds one test to the visit. The name doubles as test_id and test_name, since $3 is used twice.
  // `created` is an interval before now, so it sets the row's age. `results` is JSON text: "null"
  // stores a JSON null, not an SQL one.
  auto test = [&](std::string_view name, std::string_view status, std::string_view results, std::string_view created,
                  std::string_view specimen = "") {
    auto made = DeskDb::shared().sql(
        "insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department, status, "
        "results,"
        " specimen, created_at) values ($1::bigint, $2, $3, $3, 'lab', $4, $5::jsonb, $6, now() - $7::interval)",
        visit, sdb::uuid(c.org), std::string(name), std::string(status), std::string(results), text_or_null(specimen),
        std::string(created));
    EXPECT_TRUE(made) << made.error().message;
  };
  // Added out of order on purpose. "late" goes in first but is the newest, so a document in
  // insertion order would fail. "waiting" is the oldest and would come first if pending tests were
  // shown.
  test("late", "completed", "null", "1 minute", "Urine");
  test("fbc", "completed", R"([{"parameter":"Hb","result":12.5,"flag":""}])", "1 hour");
  test("waiting", "pending", "null", "2 hours");
  auto answered = document(visit);
  ASSERT_EQ(answered.status, 200) << answered.body;
  // Cuts off everything before the tests, so that the searches below cannot match the patient's or
  // clinic's details.
  auto tests = answered.body.substr(answered.body.find(R"("tests":)"));
  // The stored row is filled out on the way: the number 12.5 becomes the text "12.5", the missing
  // unit and range become empty strings, and the empty flag becomes null.
  EXPECT_NE(tests.find(R"("results":[{"parameter":"Hb","result":"12.5","unit":"","range":"","flag":null}])"),
            std::string::npos)
      << tests;
  // Compares positions in the text: the test of an hour ago must stand before the one of a minute
  // ago.
  EXPECT_LT(tests.find(R"("test_id":"fbc")"), tests.find(R"("test_id":"late")")) << tests;
  EXPECT_EQ(tests.find("waiting"), std::string::npos) << tests;
  EXPECT_NE(tests.find(R"("specimen":"Urine")"), std::string::npos) << tests;
}

// Sends one unchanged command at successive states of the visit: no address, an address but no
// results, ready, and at last on a server that has no mail set up.
TEST(VisitEmail, AWorkstationRelaysTheReportAndAServerWithoutMailRefuses) {
  auto& relayed = RelayedMail::installed();
  // Takes away whatever was relayed before, so that the comparison near the end sees the mail of
  // this test alone.
  relayed.take();
  RecordsClinic c;
  auto token = desk_token(c.reception);
  auto visit = c.visit();
  auto email = json::to_json(json::Value(
      json::Object{{"command", "visit"},
                   {"visit", json::Object{{"visit_command", "email_report"}, {"visit_id", std::stoll(visit)}}}}));
  DeskServer workstation;
  // At this point the visit lacks both an address and a finished test. The answer names the
  // address, so that check comes first.
  EXPECT_EQ(
      said(workstation.command(email, token)),
      said(403, error("NotAllowed", "This patient has no email address on file. Add one to their details first.")));
  // "$1 is not null" changes nothing in the result; it is there because the helper passes the
  // clinic as $1 and the statement has to use it. The spaces around the address are there to be
  // trimmed.
  c.value(("update public.patients set email = '  Ada.Obi@Mail.test ' where id = " + visit + " and $1 is not null")
              .c_str());
  EXPECT_EQ(said(workstation.command(email, token)),
            said(403, error("NotAllowed", "Nothing on this visit has been released yet.")));
  // A completed test is enough to count as released; no results are stored with it.
  c.value(("insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department, status)"
           " values (" +
           visit + ", $1, 'fbc', 'FBC', 'lab', 'completed') returning 1")
              .c_str());

  // The address comes back without its spaces but with its capitals kept.
  EXPECT_EQ(said(workstation.command(email, token)),
            said(200, R"({"reply":"visit","visit":{"visit_reply":"emailed","to":"Ada.Obi@Mail.test"}})"));
  // One entry for three commands: the two refused ones relayed nothing. What is relayed names the
  // visit and carries no address or report.
  EXPECT_EQ(relayed.take(), std::vector<std::string>{fmt::format(R"({{"kind":"report","visit_id":{}}})", visit)});
  // The visit has by now all it needs, so this refusal can come only from the server's missing
  // mail setup.
  DeskServer cloud(Program::Cloud);
  EXPECT_EQ(said(cloud.command(email, token)), said(403, error("NotAllowed", "Email is not set up on this server.")));
}

// A server with a mail key makes a link of its own and posts the mail; a
// refused request still counts against the address. One pooled connection
// is enough: the link is written on the request's own.
TEST(VisitEmail, AServerWithAMailKeyPostsTheResultMailWithANewLink) {
  // Stands in for the mail service and answers 201 on the one path the server is expected to post
  // to. The server reaches it through mail_api_url below.
  testing::HttpFake api("POST", "/v3/smtp/email", 201, R"({"messageId":"<1@fake>"})");
  DeskServer cloud(
      Program::Cloud,
      ServerConfig{.public_url = "https://clinic.example", .brevo_key = "key-123", .mail_api_url = api.url("")},
      DeskDb::shared().one_connection_pool());
  RecordsClinic c;
  auto token = desk_token(c.reception);
  auto visit = c.visit();
  c.value(("update public.patients set email = ' Ada@Mail.test' where id = " + visit + " and $1 is not null").c_str());
  c.value(("insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department, status)"
           " values (" +
           visit + ", $1, 'fbc', 'FBC', 'lab', 'completed') returning 1")
              .c_str());
  auto email = json::to_json(json::Value(
      json::Object{{"command", "visit"},
                   {"visit", json::Object{{"visit_command", "email_report"}, {"visit_id", std::stoll(visit)}}}}));
  // Ten mails to one address go through and the eleventh is refused. The loop is fatal on failure,
  // as the refusal after it means nothing unless all ten were accepted.
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(said(cloud.command(email, token)),
              said(200, R"({"reply":"visit","visit":{"visit_reply":"emailed","to":"Ada@Mail.test"}})"));
  EXPECT_EQ(said(cloud.command(email, token)),
            said(403, error("NotAllowed",
                            "Several emails already went to this address in the last few minutes. "
                            "Wait a little, then try again.")));
  // Waits for all ten posts before reading them, because at(0) throws if none has arrived.
  ASSERT_TRUE(api.wait_for(10));
  auto sent = api.requests().at(0);
  EXPECT_EQ(sent.header("api-key"), "key-123");
  EXPECT_THAT(sent.body, ::testing::HasSubstr(R"("to":[{"email":"Ada@Mail.test"}])"));
  // An unanchored match, since the link sits inside the mail's HTML. The token is 48 lowercase hex
  // digits, and [.] stands for a plain dot.
  EXPECT_THAT(sent.body, ::testing::ContainsRegex("https://clinic[.]example/portal/r/[0-9a-f]{48}"));
  // One link for each mail sent, and none for the refused eleventh command.
  EXPECT_EQ(c.value("select count(*) from public.whatsapp_links where organization_id = $1 and kind = 'report'"), "10");
}

TEST(VisitEmail, AResultLinkKeepsOnlyItsHashAndWorksForThreeDays) {
  // The address ends in two slashes on purpose: the link below must have a single one before
  // "portal".
  DeskServer desk(Program::Cloud, ServerConfig{.public_url = "https://clinic.example//"});
  RecordsClinic c;
  // A visit of the clinic's own: the shared database's visit 12 may be any clinic's.
  auto visit = c.visit();
  auto link = portal::create_result_link(desk.state(), c.org, std::stoll(visit));
  ASSERT_TRUE(link) << link.error().debug();
  EXPECT_THAT(*link, ::testing::MatchesRegex("https://clinic[.]example/portal/r/[0-9a-f]{48}"));
  // The token is the last 48 characters of the link. It has to be taken from there, as the table
  // holds its hash alone.
  auto token = link->substr(link->size() - 48);
  // The lifetime is the difference of the two times in seconds over 3600: 259200 / 3600 = 72
  // hours. The link starts with no attempts, no opens and no opening time.
  EXPECT_EQ(c.value("select concat_ws('|', token_hash, kind, subject_id, extract(epoch from expires_at - "
                    "created_at)::int / 3600, attempts,"
                    " open_count, opened_at is null) from public.whatsapp_links where organization_id = $1"),
            tokens::sha256_hex(token) + "|report|" + visit + "|72|0|0|t");
  // A clinic id that is not a uuid comes back as a failed result, not as an exception.
  EXPECT_FALSE(portal::create_result_link(desk.state(), "not-a-clinic", std::stoll(visit)));
}

// The name already holds "&lt;", which tells proper escaping from guessing: its ampersand must be
// escaped too, giving "&amp;lt;", so that the reader sees the name as typed. The subject is plain
// text, where escapes would show, so it keeps the name unchanged.
TEST(VisitEmail, TheResultMailEscapesTheClinicsNameInItsBodyOnly) {
  auto mail = portal::result_ready_mail("ada@mail.test", "A&B <Lab> &lt;", "https://c.example/portal/r/ab");
  EXPECT_EQ(mail.to, "ada@mail.test");
  EXPECT_EQ(mail.subject, "Your result from A&B <Lab> &lt; is ready");
  // The whole body is compared, blanks included. The runs of 17 and 18 spaces are built by
  // std::string so that their lengths can be read.
  EXPECT_EQ(mail.html,
            R"(<div style="font-family:Arial,sans-serif;max-width:480px;margin:auto;color:#1f2933">)"
            R"(<h2 style="font-weight:500">Your result is ready</h2>)"
            R"(<p>A&amp;B &lt;Lab&gt; &amp;lt; has a result ready for you.</p>)" +
                std::string(17, ' ') +
                R"(<p><a href="https://c.example/portal/r/ab">Open your result</a>. You will be asked for the slip )"
                R"(number on your receipt.)" +
                std::string(18, ' ') +
                R"(The link works for 72 hours.</p><p style="color:#7b8794;font-size:12px">Ostrel Zizo. If you did )"
                R"(not ask for this, ignore this email.</p></div>)");
}

}  // namespace
}  // namespace zizo::server::desk
