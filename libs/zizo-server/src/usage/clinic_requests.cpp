#include "zizo/server/clinic_requests.hpp"

#include "zizo/api/uuid.hpp"

#include <limits>

namespace zizo::server {

void ClinicRequestCounter::count_clinic_request(CounterTable table, std::string_view id) const {
  if (!api::canonical_uuid(id)) return;
  std::lock_guard lock(mutex_);
  if (broken_) return;
  Counts& counts = table == CounterTable::Desk ? desk_ : sync_;
  try {
    auto entry = counts.find(id);
    if (entry == counts.end()) entry = counts.emplace(std::string(id), 0).first;
    if (entry->second < std::numeric_limits<std::int64_t>::max()) ++entry->second;
  } catch (...) {
    broken_ = true;
  }
}

ClinicRequestCounter::Counts ClinicRequestCounter::counts(CounterTable table) const {
  std::lock_guard lock(mutex_);
  return table == CounterTable::Desk ? desk_ : sync_;
}

}  // namespace zizo::server
