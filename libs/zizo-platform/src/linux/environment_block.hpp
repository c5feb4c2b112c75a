#pragma once
// The environment a child program starts with: this process's own, with
// variables removed and added. Built before fork, since the child may only
// make async-signal-safe calls.

#include <string>
#include <utility>
#include <vector>

namespace zizo::platform::detail {

std::vector<std::string> merged_environment(const std::vector<std::pair<std::string, std::string>>& extra,
                                            const std::vector<std::string>& unset);

// Pointers into `texts`, ending with nullptr, as execve takes them.
std::vector<char*> c_strings(std::vector<std::string>& texts);

}  // namespace zizo::platform::detail
