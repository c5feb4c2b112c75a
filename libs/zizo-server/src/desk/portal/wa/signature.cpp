/*
 * Checks a webhook body against the signature in its header. The header's hex is decoded to 32
 * bytes, the HMAC of the body is computed, and the two are compared as bytes, so the case of the
 * hex digits does not matter. A malformed header or a failed computation counts as no match.
 */
#include "signature.hpp"

#include "zizo/api/hex.hpp"
#include "zizo/platform/ascii.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>

namespace zizo::server::desk::portal::wa {
namespace {

constexpr std::string_view kPrefix = "sha256=";
constexpr std::size_t kMacBytes = 32;

using Mac = std::array<unsigned char, kMacBytes>;

// Pairs of hex digits of either case, exactly 32 bytes of them.
std::optional<Mac> sent_mac(std::string_view hex) {
  // The exact length keeps the index 2 * i + 1 below within the text.
  if (hex.size() != 2 * kMacBytes) return std::nullopt;
  Mac mac{};
  for (std::size_t i = 0; i < kMacBytes; ++i) {
    int high = api::hex_digit(hex[2 * i]), low = api::hex_digit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For example "a7" gives 10 * 16 + 7 = 167.
    mac[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return mac;
}

std::optional<Mac> body_mac(std::string_view secret, std::string_view body) {
  Mac mac{};
  std::size_t length = 0;
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, secret.data(), secret.size(),
                 reinterpret_cast<const unsigned char*>(body.data()), body.size(), mac.data(), mac.size(), &length) ||
      length != mac.size())
    return std::nullopt;
  return mac;
}

}  // namespace

bool verify_hub_signature(std::string_view secret, const http::Headers& headers, std::string_view body) {
  auto header = headers.get("x-hub-signature-256");
  if (!header || header->empty() || !ascii::visible(*header)) return false;
  // HMAC also yields a digest for an empty key, so an empty secret has to be refused here.
  if (!header->starts_with(kPrefix) || secret.empty()) return false;
  auto sent = sent_mac(header->substr(kPrefix.size()));
  if (!sent) return false;
  auto computed = body_mac(secret, body);
  return computed && CRYPTO_memcmp(sent->data(), computed->data(), kMacBytes) == 0;
}

}  // namespace zizo::server::desk::portal::wa
