// Making, listing and pruning backups, and the loop that keeps one a day.

#include "zizo/api/unicode.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/platform/process.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/workstation/backup.hpp"
#include "zizo/workstation/startup.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sodium.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>

namespace zizo::workstation::backup {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLog = "zizo_workstation::backup";

// The dump's messages as one line: invalid UTF-8 replaced, white space trimmed.
std::string dump_errors(std::string_view errors) {
  // A decoded 0xFFFD can mean a bad byte or a replacement character that was already in the text;
  // only the second starts with EF BF BD, and it is copied through as it stands.
  std::string text;
  for (std::size_t at = 0; at < errors.size();) {
    auto point = api::unicode::decode_at(errors, at);
    if (point.value == 0xFFFD && !errors.substr(at).starts_with("\xEF\xBF\xBD"))
      text.append("\xEF\xBF\xBD");
    else
      text.append(errors.substr(at, point.bytes));
    at += point.bytes;
  }
  return std::string(api::unicode::trim(text));
}

// The superuser's password for pg_dump alone: a 0600 file removed after the
// run, never the environment other processes can read.
class PasswordFile {
 public:
  explicit PasswordFile(fs::path path) : path_(std::move(path)) {}
  ~PasswordFile() {
    // A destructor has nobody to report to. A file that stays behind still carries
    // kPasswordFilePrefix, by which remove_password_files finds it.
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  // A copy would remove the file when it went away, perhaps while pg_dump still needs it.
  PasswordFile(const PasswordFile&) = delete;
  PasswordFile& operator=(const PasswordFile&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A colon separates the fields of a pgpass line and a backslash escapes, so both get a backslash
// in front: a:b\c becomes a\:b\\c.
std::string pgpass_field(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The dump, read from the pipe after kHeadBytes of room for the file's head.
constexpr std::string_view kPasswordFilePrefix = ".pgpass-";

std::expected<std::string, std::string> dump(const BackupSettings& settings, const fs::path& folder) {
  unsigned char tag[8];
  randombytes_buf(tag, sizeof tag);
  // Built before the file is written, so the file is removed on every return below, a failed write
  // included.
  PasswordFile password(folder / fmt::format("{}{:02x}", kPasswordFilePrefix, fmt::join(tag, "")));
  // The fields are host, port, database, user and password. The first four must match the
  // arguments given to pg_dump below, or libpq finds no password in the file.
  std::string line = fmt::format("127.0.0.1:{}:zizo:postgres:{}\n", settings.db_port, pgpass_field(settings.db_key));
  if (auto written = platform::replace_file(password.path(), line, 0600); !written)
    return std::unexpected("pg_dump: " + platform::path_error(password.path(), written.error()));
  // PGPASSWORD is unset because libpq prefers it to the password file. The error stream is kept
  // apart so that messages never mix with the bytes of the dump.
  platform::Command command{
      .argv = {(settings.bin_dir / "pg_dump").string(), "--format=custom", "--host=127.0.0.1", "--username=postgres",
               "--dbname=zizo", fmt::format("--port={}", settings.db_port)},
      .env = {{"PGPASSFILE", password.path().string()}},
      .unset = {"PGPASSWORD"},
      .separate_errors = true,
      .output_head = kHeadBytes,
  };
  auto outcome = platform::run(command);
  if (!outcome) return std::unexpected("pg_dump: " + outcome.error());
  if (!outcome->ok()) return std::unexpected("pg_dump: " + dump_errors(outcome->errors));
  return std::move(outcome->output);
}

// Named to the millisecond and never over a file already there, so backups
// made within one second stay apart and sort in the order they were made.
// Only one backup is made at a time (BackupLock), so the name stays free.
fs::path free_backup_name(const fs::path& folder, std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  // If the name for 12:00:00.999 is taken, the next try is 12:00:01.000: the second is worked out
  // afresh on each pass, so the last part stays within 000 to 999. The fixed widths make name
  // order the same as time order.
  for (auto at = floor<milliseconds>(now);; at += 1ms) {
    auto second = floor<seconds>(at);
    auto path = folder / fmt::format("zizo-{:%Y%m%d-%H%M%S}-{:03}.ostb", second, (at - second).count());
    std::error_code ec;
    if (!fs::exists(path, ec)) return path;  // a folder it cannot look into fails at the write
  }
}

}  // namespace

// Only names the folder; make_backup_blocking creates it.
std::expected<fs::path, std::string> backups_dir() {
  auto data = main::data_dir();
  if (!data) return std::unexpected(data.error());
  return *data / "backups";
}

std::expected<fs::path, std::string> private_dir() {
  auto data = main::data_dir();
  if (!data) return std::unexpected(data.error());
  auto folder = *data / "private";
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Runs on every call, so a folder that already existed with wider permissions is closed to other
  // users too.
  if (!ec) fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return std::unexpected(platform::path_error(folder, ec));
  return folder;
}

void remove_password_files(const fs::path& data) {
  std::error_code closed;
  if (fs::exists(data / "private", closed))
    fs::permissions(data / "private", fs::perms::owner_all, fs::perm_options::replace, closed);
  if (closed) log::warn(kLog, "backup: could not make {} private: {}", (data / "private").string(), closed.message());
  for (const auto& folder : {data / "private", data / "backups"}) {
    std::error_code ec;
    // A folder that is missing or cannot be read sets ec, which skips the loop below.
    fs::directory_iterator it(folder, ec);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      if (!it->path().filename().string().starts_with(kPasswordFilePrefix)) continue;
      // Has its own error code, because ec steers the loop: one file that cannot be removed is
      // logged and the scan goes on.
      std::error_code removed;
      fs::remove(it->path(), removed);
      if (removed) log::warn(kLog, "backup: could not remove {}: {}", it->path().string(), removed.message());
    }
  }
}

// Returns the .ostb files oldest first, by name. A folder that cannot be opened is an error, not
// an empty list.
std::expected<std::vector<fs::path>, std::string> list_backups(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(platform::path_error(folder, ec));
  std::vector<fs::path> found;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->path().extension().native() == ".ostb") found.push_back(it->path());
  }
  // newest_backup_age takes the last entry and prune_backups removes from the front, so both
  // depend on this order.
  std::sort(found.begin(), found.end());
  return found;
}

// The newest backup is chosen by name, but its age comes from the file's modification time. No
// value means the age is unknown, which backup_due treats as due.
std::optional<std::chrono::nanoseconds> newest_backup_age(const fs::path& folder,
                                                          std::chrono::system_clock::time_point now) {
  auto list = list_backups(folder);
  if (!list || list->empty()) return std::nullopt;
  std::error_code ec;
  auto modified = fs::last_write_time(list->back(), ec);
  if (ec) return std::nullopt;
  auto at = std::chrono::file_clock::to_sys(modified);
  // After the clock is set back, the age would be negative and stay below the limit, holding off
  // backups until the clock caught up.
  if (at > now) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now - at);
}

std::expected<void, std::string> prune_backups(const fs::path& folder) {
  auto list = list_backups(folder);
  if (!list) return std::unexpected(list.error());
  // The sizes are unsigned, so without this return the subtraction below would wrap when there are
  // fewer files than kBackupsKept. With three too many, entries 0 to 2 are removed.
  if (list->size() <= kBackupsKept) return {};
  for (std::size_t i = 0; i < list->size() - kBackupsKept; ++i) {
    // A file that cannot be removed is listed again at the next pruning and tried again then.
    std::error_code ignored;
    fs::remove((*list)[i], ignored);
  }
  return {};
}

// Dumps, seals, writes and then prunes, blocking throughout, so coroutines reach it through
// make_backup. Pruning comes last, so a failed dump, seal or write never costs an older backup.
std::expected<fs::path, std::string> make_backup_blocking(const BackupSettings& settings) {
  auto folder = backups_dir();
  if (!folder) return std::unexpected(folder.error());
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return std::unexpected(platform::path_error(*folder, ec));
  auto secret_folder = private_dir();
  if (!secret_folder) return std::unexpected(secret_folder.error());
  auto content = dump(settings, *secret_folder);
  if (!content) return std::unexpected(content.error());
  auto path = free_backup_name(*folder, std::chrono::system_clock::now());
  auto key = backup_key();
  if (!key) return std::unexpected(key.error());
  // Works inside the dump's own buffer, where dump left kHeadBytes free at the front.
  auto sealed = seal_in_place(*content, *key);
  // Wiped before the result is looked at, so the key is cleared on the failing path as well.
  sodium_memzero(key->data(), key->size());
  if (!sealed) return std::unexpected(sealed.error());
  // Written beside and renamed, so a cut write never counts as the newest backup.
  if (auto written = platform::replace_file(path, *content, 0600); !written)
    return std::unexpected(platform::path_error(path, written.error()));
  if (auto pruned = prune_backups(*folder); !pruned) return std::unexpected(pruned.error());
  return path;
}

boost::asio::awaitable<std::expected<fs::path, std::string>> make_backup(boost::asio::thread_pool& slow,
                                                                         BackupSettings settings) {
  // The lambda may refer to settings because the coroutine holds its own copy, which lives until
  // the awaited work is done.
  co_return co_await server::run_blocking(slow, [&] { return make_backup_blocking(settings); });
}

// When the data folder or the age cannot be found out, the answer is yes: a needless backup is
// preferred to a missing one. It reads the disk, so backup_loop runs it on the slow pool.
bool backup_due(std::chrono::system_clock::time_point now) {
  auto folder = backups_dir();
  if (!folder) return true;
  auto age = newest_backup_age(*folder, now);
  return !age || *age >= kBackupAgeLimit;
}

// Checks once straight away and then after each kCheckInterval. A failed backup is only logged; as
// long as it is still due, the next check tries again.
boost::asio::awaitable<void> backup_loop(boost::asio::thread_pool& slow, BackupSettings settings, BackupLock lock) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  while (true) {
    bool due = co_await server::run_blocking(slow, [] { return backup_due(std::chrono::system_clock::now()); });
    if (due) {
      // Held until the end of this block, so it covers the whole awaited backup. If the lock is
      // already taken, this round is skipped rather than waited for.
      auto turn = lock.try_take();
      if (turn.taken()) {
        auto made = co_await make_backup(slow, settings);
        if (made)
          log::info(kLog, "backup: {}", made->string());
        else
          log::error(kLog, "backup failed: {}", made.error());
      }
    }
    // Set after the backup has ended, so the time it took does not shorten the pause.
    timer.expires_after(kCheckInterval);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace zizo::workstation::backup
