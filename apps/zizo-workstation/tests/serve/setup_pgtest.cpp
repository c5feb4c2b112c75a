// Setting the PC up against a fake cloud on loopback: what is sent, every
// failure the person at the form reads, what is kept, and the routes over HTTP.

#include "zizo/testing/log_capture.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/workstation/keychain.hpp"
#include "zizo/workstation/setup.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_cloud.hpp"
#include "pages_server.hpp"

namespace zizo::workstation::pages_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kOrg = "0190f0c2-7e4b-7000-8000-0000000000c1";
constexpr std::string_view kStation = "0190f0c2-7e4b-7000-8000-0000000000d1";
// Doubled braces are how fmt writes a literal brace. The ids are the same constants the tests
// later expect in the result and in the database.
const std::string kPaired =
    fmt::format(R"({{"workstation_id":"{}","organization_id":"{}","token":"station-token"}})", kStation, kOrg);

http::Response reply(std::uint16_t status, std::string body) { return http::json_response(status, std::move(body)); }
// The token in this answer must come back in the pairing request as "Bearer access-1".
http::Response signed_in() { return reply(200, R"({"access_token":"access-1","token_type":"bearer"})"); }

// These tests call pair_with_cloud directly, with no database or page server, so they see only the
// two cloud requests and the value or sentence that comes back.
class CloudPairing : public ::testing::Test {
 protected:
  // Leaving out the second answer marks a case in which the sign-in fails and pairing must not be
  // tried.
  void script(http::Response sign_in, std::optional<http::Response> pair = std::nullopt) {
    cloud_.script("/auth/v1/token", {std::move(sign_in)});
    if (pair) cloud_.script("/sync/v1/pair", {std::move(*pair)});
  }
  // The padding is deliberate: the email and the PC's name must reach the cloud trimmed, but the
  // password must keep its spaces, since they may be part of it. An empty address means the fake
  // cloud.
  std::expected<setup::Paired, std::string> pair(std::string url = "") {
    return setup::pair_with_cloud(url.empty() ? cloud_.url() : url, " head@clinic.test ", " pass word ", "  Lab PC ");
  }

  // Declared before the fake cloud, which is built on it and therefore has to be destroyed first.
  server::Runtime runtime_{server::RuntimeOptions{.io_threads = 1, .blocking_threads = 1}};
  zizo::testing::FakeCloud cloud_{runtime_};
};

TEST_F(CloudPairing, SignsInThenPairsWithTheAccessToken) {
  script(signed_in(), reply(200, kPaired));
  // The fake's address already ends in a slash, so this one ends in three, and the request path
  // must still begin with a single one.
  auto paired = pair(cloud_.url() + "//");
  ASSERT_TRUE(paired) << paired.error();
  EXPECT_EQ(paired->workstation_id, kStation);
  EXPECT_EQ(paired->organization_id, kOrg);
  EXPECT_EQ(paired->token, "station-token");
  auto sent = cloud_.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/auth/v1/token?grant_type=password") << "no doubled slash";
  EXPECT_EQ(sent[0].body, R"({"email":"head@clinic.test","password":" pass word "})");
  EXPECT_EQ(sent[0].headers.get("content-type"), "application/json");
  EXPECT_EQ(sent[0].headers.get("authorization"), std::nullopt);
  EXPECT_EQ(sent[0].headers.get("x-zizo-protocol"), std::nullopt) << "the ordinary sign-in";
  EXPECT_EQ(sent[1].target, "/sync/v1/pair");
  // The pattern has to match the whole body, so no member other than the optional machine and the
  // name may be sent. The machine value is lowercase hex in parts joined by commas.
  EXPECT_THAT(sent[1].body, ::testing::MatchesRegex(R"(\{("machine":"[0-9a-f,]+",)?"name":"Lab PC"\})"))
      << "the machine it is made on, where the PC names one";
  EXPECT_EQ(sent[1].headers.get("authorization"), "Bearer access-1");
  EXPECT_EQ(sent[1].headers.get("content-type"), "application/json");
}

TEST_F(CloudPairing, EveryFailureIsOneSentenceForThePersonAtTheForm) {
  struct Case {
    std::string name;
    http::Response sign_in;
    // When pairing is refused, a textual message is shown first and error_description is used if
    // the message is not text. The sentence is trimmed and ends in one full stop, so "  Not
    // allowed...  " becomes "Not allowed." A message of only a stop and spaces counts as empty and
    // gives the general sentence with the status, as does a 404 whatever its message says.
    std::optional<http::Response> pair;
    std::string text;
  };
  // Used for a 400 or 401 that carries no error code with a sentence of its own.
  const std::string wrong = "That email and password do not match. Check both and try again.";
  // A 503 gives this sentence at either step, whatever the body holds.
  const std::string down = "Ostrel is having trouble right now. Wait a minute and try again.";
  // This is for a 200 whose body cannot be taken as the expected answer: not JSON, a missing
  // token, text after the JSON or a member given twice. A sign-in answer that is valid JSON but
  // has no textual access_token gets a different sentence.
  const std::string unreadable = "The cloud's answer could not be read. Try again in a minute.";
  // For the sign-in, status 429 outranks the error code: with validation_failed it still reads as
  // too many tries. Otherwise a known code outranks the status, so a 400 with
  // over_request_rate_limit does not become a wrong password, and a 418 with user_banned does not
  // become the numbered error that a bare 418 gives.
  const Case cases[] = {
      {"400 with an unknown code", reply(400, R"({"error":"odd","error_description":"x"})"), {}, wrong},
      {"401", reply(401, "{}"), {}, wrong},
      {"418 without a body", reply(418, ""), {}, "The cloud answered with an error (418). Try again in a minute."},
      {"429 validation_failed",
       reply(429, R"({"error_code":"validation_failed"})"),
       {},
       "Too many tries. Wait ten minutes and try again, or reset your password."},
      {"over the rate",
       reply(400, R"({"error_code":"over_request_rate_limit"})"),
       {},
       "Too many tries. Wait ten minutes and try again, or reset your password."},
      {"validation_failed", reply(422, R"({"error_code":"validation_failed"})"), {}, "Type your email address."},
      {"user_banned",
       reply(418, R"({"error_code":"user_banned"})"),
       {},
       "This account has been switched off. Ask your clinic's administrator."},
      {"not_this_clinic",
       reply(403, R"({"error_code":"not_this_clinic","msg":"x"})"),
       {},
       "This PC is set up for another clinic, and that email is not one of its accounts. If you work at another "
       "clinic, sign in at 127.0.0.1 instead."},
      {"503 sign-in", reply(503, "down"), {}, down},
      {"200 not JSON", reply(200, "<html>"), {}, unreadable},
      {"200 numeric token", reply(200, R"({"access_token":42})"), {}, "The cloud did not sign you in. Try again."},
      {"200 array", reply(200, R"(["access_token"])"), {}, "The cloud did not sign you in. Try again."},
      {"pair 403 with the cloud's sentence", signed_in(),
       reply(403, R"({"message":"Only the clinic's administrator can pair a workstation"})"),
       "Only the clinic's administrator can pair a workstation."},
      {"pair 403 with full stops", signed_in(), reply(403, R"({"message":"  Not allowed...  "})"), "Not allowed."},
      {"pair 422 error_description", signed_in(), reply(422, R"({"error_description":"Give this PC a name."})"),
       "Give this PC a name."},
      {"pair 401 message not text", signed_in(), reply(401, R"({"message":7,"error_description":"Sign in"})"),
       "Sign in."},
      {"pair 403 empty message", signed_in(), reply(403, R"({"message":" . "})"),
       "The cloud would not connect this PC (403). Try again, or ask Ostrel for help."},
      {"pair 403 no body", signed_in(), reply(403, ""),
       "The cloud would not connect this PC (403). Try again, or ask Ostrel for help."},
      {"pair 404", signed_in(), reply(404, R"({"message":"gone"})"),
       "The cloud would not connect this PC (404). Try again, or ask Ostrel for help."},
      {"pair 503", signed_in(), reply(503, ""), down},
      {"pair without token", signed_in(), reply(200, R"({"workstation_id":"a","organization_id":"b"})"), unreadable},
      {"pair with text after", signed_in(), reply(200, kPaired + " x"), unreadable},
      {"pair twice a member", signed_in(),
       reply(200, R"({"workstation_id":"a","organization_id":"b","token":"c","token":"d"})"), unreadable},
  };
  for (const auto& c : cases) {
    script(c.sign_in, c.pair);
    auto paired = pair();
    ASSERT_FALSE(paired) << c.name;
    EXPECT_EQ(paired.error(), c.text) << c.name;
    // One fake serves the whole table, so this count relies on script() starting the list of
    // requests afresh. A count of 1 shows that a failed sign-in stops before pairing.
    EXPECT_EQ(cloud_.requests().size(), c.pair ? 2u : 1u) << c.name;
  }
  // The array carries the values by position, with the token third.
  script(signed_in(), reply(200, R"(["w","o","t"])"));
  auto array = pair();
  ASSERT_TRUE(array) << "the array form of the answer reads too";
  EXPECT_EQ(array->token, "t");
}

TEST_F(CloudPairing, ACloudOutOfReachIsToldInPlainWords) {
  // With no listener on this port the connection itself fails, so there is no status or body to
  // build a sentence from.
  auto closed = "http://127.0.0.1:" + std::to_string(zizo::testing::free_port());
  EXPECT_EQ(pair(closed).error(), "This PC cannot reach the cloud. Check its internet connection and try again.");
}

// The setup routes on a PC of its own database, with the cloud at the fake.
class SetupPages : public ::testing::Test {
 protected:
  // The server is started here rather than as a plain member because it needs the fresh database
  // and the fake cloud's address. By then the environment variables of the members below are in
  // place.
  void SetUp() override {
    db_ = PagesDb::fresh();
    server_.emplace(*db_, cloud_.url());
  }

  // Folds the whole table into one line sorted by key, so a single comparison also catches rows
  // that should not be there. string_agg over no rows is null, which coalesce turns into an empty
  // string.
  std::string sync_state() {
    return db_->value(
        "select coalesce(string_agg(key || '=' || value, ' ' order by key), '') from "
        "public.zizo_sync_state");
  }
  // value() throws if the store itself fails, so an empty result here means that no token is kept.
  std::optional<std::string> token() { return keychain::secret_get("cloud_token").value(); }

  // The cloud field names another host on purpose. The server must pair with the address it was
  // configured with, which the tests see by the requests arriving at the fake.
  http::Request setup_form(std::string name = " Lab PC ") {
    return post_form(
        "/workstation/setup",
        {{"name", name}, {"email", "head@clinic.test"}, {"password", "pw"}, {"cloud", "http://cloud.elsewhere.test/"}});
  }

  zizo::testing::TempDir dir_{"zizo-setup"};
  // Each test keeps its secrets in its own temporary directory, so a token stored by one cannot be
  // found by another. The directory is declared first because the path is built from it.
  zizo::testing::ScopedEnv secrets_{"OSTREL_WORKSTATION_SECRETS", (dir_.path() / "secrets.json").string()};
  // Keeps the discovery probe on loopback, so another PC on the network cannot put a notice on the
  // page.
  zizo::testing::ScopedEnv broadcast_{"OSTREL_DISCOVERY_BROADCAST", "127.0.0.1"};
  server::Runtime runtime_{server::RuntimeOptions{.io_threads = 1, .blocking_threads = 1}};
  zizo::testing::FakeCloud cloud_{runtime_};
  std::unique_ptr<PagesDb> db_;
  // Declared last, so the server is destroyed before the database and the cloud it uses.
  std::optional<PagesServer> server_;
};

TEST_F(SetupPages, AFailedPairingShowsTheCloudsSentenceAndKeepsNothing) {
  auto page = server_->send(get("/workstation/setup"));
  ASSERT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("<title>Set up this workstation"));
  EXPECT_THAT(page.body, Not(HasSubstr("loginLogin_notice"))) << "only this PC answers the probe";
  // The page writes the cloud address without its trailing slash, so the last character is cut
  // from the expected text.
  EXPECT_THAT(page.body, HasSubstr("name=cloud value='" + cloud_.url().substr(0, cloud_.url().size() - 1) + "'"));

  cloud_.script("/auth/v1/token", {signed_in()});
  cloud_.script("/sync/v1/pair", {reply(403, R"({"message":"Not allowed..."})")});
  auto refused = server_->send(setup_form());
  // A refusal by the cloud is still an ordinary page with status 200; only the sentence in it
  // tells the person what went wrong.
  EXPECT_EQ(refused.status, 200);
  EXPECT_THAT(refused.body, HasSubstr("<span>Not allowed.</span>"));
  EXPECT_EQ(header(refused, "set-cookie"), "");
  // The cookie, the settings table and the keychain are separate places that a pairing writes to,
  // so each is checked on its own.
  EXPECT_EQ(sync_state(), "");
  EXPECT_EQ(token(), std::nullopt);
}

TEST_F(SetupPages, PairingKeepsWhatTheCloudAnsweredAndMakesThisBrowserTheFirstDesk) {
  cloud_.script("/auth/v1/token", {signed_in()});
  cloud_.script("/sync/v1/pair", {reply(200, kPaired)});
  auto connected = server_->send(setup_form());
  ASSERT_EQ(connected.status, 200) << connected.body;
  EXPECT_THAT(connected.body, HasSubstr("<h1 class=loginLogin_heading>Connected</h1>"));
  EXPECT_EQ(cloud_.requests().size(), 2u) << "the configured cloud, never the form's";
  EXPECT_EQ(sync_state(),
            fmt::format("cloud_url={} organization_id={} workstation_id={}", cloud_.url(), kOrg, kStation));
  EXPECT_EQ(token(), "station-token");
  // The cookie carries the key itself while the table holds only its SHA-256, so the row is looked
  // up by hashing the key.
  auto key = cookie_key(header(connected, "set-cookie"));
  EXPECT_EQ(db_->value("select name || ' ' || organization_id || ' ' || (paired_by is null) from public.zizo_desks "
                       "where key_sha256 = $1",
                       server::tokens::sha256_hex(key)),
            fmt::format("Lab PC {} true", kOrg));
  // Only a 401 would mean that the desk was not recognised, so any other status passes.
  EXPECT_NE(server_->send(get("/", "application/json", "ostrel_desk=" + key)).status, 401);

  // Set up now: both routes only send the browser on, and the cloud is not asked.
  cloud_.script("/auth/v1/token", {signed_in()});
  // The sign-in was scripted again just above, which also clears the record of the first pairing.
  // An empty list afterwards therefore speaks for this second form and the page request after it.
  auto again = server_->send(setup_form());
  EXPECT_EQ(again.status, 303);
  EXPECT_EQ(header(again, "location"), "/");
  EXPECT_EQ(header(server_->send(get("/workstation/setup")), "location"), "/");
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_EQ(token(), "station-token");
}

TEST_F(SetupPages, AFirstDeskThatCannotBeStoredLeavesThePcPaired) {
  cloud_.script("/auth/v1/token", {signed_in()});
  cloud_.script("/sync/v1/pair", {reply(200, kPaired)});
  // With only this table out of the way, the pairing can be stored and the failure falls on the
  // desk alone.
  ASSERT_TRUE(db_->sql("alter table public.zizo_desks rename to zizo_desks_away"));
  zizo::testing::LogCapture log;
  auto connected = server_->send(setup_form());
  EXPECT_EQ(connected.status, 200);
  EXPECT_THAT(connected.body, HasSubstr("Connected"));
  // No desk was stored, so a cookie would hold a key that matches nothing. The page still says
  // Connected, and the reason goes to the log only.
  EXPECT_EQ(header(connected, "set-cookie"), "");
  EXPECT_THAT(log.text(),
              HasSubstr("error zizo_workstation::setup: first desk: relation \"public.zizo_desks\" does not exist"));
  EXPECT_THAT(sync_state(), HasSubstr("workstation_id="));
}

TEST_F(SetupPages, AStoreThatFailsHalfWayKeepsWhatWasWrittenAndThePcStaysUnset) {
  // The constraint refuses just the organization_id row, which puts the failure in the middle of
  // the writes.
  ASSERT_TRUE(db_->sql("alter table public.zizo_sync_state add constraint no_clinic check (key <> 'organization_id')"));
  cloud_.script("/auth/v1/token", {signed_in()});
  cloud_.script("/sync/v1/pair", {reply(200, kPaired)});
  auto refused = server_->send(setup_form());
  EXPECT_EQ(refused.status, 200);
  EXPECT_THAT(refused.body, HasSubstr("no_clinic"));
  // The token and cloud_url were stored before the refused row and are not rolled back, and
  // workstation_id was never written. The desk page then still sends the browser to setup, so the
  // person can try again.
  EXPECT_EQ(sync_state(), "cloud_url=" + cloud_.url());
  EXPECT_EQ(token(), "station-token");
  EXPECT_EQ(header(server_->send(get("/workstation/desk")), "location"), "/workstation/setup");
}

// A PC whose own settings cannot be read may well be set up: the open form
// pairs nothing then, and the cloud is never asked.
TEST_F(SetupPages, SettingsThatCannotBeReadRefuseTheFormFor503) {
  // The PC is set up first and its table hidden afterwards, so a server that took an unreadable
  // table for an empty one would wrongly go on to pair.
  db_->set_up(db_->clinic());
  ASSERT_TRUE(db_->sql("alter table public.zizo_sync_state rename to zizo_sync_state_away"));
  zizo::testing::LogCapture log;
  auto refused = server_->send(setup_form());
  ASSERT_TRUE(db_->sql("alter table public.zizo_sync_state_away rename to zizo_sync_state"));
  // Unlike a refusal by the cloud, this is the PC's own failure and has an error status.
  EXPECT_EQ(refused.status, 503);
  EXPECT_THAT(refused.body,
              HasSubstr("<span>This PC could not read its own settings, so nothing was changed. Try again in a "
                        "minute.</span>"));
  EXPECT_EQ(header(refused, "set-cookie"), "");
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_EQ(token(), std::nullopt);
  EXPECT_THAT(log.text(), HasSubstr("error zizo_workstation::setup: setup: the sync state could not be read: relation "
                                    "\"public.zizo_sync_state\" does not exist"));
}

TEST_F(SetupPages, AFormTheReaderRefusesIsAnsweredInPlainText) {
  // Both the password and the cloud field are absent, but the answer names only the password. The
  // form is refused before any sign-in is sent.
  auto missing = server_->send(post_form("/workstation/setup", {{"name", "x"}, {"email", "e"}}));
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(missing.body, "Failed to read the form: missing field `password`");
  EXPECT_TRUE(cloud_.requests().empty());
}

}  // namespace
}  // namespace zizo::workstation::pages_test
