/*
 * Tracks where the next file starts and how large the central directory grows, and refuses what
 * plain ZIP's 16-bit and 32-bit fields cannot hold.
 */
#include "zizo/api/data_export/zip_layout.hpp"

namespace zizo::api::data_export {

namespace {

std::unexpected<ZipError> too_large(const char* what) { return std::unexpected(ZipError{ZipFault::TooLarge, what}); }

}  // namespace

std::expected<std::uint32_t, ZipError> ZipLayout::open_entry(std::uint64_t name_size) {
  if (name_size > kZipMax16) return too_large("file name longer than 65535 bytes");
  if (offset_ > kZipMax32) return too_large("archive past 4 GiB");
  return static_cast<std::uint32_t>(offset_);
}

// A 5-byte name with 10 data bytes moves the offset by 30 + 5 + 10 = 45 and the directory by 46 +
// 5 = 51. The last file may push the offset past the limit; the next open_entry or close_archive
// reports that.
std::expected<void, ZipError> ZipLayout::close_entry(std::uint64_t name_size, std::uint64_t data_size) {
  if (data_size > kZipMax32) return too_large("file larger than 4 GiB");
  // Sizes are below 2^33 each, so the sums cannot wrap.
  offset_ += kZipLocalHeaderSize + name_size + data_size;
  central_size_ += kZipCentralHeaderSize + name_size;
  ++entries_;
  return {};
}

std::expected<ZipLayout::End, ZipError> ZipLayout::close_archive() const {
  if (offset_ > kZipMax32) return too_large("archive past 4 GiB");
  if (central_size_ > kZipMax32) return too_large("central directory past 4 GiB");
  if (entries_ > kZipMax16) return too_large("more than 65535 files");
  return End{static_cast<std::uint16_t>(entries_), static_cast<std::uint32_t>(central_size_),
             static_cast<std::uint32_t>(offset_)};
}

}  // namespace zizo::api::data_export
