#pragma once
// A ZIP sink over a file, buffered so that an export of many small rows costs
// few system calls.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "zizo/api/data_export/zip.hpp"

namespace zizo::api::data_export {

class FileZipSink final : public ZipSink {
 public:
  // Creates (or empties) the file, readable by its owner only: the export
  // holds patients' records.
  static std::expected<FileZipSink, std::string> create(const std::filesystem::path& path);

  FileZipSink(FileZipSink&& other) noexcept;
  FileZipSink& operator=(FileZipSink&&) = delete;
  ~FileZipSink() override;

  std::expected<void, std::string> write(std::string_view bytes) override;
  std::expected<void, std::string> write_at(std::uint64_t offset, std::string_view bytes) override;

  // Writes out the buffer and flushes the file to disk, then closes it.
  std::expected<void, std::string> close();

 private:
  explicit FileZipSink(int fd) : fd_(fd) {}
  std::expected<void, std::string> write_all(std::string_view bytes);
  std::expected<void, std::string> flush();

  int fd_ = -1;
  std::string buffer_;
};

}  // namespace zizo::api::data_export
