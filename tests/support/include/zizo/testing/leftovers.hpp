#pragma once
// What a test program leaves behind when it is ended before it tidies up
// (CTest's timeout kills it and every process it started, by walking the
// processes' parents): its folders, and the database servers working in them,
// which pg_ctl started detached and so outlive that kill. One watcher per
// program, started apart from the program's processes so the kill spares it,
// stops those servers at once and removes the folders when the program is gone,
// however it ends. A folder the program already removed is passed over.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>

namespace zizo::testing {

namespace leftovers_detail {

// Reads one folder a line until the program is gone (its end of the socket
// closed), then quits every database server whose postmaster.pid lies in one
// of them, checked by the folder it works in (a stale file's number may
// belong to another process by now), and removes the folders.
constexpr const char* kWatcher = R"sh(
folders=""
while IFS= read -r folder; do folders="$folders
$folder"; done
quit() {
  pid=$(head -n1 "$1/postmaster.pid" 2>/dev/null)
  [ -n "$pid" ] && [ "$(readlink "/proc/$pid/cwd")" = "$1" ] || return 0
  kill -QUIT "$pid" 2>/dev/null
  i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done
}
printf '%s\n' "$folders" | while IFS= read -r folder; do
  [ -n "$folder" ] && [ -d "$folder" ] || continue
  find "$folder" -maxdepth 6 -name postmaster.pid 2>/dev/null | while IFS= read -r file; do quit "$(dirname "$file")"; done
  rm -rf "$folder"
done
)sh";

// The write end of the watcher's socket, started at the first folder; -1 where
// no watcher could start (the folders are then removed as before, by their owners).
inline int watcher_socket() {
  static int socket_end = [] {
    // A socket rather than a pipe: a line sent to a watcher that died is
    // refused with an error, not with SIGPIPE ending the program.
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
    pid_t child = ::fork();
    if (child == 0) {
      // A grandchild, whose parent ends at once: it is nobody's child in this
      // program's tree of processes by the time anyone walks it.
      ::setsid();
      if (::fork() != 0) ::_exit(0);
      ::dup2(fds[0], STDIN_FILENO);
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, STDOUT_FILENO);
      ::dup2(devnull, STDERR_FILENO);
      ::execl("/bin/sh", "sh", "-c", kWatcher, "zizo-test-leftovers", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[0]);
    if (child < 0) {
      ::close(fds[1]);
      return -1;
    }
    ::waitpid(child, nullptr, 0);
    return fds[1];
  }();
  return socket_end;
}

}  // namespace leftovers_detail

// Has `folder` removed, with any database server working inside it stopped
// first, once this program is gone.
inline void remove_when_gone(const std::filesystem::path& folder) {
  static std::mutex guard;
  std::lock_guard lock(guard);
  int socket_end = leftovers_detail::watcher_socket();
  if (socket_end < 0) return;
  std::string line = folder.string() + "\n";
  // A watcher that died takes nothing, and the folder's owner still removes it.
  [[maybe_unused]] auto sent = ::send(socket_end, line.data(), line.size(), MSG_NOSIGNAL);
}

}  // namespace zizo::testing
