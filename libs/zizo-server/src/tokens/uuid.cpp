#include "zizo/server/tokens.hpp"

#include "zizo/api/uuid.hpp"

#include <cstdint>
#include <mutex>
#include <string>

namespace zizo::server::tokens {
namespace {

// The last id's millisecond and random digits. Ids of one millisecond take
// the last random digits plus one, so that rows written one after another in
// the same millisecond (a command's audit entries) sort in the order they
// were made; a carry that reached the version or variant digits would take
// about 2^60 ids in one millisecond.
struct LastId {
  std::mutex mutex;
  std::uint64_t ms = 0;
  std::string random;
};

void add_one(std::string& hex) {
  for (auto at = hex.rbegin(); at != hex.rend(); ++at) {
    if (*at == 'f') {
      *at = '0';
      continue;
    }
    *at = *at == '9' ? 'a' : static_cast<char>(*at + 1);
    return;
  }
}

}  // namespace

std::string time_ordered_uuid(std::chrono::system_clock::time_point at) {
  auto since = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  // 48 bits of milliseconds last until the year 10889; a clock before 1970 counts as 0.
  const auto ms = static_cast<std::uint64_t>(since < 0 ? 0 : since);
  static LastId last;
  std::string random;
  {
    std::lock_guard lock(last.mutex);
    if (ms == last.ms && !last.random.empty()) {
      add_one(last.random);
    } else {
      last.ms = ms;
      last.random = random_hex(10);
    }
    random = last.random;
  }
  return api::uuid_v7(ms, random);
}

}  // namespace zizo::server::tokens
