/*
 * Checks the signing, encoding, hashing and id helpers against fixed vectors and against each
 * other. Tokens are built by hand with OpenSSL's HMAC, so verify_jwt can be given payloads and
 * headers that sign_jwt would not write. The remaining tests hold base64 to its strict forms,
 * time-ordered ids to their sort order, and bcrypt to the hash forms and costs that may be stored
 * or checked.
 */
#include "zizo/server/tokens.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "zizo/api/json/document.hpp"

namespace zizo::server::tokens {
namespace {

namespace json = api::json;

constexpr std::string_view kHeaderPart = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";

// A token over any payload text, signed the standard way.
std::string sign_raw(std::string_view secret, std::string_view payload, std::string_view header = kHeaderPart) {
  // The MAC covers the encoded header, the dot and the encoded payload, so the same string must be
  // both signed and sent.
  std::string input = std::string(header) + "." + base64url_encode(payload);
  unsigned char mac[32];
  std::size_t length = 0;
  EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, secret.data(), secret.size(),
            reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, sizeof mac, &length);
  return input + "." + base64url_encode(std::string_view(reinterpret_cast<const char*>(mac), length));
}

TEST(Jwt, SignsTheStandardFormWithSortedClaims) {
  EXPECT_EQ(base64url_decode(kHeaderPart), R"({"alg":"HS256","typ":"JWT"})");
  json::Value claims = json::Object{{"sub", "u1"}, {"role", "authenticated"}, {"exp", 4102444800}};
  auto token = sign_jwt("k", claims);
  ASSERT_TRUE(token);
  // Made independently with another HMAC implementation.
  EXPECT_EQ(
      *token,
      "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJleHAiOjQxMDI0NDQ4MDAsInJvbGUiOiJhdXRoZW50aWNhdGVkIiwic3ViIjoidTEifQ."
      "68mpineGMOmBf0c8JFnokKHvGvor56mu420LpVc0ufE");
  // The claims come back equal to an object parsed from sorted members, though they were given as
  // sub, role, exp. The sorting is what makes the fixed token above reproducible.
  EXPECT_EQ(verify_jwt("k", *token, 1'700'000'000),
            *json::parse(R"({"exp":4102444800,"role":"authenticated","sub":"u1"})"));
  EXPECT_EQ(verify_jwt("other", *token, 1'700'000'000), std::nullopt);
}

TEST(Jwt, ExpiryNeedsANumericExpAndHoldsWhileNowIsBeforeIt) {
  constexpr std::int64_t kNow = 1'000'000;
  struct Case {
    std::string_view payload;
    bool accepted;
  };
  // With now at 1000000, an exp of 1000000 has already expired while 1000000.5 has not, so the
  // fraction must survive the comparison. 18446744073709551615 does not fit a signed 64-bit
  // integer and must still count as far in the future. Repeated members are refused even inside a
  // nested object, where two readers could otherwise pick different values.
  const Case cases[] = {
      {R"({"exp":1003600})", true},
      {R"({"exp":1000001})", true},
      {R"({"exp":1000000})", false},
      {R"({"exp":999999})", false},
      {R"({"exp":1000000.5})", true},
      {R"({"exp":999999.5})", false},
      {R"({"exp":1.5e9})", true},
      {R"({"exp":18446744073709551615})", true},
      {R"({"exp":"1003600"})", false},
      {R"({"exp":null})", false},
      {R"({"role":"anon"})", false},
      {R"(5)", false},
      {R"({"exp":1003600,"role":"anon"} trailing)", false},
      {R"({"exp":1003600)", false},
      {R"({"exp":1003600,"role":"anon","role":"service_role"})", false},
      {R"({"exp":1003600,"app":{"a":1,"a":2}})", false},
  };
  for (const auto& c : cases) {
    auto claims = verify_jwt("secret", sign_raw("secret", c.payload), kNow);
    EXPECT_EQ(claims.has_value(), c.accepted) << c.payload;
  }
}

TEST(Jwt, RefusesBrokenForms) {
  auto good = sign_raw("secret", R"({"exp":4102444800})");
  ASSERT_TRUE(verify_jwt("secret", good, 0));
  auto dot = good.rfind('.');
  auto signature = *base64url_decode(good.substr(dot + 1));
  std::string head_changed = good;
  // Swapping one header character leaves the signature valid base64url but computed over other
  // text, so only the MAC comparison can refuse it.
  head_changed[3] = head_changed[3] == 'a' ? 'b' : 'a';

  // The cut and lengthened signatures decode to 31 and 33 bytes, which shows that the length must
  // be exactly 32 and that a matching prefix is not enough. The "=" and "+" cases are refused
  // because the signature part must be strict unpadded base64url.
  const std::string cases[] = {
      good + ".",
      good + ".x",
      good.substr(0, dot),
      good + "=",
      good.substr(0, dot + 1) + base64url_encode(signature.substr(0, 31)),
      good.substr(0, dot + 1) + base64url_encode(signature + "x"),
      head_changed,
      "",
      "..",
      good.substr(0, dot + 1) + "+" + good.substr(dot + 2),
  };
  for (const auto& token : cases) EXPECT_EQ(verify_jwt("secret", token, 0), std::nullopt) << token;
}

TEST(Jwt, NeverReadsTheHeader) {
  // "e30" encodes an empty object, so this header names no algorithm, and the next token has no
  // header text at all. Both pass because the signature was made over exactly that header; the
  // algorithm is fixed by the verifier and not chosen by the token.
  EXPECT_TRUE(verify_jwt("secret", sign_raw("secret", R"({"exp":4102444800})", "e30"), 0));
  EXPECT_TRUE(verify_jwt("secret", sign_raw("secret", R"({"exp":4102444800})", ""), 0));
}

TEST(Base64Url, DecodesStrictly) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> bytes;
  };
  // Two characters carry 12 bits for one byte, so the last four must be zero: "Zg" ends in 100000
  // and passes, "Zh" ends in 100001 and does not. A group of one character, as in "Z" or the end
  // of "Zm9vY", holds only six bits and cannot make a byte. This leaves one text for each byte
  // string, which the encoding back below relies on.
  const Case cases[] = {
      {"", ""},
      {"Zg", "f"},
      {"Zm8", "fo"},
      {"Zm9v", "foo"},
      {"_-8", "\xff\xef"},
      {"Zh", std::nullopt},  // non-zero trailing bits
      {"Zg==", std::nullopt},
      {"Z", std::nullopt},
      {"Zm9vY", std::nullopt},
      {"+/8", std::nullopt},
      {"Zm 9", std::nullopt},
  };
  for (const auto& c : cases) {
    auto decoded = base64url_decode(c.text);
    EXPECT_EQ(decoded.has_value(), c.bytes.has_value()) << c.text;
    if (decoded && c.bytes) {
      EXPECT_EQ(*decoded, *c.bytes) << c.text;
      EXPECT_EQ(base64url_encode(*decoded), c.text);
    }
  }
}

TEST(Base64, EncodesTheStandardAlphabetWithPadding) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},                           // the two letters the URL form replaces
      {std::string_view("\0\0\0\0", 4), "AAAAAA=="},  // a zero byte is a byte, not an end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text) << c.text;
    // The size is known before encoding and counts the padding: 4 bytes make two groups of three,
    // so 8 characters.
    EXPECT_EQ(base64_size(c.bytes.size()), c.text.size()) << c.text;
  }
}

TEST(Base64, PiecesCutAtMultiplesOfThreeJoinIntoTheWholeText) {
  std::string bytes;
  // 131 is odd, so the sequence runs through all 256 byte values before repeating. 1001 is 3 * 333
  // + 2, so the whole text ends in padding.
  for (int i = 0; i < 1001; ++i) bytes.push_back(static_cast<char>((i * 131 + 7) % 256));
  const auto whole = base64_encode(bytes);
  // Pieces that are multiples of three produce no padding before the last one, so they can be
  // joined. 999 leaves a last piece of two bytes, and 1002 is longer than the input and gives a
  // single piece.
  for (std::size_t piece : {3u, 6u, 300u, 999u, 1002u}) {
    std::string joined;
    for (std::size_t at = 0; at < bytes.size(); at += piece) joined += base64_encode(bytes.substr(at, piece));
    EXPECT_EQ(joined, whole) << piece;
  }
}

TEST(Hashing, Sha256AndRandomHex) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  for (std::size_t n : {10u, 24u, 32u}) {
    auto a = random_hex(n);
    EXPECT_THAT(a, ::testing::MatchesRegex("[0-9a-f]*"));
    // The argument counts random bytes, not characters: 10 gives 20 hex digits.
    EXPECT_EQ(a.size(), 2 * n);
    EXPECT_NE(a, random_hex(n));
  }
  EXPECT_EQ(random_hex(0), "");
}

TEST(Uuid, TimeOrderedIdsCarryTheirMillisecondAndSortByIt) {
  using std::chrono::milliseconds;
  // The value has 12 hex digits, 48 bits, which fill the first two groups of the id exactly.
  std::chrono::system_clock::time_point at{milliseconds{0x0192'f5d4'6c1e}};
  auto id = time_ordered_uuid(at);
  EXPECT_THAT(id, ::testing::MatchesRegex("0192f5d4-6c1e-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_NE(id, time_ordered_uuid(at));
  EXPECT_LT(id, time_ordered_uuid(at + milliseconds{1}));
  // A time before the epoch is held at zero; a negative count written into the unsigned field
  // would sort after every real time.
  EXPECT_THAT(time_ordered_uuid(std::chrono::system_clock::time_point{milliseconds{-5}}),
              ::testing::StartsWith("00000000-0000-7"));
}

// A command's audit entries share their millisecond and are read back oldest
// first by (created_at, id).
TEST(Uuid, IdsOfOneMillisecondSortInTheOrderTheyWereMade) {
  std::chrono::system_clock::time_point at{std::chrono::milliseconds{0x0192'f5d4'7000}};
  auto previous = time_ordered_uuid(at);
  for (int i = 0; i < 1000; ++i) {
    auto next = time_ordered_uuid(at);
    // Text comparison is enough here because the ids are lowercase hex of one length. The
    // millisecond does not move in this loop, so the order has to come from the bits after it, and
    // purely random ones would soon fail.
    ASSERT_LT(previous, next) << i;
    EXPECT_THAT(next, ::testing::MatchesRegex("0192f5d4-7000-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    previous = next;
  }
}

TEST(Hashing, BcryptVerifiesItsOwnHashes) {
  auto hash = bcrypt_hash("s3cret pass", 4);
  ASSERT_TRUE(hash);
  EXPECT_TRUE(hash->starts_with("$2b$04$"));
  // Seven characters of prefix, 22 of salt and 31 of digest.
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_TRUE(bcrypt_verify("s3cret pass", *hash));
  EXPECT_FALSE(bcrypt_verify("s3cret pasS", *hash));
  EXPECT_FALSE(bcrypt_verify("s3cret pass", "plain text"));
  // The 13 bytes are the right password, a zero byte and an "x". Code that stops at the zero byte
  // would accept them.
  EXPECT_FALSE(bcrypt_verify(std::string_view("s3cret pass\0x", 13), *hash));
}

// A hash from elsewhere is stored only as this server writes one; a stored one
// of a cost above that is refused without a check, which at cost 31 would
// take days.
TEST(Hashing, OnlyHashesThisServerWritesAreStoredOrChecked) {
  auto least = bcrypt_hash("s3cret pass", kBcryptCostLeast).value();
  auto tail = least.substr(7);
  // The 16 salt bytes are 128 bits, while 22 characters hold 132, so the last character's low four
  // bits must be zero. In bcrypt's alphabet 'u' is 48 and fits; 'P' is 17 and does not.
  auto salt_end = [&](char c) {
    auto changed = least;
    changed[7 + 21] = c;
    return changed;
  };
  struct Case {
    std::string hash;
    bool storable;
  };
  // Cases built on tail change only the prefix, so storability is judged by form and cost, not by
  // whether a password matches. The digest's 23 bytes are 184 bits in 31 characters holding 186,
  // so its last character needs two zero low bits: 'e' is 32 and passes, 'b' is 29 and fails.
  const Case cases[] = {
      {least, true},
      {bcrypt_hash("s3cret pass", kBcryptCostMost).value(), true},
      {"$2a$11$" + tail, true},
      {"$2y$10$" + tail, true},
      {bcrypt_hash("s3cret pass", 4).value(), false},
      {"$2b$13$" + tail, false},
      {"$2b$20$" + tail, false},
      {"$2x$10$" + tail, false},
      {"$2b$1a$" + tail, false},
      {"$2b$10$" + std::string(53, '!'), false},
      {"$2b$10$" + tail.substr(0, 52) + "!", false},
      {"$2b$10$" + tail + ".", false},
      {least.substr(0, 59), false},
      {salt_end('P'), false},
      {salt_end('u'), true},
      {least.substr(0, 59) + "b", false},
      {least.substr(0, 59) + "e", true},
  };
  for (const auto& c : cases) EXPECT_EQ(bcrypt_storable(c.hash), c.storable) << c.hash;

  EXPECT_TRUE(bcrypt_verify("s3cret pass", least));
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(bcrypt_verify("s3cret pass", "$2b$31$" + tail));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

}  // namespace
}  // namespace zizo::server::tokens
