// The clinic authority and the server certificate: their fields, the chain a
// desk checks, and when the authority key may be made.

#include "zizo/workstation/serve/ca.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/testing/log_capture.hpp"
#include "zizo/testing/scratch.hpp"
#include "zizo/testing/workstation_fixture.hpp"
#include "zizo/workstation/keychain.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <memory>

namespace zizo::workstation::serve {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using Cert = std::unique_ptr<X509, X509Free>;

Cert parse(const std::string& pem) {
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  Cert cert(PEM_read_bio_X509(in, nullptr, nullptr, nullptr));
  BIO_free(in);
  return cert;
}

std::string name_text(const X509_NAME* name) {
  char buffer[256];
  X509_NAME_oneline(name, buffer, sizeof buffer);
  return buffer;
}

std::string time_text(const ASN1_TIME* time) {
  BIO* out = BIO_new(BIO_s_mem());
  ASN1_TIME_print(out, time);
  char* data = nullptr;
  long size = BIO_get_mem_data(out, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(out);
  return text;
}

std::string public_key_der(X509* cert) {
  unsigned char* der = nullptr;
  int size = i2d_PUBKEY(X509_get0_pubkey(cert), &der);
  std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return bytes;
}

// The signed part: everything of a certificate but its signature.
std::string signed_part(const std::string& pem) {
  auto cert = parse(pem);
  unsigned char* der = nullptr;
  int size = i2d_re_X509_tbs(cert.get(), &der);
  std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return bytes;
}

std::vector<std::string> alt_names(X509* cert) {
  std::vector<std::string> names;
  auto* general = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; i < sk_GENERAL_NAME_num(general); ++i) {
    GENERAL_NAME* name = sk_GENERAL_NAME_value(general, i);
    if (name->type == GEN_DNS) {
      names.push_back("DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName))));
    } else if (name->type == GEN_IPADD) {
      char text[INET6_ADDRSTRLEN];
      int family = name->d.iPAddress->length == 4 ? AF_INET : AF_INET6;
      ::inet_ntop(family, name->d.iPAddress->data, text, sizeof text);
      names.push_back(std::string("IP:") + text);
    }
  }
  GENERAL_NAMES_free(general);
  return names;
}

// Whether a desk that trusts only `ca` accepts `cert` for `host`.
int verify(X509* ca, X509* cert, const std::string& host) {
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, ca);
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  X509_STORE_CTX_init(context, store, cert, nullptr);
  X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(context), host.c_str(), 0);
  int ok = X509_verify_cert(context);
  int error = ok == 1 ? X509_V_OK : X509_STORE_CTX_get_error(context);
  X509_STORE_CTX_free(context);
  X509_STORE_free(store);
  return error;
}

TEST(ClinicCa, TheAuthorityFollowsFromItsKey) {
  auto key = new_key_pem();
  ASSERT_TRUE(key) << key.error();
  EXPECT_THAT(*key, StartsWith("-----BEGIN PRIVATE KEY-----\n"));
  auto first = parse(clinic_ca_pem(*key).value());
  auto second = parse(clinic_ca_pem(*key).value());
  ASSERT_TRUE(first && second);
  for (X509* ca : {first.get(), second.get()}) {
    EXPECT_EQ(name_text(X509_get_subject_name(ca)), "/O=Ostrel/CN=Ostrel workstation");
    EXPECT_EQ(name_text(X509_get_issuer_name(ca)), "/O=Ostrel/CN=Ostrel workstation");
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(ca)), 1);
    EXPECT_EQ(time_text(X509_get0_notBefore(ca)), "Jan  1 00:00:00 2026 GMT");
    EXPECT_EQ(time_text(X509_get0_notAfter(ca)), "Jan  1 00:00:00 2046 GMT");
    EXPECT_EQ(X509_check_ca(ca), 1);
    EXPECT_EQ(X509_get_pathlen(ca), 0);
    EXPECT_EQ(X509_get_key_usage(ca), static_cast<std::uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
    EXPECT_EQ(X509_get_ext_by_NID(ca, NID_subject_alt_name, -1), -1);
    EXPECT_EQ(X509_get_ext_by_NID(ca, NID_ext_key_usage, -1), -1);
    int constraints = X509_get_ext_by_NID(ca, NID_name_constraints, -1);
    ASSERT_GE(constraints, 0);
    EXPECT_EQ(X509_EXTENSION_get_critical(X509_get_ext(ca, constraints)), 1);
  }
  EXPECT_EQ(public_key_der(first.get()), public_key_der(second.get()));
  EXPECT_EQ(signed_part(clinic_ca_pem(*key).value()), signed_part(clinic_ca_pem(*key).value()));
}

TEST(ClinicCa, AServerCertificateADeskAccepts) {
  auto key = new_key_pem().value();
  auto issued = issue_certificates(key, "ostrel-workstation.local", "192.168.1.20");
  ASSERT_TRUE(issued) << issued.error();
  auto ca = parse(issued->ca_pem);
  auto cert = parse(issued->cert_pem);
  ASSERT_TRUE(ca && cert);
  EXPECT_THAT(issued->key_pem, StartsWith("-----BEGIN PRIVATE KEY-----\n"));
  EXPECT_EQ(name_text(X509_get_subject_name(cert.get())), "/CN=ostrel-workstation.local");
  EXPECT_EQ(name_text(X509_get_issuer_name(cert.get())), "/O=Ostrel/CN=Ostrel workstation");
  EXPECT_THAT(alt_names(cert.get()),
              ElementsAre("DNS:ostrel-workstation.local", "DNS:localhost", "IP:127.0.0.1", "IP:192.168.1.20"));
  EXPECT_EQ(X509_get_key_usage(cert.get()), static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
  EXPECT_EQ(X509_get_extended_key_usage(cert.get()), static_cast<std::uint32_t>(XKU_SSL_SERVER));
  EXPECT_EQ(X509_check_ca(cert.get()), 0);
  EXPECT_EQ(time_text(X509_get0_notBefore(cert.get())), "Jan  1 00:00:00 1975 GMT");
  EXPECT_EQ(time_text(X509_get0_notAfter(cert.get())), "Jan  1 00:00:00 4096 GMT");
  for (std::string host : {"ostrel-workstation.local", "localhost"})
    EXPECT_EQ(verify(ca.get(), cert.get(), host), X509_V_OK) << host;
  EXPECT_EQ(verify(ca.get(), cert.get(), "bank.example"), X509_V_ERR_HOSTNAME_MISMATCH);
}

TEST(ClinicCa, TheAuthorityVouchesOnlyForClinicNetworkNames) {
  auto key = new_key_pem().value();
  auto ca = parse(clinic_ca_pem(key).value());
  // A certificate for a public name signed with the clinic key is refused.
  auto outside = issue_certificates(key, "bank.example", std::nullopt);
  ASSERT_TRUE(outside);
  EXPECT_EQ(verify(ca.get(), parse(outside->cert_pem).get(), "bank.example"), X509_V_ERR_PERMITTED_VIOLATION);
  // A public LAN address is left out rather than spoiling the certificate,
  // and the log says so, so that a desk that cannot connect is explained.
  for (std::string outside_ip : {"8.8.4.4", "2001:db8::7", "fe80::1%eth0"}) {
    testing::LogCapture log;
    auto issued = issue_certificates(key, "ostrel-workstation.local", outside_ip).value();
    EXPECT_THAT(alt_names(parse(issued.cert_pem).get()),
                ElementsAre("DNS:ostrel-workstation.local", "DNS:localhost", "IP:127.0.0.1"));
    EXPECT_EQ(verify(ca.get(), parse(issued.cert_pem).get(), "ostrel-workstation.local"), X509_V_OK);
    EXPECT_TRUE(log.has("tls: this PC's address " + outside_ip + " lies outside the clinic networks")) << log.text();
  }
}

// Clinic networks: private ranges, and the link-local addresses PCs give
// themselves where no DHCP server runs.
TEST(ClinicCa, TheAuthorityVouchesForEveryClinicNetworkAddress) {
  auto key = new_key_pem().value();
  auto ca = parse(clinic_ca_pem(key).value());
  for (std::string ip : {"10.1.2.3", "172.31.255.1", "192.168.1.20", "169.254.10.20", "fd00::5", "fe80::1234"}) {
    testing::LogCapture log;
    auto issued = issue_certificates(key, "ostrel-workstation.local", ip).value();
    auto cert = parse(issued.cert_pem);
    EXPECT_THAT(alt_names(cert.get()),
                ElementsAre("DNS:ostrel-workstation.local", "DNS:localhost", "IP:127.0.0.1", "IP:" + ip));
    EXPECT_EQ(verify(ca.get(), cert.get(), "ostrel-workstation.local"), X509_V_OK) << ip;
    EXPECT_EQ(log.text(), "") << ip;
  }
}

TEST(ClinicCa, AKeyThatDoesNotParseSaysSo) {
  EXPECT_THAT(clinic_ca_pem("not a key").error(), StartsWith("tls ca key: "));
  EXPECT_THAT(
      issue_certificates("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", "h.local", std::nullopt)
          .error(),
      StartsWith("tls ca key: "));
}

TEST(ClinicCa, TheLanAddressIsAnIpv4AddressOrNothing) {
  auto address = lan_address("127.0.0.1");
  ASSERT_TRUE(address);
  EXPECT_EQ(*address, "127.0.0.1");
  EXPECT_FALSE(lan_address("not an address"));
}

class CaFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    data_env_.emplace("OSTREL_WORKSTATION_DATA", (root_ / "data").string());
    secrets_env_.emplace("OSTREL_WORKSTATION_SECRETS", (root_ / "secrets.json").string());
  }
  void TearDown() override {
    secrets_env_.reset();
    data_env_.reset();
  }
  std::filesystem::path ca_file() const { return root_ / "data" / "tls" / "ca.crt"; }

  zizo::testing::TempDir temp_{"zizo-ca"};
  std::filesystem::path root_;

 private:
  std::optional<testing::ScopedEnv> data_env_;
  std::optional<testing::ScopedEnv> secrets_env_;
};

TEST_F(CaFiles, AFirstStartMakesTheKeyAndWritesCaCrt) {
  auto made = prepare_certificates(true);
  ASSERT_TRUE(made) << made.error();
  auto stored = keychain::secret_get("tls_ca_key").value();
  ASSERT_TRUE(stored);
  EXPECT_EQ(signed_part(clinic_ca_pem(*stored).value()), signed_part(made->ca_pem))
      << "the stored key parses back as the same authority";
  EXPECT_EQ(platform::read_file(ca_file()).value(), made->ca_pem);

  auto again = prepare_certificates(false);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(public_key_der(parse(again->ca_pem).get()), public_key_der(parse(made->ca_pem).get()));
  EXPECT_NE(again->key_pem, made->key_pem) << "a fresh server key on every entry into serving";
}

// A user's NSS database holds one certificate per issuer and serial: every
// new clinic's authority has a random serial of its own, kept on every later
// start; an authority made before keeps serial 1.
TEST_F(CaFiles, EachNewAuthorityHasItsOwnSerial) {
  auto serial = [](const std::string& pem) {
    auto cert = parse(pem);
    BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr);
    char* hex = BN_bn2hex(number);
    std::string text(hex);
    OPENSSL_free(hex);
    BN_free(number);
    return text;
  };
  auto first = prepare_certificates(true).value();
  auto first_serial = serial(first.ca_pem);
  EXPECT_EQ(serial(prepare_certificates(false).value().ca_pem), first_serial);
  EXPECT_EQ(serial(clinic_ca_pem(keychain::secret_get("tls_ca_key").value().value()).value()), first_serial)
      << "the same authority on a standby PC";
  EXPECT_EQ(first_serial.size(), 32u) << "128 bits: " << first_serial;

  std::filesystem::remove(root_ / "secrets.json");  // another clinic's first PC
  std::filesystem::remove(ca_file());
  auto second_serial = serial(prepare_certificates(true).value().ca_pem);
  EXPECT_EQ(second_serial.size(), 32u) << second_serial;
  EXPECT_NE(second_serial, first_serial);

  EXPECT_EQ(serial(clinic_ca_pem(new_key_pem().value()).value()), "01") << "a key of an earlier authority";
}

TEST_F(CaFiles, WithoutKeyOrCaCrtALaterStartMakesOne) {
  ASSERT_TRUE(prepare_certificates(false));
  EXPECT_TRUE(keychain::secret_get("tls_ca_key").value());
}

TEST_F(CaFiles, ALostKeyBesideCaCrtIsNotReplaced) {
  std::filesystem::create_directories(ca_file().parent_path());
  ASSERT_TRUE(platform::replace_file(ca_file(), "old authority"));
  EXPECT_EQ(prepare_certificates(false).error(), "The network certificate key is missing from this PC's keychain.");
  EXPECT_FALSE(keychain::secret_get("tls_ca_key").value());
  EXPECT_EQ(platform::read_file(ca_file()).value(), "old authority");
}

TEST_F(CaFiles, AStandbyPcWritesCaCrtOnlyOnceItHoldsTheKey) {
  EXPECT_EQ(write_clinic_ca_file().error(), "This PC does not hold the clinic's certificate key yet.");
  auto key = new_key_pem().value();
  ASSERT_TRUE(keychain::secret_set("tls_ca_key", key));
  ASSERT_TRUE(write_clinic_ca_file());
  EXPECT_EQ(signed_part(platform::read_file(ca_file()).value()), signed_part(clinic_ca_pem(key).value()));
}

}  // namespace
}  // namespace zizo::workstation::serve
