/*
 * Writes a desk reply as JSON through the shared writer.
 */
#include "zizo/api/desk/reply.hpp"

#include "zizo/api/json/write.hpp"

namespace zizo::api::desk {

std::string reply_json(const Reply& reply) { return json::to_json(reply); }

}  // namespace zizo::api::desk
