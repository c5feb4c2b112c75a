/*
 * Builds a clinic's certificate authority out of one stored secret and signs server certificates
 * with it. The secret is text: a serial line, then a private key in PEM form. The authority
 * certificate is not kept here but rebuilt from the secret at each call, with fixed names and
 * dates, so each rebuild stands for the same authority. Issuing parses the key, rebuilds the
 * authority, makes a fresh server key, signs a certificate for the host name and the PC's address,
 * and returns three PEM texts. One table of address ranges decides both what the authority may
 * vouch for and which address goes into a server certificate.
 */
#include "zizo/workstation/serve/ca.hpp"

#include "zizo/platform/log.hpp"

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>

namespace zizo::workstation::serve {
namespace {

constexpr std::string_view kSerialLine = "Serial: ";

// The free function is a template argument, so the pointers below carry no extra state. It must
// return void, which BIO_free_all does and BIO_free does not.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

using Failure = std::unexpected<std::string>;

// The newest queued OpenSSL error, or `fallback` when the library queued none.
Failure openssl_failure(std::string_view fallback) {
  unsigned long code = ERR_peek_last_error();
  std::string text(fallback);
  if (code != 0) {
    std::array<char, 256> buffer{};
    ERR_error_string_n(code, buffer.data(), buffer.size());
    // OpenSSL's text replaces the fallback and is not joined to it, so a caller that needs its own
    // context in the message must add it, as parse_key does.
    text = buffer.data();
  }
  // Empties this thread's error queue; otherwise a later failure that queues nothing would be
  // reported with this old text instead of its own fallback.
  ERR_clear_error();
  return Failure(std::move(text));
}

std::expected<Key, std::string> generate_key() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) return openssl_failure("cannot make a P-256 key");
  return key;
}

// The null cipher means the key is written unencrypted, so the returned text is itself a secret.
std::expected<std::string, std::string> key_pem(EVP_PKEY* key) {
  Bio out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return openssl_failure("cannot write the key");
  // The pointer leads into the BIO's own buffer, so the text is copied into a string before `out`
  // frees it.
  char* data = nullptr;
  long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::expected<std::string, std::string> cert_pem(X509* cert) {
  Bio out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_X509(out.get(), cert) != 1) return openssl_failure("cannot write the certificate");
  char* data = nullptr;
  long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// The BIO reads straight from the memory of `pem` without copying it. The PEM reader passes over
// text before the BEGIN line, so a whole clinic secret can be given here, serial line included.
std::expected<Key, std::string> parse_key(std::string_view pem) {
  Bio in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Key key(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) return Failure("tls ca key: " + openssl_failure("not a PEM key").error());
  return key;
}

// The context tells OpenSSL whose keys to use: "hash" is worked out from the public key of `cert`,
// and "keyid" is copied from the subject key identifier of `issuer`. Both must be in place before
// the call. The certificate takes a copy of the extension, so the local one is still freed here.
std::expected<void, std::string> add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  if (!extension || X509_add_ext(cert, extension.get(), -1) != 1)
    return openssl_failure(std::string("cannot add the extension ") + OBJ_nid2sn(nid));
  return {};
}

// Dates are written YYYYMMDDHHMMSSZ. OpenSSL stores them as X.509 asks: a year up to 2049 in the
// two-digit form, so 20260101000000Z becomes 260101000000Z, and a later one such as 4096 with four
// digits.
std::expected<void, std::string> set_validity(X509* cert, const char* from, const char* until) {
  if (ASN1_TIME_set_string_X509(X509_getm_notBefore(cert), from) != 1 ||
      ASN1_TIME_set_string_X509(X509_getm_notAfter(cert), until) != 1)
    return openssl_failure("cannot set the validity");
  return {};
}

// The addresses a clinic network uses: loopback, the private ranges and the
// link-local ones that PCs give themselves where no DHCP server runs.
struct Range {
  int family;
  const char* base;
  int bits;
};
// Read by both name_constraints and permitted_ip, so an address put into a server certificate is
// one the authority may vouch for. A change here alters the authority certificate that the same
// secret yields.
constexpr Range kClinicRanges[] = {
    {AF_INET, "127.0.0.0", 8},    {AF_INET, "10.0.0.0", 8}, {AF_INET, "172.16.0.0", 12}, {AF_INET, "192.168.0.0", 16},
    {AF_INET, "169.254.0.0", 16}, {AF_INET6, "::1", 128},   {AF_INET6, "fc00::", 7},     {AF_INET6, "fe80::", 10},
};

// The bytes stand in network order. An IPv4 address fills the first 4 and leaves the rest zero;
// `size` says how many count.
struct Address {
  int family = AF_UNSPEC;
  std::array<unsigned char, 16> bytes{};
  std::size_t size = 0;
};

std::optional<Address> parse_address(const char* text) {
  Address address;
  if (::inet_pton(AF_INET, text, address.bytes.data()) == 1) {
    address.family = AF_INET;
    address.size = 4;
  } else if (::inet_pton(AF_INET6, text, address.bytes.data()) == 1) {
    address.family = AF_INET6;
    address.size = 16;
  } else {
    return std::nullopt;
  }
  return address;
}

std::array<unsigned char, 16> mask_of(int bits) {
  std::array<unsigned char, 16> mask{};
  for (int bit = 0; bit < bits; ++bit)
    mask[static_cast<std::size_t>(bit / 8)] |= static_cast<unsigned char>(0x80 >> (bit % 8));
  return mask;
}

bool within(const Address& address, const Range& range) {
  auto base = parse_address(range.base);
  if (!base || base->family != address.family) return false;
  auto mask = mask_of(range.bits);
  for (std::size_t i = 0; i < address.size; ++i)
    if ((address.bytes[i] & mask[i]) != (base->bytes[i] & mask[i])) return false;
  return true;
}

bool permitted_ip(const std::string& text) {
  auto address = parse_address(text.c_str());
  return address && std::ranges::any_of(kClinicRanges, [&](const Range& range) { return within(*address, range); });
}

// The authority may vouch only for names a clinic network uses, so a leaked
// clinic key cannot impersonate any public site to the desks that trust it.
std::string name_constraints() {
  std::string text = "critical,permitted;DNS:.local,permitted;DNS:localhost";
  for (const auto& range : kClinicRanges) {
    auto mask = mask_of(range.bits);
    std::array<char, INET6_ADDRSTRLEN> mask_text{};
    ::inet_ntop(range.family, mask.data(), mask_text.data(), mask_text.size());
    text += std::string(",permitted;IP:") + range.base + "/" + mask_text.data();
  }
  return text;
}

// The serial a clinic secret names on its first line ("Serial: " and 32 hex
// digits, before the PEM key, which PEM readers skip); none for a secret made
// before authorities had serials of their own.
std::optional<std::string> stored_serial(std::string_view secret) {
  if (!secret.starts_with(kSerialLine)) return std::nullopt;
  // A secret that ends early gives a shorter piece here, which the size check turns away.
  auto hex = secret.substr(kSerialLine.size(), 32);
  if (hex.size() != 32 || !std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(c) != 0; }))
    return std::nullopt;
  return std::string(hex);
}

std::expected<void, std::string> set_serial(X509* cert, const std::optional<std::string>& hex) {
  if (!hex) {
    if (ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), 1) != 1) return openssl_failure("cannot set the serial");
    return {};
  }
  // BN_hex2bn allocates the number because the pointer starts null, and BN_free accepts null if
  // that failed. The value is written into the certificate's own serial field, so there is no
  // second integer to free.
  BIGNUM* number = nullptr;
  bool set =
      BN_hex2bn(&number, hex->c_str()) != 0 && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert)) != nullptr;
  BN_free(number);
  if (!set) return openssl_failure("cannot set the serial number");
  return {};
}

// The authority: O=Ostrel, CN=Ostrel workstation, the secret's serial (1 for
// an authority made before serials were random), 2026 to 2046, an authority
// for end-entity certificates only. Everything but the signature follows from
// the secret.
std::expected<Cert, std::string> clinic_ca(EVP_PKEY* key, const std::optional<std::string>& serial) {
  Cert cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1)
    return openssl_failure("cannot make the authority certificate");
  if (auto set = set_serial(cert.get(), serial); !set) return std::unexpected(set.error());
  // This is the certificate's own name object, filled in place. Setting the issuer to the same
  // name makes the authority self-issued.
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Ostrel"), -1, -1,
                                 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>("Ostrel workstation"), -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), name) != 1)
    return openssl_failure("cannot name the authority");
  // Fixed dates, not the clock, so that a rebuild on another day gives the same certificate
  // contents.
  if (auto valid = set_validity(cert.get(), "20260101000000Z", "20460101000000Z"); !valid)
    return std::unexpected(valid.error());
  // The key goes in before the extensions, since the subject key identifier below is a hash of it.
  if (X509_set_pubkey(cert.get(), key) != 1) return openssl_failure("cannot place the authority key");
  const std::string constraints = name_constraints();
  const std::pair<int, const char*> extensions[] = {
      {NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
      {NID_key_usage, "critical,keyCertSign,cRLSign"},
      {NID_subject_key_identifier, "hash"},
      {NID_name_constraints, constraints.c_str()},
  };
  for (auto [nid, value] : extensions)
    if (auto added = add_extension(cert.get(), cert.get(), nid, value); !added) return std::unexpected(added.error());
  // Signing comes last because the signature covers everything set above. X509_sign returns the
  // signature's size, so 0 means failure.
  if (X509_sign(cert.get(), key, EVP_sha256()) == 0) return openssl_failure("cannot sign the authority certificate");
  return cert;
}

// 128 random bits as 32 hex digits, positive and of full length.
std::expected<std::string, std::string> random_serial_hex() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return openssl_failure("no random serial");
  // These two lines shape the first byte: 0x80 becomes 0x00 and then 0x01, 0xFE becomes 0x7E and
  // then 0x7F. A clear top bit keeps the DER integer positive without a padding byte, and a first
  // byte other than zero keeps it at 16 bytes.
  bytes[0] &= 0x7F;
  bytes[0] |= 0x01;
  std::string hex;
  for (unsigned char byte : bytes) hex += fmt::format("{:02X}", byte);
  return hex;
}

// X.509 wants serials to be unique under one issuer, and the same authority signs a new server
// certificate at each issue, so a fixed number would repeat.
std::expected<void, std::string> random_serial(X509* cert) {
  auto hex = random_serial_hex();
  if (!hex) return std::unexpected(hex.error());
  return set_serial(cert, *hex);
}

// Makes the certificate the HTTPS port presents, issued in the name of `ca` and signed with
// `ca_key`, while `key` is the server's own. The host serves as common name, which OpenSSL limits
// to 64 characters, and as an entry in a comma-separated list, so it must hold no comma.
std::expected<Cert, std::string> server_certificate(X509* ca, EVP_PKEY* ca_key, EVP_PKEY* key, const std::string& host,
                                                    const std::optional<std::string>& lan_ip) {
  Cert cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1)
    return openssl_failure("cannot make the server certificate");
  if (auto serial = random_serial(cert.get()); !serial) return std::unexpected(serial.error());
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(host.c_str()), -1,
                                 -1, 0) != 1 ||
      X509_set_issuer_name(cert.get(), X509_get_subject_name(ca)) != 1)
    return openssl_failure("cannot name the server certificate");
  if (auto valid = set_validity(cert.get(), "19750101000000Z", "40960101000000Z"); !valid)
    return std::unexpected(valid.error());
  if (X509_set_pubkey(cert.get(), key) != 1) return openssl_failure("cannot place the server key");
  std::string names = "DNS:" + host + ",DNS:localhost,IP:127.0.0.1";
  if (lan_ip && permitted_ip(*lan_ip)) {
    names += ",IP:" + *lan_ip;
  } else if (lan_ip) {
    // A desk that reaches this PC by that address cannot connect: say why.
    log::warn("zizo_workstation::serve",
              "tls: this PC's address {} lies outside the clinic networks the certificate authority may vouch for; "
              "it is left out of the server certificate, so desks must use {} instead",
              *lan_ip, host);
  }
  const std::pair<int, const char*> extensions[] = {
      {NID_subject_alt_name, names.c_str()},   {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
      {NID_ext_key_usage, "serverAuth"},       {NID_subject_key_identifier, "hash"},
      {NID_authority_key_identifier, "keyid"},
  };
  // The authority is the issuer here, so "keyid" reads the subject key identifier that clinic_ca
  // gave it.
  for (auto [nid, value] : extensions)
    if (auto added = add_extension(cert.get(), ca, nid, value); !added) return std::unexpected(added.error());
  if (X509_sign(cert.get(), ca_key, EVP_sha256()) == 0) return openssl_failure("cannot sign the server certificate");
  return cert;
}

}  // namespace

// The mDNS name may end in the root dot, which certificate names leave out: "pc.local." becomes
// "pc.local".
std::string host_name() {
  std::string_view host = kMdnsHost;
  if (host.ends_with('.')) host.remove_suffix(1);
  return std::string(host);
}

std::expected<std::string, std::string> new_key_pem() {
  auto key = generate_key();
  if (!key) return std::unexpected(key.error());
  return key_pem(key->get());
}

// Gives the serial line, a line break and the PEM key as one text. It has to be stored whole: with
// the first line lost, the key would still parse, but clinic_ca would fall back to serial 1 and
// build a different certificate.
std::expected<std::string, std::string> new_ca_secret() {
  auto serial = random_serial_hex();
  if (!serial) return std::unexpected(serial.error());
  auto key = new_key_pem();
  if (!key) return std::unexpected(key.error());
  return std::string(kSerialLine) + *serial + "\n" + *key;
}

// Makes no new key. Two calls with one secret agree in all but the signature, which ECDSA makes
// anew each time.
std::expected<std::string, std::string> clinic_ca_pem(std::string_view ca_key_pem) {
  auto key = parse_key(ca_key_pem);
  if (!key) return std::unexpected(key.error());
  auto ca = clinic_ca(key->get(), stored_serial(ca_key_pem));
  if (!ca) return std::unexpected(ca.error());
  return cert_pem(ca->get());
}

// Each call makes a new server key and certificate. Desks that trust the authority accept the new
// pair without being told, because the authority's name and key stay the same.
std::expected<Certificates, std::string> issue_certificates(std::string_view ca_key_pem, std::string_view host,
                                                            const std::optional<std::string>& lan_ip) {
  auto ca_key = parse_key(ca_key_pem);
  if (!ca_key) return std::unexpected(ca_key.error());
  auto ca = clinic_ca(ca_key->get(), stored_serial(ca_key_pem));
  if (!ca) return std::unexpected(ca.error());
  auto key = generate_key();
  if (!key) return std::unexpected(key.error());
  auto cert = server_certificate(ca->get(), ca_key->get(), key->get(), std::string(host), lan_ip);
  if (!cert) return std::unexpected(cert.error());
  Certificates out;
  // All three texts are made before the loop checks the first. Each pair is copied out of the
  // list, so the move takes the text from the loop's copy. A failure returns its error and no
  // partly filled result.
  for (auto [text, pem] : {std::pair{&out.ca_pem, cert_pem(ca->get())}, std::pair{&out.cert_pem, cert_pem(cert->get())},
                           std::pair{&out.key_pem, key_pem(key->get())}}) {
    if (!pem) return std::unexpected(pem.error());
    *text = std::move(*pem);
  }
  return out;
}

}  // namespace zizo::workstation::serve
