#pragma once
// A text in capitals, for the inputs that must be taken whatever their case.

#include <cctype>
#include <string>

namespace zizo::server::desk::test_support {

inline std::string upper_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace zizo::server::desk::test_support
