/*
 * Writes ZIP archives whose files are stored without compression. The writer sends each file's
 * local header and bytes to a sink as they come, while it collects the matching central directory
 * in memory; finishing the archive writes that directory and the end record after the last file. A
 * file goes in either whole with add, or in pieces with begin, append and end, and only one can be
 * open at a time. Offsets and size limits are kept by the layout object, which is asked before
 * bytes are written.
 */
#include "zizo/api/data_export/zip.hpp"

#include <zlib.h>

#include <algorithm>

namespace zizo::api::data_export {

namespace {

constexpr std::uint16_t kVersion = 20;
// Flag bit 11, which tells readers that file names are UTF-8.
constexpr std::uint16_t kUtf8Names = 0x0800;
constexpr std::uint16_t kStored = 0;

// ZIP fields are little-endian, so the low byte goes first: 0x0800 is written as 00 08.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// Values that the local header and the central header of one file must agree on. One size is
// enough because stored data has equal compressed and uncompressed sizes.
struct Entry {
  std::uint16_t time;
  std::uint16_t date;
  std::uint32_t crc;
  std::uint32_t size;
  std::uint16_t name_size;
};

// From the flags to the extra field's length, both headers hold the same fields.
void put_common_fields(std::string& out, const Entry& e) {
  put16(out, kUtf8Names);
  put16(out, kStored);
  put16(out, e.time);
  put16(out, e.date);
  put32(out, e.crc);
  put32(out, e.size);
  put32(out, e.size);
  put16(out, e.name_size);
  put16(out, 0);  // extra field
}

// Fixed 30-byte part of the header; the caller appends the name right after it.
std::string local_header(const Entry& e) {
  std::string h;
  h.reserve(kZipLocalHeaderSize);
  put32(h, 0x04034b50);
  put16(h, kVersion);
  put_common_fields(h, e);
  return h;
}

// CRC and both sizes sit together at offset 14 of the local header.
std::string crc_and_sizes(std::uint32_t crc, std::uint32_t size) {
  std::string h;
  put32(h, crc);
  put32(h, size);
  put32(h, size);
  return h;
}
// Signature 4, version 2, flags 2, method 2, time 2 and date 2 bytes come first, which makes 14.
// It must change if a field before the CRC does.
constexpr std::uint64_t kCrcOffset = 14;

// Writes the fixed 46 bytes of a directory entry; the name has to follow directly. header_offset
// is where the file's local header starts in the archive.
void central_header(std::string& out, const Entry& e, std::uint32_t header_offset) {
  put32(out, 0x02014b50);
  put16(out, kVersion);  // made by
  put16(out, kVersion);  // needed to extract
  put_common_fields(out, e);
  put16(out, 0);  // comment
  put16(out, 0);  // disk number
  put16(out, 0);  // internal attributes
  put32(out, 0);  // external attributes
  put32(out, header_offset);
}

std::string end_record(const ZipLayout::End& end) {
  std::string out;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The entry count appears twice, for this disk and for the whole archive, and they are equal
  // because the archive is a single disk.
  put16(out, end.entries);
  put16(out, end.entries);
  put32(out, end.central_size);
  put32(out, end.central_offset);
  put16(out, 0);
  return out;
}

std::unexpected<ZipError> misuse(const char* what) { return std::unexpected(ZipError{ZipFault::Misuse, what}); }

}  // namespace

// Pass the result for the earlier bytes as running to continue a checksum over the next piece.
std::uint32_t zip_crc32(std::string_view bytes, std::uint32_t running) {
  return static_cast<std::uint32_t>(
      crc32_z(running, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<z_size_t>(bytes.size())));
}

std::expected<void, std::string> StringZipSink::write(std::string_view bytes) {
  bytes_.append(bytes);
  return {};
}

// Overwrites bytes already written and never grows the archive. Patching 12 bytes at offset 14
// needs at least 26 bytes present.
std::expected<void, std::string> StringZipSink::write_at(std::uint64_t offset, std::string_view bytes) {
  // The offset is checked first so that the subtraction cannot wrap, and no sum is formed that
  // could overflow.
  if (offset > bytes_.size() || bytes.size() > bytes_.size() - offset) {
    return std::unexpected(std::string("rewrite past the end of the archive"));
  }
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
  return {};
}

ZipWriter::ZipWriter(ZipSink& sink, std::uint16_t dos_time, std::uint16_t dos_date)
    : sink_(sink), time_(dos_time), date_(dos_date) {}

// Once an error passes through here the archive is unusable: the public calls that write check
// failed_ first and then answer with misuse. Misuse itself does not set the flag, so a call made
// in the wrong state leaves the archive as it was.
std::expected<void, ZipError> ZipWriter::fail(ZipError error) {
  failed_ = true;
  return std::unexpected(std::move(error));
}

std::expected<void, ZipError> ZipWriter::put(std::string_view bytes) {
  if (auto written = sink_.write(bytes); !written) return fail({ZipFault::Io, written.error()});
  return {};
}

// Queues the directory entry for one file. It runs only after the file's header and bytes have
// reached the sink, and the queued entries keep the order of the files.
void ZipWriter::record(std::string_view name, std::uint32_t crc, std::uint32_t size, std::uint32_t header_offset) {
  central_header(central_, Entry{time_, date_, crc, size, static_cast<std::uint16_t>(name.size())}, header_offset);
  central_.append(name);
}

// Writes a file whose bytes are all at hand. Its CRC and size are known up front, so the header is
// final at once and the sink needs no rewrite.
std::expected<void, ZipError> ZipWriter::add(std::string_view name, std::string_view bytes) {
  if (failed_ || finished_ || open_) return misuse("the archive does not take a file now");
  auto offset = layout_.open_entry(name.size());
  if (!offset) return fail(offset.error());
  // Counting the entry before writing lets an oversized file fail before any of its bytes go out,
  // and makes the narrowing of the size below lossless.
  if (auto closed = layout_.close_entry(name.size(), bytes.size()); !closed) return fail(closed.error());

  auto size = static_cast<std::uint32_t>(bytes.size());
  auto crc = zip_crc32(bytes);
  std::string header = local_header(Entry{time_, date_, crc, size, static_cast<std::uint16_t>(name.size())});
  header.append(name);
  if (auto done = put(header); !done) return done;
  if (auto done = put(bytes); !done) return done;
  record(name, crc, size, *offset);
  return {};
}

// Starts a file whose size is not yet known. The header offset is kept in open_ because end has to
// go back to it.
std::expected<void, ZipError> ZipWriter::begin(std::string_view name) {
  if (failed_ || finished_ || open_) return misuse("the archive does not take a file now");
  auto offset = layout_.open_entry(name.size());
  if (!offset) return fail(offset.error());
  // CRC and sizes are filled in by `end`.
  std::string header = local_header(Entry{time_, date_, 0, 0, static_cast<std::uint16_t>(name.size())});
  header.append(name);
  if (auto done = put(header); !done) return done;
  open_name_.assign(name);
  open_ = Open{*offset, 0, 0};
  return {};
}

std::expected<void, ZipError> ZipWriter::append(std::string_view bytes) {
  if (failed_ || !open_) return misuse("no file is open in the archive");
  // The open size never passes the limit, so the sum cannot wrap.
  if (bytes.size() > kZipMax32 || open_->size + bytes.size() > kZipMax32) {
    return fail({ZipFault::TooLarge, "file larger than 4 GiB"});
  }
  // CRC and size grow together here; end writes both into the header, so each piece must pass
  // through this method once and in order.
  open_->crc = zip_crc32(bytes, open_->crc);
  open_->size += bytes.size();
  return put(bytes);
}

// Closes the open file: counts it in the layout, patches its local header, then queues its
// directory entry with the same values.
std::expected<void, ZipError> ZipWriter::end() {
  if (failed_ || !open_) return misuse("no file is open in the archive");
  // Copied out because the reset destroys the stored value that the rest of the method still
  // needs.
  Open entry = *open_;
  open_.reset();
  if (auto closed = layout_.close_entry(open_name_.size(), entry.size); !closed) return fail(closed.error());
  auto size = static_cast<std::uint32_t>(entry.size);
  auto header_offset = static_cast<std::uint32_t>(entry.header_offset);
  if (auto patched = sink_.write_at(entry.header_offset + kCrcOffset, crc_and_sizes(entry.crc, size)); !patched) {
    return fail({ZipFault::Io, patched.error()});
  }
  record(open_name_, entry.crc, size, header_offset);
  return {};
}

// Writes the directory and then the end record, and can succeed only once. The directory starts
// where the last file's data stops, which is the offset the layout reports, so nothing may be
// written between the two.
std::expected<void, ZipError> ZipWriter::finish() {
  if (failed_ || finished_ || open_) return misuse("the archive cannot be finished now");
  auto end = layout_.close_archive();
  if (!end) return fail(end.error());
  if (auto done = put(central_); !done) return done;
  if (auto done = put(end_record(*end)); !done) return done;
  finished_ = true;
  return {};
}

// Builds a whole archive in memory. Any failure gives nullopt and drops the error's detail; an
// empty list still gives a valid archive that holds just the end record.
std::optional<std::string> zip_stored(std::span<const ExportFile> files, std::uint16_t dos_time,
                                      std::uint16_t dos_date) {
  StringZipSink sink;
  ZipWriter writer(sink, dos_time, dos_date);
  for (const auto& file : files) {
    if (!writer.add(file.name, file.bytes)) return std::nullopt;
  }
  if (!writer.finish()) return std::nullopt;
  return std::move(sink.bytes());
}

}  // namespace zizo::api::data_export
