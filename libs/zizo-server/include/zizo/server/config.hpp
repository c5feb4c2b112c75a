#pragma once
// The plain values a server process is started with and keeps for its life
// (AppState::config). Apart from state.hpp, so that what reads only these (the
// desk's and the control centre's handlers) is not rebuilt when the state's
// live parts change.

#include "zizo/server/realtime/limits.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::server {

// The cloud service of Ostrel, unless OSTREL_CLOUD_URL names another.
inline constexpr std::string_view kDefaultCloudUrl = "https://ostrel.app";
// The transactional e-mail service's API, unless OSTREL_MAIL_API_URL names another.
inline constexpr std::string_view kDefaultMailApiUrl = "https://api.brevo.com";

// Plain values fixed for the life of the process.
struct ServerConfig {
  std::string public_url;                  // https://{mDNS host}:{tls port}
  std::string site_url;                    // the same as public_url
  std::vector<std::string> redirect_urls;  // public_url, then https://localhost:{tls port}
  std::string mail_from;
  std::string mail_from_name;
  std::string version;
  std::optional<std::string> brevo_key;          // a workstation never sends mail itself
  std::string mail_api_url{kDefaultMailApiUrl};  // OSTREL_MAIL_API_URL
  std::optional<std::filesystem::path> web_dir;  // the listeners serve the embedded interface
  std::optional<std::string> computer_name;
  std::string cloud_url{kDefaultCloudUrl};  // OSTREL_CLOUD_URL: where staff of other clinics sign in
  std::uint64_t max_rows = 1000;
  // Peers (socket addresses as http::Peer writes them) whose x-forwarded-for
  // is believed: the cloud's own load balancers. A workstation has none.
  std::vector<std::string> trusted_proxies;
  // The server's clock for what depends on the day (the desk's booking
  // windows); a test fixes it.
  std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
  // The longest one message to the WhatsApp Graph API may take, all of it.
  std::chrono::milliseconds graph_limit{15'000};
  realtime::Limits realtime;
};

}  // namespace zizo::server
