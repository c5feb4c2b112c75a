#pragma once
// A loopback HTTP server that answers every request of one method and path with
// a fixed status and body (or, while a script lasts, its next answer), anything
// else with 404, and records each request it read, so a test sees what an
// outside service would have been sent.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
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
  HttpFake(std::string method, std::string path, int status, std::string body)
      : method_(std::move(method)), path_(std::move(path)), status_(status), body_(std::move(body)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HttpFake() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // The next requests of the method and path take these answers in turn;
  // then the fixed one again.
  void script(std::vector<FakeAnswer> answers) {
    std::lock_guard lock(mutex_);
    script_ = std::move(answers);
  }

  std::vector<FakeRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Waits until `count` requests have been read; false when the time runs out.
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return read_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      answer(peer);
      ::close(peer);
    }
  }

  static std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  // The request line and headers, then as many body bytes as Content-Length says.
  static std::optional<FakeRequest> read_request(int peer) {
    std::string data;
    char buffer[4096];
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::read(peer, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    FakeRequest request;
    std::string_view head(data.data(), head_end);
    auto line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    auto space = line.find(' ');
    request.method = std::string(line.substr(0, space));
    line.remove_prefix(space + 1);
    request.target = std::string(line.substr(0, line.find(' ')));
    std::size_t length = 0;
    while (line_end != std::string_view::npos) {
      head.remove_prefix(line_end + 2);
      line_end = head.find("\r\n");
      std::string_view field = head.substr(0, line_end);
      auto colon = field.find(':');
      if (colon == std::string_view::npos) continue;
      std::string value(field.substr(colon + 1));
      value.erase(0, value.find_first_not_of(' '));
      request.headers.emplace_back(lower(std::string(field.substr(0, colon))), value);
      if (request.headers.back().first == "content-length") length = std::strtoul(value.c_str(), nullptr, 10);
    }
    request.body = data.substr(head_end + 4);
    while (request.body.size() < length) {
      ssize_t n = ::read(peer, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      request.body.append(buffer, static_cast<std::size_t>(n));
    }
    return request;
  }

  void answer(int peer) {
    auto request = read_request(peer);
    if (!request) return;
    bool found = request->method == method_ && request->target == path_;
    FakeAnswer planned{status_};
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(*request));
      if (found && !script_.empty()) {
        planned = script_.front();
        script_.erase(script_.begin());
      }
    }
    read_.notify_all();
    if (found && planned.close) return;
    std::this_thread::sleep_for(planned.delay);
    std::string reply = found ? "HTTP/1.1 " + std::to_string(planned.status) +
                                    " Fake\r\nContent-Length: " + std::to_string(body_.size()) +
                                    "\r\nConnection: close\r\n\r\n" + body_
                              : std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    std::string_view rest = reply;
    while (!rest.empty()) {
      ssize_t n = ::send(peer, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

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
