#pragma once
// The tariff's commands as a desk posts them, and their answers as the tests
// compare them: the status and the body in one text.

#include "desk_server.hpp"
#include "said.hpp"

#include "zizo/api/json/value.hpp"
#include "zizo/api/json/write.hpp"

#include <string>
#include <string_view>

namespace zizo::server::desk::test_support {

// {"command":"tariff","tariff":{...}}
inline std::string tariff_command(api::json::Object tariff) {
  return api::json::to_json(api::json::Value(api::json::Object{{"command", "tariff"}, {"tariff", std::move(tariff)}}));
}

// A tariff reply of `members`, as said() shows it.
inline std::string tariff_reply(std::string_view members) {
  return R"(200 {"reply":"tariff","tariff":{)" + std::string(members) + "}}";
}

// A refusal, as said() shows it.
inline std::string refused(std::string_view code, std::string_view detail) {
  return "422 " + api::json::to_json(api::json::Value(api::json::Object{{"code", code}, {"detail", detail}}));
}

}  // namespace zizo::server::desk::test_support
