/*
 * Derives marks for this PC from its network cards' hardware addresses and a port. cards lists the
 * addresses, marks hashes and orders them, and this_machine joins the marks for the HTTP port with
 * commas. Without a usable card the list and the joined text are empty.
 */
#include "zizo/workstation/machine.hpp"

#include "zizo/server/tokens.hpp"
#include "zizo/workstation/serve/state.hpp"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace zizo::workstation::machine {
namespace {

constexpr std::size_t kMostMarks = 16;

struct Card {
  std::string address;
  bool has_device = false;
};

std::vector<Card> cards() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);
  std::vector<Card> found;
  for (const ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET || (it->ifa_flags & IFF_LOOPBACK)) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    auto length = std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
    // An address of length 0 is skipped too, as all_of is true for an empty range.
    if (std::all_of(link->sll_addr, link->sll_addr + length, [](unsigned char b) { return b == 0; })) continue;
    std::string address;
    for (std::size_t i = 0; i < length; ++i) address += fmt::format("{}{:02x}", i ? ":" : "", link->sll_addr[i]);
    std::error_code ec;
    // The device entry exists for cards backed by a device, not for purely software ones such as
    // bridges.
    bool device = std::filesystem::exists(std::filesystem::path("/sys/class/net") / it->ifa_name / "device", ec);
    found.push_back({std::move(address), device});
  }
  return found;
}

}  // namespace

std::vector<std::string> marks(std::uint16_t port) {
  auto found = cards();
  bool devices = std::ranges::any_of(found, [](const Card& card) { return card.has_device; });
  std::vector<std::string> out;
  // Cards without a device count only when no card has one, so software cards that come and go do
  // not change the marks otherwise.
  for (const auto& card : found)
    if (card.has_device || !devices)
      out.push_back(server::tokens::sha256_hex(fmt::format("{}|{}", card.address, port)));
  // unique drops only neighbours, so sorting comes first; it also makes the result independent of
  // the order in which cards are listed.
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  if (out.size() > kMostMarks) out.resize(kMostMarks);
  return out;
}

std::string this_machine() {
  std::string text;
  for (const auto& mark : marks(serve::http_port())) {
    if (!text.empty()) text += ',';
    text += mark;
  }
  return text;
}

}  // namespace zizo::workstation::machine
