#pragma once
// A long-lived child program that the caller owns: its output appended to a
// file, told to stop when its parent dies, killed when the handle is dropped.
// Its pidfd says when it ends; child_wait.hpp waits for that on Asio.

#include <sys/types.h>

#include <csignal>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zizo::platform {

// A file opened for appending (created when missing) whose descriptor a
// child's standard output and standard error share.
class AppendFile {
 public:
  static std::expected<AppendFile, std::string> open(const std::filesystem::path& path);
  AppendFile(AppendFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  AppendFile& operator=(AppendFile&& other) noexcept;
  ~AppendFile();
  int fd() const { return fd_; }

 private:
  explicit AppendFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

struct ChildSpec {
  std::vector<std::string> argv;                         // argv[0] is the program path
  std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing) the environment
  const AppendFile* output = nullptr;                    // stdout and stderr; nothing: inherited
  // Sent to the child when the thread that started it ends, which for the
  // runtime's threads is when the parent process ends.
  int parent_death_signal = SIGKILL;
};

class Child {
 public:
  // Starts the program; fails with "{program}: {reason}" when it cannot run.
  static std::expected<Child, std::string> spawn(const ChildSpec& spec);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child still running is killed and reaped.
  ~Child();

  pid_t pid() const { return pid_; }
  // Readable once the child has ended.
  int pidfd() const { return pidfd_; }

  // False once the child has been reaped, or when the signal cannot be sent.
  bool signal(int number);

  // The exit status (128 + signal when a signal ended it) once the child has
  // ended, reaping it; nothing while it runs. Never blocks.
  std::optional<int> try_wait();

 private:
  Child(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  void release();
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> status_;
};

}  // namespace zizo::platform
