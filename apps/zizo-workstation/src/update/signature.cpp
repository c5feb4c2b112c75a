/*
 * Decides whether a release record was signed with the release key, and whether two digest texts
 * name the same digest. The signature check turns key and signature from hex into raw bytes,
 * rebuilds the signed text from the record's fields and hands both to OpenSSL's Ed25519
 * verification. A step that cannot be completed ends in false, so the caller learns only signed or
 * not signed.
 */
#include "blank.hpp"
#include "zizo/api/hex.hpp"
#include "zizo/release_key.hpp"
#include "zizo/workstation/update/checker.hpp"

#include <openssl/evp.h>

#include <cctype>
#include <memory>
#include <vector>

namespace zizo::workstation::update {
namespace {

// Blanks around it are dropped; an odd count or another character is no hex.
std::optional<std::vector<unsigned char>> from_hex(std::string_view text) {
  text = trim_blank(text);
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = api::hex_digit(text[i]);
    int low = api::hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "a3" gives 10 * 16 + 3 = 163.
    bytes.push_back(static_cast<unsigned char>(high * 16 + low));
  }
  return bytes;
}

}  // namespace

bool release_signed(const Release& release, std::string_view public_key) {
  if (public_key.empty()) public_key = kReleasePublicKey;
  auto key_bytes = from_hex(public_key);
  if (!key_bytes || key_bytes->size() != 32) return false;
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key_bytes->data(), key_bytes->size()), EVP_PKEY_free);
  if (!key) return false;
  auto signature = from_hex(release.signature);
  if (!signature || signature->size() != 64) return false;
  // The signer must build these same bytes: three fields joined by line feeds, with none at the
  // end.
  std::string message = release.version + "\n" + release.url + "\n" + release.sha256;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so no digest is named and the whole message goes in with one
  // call.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), signature->data(), signature->size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// Letter case is ignored but blanks are not, so callers trim first.
bool same_digest(std::string_view hex, std::string_view expected) {
  if (hex.size() != expected.size()) return false;
  for (std::size_t i = 0; i < hex.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(hex[i])) != std::tolower(static_cast<unsigned char>(expected[i])))
      return false;
  }
  return true;
}

}  // namespace zizo::workstation::update
