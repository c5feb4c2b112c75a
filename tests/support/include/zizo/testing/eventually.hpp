#pragma once
// Waiting for what another thread or process brings about: a bounded poll of a
// condition the test can observe. The limit only matters when the test already
// fails, so it is generous: a loaded machine may take long to get there.

#include <chrono>
#include <thread>

namespace zizo::testing {

// Whether `done` held before `limit` passed; true as soon as it holds.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace zizo::testing
