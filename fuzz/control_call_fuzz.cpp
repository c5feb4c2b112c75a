// Feeds arbitrary bytes to the control call reader. Whatever reads must write back
// to text that reads as the same call; nothing may crash, leak or overflow.

#include "zizo/api/control/call.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace zizo::api;

  if (auto call = control::read_call(text)) {
    std::string written = control::call_json(*call);
    auto again = control::read_call(written);
    if (!again || !(*again == *call) || control::call_json(*again) != written) std::abort();
  }
  return 0;
}
