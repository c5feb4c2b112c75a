/*
 * Checks how HTTP headers become a caller: a bearer value or an apikey is read as a signed JWT,
 * verified against a secret and a time, and turned into a role with its claims. Locally signed
 * tokens feed three entry points: the plain one, which falls back to anon when no token is sent;
 * one that also turns away support sessions; and one that demands a signed-in user. The claim
 * readers are tested on hand-built callers, with no signing. Expiry is judged against a fixed
 * time, except for the signed-in check, which takes no time argument and so needs tokens dated
 * from the real clock.
 */
#include "zizo/server/caller.hpp"
#include "zizo/server/tokens.hpp"

#include "zizo/api/json/document.hpp"

#include <gtest/gtest.h>

namespace zizo::server {
namespace {

namespace json = api::json;

constexpr std::string_view kSecret = "test-signing-secret";
constexpr std::int64_t kNow = 1'800'000'000;

// Adds an expiry one hour after kNow unless the claims bring their own, so a case can set exp to
// test expiry without ending up with two.
std::string token(json::Object claims) {
  if (!json::Value(claims).find("exp")) claims.push_back({"exp", kNow + 3600});
  return *tokens::sign_jwt(kSecret, claims);
}

http::Headers headers(std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  http::Headers h;
  for (const auto& [name, value] : fields) h.add(name, value);
  return h;
}

TEST(Caller, BearerTokenNeedsTheExactPrefixAndPlainBytes) {
  struct Case {
    std::string value;
    std::optional<std::string> token;
  };
  // Only the first letter of the prefix may vary in case, and exactly one space is taken off, so
  // "Bearer  x " keeps its outer spaces. "Bearer " gives an empty token, which is not the same as
  // no token. A tab may pass, but 0x7f or a byte above ASCII makes the whole value count as
  // absent.
  const Case cases[] = {
      {"Bearer abc", "abc"}, {"bearer abc", "abc"},   {"Bearer ", ""},   {"Bearer  x ", " x "},
      {"BEARER abc", {}},    {"Bearer", {}},          {"Basic abc", {}}, {"Bearer a\tb", "a\tb"},
      {"Bearer ab\x7f", {}}, {"Bearer \xc3\xa9", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(bearer_token(headers({{"Authorization", c.value}})), c.token) << c.value;
  EXPECT_EQ(bearer_token(headers({{"AUTHORIZATION", "Bearer t"}})), "t");
  EXPECT_EQ(bearer_token({}), std::nullopt);
}

TEST(Caller, FromHeaders) {
  auto user = token({{"role", "authenticated"}, {"sub", "u-1"}});
  auto service = token({{"role", "service_role"}});
  auto no_role = token({{"sub", "u-2"}});
  auto odd_role = token({{"role", "postgres"}});
  auto empty_role = token({{"role", ""}});
  // An exp equal to the current time already counts as expired; the token must outlive kNow.
  auto expired = token({{"role", "authenticated"}, {"exp", kNow}});
  struct Case {
    std::string name;
    http::Headers headers;
    std::string role;          // empty: refused
    std::string message = "";  // the refusal
  };
  // What matters is whether a token was sent. A value that cannot be read as one, such as "BEARER
  // ..." or an apikey with a high byte, leaves the caller anon, while an empty token is still a
  // token and fails verification. A bad signature gives the same "JWT expired" as a late token. A
  // missing role means anon, but a role that is present and empty or unknown is refused.
  const Case cases[] = {
      {"nothing", {}, "anon"},
      {"user", headers({{"Authorization", "Bearer " + user}}), "authenticated"},
      {"service by apikey", headers({{"apikey", service}}), "service_role"},
      {"bearer wins over apikey", headers({{"apikey", "junk"}, {"authorization", "bearer " + user}}), "authenticated"},
      {"capital prefix is no bearer", headers({{"Authorization", "BEARER " + user}}), "anon"},
      {"prefix alone", headers({{"Authorization", "Bearer "}}), "", "JWT expired"},
      {"apikey with a high byte", headers({{"apikey", "x\xff"}}), "anon"},
      {"empty apikey", headers({{"apikey", ""}}), "", "JWT expired"},
      {"no role", headers({{"apikey", no_role}}), "anon"},
      {"unknown role", headers({{"apikey", odd_role}}), "", "JWT role is not allowed"},
      {"empty role", headers({{"apikey", empty_role}}), "", "JWT role is not allowed"},
      {"expired", headers({{"apikey", expired}}), "", "JWT expired"},
      {"bad signature", headers({{"apikey", user + "x"}}), "", "JWT expired"},
  };
  for (const auto& c : cases) {
    auto caller = caller_from_headers(kSecret, c.headers, kNow);
    if (c.role.empty()) {
      ASSERT_FALSE(caller) << c.name;
      EXPECT_EQ(caller.error(), HttpError(401, "PGRST301", c.message)) << c.name;
    } else {
      ASSERT_TRUE(caller) << c.name;
      EXPECT_EQ(caller->role, c.role) << c.name;
    }
  }
  EXPECT_EQ(caller_from_headers(kSecret, {}, kNow)->claims, *json::parse(R"({"role":"anon"})"));
  // Falling back to anon for want of a role does not drop the other claims: the sub is still
  // there.
  auto kept = caller_from_headers(kSecret, headers({{"apikey", no_role}}), kNow);
  EXPECT_EQ(claim_sub(*kept), "u-2");
}

TEST(Caller, ApiCallerRefusesSupportSessions) {
  // The mere presence of zizo_help is enough for a refusal, even when it is null or false. The
  // same headers pass caller_from_headers, so the refusal is api_caller's own.
  for (json::Value help : {json::Value(nullptr), json::Value(false), json::Value("s-1")}) {
    auto t = token({{"role", "authenticated"}, {"sub", "u-1"}, {"zizo_help", help}});
    auto h = headers({{"Authorization", "Bearer " + t}});
    EXPECT_TRUE(caller_from_headers(kSecret, h, kNow));
    auto refused = api_caller(kSecret, h, kNow);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), HttpError(401, "PGRST301", "JWT role is not allowed"));
  }
  auto plain = headers({{"Authorization", "Bearer " + token({{"role", "authenticated"}})}});
  EXPECT_TRUE(api_caller(kSecret, plain, kNow));
  EXPECT_EQ(api_caller(kSecret, headers({{"apikey", ""}}), kNow).error().message, "JWT expired");
}

TEST(Caller, ClaimSubOnlyTakesAString) {
  EXPECT_EQ(claim_sub(Caller{"authenticated", *json::parse(R"({"sub":"a"})")}), "a");
  EXPECT_EQ(claim_sub(Caller{"authenticated", *json::parse(R"({"sub":5})")}), std::nullopt);
  // Claims that are not an object at all give no sub, rather than an error.
  EXPECT_EQ(claim_sub(Caller{"anon", 5}), std::nullopt);
  EXPECT_EQ(claim_sub(Caller::anonymous()), std::nullopt);
}

// The support session's claims: a string or nothing (help_claim), a string or
// the empty text (claim_text); a claim of another kind counts as missing.
TEST(Caller, HelpClaimAndClaimTextOnlyTakeAString) {
  // An empty string tells the two readers apart: help_claim returns it as a present value, while
  // claim_text gives the same empty text as for a missing claim.
  const struct {
    std::string_view claims;
    std::optional<std::string> help;
    std::string staff_name;
  } cases[] = {
      {R"({"zizo_help":"r-1","zizo_staff_name":"Ada"})", "r-1", "Ada"},
      {R"({"zizo_help":"","zizo_staff_name":""})", "", ""},
      {R"({"zizo_help":7,"zizo_staff_name":null})", std::nullopt, ""},
      {R"({"zizo_help":{"id":"r-1"},"zizo_staff_name":["Ada"]})", std::nullopt, ""},
      {R"({"sub":"u"})", std::nullopt, ""},
      {R"(["zizo_help","r-1"])", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Caller caller{"authenticated", *json::parse(c.claims)};
    EXPECT_EQ(help_claim(caller), c.help) << c.claims;
    EXPECT_EQ(claim_text(caller, "zizo_staff_name"), c.staff_name) << c.claims;
  }
}

TEST(Caller, SignedInCallerNeedsAnAuthenticatedSub) {
  auto signed_out = ApiError{ErrorCode::SignedOut, std::nullopt};
  auto now = tokens::unix_now();
  auto fresh = [&](json::Object claims) {
    claims.push_back({"exp", now + 600});
    return headers({{"Authorization", "Bearer " + *tokens::sign_jwt(kSecret, claims)}});
  };
  EXPECT_EQ(signed_in_caller(kSecret, fresh({{"role", "authenticated"}, {"sub", "u"}}))->role, "authenticated");
  EXPECT_EQ(signed_in_caller(kSecret, fresh({{"role", "authenticated"}})).error(), signed_out);
  // A sub is not enough without the authenticated role. Below, a missing token and an unreadable
  // one both end as the same SignedOut error, not as the 401 that caller_from_headers gives.
  EXPECT_EQ(signed_in_caller(kSecret, fresh({{"role", "service_role"}, {"sub", "u"}})).error(), signed_out);
  EXPECT_EQ(signed_in_caller(kSecret, {}).error(), signed_out);
  EXPECT_EQ(signed_in_caller(kSecret, headers({{"apikey", "x"}})).error(), signed_out);
}

}  // namespace
}  // namespace zizo::server
