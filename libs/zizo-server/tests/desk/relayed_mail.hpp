#pragma once
// The mail a workstation relays, as the desk tests see it: the relay of every
// workstation DeskServer records each job here as its JSON.

#include "zizo/api/json/write.hpp"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zizo::server::desk::test_support {

class RelayedMail {
 public:
  // The program's one recorder.
  static RelayedMail& installed() {
    static RelayedMail recorder;
    return recorder;
  }

  // The jobs relayed since the last take, oldest first.
  std::vector<std::string> take() {
    std::lock_guard lock(lock_);
    return std::exchange(jobs_, {});
  }

  void record(std::string job) {
    std::lock_guard lock(lock_);
    jobs_.push_back(std::move(job));
  }

 private:
  std::mutex lock_;
  std::vector<std::string> jobs_;
};

}  // namespace zizo::server::desk::test_support
