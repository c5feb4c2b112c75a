#pragma once
// ASCII white space around a text the update code compares or decodes.

#include <string_view>

namespace zizo::workstation::update {

inline std::string_view trim_blank(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  auto begin = text.find_first_not_of(kBlank);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kBlank) - begin + 1);
}

}  // namespace zizo::workstation::update
