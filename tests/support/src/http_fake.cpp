/*
 * Answers HTTP requests on a loopback port from one background thread and records what it read, so
 * a test can inspect the requests or wait for them. Each connection carries one request: it is
 * accepted, read, recorded, answered and closed before the next is taken. `mutex_` guards the
 * recorded requests and the script, which the test's thread and the serving thread share. The
 * condition variable `read_` both announces a recorded request and cuts a delayed answer short at
 * destruction.
 */
#include "zizo/testing/http_fake.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace zizo::testing {
namespace {

// std::tolower is undefined for negative values, which a plain char may hold, hence the cast to
// unsigned char first.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The request line and headers, then as many body bytes as Content-Length says.
std::optional<FakeRequest> read_request(int peer) {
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
  // Each round drops the line just handled with its "\r\n" and cuts out the next. The last field
  // has no "\r\n" after it within `head`, so `line_end` becomes npos and ends the loop.
  while (line_end != std::string_view::npos) {
    head.remove_prefix(line_end + 2);
    line_end = head.find("\r\n");
    std::string_view field = head.substr(0, line_end);
    auto colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    std::string value(field.substr(colon + 1));
    // For a value of nothing but spaces the search gives npos, and erasing that many characters
    // empties it.
    value.erase(0, value.find_first_not_of(' '));
    request.headers.emplace_back(lower(std::string(field.substr(0, colon))), value);
    if (request.headers.back().first == "content-length") length = std::strtoul(value.c_str(), nullptr, 10);
  }
  // The reads for the head may have brought part of the body along, so only the rest is read
  // below.
  request.body = data.substr(head_end + 4);
  while (request.body.size() < length) {
    ssize_t n = ::read(peer, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    request.body.append(buffer, static_cast<std::size_t>(n));
  }
  return request;
}

}  // namespace

HttpFake::HttpFake(std::string method, std::string path, int status, std::string body)
    : method_(std::move(method)), path_(std::move(path)), status_(status), body_(std::move(body)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one, and getsockname below reads which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener_, 16);
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, since serve() uses the listener. Clients may connect as soon as the constructor
  // returns: the kernel queues them until they are accepted.
  thread_ = std::thread([this] { serve(); });
}

HttpFake::~HttpFake() {
  {
    // Set under the mutex so that answer() cannot test `stop_`, miss the notification and then
    // sleep out its whole delay. The listener is closed only after the join, as the thread still
    // polls it until then.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  read_.notify_all();
  thread_.join();
  ::close(listener_);
}

std::string HttpFake::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void HttpFake::script(std::vector<FakeAnswer> answers) {
  std::lock_guard lock(mutex_);
  script_ = std::move(answers);
}

std::vector<FakeRequest> HttpFake::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Counts all requests since the start, not since this call; false means that the limit passed
// first.
bool HttpFake::wait_for(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return read_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

void HttpFake::serve() {
  while (!stop_) {
    pollfd ready{listener_, POLLIN, 0};
    // Wakes at least every 50 ms to look at `stop_`, so an idle fake ends soon after it is asked
    // to.
    if (::poll(&ready, 1, 50) <= 0) continue;
    int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) continue;
    answer(peer);
    ::close(peer);
  }
}

void HttpFake::answer(int peer) {
  auto request = read_request(peer);
  if (!request) return;
  // The target is compared whole, so "/a?x=1" does not match the path "/a". This is settled before
  // the request is moved away below.
  bool found = request->method == method_ && request->target == path_;
  FakeAnswer planned{status_};
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(*request));
    // Only a matching request uses up a scripted answer; once the script is empty, `status_`
    // applies again.
    if (found && !script_.empty()) {
      planned = script_.front();
      script_.erase(script_.begin());
    }
  }
  read_.notify_all();
  // The request is already recorded; the client just sees the connection close without a reply.
  if (found && planned.close) return;
  // Answers late as scripted, but a fake that is going does not wait it out.
  {
    std::unique_lock lock(mutex_);
    // Waiting releases the mutex, so the test can call requests() meanwhile. Notifications for new
    // requests do not end the wait, as the condition looks at `stop_` alone.
    if (read_.wait_for(lock, planned.delay, [&] { return stop_.load(); })) return;
  }
  std::string reply = found ? "HTTP/1.1 " + std::to_string(planned.status) +
                                  " Fake\r\nContent-Length: " + std::to_string(body_.size()) +
                                  "\r\nConnection: close\r\n\r\n" + body_
                            : std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  std::string_view rest = reply;
  // send may take only part of the reply. MSG_NOSIGNAL turns a client that has gone into an error
  // here instead of a SIGPIPE that would end the program.
  while (!rest.empty()) {
    ssize_t n = ::send(peer, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace zizo::testing
