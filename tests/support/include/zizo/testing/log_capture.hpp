#pragma once
// Collects the log lines written while it lives (the logger is not installed
// in tests, so events reach spdlog's default logger).

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

namespace zizo::testing {

// Keeps its lines itself, so a test may read them while other threads still
// log, and a thread that logs after the capture ended writes into no freed text.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::string text() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    lines_.append(formatted.data(), formatted.size());
  }
  void flush_() override {}

 private:
  std::string lines_;
};

class LogCapture {
 public:
  LogCapture() : previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_pattern("%l %v");
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }

  std::string text() const { return sink_->text(); }
  bool has(std::string_view fragment) const { return text().find(fragment) != std::string::npos; }
  int count(std::string_view fragment) const {
    auto all = text();
    int n = 0;
    for (auto at = all.find(fragment); at != std::string::npos; at = all.find(fragment, at + 1)) ++n;
    return n;
  }

 private:
  std::shared_ptr<CaptureSink> sink_ = std::make_shared<CaptureSink>();
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace zizo::testing
