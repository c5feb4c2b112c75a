#pragma once
// A stand-in for the cloud on loopback: each path answers the answers scripted
// for it in order (the last one again when they run out), any other path 404,
// and every request is recorded.

#include "zizo/server/http/message.hpp"
#include "zizo/server/http/router.hpp"
#include "zizo/server/runtime.hpp"
#include "zizo/testing/loopback_server.hpp"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zizo::testing {

class FakeCloud {
 public:
  explicit FakeCloud(server::Runtime& runtime) : server_(runtime, routes()) {}

  std::string url() const { return server_.url("/"); }

  // The answers of `path`; the record of requests starts afresh.
  void script(const std::string& path, std::vector<server::http::Response> answers) {
    std::lock_guard lock(mutex_);
    answers_[path].assign(answers.begin(), answers.end());
    requests_.clear();
  }
  std::vector<server::http::Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  server::http::Router routes() {
    server::http::Router routes;
    routes.fallback([this](server::http::Request& request) { return answer(request); }, server::http::Mode::Inline);
    return routes;
  }

  server::http::Response answer(server::http::Request& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    auto found = answers_.find(std::string(request.path()));
    if (found == answers_.end() || found->second.empty()) return server::http::empty_response(404);
    server::http::Response response = found->second.front();
    if (found->second.size() > 1) found->second.pop_front();
    return response;
  }

  std::mutex mutex_;
  std::map<std::string, std::deque<server::http::Response>> answers_;
  std::vector<server::http::Request> requests_;
  // Last, so that it stops before what its answers read goes.
  LoopbackServer server_;
};

}  // namespace zizo::testing
