// The portal's tokens: which claims make a session, a one-visit token or an
// unlock, and what the tokens the portal signs carry.

#include "zizo/api/json/write.hpp"
#include "zizo/server/desk/portal/session.hpp"
#include "zizo/server/desk/portal/wa_login.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zizo::server::desk::portal {
namespace {

using api::json::Object;
using api::json::Value;

// Tokens built by signed_token and those the portal signs below share this secret with the checks,
// so a refusal of one of them comes from its claims or its expiry and not from its signature.
constexpr std::string_view kSessionSecret = "portal-session-test-secret";
// A fixed time in seconds, handed to the checks as the present, so the tables give the same
// answers whenever they run.
constexpr std::int64_t kNow = 1'750'000'000;
constexpr std::string_view kPhone = "2348031234567";

// Rows that bring their own "exp" pass false for add_exp, otherwise the claims would hold that key
// twice. The others expire ten minutes after kNow, at 1750000600.
std::string signed_token(Object claims, bool add_exp = true) {
  if (add_exp) claims.push_back({"exp", kNow + 600});
  return *tokens::sign_jwt(kSessionSecret, Value(std::move(claims)));
}

// Returns an optional so that an expected identity and a refusal, std::nullopt, fit the same
// column and compare directly with what the checks return.
std::optional<PortalIdentity> phone(std::string_view digits) {
  return PortalIdentity{PortalIdentityKind::Phone, std::string(digits)};
}
std::optional<PortalIdentity> email(std::string_view address) {
  return PortalIdentity{PortalIdentityKind::Email, std::string(address)};
}

// One token put to both checks, where std::nullopt means refused. The two answers differ in one
// row, the kind 3 token for visit 42: it opens that visit but is no session. A session opens the
// visit as well, so its identity stands in both columns.
struct TokenCase {
  std::string name;
  std::string token;
  std::optional<PortalIdentity> session;   // portal_session_identity
  std::optional<PortalIdentity> visit_42;  // portal_visit_identity for visit 42
};

const TokenCase kTokens[] = {
    {"e-mail session", signed_token({{"portal", true}, {"email", "Ann@Example.COM"}, {"v", 1}}),
     email("ann@example.com"), email("ann@example.com")},
    {"WhatsApp session", signed_token({{"portal", true}, {"phone", kPhone}, {"v", 2}}), phone(kPhone), phone(kPhone)},
    {"a kind 1 with a valid phone reads as the phone",
     signed_token({{"portal", true}, {"email", "ann@example.com"}, {"phone", kPhone}, {"v", 1}}), phone(kPhone),
     phone(kPhone)},
    {"7 digits", signed_token({{"portal", true}, {"phone", "2348031"}, {"v", 2}}), std::nullopt, std::nullopt},
    {"16 digits", signed_token({{"portal", true}, {"phone", "2348031234567890"}, {"v", 2}}), std::nullopt,
     std::nullopt},
    {"8 digits", signed_token({{"portal", true}, {"phone", "23480312"}, {"v", 2}}), phone("23480312"),
     phone("23480312")},
    {"15 digits", signed_token({{"portal", true}, {"phone", "234803123456789"}, {"v", 2}}), phone("234803123456789"),
     phone("234803123456789")},
    {"a plus sign, with an e-mail beside it",
     signed_token({{"portal", true}, {"phone", "+2348031234567"}, {"email", "a@b.ng"}, {"v", 2}}), email("a@b.ng"),
     email("a@b.ng")},
    {"a phone as a number", signed_token({{"portal", true}, {"phone", 2348031234567}, {"v", 2}}), std::nullopt,
     std::nullopt},
    {"an empty e-mail and no phone", signed_token({{"portal", true}, {"email", ""}, {"v", 1}}), std::nullopt,
     std::nullopt},
    {"kind 1.0", signed_token({{"portal", true}, {"email", "a@b.ng"}, {"v", 1.0}}), std::nullopt, std::nullopt},
    {"kind 4", signed_token({{"portal", true}, {"email", "a@b.ng"}, {"v", 4}}), std::nullopt, std::nullopt},
    {"no kind", signed_token({{"portal", true}, {"email", "a@b.ng"}}), std::nullopt, std::nullopt},
    {"\"portal\" as the text true", signed_token({{"portal", "true"}, {"email", "a@b.ng"}, {"v", 1}}), std::nullopt,
     std::nullopt},
    {"\"portal\" false", signed_token({{"portal", false}, {"email", "a@b.ng"}, {"v", 1}}), std::nullopt, std::nullopt},
    {"a desk token with \"portal\" added",
     signed_token({{"portal", true}, {"role", "authenticated"}, {"sub", "u"}, {"email", "a@b.ng"}, {"v", 1}}),
     std::nullopt, std::nullopt},
    {"expiring now", signed_token({{"portal", true}, {"email", "a@b.ng"}, {"v", 1}, {"exp", kNow}}, false),
     std::nullopt, std::nullopt},
    {"another secret",
     *tokens::sign_jwt("another", Value(Object{{"portal", true}, {"email", "a@b.ng"}, {"v", 1}, {"exp", kNow + 9}})),
     std::nullopt, std::nullopt},
    {"not a token", "t", std::nullopt, std::nullopt},
    {"empty", "", std::nullopt, std::nullopt},
    {"one-visit token", signed_token({{"portal", true}, {"phone", kPhone}, {"only", "42"}, {"v", 3}}), std::nullopt,
     phone(kPhone)},
    {"one-visit token for another visit", signed_token({{"portal", true}, {"phone", kPhone}, {"only", "43"}, {"v", 3}}),
     std::nullopt, std::nullopt},
    {"\"only\" 042", signed_token({{"portal", true}, {"phone", kPhone}, {"only", "042"}, {"v", 3}}), std::nullopt,
     std::nullopt},
    {"\"only\" as a number", signed_token({{"portal", true}, {"phone", kPhone}, {"only", 42}, {"v", 3}}), std::nullopt,
     std::nullopt},
    {"one-visit token without a valid phone",
     signed_token({{"portal", true}, {"phone", "+2348031234567"}, {"only", "42"}, {"v", 3}}), std::nullopt,
     std::nullopt},
    {"one-visit token of kind 2", signed_token({{"portal", true}, {"phone", kPhone}, {"only", "42"}, {"v", 2}}),
     phone(kPhone), phone(kPhone)},
    {"an unlock token is no session", signed_token({{"portal", true}, {"phone", kPhone}, {"unlock", "42"}}),
     std::nullopt, std::nullopt},
};

TEST(PortalTokens, SessionsAndOneVisitTokens) {
  for (const auto& c : kTokens) {
    EXPECT_EQ(portal_session_identity(kSessionSecret, c.token, kNow), c.session) << c.name;
    // The visit goes in as the number 42, while the token holds it as the text "42".
    EXPECT_EQ(portal_visit_identity(kSessionSecret, c.token, 42, kNow), c.visit_42) << c.name;
  }
}

TEST(PortalTokens, AnUnlockOpensItsVisitForItsPhone) {
  // An unlock carries no "v", which keeps it apart from sessions and one-visit tokens. The first
  // three rows share this one token and change only what it is held against.
  auto unlock = signed_token({{"portal", true}, {"phone", kPhone}, {"unlock", "42"}});
  const struct {
    std::string name;
    // Optional because a request may come without an unlock, which has to read as not valid.
    std::optional<std::string> token;
    // Signed, since a negative visit number is matched by its text too: -7 fits "-7".
    std::int64_t visit;
    std::string phone;
    bool valid;
  } cases[] = {
      {"its visit and phone", unlock, 42, std::string(kPhone), true},
      {"another visit", unlock, 43, std::string(kPhone), false},
      {"another phone", unlock, 42, "2348031234568", false},
      {"no token", std::nullopt, 42, std::string(kPhone), false},
      {"a session", signed_token({{"portal", true}, {"phone", kPhone}, {"v", 2}}), 42, std::string(kPhone), false},
      {"\"unlock\" 042", signed_token({{"portal", true}, {"phone", kPhone}, {"unlock", "042"}}), 42,
       std::string(kPhone), false},
      {"a negative visit", signed_token({{"portal", true}, {"phone", kPhone}, {"unlock", "-7"}}), -7,
       std::string(kPhone), true},
      // No digit check here: the phone only has to be the session's.
      {"any phone text", signed_token({{"portal", true}, {"phone", "+1"}, {"unlock", "42"}}), 42, "+1", true},
      {"expired", signed_token({{"portal", true}, {"phone", kPhone}, {"unlock", "42"}, {"exp", kNow}}, false), 42,
       std::string(kPhone), false},
  };
  // Signature, expiry, visit and phone must all hold. The expired row has "exp" equal to kNow, so
  // a token is already refused in the second it names.
  for (const auto& c : cases)
    EXPECT_EQ(unlock_token_valid(kSessionSecret, c.token, c.visit, c.phone, kNow), c.valid) << c.name;
}

// The claims of a token the portal signed, without their time stamps.
Value claims_of(const std::optional<std::string>& token, std::int64_t& lifetime) {
  EXPECT_TRUE(token);
  auto claims = verify_portal_token(kSessionSecret, *token);
  EXPECT_TRUE(claims);
  auto& members = *claims->get_if<Object>();
  // Read before the loop, because "exp" may come ahead of "iat" among the members and the lifetime
  // needs both.
  auto iat = *claims->find("iat")->get_if<std::uint64_t>();
  // Stays -1 when the token has no "exp", which matches none of the lifetimes expected below.
  lifetime = -1;
  Object rest;
  for (auto& m : members) {
    // The lifetime is the distance between the token's own stamps, so it does not depend on when
    // the test runs: 1750001800 less 1750000000 is 1800.
    if (m.key == "exp") lifetime = static_cast<std::int64_t>(*m.value.get_if<std::uint64_t>() - iat);
    // Moving empties the member inside claims, so nothing may read claims after this loop.
    if (m.key != "iat" && m.key != "exp") rest.push_back(std::move(m));
  }
  return rest;
}

TEST(PortalTokens, WhatThePortalSigns) {
  // Each call of claims_of overwrites this, so a lifetime has to be checked before the next token
  // is read.
  std::int64_t lifetime = 0;
  EXPECT_EQ(claims_of(sign_email_session_token(kSessionSecret, "ann@example.com"), lifetime),
            Value(Object{{"email", "ann@example.com"}, {"portal", true}, {"v", 1}}));
  // Thirty days of 86400 seconds, the same for both kinds of session.
  EXPECT_EQ(lifetime, 2592000);
  EXPECT_EQ(claims_of(sign_wa_session_token(kSessionSecret, kPhone), lifetime),
            Value(Object{{"phone", kPhone}, {"portal", true}, {"v", 2}}));
  EXPECT_EQ(lifetime, 2592000);
  // The visit number is signed as text with its sign kept, the form unlock_token_valid compares.
  EXPECT_EQ(claims_of(sign_unlock_token(kSessionSecret, -42, kPhone), lifetime),
            Value(Object{{"phone", kPhone}, {"portal", true}, {"unlock", "-42"}}));
  EXPECT_EQ(lifetime, 1800);
  // The link's end is given in milliseconds. A day ahead is beyond the 1800 seconds a one-visit
  // token lasts at most, so that limit decides here.
  auto far = (tokens::unix_now() + 86400) * 1000;
  EXPECT_EQ(claims_of(sign_link_visit_token(kSessionSecret, kPhone, 42, far), lifetime),
            Value(Object{{"only", "42"}, {"phone", kPhone}, {"portal", true}, {"v", 3}}));
  EXPECT_EQ(lifetime, 1800);
  // Here the link ends first and cuts the token short. The extra 999 milliseconds are dropped, not
  // rounded up: 60999 milliseconds leave 60 seconds.
  auto soon = (tokens::unix_now() + 60) * 1000 + 999;
  claims_of(sign_link_visit_token(kSessionSecret, kPhone, 42, soon), lifetime);
  // 59 is allowed because the clock may pass into the next second between reading it above and
  // signing.
  EXPECT_GE(lifetime, 59);
  EXPECT_LE(lifetime, 60);
  // What is signed reads back as the session it is.
  EXPECT_EQ(portal_session_identity(kSessionSecret, *sign_email_session_token(kSessionSecret, "ann@example.com")),
            email("ann@example.com"));
  // No time is passed, unlike in the tables, since this token carries stamps from the real clock.
  EXPECT_EQ(portal_visit_identity(kSessionSecret, *sign_link_visit_token(kSessionSecret, kPhone, 42, far), 42),
            phone(kPhone));
}

TEST(PortalTokens, SameBytesComparesWholeTexts) {
  EXPECT_TRUE(same_bytes("", ""));
  EXPECT_TRUE(same_bytes("abc", "abc"));
  // The differing byte is last here and first in the "xbc" line, so a comparison that skips either
  // end fails; "ab" shows that a matching beginning is not enough.
  EXPECT_FALSE(same_bytes("abc", "abd"));
  EXPECT_FALSE(same_bytes("abc", "ab"));
  EXPECT_FALSE(same_bytes("xbc", "abc"));
}

namespace wa = api::desk::portal::wa_status;
using api::desk::portal::WaStatus;
using api::desk::portal::WaWaiting;

// In milliseconds and not on a whole second, so a comparison that rounds to seconds would show in
// the rows one millisecond apart.
constexpr std::int64_t kNowMs = 1'750'000'000'123;

// Expiry matters only while something is awaited: a sign-in confirmed with a number still issues
// its session a minute late, and a used or declined one keeps its answer. A cancelled sign-in is
// told apart by its number, Declined with one and Undelivered without. A confirmed one without a
// number issues nothing, and a status not known exactly, such as "Pending", reads as expired.
TEST(PortalWaLogin, APollAnswersByTheSignInsState) {
  const struct {
    std::string status;
    std::optional<std::string> wa_id;
    // Counted from kNowMs, negative once the time has passed.
    std::int64_t expires_in_ms;
    std::variant<WaStatus, IssueSession> answer;
  } cases[] = {
      {"pending", std::nullopt, 1, WaStatus{wa::Pending{}}},
      {"pending", std::nullopt, 0, WaStatus{wa::Pending{}}},  // at the very millisecond it still waits
      {"pending", std::nullopt, -1, WaStatus{wa::Expired{WaWaiting::Message}}},
      {"asked", std::string(kPhone), 0, WaStatus{wa::Asked{}}},
      {"asked", std::string(kPhone), -1, WaStatus{wa::Expired{WaWaiting::Answer}}},
      {"confirmed", std::string(kPhone), 60000, IssueSession{std::string(kPhone)}},
      {"confirmed", std::string(kPhone), -60000, IssueSession{std::string(kPhone)}},
      {"confirmed", std::nullopt, 1, WaStatus{wa::Expired{}}},
      {"confirmed", std::nullopt, -1, WaStatus{wa::Expired{WaWaiting::Message}}},
      {"used", std::string(kPhone), 60000, WaStatus{wa::Used{}}},
      {"used", std::string(kPhone), -60000, WaStatus{wa::Used{}}},
      {"cancelled", std::string(kPhone), -1, WaStatus{wa::Declined{}}},
      {"cancelled", std::nullopt, 1, WaStatus{wa::Undelivered{}}},
      {"Pending", std::nullopt, 1, WaStatus{wa::Expired{}}},
  };
  for (const auto& c : cases) {
    auto got = wa_poll({c.status, c.wa_id, kNowMs + c.expires_in_ms}, kNowMs);
    // Both sides become text so that a failure prints readable answers. The "issue " prefix keeps
    // a session from looking like a status, and the number after it is compared too.
    auto text = [](const std::variant<WaStatus, IssueSession>& v) {
      if (const auto* issue = std::get_if<IssueSession>(&v)) return "issue " + issue->wa_id;
      return api::json::to_json(std::get<WaStatus>(v));
    };
    EXPECT_EQ(text(got), text(c.answer)) << c.status << " " << c.expires_in_ms;
  }
}

}  // namespace
}  // namespace zizo::server::desk::portal
