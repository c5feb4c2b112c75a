#pragma once
// Where the database programs were unpacked, and the runtime libraries that
// must lie beside them. Linux programs need no libraries placed, so placing
// only finds the folders.

#include <cstddef>
#include <filesystem>
#include <vector>

namespace zizo::cluster::pg_runtime {

// Folders at or below `root` (at most three levels down) holding initdb,
// pg_ctl or postgres, in the order found.
std::vector<std::filesystem::path> database_program_dirs(const std::filesystem::path& root);

// Whether the database programs were unpacked under `root`.
bool database_program_present(const std::filesystem::path& root);

// Places the runtime libraries beside every database program folder under
// `root` and returns how many folders there are (0: nothing unpacked).
std::size_t place_cpp_runtime(const std::filesystem::path& root);

}  // namespace zizo::cluster::pg_runtime
