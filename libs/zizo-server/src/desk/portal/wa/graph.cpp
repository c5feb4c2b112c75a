/*
 * Posts a ready message body to the Graph API and reduces every outcome to true or false. The
 * caller gets the number's id and token from graph_config and hands them to send, which has
 * messages_url work out the address anew for each message.
 */
#include "graph.hpp"

#include "../settings.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/server/http/post.hpp"

#include <exception>

namespace zizo::server::desk::portal::wa {
namespace {

constexpr std::string_view kLog = "zizo_server::desk::portal::wa::graph";
constexpr std::string_view kDefaultBase = "https://graph.facebook.com";
constexpr std::string_view kDefaultVersion = "v23.0";

// Slashes at the end of the base are dropped so that the joined path has no double one: a base
// ending in "//" with version "v23.0" and number 123 still gives "/v23.0/123/messages" after the
// host.
std::string messages_url(const GraphConfig& config) {
  std::string base = env_trimmed("OSTREL_GRAPH_BASE_URL").value_or(std::string(kDefaultBase));
  while (base.ends_with('/')) base.pop_back();
  std::string version = env_trimmed("WHATSAPP_GRAPH_VERSION").value_or(std::string(kDefaultVersion));
  return base + "/" + version + "/" + config.phone_number_id + "/messages";
}

}  // namespace

std::optional<GraphConfig> graph_config() {
  auto number = env_trimmed("OSTREL_WA_PHONE_NUMBER_ID");
  if (!number) return std::nullopt;
  auto token = env_trimmed("OSTREL_WA_TOKEN");
  if (!token) return std::nullopt;
  return GraphConfig{std::move(*number), std::move(*token)};
}

bool GraphSender::send(const GraphConfig& config, const std::string& body) const {
  try {
    auto status =
        http::post_outside(messages_url(config),
                           {"authorization: Bearer " + config.token, "content-type: application/json"}, body, limit_);
    if (!status) {
      log::error(kLog, "portal WhatsApp: Meta could not be reached: {}", status.error());
      return false;
    }
    // Any answer outside 200 to 299 is a refusal, a redirect such as 302 included.
    if (*status < 200 || *status > 299) {
      log::error(kLog, "portal WhatsApp: Meta refused a message");
      return false;
    }
    return true;
  } catch (const std::exception& failure) {
    log::error(kLog, "portal WhatsApp: send task failed: {}", failure.what());
  } catch (...) {
    log::error(kLog, "portal WhatsApp: send task failed: an exception of unknown type");
  }
  // Reached only after a caught exception, so callers have just the one result to test.
  return false;
}

}  // namespace zizo::server::desk::portal::wa
