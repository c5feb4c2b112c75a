/*
 * Writes an archive to a file through a 1 MiB buffer, and can rewrite bytes that were written
 * earlier. The sink owns its descriptor, and -1 marks one that is closed or moved from. Call close
 * to finish: only it flushes the last buffered bytes and reports whether they reached the disk.
 */
#include "zizo/api/data_export/zip_file_sink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace zizo::api::data_export {

namespace {

constexpr std::size_t kBufferSize = 1 << 20;

// Reads errno, so it has to run before another system call can change it.
std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::expected<FileZipSink, std::string> FileZipSink::create(const std::filesystem::path& path) {
  // An existing file is emptied; a new one is readable and writable by its owner only.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(system_error("cannot create the archive"));
  FileZipSink sink(fd);
  sink.buffer_.reserve(kBufferSize);
  return sink;
}

FileZipSink::FileZipSink(FileZipSink&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}

// Releases the descriptor without flushing, so bytes still in the buffer are dropped when close
// was not called.
FileZipSink::~FileZipSink() {
  if (fd_ >= 0) ::close(fd_);
}

// A write may take only part of the bytes, so the loop goes on with the rest, and it retries after
// a signal.
std::expected<void, std::string> FileZipSink::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error("cannot write the archive"));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> FileZipSink::flush() {
  auto done = write_all(buffer_);
  buffer_.clear();
  return done;
}

std::expected<void, std::string> FileZipSink::write(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(std::string("the archive is closed"));
  // With 600 KiB buffered, another 500 KiB would pass the 1024 KiB limit, so the buffer goes out
  // first.
  if (buffer_.size() + bytes.size() > kBufferSize) {
    if (auto done = flush(); !done) return done;
  }
  // Large pieces skip the buffer. Order holds because the check above has already emptied it.
  if (bytes.size() >= kBufferSize) return write_all(bytes);
  buffer_.append(bytes);
  return {};
}

std::expected<void, std::string> FileZipSink::write_at(std::uint64_t offset, std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(std::string("the archive is closed"));
  // The bytes to rewrite may still sit in the buffer.
  if (auto done = flush(); !done) return done;
  while (!bytes.empty()) {
    // pwrite leaves the file position alone, so later writes still go on at the end of the file.
    ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error("cannot write the archive"));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Closes the descriptor even when flushing or syncing failed, and returns the first error met.
std::expected<void, std::string> FileZipSink::close() {
  if (fd_ < 0) return std::unexpected(std::string("the archive is closed"));
  auto flushed = flush();
  bool synced = flushed && ::fsync(fd_) == 0;
  // The message is built before close runs, because close may overwrite errno.
  std::string sync_error = synced || !flushed ? std::string() : system_error("cannot flush the archive");
  bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (!flushed) return flushed;
  if (!synced) return std::unexpected(sync_error);
  if (!closed) return std::unexpected(system_error("cannot close the archive"));
  return {};
}

}  // namespace zizo::api::data_export
