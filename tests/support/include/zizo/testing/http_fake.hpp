#pragma once
// A loopback HTTP server that answers every request of one method and path with
// a fixed status and body (or, while a script lasts, its next answer), anything
// else with 404, and records each request it read, so a test sees what an
// outside service would have been sent.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zizo::testing {

struct FakeRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers)
      if (key == name) return value;
    return std::nullopt;
  }
};

// One scripted answer: `status` after `delay`, or no answer at all (the
// connection closed once the request is read).
struct FakeAnswer {
  int status = 200;
  std::chrono::milliseconds delay{0};
  bool close = false;
};

class HttpFake {
 public:
  // GET of `path` answers 200 with `body`.
  HttpFake(std::string path, std::string body) : HttpFake("GET", std::move(path), 200, std::move(body)) {}
  HttpFake(std::string method, std::string path, int status, std::string body);
  ~HttpFake();
  HttpFake(const HttpFake&) = delete;
  HttpFake& operator=(const HttpFake&) = delete;

  std::string url(std::string_view path) const;

  // The next requests of the method and path take these answers in turn;
  // then the fixed one again.
  void script(std::vector<FakeAnswer> answers);

  std::vector<FakeRequest> requests() const;
  // Waits until `count` requests have been read; false when the time runs out.
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  void serve();
  void answer(int peer);

  std::string method_;
  std::string path_;
  int status_ = 200;
  std::string body_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable read_;
  std::vector<FakeRequest> requests_;
  std::vector<FakeAnswer> script_;
};

}  // namespace zizo::testing
