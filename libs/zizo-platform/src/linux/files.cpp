#include "zizo/platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace zizo::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto e = last_error();
      ::close(fd);
      return std::unexpected(e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& path,
                                                  const std::filesystem::path& temporary, std::string_view bytes,
                                                  unsigned mode) {
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(last_error());
  // An existing temporary keeps its old mode; secrets must not stay readable.
  if (::fchmod(fd, mode) != 0 || !write_all(fd, bytes) || ::fsync(fd) != 0) {
    auto e = last_error();
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(e);
  }
  if (::close(fd) != 0) {
    auto e = last_error();
    ::unlink(temporary.c_str());
    return std::unexpected(e);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    auto e = last_error();
    ::unlink(temporary.c_str());
    return std::unexpected(e);
  }
  // The rename itself survives a power cut only once the folder is flushed.
  auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                                  unsigned mode) {
  static std::atomic<unsigned> counter{0};
  auto temporary = path;
  temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  return replace_file(path, temporary, bytes, mode);
}

std::expected<void, std::error_code> append_file(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(last_error());
  bool ok = write_all(fd, bytes);
  auto e = last_error();
  ::close(fd);
  if (!ok) return std::unexpected(e);
  return {};
}

std::string error_text(const std::error_code& error) { return error.message(); }

std::string path_error(const std::filesystem::path& path, const std::error_code& error) {
  return path.string() + ": " + error_text(error);
}

}  // namespace zizo::platform
