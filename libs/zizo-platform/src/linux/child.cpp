#include "zizo/platform/child.hpp"

#include "environment_block.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zizo::platform {
namespace {

std::string errno_text(std::string_view what, int error) { return std::string(what) + ": " + std::strerror(error); }

int exit_status(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// In the forked child, before exec: only async-signal-safe calls. A failure is
// reported through `report` as errno, then the child ends.
[[noreturn]] void become(const ChildSpec& spec, pid_t parent, char** argv, char** envp, int report) {
  auto fail = [report] {
    int error = errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
  };
  // The runtime's threads may block signals or the parent may ignore them;
  // both would survive exec and keep the child from stopping when asked.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  for (int number = 1; number < NSIG; ++number) sigaction(number, &plain, nullptr);

  if (::prctl(PR_SET_PDEATHSIG, spec.parent_death_signal) != 0) fail();
  // The parent may have ended before the death signal was armed.
  if (::getppid() != parent) ::_exit(128 + spec.parent_death_signal);

  int nothing = ::open("/dev/null", O_RDONLY);
  if (nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0) fail();
  if (spec.output) {
    if (::dup2(spec.output->fd(), STDOUT_FILENO) < 0 || ::dup2(spec.output->fd(), STDERR_FILENO) < 0) fail();
  }
  // A child that outlives a restart of its parent must not keep the parent's
  // sockets and locks open: only the three standard streams survive exec.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(argv[0], argv, envp);
  fail();
  ::_exit(127);
}

}  // namespace

std::expected<AppendFile, std::string> AppendFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno_text(path.string(), errno));
  return AppendFile(fd);
}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<Child, std::string> Child::spawn(const ChildSpec& spec) {
  if (spec.argv.empty()) return std::unexpected("no program to run");
  std::vector<std::string> argv_text = spec.argv;
  std::vector<std::string> env_text = detail::merged_environment(spec.env, {});
  std::vector<char*> argv = detail::c_strings(argv_text);
  std::vector<char*> envp = detail::c_strings(env_text);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe", errno));
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(errno_text("fork", error));
  }
  if (pid == 0) become(spec, parent, argv.data(), envp.data(), report[1]);

  ::close(report[1]);
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    int ignored;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(errno_text(spec.argv[0], child_errno));
  }

  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    int error = errno;
    ::kill(pid, SIGKILL);
    int ignored;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(errno_text("pidfd_open", error));
  }
  ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  return Child(pid, pidfd);
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)), status_(other.status_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    status_ = other.status_;
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() {
  if (pid_ > 0 && !status_) {
    signal(SIGKILL);
    int ignored;
    while (::waitpid(pid_, &ignored, 0) < 0 && errno == EINTR) {
    }
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  pid_ = -1;
  pidfd_ = -1;
}

bool Child::signal(int number) {
  if (pid_ <= 0 || status_) return false;
  // Through the pidfd, so a number reused by another process is never hit.
  return ::syscall(SYS_pidfd_send_signal, pidfd_, number, nullptr, 0) == 0;
}

std::optional<int> Child::try_wait() {
  if (status_ || pid_ <= 0) return status_;
  int wait_status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &wait_status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == pid_) {
    status_ = exit_status(wait_status);
  } else if (got < 0) {
    status_ = -1;  // reaped elsewhere (SIGCHLD ignored): it has ended all the same
  }
  return status_;
}

}  // namespace zizo::platform
