// A server that stops just after it lets a connection in sends its welcome and
// its reason for ending in one read. libpq hands the reason to the
// connection's notice receiver while the connection still opens; its own
// receiver would print it on the program's standard error, where a program's
// own words to its user are.

#include "zizo/server/db/connection.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

namespace zizo::server::db {
namespace {

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string message(char type, const std::string& body) { return type + be32(body.size() + 4) + body; }

bool read_exactly(int fd, char* into, std::size_t size) {
  for (std::size_t got = 0; got < size;) {
    auto n = ::read(fd, into + got, size - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Answers one connection: no encryption, then a welcome followed at once by
// the FATAL a fast shutdown sends every backend.
void welcome_and_end(int listener) {
  int fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0) return;
  for (;;) {
    char head[8];
    if (!read_exactly(fd, head, sizeof head)) break;
    auto length = (std::uint32_t(std::uint8_t(head[0])) << 24) | (std::uint32_t(std::uint8_t(head[1])) << 16) |
                  (std::uint32_t(std::uint8_t(head[2])) << 8) | std::uint32_t(std::uint8_t(head[3]));
    if (length == 8) {  // a request for SSL or GSS encryption
      (void)!::write(fd, "N", 1);
      continue;
    }
    std::string rest(length - 8, '\0');
    if (!read_exactly(fd, rest.data(), rest.size())) break;
    std::string fatal = std::string("SFATAL") + '\0' + "VFATAL" + '\0' + "C57P01" + '\0' +
                        "Mterminating connection due to administrator command" + '\0' + '\0';
    auto answer = message('R', be32(0)) + message('K', be32(1) + be32(2)) + message('Z', "I") + message('E', fatal);
    (void)!::write(fd, answer.data(), answer.size());
    break;
  }
  ::close(fd);
}

TEST(ConnectionOpen, AServerEndingRightAfterTheWelcomePrintsNothingOnStandardError) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  std::thread server(welcome_and_end, listener);

  ::testing::internal::CaptureStderr();
  {
    auto opened = Connection::open("host=127.0.0.1 port=" + std::to_string(ntohs(address.sin_port)) +
                                   " user=zizo dbname=zizo gssencmode=disable connect_timeout=10");
    (void)opened;  // either way: what matters is where the reason went
  }
  auto printed = ::testing::internal::GetCapturedStderr();
  server.join();
  ::close(listener);
  EXPECT_EQ(printed, "");
}

}  // namespace
}  // namespace zizo::server::db
