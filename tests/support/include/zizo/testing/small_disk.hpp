#pragma once
// A small file system of the test's own (a tmpfs mounted on a scratch folder,
// unmounted after it), to fill as a clinic's disk fills. Mounting needs
// root: a program that uses it adds `can_mount` to its needs
// (program_needs.hpp), so that without root it says so before its first test.

#include "zizo/testing/scratch.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <string>

namespace zizo::testing {

class SmallDisk {
 public:
  // `mebibytes` in all, its root folder open to every account (the database's among them).
  explicit SmallDisk(std::uint64_t mebibytes) {
    auto options = "size=" + std::to_string(mebibytes) + "m,mode=0755";
    if (::mount("zizo-small-disk", folder_.path().c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      ADD_FAILURE() << "mount tmpfs on " << folder_.path() << ": " << std::strerror(errno);
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::filesystem::path& path() const { return folder_.path(); }

  std::uint64_t free_bytes() const {
    struct statvfs room {};
    if (::statvfs(path().c_str(), &room) != 0) return 0;
    return static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize;
  }

  // Takes all of its room but `left` bytes, in a file of its own.
  void fill(std::uint64_t left = 0) {
    auto free = free_bytes();
    if (free <= left) return;
    int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    struct stat info {};
    ::fstat(fd, &info);
    auto taken = static_cast<off_t>(free - left);
    EXPECT_EQ(::posix_fallocate(fd, info.st_size, taken), 0);
    ::close(fd);
  }
  // Gives back all the room `fill` took.
  void free_all() {
    std::error_code ignored;
    std::filesystem::remove(filler(), ignored);
  }

  // Whether this process may mount one: root, and a kernel that lets it.
  static std::expected<void, std::string> can_mount() {
    if (::geteuid() != 0) return std::unexpected("mounting a small file system to fill needs root");
    TempDir probe("zizo-small-disk-probe");
    if (::mount("zizo-small-disk", probe.path().c_str(), "tmpfs", 0, "size=1m") != 0)
      return std::unexpected(std::string("mounting a tmpfs failed: ") + std::strerror(errno));
    ::umount2(probe.path().c_str(), MNT_DETACH);
    return {};
  }

 private:
  std::filesystem::path filler() const { return path() / "filler"; }

  TempDir folder_{"zizo-small-disk", 0755};
  bool mounted_ = false;
};

}  // namespace zizo::testing
