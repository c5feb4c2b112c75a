#pragma once
// The server side of TLS for the HTTP server: a certificate chain and its key,
// TLS 1.2 or newer, no client certificates, and ALPN that settles on
// "http/1.1" (browsers offer "h2" first; this server speaks HTTP/1.1 only).

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace boost::asio::ssl {
class context;
}

namespace zizo::server::http {

class TlsContext {
 public:
  // From a PEM certificate chain and PEM private key; fails with OpenSSL's text.
  static std::expected<std::shared_ptr<TlsContext>, std::string> from_pem(std::string_view cert_pem,
                                                                          std::string_view key_pem);
  ~TlsContext();

  boost::asio::ssl::context& native() { return *context_; }

 private:
  explicit TlsContext(std::unique_ptr<boost::asio::ssl::context> context);
  std::unique_ptr<boost::asio::ssl::context> context_;
};

}  // namespace zizo::server::http
