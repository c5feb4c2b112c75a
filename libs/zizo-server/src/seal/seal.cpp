/*
 * Encrypts and authenticates data with libsodium's XChaCha20-Poly1305. Sealed bytes are laid out
 * as nonce, ciphertext, tag; seal_in_place writes that layout and open takes it apart. seal_text
 * and open_text wrap the two for storage as text, adding a prefix and base64url. The key is raw
 * bytes throughout, and key_from_hex makes one from its hex form.
 */
#include "zizo/server/seal.hpp"

#include "zizo/api/hex.hpp"
#include "zizo/server/tokens.hpp"

#include <sodium.h>

#include <string>

namespace zizo::server::seal {
namespace {

// These tie the header's sizes to libsodium's, which reads and writes that many bytes through bare
// pointers.
static_assert(kKeyBytes == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(kNonceBytes == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(kTagBytes == crypto_aead_xchacha20poly1305_ietf_ABYTES);

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

// The caller leaves kNonceBytes free at `at` and puts the plaintext after them; bytes before `at`
// stay as they are, outside the tag. With `at` 0 and 5 bytes of text, a 24-byte nonce and 16-byte
// tag take the buffer from 29 to 45 bytes. The length checks come before any change to the buffer.
std::expected<void, std::string> seal_in_place(std::string& buffer, std::size_t at, std::string_view key) {
  if (sodium_init() < 0) return std::unexpected("no random source");
  if (key.size() != kKeyBytes) return std::unexpected("the key is the wrong length");
  if (buffer.size() < at + kNonceBytes) return std::unexpected("no room for the nonce");
  std::size_t head = at + kNonceBytes;
  std::size_t length = buffer.size() - head;
  if (length > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX) return std::unexpected("too long to seal");
  // Grown before any pointer into it is taken: growing may move it.
  buffer.resize(buffer.size() + kTagBytes);
  auto nonce = reinterpret_cast<unsigned char*>(buffer.data() + at);
  // A fresh nonce for each sealing, as reusing one with the same key would break the cipher; 24
  // bytes are enough to draw it at random.
  randombytes_buf(nonce, kNonceBytes);
  auto text = reinterpret_cast<unsigned char*>(buffer.data() + head);
  // libsodium encrypts in place when the message and the ciphertext share their start.
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(text, &written, text, length, nullptr, 0, nullptr, nonce,
                                                 bytes_of(key)) != 0)
    return std::unexpected("sealing failed");
  buffer.resize(head + written);
  return {};
}

std::expected<std::string, OpenFailure> open(std::string_view sealed, std::string_view key) {
  if (key.size() != kKeyBytes) return std::unexpected(OpenFailure::BadKey);
  // CutShort covers only input shorter than a nonce. With 30 bytes the nonce fits but the tag does
  // not, and that reports WrongKey, as altered data does.
  if (sealed.size() < kNonceBytes) return std::unexpected(OpenFailure::CutShort);
  if (sodium_init() < 0) return std::unexpected(OpenFailure::WrongKey);
  auto nonce = bytes_of(sealed);
  sealed.remove_prefix(kNonceBytes);
  if (sealed.size() < kTagBytes) return std::unexpected(OpenFailure::WrongKey);
  // The check above keeps this unsigned subtraction from wrapping round to a huge size.
  std::string plain(sealed.size() - kTagBytes, '\0');
  unsigned long long length = 0;
  // libsodium checks the tag in constant time before it decrypts anything.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &length, nullptr,
                                                 bytes_of(sealed), sealed.size(), nullptr, 0, nonce,
                                                 bytes_of(key)) != 0)
    return std::unexpected(OpenFailure::WrongKey);
  plain.resize(length);
  return plain;
}

std::expected<std::string, std::string> seal_text(std::string_view plaintext, std::string_view key) {
  std::string buffer(kNonceBytes, '\0');
  buffer.append(plaintext);
  auto sealed = seal_in_place(buffer, 0, key);
  std::string text;
  // Encoded before the wipe below, which zeroes the buffer.
  if (sealed) text = std::string(kTextPrefix) + tokens::base64url_encode(buffer);
  sodium_memzero(buffer.data(), buffer.size());
  if (!sealed) return std::unexpected(sealed.error());
  return text;
}

bool is_sealed_text(std::string_view text) { return text.starts_with(kTextPrefix); }

std::expected<std::string, std::string> open_text(std::string_view text, std::string_view key) {
  if (!is_sealed_text(text)) return std::unexpected("not a sealed text");
  auto sealed = tokens::base64url_decode(text.substr(kTextPrefix.size()));
  if (!sealed) return std::unexpected("a sealed text that is not base64url");
  auto plain = open(*sealed, key);
  if (plain) return std::move(*plain);
  switch (plain.error()) {
    case OpenFailure::CutShort:
      return std::unexpected("a sealed text cut short");
    case OpenFailure::BadKey:
      return std::unexpected("the seal key is the wrong length");
    // Leaves the switch for the shared message at the end, which also covers altered data.
    case OpenFailure::WrongKey:
      break;
  }
  return std::unexpected("a sealed text that does not open with this seal key");
}

std::expected<std::string, std::string> key_from_hex(std::string_view hex) {
  if (hex.size() != 2 * kKeyBytes) return std::unexpected("a key is 64 hex digits");
  std::string out;
  out.reserve(kKeyBytes);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = api::hex_digit(hex[i]);
    int lo = api::hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::unexpected("a key is 64 hex digits");
    // Two digits make one byte: "af" gives 10 * 16 + 15 = 175.
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

}  // namespace zizo::server::seal
