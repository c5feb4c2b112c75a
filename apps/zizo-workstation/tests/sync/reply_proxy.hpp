#pragma once
// A loopback HTTP proxy between a workstation and its cloud that passes
// requests on and, for the next requests whose target holds a given text,
// drops the cloud's reply (the cloud has acted, the workstation hears no more
// than the reply's head),
// holds it until the test releases it, or answers a server error in its place.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zizo::workstation::sync_test {

class ReplyProxy {
 public:
  enum class Action { Drop, Hold, Fail };

  explicit ReplyProxy(std::uint16_t upstream) : upstream_(upstream) {
    acceptor_.open(tcp::v4());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind({boost::asio::ip::address_v4::loopback(), 0});
    acceptor_.listen();
    accepting_ = std::thread([this] { accept(); });
  }
  ~ReplyProxy() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      released_ = true;
      for (auto* socket : open_) {
        boost::system::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
      }
    }
    changed_.notify_all();
    // A blocked accept does not wake when its socket closes: a connection does.
    boost::system::error_code ignored;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ignored);
    accepting_.join();
    acceptor_.close(ignored);
    for (auto& thread : connections_) thread.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

  // The next `times` requests whose target contains `part` meet `action`;
  // with `passing`, the ones after that many such requests have passed.
  void arm(std::string part, Action action, int times = 1, std::size_t passing = 0) {
    std::lock_guard lock(mutex_);
    rule_ = Rule{std::move(part), action, times, passing};
    held_ = false;
    released_ = false;
  }

  // Waits until a reply is held back; false when none is within the limit.
  bool wait_held(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return held_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  struct Exchange {
    std::string target;
    std::string reply;  // the cloud's body, also when it was dropped
  };
  // The requests that reached the cloud, in order.
  std::vector<Exchange> exchanges() {
    std::lock_guard lock(mutex_);
    return exchanges_;
  }
  std::size_t count(std::string_view part) {
    std::lock_guard lock(mutex_);
    return std::count_if(exchanges_.begin(), exchanges_.end(),
                         [&](const Exchange& e) { return e.target.find(part) != std::string::npos; });
  }

 private:
  using tcp = boost::asio::ip::tcp;
  struct Rule {
    std::string part;
    Action action;
    int times = 1;
    std::size_t passing = 0;
  };

  void accept() {
    for (;;) {
      auto socket = std::make_unique<tcp::socket>(io_);
      boost::system::error_code error;
      acceptor_.accept(*socket, error);
      if (error) return;
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      connections_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }

  void serve(std::unique_ptr<tcp::socket> client) {
    namespace http = boost::beast::http;
    tcp::socket cloud(io_);
    boost::system::error_code error;
    cloud.connect({boost::asio::ip::address_v4::loopback(), upstream_}, error);
    if (error) return;
    if (!track(client.get(), &cloud)) return;
    boost::beast::flat_buffer from_client;
    boost::beast::flat_buffer from_cloud;
    for (;;) {
      // Bodies of any size: the workstation's batches go up to 16 MiB.
      http::request_parser<http::string_body> reading;
      reading.body_limit(boost::none);
      http::read(*client, from_client, reading, error);
      if (error) break;
      auto request = reading.release();
      // curl asks leave to send a large body; the proxy waits for it instead.
      request.erase(http::field::expect);
      http::write(cloud, request, error);
      if (error) break;
      http::response_parser<http::string_body> answered;
      answered.body_limit(boost::none);
      http::read(cloud, from_cloud, answered, error);
      if (error) break;
      auto response = answered.release();
      auto action = take_rule(std::string(request.target()), response.body());
      if (action == Action::Drop) {
        // Cut off after its head: curl sends a request again by itself when a
        // connection it reused closes without a word, never after a part.
        if (!response.body().empty()) {
          http::response_serializer<http::string_body> head(response);
          http::write_header(*client, head, error);
        }
        break;
      }
      if (action == Action::Hold) wait_release();
      if (action == Action::Fail) {
        response.result(http::status::internal_server_error);
        response.body() = R"({"code":"ZIZO500","message":"Server error","details":null,"hint":null})";
        response.prepare_payload();
      }
      http::write(*client, response, error);
      if (error || !response.keep_alive()) break;
    }
    untrack(client.get(), &cloud);
    client->shutdown(tcp::socket::shutdown_both, error);
    client->close(error);
  }

  std::optional<Action> take_rule(std::string target, std::string reply) {
    std::lock_guard lock(mutex_);
    std::optional<Action> action;
    if (rule_ && target.find(rule_->part) != std::string::npos && rule_->passing > 0) {
      --rule_->passing;
    } else if (rule_ && target.find(rule_->part) != std::string::npos) {
      action = rule_->action;
      if (--rule_->times <= 0) rule_.reset();
      if (action == Action::Hold) held_ = true;
    }
    exchanges_.push_back({std::move(target), std::move(reply)});
    changed_.notify_all();
    return action;
  }
  void wait_release() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return released_; });
  }
  bool track(tcp::socket* a, tcp::socket* b) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    open_.push_back(a);
    open_.push_back(b);
    return true;
  }
  void untrack(tcp::socket* a, tcp::socket* b) {
    std::lock_guard lock(mutex_);
    std::erase(open_, a);
    std::erase(open_, b);
  }

  std::uint16_t upstream_;
  boost::asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Rule> rule_;
  bool held_ = false;
  bool released_ = false;
  bool stopping_ = false;
  std::vector<tcp::socket*> open_;
  std::vector<Exchange> exchanges_;
  std::thread accepting_;
  std::vector<std::thread> connections_;
};

}  // namespace zizo::workstation::sync_test
