/*
 * Makes a fresh P-256 key and a certificate for localhost signed with that same key, and returns
 * both as PEM text without touching the disk. The OpenSSL objects are owned by unique_ptr aliases.
 * A checked step that fails prints its name and aborts the whole program.
 */
#include "zizo/testing/tls_certificate.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace zizo::testing {
namespace {

// Free is a template argument, so the deleter has no state. It must return void, which is why the
// Bio alias uses BIO_free_all: BIO_free returns an int.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "test certificate: %s failed\n", what);
  std::abort();
}

// The data belongs to the BIO and has no terminating zero, so it is copied by length while the BIO
// is alive.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

TlsCertificate self_signed_certificate() {
  Key key(EVP_EC_gen("P-256"));
  require(key != nullptr, "the key");
  Cert cert(X509_new());
  require(cert && X509_set_version(cert.get(), X509_VERSION_3) == 1, "the certificate");
  require(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1, "the serial number");
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  // Valid from an hour ago, so a clock running slightly behind still accepts it, until 24 hours
  // from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  // The alternative names cover clients that check for the name as well as for the address.
  // CA:TRUE lets a client trust this certificate as its own authority.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    require(extension && X509_add_ext(cert.get(), extension.get(), -1) == 1, "an extension");
  }
  // The signature covers all fields set above, so nothing in the certificate may change after
  // this.
  require(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing");

  Bio cert_out(BIO_new(BIO_s_mem()));
  Bio key_out(BIO_new(BIO_s_mem()));
  require(PEM_write_bio_X509(cert_out.get(), cert.get()) == 1, "writing the certificate");
  // No cipher is given, so the key is written unencrypted and needs no password.
  require(PEM_write_bio_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing the key");
  return TlsCertificate{bio_text(cert_out.get()), bio_text(key_out.get())};
}

}  // namespace zizo::testing
