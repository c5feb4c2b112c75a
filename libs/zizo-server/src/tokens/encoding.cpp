/*
 * Turns bytes into text and back for the tokens: base64url without padding, plain base64, and
 * lower-case hex of digests and random bytes. Both base64url directions shift bits through a small
 * buffer, and decoding refuses whatever encoding could not have written. A failure of OpenSSL's
 * digest or random generator ends the process, so no caller goes on with a made-up value.
 */
#include "zizo/server/tokens.hpp"

#include "zizo/api/hex.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdlib>

namespace zizo::server::tokens {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  // The exact length, rounded up: 1 byte gives 2 characters, 2 give 3 and 3 give 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    // Bits shifted out at the top were already written; fewer than 6 are still waiting when a byte
    // comes in.
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(buffer >> bits) & 63];
    }
  }
  // The last bits are filled with zeros on the right: the single byte "A" (01000001) becomes
  // 010000 and 010000, "QQ".
  if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 63];
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out(base64_size(bytes.size()), '\0');
  // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator.
  if (!bytes.empty())
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()));
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // One character over a multiple of four carries 6 bits, too few for a byte. Padding is refused
  // too, as "=" is outside the alphabet.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = sextet(c);
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  // Left-over bits must be zero, so every text has exactly one decoding.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::string sha256_hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (!EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr)) std::abort();
  return api::hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

// Gives two digits for each byte: 10 bytes make 20 digits.
std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  // OpenSSL's generator is per thread and seeded from the operating system.
  if (bytes > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) std::abort();
  return api::hex_lower(std::string_view(raw.data(), bytes));
}

}  // namespace zizo::server::tokens
