#pragma once
// The frames of the channel protocol as the server writes them: compact JSON,
// every object's members in ascending byte order of their names. They are
// built in the array form [join_ref, ref, topic, event, payload]; a socket
// that asked for protocol version 1 gets each rewritten into the object form
// just before it is written.

#include "zizo/api/json/value.hpp"

#include <string>
#include <string_view>

namespace zizo::server::realtime {

std::string frame_text(const api::json::Value& join_ref, const api::json::Value& ref, std::string_view topic,
                       std::string_view event, const api::json::Value& payload);

// The reply to a client frame: payload {response, status}.
std::string phx_reply(const api::json::Value& join_ref, const api::json::Value& ref, std::string_view topic,
                      std::string_view status, const api::json::Value& response);

// The array-form text as an object {event, join_ref, payload, ref, topic}; a
// text that is not a JSON array comes back unchanged.
std::string object_form(const std::string& array_text);

}  // namespace zizo::server::realtime
