/*
 * Turns environment variables into the workstation's ports and computer name, and fills a server
 * config from the port and name its caller passes in. Bad values raise no error: a port falls back
 * to its default and a name becomes nothing. No result is cached, so a later call reads the
 * environment afresh.
 */
#include "zizo/workstation/serve_state.hpp"

#include "zizo/api/unicode.hpp"
#include "zizo/workstation/ca.hpp"

#include <charconv>
#include <cstdlib>

namespace zizo::workstation::serve {
namespace {

std::uint16_t port_setting(const char* name, std::uint16_t fallback) {
  const char* text = std::getenv(name);
  if (!text) return fallback;
  std::string_view digits(text);
  // from_chars accepts no plus sign, so one is dropped first: "+3443" gives 3443, while "++3443"
  // still falls back.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint16_t port = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // The whole text must be a number that fits 16 bits: "3443x" stops early and "70000" overflows,
  // so both fall back, but "0" is returned as 0.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return fallback;
  return port;
}

// An invalid byte decodes as a one-byte U+FFFD; a real U+FFFD takes three.
bool valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    auto point = api::unicode::decode_at(text, at);
    if (point.value == 0xFFFD && point.bytes == 1) return false;
    at += point.bytes;
  }
  return true;
}

}  // namespace

std::uint16_t tls_port() { return port_setting("OSTREL_TLS_PORT", 3443); }
std::uint16_t http_port() { return port_setting("OSTREL_PORT", 3000); }

ServerConfig workstation_config(std::uint16_t tls_port, std::optional<std::string> computer_name) {
  ServerConfig config;
  config.public_url = "https://" + host_name() + ":" + std::to_string(tls_port);
  config.site_url = config.public_url;
  config.redirect_urls = {config.public_url, "https://localhost:" + std::to_string(tls_port)};
  config.mail_from = "no-reply@mail.ostrel.app";
  config.mail_from_name = "Ostrel";
  config.version = std::string(kVersion);
  config.computer_name = std::move(computer_name);
  return config;
}

std::optional<std::string> computer_name_from_environment() {
  const char* name = std::getenv("COMPUTERNAME");
  if (!name) return std::nullopt;
  std::string text(name);
  // Trimming only tests for a blank name; the text is returned with its spaces.
  if (!valid_utf8(text) || api::unicode::trim(text).empty()) return std::nullopt;
  return text;
}

}  // namespace zizo::workstation::serve
