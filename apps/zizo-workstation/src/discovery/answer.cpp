/*
 * Makes, writes, reads and checks the JSON answer that workstations send to a discovery probe, and
 * turns a found one into its URL. Reading checks only the shape; acceptable() then judges the
 * values, so a received answer needs both.
 */
#include "zizo/api/json/read.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/workstation/discovery.hpp"

namespace zizo::workstation::discovery {

Answer answer_new(std::uint16_t port, std::uint16_t tls_port, std::optional<std::string> clinic, std::string name,
                  std::int64_t since) {
  // An unknown clinic travels as an empty string.
  return Answer{std::string(kApp), 1, port, tls_port, std::move(clinic).value_or(""), std::move(name), since};
}

std::string answer_to_json(const Answer& answer) { return api::json::to_json(answer); }

std::optional<Answer> read_answer(std::string_view datagram) {
  // The reader also takes a record as an array of its members; an answer is an object only.
  auto first = datagram.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || datagram[first] != '{') return std::nullopt;
  auto answer = api::json::read<Answer>(datagram);
  if (!answer) return std::nullopt;
  return std::move(*answer);
}

bool acceptable(const Answer& answer) {
  // The version need only be nonzero, so answers with a version above 1 are taken too.
  return answer.app == kApp && answer.v != 0 && answer.port != 0 && answer.tls_port != 0;
}

std::string socket_address_text(const boost::asio::ip::address& address, std::uint16_t port) {
  // Brackets keep the port apart from the address's own colons, as in "[::1]:3000".
  if (address.is_v6()) return "[" + address.to_string() + "]:" + std::to_string(port);
  return address.to_string() + ":" + std::to_string(port);
}

std::string answer_url(const Found& found) {
  return "https://" + socket_address_text(found.address, found.answer.tls_port) + "/";
}

}  // namespace zizo::workstation::discovery
