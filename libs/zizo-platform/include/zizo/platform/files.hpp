#pragma once
// Whole-file reads and writes. Files the program keeps are replaced by writing
// a temporary file beside them and renaming it, so a reader never meets half.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zizo::platform {

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Writes bytes to `temporary`, flushes them to disk and renames it over `path`;
// a failed write leaves the old file as it was and no temporary behind.
// `mode` is the permission of the new file (0600 for secrets).
std::expected<void, std::error_code> replace_file(const std::filesystem::path& path,
                                                  const std::filesystem::path& temporary, std::string_view bytes,
                                                  unsigned mode = 0644);

// The same, with a temporary name of its own beside `path`.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                                  unsigned mode = 0644);

// Appends bytes, creating the file when missing.
std::expected<void, std::error_code> append_file(const std::filesystem::path& path, std::string_view bytes);

// The system's error text of an error code, as users read it ("No such file or directory").
std::string error_text(const std::error_code& error);

// "{path}: {error text}", how a file's failure is told.
std::string path_error(const std::filesystem::path& path, const std::error_code& error);

}  // namespace zizo::platform
