#pragma once
// An exclusive lock on a file, held for as long as the object lives: one
// process per data folder (serve.lock, supervisor.lock). The descriptor is
// close-on-exec, so a child program never inherits the lock and outlives it.

#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

namespace zizo::platform {

class FileLock {
 public:
  // Takes the lock without waiting, creating the file when missing. Nothing
  // when another process (or another FileLock of this one) holds it.
  static std::expected<std::optional<FileLock>, std::error_code> try_lock(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace zizo::platform
