// The desk guard and desk pairing over HTTP on loopback, against a migrated
// clinic database reached through the admin pool as the serve process does.

#include "zizo/testing/log_capture.hpp"
#include "zizo/workstation/desks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "pages_server.hpp"

namespace zizo::workstation::pages_test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kNotPaired = "This desk is not paired with the workstation";

class DeskPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { db_ = PagesDb::fresh().release(); }
  static void TearDownTestSuite() { delete db_; }

  void SetUp() override {
    db_->set_up(org_);
    server_.emplace(*db_, "https://cloud.invalid");
  }

  // Pairs a desk through the form; the Set-Cookie value.
  std::string pair(std::string email, std::string password, std::string name = "Front desk") {
    auto answer =
        server_->send(post_form("/workstation/desk", {{"name", name}, {"email", email}, {"password", password}}));
    EXPECT_EQ(answer.status, 303) << answer.body;
    return header(answer, "set-cookie");
  }

  // The message of a pairing page, or the status when it is no page.
  std::string message(const http::Response& answer) {
    if (answer.status != 200) return "status " + std::to_string(answer.status);
    std::smatch found;
    if (!std::regex_search(answer.body, found, std::regex("role=alert>.*?<span>(.*?)</span>"))) return "no message";
    return found[1];
  }

  std::string pair_message(std::string email, std::string password, std::string name = "Front desk") {
    return message(
        server_->send(post_form("/workstation/desk", {{"name", name}, {"email", email}, {"password", password}})));
  }

  static inline PagesDb* db_ = nullptr;
  std::string org_ = db_->clinic();
  std::optional<PagesServer> server_;
};

TEST_F(DeskPages, WithoutACookieBrowsersGoToPairingAndCallsAreRefused) {
  struct Case {
    http::Request request;
    unsigned status;
  };
  auto query = get("/api/v1/query", "application/json");
  query.method = "POST";
  query.body = R"({"query":"me"})";
  const Case cases[] = {
      {get("/", "text/html"), 303},
      {get("/", "text/plain;q=0.5, text/html, */*"), 303},
      {get("/visits/7", "text/html"), 303},
      {get("/", "application/json"), 401},
      {get("/", ""), 401},
      {get("/", "text/htm"), 401},
      {get("/", "text/html\xc2\xa0"), 401},
      {query, 401},
      {get("/workstation/status", "application/json"), 401},
      {get("/fonts", "application/json"), 401},
      {get("/look.css/x", "application/json"), 401},
      {get("/workstation/desk/", "application/json"), 401},
  };
  for (const auto& c : cases) {
    auto answer = server_->send(c.request);
    std::string shown = c.request.target + " " + header(c.request, "accept");
    ASSERT_EQ(answer.status, c.status) << shown;
    if (c.status == 303) {
      EXPECT_EQ(header(answer, "location"), "/workstation/desk") << shown;
    } else {
      EXPECT_EQ(answer.body, kNotPaired) << shown;
      EXPECT_EQ(header(answer, "content-type"), "text/plain; charset=utf-8") << shown;
    }
  }
  for (std::string target : {"/health", "/look.css", "/fonts/x.woff2", "/ostrel-logo-system/a.svg",
                             "/workstation/ca.crt", "/workstation/desk"})
    EXPECT_NE(server_->send(get(target, "application/json")).status, 401) << target;
  EXPECT_EQ(server_->send(get("/health", "")).body, "ok");
}

TEST_F(DeskPages, AnAdministratorPairsADeskWhoseCookieThenPassesTheGuard) {
  auto admin = db_->account(org_, "head@clinic.test", "right horse");
  auto set_cookie = pair("  HEAD@Clinic.TEST ", "right horse", "  Reception  ");
  ASSERT_THAT(set_cookie, ::testing::MatchesRegex(
                              "ostrel_desk=[0-9a-f]{64}; Path=/; Max-Age=34560000; Secure; HttpOnly; SameSite=Strict"));
  auto key = cookie_key(set_cookie);
  EXPECT_EQ(db_->value("select name || ' ' || organization_id || ' ' || paired_by || ' ' || "
                       "(last_seen_at is null) from public.zizo_desks where key_sha256 = $1",
                       server::tokens::sha256_hex(key)),
            fmt::format("Reception {} {} true", org_, admin))
      << "only the SHA-256 of the key's 64 characters is kept";

  auto cookie = "theme=dark; ostrel_desk=" + key;
  auto page = server_->send(get("/", "text/html", cookie));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(header(page, "content-type"), "text/html");
  EXPECT_EQ(header(page, "cache-control"), "no-cache");
  auto style = server_->send(get("/look.css?v=2", "text/css", cookie));
  EXPECT_EQ(style.status, 200);
  EXPECT_EQ(header(style, "content-type"), "text/css");
  EXPECT_EQ(header(style, "cache-control"), "public, max-age=31536000, immutable");
  auto call = server_->send(get("/workstation/status", "application/json", cookie));
  EXPECT_NE(call.body, kNotPaired) << "past the guard, the route itself answers";
  EXPECT_EQ(db_->value("select last_seen_at is not null from public.zizo_desks where key_sha256 = $1",
                       server::tokens::sha256_hex(key)),
            "t");
  EXPECT_EQ(header(server_->send(get("/workstation/desk", "text/html", cookie)), "location"), "/")
      << "a paired desk that opens the pairing address goes to the application";

  auto two_headers = get("/", "application/json");
  two_headers.headers.add("cookie", "theme=dark");
  two_headers.headers.add("cookie", "ostrel_desk=" + key);
  EXPECT_NE(server_->send(two_headers).status, 401);
  EXPECT_EQ(server_->send(get("/", "application/json", "ostrel_desk=" + key + "0")).status, 401);
}

TEST_F(DeskPages, LastSeenMovesAtMostOnceAMinuteAndARevokedDeskIsOut) {
  db_->account(org_, "seen@clinic.test", "pw");
  auto key = cookie_key(pair("seen@clinic.test", "pw"));
  auto hash = server::tokens::sha256_hex(key);
  auto seen = [&] { return db_->value("select last_seen_at from public.zizo_desks where key_sha256 = $1", hash); };
  auto cookie = "ostrel_desk=" + key;
  EXPECT_NE(server_->send(get("/", "application/json", cookie)).status, 401);
  auto first = seen();
  EXPECT_NE(first, "<null>");
  EXPECT_NE(server_->send(get("/", "application/json", cookie)).status, 401);
  EXPECT_EQ(seen(), first) << "seen within the minute: not written again";
  ASSERT_TRUE(
      db_->sql("update public.zizo_desks set last_seen_at = now() - interval '61 seconds' "
               "where key_sha256 = $1",
               hash));
  server_->advance(61s);
  auto old = seen();
  EXPECT_NE(server_->send(get("/", "application/json", cookie)).status, 401);
  EXPECT_NE(seen(), old);

  ASSERT_TRUE(
      db_->sql("update public.zizo_desks set revoked_at = now(), last_seen_at = now() - interval '1 hour' "
               "where key_sha256 = $1",
               hash));
  server_->advance(61s);
  old = seen();
  EXPECT_EQ(server_->send(get("/", "application/json", cookie)).body, kNotPaired);
  EXPECT_EQ(header(server_->send(get("/", "text/html", cookie)), "location"), "/workstation/desk");
  EXPECT_EQ(seen(), old) << "a revoked desk is not marked seen";
}

// A desk the database vouched for passes for a minute without it being asked;
// a desk revoked in that minute is refused once the minute is out.
TEST_F(DeskPages, AKnownDeskIsAskedForAgainAfterAMinuteSoARevokedOneIsOutWithinIt) {
  db_->account(org_, "minute@clinic.test", "pw");
  auto key = cookie_key(pair("minute@clinic.test", "pw"));
  auto cookie = "ostrel_desk=" + key;
  EXPECT_NE(server_->send(get("/", "application/json", cookie)).status, 401);
  ASSERT_TRUE(db_->sql("update public.zizo_desks set revoked_at = now() where key_sha256 = $1",
                       server::tokens::sha256_hex(key)));
  server_->advance(59s);
  EXPECT_NE(server_->send(get("/", "application/json", cookie)).status, 401) << "vouched for 59 s ago";
  server_->advance(1s);
  EXPECT_EQ(server_->send(get("/", "application/json", cookie)).body, kNotPaired);
  EXPECT_EQ(header(server_->send(get("/", "text/html", cookie)), "location"), "/workstation/desk");

  auto other = cookie_key(pair("minute@clinic.test", "pw", "Lab"));
  EXPECT_NE(server_->send(get("/", "application/json", "ostrel_desk=" + other)).status, 401);
  ASSERT_TRUE(db_->sql("delete from public.zizo_desks where key_sha256 = $1", server::tokens::sha256_hex(other)));
  server_->advance(60s);
  EXPECT_EQ(server_->send(get("/", "application/json", "ostrel_desk=" + other)).body, kNotPaired)
      << "a forgotten desk, too";
}

TEST_F(DeskPages, RefusalsShowOneMessageAndRecordNothing) {
  db_->account(org_, "boss@clinic.test", "pw");
  db_->account(org_, "desk@clinic.test", "pw", "reception");
  db_->account(org_, "nopass@clinic.test", std::nullopt);
  db_->account(org_, "badhash@clinic.test", "pw");
  auto gone = db_->account(org_, "gone@clinic.test", "pw");
  ASSERT_TRUE(db_->sql("update auth.users set deleted_at = now() where id = $1", sdb::uuid(gone)));
  auto banned = db_->account(org_, "banned@clinic.test", "pw");
  ASSERT_TRUE(
      db_->sql("update auth.users set banned_until = now() + interval '1 day' where id = $1", sdb::uuid(banned)));
  auto was_banned = db_->account(org_, "was-banned@clinic.test", "pw");
  ASSERT_TRUE(
      db_->sql("update auth.users set banned_until = now() - interval '1 day' where id = $1", sdb::uuid(was_banned)));
  ASSERT_TRUE(db_->sql("update auth.users set encrypted_password = 'not bcrypt' where email = 'badhash@clinic.test'"));
  auto before = db_->value("select count(*) from public.zizo_desks");

  struct Case {
    std::string email;
    std::string password;
    std::string name;
    std::string message;
  };
  const std::string not_admin = "That is not a clinic administrator&#39;s email and password.";
  const std::string bad_name = "Give this desk a name of up to 60 letters.";
  const Case cases[] = {
      {"boss@clinic.test", "wrong", "Front", not_admin},
      {"nobody@clinic.test", "pw", "Front", not_admin},
      {"desk@clinic.test", "pw", "Front", not_admin},
      {"nopass@clinic.test", "pw", "Front", not_admin},
      {"badhash@clinic.test", "pw", "Front", not_admin},
      {"gone@clinic.test", "pw", "Front", not_admin},
      {"banned@clinic.test", "pw", "Front", not_admin},
      {"boss@clinic.test", "pw", std::string(61, 'a'), bad_name},
      {"boss@clinic.test", "pw", "   ", bad_name},
      {"boss@clinic.test", "pw", "", bad_name},
      {"boss@clinic.test", "pw", "\xc3\xa9" + std::string(60, 'a'), bad_name},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pair_message(c.email, c.password, c.name), c.message) << c.email << " " << c.name;
  EXPECT_EQ(db_->value("select count(*) from public.zizo_desks"), before);

  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "\xc3\xa9";
  EXPECT_FALSE(pair("boss@clinic.test", "pw", sixty).empty()) << "sixty two-byte letters are sixty letters";
  EXPECT_FALSE(pair("was-banned@clinic.test", "pw").empty()) << "a ban that ended bars nothing";

  auto missing = server_->send(post_form("/workstation/desk", {{"name", "x"}, {"password", "pw"}}));
  EXPECT_EQ(missing.status, 422);
  EXPECT_EQ(missing.body, "Failed to read the form: missing field `email`");
}

// A PC serves one clinic: an administrator of another clinic whose account
// the PC holds too pairs no desk here.
TEST_F(DeskPages, OnlyAnAdministratorOfThisPcsClinicPairsADesk) {
  auto other = db_->clinic();
  auto boss = db_->account(other, "boss@other.test", "pw");
  EXPECT_EQ(pair_message("boss@other.test", "pw"), "That is not a clinic administrator&#39;s email and password.");
  EXPECT_EQ(db_->value("select count(*) from public.zizo_desks where paired_by = $1", sdb::uuid(boss)), "0");
}

TEST_F(DeskPages, TheSixthTryOfOneEmailInTenMinutesIsRefusedEvenWithTheRightPassword) {
  db_->account(org_, "many@clinic.test", "pw");
  db_->account(org_, "other@clinic.test", "pw");
  const std::string not_admin = "That is not a clinic administrator&#39;s email and password.";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pair_message("many@clinic.test", "wrong"), not_admin) << i;
  EXPECT_EQ(pair_message("many@clinic.test", "pw", std::string(61, 'x')), "Give this desk a name of up to 60 letters.")
      << "a bad name is no attempt";
  EXPECT_FALSE(pair("MANY@clinic.test", "pw").empty()) << "the fifth";
  EXPECT_EQ(pair_message("many@clinic.test ", "pw"), "Too many tries. Wait ten minutes and try again.");
  EXPECT_FALSE(pair("other@clinic.test", "pw").empty()) << "another e-mail is not affected";
}

TEST_F(DeskPages, APcThatIsNotSetUpSendsEveryDeskToTheSetup) {
  db_->account(org_, "early@clinic.test", "pw");
  auto key = cookie_key(pair("early@clinic.test", "pw"));
  db_->not_set_up();
  auto form = server_->send(post_form("/workstation/desk", {{"name", "x"}, {"email", "e"}, {"password", "p"}}));
  EXPECT_EQ(form.status, 303);
  EXPECT_EQ(header(form, "location"), "/workstation/setup");
  auto page = server_->send(get("/workstation/desk", "text/html", "ostrel_desk=" + key));
  EXPECT_EQ(header(page, "location"), "/workstation/setup") << "the set-up test comes before the desk";
  db_->set_up(org_);
  auto fresh = server_->send(get("/workstation/desk"));
  EXPECT_EQ(fresh.status, 200);
  EXPECT_THAT(fresh.body, HasSubstr("action='/workstation/desk'"));
  EXPECT_THAT(fresh.body, Not(HasSubstr("role=alert")));
}

TEST_F(DeskPages, DatabaseFailuresAreAnUnknownDeskOrSomethingWentWrong) {
  db_->account(org_, "fail@clinic.test", "pw");
  auto key = cookie_key(pair("fail@clinic.test", "pw"));
  ASSERT_TRUE(db_->sql("alter table public.zizo_desks rename to zizo_desks_away"));
  zizo::testing::LogCapture log;
  auto guarded = server_->send(get("/", "application/json", "ostrel_desk=" + key));
  auto refused = pair_message("fail@clinic.test", "pw");
  ASSERT_TRUE(db_->sql("alter table public.zizo_desks_away rename to zizo_desks"));
  EXPECT_EQ(guarded.body, kNotPaired);
  EXPECT_EQ(refused, "Something went wrong. Try again.");
  EXPECT_THAT(log.text(), HasSubstr("error zizo_workstation::desks: desk pairing: relation \"public.zizo_desks\" does "
                                    "not exist"));
  EXPECT_EQ(log.count("\n"), 1) << "the guard logs nothing: " << log.text();
}

}  // namespace
}  // namespace zizo::workstation::pages_test
