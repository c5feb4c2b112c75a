#pragma once
// The cloud's count of requests answered per clinic since the process started:
// desk requests by the caller's user id, sync requests by the clinic's id. It
// lives in memory only and guards itself, so the shared state can hold it.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace zizo::server {

enum class CounterTable { Desk, Sync };

class ClinicRequestCounter {
 public:
  using Counts = std::map<std::string, std::int64_t, std::less<>>;

  // One more request for `id`, kept under the text exactly as given, stopping
  // at the largest signed 64-bit count. A text that is not a UUID is not
  // counted; nothing here ever fails a request.
  void count_clinic_request(CounterTable table, std::string_view id) const;

  Counts counts(CounterTable table) const;

  struct Taken {
    Counts desk;
    Counts sync;
    bool empty() const { return desk.empty() && sync.empty(); }
  };
  // Both tables as they stand, leaving them empty: what the usage recorder
  // adds to the database.
  Taken take() const;
  // Counts taken that could not be recorded, added back (stopping at the
  // largest count) for the next try.
  void put_back(const Taken& taken) const;

 private:
  mutable std::mutex mutex_;
  mutable Counts desk_;
  mutable Counts sync_;
  mutable bool broken_ = false;  // an update failed half-way: count no more
};

}  // namespace zizo::server
