#pragma once
// Running helper programs (initdb, pg_ctl, pg_dump, ...) and waiting for them.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zizo::platform {

// A system account to drop to; PostgreSQL refuses to run as root.
struct Account {
  uid_t uid;
  gid_t gid;
  std::string name;
};

// The account that database programs run as: nothing when the process is not
// root; the "postgres" account when it is (an error text when that is missing).
std::expected<std::optional<Account>, std::string> database_account();

struct Command {
  std::vector<std::string> argv;                         // argv[0] is the program path
  std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing) the environment
  std::vector<std::string> unset;                        // removed from the environment
  std::optional<std::filesystem::path> cwd;
  std::optional<Account> as;     // drop to this account in the child
  bool new_session = false;      // setsid: a terminal's Ctrl+C no longer reaches it
  bool capture = true;           // collect stdout and stderr
  bool separate_errors = false;  // stderr into Outcome::errors instead of output
  std::size_t output_head = 0;   // zero bytes the captured output starts with, room for a header filled in place
};

struct Outcome {
  int status = -1;     // the exit status, or 128 + signal
  std::string output;  // stdout (and stderr unless kept apart), when captured
  std::string errors;  // stderr, when kept apart
  bool ok() const { return status == 0; }
};

// Runs the command to its end; a program named without "/" is looked up on
// PATH. Fails only when it could not be started.
std::expected<Outcome, std::string> run(const Command& command);

// Starts a program in a session of its own and does not wait for it (it is
// no child of this process, so it never lingers unreaped); its standard
// streams are /dev/null. A program named without "/" is looked up on PATH.
// It runs in `cwd` when one is given. Fails only when it could not be started.
std::expected<void, std::string> start_detached(const std::vector<std::string>& argv,
                                                const std::optional<std::filesystem::path>& cwd = std::nullopt);

// Gives a file or folder tree to an account (chown -R).
std::expected<void, std::string> give_to(const std::filesystem::path& path, const Account& account);

}  // namespace zizo::platform
