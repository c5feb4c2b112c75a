#pragma once
// The mail a workstation relays, as the desk tests see it. The relay keeps the
// first hook it is given for the whole process, so every test of the program
// shares this one, which records each job as its JSON.

#include "zizo/api/json/write.hpp"
#include "zizo/server/auth/mail_relay.hpp"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zizo::server::desk::test_support {

class RelayedMail {
 public:
  // The recorder, its hook installed on first use.
  static RelayedMail& installed() {
    static RelayedMail& recorder = [] -> RelayedMail& {
      static RelayedMail made;
      auth::set_mail_relay([](api::sync::MailJob job) { made.record(api::json::to_json(job)); });
      return made;
    }();
    return recorder;
  }

  // The jobs relayed since the last take, oldest first.
  std::vector<std::string> take() {
    std::lock_guard lock(lock_);
    return std::exchange(jobs_, {});
  }

 private:
  void record(std::string job) {
    std::lock_guard lock(lock_);
    jobs_.push_back(std::move(job));
  }

  std::mutex lock_;
  std::vector<std::string> jobs_;
};

}  // namespace zizo::server::desk::test_support
