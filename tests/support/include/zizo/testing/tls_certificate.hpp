#pragma once
// A throwaway self-signed server certificate for tests and benchmarks that
// speak TLS to a server on loopback (names "localhost" and 127.0.0.1).

#include <string>

namespace zizo::testing {

struct TlsCertificate {
  std::string cert_pem;  // also the authority a client trusts
  std::string key_pem;
};

// A fresh P-256 key each call; aborts the test program when OpenSSL fails.
TlsCertificate self_signed_certificate();

}  // namespace zizo::testing
