#pragma once
// The serving PC's own mDNS responder: it announces one service (instance
// "Ostrel" of "_http._tcp.local." on the HTTPS port, TXT "path=/") and
// answers the questions about it, with the address of the interface each
// question came in on. It needs no mDNS daemon and keeps its host name.

#include "zizo/workstation/mdns/message.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zizo::workstation::mdns {

inline constexpr std::uint16_t kPort = 5353;
inline constexpr std::uint32_t kHostTtl = 120;
inline constexpr std::uint32_t kServiceTtl = 4500;
// Answers to a one-shot query (not from port 5353) are not cached for long.
inline constexpr std::uint32_t kOneShotTtl = 10;

struct Service {
  std::string instance = "Ostrel";
  Name type = {"_http", "_tcp", "local"};
  Name host;
  std::uint16_t port = 0;
  std::vector<std::string> txt = {"path=/"};

  Name instance_name() const;  // "Ostrel._http._tcp.local."
};

// The answer to a query that came in on an interface with `address`, or
// nothing when it asks nothing of ours. A one-shot query gets its id and
// questions back and short lives; others get a multicast answer with the
// cache-flush bit on the records only this PC holds.
std::optional<Message> reply_to(const Message& query, const Service& service, boost::asio::ip::address_v4 address,
                                bool one_shot);

// Every record, unasked, as the responder announces itself.
Message announcement(const Service& service, boost::asio::ip::address_v4 address);

// OSTREL_MDNS_INTERFACES: the interface names, separated by commas or blanks.
// Unset: nothing (every interface that is up and multicast, loopback aside);
// set and empty: none at all.
std::optional<std::vector<std::string>> interfaces_from_environment();

struct ResponderSettings {
  Service service;
  std::optional<std::vector<std::string>> interfaces;
  std::uint16_t port = kPort;
  std::chrono::milliseconds announce_gap{1000};
};

class Responder {
 public:
  // Joins the mDNS group on the interfaces, announces twice and answers
  // until dropped. Nothing when the interface list is empty; an error when no
  // interface could be joined or the socket refused.
  static std::expected<std::unique_ptr<Responder>, std::string> start(boost::asio::io_context& io,
                                                                      ResponderSettings settings);
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  struct State;

 private:
  explicit Responder(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace zizo::workstation::mdns
