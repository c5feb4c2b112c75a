// The mDNS responder's wire and answers: our records round trip, each kind
// of question gets its records, and nothing that arrives from the network,
// however malformed, reads past its bytes or loops.

#include "zizo/workstation/mdns/message.hpp"
#include "zizo/workstation/mdns/responder.hpp"

#include "zizo/server/runtime_asio.hpp"
#include "zizo/testing/scratch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

namespace zizo::workstation::mdns {
namespace {

namespace ip = boost::asio::ip;
using Bytes = std::vector<std::uint8_t>;

// Sets only the host and the port; the instance name, service type and text expected in the
// records below are the defaults of Service.
Service ostrel() {
  Service service;
  service.host = name_from_text("ostrel-workstation.local.");
  service.port = 3443;
  return service;
}
const ip::address_v4 kHere = ip::make_address_v4("10.77.0.1");

Message query(std::string_view name, std::uint16_t type, std::uint16_t klass = kClassIn) {
  Message message;
  // Any value but 0 will do: an ordinary reply carries id 0, while a one-shot reply must repeat
  // this one.
  message.id = 0x1234;
  message.questions.push_back({name_from_text(name), type, klass});
  return message;
}

// The class has no top bit here, unlike in the three records below. In mDNS that bit tells
// listeners to replace what they have cached, and a service type is shared with other devices that
// offer it.
Record ptr_record() {
  return {name_from_text("_http._tcp.local."), kTypePtr, kClassIn, kServiceTtl,
          Ptr{name_from_text("Ostrel._http._tcp.local.")}};
}
Record srv_record() {
  return {name_from_text("Ostrel._http._tcp.local."), kTypeSrv, kClassIn | kTopBit, kServiceTtl,
          Srv{0, 0, 3443, name_from_text("ostrel-workstation.local.")}};
}
Record txt_record() {
  return {name_from_text("Ostrel._http._tcp.local."), kTypeTxt, kClassIn | kTopBit, kServiceTtl, Txt{{"path=/"}}};
}
Record a_record() {
  return {name_from_text("ostrel-workstation.local."), kTypeA, kClassIn | kTopBit, kHostTtl, A{kHere}};
}

TEST(MdnsNames, ReadAndCompareAsDnsNames) {
  EXPECT_EQ(name_text(name_from_text("Ostrel._http._tcp.local.")), "Ostrel._http._tcp.local.");
  // The dot at the end is optional, and the empty name, the root, is written as a single dot.
  EXPECT_EQ(name_from_text("a.b"), (Name{"a", "b"}));
  EXPECT_EQ(name_text({}), ".");
  EXPECT_TRUE(same_name(name_from_text("_HTTP._tcp.Local."), name_from_text("_http._tcp.local.")));
  EXPECT_FALSE(same_name(name_from_text("_http._tcp.local."), name_from_text("_http._tcp.local.x.")));
}

TEST(MdnsAnswers, AnnounceEveryRecordAndReadBackTheSame) {
  auto message = announcement(ostrel(), kHere);
  // Passing through write and parse tests both together: each record must come back equal, in the
  // same order, with nothing added.
  auto bytes = write(message);
  auto read = parse(bytes);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->is_response());
  EXPECT_EQ(read->flags, kFlagResponse | kFlagAuthoritative);
  EXPECT_THAT(read->answers, ::testing::ElementsAre(ptr_record(), srv_record(), txt_record(), a_record()));
}

TEST(MdnsAnswers, GiveEachQuestionItsRecords) {
  struct Case {
    std::string_view name;
    Message asked;
    std::vector<Record> answers;
    std::vector<Record> additionals;
  };
  // The additional records spare the asker a second question: the service type brings the
  // instance's records and the address, and SRV brings the address of the host it names. TXT and A
  // point to nothing further, so they bring none.
  const Case cases[] = {
      {"the service type",
       query("_http._tcp.local.", kTypePtr),
       {ptr_record()},
       {srv_record(), txt_record(), a_record()}},
      {"in other letter case, unicast asked",
       query("_HTTP._TCP.LOCAL.", kTypePtr, kClassIn | kTopBit),
       {ptr_record()},
       {srv_record(), txt_record(), a_record()}},
      {"the instance's SRV", query("Ostrel._http._tcp.local.", kTypeSrv), {srv_record()}, {a_record()}},
      {"the instance's TXT", query("Ostrel._http._tcp.local.", kTypeTxt), {txt_record()}, {}},
      {"anything of the instance",
       query("ostrel._http._tcp.local.", kTypeAny, kClassAny),
       {srv_record(), txt_record()},
       {a_record()}},
      {"the host's address", query("ostrel-workstation.local.", kTypeA), {a_record()}, {}},
  };
  for (const auto& c : cases) {
    auto reply = reply_to(c.asked, ostrel(), kHere, false);
    ASSERT_TRUE(reply) << c.name;
    // An ordinary reply goes without the asker's id and question, although the query carried
    // 0x1234 and one question.
    EXPECT_EQ(reply->id, 0) << c.name;
    EXPECT_TRUE(reply->questions.empty()) << c.name;
    EXPECT_EQ(reply->answers, c.answers) << c.name;
    EXPECT_EQ(reply->additionals, c.additionals) << c.name;
  }
}

TEST(MdnsAnswers, LeaveQuestionsOfOthersUnanswered) {
  Message response = query("_http._tcp.local.", kTypePtr);
  // Answering a response could set two responders replying to each other.
  response.flags = kFlagResponse;
  Message other_operation = query("_http._tcp.local.", kTypePtr);
  // The operation sits in the bits 0x7800 of the flags: 0x2800 shifted right by 11 is 5, which is
  // DNS update, while a query has 0.
  other_operation.flags = 0x2800;  // an update
  // Each gives no reply at all, not an empty one. The cases include a name of ours asked with a
  // type it lacks, a foreign class, another instance, and a message without questions.
  const Message unanswered[] = {
      query("_ipp._tcp.local.", kTypePtr),
      query("_http._tcp.local.", kTypeSrv),
      query("ostrel-workstation.local.", 28),  // AAAA: this PC announces IPv4 only
      query("_http._tcp.local.", kTypePtr, 3),
      query("other._http._tcp.local.", kTypeSrv),
      response,
      other_operation,
      Message{},
  };
  for (const auto& asked : unanswered) EXPECT_FALSE(reply_to(asked, ostrel(), kHere, false));
}

TEST(MdnsAnswers, GiveAOneShotAskerItsQuestionBackAndShortLives) {
  auto asked = query("_http._tcp.local.", kTypePtr);
  // The last argument marks the asker as one-shot: an ordinary DNS client that matches the reply
  // by its id and question.
  auto reply = reply_to(asked, ostrel(), kHere, true);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id, 0x1234);
  EXPECT_EQ(reply->questions, asked.questions);
  for (const auto* section : {&reply->answers, &reply->additionals}) {
    for (const auto& record : *section) {
      // Equality with the bare class means the top bit is cleared even on SRV, TXT and A; a plain
      // DNS client would not know that bit.
      EXPECT_EQ(record.klass, kClassIn);
      EXPECT_EQ(record.ttl, kOneShotTtl);
    }
  }
}

// Builds the 12 header bytes, so the first name starts at offset 12, the target of most pointers
// below. Only the low byte of each count is written, so counts must stay below 256.
Bytes header(std::uint16_t questions, std::uint16_t answers = 0) {
  return {0, 0, 0, 0, 0, static_cast<std::uint8_t>(questions), 0, static_cast<std::uint8_t>(answers), 0, 0, 0, 0};
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// "local" then the root, as a name.
const Bytes kLocal = {5, 'l', 'o', 'c', 'a', 'l', 0};
// Type 1 and class 1, two bytes each with the high byte first.
const Bytes kInA = {0, 1, 0, 1};
// Type A, class IN, TTL 120, then the data length.
Bytes record_head(std::uint16_t type, std::uint16_t length) {
  // The length is only what the record claims. Cases below follow it with more or fewer bytes on
  // purpose.
  return {0, static_cast<std::uint8_t>(type), 0, 1, 0, 0, 0, 120, 0, static_cast<std::uint8_t>(length)};
}

TEST(MdnsMessages, ReadCompressedNamesThatPointBackwards) {
  // A question for "local.", then an answer whose name and PTR target point at it.
  auto bytes = header(1, 1) + kLocal + kInA + Bytes{0xC0, 12} + record_head(kTypePtr, 4) + Bytes{1, 'x', 0xC0, 12};
  auto read = parse(bytes);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->answers.at(0).name, (Name{"local"}));
  EXPECT_EQ(std::get<Ptr>(read->answers.at(0).data).target, (Name{"x", "local"}));
}

// Every one of these is refused, and none reads past its bytes or loops.
TEST(MdnsMessages, RefuseMalformedPackets) {
  Bytes long_name = header(1);
  // Each label has 63 bytes, the longest allowed, so only the total breaks a rule: five times 64
  // bytes is 320, above the limit of 255.
  for (int i = 0; i < 5; ++i) long_name = long_name + Bytes{63} + Bytes(63, 'a');
  long_name = long_name + Bytes{0} + kInA;
  struct Case {
    std::string_view name;
    Bytes bytes;
  };
  // Some cases would pass a looser check. The forward pointer leads to a valid root name at 14. In
  // the loop, the pointer at 14 does go backwards, to 12, but then meets itself again. The SRV
  // record claims 7 bytes, 6 for its numbers and 1 for a name that goes on past it, though the
  // packet holds the rest. An address must have exactly four bytes.
  const Case cases[] = {
      {"empty", {}},
      {"a header cut short", {0, 0, 0, 0, 0, 1}},
      {"a question promised but missing", header(1)},
      {"a label running past the end", header(1) + Bytes{9, 'l', 'o'}},
      {"a name without its end", header(1) + Bytes{5, 'l', 'o', 'c', 'a', 'l'}},
      {"a question without type and class", header(1) + kLocal},
      {"a pointer to itself", header(1) + Bytes{0xC0, 12} + kInA},
      {"a pointer forwards", header(1) + Bytes{0xC0, 14, 0} + kInA},
      {"a pointer past the end", header(1) + Bytes{0xC0, 200} + kInA},
      {"a pointer cut short", header(1) + Bytes{0xC0}},
      {"a loop through a label", header(1) + Bytes{1, 'a', 0xC0, 12} + kInA},
      {"a label of the reserved kinds", header(1) + Bytes{0x40, 0} + kInA},
      {"a label of the other reserved kind", header(1) + Bytes{0x80, 0} + kInA},
      {"a name over 255 bytes", long_name},
      {"counts the bytes cannot hold", Bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"record data past the end", header(0, 1) + kLocal + record_head(kTypeA, 4) + Bytes{10, 0}},
      {"an address of three bytes", header(0, 1) + kLocal + record_head(kTypeA, 3) + Bytes{10, 0, 0}},
      {"an address of five bytes", header(0, 1) + kLocal + record_head(kTypeA, 5) + Bytes{10, 0, 0, 1, 9}},
      {"a text piece past its record",
       header(0, 1) + kLocal + record_head(kTypeTxt, 2) + Bytes{5, 'a', 'b', 'c', 'd', 'e'}},
      {"a target name past its record",
       header(0, 1) + kLocal + record_head(kTypeSrv, 7) + Bytes{0, 0, 0, 0, 0, 1} + kLocal},
      {"a record head cut short", header(0, 1) + kLocal + Bytes{0, 1, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.bytes), std::nullopt) << c.name;
}

// Random bytes and every single-byte change of a real packet: whatever comes
// back, reading ends and stays within the bytes.
TEST(MdnsMessages, SurviveRandomAndMutatedPackets) {
  // The fixed seed gives the same packets on every run, so a failure can be repeated.
  std::mt19937 random(18);
  for (int round = 0; round < 20'000; ++round) {
    Bytes bytes(random() % 80);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    // The length check keeps index 5, the low byte of the question count, inside the packet and
    // applies only when something follows the header.
    if (bytes.size() > 12) bytes[5] = static_cast<std::uint8_t>(bytes[5] % 4);
    (void)parse(bytes);
  }
  // The one-shot form repeats the question, so the packet has questions, answers and additional
  // records for the changes to hit.
  auto reply = reply_to(query("_http._tcp.local.", kTypePtr), ostrel(), kHere, true);
  auto real = write(*reply);
  for (std::size_t at = 0; at < real.size(); ++at) {
    // Eight values are tried at each position, not all 256. They lie around the borders between
    // label kinds: 0x3F is the longest plain label, 0x40 starts a reserved kind and 0xC0 starts
    // the pointers.
    for (std::uint8_t value : {0x00, 0x01, 0x3F, 0x40, 0x7F, 0xC0, 0xC1, 0xFF}) {
      auto changed = real;
      changed[at] = value;
      // A changed packet that still parses goes on to reply_to(), which must cope with whatever
      // names and types it now holds.
      if (auto read = parse(changed)) (void)reply_to(*read, ostrel(), kHere, false);
      // Cutting just before the changed byte leaves the real packet at that length, so every
      // length from 0 to one short of the whole is read as well.
      changed.resize(at);
      (void)parse(changed);
    }
  }
}

TEST(MdnsInterfaces, ComeFromTheSettingWhereItIsSet) {
  {
    testing::ScopedEnv unset("OSTREL_MDNS_INTERFACES", nullptr);
    // Unset and set to nothing must stay apart: an empty list means no interface at all, as the
    // next test shows, while nullopt says that no list was given.
    EXPECT_EQ(interfaces_from_environment(), std::nullopt);
  }
  {
    testing::ScopedEnv none("OSTREL_MDNS_INTERFACES", "");
    EXPECT_EQ(interfaces_from_environment(), std::vector<std::string>{});
  }
  testing::ScopedEnv some("OSTREL_MDNS_INTERFACES", "eth0, wlan0 veth1,");
  // Commas and spaces both separate names, and the comma at the end adds no empty one.
  EXPECT_EQ(interfaces_from_environment(), (std::vector<std::string>{"eth0", "wlan0", "veth1"}));
}

TEST(MdnsResponder, StartsOnNoInterfaceWhenToldNoneAndSaysWhyWhenItCannot) {
  boost::asio::io_context io;
  auto none = Responder::start(io, {.service = ostrel(), .interfaces = std::vector<std::string>{}});
  ASSERT_TRUE(none);
  // Being told to use no interface is a success that holds a null pointer, so a caller has to
  // check the pointer as well as the result.
  EXPECT_EQ(*none, nullptr);
  auto missing =
      Responder::start(io, {.service = ostrel(), .interfaces = std::vector<std::string>{"nosuch0"}, .port = 0});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no network interface to announce on: nosuch0 (not found)");
}

// On loopback: a one-shot question sent straight to the responder is answered
// straight back, with the loopback interface's address.
TEST(MdnsResponder, AnswersAOneShotQuestionOnTheInterfaceItCameIn) {
  // Bound only to learn a free port. The address keeps that port after the close and is used again
  // below as the place to send the question.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  std::uint16_t port = ntohs(address.sin_port);
  ::close(fd);  // a free port for the responder

  server::Runtime runtime{server::RuntimeOptions{.io_threads = 1, .blocking_threads = 1}};
  auto responder = Responder::start(server::io_context(runtime),
                                    {.service = ostrel(), .interfaces = std::vector<std::string>{"lo"}, .port = port});
  ASSERT_TRUE(responder) << responder.error();

  // Sends from a port the system picks, not the mDNS port 5353, which is what marks a one-shot
  // question.
  int asker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Gives up after 2 s, so a responder that stays silent fails the test instead of hanging it.
  timeval limit{2, 0};
  ::setsockopt(asker, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  auto asked = write(query("_http._tcp.local.", kTypePtr));
  ::sendto(asker, asked.data(), asked.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
  Bytes got(9000);
  auto n = ::recv(asker, got.data(), got.size(), 0);
  ::close(asker);
  ASSERT_GT(n, 0);
  got.resize(static_cast<std::size_t>(n));
  auto reply = parse(got);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id, 0x1234);
  ASSERT_EQ(reply->answers.size(), 1u);
  EXPECT_EQ(std::get<Ptr>(reply->answers[0].data).target, name_from_text("Ostrel._http._tcp.local."));
  // Looks the record up by its type, so the order of the additional records does not matter here.
  auto a = std::ranges::find(reply->additionals, kTypeA, &Record::type);
  ASSERT_NE(a, reply->additionals.end());
  // The address comes from the interface the question came in on; the test passes none to the
  // responder.
  EXPECT_EQ(std::get<A>(a->data).address, ip::make_address_v4("127.0.0.1"));
}

}  // namespace
}  // namespace zizo::workstation::mdns
