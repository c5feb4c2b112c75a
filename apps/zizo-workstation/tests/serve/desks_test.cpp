// The desks' way in without a database: the desk cookie as browsers send it,
// the open paths, the plain-HTTP site's trust steps and redirects, the pairing
// attempts and the pages.

#include "zizo/workstation/desks.hpp"
#include "zizo/workstation/desks/attempts.hpp"
#include "zizo/workstation/desks/routes.hpp"

#include "zizo/server/tokens.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

namespace zizo::workstation::desks {
namespace {

namespace http = server::http;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Each value becomes its own Cookie field, because add keeps fields apart. Two strings therefore
// stand for two headers, while a semicolon inside one string stands for two cookies in one header;
// the cases below rely on that difference.
http::Headers cookies(std::initializer_list<std::string_view> values) {
  http::Headers headers;
  for (auto value : values) headers.add("Cookie", value);
  return headers;
}

TEST(DeskKey, FoundByItsExactNameInTheFirstCookieHeaderThatHasIt) {
  struct Case {
    http::Headers headers;
    // No value means that no desk cookie was found. An empty string means the cookie was there
    // with nothing after its equals sign, as in the last case, and the two must stay distinct.
    std::optional<std::string> key;
  };
  // The value starts after the first equals sign, so "a=b=c" comes back whole, and blanks around a
  // cookie are dropped. A header with a byte outside ASCII is passed over entirely, even when the
  // desk cookie in it is plain; the search then goes on to the next header, which is how "clean"
  // is found.
  const Case cases[] = {
      {cookies({}), std::nullopt},
      {cookies({"ostrel_desk=abc"}), "abc"},
      {cookies({"theme=dark; ostrel_desk=abc; other=1"}), "abc"},
      {cookies({"  ostrel_desk=abc  ;theme=dark"}), "abc"},
      {cookies({"ostrel_desk=a=b=c"}), "a=b=c"},
      {cookies({"theme=dark", "ostrel_desk=second"}), "second"},
      {cookies({"ostrel_desk=first", "ostrel_desk=second"}), "first"},
      {cookies({"ostrel_desk=first; ostrel_desk=again"}), "first"},
      {cookies({"Ostrel_desk=abc"}), std::nullopt},
      {cookies({"ostrel_desk abc"}), std::nullopt},
      {cookies({"ostrel_desks=abc; my_ostrel_desk=abc; xostrel_desk=abc"}), std::nullopt},
      {cookies({"theme=caf\xc3\xa9; ostrel_desk=abc"}), std::nullopt},
      {cookies({"theme=caf\xc3\xa9; ostrel_desk=abc", "ostrel_desk=clean"}), "clean"},
      {cookies({"ostrel_desk="}), ""},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Joined for the failure message alone, so that a failing case shows which headers it was
    // built from.
    for (const auto& field : c.headers.fields()) shown += field.value + " | ";
    EXPECT_EQ(desk_key(c.headers), c.key) << shown;
  }
  http::Headers other;
  other.add("X-Cookie", "ostrel_desk=abc");
  EXPECT_EQ(desk_key(other), std::nullopt) << "only Cookie headers count";
  http::Headers lower;
  lower.add("cookie", "ostrel_desk=abc");
  EXPECT_EQ(desk_key(lower), "abc") << "header names compare without case";
}

TEST(DeskCookie, LastsFourHundredDaysOverHttpsOnlyAndHiddenFromScripts) {
  // 400 days of 86400 seconds make the 34560000 of Max-Age.
  EXPECT_EQ(desk_cookie("0123abcd"),
            "ostrel_desk=0123abcd; Path=/; Max-Age=34560000; Secure; HttpOnly; SameSite=Strict");
}

TEST(OpenPaths, AsTheyArriveWithoutDecodingOrCase) {
  // The two directories are open by prefix, their closing slash included: "/fonts/" and whatever
  // lies below it. The other paths here are open as whole paths.
  for (std::string_view open :
       {"/workstation/desk", "/workstation/ca.crt", "/workstation/setup", "/health", "/look.css", "/fonts/",
        "/fonts/inter/regular.woff2", "/ostrel-logo-system/a.svg", "/ostrel-logo-system/"})
    EXPECT_TRUE(is_open_path(open)) << open;
  // Near misses stay guarded: a directory without its slash, a file with a slash added, another
  // case, a percent-encoded letter. A path spelled in an unexpected way thus falls on the side
  // that asks for a desk, never on the open one.
  for (std::string_view guarded : {"", "/", "/workstation/desk/", "/workstation/desks", "/workstation/status", "/fonts",
                                   "/look.css/x", "/Look.css", "/health/", "/api/v1/query", "/%66onts/x",
                                   "/workstation/%64esk", "/ostrel-logo-system", "/index.html"})
    EXPECT_FALSE(is_open_path(guarded)) << guarded;
}

// What the guard decides on the I/O thread, with no database behind it: a
// desk it must ask about is left to the blocking guard.
TEST(GuardFirstLook, PassesOpenPathsAndVouchedDesksRefusesNoCookieAndAsksTheRest) {
  // The clock is a local that KnownDesks reads through a reference, so moving it further down ages
  // the vouched desk without any waiting.
  auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
  DesksState state{.known = std::make_shared<KnownDesks>([&] { return now; })};
  // Desks are vouched for by the SHA-256 of their key, in hex, whereas the cookie carries the key
  // itself. The look has to hash the cookie's value before it can find the desk.
  state.known->vouch(server::tokens::sha256_hex("vouched"));
  using Verdict = http::Looked::Verdict;
  struct Case {
    std::string target;
    std::string accept;
    std::optional<std::string> cookie;
    Verdict verdict;
    unsigned status;  // of a Stop
  };
  // Without a desk cookie the answer follows what the client accepts: a page request is sent on
  // with 303, a JSON request gets 401. A cookie of another name, such as "theme=dark", counts as
  // none. "vouched0" is asked about because its hash differs from that of "vouched"; sharing a
  // beginning gains it nothing.
  const Case cases[] = {
      {"/health", "", std::nullopt, Verdict::Pass, 0},
      {"/fonts/a.woff2", "", "ostrel_desk=unknown", Verdict::Pass, 0},
      {"/", "text/html", std::nullopt, Verdict::Stop, 303},
      {"/api/v1/query", "application/json", "theme=dark", Verdict::Stop, 401},
      {"/api/v1/query", "application/json", "ostrel_desk=vouched", Verdict::Pass, 0},
      {"/api/v1/query", "application/json", "ostrel_desk=unknown", Verdict::Ask, 0},
      {"/api/v1/query", "application/json", "ostrel_desk=vouched0", Verdict::Ask, 0},
  };
  // The headers are set only when the case has them, so a case without a cookie sends no Cookie
  // field at all rather than an empty one.
  auto look = [&](const Case& c) {
    http::Request request{.method = "GET", .target = c.target};
    if (!c.accept.empty()) request.headers.set("accept", c.accept);
    if (c.cookie) request.headers.set("cookie", *c.cookie);
    return desk_first_look(state, request);
  };
  for (const auto& c : cases) {
    auto looked = look(c);
    EXPECT_EQ(looked.verdict, c.verdict) << c.target << " " << c.cookie.value_or("");
    if (c.verdict == Verdict::Stop) {
      EXPECT_EQ(looked.answer.status, c.status) << c.target;
    }
  }
  // One second short of the limit the desk still passes, and exactly at the limit it is asked
  // about again, so the limit itself is already outside. cases[4] is the vouched desk: a row added
  // above it would make these checks look at another case.
  now += KnownDesks::kTrusted - 1s;
  EXPECT_EQ(look(cases[4]).verdict, Verdict::Pass);
  now += 1s;
  EXPECT_EQ(look(cases[4]).verdict, Verdict::Ask) << "a minute after the database vouched, it is asked again";
  // Vouching again starts the period afresh from the clock's present time, so a desk that had
  // lapsed passes at once.
  state.known->vouch(server::tokens::sha256_hex("vouched"));
  EXPECT_EQ(look(cases[4]).verdict, Verdict::Pass);
}

// A PC that serves no desks (a copy of the database the cloud took another
// in place of, a copy refused while another copy syncs, a PC whose pairing it
// ended, or a PC standing by for the one that serves): the clinic's data is refused
// before any desk is asked about, each area in its own form, with the PC's
// sentence and, where the area answers with a code, the refusal's reason; the
// workstation's pages and files go on to the desk check.
TEST(GuardFirstLook, APcTheCloudTakesNothingFromRefusesTheClinicsDataInEachAreasFormWithTheSentence) {
  const std::string sentence = "Work saved here reaches no other PC.";
  for (std::string_view reason : {"epoch_superseded", "another_copy_syncs", "workstation_revoked", "standing_by"}) {
    // Only the refusal is given here; the known desks come from the state's own default, which
    // must be a usable object since the next statement calls it.
    DesksState state{.not_taken =
                         std::make_shared<const sync::NotTaken>(sync::NotTaken{std::string(reason), sentence})};
    // With the desk vouched for, the desk check alone would let every request below through. Each
    // Stop can therefore come only from the refusal.
    state.known->vouch(server::tokens::sha256_hex("vouched"));
    using Verdict = http::Looked::Verdict;
    struct Case {
      std::string method;
      std::string target;
      Verdict verdict;
      unsigned status;   // of a Stop
      std::string body;  // of a Stop
    };
    // This form has a fixed code and does not name the reason, so the same body is expected for
    // all four reasons.
    const std::string desk = R"({"code":"WorkstationDown","detail":"Work saved here reaches no other PC."})";
    // The doubled braces are fmt's way of writing a literal brace; the single pair left takes the
    // reason.
    const std::string hosted = fmt::format(
        R"({{"code":"{}","details":null,"hint":null,"message":"Work saved here reaches no other PC."}})", reason);
    // "/health" is an open path, yet it is stopped here, so the refusal has to be decided before
    // the open paths are let through. "/look.css" passes as usual. The token request carries a
    // query string, which must not keep it from being recognised as part of its area.
    const Case cases[] = {
        {"POST", "/api/v1/command", Verdict::Stop, 422, desk},
        {"POST", "/api/v1/query", Verdict::Stop, 422, desk},
        {"POST", "/auth/v1/token?grant_type=password", Verdict::Stop, 503,
         fmt::format(R"({{"code":503,"error_code":"{}","msg":"Work saved here reaches no other PC."}})", reason)},
        {"POST", "/rest/v1/patients", Verdict::Stop, 503, hosted},
        {"GET", "/rest/v1/rpc/get_my_org_id", Verdict::Stop, 503, hosted},
        {"POST", "/storage/v1/object/results/a.pdf", Verdict::Stop, 503, hosted},
        {"GET", "/realtime/v1/websocket", Verdict::Stop, 503, hosted},
        {"GET", "/health", Verdict::Stop, 503, sentence},
        {"GET", "/workstation/status", Verdict::Pass, 0, ""},
        {"POST", "/workstation/disconnect", Verdict::Pass, 0, ""},
        {"GET", "/look.css", Verdict::Pass, 0, ""},
        {"GET", "/", Verdict::Pass, 0, ""},
    };
    for (const auto& c : cases) {
      http::Request request{.method = c.method, .target = c.target};
      request.headers.set("cookie", "ostrel_desk=vouched");
      auto looked = desk_first_look(state, request);
      EXPECT_EQ(looked.verdict, c.verdict) << reason << " " << c.target;
      // The answer means something only on a Stop, so passing cases end here and their status of 0
      // and empty body are never compared.
      if (c.verdict != Verdict::Stop) continue;
      EXPECT_EQ(looked.answer.status, c.status) << reason << " " << c.target;
      EXPECT_EQ(looked.answer.body, c.body) << reason << " " << c.target;
    }
    // The same state is put through the pairing site's own router, with no cookie on the request,
    // since that site must give the sentence to callers that are not desks.
    auto health = pairing_routes(state, std::make_shared<server::Health>())
                      .handle(http::Request{.method = "GET", .target = "/health"});
    EXPECT_EQ(health.status, 503) << reason << ": the plain-HTTP site's, which windows and other PCs ask";
    EXPECT_EQ(health.body, sentence) << reason;
  }
}

// No host leaves the header out, while an empty string sends it empty. Both happen in the cases
// below and both must lead to the fallback name.
http::Request plain_request(std::string target, std::optional<std::string> host) {
  http::Request request{.method = "GET", .target = std::move(target)};
  if (host) request.headers.set("host", *host);
  return request;
}

TEST(TrustPage, StepsForTheStartAndTheDeskPathsARedirectForEverythingElse) {
  struct Case {
    std::string target;
    std::optional<std::string> host;
    std::uint16_t status;
    std::string address;
  };
  const Case cases[] = {
      {"/", "192.0.2.10:3000", 200, "https://192.0.2.10:3443/"},
      {"", "192.0.2.10:3000", 200, "https://192.0.2.10:3443/"},
      {"/workstation/desk?from=x", "192.0.2.10:3000", 200, "https://192.0.2.10:3443/workstation/desk?from=x"},
      {"/workstation/desk/more", "clinic.local", 200, "https://clinic.local:3443/workstation/desk/more"},
      {"/api/v1/query", "192.0.2.10:3000", 307, "https://192.0.2.10:3443/api/v1/query"},
      {"/?x=1", "192.0.2.10:3000", 307, "https://192.0.2.10:3443/?x=1"},
      {"/index.html", std::nullopt, 307, "https://ostrel-workstation.local:3443/index.html"},
      {"/a", "", 307, "https://ostrel-workstation.local:3443/a"},
      {"/a", "caf\xc3\xa9.local:3000", 307, "https://ostrel-workstation.local:3443/a"},
      {"/a", "[fd00::7]:3000", 307, "https://[fd00::7]:3443/a"},
      {"/a", "[fd00::7]", 307, "https://[fd00::7]:3443/a"},
  };
  for (const auto& c : cases) {
    auto request = plain_request(c.target, c.host);
    EXPECT_EQ(https_target(request, 3443), c.address) << c.target;
    auto answer = trust_page(request, 3443);
    EXPECT_EQ(answer.status, c.status) << c.target;
    // A 307 makes the client repeat the same method and body at the new address, so a POST does
    // not turn into a GET on the way.
    if (c.status == 307) {
      EXPECT_EQ(answer.headers.get("location"), c.address) << c.target;
    } else {
      EXPECT_EQ(answer.headers.get("content-type"), "text/html; charset=utf-8");
      // The address is compared unescaped, which holds as long as no case with status 200 contains
      // an ampersand or a quote; the page would show those as entities.
      EXPECT_THAT(answer.body, HasSubstr(fmt::format("href='{}'", c.address))) << c.target;
    }
  }
}

TEST(TrustPage, ShowsTheThreeStepsAndEscapesTheAddress) {
  auto html = trust_steps_page("https://clinic.local:3443/workstation/desk?a=1&b='x'");
  EXPECT_THAT(html, HasSubstr("<title>Pair this desk \u00b7 Ostrel</title>"));
  EXPECT_THAT(html, HasSubstr("Three steps, once per desk, so the browser trusts this clinic&#39;s workstation."));
  // The link has no host, so the certificate is fetched from the site that served the page, before
  // the browser trusts the HTTPS address.
  EXPECT_THAT(html, HasSubstr("<li><a href='/workstation/ca.crt'>Download the workstation certificate</a>.</li>"));
  EXPECT_THAT(html, HasSubstr("<b>Trusted Root Certification Authorities</b>"));
  EXPECT_THAT(html, HasSubstr("<li>Close the browser, open it again, and go on.</li>"));
  // The attribute stands in single quotes, so a raw quote from the address would end it early and
  // let the rest be read as markup.
  EXPECT_THAT(html, HasSubstr("href='https://clinic.local:3443/workstation/desk?a=1&amp;b=&#39;x&#39;'"));
  EXPECT_THAT(html, HasSubstr(">Go on</a>"));
}

TEST(PairingPage, AsksForTheDeskAndTheAdministratorAndShowsOneMessage) {
  auto html = pairing_page(std::nullopt);
  // The form posts to a path that is open without a desk cookie; a desk that is not yet paired
  // could not send it otherwise.
  EXPECT_THAT(html, HasSubstr("<form class=loginLogin_form method=post action='/workstation/desk'>"));
  EXPECT_THAT(html, HasSubstr("A clinic administrator signs in here once to let this desk use Ostrel."));
  EXPECT_THAT(html, HasSubstr("name=name maxlength=60 placeholder='Front desk' required>"));
  EXPECT_THAT(html, HasSubstr("name=email type=email autocomplete=username"));
  EXPECT_THAT(html, HasSubstr("name=password type=password autocomplete=current-password required>"));
  EXPECT_THAT(html, HasSubstr("<button type=submit class=loginLogin_submit>Pair</button>"));
  EXPECT_THAT(html, Not(HasSubstr("role=alert")));
  // The message is put in as text, so markup within it is shown and not interpreted.
  EXPECT_THAT(pairing_page("<b>no</b>"), HasSubstr("<span>&lt;b&gt;no&lt;/b&gt;</span>"));
}

class Attempts : public ::testing::Test {
 protected:
  // Declared before attempts_, whose clock reads it on each call. Starting at 1000 hours leaves
  // room for the test that turns the clock back by an hour.
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
  PairingAttempts attempts_{[this] { return now_; }};
};

TEST_F(Attempts, FiveInTenMinutesThenRefusedWhileItKeepsTrying) {
  // The five tries fall at 0 to 4 seconds, and the sixth, at 5 seconds, is the first one refused.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(attempts_.attempt("a@b.ng")) << i;
    now_ += 1s;
  }
  EXPECT_FALSE(attempts_.attempt("a@b.ng"));
  EXPECT_TRUE(attempts_.attempt("other@b.ng")) << "counted per e-mail";
  // Refused attempts count too: trying every 100 s, five always lie within
  // the last ten minutes.
  for (int i = 0; i < 12; ++i) {
    // The tries fall at 105, 205, 305 seconds and so on. At 605 the first five are out of the
    // window, but the refused ones from 105 to 505 are five again. Were refusals not recorded,
    // this try would be let through.
    now_ += 100s;
    EXPECT_FALSE(attempts_.attempt("a@b.ng")) << i;
  }
  now_ += 600s;
  EXPECT_TRUE(attempts_.attempt("a@b.ng")) << "ten minutes after the last try";
}

TEST_F(Attempts, AClockThatWentBackKeepsTheAttempts) {
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(attempts_.attempt("a@b.ng"));
  // The recorded attempts now lie an hour in the future. They must still count as inside the
  // window, or setting the clock back would clear the limit.
  now_ -= 3600s;
  EXPECT_FALSE(attempts_.attempt("a@b.ng"));
}

TEST_F(Attempts, ANewEmailAtFiveThousandSweepsOutTheOnesWhoseAttemptsAllLeftTheWindow) {
  for (int i = 0; i < 4000; ++i) attempts_.attempt(fmt::format("old{}@b.ng", i));
  now_ += 300s;
  for (int i = 0; i < 1000; ++i) attempts_.attempt(fmt::format("new{}@b.ng", i));
  EXPECT_EQ(attempts_.size(), 5000u);
  // The old attempts are now exactly 600 seconds old, which already puts them outside the window;
  // the new ones, at 300 seconds, are still inside.
  now_ += 300s;
  EXPECT_TRUE(attempts_.attempt("old0@b.ng")) << "a known e-mail sweeps nothing";
  EXPECT_EQ(attempts_.size(), 5000u);
  EXPECT_TRUE(attempts_.attempt("newest@b.ng"));
  // The sweep runs before newest is added and drops 3999 old e-mails. old0 survives it through the
  // attempt it made just before.
  EXPECT_EQ(attempts_.size(), 1000u + 2u) << "the new ones, old0 that tried again, and newest";
}

TEST_F(Attempts, AFloodInsideTheWindowIsSweptAgainOnlyOnceTheTableHasDoubled) {
  for (int i = 0; i < 5000; ++i) attempts_.attempt(fmt::format("a{}@b.ng", i));
  // b0 meets a table of 5000 and sets off a sweep, but all attempts are fresh and stay. The next
  // sweep then waits for 10000 entries, so a flood does not cause a full pass over the table for
  // every new e-mail.
  EXPECT_TRUE(attempts_.attempt("b0@b.ng")) << "a sweep that frees nothing";
  now_ += 600s;
  // Counting starts at 1 because b0 is already in: 5001 entries and 4999 more make exactly 10000,
  // with no sweep on the way.
  for (int i = 1; i < 5000; ++i) attempts_.attempt(fmt::format("b{}@b.ng", i));
  EXPECT_EQ(attempts_.size(), 10000u) << "the old ones wait for the table to double";
  EXPECT_TRUE(attempts_.attempt("c@b.ng"));
  // The 5000 a's go, and b0 with them, since it came before the wait. That leaves b1 to b4999, and
  // c makes it 5000.
  EXPECT_EQ(attempts_.size(), 5000u) << "swept at 10,000: the b's that came after the wait, and c";
}

}  // namespace
}  // namespace zizo::workstation::desks
