#pragma once
// The process-wide logger: one line per event on standard output, filtered by
// module target ("zizo_workstation::db") with the ZIZO_LOG directives, its
// level coloured only on a terminal.

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::log {

enum class Level { Trace, Debug, Info, Warn, Error, Off };

struct Directive {
  std::string target;  // empty: the default for every target
  Level level;
  friend bool operator==(const Directive&, const Directive&) = default;
};

// A comma-separated list of "level" or "target=level"; nothing when any part
// does not parse, so the caller falls back to "info" as a whole.
std::optional<std::vector<Directive>> parse_filter(std::string_view text);

// The filter and colour choice of the process environment (ZIZO_LOG, NO_COLOR).
struct Settings {
  std::vector<Directive> filter;
  bool colour = true;  // used only where standard output is a terminal
};
Settings settings_from_environment();

// Installs the process-wide logger; the library logs of spdlog land here too.
void install(const Settings& settings);

// Whether an event of this target and level passes the installed filter: the
// longest matching target prefix decides, else the bare level, else off.
bool enabled(std::string_view target, Level level);
bool enabled(const std::vector<Directive>& filter, std::string_view target, Level level);

void write(std::string_view target, Level level, std::string_view message);

// Pushes out whatever the logger and standard streams still hold, for a
// process about to end without unwinding.
void flush();

template <class... Args>
void event(std::string_view target, Level level, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(target, level)) write(target, level, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(target, Level::Debug, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(target, Level::Info, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(target, Level::Warn, format, std::forward<Args>(args)...);
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  event(target, Level::Error, format, std::forward<Args>(args)...);
}

}  // namespace zizo::log
