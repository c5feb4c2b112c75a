/*
 * Starts other programs, either waited for with their output collected or detached so that they
 * can outlive this process, and hands files over to another account. Both ways of starting look
 * the program up and build its arguments and environment before forking. Both learn of a failed
 * start through a close-on-exec pipe: a successful exec closes it empty, while a failed step
 * leaves its errno there for the parent to turn into an error.
 */
#include "zizo/platform/process.hpp"

#include "environment_block.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zizo::platform {
namespace {

// Reads errno, so it has to be called before anything else can change it.
std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// The program's path: as given when it holds a "/", else the first executable
// file of that name in a folder of PATH.
std::optional<std::string> find_program(const std::string& name) {
  // A name with a slash is not checked here; if it cannot run, execve fails and its errno comes
  // back through the pipe.
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = folders.find(':');
    // An empty entry stands for the current folder: with PATH ":/usr/bin" the name "sh" is tried
    // as "./sh", then as "/usr/bin/sh". Without a colon left, substr takes the whole rest.
    std::string_view folder = folders.substr(0, colon);
    std::string candidate = std::string(folder.empty() ? "." : folder) + "/" + name;
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    folders.remove_prefix(colon + 1);
  }
}

}  // namespace

// An empty optional means that this process is not root and needs no switch of account; only root
// without a postgres account is an error.
std::expected<std::optional<Account>, std::string> database_account() {
  if (geteuid() != 0) return std::optional<Account>{};
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // getpwnam_r returns 0 even when the name is unknown and tells that only by a null result, hence
  // both tests.
  if (getpwnam_r("postgres", &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::unexpected("running as root needs the postgres account to run the database, and there is none");
  return std::optional<Account>{Account{found->pw_uid, found->pw_gid, "postgres"}};
}

// A program that ran gives an Outcome whatever its exit status; the error side is for one that
// could not be started. The child reports through err_pipe, and the parent drains the output
// before it reads that pipe and reaps the child.
std::expected<Outcome, std::string> run(const Command& command) {
  if (command.argv.empty()) return std::unexpected("no program to run");
  auto program = find_program(command.argv[0]);
  if (!program) return std::unexpected(command.argv[0] + ": not found");
  // These arrays are made before fork because the child must not allocate: another thread may have
  // held the allocator's lock at the moment of the fork, and in the child nobody would release it.
  std::vector<std::string> env_text = detail::merged_environment(command.env, command.unset);
  std::vector<std::string> argv_text = command.argv;
  std::vector<char*> argv = detail::c_strings(argv_text);
  std::vector<char*> envp = detail::c_strings(env_text);

  int out_pipe[2] = {-1, -1};
  int errors_pipe[2] = {-1, -1};
  bool apart = command.capture && command.separate_errors;
  if (command.capture && pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe"));
  if (apart && pipe2(errors_pipe, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe"));
  int err_pipe[2];  // reports an exec failure from the child
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe"));

  pid_t pid = fork();
  if (pid < 0) return std::unexpected(errno_text("fork"));
  if (pid == 0) {
    auto fail = [&](int code) {
      int e = errno;
      (void)!write(err_pipe[1], &e, sizeof e);
      _exit(code);
    };
    // Without capture the program keeps this process's own three streams. With it, dup2 makes
    // copies that are not close-on-exec, so they survive the exec while the original pipe ends do
    // not.
    if (command.capture) {
      int devnull = open("/dev/null", O_RDONLY);
      if (devnull >= 0) dup2(devnull, STDIN_FILENO);
      dup2(out_pipe[1], STDOUT_FILENO);
      dup2(apart ? errors_pipe[1] : out_pipe[1], STDERR_FILENO);
    }
    if (command.new_session) setsid();
    // The exit code given to fail is not what the caller sees: the parent finds the errno in the
    // pipe and returns its text instead.
    if (command.cwd && chdir(command.cwd->c_str()) != 0) fail(126);
    if (command.as) {
      // The order matters: once setuid has given up root, the process may no longer change its
      // groups, so the supplementary groups and the gid go first.
      if (setgroups(0, nullptr) != 0 || setgid(command.as->gid) != 0 || setuid(command.as->uid) != 0) fail(126);
    }
    // The program gets its three streams alone, not this process's listening
    // sockets and database connections (the serve process runs pg_dump).
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    execve(program->c_str(), argv.data(), envp.data());
    fail(127);
  }
  // The parent's copy of the write end must go, or the read below would never reach end of file
  // after a successful exec.
  close(err_pipe[1]);
  Outcome outcome;
  if (command.capture) {
    close(out_pipe[1]);
    if (apart) close(errors_pipe[1]);
    // Both pipes are drained together so that a child filling one never blocks.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {apart ? errors_pipe[0] : -1, POLLIN, 0}};
    // The output begins with output_head zero bytes, and what the program writes follows them:
    // with a head of 4 and the output "ab" the string is 6 bytes long.
    outcome.output.assign(command.output_head, '\0');
    std::string* sinks[2] = {&outcome.output, &outcome.errors};
    // Counts the pipes still open. A descriptor of -1 is skipped by poll, which serves both for
    // the unused second pipe and for one that has ended.
    int open_count = apart ? 2 : 1;
    char buf[8192];
    while (open_count > 0) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        // A hangup is read as well, since bytes may still wait in the pipe; only a read of 0 marks
        // its end.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open_count;
        }
      }
    }
  }
  int child_errno = 0;
  // Blocks until the exec succeeds, which gives 0 bytes, or the child reports a whole int.
  ssize_t got = read(err_pipe[0], &child_errno, sizeof child_errno);
  close(err_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A start that failed is returned only after waitpid, so that the child is reaped on this path
  // too.
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    return std::unexpected(command.argv[0] + ": " + std::strerror(child_errno));
  }
  // A death by signal is mapped as a shell does it: SIGKILL, number 9, gives 137.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

// Returns once the program has been started or has failed to start, without waiting for it to end.
// The exit status is not available to the caller.
std::expected<void, std::string> start_detached(const std::vector<std::string>& argv,
                                                const std::optional<std::filesystem::path>& cwd) {
  if (argv.empty()) return std::unexpected("no program to run");
  auto program = find_program(argv[0]);
  if (!program) return std::unexpected(argv[0] + ": not found");
  std::vector<std::string> env_text = detail::merged_environment({}, {});
  std::vector<std::string> argv_text = argv;
  std::vector<char*> args = detail::c_strings(argv_text);
  std::vector<char*> envp = detail::c_strings(env_text);
  int report[2];  // an exec failure of the grandchild; closed by a successful exec
  if (pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe"));

  // The child only starts the grandchild in a new session and ends, so the
  // program is adopted by init and this process never has to reap it.
  pid_t pid = fork();
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    return std::unexpected(errno_text("fork"));
  }
  if (pid == 0) {
    auto fail = [&] {
      int e = errno;
      (void)!write(report[1], &e, sizeof e);
      _exit(127);
    };
    // The grandchild is in the new session but does not lead it, so it cannot gain a controlling
    // terminal by opening one.
    setsid();
    pid_t grandchild = fork();
    if (grandchild < 0) fail();
    if (grandchild > 0) _exit(0);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, STDIN_FILENO);
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
    }
    // Nothing else this process holds (sockets, the database's connections)
    // goes along: the program may outlive it by hours and would keep them.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // The report pipe is still writable here, because close_range only marked the descriptors to
    // close at exec; a missing folder can thus be reported.
    if (cwd && chdir(cwd->c_str()) != 0) fail();
    execve(program->c_str(), args.data(), envp.data());
    fail();
  }
  close(report[1]);
  int status = 0;
  // Reaps the child in between, which ends as soon as it has forked.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  int child_errno = 0;
  ssize_t got = 0;
  // The grandchild holds the last write end, so this waits for its exec or its failure and not for
  // the program's end.
  while ((got = read(report[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof child_errno))
    return std::unexpected(argv[0] + ": " + std::strerror(child_errno));
  return {};
}

// Changes the owner of the path and, for a folder, of everything below it, stopping at the first
// failure; entries changed by then keep their new owner.
std::expected<void, std::string> give_to(const std::filesystem::path& path, const Account& account) {
  std::error_code ec;
  auto chown_one = [&](const std::filesystem::path& p) -> bool {
    // lchown changes a symbolic link itself, not the file it points to.
    return lchown(p.c_str(), account.uid, account.gid) == 0;
  };
  if (!chown_one(path)) return std::unexpected(errno_text(path.string()));
  if (std::filesystem::is_directory(path, ec)) {
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!chown_one(it->path())) return std::unexpected(errno_text(it->path().string()));
    }
  }
  if (ec) return std::unexpected(path.string() + ": " + ec.message());
  return {};
}

}  // namespace zizo::platform
