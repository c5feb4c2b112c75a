/*
 * Tests the log filter from tables of cases: how its text is parsed, which directive decides for a
 * target and level, and how the settings follow the environment. The expected filters are compared
 * as whole lists, so the order of the directives counts too.
 */
#include "zizo/platform/log.hpp"

#include <gtest/gtest.h>

namespace zizo::log {
namespace {

// No filter means that the text must be refused.
struct FilterCase {
  std::string_view text;
  std::optional<std::vector<Directive>> filter;
};

// Covers upper case, blanks around words, a trailing comma and a target alone, which stands for
// Trace.
const FilterCase kFilters[] = {
    {"info", std::vector<Directive>{{"", Level::Info}}},
    {"WARN", std::vector<Directive>{{"", Level::Warn}}},
    {"warn,zizo_workstation::db=debug", std::vector<Directive>{{"", Level::Warn}, {"zizo_workstation::db", Level::Debug}}},
    {" error , zizo_server=trace,", std::vector<Directive>{{"", Level::Error}, {"zizo_server", Level::Trace}}},
    {"zizo_server", std::vector<Directive>{{"zizo_server", Level::Trace}}},
    {"off", std::vector<Directive>{{"", Level::Off}}},
    // One directive that does not parse spoils the whole list.
    {"warn,zizo_server=loud", std::nullopt},
    {"warn,=debug", std::nullopt},
    {"warn,zizo server=debug", std::nullopt},
    {"", std::nullopt},
};

TEST(LogFilter, ParsesDirectivesOrRefusesTheWholeList) {
  for (const auto& c : kFilters) EXPECT_EQ(parse_filter(c.text), c.filter) << c.text;
}

struct EnabledCase {
  std::string_view filter;
  std::string_view target;
  Level level;
  bool enabled;
};

// Each row gives a filter, then the target and level asked about. A target that no directive
// covers is off even for Error, and a specific directive can open or close what the default says.
const EnabledCase kEnabled[] = {
    {"info", "zizo_workstation::db", Level::Info, true},
    {"info", "zizo_workstation::db", Level::Debug, false},
    {"warn,zizo_workstation::db=debug", "zizo_workstation::db", Level::Debug, true},
    {"warn,zizo_workstation::db=debug", "zizo_workstation::startup", Level::Info, false},
    {"warn,zizo_workstation::db=debug", "zizo_workstation::startup", Level::Warn, true},
    // The longest matching prefix decides, in whatever order the directives come.
    {"zizo_workstation::db=error,zizo_workstation=debug", "zizo_workstation::db", Level::Info, false},
    {"zizo_workstation=debug,zizo_workstation::db=error", "zizo_workstation::db", Level::Info, false},
    {"zizo_workstation=debug", "zizo_server::router", Level::Error, false},
    {"off,zizo_server=info", "zizo_server::router", Level::Info, true},
    {"info,zizo_server=off", "zizo_server::router", Level::Error, false},
};

TEST(LogFilter, TheMostSpecificTargetDecides) {
  for (const auto& c : kEnabled) {
    auto filter = parse_filter(c.filter);
    // A filter that does not parse must stop the test here, before it is dereferenced.
    ASSERT_TRUE(filter) << c.filter;
    EXPECT_EQ(enabled(*filter, c.target, c.level), c.enabled) << c.filter << " / " << c.target;
  }
}

// Changes the variables of the whole test process, so they are removed at the end.
TEST(LogSettings, ReadTheEnvironment) {
  struct Case {
    const char* zizo_log;
    const char* no_color;
    std::vector<Directive> filter;
    bool colour;
  };
  // A null pointer means unset, which differs from an empty value. The last row has a level that
  // does not parse, so the default filter of Info is expected, and a NO_COLOR that turns colour
  // off.
  const Case cases[] = {
      {nullptr, nullptr, {{"", Level::Info}}, true},
      {"debug", "", {{"", Level::Debug}}, true},  // an empty NO_COLOR keeps colour on
      {"bogus=level", "1", {{"", Level::Info}}, false},
  };
  for (const auto& c : cases) {
    // Each variable is set or removed for every case, so nothing carries over from the row before.
    c.zizo_log ? setenv("ZIZO_LOG", c.zizo_log, 1) : unsetenv("ZIZO_LOG");
    c.no_color ? setenv("NO_COLOR", c.no_color, 1) : unsetenv("NO_COLOR");
    auto s = settings_from_environment();
    EXPECT_EQ(s.filter, c.filter) << (c.zizo_log ? c.zizo_log : "(unset)");
    EXPECT_EQ(s.colour, c.colour);
  }
  unsetenv("ZIZO_LOG");
  unsetenv("NO_COLOR");
}

}  // namespace
}  // namespace zizo::log
