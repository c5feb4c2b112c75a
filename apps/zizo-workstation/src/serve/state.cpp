/*
 * Gathers the workstation's settings from the environment and the host, and judges from plain
 * second counts how fresh the last sync is and how far the clock is off.
 */
#include "zizo/workstation/serve/state.hpp"

#include "zizo/api/unicode.hpp"
#include "zizo/platform/environment.hpp"
#include "zizo/version.hpp"
#include "zizo/workstation/serve/ca.hpp"

#include <climits>
#include <cstdlib>

#include <unistd.h>

namespace zizo::workstation::serve {

std::uint16_t tls_port() { return platform::port_setting("OSTREL_TLS_PORT", 3443); }
std::uint16_t http_port() { return platform::port_setting("OSTREL_PORT", 3000); }

ServerConfig workstation_config(std::uint16_t tls_port, std::optional<std::string> computer_name) {
  ServerConfig config;
  config.public_url = "https://" + host_name() + ":" + std::to_string(tls_port);
  config.site_url = config.public_url;
  config.redirect_urls = {config.public_url, "https://localhost:" + std::to_string(tls_port)};
  config.mail_from = "no-reply@mail.ostrel.app";
  config.mail_from_name = "Ostrel";
  config.version = std::string(zizo::kVersion);
  config.computer_name = std::move(computer_name);
  // A variable that is set but empty counts as unset, so the default address stays.
  if (const char* cloud = std::getenv("OSTREL_CLOUD_URL"); cloud && *cloud) config.cloud_url = cloud;
  return config;
}

bool cloud_reached_recently(const SyncSnapshot& sync, std::int64_t now_seconds) {
  // The limit is exclusive: a sync 179 seconds ago counts, one 180 seconds ago does not.
  return sync.last_sync && !sync.last_error && now_seconds - *sync.last_sync < 180;
}

std::optional<std::int64_t> clock_off_by(std::int64_t own_seconds, std::int64_t cloud_seconds) {
  // Positive means this computer's clock is ahead. A difference of 120 either way is tolerated;
  // 121 is returned.
  std::int64_t off = own_seconds - cloud_seconds;
  if (off > 120 || off < -120) return off;
  return std::nullopt;
}

std::optional<std::string> computer_name() {
  auto usable = [](std::string text) -> std::optional<std::string> {
    if (!api::unicode::valid_utf8(text) || api::unicode::trim(text).empty()) return std::nullopt;
    return text;
  };
  // Once COMPUTERNAME is set it decides alone: a blank or badly encoded value gives no name,
  // without trying the host name.
  if (const char* name = std::getenv("COMPUTERNAME")) return usable(name);
  // Linux sets no COMPUTERNAME: the machine's own name is its host name.
  char host[HOST_NAME_MAX + 1] = {};
  // The last byte is held back and stays zero, so the text is terminated even if the name was cut.
  if (::gethostname(host, sizeof host - 1) != 0) return std::nullopt;
  return usable(host);
}

}  // namespace zizo::workstation::serve
