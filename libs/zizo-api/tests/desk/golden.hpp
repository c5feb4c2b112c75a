#pragma once
// Golden JSON of the desk's answer and reply records. Each family names its
// cases in a table, a value built here beside its name; golden/<family>.golden
// holds, a line a case, the name and the exact compact JSON the value must be
// written as ("queue_visit {...}"). Blank lines and lines starting with '#'
// are comments.

#include "zizo/api/json/write.hpp"

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace zizo::api::desk::golden {

struct Case {
  std::string name;
  std::function<std::string()> write;
};

template <class T>
std::function<std::string()> written(T value) {
  return [value = std::move(value)] { return json::to_json(value); };
}

using Family = std::map<std::string, std::function<std::string()>, std::less<>>;

// Family name -> its cases.
std::map<std::string, Family, std::less<>>& families();

// Registers a family's table; a name given twice fails the run.
struct Table {
  Table(std::string_view family, std::initializer_list<Case> cases);
};

}  // namespace zizo::api::desk::golden
