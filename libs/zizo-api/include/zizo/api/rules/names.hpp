#pragma once
// Names as people type them, tidied for display, and full names put together.

#include <optional>
#include <string>
#include <string_view>

namespace zizo::api::rules {

// Single-spaced and trimmed; a name typed all in capitals is lowered first;
// then each word without capitals gets a capital first letter and a capital
// after "-", "'", "." and "’" ("mary-jane o'neil" -> "Mary-Jane O'Neil"), while
// a word with a capital in it stays as typed ("McDonald").
std::string tidy_name(std::string_view typed);
// A stored name tidied, or none when there is none or nothing is left of it.
std::optional<std::string> tidy_name_or_none(const std::optional<std::string>& stored);

// The present parts in the order title, first, middle, surname, joined by
// single spaces; a present empty part still takes its place.
std::string full_name_text(const std::optional<std::string>& title, const std::optional<std::string>& first_name,
                           const std::optional<std::string>& middle_name, const std::optional<std::string>& surname);
inline std::string settings_list(const std::optional<std::string>& title, const std::optional<std::string>& first_name,
                                 const std::optional<std::string>& middle_name,
                                 const std::optional<std::string>& surname) {
  return full_name_text(title, first_name, middle_name, surname);
}

// The non-empty parts, unchanged, joined by single spaces.
std::string join_name_parts(std::string_view first, std::string_view second, std::string_view third,
                            std::string_view fourth);

}  // namespace zizo::api::rules
