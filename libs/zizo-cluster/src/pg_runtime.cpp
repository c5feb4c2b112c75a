/*
 * Finds the folders below a root that hold a PostgreSQL program. One bounded search serves both
 * the yes-or-no question and the count that start_database checks after unpacking. A missing root
 * gives an empty result, not an error.
 */
#include "zizo/cluster/pg_runtime.hpp"

#include <array>
#include <string_view>
#include <system_error>
#include <utility>

namespace zizo::cluster::pg_runtime {
namespace {

constexpr std::array<std::string_view, 3> kProgramNames{"initdb", "pg_ctl", "postgres"};
constexpr int kDeepest = 3;

bool holds_a_program(const std::filesystem::path& folder) {
  std::error_code ec;
  for (auto name : kProgramNames) {
    if (std::filesystem::exists(folder / name, ec)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::filesystem::path> database_program_dirs(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> found;
  std::vector<std::pair<std::filesystem::path, int>> stack{{root, 0}};
  while (!stack.empty()) {
    // The pair is moved into a local before the pop, because emplace_back below may reallocate the
    // stack.
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    if (holds_a_program(folder)) found.push_back(folder);
    // The root has depth 0, so root/a/b/c is still examined but its subfolders are not. This also
    // bounds a loop of directory links, which is_directory follows.
    if (depth >= kDeepest) continue;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code kind;
      if (it->is_directory(kind)) stack.emplace_back(it->path(), depth + 1);
    }
  }
  return found;
}

bool database_program_present(const std::filesystem::path& root) { return !database_program_dirs(root).empty(); }

std::size_t place_cpp_runtime(const std::filesystem::path& root) {
  // The Linux builds of the database programs link the system's C++ runtime;
  // nothing needs to be written beside them.
  return database_program_dirs(root).size();
}

}  // namespace zizo::cluster::pg_runtime
