#pragma once
// The offsets and limits of a ZIP archive without ZIP64, kept apart from the
// bytes so that the limits can be checked (and tested) on sizes alone.

#include <cstdint>
#include <expected>
#include <string>

namespace zizo::api::data_export {

enum class ZipFault {
  TooLarge,  // a limit of the format: no ZIP64 here
  Io,        // the sink refused the bytes
  Misuse,    // calls out of order (an entry left open, writing after finish)
};

struct ZipError {
  ZipFault fault = ZipFault::TooLarge;
  std::string detail;
};

inline constexpr std::uint64_t kZipMax32 = 0xFFFFFFFFu;
inline constexpr std::uint64_t kZipMax16 = 0xFFFFu;
inline constexpr std::uint64_t kZipLocalHeaderSize = 30;
inline constexpr std::uint64_t kZipCentralHeaderSize = 46;
inline constexpr std::uint64_t kZipEndRecordSize = 22;

class ZipLayout {
 public:
  // An entry whose local header starts at the current offset; gives that offset.
  std::expected<std::uint32_t, ZipError> open_entry(std::uint64_t name_size);
  // The entry's data is complete: moves the offset past it.
  std::expected<void, ZipError> close_entry(std::uint64_t name_size, std::uint64_t data_size);

  struct End {
    std::uint16_t entries = 0;
    std::uint32_t central_size = 0;
    std::uint32_t central_offset = 0;
  };
  // The figures of the end record, when the archive as a whole fits.
  std::expected<End, ZipError> close_archive() const;

  std::uint64_t offset() const { return offset_; }

 private:
  std::uint64_t offset_ = 0;
  std::uint64_t central_size_ = 0;
  std::uint64_t entries_ = 0;
};

}  // namespace zizo::api::data_export
