// Which address a request counts against: the socket's peer, or the client a
// trusted proxy forwards.

#include "zizo/server/http/client_address.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zizo::server::http {
namespace {

TEST(ClientAddress, OnlyATrustedPeerSpeaksForTheClientBehindIt) {
  const std::vector<std::string> proxies{"10.0.0.5", "10.0.0.6"};
  struct Case {
    std::string peer;
    std::vector<std::string> forwarded;  // one header each
    std::string counted;
  };
  for (const auto& c : std::vector<Case>{
           {"203.0.113.9", {}, "203.0.113.9"},
           {"203.0.113.9", {"198.51.100.1"}, "203.0.113.9"},  // a client's own header is just a header
           {"10.0.0.5", {}, "10.0.0.5"},
           {"10.0.0.5", {"198.51.100.1"}, "198.51.100.1"},
           {"10.0.0.5", {" 1.1.1.1 , 198.51.100.1 "}, "198.51.100.1"},  // the right-most hop it did not add itself
           {"10.0.0.5", {"1.1.1.1, 198.51.100.1, 10.0.0.6"}, "198.51.100.1"},
           {"10.0.0.5", {"1.1.1.1", "198.51.100.1"}, "198.51.100.1"},  // headers in order
           {"10.0.0.5", {"10.0.0.6, 10.0.0.5"}, "10.0.0.6"},           // only proxies: the first of them
           {"10.0.0.5", {"1.1.1.1,,198.51.100.1"}, "10.0.0.5"},        // an empty hop: not believed
           {"10.0.0.5", {","}, "10.0.0.5"},
           {"10.0.0.5", {"198.51.100.1\x01"}, "10.0.0.5"},
       }) {
    Headers headers;
    for (const auto& value : c.forwarded) headers.add("X-Forwarded-For", value);
    EXPECT_EQ(client_address({c.peer, 443}, headers, proxies), c.counted)
        << c.peer << " " << (c.forwarded.empty() ? "" : c.forwarded.front());
  }
}

}  // namespace
}  // namespace zizo::server::http
