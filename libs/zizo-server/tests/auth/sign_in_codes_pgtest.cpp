// E-mailed sign-in codes and links (POST /otp, /magiclink), their verification
// (GET and POST /verify) and the code store, over loopback HTTP with a fake
// e-mail API.

#include "auth_server.hpp"
#include "outbox_drained.hpp"
#include "zizo/server/auth/codes.hpp"
#include "zizo/testing/log_capture.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace zizo::server::auth {
namespace {

using namespace test_support;
using ::testing::StartsWith;

constexpr std::string_view kExpired =
    R"({"code":403,"error_code":"otp_expired","msg":"Token has expired or is invalid"})";
constexpr std::string_view kLinkRefused =
    "#error=access_denied&error_code=otp_expired&error_description=Email+link+is+invalid+or+has+expired";

class SignInCodes : public ::testing::Test {
 protected:
  Answer ask(std::string_view email, std::string_view route = "/auth/v1/otp", std::string query = {}) {
    return cloud_.post(std::string(route) + query, json_body({{"email", email}}));
  }
  // Asks for a mail and gives what arrived.
  SentMail mail_to(std::string_view email, std::string query = {}) {
    auto answer = ask(email, "/auth/v1/otp", std::move(query));
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, "{}");
    return sent_mail(*api_, mails_++);
  }
  Answer verify(std::string_view email, std::string_view token, std::string_view type = "email") {
    return cloud_.post("/auth/v1/verify", json_body({{"type", type}, {"email", email}, {"token", token}}));
  }
  std::string codes_of(const std::string& user) {
    return value("select count(*) from auth.zizo_codes where user_id = $1", db::uuid(user));
  }

  std::unique_ptr<testing::HttpFake> api_ = mail_api();
  AuthServer cloud_{false, api_->url("")};
  std::size_t mails_ = 0;
};

TEST_F(SignInCodes, ACodeSignsInOnceAndTheLinkOnceToo) {
  auto unknown = ask("nobody@codes.test");
  EXPECT_EQ(unknown.status, 422);
  EXPECT_EQ(unknown.body, R"({"code":422,"error_code":"otp_disabled","msg":"Signups not allowed for otp"})");

  auto id = cloud_.account("ada@codes.test", "right horse");
  auto mail = mail_to("Ada@Codes.test");
  EXPECT_EQ(mail.subject, "Your Ostrel sign-in code");
  EXPECT_EQ(mail.to, "ada@codes.test") << "the account's address, not the text typed";
  auto request = api_->requests().at(0);
  EXPECT_EQ(request.header("api-key"), std::string(kMailKey));
  EXPECT_THAT(request.body, StartsWith(R"({"sender":{"email":"no-reply@mail.ostrel.test","name":"Ostrel"},)"));
  ASSERT_EQ(mail.code.size(), 6u) << mail.html;
  EXPECT_THAT(mail.link, StartsWith(std::string(kPublicUrl) + "/auth/v1/verify?token="));
  EXPECT_THAT(mail.link, ::testing::EndsWith("&type=magiclink&redirect_to=https%3A%2F%2Ffront-desk.local%3A3443%2F"));
  // Only hashes are stored: the code under the lower-cased address.
  EXPECT_EQ(
      value("select kind from auth.zizo_codes where code_hash = $1", tokens::sha256_hex("ada@codes.test:" + mail.code)),
      "email");
  EXPECT_EQ(value("select count(*) from auth.zizo_codes where code_hash = $1", mail.code), "0");

  auto session = session_of(verify("ada@codes.test", mail.code));
  EXPECT_EQ(text_at(at(session.reply, "user"), "id"), id);
  auto claims = claims_of(session.access_token);
  EXPECT_EQ(api::json::to_json(at(claims, "amr")),
            R"([{"method":"otp","timestamp":)" + api::json::to_json(at(claims, "iat")) + "}]");
  auto again = verify("ada@codes.test", mail.code);
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(again.body, kExpired);

  auto linked = cloud_.get(mail.link_target);
  EXPECT_EQ(linked.status, 303);
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(linked.location, parts,
                               std::regex(R"(https://front-desk\.local:3443/#access_token=([^&]+)&expires_at=([0-9]+))"
                                          R"(&expires_in=3600&refresh_token=([0-9a-f]{48})&token_type=bearer)"
                                          R"(&type=magiclink)")))
      << linked.location;
  EXPECT_EQ(text_at(claims_of(parts[1].str()), "sub"), id);
  EXPECT_EQ(at(claims_of(parts[1].str()), "exp"), api::json::Value(std::stoll(parts[2].str())));
  EXPECT_EQ(cloud_.refresh(parts[3].str()).status, 200);
  auto second = cloud_.get(mail.link_target);
  EXPECT_EQ(second.status, 303);
  EXPECT_EQ(second.location, std::string(kPublicUrl) + "/" + std::string(kLinkRefused));

  EXPECT_EQ(ask("ada@codes.test", "/auth/v1/magiclink").body, "{}") << "the other name of the same route";
  EXPECT_EQ(sent_mail(*api_, mails_++).subject, "Your Ostrel sign-in code");
}

// The database finds "ix@" for a typed capital I with a dot, whose Unicode
// lower case is "i" and a combining dot: the mail, the code and every count
// belong to the account the database found, never to the text typed.
constexpr std::string_view kDottedCapitalI = "\xC4\xB0";

TEST_F(SignInCodes, MailAndCountsGoToTheAccountsOwnAddress) {
  cloud_.account("ix@codes.test", "right horse");
  const std::string typed = std::string(kDottedCapitalI) + "x@codes.test";
  auto mail = mail_to(typed);
  EXPECT_EQ(mail.to, "ix@codes.test");
  EXPECT_EQ(verify("ix@codes.test", mail.code).status, 200) << "the code is the account's address's";

  // Two spellings of one account share one count of mails...
  for (int sent = 1; sent < 10; ++sent) mail_to(sent % 2 ? typed : "ix@codes.test");
  EXPECT_EQ(ask(typed).status, 429);
  EXPECT_EQ(ask("ix@codes.test").status, 429);
  cloud_.advance(std::chrono::seconds(600));

  // ...of wrong codes...
  mail = mail_to("ix@codes.test");
  std::string wrong = mail.code == "000000" ? "000001" : "000000";
  for (int guess = 0; guess < 10; ++guess) EXPECT_EQ(verify(guess % 2 ? typed : "ix@codes.test", wrong).status, 403);
  EXPECT_EQ(verify("ix@codes.test", mail.code).status, 429);
  EXPECT_EQ(verify(typed, mail.code).status, 429);

  // ...and of wrong passwords.
  for (int guess = 0; guess < 10; ++guess)
    EXPECT_EQ(cloud_.sign_in(guess % 2 ? typed : "ix@codes.test", "wrong horse").status, 400);
  EXPECT_EQ(cloud_.sign_in("ix@codes.test", "right horse").status, 429);
  EXPECT_EQ(cloud_.sign_in(typed, "right horse").status, 429);
}

TEST_F(SignInCodes, TheAddressIsComparedLowerCasedButNotTrimmed) {
  cloud_.account("bea@codes.test", "right horse");
  EXPECT_EQ(ask(" bea@codes.test").status, 422);
  auto mail = mail_to("BEA@codes.test");
  EXPECT_EQ(verify(" bea@codes.test", mail.code).status, 403);
  EXPECT_EQ(verify("bea@codes.test", mail.code + "x").status, 403);
  EXPECT_EQ(verify("Bea@Codes.Test", " " + mail.code + "\n").status, 200);
}

TEST_F(SignInCodes, EachFormOfVerificationUsesOnlyItsOwnKinds) {
  auto id = cloud_.account("cy@codes.test", "right horse");
  auto mail = mail_to("cy@codes.test");
  std::string link_token = mail.link.substr(mail.link.find("token=") + 6, 48);
  // The six digits' text is no link, and a link's token is no six digits.
  for (auto body : {json_body({{"token_hash", "cy@codes.test:" + mail.code}}),
                    json_body({{"type", "magiclink"}, {"token_hash", "cy@codes.test:" + mail.code}})}) {
    EXPECT_EQ(cloud_.post("/auth/v1/verify", body).body, kExpired) << body;
  }
  EXPECT_EQ(cloud_.get("/auth/v1/verify?token=cy@codes.test:" + mail.code).location,
            std::string(kPublicUrl) + "/" + std::string(kLinkRefused));
  // A body that is no object reads as the text ":".
  EXPECT_EQ(cloud_.post("/auth/v1/verify", "[1,2]").body, kExpired);

  // token_hash wins over a wrong address and code beside it.
  auto by_hash = cloud_.post("/auth/v1/verify",
                             json_body({{"token_hash", link_token}, {"email", "cy@codes.test"}, {"token", "000000"}}));
  EXPECT_EQ(text_at(at(session_of(by_hash).reply, "user"), "id"), id);
  EXPECT_EQ(verify("cy@codes.test", mail.code).status, 200) << "the code of the same mail is still good";
}

TEST_F(SignInCodes, ANewCodeWithdrawsTheOlderOnes) {
  cloud_.account("dee@codes.test", "right horse");
  auto first = mail_to("dee@codes.test");
  auto second = mail_to("dee@codes.test");
  // (Drawn twice, the same six digits are one row, which the second mail renewed.)
  if (first.code != second.code) {
    EXPECT_EQ(verify("dee@codes.test", first.code).body, kExpired);
  }
  EXPECT_EQ(verify("dee@codes.test", second.code).status, 200);
  // The links are not withdrawn: the first one still signs in.
  EXPECT_THAT(cloud_.get(first.link_target).location, ::testing::HasSubstr("#access_token="));
}

// Two asks at once each withdraw the codes they see: only one after the
// other do they leave a single live code.
TEST_F(SignInCodes, TwoAsksAtOnceLeaveOneLiveCode) {
  auto id = cloud_.account("ray@codes.test", "right horse");
  AuthRowsHeld held("select 1 from auth.users where id = $1::uuid for update", id);
  auto answers = held.at_once(2, [&] { return ask("ray@codes.test"); });
  for (const auto& answer : answers) EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(value("select count(*) from auth.zizo_codes where user_id = $1 and kind = 'email' and used_at is null",
                  db::uuid(id)),
            "1");
}

TEST_F(SignInCodes, TheEleventhMailInTenMinutesIsHeldAndStoresNothing) {
  auto id = cloud_.account("eve@codes.test", "right horse");
  SentMail last;
  for (int mail = 0; mail < 10; ++mail) last = mail_to(mail % 2 ? "EVE@codes.test" : "eve@codes.test");
  auto codes = codes_of(id);
  testing::LogCapture log;
  auto held = ask("eve@codes.test");
  EXPECT_EQ(held.status, 429);
  EXPECT_EQ(
      held.body,
      R"({"code":429,"error_code":"over_email_send_rate_limit","msg":"Too many emails were sent to this address. Wait a few minutes."})");
  EXPECT_TRUE(log.has("warning zizo_server::auth::mail: mail held: too many emails to one address"));
  EXPECT_EQ(codes_of(id), codes) << "rolled back";
  ASSERT_TRUE(outbox_drained(*cloud_.state().mail_outbox));
  EXPECT_EQ(api_->requests().size(), mails_) << "nothing sent";
  EXPECT_EQ(verify("eve@codes.test", last.code).status, 200) << "the last code sent still works";
  // The hold ends with the window.
  cloud_.advance(std::chrono::seconds(600));
  mail_to("eve@codes.test");
}

TEST_F(SignInCodes, AnAddressWithoutAccountCountsNoMail) {
  for (int ask_again = 0; ask_again < 12; ++ask_again) EXPECT_EQ(ask("ghost@codes.test").status, 422);
  cloud_.account("ghost@codes.test", "right horse");
  mail_to("ghost@codes.test");
}

TEST_F(SignInCodes, FailedGuessesAtAnAddressAreHeld) {
  cloud_.account("fay@codes.test", "right horse");
  auto mail = mail_to("fay@codes.test");
  std::string wrong = mail.code == "000000" ? "000001" : "000000";
  for (int guess = 0; guess < 10; ++guess)
    EXPECT_EQ(verify(guess % 2 ? "FAY@codes.test" : "fay@codes.test", wrong).status, 403) << guess;
  auto held = verify("fay@codes.test", mail.code);
  EXPECT_EQ(held.status, 429);
  EXPECT_EQ(
      held.body,
      R"({"code":429,"error_code":"over_request_rate_limit","msg":"Too many sign-in attempts. Try again later."})");
  EXPECT_EQ(value("select count(*) from auth.zizo_codes where code_hash = $1 and used_at is null",
                  tokens::sha256_hex("fay@codes.test:" + mail.code)),
            "1")
      << "no code is tried while held";
  // Links are not held, and the hold ends with the window.
  EXPECT_THAT(cloud_.get(mail.link_target).location, ::testing::HasSubstr("#access_token="));
  cloud_.advance(std::chrono::seconds(600));
  EXPECT_EQ(verify("fay@codes.test", mail.code).status, 200);
  EXPECT_EQ(verify("fay@codes.test", wrong).status, 403) << "counting starts again";
}

TEST_F(SignInCodes, CodesLiveTenMinutesAndLinksAnHour) {
  cloud_.account("gil@codes.test", "right horse");
  auto mail = mail_to("gil@codes.test");
  std::string typed = "gil@codes.test:" + mail.code;
  auto age = [&](std::string_view text, std::string_view interval) {
    value("update auth.zizo_codes set created_at = now() - $2::interval where code_hash = $1", tokens::sha256_hex(text),
          interval);
  };
  age(typed, "10 minutes");
  EXPECT_EQ(verify("gil@codes.test", mail.code).body, kExpired);
  age(typed, "9 minutes 58 seconds");
  EXPECT_EQ(verify("gil@codes.test", mail.code).status, 200);

  std::string link_token = mail.link.substr(mail.link.find("token=") + 6, 48);
  age(link_token, "60 minutes");
  EXPECT_EQ(cloud_.post("/auth/v1/verify", json_body({{"token_hash", link_token}})).body, kExpired);
  age(link_token, "59 minutes 58 seconds");
  EXPECT_EQ(cloud_.post("/auth/v1/verify", json_body({{"token_hash", link_token}})).status, 200);
}

TEST_F(SignInCodes, AFailedUseLeavesTheCodeUnusedAndTheAddressUnconfirmed) {
  auto id = cloud_.account("hal@codes.test", "right horse");
  value("update auth.users set email_confirmed_at = null, banned_until = now() + interval '1 hour' where id = $1",
        db::uuid(id));
  auto mail = mail_to("hal@codes.test");
  EXPECT_EQ(verify("hal@codes.test", mail.code).body,
            R"({"code":400,"error_code":"user_banned","msg":"User is banned"})");
  EXPECT_EQ(cloud_.get(mail.link_target).location, std::string(kPublicUrl) + "/" + std::string(kLinkRefused));
  EXPECT_EQ(value("select count(*) from auth.zizo_codes where user_id = $1 and used_at is null", db::uuid(id)), "2");
  EXPECT_EQ(value("select email_confirmed_at is null from auth.users where id = $1", db::uuid(id)), "t");
  EXPECT_EQ(value("select count(*) from auth.zizo_sessions where user_id = $1", db::uuid(id)), "0");

  value("update auth.users set banned_until = null where id = $1", db::uuid(id));
  EXPECT_EQ(verify("hal@codes.test", mail.code).status, 200);
  auto confirmed = value("select email_confirmed_at from auth.users where id = $1", db::uuid(id));
  EXPECT_NE(confirmed, "<null>") << "the first use confirms the address";
  EXPECT_THAT(cloud_.get(mail.link_target).location, ::testing::HasSubstr("#access_token="));
  EXPECT_EQ(value("select email_confirmed_at from auth.users where id = $1", db::uuid(id)), confirmed)
      << "later uses keep the first time";
}

TEST_F(SignInCodes, LinksLeadOnlyUnderTheAllowedAddresses) {
  cloud_.account("ida@codes.test", "right horse");
  auto evil = mail_to("ida@codes.test", "?redirect_to=https://localhost:3443@evil.example/");
  EXPECT_THAT(evil.link, ::testing::EndsWith("&redirect_to=https%3A%2F%2Ffront-desk.local%3A3443%2F"));
  auto answer = cloud_.get("/auth/v1/verify?token=" + evil.link.substr(evil.link.find("token=") + 6, 48) +
                           "&redirect_to=https://localhost:3443@evil.example/");
  EXPECT_THAT(answer.location, StartsWith(std::string(kPublicUrl) + "/#access_token="));
  EXPECT_EQ(cloud_.get("/auth/v1/verify?token=nothing&redirect_to=https://localhost:3443@evil.example/").location,
            std::string(kPublicUrl) + "/" + std::string(kLinkRefused));

  auto desk = mail_to("ida@codes.test", "?redirect_to=https%3A%2F%2Flocalhost%3A3443%2Fdesk%3Fa%3D1");
  EXPECT_THAT(desk.link, ::testing::EndsWith("&redirect_to=https%3A%2F%2Flocalhost%3A3443%2Fdesk%3Fa%3D1"));
  EXPECT_THAT(cloud_.get(desk.link_target).location, StartsWith("https://localhost:3443/desk?a=1#access_token="));
}

// What the query gives is percent-encoded into the redirect: a line break
// there would be a header of the query's making.
TEST_F(SignInCodes, TheRedirectCarriesTheTypeEncoded) {
  cloud_.account("oli@codes.test", "right horse");
  auto mail = mail_to("oli@codes.test");
  auto token = mail.link.substr(mail.link.find("token=") + 6, 48);
  auto answer = cloud_.get("/auth/v1/verify?token=" + token + "&type=magiclink%0D%0AX-Injected:%201");
  EXPECT_EQ(answer.status, 303);
  EXPECT_THAT(answer.location, ::testing::EndsWith("&token_type=bearer&type=magiclink%0D%0AX-Injected%3A%201"));
}

// The link's route never answers an error of its own: a transaction that
// cannot begin or commit sends the browser to the failure fragment too, and
// the code stays unused.
TEST_F(SignInCodes, ALinkWhoseTransactionFailsStillRedirectsToTheFailure) {
  auto id = cloud_.account("pia@codes.test", "right horse");
  auto mail = mail_to("pia@codes.test");
  const std::string refused = std::string(kPublicUrl) + "/" + std::string(kLinkRefused);
  {
    // The server's login cannot take the service role: the first statement fails.
    value("revoke service_role from zizo_api");
    auto answer = cloud_.get(mail.link_target);
    value("grant service_role to zizo_api");
    EXPECT_EQ(answer.status, 303) << answer.body;
    EXPECT_EQ(answer.location, refused);
  }
  {
    value(
        fmt::format("create or replace function public.zizo_test_refuse_session() returns trigger language plpgsql"
                    " as $$ begin if new.user_id = '{}' then raise exception 'session refused by the test'; end if;"
                    " return new; end $$",
                    id));
    value("drop trigger if exists zizo_test_refuse_session on auth.zizo_sessions");
    value(
        "create constraint trigger zizo_test_refuse_session after insert on auth.zizo_sessions deferrable initially"
        " deferred for each row execute function public.zizo_test_refuse_session()");
    auto answer = cloud_.get(mail.link_target);
    value("drop trigger zizo_test_refuse_session on auth.zizo_sessions");
    EXPECT_EQ(answer.status, 303) << answer.body;
    EXPECT_EQ(answer.location, refused);
  }
  EXPECT_THAT(cloud_.get(mail.link_target).location, ::testing::HasSubstr("#access_token="))
      << "the link was never used";
}

TEST_F(SignInCodes, ARecoveryLinkEndsTheOtherSessions) {
  auto id = cloud_.account("jan@codes.test", "right horse");
  auto earlier = session_of(cloud_.sign_in("jan@codes.test", "right horse"));
  std::string token = "recovery-link-token-of-jan";
  {
    auto tx = begin_service(*cloud_.state().pool).value();
    ASSERT_TRUE(store_code(tx, token, id, "recovery"));
    ASSERT_TRUE(tx.commit());
  }
  auto answer = cloud_.get("/auth/v1/verify?token=" + token + "&type=recovery");
  std::smatch parts;
  ASSERT_TRUE(std::regex_search(answer.location, parts,
                                std::regex("refresh_token=([0-9a-f]{48})&token_type=bearer"
                                           "&type=recovery$")))
      << answer.location;
  EXPECT_EQ(cloud_.refresh(earlier.refresh_token).status, 400);
  EXPECT_EQ(cloud_.refresh(parts[1].str()).status, 200);
}

TEST_F(SignInCodes, StoringAKnownHashMakesItANewCode) {
  auto kim = cloud_.account("kim@codes.test", "right horse");
  auto lea = cloud_.account("lea@codes.test", "right horse");
  auto tx = begin_service(*cloud_.state().pool).value();
  ASSERT_TRUE(store_code(tx, "shared-text", kim, "magiclink"));
  ASSERT_TRUE(
      tx.query("update auth.zizo_codes set used_at = now(), created_at = now() - interval '2 hours' "
               "where code_hash = $1",
               tokens::sha256_hex("shared-text")));
  ASSERT_TRUE(store_code(tx, "shared-text", lea, "recovery"));
  ASSERT_TRUE(tx.commit());
  EXPECT_EQ(value("select user_id::text || ' ' || kind || ' ' || (used_at is null) || ' ' || "
                  "(created_at > now() - interval '1 minute') from auth.zizo_codes where code_hash = $1",
                  tokens::sha256_hex("shared-text")),
            lea + " recovery true true");
}

TEST_F(SignInCodes, TwoUsesOfOneCodeAtOnceSignInOnce) {
  cloud_.account("max@codes.test", "right horse");
  auto mail = mail_to("max@codes.test");
  std::array<int, 2> status{};
  std::thread other([&] { status[0] = verify("max@codes.test", mail.code).status; });
  status[1] = verify("max@codes.test", mail.code).status;
  other.join();
  std::sort(status.begin(), status.end());
  EXPECT_EQ(status, (std::array<int, 2>{200, 403}));
}

TEST(SignInCodesOnAWorkstation, TheCodeIsRelayedAndNothingMailed) {
  auto api = mail_api();
  AuthServer workstation(true, api->url(""));
  auto id = workstation.account("ned@codes.test", "right horse");
  testing::LogCapture log;
  auto answer = workstation.post("/auth/v1/otp", R"({"email":"ned@codes.test"})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "{}");
  // No hook in this program: the job is dropped with a warning.
  EXPECT_EQ(log.text(), "warning zizo_server::auth::mail: mail relay not set: one email not sent\n");
  EXPECT_EQ(value("select string_agg(kind, ',' order by kind) from auth.zizo_codes where user_id = $1", db::uuid(id)),
            "email,magiclink");
  ASSERT_TRUE(outbox_drained(*workstation.state().mail_outbox));
  EXPECT_TRUE(api->requests().empty());
}

}  // namespace
}  // namespace zizo::server::auth
