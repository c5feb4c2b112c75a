#pragma once
// The cloud's mail endpoint on loopback, for the tests of the mail relay.

#include "zizo/server/http/server.hpp"
#include "zizo/server/runtime.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zizo::workstation::serve {

// The cloud's mail endpoint: answers in the order given (the last one again
// when they run out) and records every request.
class FakeCloud {
 public:
  explicit FakeCloud(server::Runtime& runtime) {
    server::http::Router routes;
    routes.route(
        "/sync/v1/mail", {"POST"}, [this](server::http::Request& request) { return answer(request); },
        server::http::Mode::Inline);
    server_ = server::http::Server::listen(runtime, std::make_shared<const server::http::Router>(std::move(routes)),
                                           "127.0.0.1", 0)
                  .value();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_->port()) + "/"; }

  void script(std::vector<server::http::Response> answers) {
    std::lock_guard lock(mutex_);
    answers_.assign(answers.begin(), answers.end());
    requests_.clear();
  }
  std::vector<server::http::Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  server::http::Response answer(server::http::Request& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    server::http::Response response = answers_.front();
    if (answers_.size() > 1) answers_.pop_front();
    return response;
  }

  std::unique_ptr<server::http::Server> server_;
  std::mutex mutex_;
  std::deque<server::http::Response> answers_;
  std::vector<server::http::Request> requests_;
};

}  // namespace zizo::workstation::serve
