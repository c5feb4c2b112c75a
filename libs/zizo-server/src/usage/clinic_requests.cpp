/*
 * Counts requests by id in two tables, desk and sync, behind one mutex. take empties both for a
 * caller that wants to store them, and put_back adds them to whatever was counted since. An
 * exception while adding sets broken_, after which nothing more is counted or put back.
 */
#include "zizo/server/clinic_requests.hpp"

#include "zizo/api/uuid.hpp"

#include <limits>
#include <utility>

namespace zizo::server {

void ClinicRequestCounter::count_clinic_request(CounterTable table, std::string_view id) const {
  if (!api::canonical_uuid(id)) return;
  std::lock_guard lock(mutex_);
  if (broken_) return;
  Counts& counts = table == CounterTable::Desk ? desk_ : sync_;
  try {
    // Looking up first means a string is built only for an id not seen before.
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

ClinicRequestCounter::Taken ClinicRequestCounter::take() const {
  std::lock_guard lock(mutex_);
  Taken taken{std::exchange(desk_, {}), std::exchange(sync_, {})};
  return taken;
}

void ClinicRequestCounter::put_back(const Taken& taken) const {
  std::lock_guard lock(mutex_);
  if (broken_) return;
  auto add = [](Counts& counts, const Counts& more) {
    for (const auto& [id, count] : more) {
      auto& entry = counts[id];
      // Compared by subtraction, because the sum itself could overflow; a count that would pass
      // the maximum stays at it.
      entry = count > std::numeric_limits<std::int64_t>::max() - entry ? std::numeric_limits<std::int64_t>::max()
                                                                       : entry + count;
    }
  };
  try {
    add(desk_, taken.desk);
    add(sync_, taken.sync);
  } catch (...) {
    broken_ = true;
  }
}

}  // namespace zizo::server
