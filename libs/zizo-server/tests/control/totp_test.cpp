/*
 * Checks one-time codes at fixed times, then the making of secrets and otpauth links. A match
 * yields the number of the 30-second step the code belongs to, not just a yes, so the results are
 * compared with time / 30.
 */
#include "../../src/control/totp.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zizo::server::control {
namespace {

// The RFC 6238 key "12345678901234567890" in base32.
constexpr std::string_view kSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

TEST(Totp, MatchesTheRfcVectorsAndTheNeighbouringSteps) {
  // RFC 6238's SHA-1 table, last six digits.
  const struct {
    // 1111111109 and 1111111111 lie on either side of the step boundary at 1111111110, so they
    // fall in steps 37037036 and 37037037 and have different codes.
    std::int64_t time;
    std::string code;
  } vectors[] = {
      {59, "287082"}, {1111111109, "081804"}, {1111111111, "050471"}, {1234567890, "005924"}, {2000000000, "279037"}};
  for (const auto& [time, code] : vectors) {
    EXPECT_EQ(totp_matches(kSecret, code, time), time / 30) << time;
    EXPECT_EQ(totp_matches(kSecret, code.substr(0, 3) + " " + code.substr(3), time), time / 30) << time;
    EXPECT_EQ(totp_matches(kSecret, code.substr(0, 3) + "-" + code.substr(3), time), time / 30) << time;
    // For time 59, now is 89, in step 2, yet the result is 1, the code's own step.
    EXPECT_EQ(totp_matches(kSecret, code, time + 30), time / 30) << "the step before now is accepted";
    EXPECT_FALSE(totp_matches(kSecret, code, time + 60)) << "two steps back is too old";
    EXPECT_FALSE(totp_matches(kSecret, code.substr(1), time)) << "five digits";
    EXPECT_FALSE(totp_matches(kSecret, code + "1", time)) << "seven digits";
  }
  // Lower case and white space in the secret read alike; padding does not read.
  EXPECT_EQ(totp_matches("gezdgnbvgy3tqojq gezdgnbvgy3tqojq", "287082", 59), 1);
  EXPECT_FALSE(totp_matches("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ=", "287082", 59));
  // Before 1970 the counter is 0.
  EXPECT_EQ(totp_matches(kSecret, hotp(*base32_decode(kSecret), 0), -1000), 0);
}

TEST(Totp, SecretsAndLinks) {
  auto secret = new_totp_secret();
  EXPECT_EQ(secret.size(), 32u);
  EXPECT_EQ(secret.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
  // 32 characters of 5 bits each make 160 bits, or 20 bytes.
  EXPECT_EQ(base32_decode(secret)->size(), 20u);
  EXPECT_NE(new_totp_secret(), secret);
  EXPECT_EQ(otpauth_uri("a.b-c_d~e@x.io", "ABC"),
            "otpauth://totp/Ostrel%20Zizo%20control:a.b-c_d~e@x.io?secret=ABC&issuer=Ostrel%20Zizo%20control"
            "&algorithm=SHA1&digits=6&period=30");
  // Escaping goes byte by byte: é is C3 A9 in UTF-8, so it becomes two escapes.
  EXPECT_EQ(otpauth_uri("é+x@y", "S"),
            "otpauth://totp/Ostrel%20Zizo%20control:%C3%A9%2Bx@y?secret=S&issuer=Ostrel%20Zizo%20control"
            "&algorithm=SHA1&digits=6&period=30");
}

}  // namespace
}  // namespace zizo::server::control
