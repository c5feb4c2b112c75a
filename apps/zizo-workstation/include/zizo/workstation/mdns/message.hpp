#pragma once
// DNS messages as multicast DNS uses them: the reader for what arrives from
// the network (bounded, compression pointers only backwards, so no loop and
// no read past the end), and the writer for our own answers (names written
// whole, uncompressed).

#include <boost/asio/ip/address_v4.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zizo::workstation::mdns {

// A domain name as its labels, without the root.
using Name = std::vector<std::string>;

// "ostrel-workstation.local." from its labels, and back.
std::string name_text(const Name& name);
Name name_from_text(std::string_view text);
// Names compare without regard to ASCII letter case.
bool same_name(const Name& a, const Name& b);

inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypePtr = 12;
inline constexpr std::uint16_t kTypeTxt = 16;
inline constexpr std::uint16_t kTypeSrv = 33;
inline constexpr std::uint16_t kTypeAny = 255;
inline constexpr std::uint16_t kClassIn = 1;
inline constexpr std::uint16_t kClassAny = 255;
// In a question: a unicast answer is asked for; in a record: caches drop older copies.
inline constexpr std::uint16_t kTopBit = 0x8000;
inline constexpr std::uint16_t kFlagResponse = 0x8000;
inline constexpr std::uint16_t kFlagAuthoritative = 0x0400;

struct Question {
  Name name;
  std::uint16_t type = 0;
  std::uint16_t klass = 0;  // the top bit included
  friend bool operator==(const Question&, const Question&) = default;
};

struct Ptr {
  Name target;
  friend bool operator==(const Ptr&, const Ptr&) = default;
};
struct Srv {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  Name target;
  friend bool operator==(const Srv&, const Srv&) = default;
};
struct Txt {
  std::vector<std::string> strings;
  friend bool operator==(const Txt&, const Txt&) = default;
};
struct A {
  boost::asio::ip::address_v4 address;
  friend bool operator==(const A&, const A&) = default;
};
// Any other type, kept as its bytes.
struct Raw {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const Raw&, const Raw&) = default;
};

struct Record {
  Name name;
  std::uint16_t type = 0;
  std::uint16_t klass = 0;  // the top bit included
  std::uint32_t ttl = 0;
  std::variant<Raw, Ptr, Srv, Txt, A> data;
  friend bool operator==(const Record&, const Record&) = default;
};

struct Message {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::vector<Question> questions;
  std::vector<Record> answers;
  std::vector<Record> authorities;
  std::vector<Record> additionals;
  bool is_response() const { return (flags & kFlagResponse) != 0; }
};

// Nothing for anything that is not a whole, well-formed message.
std::optional<Message> parse(std::span<const std::uint8_t> bytes);

std::vector<std::uint8_t> write(const Message& message);

}  // namespace zizo::workstation::mdns
