// The platform WhatsApp number's webhook on the real serve process: the
// subscription check, signed deliveries, and a patient's portal sign-in by
// WhatsApp whose question and closing text go to a fake Graph API on
// loopback, answered as each scenario scripts it.

#include "serve_program.hpp"

#include "zizo/server/tokens.hpp"
#include "zizo/testing/http_fake.hpp"
#include "zizo/testing/hub_signature.hpp"
#include "zizo/workstation/desks.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <gmock/gmock.h>

namespace zizo::workstation::serve_program_test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// Drives the serve process from both sides: it posts webhook deliveries over HTTPS as the platform
// would, and catches the messages the process sends out in a fake Graph API. The tests seed a
// login row in the database, deliver a patient's text or button press, then compare the outgoing
// message and the row's new state. A login goes from pending to asked, then to confirmed and used,
// or to cancelled. The fixture's start_serving() has to run first, since the helpers need the
// database pool and the desk cookie it sets up.
constexpr std::string_view kAppSecret = "app-secret";
constexpr std::string_view kWaToken = "wa-token-123";
constexpr std::string_view kNumberId = "109876543210";
constexpr std::string_view kPatient = "2348031234567";
// Contains the same number as kNumberId, since the sending path is built from the configured
// number id; change the two together.
constexpr std::string_view kMessages = "/v23.0/109876543210/messages";

// A delivery of one message to `number`, as the platform sends it.
std::string delivery(std::string_view message, std::string_view number = kNumberId) {
  // Doubled braces are literal JSON braces to fmt; the two single pairs take the number id and the
  // message. The message goes in unquoted because it is already a JSON object, as text_from() and
  // button_from() build it.
  return fmt::format(
      R"({{"object":"whatsapp_business_account","entry":[{{"id":"1","changes":[{{"field":"messages","value":)"
      R"({{"messaging_product":"whatsapp","metadata":{{"display_phone_number":"2348000000000","phone_number_id":"{}"}},)"
      R"("contacts":[{{"wa_id":"2348031234567","profile":{{"name":"Ada"}}}}],"messages":[{}]}}}}]}}]}})",
      number, message);
}

// The text is placed between JSON quotes without escaping, so callers must pass text that has no
// quotes, backslashes or control characters.
std::string text_from(std::string_view from, std::string_view text) {
  return fmt::format(R"({{"from":"{}","id":"wamid.1","timestamp":"1750000000","type":"text","text":{{"body":"{}"}}}})",
                     from, text);
}

// The id is what identifies the login and the choice, for example "portal_login_yes:" followed by
// the login's id; the title is only the button's label.
std::string button_from(std::string_view from, std::string_view id, std::string_view title) {
  return fmt::format(R"({{"from":"{}","id":"wamid.2","type":"interactive","interactive":{{"type":"button_reply",)"
                     R"("button_reply":{{"id":"{}","title":"{}"}}}}}})",
                     from, id, title);
}

class WhatsAppServe : public ServeProgram {
 protected:
  // Starts the program with the platform number's settings (and `more`,
  // which may blank some) and pairs a desk, whose cookie the requests carry:
  // the workstation admits nothing else.
  void start_serving(std::vector<std::pair<std::string, std::string>> more = {}) {
    // The verify token is set with a space and a newline around it, while the subscription checks
    // send a bare "T", so they succeed only if the setting is trimmed.
    std::vector<std::pair<std::string, std::string>> env{{"WHATSAPP_WEBHOOK_VERIFY_TOKEN", " T\n"},
                                                         {"META_APP_SECRET", std::string(kAppSecret)},
                                                         {"OSTREL_WA_PHONE_NUMBER_ID", std::string(kNumberId)},
                                                         {"OSTREL_WA_TOKEN", std::string(kWaToken)},
                                                         {"OSTREL_GRAPH_BASE_URL", graph_.url("")}};
    for (auto& [name, value] : more) {
      // The default of the same name is removed first, so a setting given by the test replaces it
      // and the program never gets two values for one name.
      std::erase_if(env, [&](const auto& set) { return set.first == name; });
      env.emplace_back(std::move(name), std::move(value));
    }
    serve_ = start(std::move(env));
    ASSERT_EQ(last_stage(*serve_), "ready") << serve_->output() << serve_->errors();
    admin_ = database();
    ASSERT_TRUE(sync::sync_state_set(*admin_, "organization_id", "0190f0c2-7e4b-7000-8000-0000000000c1"));
    auto cookie = desks::insert_desk(*admin_, "Webhook test desk", std::nullopt);
    ASSERT_TRUE(cookie) << cookie.error();
    // Keeps just the name=value part before the first semicolon, because a request's cookie header
    // carries no attributes.
    cookie_ = cookie->substr(0, cookie->find(';'));
  }

  // Verifies against the CA file that the program wrote in its data folder. A failed exchange is
  // recorded as a test failure and gives a default response, so callers can go on comparing
  // without checking for a missing answer.
  http::Response send(http::Request request) {
    request.headers.set("cookie", cookie_);
    auto answer = https_send(tls_port_, std::move(request), data_ / "tls" / "ca.crt");
    EXPECT_TRUE(answer) << answer.error();
    return answer ? answer->response : http::Response{};
  }
  http::Response get(std::string target) { return send(zizo::testing::make("GET", std::move(target))); }
  http::Response post(std::string target, std::string body, std::optional<std::string> signed_with = std::nullopt) {
    auto request = zizo::testing::make("POST", std::move(target));
    request.headers.set("content-type", "application/json");
    // The signature covers the exact body bytes, so it is computed before the body is moved into
    // the request below. With no `signed_with` the header is left out altogether.
    if (signed_with) request.headers.set("x-hub-signature-256", zizo::testing::hub_signature(*signed_with, body));
    request.body = std::move(body);
    return send(std::move(request));
  }
  // A delivery signed as the platform signs it.
  std::pair<unsigned, std::string> deliver(const std::string& body) {
    auto answer = post("/api/whatsapp/webhook", body, std::string(kAppSecret));
    return {answer.status, answer.body};
  }

  // A 'pending' login as the portal's wa_start stores it; returns its id.
  std::string seed_login(std::string_view code, std::string_view secret, std::optional<std::string> device,
                         std::string_view lasts = "10 minutes") {
    // The id is made here and not by the database, so the test can put it into button ids and
    // status polls.
    std::string id = server::tokens::time_ordered_uuid(std::chrono::system_clock::now());
    auto lease = admin_->acquire().value();
    // Stores only the SHA-256 hex of the secret, while a later poll sends the secret itself.
    // `lasts` is added to the database's now(), so "-1 minute" makes a login that has already
    // expired.
    auto made = lease->query(
        "insert into public.portal_wa_logins (id, code, secret_hash, ip_hash, device, expires_at)"
        " values ($1, $2, $3, 'ip', $4, now() + $5::interval)",
        server::db::uuid(id), std::string(code), server::tokens::sha256_hex(secret),
        device ? server::db::to_param(*device) : server::db::null(server::db::Type::Text), std::string(lasts));
    EXPECT_TRUE(made) << made.error().message;
    return id;
  }
  // "status wa_id" of a login, "<null>" for a null number.
  std::string login(const std::string& id) {
    auto lease = admin_->acquire().value();
    auto row = lease->query("select status, coalesce(wa_id, '<null>') from public.portal_wa_logins where id = $1",
                            server::db::uuid(id));
    // A missing row fails the test here and yields an empty string below, which matches no
    // expected state.
    EXPECT_TRUE(row && row->rows() == 1);
    return row && row->rows() == 1 ? std::string(row->row(0).text(0)) + " " + std::string(row->row(0).text(1)) : "";
  }

  // Answers 200 with a message id unless a test scripts something else. It is declared before
  // serve_ and so destroyed after it, which keeps the fake up for as long as the process may call
  // it.
  zizo::testing::HttpFake graph_{"POST", std::string(kMessages), 200, R"({"messages":[{"id":"wamid.out"}]})"};
  std::unique_ptr<zizo::testing::ServeProcess> serve_;
  std::shared_ptr<server::db::Pool> admin_;
  std::string cookie_;
};

TEST_F(WhatsAppServe, TheSubscriptionCheckAndTheDeliveriesRefusedBeforeAnyMessage) {
  start_serving();
  struct Case {
    std::string target;
    unsigned status;
    std::string body;
  };
  // The mode is compared case-sensitively, and a missing token or challenge is refused. The query
  // is form-decoded: "a+b%20c" is echoed as "a b c", and "T+" becomes "T " and is refused, so the
  // setting is trimmed but the sent token is not. A repeated known field is a 400, while an
  // unknown one such as foo is ignored.
  const std::vector<Case> checks{
      {"/api/whatsapp/webhook?hub.mode=subscribe&hub.verify_token=T&hub.challenge=1158201444", 200, "1158201444"},
      {"/api/whatsapp/webhook?hub.mode=subscribe&hub.verify_token=T&hub.challenge=a+b%20c&foo=1", 200, "a b c"},
      {"/api/whatsapp/webhook?hub.mode=subscribe&hub.verify_token=T&hub.challenge=", 200, ""},
      {"/api/whatsapp/webhook?hub.mode=Subscribe&hub.verify_token=T&hub.challenge=1", 403, "Forbidden"},
      {"/api/whatsapp/webhook?hub.mode=unsubscribe&hub.verify_token=T&hub.challenge=1", 403, "Forbidden"},
      {"/api/whatsapp/webhook?hub.mode=subscribe&hub.verify_token=T+&hub.challenge=1", 403, "Forbidden"},
      {"/api/whatsapp/webhook?hub.mode=subscribe&hub.verify_token=U&hub.challenge=1", 403, "Forbidden"},
      {"/api/whatsapp/webhook?hub.mode=subscribe&hub.challenge=1", 403, "Forbidden"},
      {"/api/whatsapp/webhook?hub.mode=subscribe&hub.verify_token=T", 403, "Forbidden"},
      {"/api/whatsapp/webhook", 403, "Forbidden"},
      {"/api/whatsapp/webhook?hub.mode=subscribe&hub.mode=subscribe&hub.verify_token=T&hub.challenge=1", 400,
       "Failed to deserialize query string: duplicate field `hub.mode`"},
  };
  for (const auto& c : checks) {
    auto answer = get(c.target);
    EXPECT_EQ(answer.status, c.status) << c.target;
    EXPECT_EQ(answer.body, c.body) << c.target;
    EXPECT_EQ(header(answer, "content-type"), "text/plain; charset=utf-8") << c.target;
  }

  // A read receipt: a valid delivery that carries statuses and no messages, so it is accepted and
  // leads to nothing.
  const std::string statuses = fmt::format(
      R"({{"object":"whatsapp_business_account","entry":[{{"id":"1","changes":[{{"field":"messages","value":)"
      R"({{"metadata":{{"phone_number_id":"{}"}},"statuses":[{{"id":"wamid.9","status":"read"}}]}}}}]}}]}})",
      kNumberId);
  auto unsigned_post = post("/api/whatsapp/webhook", statuses);
  EXPECT_EQ(unsigned_post.status, 401);
  EXPECT_EQ(unsigned_post.body, "Bad signature");
  auto other_key = post("/api/whatsapp/webhook", statuses, std::string("another-secret"));
  EXPECT_EQ(other_key.status, 401);
  // deliver() signs correctly, so this 400 comes from the body and not from the signature. Valid
  // JSON without the expected fields is still acknowledged with 200, as the "{}" and "[]" cases
  // show.
  EXPECT_EQ(deliver("not json"), std::make_pair(400u, std::string("Bad body")));
  EXPECT_EQ(deliver(statuses), std::make_pair(200u, std::string("ok")));
  EXPECT_EQ(deliver("{}"), std::make_pair(200u, std::string("ok")));
  EXPECT_EQ(deliver("[]"), std::make_pair(200u, std::string("ok")));
  EXPECT_TRUE(graph_.requests().empty());
}

// Follows one login through its states: pending when seeded, asked after the patient's text,
// confirmed after the yes, used after the first poll collects the token.
TEST_F(WhatsAppServe, APatientSignsInByWhatsAppOnceAndARepeatedDeliveryChangesNothing) {
  start_serving();
  const std::string secret = "browser-secret-1";
  auto id = seed_login("ABC234", secret, std::nullopt);

  // The code is stored as "ABC234" and sent in lower case, so the lookup must ignore case.
  const auto asks = delivery(text_from(kPatient, "Sign me in to Ostrel: abc234"));
  EXPECT_EQ(deliver(asks), std::make_pair(200u, std::string("ok")));
  // Requests are indexed only after wait_for() has seen that many; at() would throw on one that
  // had not arrived.
  ASSERT_TRUE(graph_.wait_for(1));
  auto question = graph_.requests().at(0);
  EXPECT_EQ(question.method, "POST");
  EXPECT_EQ(question.target, kMessages);
  EXPECT_EQ(question.header("authorization"), "Bearer " + std::string(kWaToken));
  EXPECT_EQ(question.header("content-type"), "application/json");
  // Compares the whole body, so key order matters too. The login was seeded without a device,
  // hence "on a web browser". In the raw string \n stays as two characters, which is the JSON
  // escape the program sends. The login's id appears in both button ids, which is how the answer
  // finds its login.
  EXPECT_EQ(
      question.body,
      fmt::format(R"({{"messaging_product":"whatsapp","recipient_type":"individual","to":"{}",)"
                  R"("type":"interactive","interactive":{{"type":"button","body":{{"text":"Someone is signing in )"
                  R"(to Ostrel to see your results, on a web browser. Is this you?\n\nIf someone sent you this )"
                  R"(code or asked you to send it, tap No."}},"action":{{"buttons":[{{"type":"reply","reply":)"
                  R"({{"id":"portal_login_yes:{}","title":"Yes, it is me"}}}},{{"type":"reply","reply":)"
                  R"({{"id":"portal_login_no:{}","title":"No"}}}}]}}}}}})",
                  kPatient, id, id));
  EXPECT_EQ(login(id), "asked " + std::string(kPatient));

  const auto yes = delivery(button_from(kPatient, "portal_login_yes:" + id, "Yes, it is me"));
  EXPECT_EQ(deliver(yes), std::make_pair(200u, std::string("ok")));
  ASSERT_TRUE(graph_.wait_for(2));
  auto closing = graph_.requests().at(1);
  EXPECT_EQ(closing.target, kMessages);
  EXPECT_EQ(closing.body,
            fmt::format(R"({{"messaging_product":"whatsapp","recipient_type":"individual","to":"{}","type":"text",)"
                        R"("text":{{"preview_url":false,"body":"You're signed in. Go back to the Ostrel page to see )"
                        R"(your results."}}}})",
                        kPatient));
  EXPECT_EQ(login(id), "confirmed " + std::string(kPatient));

  // The browser's side of the sign-in: it polls with the login's id and the plain secret whose
  // hash was seeded.
  const std::string poll = fmt::format(
      R"({{"query":"portal","portal":{{"portal_query":"wa_status","id":"{}","secret":"{}"}}}})", id, secret);
  auto first = post("/api/v1/query", poll);
  EXPECT_EQ(first.status, 200);
  // The token differs on each run, so only its presence is matched; the phone is the number that
  // sent the code.
  EXPECT_THAT(first.body,
              MatchesRegex(R"(.*"status":\{"status":"confirmed","token":"[^"]+","phone":"2348031234567"\}.*)"));
  // The first poll handed out the token and moved the login to used, so the same id and secret get
  // no second token.
  auto second = post("/api/v1/query", poll);
  EXPECT_THAT(second.body, HasSubstr(R"("status":{"status":"used"})"));

  // The platform delivers both again: nothing moves, nothing is sent.
  EXPECT_EQ(deliver(asks), std::make_pair(200u, std::string("ok")));
  EXPECT_EQ(deliver(yes), std::make_pair(200u, std::string("ok")));
  // Still the question and the closing text from the first round: by now the login is neither
  // pending nor asked, so neither repeat has anything to act on.
  EXPECT_EQ(graph_.requests().size(), 2u);
  EXPECT_EQ(login(id), "used " + std::string(kPatient));
  // The access token went out in the authorization header, and it must not turn up in the
  // program's output.
  EXPECT_THAT(serve_->output(), Not(HasSubstr(std::string(kWaToken))));
}

TEST_F(WhatsAppServe, AQuestionTheGraphApiRefusesOrNeverAnswersCancelsTheLogin) {
  start_serving();
  struct Case {
    std::string code;
    zizo::testing::FakeAnswer graph;
    std::string logged;
  };
  // One case gets an error status from the fake, the other a closed connection with no answer;
  // each has its own log line, and both end with a cancelled login.
  const std::vector<Case> cases{
      {"DEF567", {.status = 400}, "portal WhatsApp: Meta refused a message"},
      {"GHJ789", {.close = true}, "portal WhatsApp: Meta could not be reached: "},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto id = seed_login(c.code, "s", "Firefox on Linux");
    // Scripted before the delivery, because the delivery is what makes the program call the fake.
    graph_.script({c.graph});
    EXPECT_EQ(deliver(delivery(text_from(kPatient, "Sign me in to Ostrel: " + c.code))),
              std::make_pair(200u, std::string("ok")))
        << c.code;
    // The fake keeps the requests of earlier cases, so case i waits for i + 1 requests and reads
    // the one at index i.
    ASSERT_TRUE(graph_.wait_for(i + 1));
    EXPECT_THAT(graph_.requests().at(i).body, HasSubstr("on Firefox on Linux. Is this you?"));
    // The patient never saw a question, so no number stays on the login, unlike a login cancelled
    // by the patient's own no.
    EXPECT_EQ(login(id), "cancelled <null>") << c.code;
    // The log comes from another process and may show up after the webhook's answer, so it is
    // polled for up to five seconds.
    EXPECT_TRUE(zizo::testing::eventually([&] { return serve_->output().find(c.logged) != std::string::npos; },
                                          std::chrono::seconds(5)))
        << c.code;
  }
  EXPECT_THAT(serve_->output(), Not(HasSubstr(std::string(kWaToken))));
}

TEST_F(WhatsAppServe, OnlyTheAskedNumberAnswersBeforeTheExpiryAndANoIsClosedToo) {
  start_serving();
  auto id = seed_login("KMN234", "s", "Safari on iOS");
  // A shorter phrase in capitals with a lower-case code still starts the sign-in, so the exact
  // wording of the other tests is not required.
  EXPECT_EQ(deliver(delivery(text_from(kPatient, "SIGN ME IN: kmn234"))), std::make_pair(200u, std::string("ok")));
  ASSERT_TRUE(graph_.wait_for(1));

  // Another number's yes, or one for another platform number: nothing.
  EXPECT_EQ(deliver(delivery(button_from("2348099999999", "portal_login_yes:" + id, "Yes, it is me"))),
            std::make_pair(200u, std::string("ok")));
  EXPECT_EQ(deliver(delivery(button_from(kPatient, "portal_login_yes:" + id, "Yes, it is me"), "555")),
            std::make_pair(200u, std::string("ok")));
  // Both foreign answers got a plain 200, so only the stored state shows that they were ignored.
  EXPECT_EQ(login(id), "asked " + std::string(kPatient));

  // A lapsed login is not asked; a code sent alone asks nothing.
  auto lapsed = seed_login("PQR345", "s", std::nullopt, "-1 minute");
  EXPECT_EQ(deliver(delivery(text_from(kPatient, "Sign me in to Ostrel: PQR345"))),
            std::make_pair(200u, std::string("ok")));
  auto alone = seed_login("STU456", "s", std::nullopt);
  EXPECT_EQ(deliver(delivery(text_from(kPatient, "STU456"))), std::make_pair(200u, std::string("ok")));
  // An expired login stays pending in its row: expiry is judged from the time, not written back as
  // a status.
  EXPECT_EQ(login(lapsed), "pending <null>");
  EXPECT_EQ(login(alone), "pending <null>");
  // Only the first login's question has gone out; the lapsed code and the bare code sent nothing.
  EXPECT_EQ(graph_.requests().size(), 1u);

  // The asked number can still answer after the ignored attempts. Its no cancels the login but
  // keeps the number on the row, and a closing text is sent as for a yes.
  EXPECT_EQ(deliver(delivery(button_from(kPatient, "portal_login_no:" + id, "No"))),
            std::make_pair(200u, std::string("ok")));
  ASSERT_TRUE(graph_.wait_for(2));
  EXPECT_THAT(graph_.requests().at(1).body,
              HasSubstr("Nobody was signed in. If someone sent you that code, do not share it again."));
  EXPECT_EQ(login(id), "cancelled " + std::string(kPatient));
}

TEST_F(WhatsAppServe, WithoutTheTokenTheQuestionIsNotSentAndTheSecretIsTrimmed) {
  // A token of spaces counts as not set, and the app secret has spaces and a newline around it, so
  // deliveries signed with the bare secret pass only if the setting is trimmed.
  start_serving(
      {{"OSTREL_WA_TOKEN", "  "}, {"META_APP_SECRET", "  app-secret\n"}, {"WHATSAPP_WEBHOOK_VERIFY_TOKEN", ""}});
  auto id = seed_login("VWX567", "s", std::nullopt);
  const auto asks = delivery(text_from(kPatient, "Sign me in to Ostrel: VWX567"));
  // Signing with the untrimmed text gives a different signature and a 401, and the login stays
  // pending because a refused delivery is not acted on.
  auto untrimmed = post("/api/whatsapp/webhook", asks, std::string("  app-secret\n"));
  EXPECT_EQ(untrimmed.status, 401);
  EXPECT_EQ(login(id), "pending <null>");

  // The delivery itself is valid, so it is acknowledged with 200 even though the question cannot
  // be sent; the login is cancelled instead of being left to wait for an answer.
  EXPECT_EQ(deliver(asks), std::make_pair(200u, std::string("ok")));
  EXPECT_EQ(login(id), "cancelled <null>");
  EXPECT_TRUE(graph_.requests().empty());
  EXPECT_TRUE(zizo::testing::eventually(
      [&] {
        return serve_->output().find(
                   "portal WhatsApp: OSTREL_WA_PHONE_NUMBER_ID or OSTREL_WA_TOKEN is not set; "
                   "the question was not sent") != std::string::npos;
      },
      std::chrono::seconds(5)))
      << serve_->output();

  auto check = get("/api/whatsapp/webhook?hub.mode=subscribe&hub.verify_token=&hub.challenge=1");
  EXPECT_EQ(check.status, 403);
  EXPECT_EQ(check.body, "Forbidden");
}

}  // namespace
}  // namespace zizo::workstation::serve_program_test
