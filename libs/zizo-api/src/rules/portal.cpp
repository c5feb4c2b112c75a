/*
 * Builds a click-to-chat link that carries a sign-in message, and a short readable label for the
 * device behind a user agent string. The label comes from two ordered marker tables searched by
 * one shared helper, so a new browser or system is added as a table row, placed with care for the
 * rows it overlaps.
 */
#include "zizo/api/rules/portal.hpp"

#include <array>
#include <initializer_list>

#include "zizo/api/percent.hpp"
#include "zizo/api/rules/phone.hpp"
#include "zizo/api/unicode.hpp"

namespace zizo::api::rules {

namespace {

struct Marked {
  std::string_view name;
  std::initializer_list<std::string_view> markers;
};

// Row order decides when several rows match: Edge and Opera also say
// "chrome/", Android also says "linux", an iPhone also says "mac os x".
const std::array<Marked, 6> kBrowsers{{
    {"Samsung Internet", {"samsungbrowser"}},
    {"Opera", {"opr/", "opera"}},
    {"Edge", {"edg/", "edga/", "edgios/"}},
    {"Firefox", {"fxios", "firefox/"}},
    {"Chrome", {"crios", "chrome/"}},
    {"Safari", {"safari/"}},
}};

const std::array<Marked, 6> kSystems{{
    {"Android", {"android"}},
    {"iPhone", {"iphone", "ipad", "ipod"}},
    {"Windows", {"windows"}},
    {"Mac", {"mac os x", "macintosh"}},
    {"Chromebook", {"cros"}},
    {"Linux", {"linux"}},
}};

// Gives the name of the first row that has a marker anywhere in the agent, or an empty view.
// Markers must be lower case, because the agent is lowered before the search.
template <std::size_t N>
std::string_view first_marked(const std::array<Marked, N>& table, std::string_view agent) {
  for (const auto& row : table) {
    for (auto marker : row.markers) {
      if (agent.find(marker) != std::string_view::npos) return row.name;
    }
  }
  return {};
}

}  // namespace

std::string wa_signin_link(std::string_view wa_number, std::string_view code) {
  std::string message = "Sign me in to Ostrel: ";
  message += code;
  return std::string(kClickToChat) + "/" + digits_only(wa_number) + "?text=" + percent_encode(message, "-_.!~*'()");
}

// An agent with "edg/", "chrome/" and "windows" gives "Edge on Windows". A missing agent is read
// as empty text, matches no row and ends at the general wording.
std::string device_label(const std::optional<std::string>& user_agent) {
  auto agent = unicode::to_lower(user_agent.value_or(""));
  auto browser = first_marked(kBrowsers, agent);
  auto system = first_marked(kSystems, agent);
  if (!browser.empty() && !system.empty()) return std::string(browser) + " on " + std::string(system);
  if (!browser.empty()) return std::string(browser);
  if (!system.empty()) return std::string(system);
  return "a web browser";
}

}  // namespace zizo::api::rules
