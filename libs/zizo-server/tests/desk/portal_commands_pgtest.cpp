// The patient portal's commands over HTTP, as the portal sends them: no bearer
// token, a code or a portal token in the body, every clinic in one database.
// The attempt limits are what keeps a stranger from guessing codes and slip
// numbers, so each is driven to its end here, and the per-address one from a
// peer that names other addresses in x-forwarded-for.

#include "desk_server.hpp"
#include "said.hpp"

#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/server/desk/portal/result_link.hpp"
#include "zizo/server/desk/portal/session.hpp"
#include "zizo/testing/http_fake.hpp"
#include "zizo/testing/scratch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <regex>

namespace zizo::server::desk {
namespace {

using namespace test_support;
using api::json::Object;
using api::json::Value;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Puts a portal command into the outer envelope the server reads. An inner
// {"portal_command":"open_link",...} leaves as
// {"command":"portal","portal":{"portal_command":"open_link",...}}, so callers write the inner
// object alone.
std::string portal_command(Object command) {
  return api::json::to_json(Value(Object{{"command", "portal"}, {"portal", Value(std::move(command))}}));
}

// Builds the whole refusal body, since the tests compare bodies as exact text, key order included.
// An empty detail becomes a JSON null, not an empty string. The detail is pasted in unescaped, so
// it must hold no quotes or backslashes.
std::string refusal(std::string_view code, std::string_view detail = "") {
  if (detail.empty()) return fmt::format(R"({{"code":"{}","detail":null}})", code);
  return fmt::format(R"({{"code":"{}","detail":"{}"}})", code, detail);
}

// The view goes in as raw JSON, so the caller must spell it with the keys in the server's order.
// In the format text each doubled brace stands for a single one, and the lone pair is the
// placeholder.
std::string link_view(std::string_view view) {
  return fmt::format(R"({{"reply":"portal","portal":{{"portal_reply":"link","view":{}}}}})", view);
}

// Walks down the keys and returns a marker text where the path breaks, so a reply of the wrong
// shape shows up as a readable mismatch in the caller's comparison and not as a crash on a null
// pointer.
std::string text_of(const Value& value, std::initializer_list<std::string_view> path) {
  const Value* v = &value;
  for (auto key : path)
    if (!(v = v->find(key))) return "<missing>";
  // A value that is there but is no string, such as a number or a JSON null, gets a marker of its
  // own to tell it from a missing key.
  const auto* text = v->get_if<std::string>();
  return text ? *text : "<not a text>";
}

// Visits planted straight into the clinic database, ids above every other test's.
class PortalSeed {
 public:
  // One database serves all these tests, and rows of earlier tests may still be there. That is why
  // the tests use e-mail addresses, phone numbers and client addresses of their own, and why their
  // counts filter on them.
  DeskDb& db = DeskDb::shared();
  std::string org;

  explicit PortalSeed(std::string_view clinic = "Hope Diagnostics") : org(db.clinic(clinic)) {}

  // A phone of "0" is no WhatsApp number.
  std::int64_t visit(std::optional<std::string> email, std::string phone = "0", std::string slip = "",
                     std::string surname = "Obi") {
    // The new id is one above the highest id below 10000000, so rows planted from there upwards do
    // not push it. An empty slip turns into one made from the id: 42 gives OSR-000042. The
    // greatest() keeps the digits of an id longer than six, which lpad would otherwise cut.
    auto id = db.value(
        "insert into public.patients (id, organization_id, slip_number, first_name, surname, age, sex, phone, email)"
        " select n, $1, coalesce(nullif($2, ''), 'OSR-' || lpad(n::text, greatest(6, length(n::text)), '0')),"
        " 'Ann', $3, '30', 'Female', $4, $5 from (select coalesce(max(id), 0) + 1 as n from public.patients"
        " where id < 10000000) next"
        " returning id",
        sdb::uuid(org), slip, surname, phone, email);
    // atoll turns text that is no number into 0 without complaint, so the digits are checked first
    // and a failed insert is reported here, not later as a puzzling visit 0.
    EXPECT_THAT(id, ::testing::MatchesRegex("[0-9]+"));
    return std::atoll(id.c_str());
  }
  // Reads the slip back from the row, because a visit planted without one gets a slip made by the
  // insert itself.
  std::string slip(std::int64_t visit) {
    return db.value("select slip_number from public.patients where id = $1", visit);
  }
  // Adds a completed lab test with an empty result list. The name matters to callers: a sensitive
  // one changes how a link to the visit opens.
  void test(std::int64_t visit, std::string_view name) {
    auto made = db.sql(
        "insert into public.patient_tests (patient_id, organization_id, test_id, test_name, department, status,"
        " results, completed_at) values ($1, $2, 'code', $3, 'lab', 'completed', '[]', now())",
        visit, sdb::uuid(org), std::string(name));
    EXPECT_TRUE(made) << made.error().message;
  }
  // The token of a new result link of the visit.
  std::string link(const DeskServer& server, std::int64_t visit) {
    // The made link ends in its 48-character token, so the tail is cut off and the rest dropped.
    // On failure the expectation is recorded and an empty token returned, which lets the test go
    // on without reading a missing value.
    auto made = portal::create_result_link(server.state(), org, visit);
    EXPECT_TRUE(made);
    return made ? made->substr(made->size() - 48) : std::string();
  }
  // The table is searched by the token's SHA-256. The column list is formatted straight into the
  // SQL, so it must be fixed text from the test. concat_ws leaves out nulls without a gap, so ask
  // for "opened_at is null", which prints t or f, and not for a column that may be null.
  std::string link_row(std::string_view token, std::string_view columns) {
    return db.value(fmt::format("select concat_ws('|', {}) from public.whatsapp_links where token_hash = $1", columns),
                    tokens::sha256_hex(token));
  }
};

// Without a slip the key is left out altogether. That is a different request from an empty slip,
// and the link test sends both to show that they get the same answer.
std::string open_link(std::string_view token, std::optional<std::string> slip = std::nullopt) {
  Object command{{"portal_command", "open_link"}, {"link", token}};
  if (slip) command.push_back({"slip", *slip});
  return portal_command(std::move(command));
}

// The six digits of the newest code mail to `to` that the fake e-mail API read.
std::string mailed_code(const testing::HttpFake& api, std::size_t mails, std::string_view to) {
  // The number is the total of mails the fake has received for all addresses, not just for this
  // one. Waiting for it first keeps the loop below from reading the requests before the mail is
  // among them.
  EXPECT_TRUE(api.wait_for(mails));
  static const std::regex kSubject(R"re("subject":"([0-9]{6}) is your Ostrel Patient Portal code")re");
  std::string code;
  // Later matches overwrite earlier ones, so with several mails to one address the last request in
  // the list decides. With no match the code stays empty, which the first test catches by checking
  // for six characters.
  for (const auto& request : api.requests()) {
    std::smatch found;
    if (request.body.find(fmt::format(R"("to":[{{"email":"{}"}}])", to)) != std::string::npos &&
        std::regex_search(request.body, found, kSubject))
      code = found[1];
  }
  return code;
}

// Follows one address from the code request through the mail and the stored row to a session, then
// uses the code again and asks for codes until the limit. The order counts: the codes asked for at
// the end add to the one already used.
TEST(PortalCommands, AnEmailedCodeSignsInOnceAndFiveCodesAreTheMostIn15Minutes) {
  testing::HttpFake api("POST", "/v3/smtp/email", 201, R"({"messageId":"<1@fake>"})");
  DeskServer cloud(
      Program::Cloud,
      ServerConfig{.public_url = "https://portal.example/", .brevo_key = "key-123", .mail_api_url = api.url("")});
  PortalSeed seed;
  seed.visit(" Ann@Example.com ");
  auto send = portal_command({{"portal_command", "send_code"}, {"email", " Ann@Example.COM "}});

  auto sent = cloud.command(send);
  ASSERT_EQ(sent.status, 200) << sent.body;
  auto state = text_of(parsed(sent.body), {"portal", "state"});
  EXPECT_THAT(state, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
  EXPECT_EQ(sent.body,
            fmt::format(R"({{"reply":"portal","portal":{{"portal_reply":"code_sent","state":"{}"}}}})", state));
  auto code = mailed_code(api, 1, "ann@example.com");
  ASSERT_EQ(code.size(), 6u);
  // The public address was given with a closing slash. The picture's path must not get a double
  // slash from it, and the link in the footer drops it. The quotes are escaped because the HTML
  // sits inside a JSON string.
  const auto& mail = api.requests().at(0).body;
  EXPECT_THAT(mail, ::testing::HasSubstr(R"(src=\"https://portal.example/ostrel-logo-system/app-icon-192.png\")"));
  EXPECT_THAT(mail,
              ::testing::HasSubstr(R"(<a href=\"https://portal.example\" style=\"color:#9aa5b1\">portal.example</a>)"));
  // The stored hash must differ from the mailed code, so the code is not kept as plain text. The
  // times in this table are whole milliseconds: 600000 is a life of ten minutes.
  EXPECT_EQ(seed.db.value("select concat_ws('|', email, code_hash <> $2, attempts, consumed,"
                          " expires_at - created_at) from public.portal_otp_challenges where id = $1",
                          sdb::uuid(state), code),
            "ann@example.com|t|0|0|600000");

  auto verify = [&](std::string_view email, std::string_view typed, std::string_view challenge) {
    return cloud.command(
        portal_command({{"portal_command", "verify_code"}, {"email", email}, {"code", typed}, {"state", challenge}}));
  };
  // The spaces around the address and the code must not matter, as they easily come along when a
  // code is pasted.
  auto signed_in = verify("ann@example.com ", " " + code + " ", state);
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  auto token = text_of(parsed(signed_in.body), {"portal", "token"});
  EXPECT_EQ(
      signed_in.body,
      fmt::format(R"({{"reply":"portal","portal":{{"portal_reply":"signed","token":"{}","email":"ann@example.com"}}}})",
                  token));
  EXPECT_EQ(portal::portal_session_identity(kSecret, token),
            (portal::PortalIdentity{api::desk::portal::PortalIdentityKind::Email, "ann@example.com"}));
  // The challenge was consumed by the sign-in, so the same right code is now refused with the same
  // answer as a wrong one.
  auto again = verify("ann@example.com", code, state);
  EXPECT_EQ(again.status, 422);
  EXPECT_EQ(again.body, refusal("PortalBadCode"));

  // Starts at 2 because the code already used for the sign-in is the first of the five; consuming
  // it does not free its place.
  for (int i = 2; i <= 5; ++i) EXPECT_EQ(cloud.command(send).status, 200) << i;
  auto sixth = cloud.command(send);
  EXPECT_EQ(sixth.status, 422);
  EXPECT_EQ(sixth.body, refusal("PortalTooManyCodes"));
  // Five rows after six requests: the refused one must not leave a challenge behind.
  EXPECT_EQ(seed.db.value("select count(*) from public.portal_otp_challenges where email = 'ann@example.com'"), "5");
}

TEST(PortalCommands, AChallengeTakesFiveTriesAndRefusesWhatIsNotItsOwn) {
  testing::HttpFake api("POST", "/v3/smtp/email", 201, R"({"messageId":"<1@fake>"})");
  DeskServer cloud(Program::Cloud, ServerConfig{.brevo_key = "key-123", .mail_api_url = api.url("")});
  PortalSeed seed;
  seed.visit("tries@example.ng");
  auto send = [&](std::string_view email) {
    auto sent = cloud.command(portal_command({{"portal_command", "send_code"}, {"email", email}}));
    EXPECT_EQ(sent.status, 200) << sent.body;
    return text_of(parsed(sent.body), {"portal", "state"});
  };
  auto verify = [&](std::string_view email, std::string_view typed, std::string_view challenge) {
    return cloud.command(
        portal_command({{"portal_command", "verify_code"}, {"email", email}, {"code", typed}, {"state", challenge}}));
  };
  auto attempts = [&](const std::string& challenge) {
    return seed.db.value("select attempts from public.portal_otp_challenges where id = $1", sdb::uuid(challenge));
  };

  // An address on no visit gets a challenge like any other, and no mail.
  auto stranger = send("nobody-here@example.ng");
  auto state = send("tries@example.ng");
  auto code = mailed_code(api, 1, "tries@example.ng");
  // Waits a little for a second mail that must not come; a look at the list right away could miss
  // one still on its way.
  EXPECT_FALSE(api.wait_for(2, std::chrono::milliseconds(300)));
  EXPECT_EQ(api.requests().size(), 1u);
  EXPECT_EQ(attempts(stranger), "0");

  // Steps aside for the one case in a million in which the mailed code is 000000 itself, so this
  // guess is sure to be wrong.
  std::string wrong = code == "000000" ? "000001" : "000000";
  // The last field is the count of tries on the real challenge after the row has run. It builds up
  // from row to row, so the rows cannot be reordered or dropped without changing the numbers after
  // them.
  struct Case {
    std::string email, code, state, counted;
  };
  // The first four rows are refused without costing a try: a state that is no UUID, an empty
  // address, a blank code and a challenge that does not exist. The next five bring the count from
  // 1 to 5, and the last shows that it stops there.
  for (const auto& c : std::vector<Case>{
           {"tries@example.ng", code, "not-a-uuid", "0"},
           {"", code, state, "0"},
           {"tries@example.ng", "  ", state, "0"},
           {"tries@example.ng", code, "00000000-0000-4000-8000-000000000000", "0"},
           {"other@example.ng", code, state, "1"},  // the right code for another address counts
           {"tries@example.ng", wrong, state, "2"},
           {"tries@example.ng", wrong, state, "3"},
           {"tries@example.ng", wrong, state, "4"},
           {"tries@example.ng", wrong, state, "5"},
           {"tries@example.ng", code, state, "5"},  // used up: even the right code
       }) {
    auto answered = verify(c.email, c.code, c.state);
    EXPECT_EQ(answered.status, 422) << c.email << " " << c.code << " " << c.state;
    EXPECT_EQ(answered.body, refusal("PortalBadCode"));
    EXPECT_EQ(attempts(state), c.counted) << c.email << " " << c.code << " " << c.state;
  }

  // Ten minutes on, the right code is refused uncounted.
  auto late = send("tries@example.ng");
  // This is the third challenge of the test but the second mail, since the stranger got none. The
  // older mail to the same address is passed over because the newest match is taken.
  auto late_code = mailed_code(api, 2, "tries@example.ng");
  // Moves the expiry back by the ten minutes of its life plus one millisecond, which puts it in
  // the past without making the test wait.
  seed.db.sql("update public.portal_otp_challenges set expires_at = expires_at - 600001 where id = $1",
              sdb::uuid(late));
  EXPECT_EQ(verify("tries@example.ng", late_code, late).body, refusal("PortalBadCode"));
  EXPECT_EQ(attempts(late), "0");

  // A blank address is refused for what it is, before there is a challenge to answer with.
  auto blank = cloud.command(portal_command({{"portal_command", "send_code"}, {"email", "  "}}));
  EXPECT_EQ(blank.status, 422);
  EXPECT_EQ(blank.body, refusal("PortalNoEmail"));
}

// Each address and each challenge has its own limit; a stranger who spreads
// codes over many addresses, or guesses over many challenges, is held by the
// count of the client's own address: 20 codes and 20 wrong codes in any 15
// minutes, while other clients go on.
TEST(PortalCommands, TwentyCodesAndTwentyWrongCodesFromOneClientIn15MinutesAreTheMost) {
  // The test's requests arrive from 127.0.0.1. Naming that as a trusted proxy makes the server
  // count the forwarded address, so one test can play two clients.
  DeskServer server(Program::Cloud, ServerConfig{.trusted_proxies = {"127.0.0.1"}});
  const Headers from{{"X-Forwarded-For", "203.0.113.60"}};
  const Headers elsewhere{{"X-Forwarded-For", "203.0.113.61"}};
  // A new address for each code keeps the limit of five per address out of play, so a refusal can
  // come from the client's count alone.
  auto address = [](std::size_t n) { return fmt::format("spread-{}@example.ng", n); };
  auto send = [&](const Headers& who, const std::string& email) {
    return server.command_with(portal_command({{"portal_command", "send_code"}, {"email", email}}), who);
  };
  auto verify = [&](const Headers& who, const std::string& email, const std::string& state) {
    return server.command_with(
        portal_command({{"portal_command", "verify_code"}, {"email", email}, {"code", "wrong"}, {"state", state}}),
        who);
  };
  auto attempts = [&](const std::string& state) {
    return DeskDb::shared().value("select attempts from public.portal_otp_challenges where id = $1", sdb::uuid(state));
  };

  std::vector<std::string> states;
  for (std::size_t n = 0; n < 20; ++n) {
    auto sent = send(from, address(n));
    ASSERT_EQ(sent.status, 200) << n << ": " << sent.body;
    states.push_back(text_of(parsed(sent.body), {"portal", "state"}));
  }
  // The client's 21st code is refused, while the same address asked for by another client goes
  // through. The limit therefore hangs on the client and not on the address.
  EXPECT_EQ(send(from, address(20)).body, refusal("PortalTooManyCodes"));
  EXPECT_EQ(send(elsewhere, address(20)).status, 200);

  // n / 5 spreads the guesses evenly: 0 to 4 go to the first challenge and 15 to 19 to the fourth.
  // Each challenge takes its full five, and the fifth one, states[4], stays untouched for the
  // checks below.
  for (std::size_t n = 0; n < 20; ++n)
    EXPECT_EQ(verify(from, address(n / 5), states[n / 5]).body, refusal("PortalBadCode")) << n;
  EXPECT_EQ(verify(from, address(4), states[4]).body, refusal("PortalTooManyCodes"));
  EXPECT_EQ(attempts(states[4]), "0") << "a held client's try is not counted on the challenge";
  EXPECT_EQ(verify(elsewhere, address(4), states[4]).body, refusal("PortalBadCode"));
  EXPECT_EQ(attempts(states[4]), "1");
}

// The per-address limits count and then add a row: forty codes asked for at
// once from one client, each to an address of its own, get twenty, however the
// requests meet in the database.
TEST(PortalCommands, TheClientsLimitHoldsForCodesAskedForAtOnce) {
  // The connection pool and the runtime are given the same forty, so the requests can really
  // overlap. With fewer connections they could wait for one another and hide the race this test
  // looks for.
  constexpr std::size_t kAtOnce = 40;
  DeskServer server(Program::Cloud, ServerConfig{.trusted_proxies = {"127.0.0.1"}}, DeskDb::shared().api_pool(kAtOnce),
                    RuntimeOptions{2, kAtOnce});
  const Headers from{{"X-Forwarded-For", "203.0.113.70"}};
  std::vector<std::future<Answered>> asked;
  // launch::async gives each request a thread of its own; a deferred one would not run until get()
  // and so go out alone. The captured references hold because the futures are declared after the
  // server and the headers, and a future from std::async waits for its thread when destroyed.
  for (std::size_t n = 0; n < kAtOnce; ++n)
    asked.push_back(std::async(std::launch::async, [&server, &from, n] {
      return server.command_with(
          portal_command({{"portal_command", "send_code"}, {"email", fmt::format("together-{}@example.ng", n)}}), from);
    }));
  std::size_t sent = 0;
  std::size_t held = 0;
  // Successes and refusals are counted separately, so an answer of a third kind, such as a server
  // error, leaves one of the two sums short and fails the test.
  for (auto& answer : asked) {
    auto got = answer.get();
    if (got.status == 200) ++sent;
    if (got.body == refusal("PortalTooManyCodes")) ++held;
  }
  EXPECT_EQ(sent, 20u);
  EXPECT_EQ(held, kAtOnce - 20);
  // The rows are counted as well as the answers, which would show a refused request that had still
  // stored its challenge.
  EXPECT_EQ(DeskDb::shared().value("select count(*) from public.portal_otp_challenges where email like 'together-%'"),
            "20");
}

TEST(PortalCommands, AnAddressOver254BytesGetsNoCode) {
  DeskServer server(Program::Cloud);
  const std::string domain = "@long.example.ng";
  // The domain takes 16 bytes, so 238 letters fill the address up to exactly 254.
  const std::string longest = std::string(254 - domain.size(), 'a') + domain;
  auto send = [&](const std::string& email) {
    return server.command(portal_command({{"portal_command", "send_code"}, {"email", email}}));
  };
  // Sent with its spaces this is 256 bytes and still accepted, so the length is measured after
  // trimming. One letter more gives 255 and gets the same refusal as a blank address.
  EXPECT_EQ(send(" " + longest + " ").status, 200) << "254 bytes once trimmed";
  EXPECT_EQ(send("a" + longest).body, refusal("PortalNoEmail"));
  EXPECT_EQ(
      DeskDb::shared().value("select count(*) from public.portal_otp_challenges where email like '%@long.example.ng'"),
      "1");
}

TEST(PortalCommands, AResultLinkAsksForTheSlipAndLocksAfterFiveWrongOnes) {
  // Each test's slips come from an address of its own, named by a trusted proxy.
  DeskServer server(Program::Cloud,
                    ServerConfig{.public_url = "https://clinic.example", .trusted_proxies = {"127.0.0.1"}});
  const Headers from{{"X-Forwarded-For", "198.51.100.7"}};
  PortalSeed seed("Lagos Lab");
  auto visit = seed.visit("ann@lagos.example");
  seed.test(visit, "Full blood count");
  auto open = [&](std::string_view token, std::optional<std::string> slip = std::nullopt) {
    return server.command_with(open_link(token, std::move(slip)), from);
  };

  // A token of the wrong shape and a well-formed one that belongs to no link get the same answer,
  // and it names no clinic.
  auto invalid = link_view(R"({"state":"invalid"})");
  EXPECT_EQ(open("abc").body, invalid);
  EXPECT_EQ(open(std::string(48, 'f')).body, invalid);

  auto token = seed.link(server, visit);
  // Opening without a slip, or with an empty one, asks for it and costs no attempt: both answers
  // still show five left.
  EXPECT_EQ(open(token).body,
            link_view(R"({"state":"needs_slip","clinic":"Lagos Lab","attempts_left":5,"wrong":false})"));
  EXPECT_EQ(open(token, "").body,
            link_view(R"({"state":"needs_slip","clinic":"Lagos Lab","attempts_left":5,"wrong":false})"));
  // Four wrong slips count down from 4 to 1. The fifth answers "locked" at once instead of showing
  // 0 left, and from then on even the right slip does not open the link.
  for (int left = 4; left >= 1; --left)
    EXPECT_EQ(open(token, "WRONG-1").body,
              link_view(fmt::format(R"({{"state":"needs_slip","clinic":"Lagos Lab","attempts_left":{},"wrong":true}})",
                                    left)));
  auto locked = link_view(R"({"state":"locked","clinic":"Lagos Lab"})");
  EXPECT_EQ(open(token, "WRONG-1").body, locked);
  EXPECT_EQ(open(token, seed.slip(visit)).body, locked);
  // The right slip sent to the locked link did not raise the attempts above five, and none of the
  // tries counted as an opening.
  EXPECT_EQ(seed.link_row(token, "attempts, open_count, opened_at is null"), "5|0|t");
  // The log holds six rows: five wrong slips and the one try at the locked link. The two openings
  // without a slip left none. The address is stored as a hash of "portal-link|" and the forwarded
  // address. Joining with || spells a boolean as true, where concat_ws prints t.
  EXPECT_EQ(seed.db.value("select string_agg(outcome || ':' || (ip_hash = encode(sha256('portal-link|198.51.100.7'),"
                          " 'hex')), ',' order by o.id) from public.whatsapp_link_opens o join public.whatsapp_links l"
                          " on l.id = o.link_id where l.token_hash = $1",
                          tokens::sha256_hex(token)),
            "wrong_slip:true,wrong_slip:true,wrong_slip:true,wrong_slip:true,wrong_slip:true,locked:true");

  // The right slip on a fresh link, even typed as its digits alone.
  auto fresh = seed.link(server, visit);
  // Takes off the "OSR-" and, by way of a number, the leading zeros: OSR-000042 is typed as 42.
  auto digits = std::to_string(std::stoll(seed.slip(visit).substr(4)));
  auto report = open(fresh, digits);
  ASSERT_EQ(report.status, 200) << report.body;
  EXPECT_THAT(
      report.body,
      ::testing::StartsWith(
          link_view(fmt::format(R"({{"state":"report","clinic":"Lagos Lab","document":{{"visit_id":{},)", visit))
              .substr(0, 90)));
  auto document = parsed(report.body);
  EXPECT_EQ(text_of(document, {"portal", "view", "state"}), "report");
  EXPECT_EQ(text_of(document, {"portal", "view", "document", "slip_number"}), seed.slip(visit));
  EXPECT_EQ(seed.link_row(fresh, "attempts, open_count, opened_at is not null"), "0|1|t");

  // Thirty minutes after its first opening a report link is used up; after 72 hours it is gone.
  seed.db.sql("update public.whatsapp_links set opened_at = now() - interval '31 minutes' where token_hash = $1",
              tokens::sha256_hex(fresh));
  EXPECT_EQ(open(fresh, digits).body, link_view(R"({"state":"used","clinic":"Lagos Lab"})"));
  // The link is still used up from the step before, yet the answer is "invalid": the expiry comes
  // ahead of the other state, and the clinic is no longer named.
  seed.db.sql("update public.whatsapp_links set expires_at = now() - interval '1 second' where token_hash = $1",
              tokens::sha256_hex(fresh));
  EXPECT_EQ(open(fresh, digits).body, invalid);
}

TEST(PortalCommands, TwentyWrongSlipsFromOnePeerSlowItDownWhateverItForwards) {
  // No trusted proxy: the peer's own x-forwarded-for is just a header.
  DeskServer server(Program::Cloud, ServerConfig{.public_url = "https://clinic.example"});
  PortalSeed seed("Abuja Lab");
  std::vector<std::string> links;
  // Six links to six visits: five to spend the wrong slips on and one kept fresh for the try that
  // must be slowed down.
  for (int i = 0; i < 6; ++i) links.push_back(seed.link(server, seed.visit(std::nullopt)));
  int sent = 0;
  // i / 4 puts four wrong slips on each of the first five links, one short of locking any of them.
  // Each request also names another forwarded address, so twenty different clients would be seen
  // if the server believed the header.
  for (int i = 0; i < 20; ++i) {
    auto answered = server.command_with(open_link(links[static_cast<std::size_t>(i / 4)], "WRONG"),
                                        {{"X-Forwarded-For", fmt::format("203.0.113.{}", ++sent)}});
    ASSERT_THAT(answered.body, ::testing::HasSubstr(R"("state":"needs_slip")")) << i;
  }
  auto slowed = server.command_with(open_link(links[5], "WRONG"), {{"X-Forwarded-For", "203.0.113.250"}});
  EXPECT_EQ(slowed.body, link_view(R"({"state":"slow_down","clinic":"Abuja Lab"})"));
  // The slowed try is logged under the peer's real address but takes nothing from the link's five
  // attempts, so a held client cannot lock a patient's link.
  EXPECT_EQ(seed.link_row(links[5], "attempts"), "0");
  EXPECT_EQ(seed.db.value("select count(*) from public.whatsapp_link_opens where outcome = 'rate_limited'"
                          " and ip_hash = encode(sha256('portal-link|127.0.0.1'), 'hex')"),
            "1");

  // Behind a trusted proxy the address it names is the one counted.
  DeskServer behind_proxy(Program::Cloud, ServerConfig{.trusted_proxies = {"127.0.0.1"}});
  auto other = behind_proxy.command_with(open_link(links[5], "WRONG"), {{"X-Forwarded-For", "203.0.113.250"}});
  EXPECT_EQ(other.body, link_view(R"({"state":"needs_slip","clinic":"Abuja Lab","attempts_left":4,"wrong":true})"));
}

TEST(PortalCommands, TheManifestFollowsTheHost) {
  DeskServer server;
  auto get = [&](std::string_view host) {
    // The request is written by hand so that the Host header can be chosen freely.
    return server.raw(fmt::format("GET /api/portal/manifest HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", host));
  };
  // Capitals and a port in the host must not matter: this one still gets the portal at the root,
  // while the clinic's host below gets it under /portal/.
  auto own = get("Portal.Example.com:8443");
  EXPECT_EQ(own.status, 200);
  EXPECT_EQ(testing::header(own, "content-type"), "application/manifest+json");
  EXPECT_EQ(testing::header(own, "cache-control"), "public, max-age=3600");
  EXPECT_THAT(own.body, ::testing::HasSubstr(R"("start_url":"/")"));
  EXPECT_THAT(own.body, ::testing::StartsWith(R"({"background_color":"#f2efe8","categories":["health","medical"],)"));
  auto clinic = get("clinic.example.com");
  EXPECT_THAT(clinic.body, ::testing::HasSubstr(R"("id":"/portal/")"));
  EXPECT_THAT(clinic.body, ::testing::HasSubstr(R"("start_url":"/portal/")"));
}

// A WhatsApp number of its own per call, typed as a desk types it and as
// WhatsApp writes it.
std::pair<std::string, std::string> new_number() {
  static int serial = 0;
  // Gives seven digits that differ by call and, through the process id, mostly between runs on one
  // database. With process id 1234 the first call makes 5234001, typed as "0805 523 4001" and
  // written by WhatsApp as 2348055234001. More than 999 calls would run into the next process id's
  // numbers.
  auto n = std::to_string(5000000 + ++serial + 1000 * static_cast<int>(::getpid() % 1000));
  return {"0805 " + n.substr(0, 3) + " " + n.substr(3), "234805" + n};
}

std::string find(std::string_view token, std::string_view slip, std::string_view surname) {
  return portal_command({{"portal_command", "find"}, {"token", token}, {"slip", slip}, {"surname", surname}});
}

std::string unlock(std::string_view token, std::int64_t visit, std::string_view slip) {
  return portal_command({{"portal_command", "unlock"}, {"token", token}, {"visit_id", visit}, {"slip", slip}});
}

std::string found(std::string_view result) {
  return fmt::format(R"({{"reply":"portal","portal":{{"portal_reply":"found","result":{}}}}})", result);
}

TEST(PortalCommands, TokensThatAreNoPortalSessionAreRefused) {
  DeskServer server;
  PortalSeed seed;
  auto [typed, wa_id] = new_number();
  // The visit carries the token's own number, and the requests below use its right slip and
  // surname. Nothing but the token can then be the cause of a refusal.
  auto visit = seed.visit(std::nullopt, typed, "TOK-1");
  auto now = tokens::unix_now();
  // Signs with the server's own secret, so these tokens have a good signature and must be refused
  // for their claims: a desk role, "portal" as a text instead of a boolean, or an expiry one
  // second past.
  auto sign = [](Object claims) { return *tokens::sign_jwt(kSecret, Value(std::move(claims))); };
  for (const auto& token : std::vector<std::string>{
           "", std::string(5000, 'x'),
           // a desk token with "portal" added
           sign({{"role", "authenticated"},
                 {"sub", "u"},
                 {"portal", true},
                 {"phone", wa_id},
                 {"exp", now + 60},
                 {"v", 2}}),
           sign({{"portal", "true"}, {"phone", wa_id}, {"exp", now + 60}, {"v", 2}}),
           sign({{"portal", true}, {"phone", wa_id}, {"exp", now - 1}, {"v", 2}}),
           *portal::sign_unlock_token(kSecret, visit, wa_id),                              // no session
           *portal::sign_link_visit_token(kSecret, wa_id, visit + 1, (now + 600) * 1000),  // another visit
       }) {
    auto looked = server.command(find(token, "TOK-1", "Obi"));
    EXPECT_EQ(looked.status, 422);
    EXPECT_EQ(looked.body, refusal("PortalSessionOver")) << token.substr(0, 40);
    EXPECT_EQ(server.command(unlock(token, visit, "TOK-1")).body, refusal("PortalSessionOver")) << token.substr(0, 40);
  }
  // The tokens are turned away before the slip is looked at, so no attempt is booked against the
  // visit. This table keeps the visit id as text, hence the to_string.
  EXPECT_EQ(
      seed.db.value("select count(*) from public.portal_unlock_attempts where visit_id = $1", std::to_string(visit)),
      "0");
}

TEST(PortalCommands, FindTellsWhoseAVisitIsAndStopsAfterFiveEmptySearches) {
  DeskServer server;
  PortalSeed seed("   ");  // a clinic without a name
  auto [typed, wa_id] = new_number();
  auto [other_typed, other_wa] = new_number();
  auto session = *portal::sign_wa_session_token(kSecret, wa_id);
  seed.visit(std::nullopt, other_typed, "FND-100", "Bello");
  // Slip and surname are matched without regard to case or outer spaces. The visit belongs to
  // another number, so the reply gives away its last two digits and no more, and a clinic with a
  // blank name appears as "The clinic".
  EXPECT_EQ(server.command(find(session, "  fnd-100 ", "  bello ")).body,
            found(fmt::format(R"({{"found":"elsewhere","clinic":{{"name":"The clinic","phone":null,"email":null}},)"
                              R"("on_file":"ending {}"}})",
                              other_wa.substr(other_wa.size() - 2))));
  // Two visits now match the same slip and surname. The one with the session's own number must
  // win, or the patient would be sent elsewhere for a visit that is theirs.
  PortalSeed("Second Clinic").visit(std::nullopt, typed, "FND-100", "Bello");  // the same slip at another clinic
  EXPECT_EQ(server.command(find(session, "FND-100", "BELLO")).body, found(R"({"found":"yours"})"));

  auto email = *portal::sign_email_session_token(kSecret, "finder@example.ng");
  seed.visit("someone@example.ng", "0", "FND-200", "Eze");
  EXPECT_EQ(server.command(find(email, "FND-200", "Eze")).body,
            found(R"({"found":"elsewhere","clinic":{"name":"The clinic","phone":null,"email":null},)"
                  R"("on_file":"s•••@example.ng"})"));
  // A blank slip is refused before the search and does not count as one; the log checked at the
  // end has no row for it.
  EXPECT_EQ(server.command(find(email, " ", "Eze")).body, refusal("PortalFindEmpty"));
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(server.command(find(email, "NO-SUCH", "Eze")).body, found(R"({"found":"nothing"})")) << i;
  // This search would find the visit, as it did before the five empty ones. The limit is checked
  // first, so it is refused and leaves no row either.
  EXPECT_EQ(server.command(find(email, "FND-200", "Eze")).body, refusal("PortalFindLimit"));
  EXPECT_EQ(seed.db.value("select string_agg(ok::text, ',' order by id) from public.portal_find_attempts"
                          " where who = 'finder@example.ng'"),
            "true,false,false,false,false,false");
}

TEST(PortalCommands, UnlockTakesTheSlipFiveTimesAnHour) {
  DeskServer server;
  PortalSeed seed;
  auto [typed, wa_id] = new_number();
  auto session = *portal::sign_wa_session_token(kSecret, wa_id);
  auto visit = seed.visit(std::nullopt, typed, "LAB/24-000042");
  auto stranger = seed.visit(std::nullopt, "0", "LAB/24-000043");

  // An e-mail session has no number to match with the visit, so it gets a refusal with a detail of
  // its own, whatever the slip.
  EXPECT_EQ(server.command(unlock(*portal::sign_email_session_token(kSecret, "a@b.ng"), visit, "x")).body,
            refusal("PortalNotLinked", "Nothing to unlock."));
  // Even the right slip does not open a visit with another number on it. A visit that does not
  // exist gets the same refusal, so the answer does not tell which ids are in use.
  EXPECT_EQ(server.command(unlock(session, stranger, "LAB/24-000043")).body, refusal("PortalNotLinked"));
  EXPECT_EQ(server.command(unlock(session, 999999999, "x")).body, refusal("PortalNotLinked"));

  // Case and punctuation are dropped before comparing: "LAB/24-000042" and "lab24000042" are the
  // same slip.
  auto opened = server.command(unlock(session, visit, "lab24000042"));
  ASSERT_EQ(opened.status, 200) << opened.body;
  auto token = text_of(parsed(opened.body), {"portal", "unlock"});
  EXPECT_TRUE(portal::unlock_token_valid(kSecret, token, visit, wa_id));
  EXPECT_EQ(server.command(unlock(session, visit, "24000042")).status, 200) << "all the digits, leading zeros dropped";

  const std::string wrong = "That slip number does not match this visit. ";
  // The two unlocks above took nothing from the five tries, so the first wrong slip still leaves
  // four. The fifth carries no detail, which refusal() writes as null. "42" is wrong here because
  // the digits of this slip are 24000042, not just its last group.
  for (const auto& detail : {wrong + "4 tries left.", wrong + "3 tries left.", wrong + "2 tries left.",
                             wrong + "1 try left.", std::string()})
    EXPECT_EQ(server.command(unlock(session, visit, "42")).body, refusal("PortalSlipWrong", detail));
  EXPECT_EQ(server.command(unlock(session, visit, "LAB/24-000042")).body, refusal("PortalSlipLimit"));
}

TEST(PortalCommands, ALinkSentToAConfirmedNumberOpensWithoutTheSlip) {
  DeskServer server(Program::Cloud, ServerConfig{.trusted_proxies = {"127.0.0.1"}});
  const Headers from{{"X-Forwarded-For", "198.51.100.44"}};
  PortalSeed seed("Kano Lab");
  auto [typed, wa_id] = new_number();
  auto visit = seed.visit(std::nullopt, typed, "KAN-7");
  // Records an outgoing WhatsApp message that carries the link, which ties the link to the number
  // it was sent to. Links in the other tests have no such row and open as a plain report.
  auto sent = [&](const std::string& token) {
    auto made = seed.db.sql(
        "insert into public.whatsapp_messages (organization_id, wa_id, direction, kind, body, link_id)"
        " select $1, $2, 'out', 'text', 'Your result', id from public.whatsapp_links where token_hash = $3",
        sdb::uuid(seed.org), wa_id, tokens::sha256_hex(token));
    EXPECT_TRUE(made) << made.error().message;
  };
  auto open = [&](const std::string& token, std::optional<std::string> slip = std::nullopt) {
    return parsed(server.command_with(open_link(token, std::move(slip)), from).body);
  };
  auto unlocks = [&] {
    return seed.db.value("select count(*) from public.portal_unlock_attempts where visit_id = $1 and wa_id = $2",
                         std::to_string(visit), wa_id);
  };

  auto first = seed.link(server, visit);
  sent(first);
  // Being sent to the number is not enough: until a right slip has been given once, the link asks
  // for it like any other.
  EXPECT_EQ(text_of(open(first), {"portal", "view", "state"}), "needs_slip") << "not yet confirmed";
  // The slip confirms the number, so the reply holds a session for this visit and an unlock token,
  // and one unlock is booked.
  auto signed_in = open(first, "kan7");
  EXPECT_EQ(text_of(signed_in, {"portal", "view", "state"}), "signed_in");
  auto session = text_of(signed_in, {"portal", "view", "token"});
  EXPECT_EQ(portal::portal_visit_identity(kSecret, session, visit),
            (portal::PortalIdentity{api::desk::portal::PortalIdentityKind::Phone, wa_id}));
  EXPECT_TRUE(portal::unlock_token_valid(kSecret, text_of(signed_in, {"portal", "view", "unlock"}), visit, wa_id));
  EXPECT_EQ(unlocks(), "1");

  // The same link opens again without a slip, now that the number is confirmed. It signs in but
  // hands out no new unlock, so the count of unlocks stays at one.
  auto again = open(first);
  EXPECT_EQ(text_of(again, {"portal", "view", "state"}), "signed_in");
  EXPECT_TRUE(again.find("portal")->find("view")->find("unlock")->get_if<std::monostate>()) << "no unlock this time";
  EXPECT_EQ(unlocks(), "1");
  // Two, because the first opening, which just asked for the slip, is not counted.
  EXPECT_EQ(seed.link_row(first, "open_count"), "2");

  // A sensitive test keeps asking for the slip.
  seed.test(visit, "HIV screening");
  // The number is still confirmed from the first link, so the new test on the visit is what brings
  // the slip back.
  auto second = seed.link(server, visit);
  sent(second);
  EXPECT_EQ(text_of(open(second), {"portal", "view", "state"}), "needs_slip");
}

TEST(PortalCommands, AWhatsAppSignInStartsWithACodeFromItsAlphabet) {
  DeskServer server(Program::Cloud, ServerConfig{.trusted_proxies = {"127.0.0.1"}});
  auto start = [&](std::optional<std::string> device, const std::string& from) {
    Object command{{"portal_command", "wa_start"}};
    if (device) command.push_back({"device", *device});
    return server.command_with(
        portal_command(std::move(command)),
        {{"X-Forwarded-For", from},
         {"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/120.0 Safari/537.36"}});
  };
  {
    testing::ScopedEnv number("OSTREL_WA_NUMBER", std::nullopt);
    // The second variable is set but holds no digit, which must count as having no number at all.
    // The block ends these settings before the next pair is made.
    testing::ScopedEnv public_number("NEXT_PUBLIC_OSTREL_WA_NUMBER", "no digits");
    EXPECT_EQ(start(std::nullopt, "192.0.2.1").body, refusal("PortalWaOff"));
  }
  testing::ScopedEnv number("OSTREL_WA_NUMBER", std::nullopt);
  testing::ScopedEnv public_number("NEXT_PUBLIC_OSTREL_WA_NUMBER", "+234 803-000-1111");
  // Taken before the request, so the expiry can be checked against a time that is certainly not
  // later than the server's own.
  auto before = std::chrono::system_clock::now();
  auto started = start("Ann's phone", "192.0.2.2");
  ASSERT_EQ(started.status, 200) << started.body;
  auto reply = parsed(started.body);
  auto code = text_of(reply, {"portal", "started", "code"});
  // The alphabet leaves out I, L, O, 0 and 1, which are easily misread when a code is copied by
  // hand.
  EXPECT_THAT(code, ::testing::MatchesRegex("[ABCDEFGHJKMNPQRSTUVWXYZ2-9]{6}"));
  // The number is cut down to its digits, as a wa.me link needs it, and the message is
  // percent-encoded with the code at its end.
  EXPECT_EQ(text_of(reply, {"portal", "started", "link"}),
            "https://wa.me/2348030001111?text=Sign%20me%20in%20to%20Ostrel%3A%20" + code);
  // The refused device name is not an error: the server falls back to a name made from the
  // User-Agent header.
  EXPECT_EQ(text_of(reply, {"portal", "started", "device"}), "Chrome on Windows") << "an apostrophe is not taken";
  auto id = text_of(reply, {"portal", "started", "id"});
  auto secret = text_of(reply, {"portal", "started", "secret"});
  auto expires_at = *reply.find("portal")->find("started")->find("expires_at")->get_if<std::uint64_t>();
  auto start_ms = std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count();
  // The lower bound is the exact ten minutes; the upper one allows another minute for a slow run.
  EXPECT_GE(static_cast<std::int64_t>(expires_at), start_ms + 600000);
  EXPECT_LT(static_cast<std::int64_t>(expires_at), start_ms + 660000);
  // The secret is stored as its hash, and the address as a hash with the "portal-link|" prefix
  // that the result links use too. The expiry in the row must equal the one in the reply to the
  // millisecond.
  EXPECT_EQ(
      DeskDb::shared().value("select concat_ws('|', code, status, secret_hash = $2, ip_hash = $3,"
                             " (extract(epoch from expires_at) * 1000)::bigint) from public.portal_wa_logins"
                             " where id = $1",
                             sdb::uuid(id), tokens::sha256_hex(secret), tokens::sha256_hex("portal-link|192.0.2.2")),
      fmt::format("{}|pending|t|t|{}", code, expires_at));
  EXPECT_EQ(text_of(parsed(start("  My Phone.  ", "192.0.2.2").body), {"portal", "started", "device"}),
            "  My Phone.  ");

  // Two sign-ins were already started from this address, so these eight make ten and the eleventh
  // is refused. Another address can still start one, so the limit belongs to the client.
  for (int i = 2; i < 10; ++i) ASSERT_EQ(start(std::nullopt, "192.0.2.2").status, 200) << i;
  EXPECT_EQ(start(std::nullopt, "192.0.2.2").body, refusal("PortalWaTooMany"));
  EXPECT_EQ(start(std::nullopt, "192.0.2.3").status, 200);
}

}  // namespace
}  // namespace zizo::server::desk
