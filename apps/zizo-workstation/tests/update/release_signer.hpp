/*
 * Makes the signatures that the update tests put into the records they offer, and gives the
 * matching public key as hex for the checker to verify with. One key is held for the object's
 * lifetime, so public_hex and sign on the same signer belong together. A key that cannot be made
 * or read, or a signature that fails, is reported as a test failure and not thrown.
 */
#pragma once
// A fresh Ed25519 pair for a test, signing release records the way the maker
// signs them: "{version}\n{url}\n{sha256}".

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

namespace zizo::workstation::update::test {

// Writes the high half of each byte first, in lower case: 0xa7 gives 10 and 7, so "a7".
inline std::string hex_of(const unsigned char* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    hex += kHex[bytes[i] >> 4];
    hex += kHex[bytes[i] & 15];
  }
  return hex;
}

class ReleaseSigner {
 public:
  // A new pair, or the private key of a PEM file.
  ReleaseSigner() {
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                   EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1)
      ADD_FAILURE() << "no Ed25519 key";
    key_.reset(made);
  }
  explicit ReleaseSigner(const std::string& pem_path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(pem_path.c_str(), "r"), std::fclose);
    if (file) key_.reset(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    if (!key_) ADD_FAILURE() << "cannot read " << pem_path;
  }

  std::string public_hex() const {
    // A raw Ed25519 public key is 32 bytes, which gives 64 hex digits.
    unsigned char raw[32];
    std::size_t size = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_.get(), raw, &size);
    return hex_of(raw, size);
  }

  std::string sign(std::string_view version, std::string_view url, std::string_view sha256) const {
    // The order, the single newlines and the lack of one after the digest are all part of what is
    // signed; any change gives another signature.
    std::string message = std::string(version) + "\n" + std::string(url) + "\n" + std::string(sha256);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char signature[64];
    std::size_t size = sizeof signature;
    // No digest is named because Ed25519 does its own hashing, and OpenSSL takes the message for
    // it in one call, not in pieces.
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), signature, &size, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1)
      ADD_FAILURE() << "signing failed";
    return hex_of(signature, size);
  }

 private:
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key_{nullptr, EVP_PKEY_free};
};

}  // namespace zizo::workstation::update::test
