#pragma once
// The clinic certificate authority and the serving PC's certificate. The
// authority's key is the clinic secret tls_ca_key, the same on every PC of the
// clinic, so every PC that holds it presents the same authority. The server
// certificate and its key are made afresh each time a PC starts serving.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::workstation::serve {

// The name the serving PC announces by mDNS and its certificate carries.
inline constexpr std::string_view kMdnsHost = "ostrel-workstation.local.";

// kMdnsHost without its trailing dot.
std::string host_name();

// The three PEM texts the listeners need.
struct Certificates {
  std::string ca_pem;
  std::string cert_pem;
  std::string key_pem;  // PKCS#8
};

// A new P-256 key as PKCS#8 PEM text.
std::expected<std::string, std::string> new_key_pem();

// A new clinic's authority secret: a line "Serial: " with 128 random bits in
// hex, then a new key (new_key_pem). A secret of only a key, from before
// authorities had serials of their own, keeps serial 1.
std::expected<std::string, std::string> new_ca_secret();

// The authority's self-signed certificate built from its secret ("tls ca key: ..."
// when the text holds no key).
std::expected<std::string, std::string> clinic_ca_pem(std::string_view ca_key_pem);

// The authority's certificate with a fresh server certificate and key for
// `host` signed by it; `lan_ip` joins the names when the authority may vouch for it.
std::expected<Certificates, std::string> issue_certificates(std::string_view ca_key_pem, std::string_view host,
                                                            const std::optional<std::string>& lan_ip);

// This PC's address on the local network: the source address the system would
// route from towards `probe` (no packet is sent); where no route leads there,
// the address of its first interface that is up and not loopback; or nothing.
std::optional<std::string> lan_address(std::string_view probe = "8.8.8.8");

// On each entry into serving: the authority key from the keychain (made on a
// first start, or when neither the key nor tls/ca.crt exists), the
// certificates, and tls/ca.crt rewritten. Blocking.
std::expected<Certificates, std::string> prepare_certificates(bool first_start);

// tls/ca.crt for the window of a standby PC, from the stored authority key. Blocking.
std::expected<void, std::string> write_clinic_ca_file();

}  // namespace zizo::workstation::serve
