/*
 * Builds server-side TLS contexts from a PEM certificate chain and key held in memory. A context
 * is handed out only once both are loaded and belong together, and it carries a callback that
 * settles the protocol with each client that offers a list.
 */
#include "zizo/server/http/tls.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>

#include <openssl/ssl.h>

namespace zizo::server::http {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;

int select_http11(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* offered,
                  unsigned offered_length, void*) {
  // The ALPN wire form: a length byte, then the name, here 8 for "http/1.1". Static, because the
  // chosen pointer may lead into it after the return.
  static constexpr unsigned char kOurs[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, out_length, kOurs, sizeof kOurs, offered, offered_length) !=
      OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;
  *out = chosen;
  // With no common protocol, NOACK above lets the handshake go on without ALPN.
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

TlsContext::TlsContext(std::unique_ptr<ssl::context> context) : context_(std::move(context)) {}
TlsContext::~TlsContext() = default;

std::expected<std::shared_ptr<TlsContext>, std::string> TlsContext::from_pem(std::string_view cert_pem,
                                                                             std::string_view key_pem) {
  auto tls = std::make_unique<ssl::context>(ssl::context::tls_server);
  boost::system::error_code ec;
  tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                   ec);
  // Each step runs only while `ec` is clear, so the first failure is the one reported.
  if (!ec) tls->use_certificate_chain(asio::buffer(cert_pem.data(), cert_pem.size()), ec);
  if (!ec) tls->use_private_key(asio::buffer(key_pem.data(), key_pem.size()), ssl::context::pem, ec);
  if (ec) return std::unexpected(ec.message());
  if (SSL_CTX_check_private_key(tls->native_handle()) != 1)
    return std::unexpected(std::string("the private key does not match the certificate"));
  SSL_CTX_set_alpn_select_cb(tls->native_handle(), select_http11, nullptr);
  return std::shared_ptr<TlsContext>(new TlsContext(std::move(tls)));
}

}  // namespace zizo::server::http
