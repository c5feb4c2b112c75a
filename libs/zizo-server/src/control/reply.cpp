/*
 * Writes a reply as JSON through the generic writer, from its descriptions.
 */
#include "reply.hpp"

#include "zizo/api/json/write.hpp"

namespace zizo::server::control {

std::string reply_json(const Reply& reply) { return api::json::to_json(reply); }

}  // namespace zizo::server::control
