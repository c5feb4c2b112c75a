#pragma once
// ZIP archives of stored (uncompressed) files, as the data export hands them
// out: UTF-8 names, one time and date for every file, no ZIP64. Archives are
// built in memory (`zip_stored`) or streamed to a sink entry by entry
// (`ZipWriter`), so a large export never has to fit in memory.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zizo/api/data_export/zip_layout.hpp"

namespace zizo::api::data_export {

struct ExportFile {
  std::string name;
  std::string bytes;
};

// The archive of the files in order, or nothing when it would break a limit
// of the format (a file or the archive past 4 GiB, a name past 64 KiB, more
// than 65535 files).
std::optional<std::string> zip_stored(std::span<const ExportFile> files, std::uint16_t dos_time,
                                      std::uint16_t dos_date);

// The standard CRC-32 of ZIP; 0 for no bytes.
std::uint32_t zip_crc32(std::string_view bytes, std::uint32_t running = 0);

// Where a streamed archive goes. `write_at` rewrites bytes already written,
// which the writer needs to fill in a streamed entry's CRC and sizes.
class ZipSink {
 public:
  virtual ~ZipSink() = default;
  virtual std::expected<void, std::string> write(std::string_view bytes) = 0;
  virtual std::expected<void, std::string> write_at(std::uint64_t offset, std::string_view bytes) = 0;
};

// A sink that keeps the archive in a string.
class StringZipSink final : public ZipSink {
 public:
  std::expected<void, std::string> write(std::string_view bytes) override;
  std::expected<void, std::string> write_at(std::uint64_t offset, std::string_view bytes) override;
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

// Writes an archive entry by entry. Either `add` a whole file, or `begin` an
// entry, `append` its bytes in pieces and `end` it. `finish` writes the
// central directory. After any failure the writer refuses everything else.
class ZipWriter {
 public:
  ZipWriter(ZipSink& sink, std::uint16_t dos_time, std::uint16_t dos_date);

  std::expected<void, ZipError> add(std::string_view name, std::string_view bytes);

  std::expected<void, ZipError> begin(std::string_view name);
  std::expected<void, ZipError> append(std::string_view bytes);
  std::expected<void, ZipError> end();

  std::expected<void, ZipError> finish();

 private:
  struct Open {
    std::uint64_t header_offset = 0;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
  };

  std::expected<void, ZipError> put(std::string_view bytes);
  std::expected<void, ZipError> fail(ZipError error);
  void record(std::string_view name, std::uint32_t crc, std::uint32_t size, std::uint32_t header_offset);

  ZipSink& sink_;
  std::uint16_t time_;
  std::uint16_t date_;
  ZipLayout layout_;
  std::string central_;
  std::string open_name_;
  std::optional<Open> open_;
  bool failed_ = false;
  bool finished_ = false;
};

}  // namespace zizo::api::data_export
