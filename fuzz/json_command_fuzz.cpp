// Feeds arbitrary bytes to the desk command reader and to the generic reader.
// Whatever reads must write back to text that reads again and writes the same;
// nothing may crash, leak or overflow on the way.

#include "zizo/api/desk/command.hpp"
#include "zizo/api/json/document.hpp"
#include "zizo/api/json/write.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace zizo::api;

  if (auto command = desk::read_command(text)) {
    std::string written = desk::command_json(*command);
    auto again = desk::read_command(written);
    if (!again || desk::command_json(*again) != written) std::abort();
  } else if (command.error().message.empty()) {
    std::abort();
  }

  if (auto value = json::parse(text)) {
    if (!json::parse(json::to_json(*value)) || !json::parse(json::to_json_pretty(*value))) std::abort();
  }
  return 0;
}
