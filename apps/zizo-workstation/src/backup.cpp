/*
 * Turns a finished database dump into a sealed backup file and opens such a file again. The key is
 * kept as hex text in the keychain; backup_key decodes it, and sealing and opening each check its
 * length before use. A sealed file starts with kMagic, and everything after that belongs to
 * server::seal. The caller of seal_in_place leaves room for the head at the front of the buffer,
 * while seal makes that room itself from a plain text.
 */
#include "zizo/workstation/backup.hpp"

#include "zizo/api/hex.hpp"
#include "zizo/server/seal.hpp"
#include "zizo/workstation/keychain.hpp"

#include <sodium.h>

namespace zizo::workstation::backup {
namespace {

// Wipes a key copy however the function leaves.
struct Wiped {
  std::string bytes;
  ~Wiped() { sodium_memzero(bytes.data(), bytes.size()); }
};

}  // namespace

// Reads two digits per byte, so "4f" becomes 4 * 16 + 15 = 79. Empty text gives an empty key and
// no error here; the length is checked later, by backup_key_from_bytes.
std::expected<std::string, std::string> key_from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::unexpected("the backup key is not hex");
  std::string out;
  out.reserve(hex.size() / 2);
  // The even length checked above keeps hex[i + 1] in range.
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = api::hex_digit(hex[i]);
    int lo = api::hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::unexpected("the backup key is not hex");
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

std::expected<std::string, std::string> backup_key() {
  auto stored = keychain::secret_or_create("backup_key", false);
  if (!stored) return std::unexpected(stored.error());
  Wiped text{std::move(*stored)};
  return key_from_hex(text.bytes);
}

std::expected<std::string, std::string> backup_key_from_bytes(std::string_view bytes) {
  if (bytes.size() != kKeyBytes) return std::unexpected("the backup key is the wrong length");
  return std::string(bytes);
}

std::expected<void, std::string> seal_in_place(std::string& buffer, std::string_view key) {
  auto checked = backup_key_from_bytes(key);
  if (!checked) return std::unexpected(checked.error());
  Wiped k{std::move(*checked)};
  // Overwrites as many bytes as it inserts, so the plaintext behind the head does not move. A
  // buffer without that room would lose its first bytes here.
  buffer.replace(0, kMagic.size(), kMagic);
  if (auto sealed = server::seal::seal_in_place(buffer, kMagic.size(), k.bytes); !sealed)
    return std::unexpected("encrypting the backup failed");
  return {};
}

std::expected<std::string, std::string> seal(std::string_view plaintext, std::string_view key) {
  std::string buffer(kHeadBytes, '\0');
  buffer.append(plaintext);
  if (auto sealed = seal_in_place(buffer, key); !sealed) return std::unexpected(sealed.error());
  return buffer;
}

std::expected<std::string, std::string> open(std::string_view file, std::string_view key) {
  if (file.size() < kMagic.size() || !file.starts_with(kMagic))
    return std::unexpected("this is not a Ostrel workstation backup");
  file.remove_prefix(kMagic.size());
  if (file.size() < kNonceBytes) return std::unexpected("the backup is cut short");
  auto checked = backup_key_from_bytes(key);
  if (!checked) return std::unexpected(checked.error());
  Wiped k{std::move(*checked)};
  auto plain = server::seal::open(file, k.bytes);
  if (!plain) return std::unexpected("the backup does not open with this PC's backup key");
  return std::move(*plain);
}

}  // namespace zizo::workstation::backup
