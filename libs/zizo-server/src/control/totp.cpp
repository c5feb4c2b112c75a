/*
 * Makes authenticator secrets and their enrolment links, and checks the codes typed back. A check
 * decodes the base32 secret to raw key bytes, then computes the HMAC code for up to three time
 * steps and compares each with the digits given. Nothing is stored here; the matching step goes
 * back to the caller.
 */
#include "totp.hpp"

#include "zizo/api/percent.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <stdexcept>

namespace zizo::server::control {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view kIssuer = "Ostrel Zizo control";
constexpr std::string_view kKept = "-._~@";

// Bits left over at the end are dropped, so only multiples of five bytes encode whole. The 20
// bytes used here are 160 bits, exactly 32 characters.
std::string base32(std::string_view bytes) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      out += kAlphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  return out;
}

}  // namespace

std::string new_totp_secret() {
  std::array<unsigned char, 20> bytes{};
  // RAND_bytes returns 1 only on success; any other result must not become a secret.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("the random generator failed");
  return base32(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string otpauth_uri(std::string_view sign_in_key, std::string_view secret) {
  std::string issuer = api::percent_encode(kIssuer, kKept);
  // The secret goes in unescaped because base32 holds only letters and digits. The digits and
  // period named here must agree with hotp and totp_matches.
  return "otpauth://totp/" + issuer + ":" + api::percent_encode(sign_in_key, kKept) + "?secret=" + std::string(secret) +
         "&issuer=" + issuer + "&algorithm=SHA1&digits=6&period=30";
}

std::optional<std::string> base32_decode(std::string_view secret) {
  std::string key;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : secret) {
    // Whitespace and lower case are accepted, as people type secrets in groups; "=" padding is not
    // in the alphabet and fails the decode.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    auto at = kAlphabet.find(c);
    if (at == std::string_view::npos) return std::nullopt;
    buffer = (buffer << 5) | static_cast<std::uint32_t>(at);
    bits += 5;
    if (bits >= 8) {
      key += static_cast<char>((buffer >> (bits - 8)) & 0xFF);
      bits -= 8;
    }
  }
  return key;
}

std::string hotp(std::string_view key, std::uint64_t counter) {
  std::array<unsigned char, 8> message{};
  // The counter is hashed as eight bytes, most significant first, so the loop fills from the end.
  for (int i = 7; i >= 0; --i) {
    message[static_cast<std::size_t>(i)] = static_cast<unsigned char>(counter & 0xFF);
    counter >>= 8;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), digest.data(), &length);
  // The low four bits of the last byte pick an offset of 0 to 15; a SHA-1 digest has 20 bytes, so
  // the last byte read is at most index 18. Masking with 0x7F clears the top bit.
  std::size_t offset = digest[length - 1] & 0x0F;
  std::uint32_t number = (static_cast<std::uint32_t>(digest[offset] & 0x7F) << 24) |
                         (static_cast<std::uint32_t>(digest[offset + 1]) << 16) |
                         (static_cast<std::uint32_t>(digest[offset + 2]) << 8) | digest[offset + 3];
  std::array<char, 8> text{};
  // Leading zeros belong to the code: 42 becomes "000042".
  std::snprintf(text.data(), text.size(), "%06u", number % 1'000'000u);
  return std::string(text.data(), 6);
}

std::optional<std::int64_t> totp_matches(std::string_view secret, std::string_view code, std::int64_t now) {
  auto key = base32_decode(secret);
  if (!key) return std::nullopt;
  std::string digits;
  for (char c : code)
    if (c >= '0' && c <= '9') digits += c;
  if (digits.size() != 6) return std::nullopt;
  for (std::int64_t offset : {-30, 0, 30}) {
    std::int64_t at = now + offset;
    // With now at 59 the times tried are 29, 59 and 89, which are steps 0, 1 and 2. Times at or
    // below zero use step 0, keeping the cast to unsigned in range.
    std::int64_t counter = at <= 0 ? 0 : at / 30;
    if (hotp(*key, static_cast<std::uint64_t>(counter)) == digits) return counter;
  }
  return std::nullopt;
}

}  // namespace zizo::server::control
