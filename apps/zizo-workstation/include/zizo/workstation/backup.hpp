#pragma once
// The backup file: "OSTWSB1\n", a 24-byte XChaCha20-Poly1305 nonce, then the
// ciphertext with its 16-byte tag; no associated data; the key is the clinic
// secret backup_key.

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace zizo::workstation::backup {

inline constexpr std::string_view kMagic{"OSTWSB1\n", 8};
inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kKeyBytes = 32;

// The 32-byte key held as `backup_key`, read without ever creating it.
std::expected<std::string, std::string> backup_key();

// Accepts exactly 32 bytes as the cipher key.
std::expected<std::string, std::string> backup_key_from_bytes(std::string_view bytes);

// 64 hex digits to bytes.
std::expected<std::string, std::string> key_from_hex(std::string_view hex);

// The whole backup file for a dump, with a fresh random nonce.
std::expected<std::string, std::string> seal(std::string_view plaintext, std::string_view key);

// The dump inside a backup file, or the reason it does not open.
std::expected<std::string, std::string> open(std::string_view file, std::string_view key);

}  // namespace zizo::workstation::backup
