#pragma once
// XChaCha20-Poly1305 with a 32-byte key, a fresh random 24-byte nonce and no
// associated data. It seals the workstation's backups and what the cloud keeps
// for its clinics, as texts "enc1:" followed by the base64url (no padding) of
// the nonce, the ciphertext and its 16-byte tag.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace zizo::server::seal {

inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::string_view kTextPrefix = "enc1:";

// Seals in place, so a large plaintext is never copied: `buffer` holds `at`
// bytes that stay as they are, then kNonceBytes of room, then the plaintext;
// it becomes those bytes, the nonce, the ciphertext and the tag. A key of
// another length than kKeyBytes is refused.
std::expected<void, std::string> seal_in_place(std::string& buffer, std::size_t at, std::string_view key);

enum class OpenFailure {
  CutShort,  // shorter than a nonce
  WrongKey,  // the tag does not match: another key, or changed bytes
  BadKey,    // a key of another length than kKeyBytes
};

// The plaintext of the nonce, ciphertext and tag in `sealed`.
std::expected<std::string, OpenFailure> open(std::string_view sealed, std::string_view key);

// "enc1:..." for `plaintext`.
std::expected<std::string, std::string> seal_text(std::string_view plaintext, std::string_view key);
// Whether the text is sealed (begins with "enc1:").
bool is_sealed_text(std::string_view text);
// The plaintext of an "enc1:" text, or why it does not open (never its content).
std::expected<std::string, std::string> open_text(std::string_view text, std::string_view key);

// 64 hex digits (either case) as the 32 bytes of a key.
std::expected<std::string, std::string> key_from_hex(std::string_view hex);

}  // namespace zizo::server::seal
