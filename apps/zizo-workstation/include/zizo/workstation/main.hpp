#pragma once
// The program's entry: logging, the mode named by the first word, and the
// error tail that reports a failed mode where the user and support can see it.

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace zizo::server {
class Runtime;
}

namespace zizo::workstation::main {

// The body of the `open` mode. Only the program links the window toolkit, so
// it sets this before main(); without it the mode is refused.
using OpenWindow = std::expected<void, std::string> (*)(server::Runtime&);
void set_open_window(OpenWindow open);

// The process entry; returns the exit status.
int main(int argc, char** argv);

// The body after the runtime is up: logging, mode word, data folder, dispatch, error tail.
int run(std::span<const std::string> args);

// Decrypts `open-backup <backup file> <out file>`; args are the whole command line.
std::expected<void, std::string> open_backup(std::span<const std::string> args);

// Standard error, the supervisor log, the start status (serve), the notice (all
// but open) and the message box (open).
void report_failure(std::string_view mode, std::string_view failure);

// What a user is told about a failed serve start, picked by key words.
std::string_view user_text(std::string_view failure);

}  // namespace zizo::workstation::main
