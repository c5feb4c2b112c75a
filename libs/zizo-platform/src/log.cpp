/*
 * Decides which log messages are wanted and writes them to standard output through spdlog. A
 * filter is a list of directives, each a target prefix with a lowest level, parsed from text such
 * as the ZIZO_LOG variable. Installing settings puts the filter and the logger in one shared state
 * under a reader-writer lock. Writing does not consult the filter, so a caller has to ask whether
 * the target and level are enabled first.
 */
#include "zizo/platform/log.hpp"

#include "zizo/platform/ascii.hpp"

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace zizo::log {
namespace {

std::optional<Level> parse_level(std::string_view word) {
  std::string lower = ascii::lower(word);
  if (lower == "trace") return Level::Trace;
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn" || lower == "warning") return Level::Warn;
  if (lower == "error") return Level::Error;
  if (lower == "off") return Level::Off;
  return std::nullopt;
}

// An empty target is refused, which makes "=debug" an error and not a second way to write a
// default.
bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  return std::ranges::all_of(target,
                             [](unsigned char c) { return std::isalnum(c) || c == '_' || c == ':' || c == '-'; });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace:
      return spdlog::level::trace;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Info:
      return spdlog::level::info;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Error:
      return spdlog::level::err;
    case Level::Off:
      return spdlog::level::off;
  }
  return spdlog::level::info;
}

// The lock guards both the filter and the logger. Until install runs, the filter lets Info and
// above through for every target and the logger is null.
struct Installed {
  std::shared_mutex lock;
  std::vector<Directive> filter{{"", Level::Info}};
  std::shared_ptr<spdlog::logger> logger;
};

// A static inside the function is built on first use, so logging works even during the start-up of
// other static objects.
Installed& installed() {
  static Installed state;
  return state;
}

}  // namespace

// Splits at commas: "warn,zizo_server=trace" gives a default of Warn, stored with an empty target,
// and Trace for zizo_server. One bad part refuses the whole text.
std::optional<std::vector<Directive>> parse_filter(std::string_view text) {
  std::vector<Directive> out;
  while (true) {
    auto comma = text.find(',');
    auto part = trim(text.substr(0, comma));
    // Blank parts are skipped, so a trailing comma does no harm.
    if (!part.empty()) {
      auto eq = part.find('=');
      if (eq == std::string_view::npos) {
        // The level words are tried first, so a target named "debug" cannot be given alone.
        if (auto level = parse_level(part)) {
          out.push_back({"", *level});
        } else if (valid_target(part)) {
          out.push_back({std::string(part), Level::Trace});  // a target alone means all of it
        } else {
          return std::nullopt;
        }
      } else {
        auto target = trim(part.substr(0, eq));
        auto level = parse_level(trim(part.substr(eq + 1)));
        if (!level || !valid_target(target)) return std::nullopt;
        out.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // Text with nothing but commas and blanks counts as no filter.
  if (out.empty()) return std::nullopt;
  return out;
}

Settings settings_from_environment() {
  Settings settings;
  settings.filter = {{"", Level::Info}};
  if (const char* value = std::getenv("ZIZO_LOG")) {
    // A value that does not parse leaves the default of Info in place.
    if (auto parsed = parse_filter(value)) settings.filter = std::move(*parsed);
  }
  const char* no_colour = std::getenv("NO_COLOR");
  settings.colour = no_colour == nullptr || *no_colour == '\0';
  return settings;
}

// The longest directive that is a prefix of the target decides, and a default counts only if none
// matches. With "warn,zizo_server=debug", Debug passes for "zizo_server::router" but not for
// "zizo_workstation". No match at all means disabled.
bool enabled(const std::vector<Directive>& filter, std::string_view target, Level level) {
  const Directive* best = nullptr;
  for (const auto& d : filter) {
    if (d.target.empty()) {
      if (!best) best = &d;
    } else if (target.starts_with(d.target) && (!best || best->target.size() <= d.target.size())) {
      best = &d;
    }
  }
  if (!best) return false;
  return best->level != Level::Off && level >= best->level;
}

bool enabled(std::string_view target, Level level) {
  auto& state = installed();
  std::shared_lock guard(state.lock);
  return enabled(state.filter, target, level);
}

void install(const Settings& settings) {
  auto& state = installed();
  // A log read through a pipe or kept in a file is searched as text: colours
  // are for a terminal.
  const bool terminal = ::isatty(::fileno(stdout)) == 1;
  auto mode = settings.colour && terminal ? spdlog::color_mode::always : spdlog::color_mode::never;
  auto sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(mode);
  auto logger = std::make_shared<spdlog::logger>("zizo", std::move(sink));
  // The time is set to UTC to match the literal Z, and the colour markers enclose the level alone.
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %v", spdlog::pattern_time_type::utc);
  // spdlog lets everything through, since the filter has its own levels per target; each message
  // is also flushed at once.
  logger->set_level(spdlog::level::trace);
  logger->flush_on(spdlog::level::trace);
  {
    // Filter and logger change under one lock, so no reader sees them half replaced.
    std::unique_lock guard(state.lock);
    state.filter = settings.filter;
    state.logger = logger;
  }
  spdlog::set_default_logger(std::move(logger));
}

void write(std::string_view target, Level level, std::string_view message) {
  auto& state = installed();
  std::shared_ptr<spdlog::logger> logger;
  {
    std::shared_lock guard(state.lock);
    // The copy keeps the logger alive if install replaces it meanwhile, and lets the output happen
    // outside the lock.
    logger = state.logger;
  }
  if (!logger) logger = spdlog::default_logger();
  // The message is an argument, not the format, so braces in it are printed as they are.
  logger->log(to_spdlog(level), "{}: {}", target, message);
}

void flush() {
  auto& state = installed();
  std::shared_ptr<spdlog::logger> logger;
  {
    std::shared_lock guard(state.lock);
    logger = state.logger;
  }
  if (!logger) logger = spdlog::default_logger();
  logger->flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace zizo::log
