#pragma once
// Messages from the platform's own WhatsApp number, through the Graph API's
// messages endpoint. Only the portal's WhatsApp sign-in sends here; a clinic's
// messages are queued for an outside sender instead. Settings are read from
// the environment at each use:
//
//   OSTREL_WA_PHONE_NUMBER_ID  the sending number's id in the Graph API
//   OSTREL_WA_TOKEN            its access token, a secret never logged
//   WHATSAPP_GRAPH_VERSION     the path's first segment, "v23.0" when unset
//   OSTREL_GRAPH_BASE_URL      where the Graph API is, its public host when unset

#include <chrono>
#include <optional>
#include <string>

namespace zizo::server::desk::portal::wa {

struct GraphConfig {
  std::string phone_number_id;
  std::string token;
};

// Both settings, or none when either is unset or blank.
std::optional<GraphConfig> graph_config();

class GraphSender {
 public:
  explicit GraphSender(std::chrono::milliseconds limit) : limit_(limit) {}

  // POSTs `body` (compact JSON, sent as it is) to the number's messages
  // endpoint: true when the Graph API answered 2xx. Every failure is logged
  // without the token, the address or the body, and gives false; nothing is
  // repeated. One client per message; it blocks the calling thread until the
  // answer or the limit, so the caller runs on the blocking pool.
  bool send(const GraphConfig& config, const std::string& body) const;

 private:
  std::chrono::milliseconds limit_;
};

}  // namespace zizo::server::desk::portal::wa
