#pragma once
// A private temporary folder (0700, its files 0600) for what is too large to
// hold in memory; it and everything in it go when the last owner lets go.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace zizo::server::desk::records {

class SpoolFolder {
 public:
  static std::expected<std::shared_ptr<const SpoolFolder>, std::string> create();
  ~SpoolFolder();
  SpoolFolder(const SpoolFolder&) = delete;
  SpoolFolder& operator=(const SpoolFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit SpoolFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace zizo::server::desk::records
