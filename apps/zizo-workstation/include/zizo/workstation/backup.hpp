#pragma once
// The clinic's encrypted backups in the data folder's `backups`: a pg_dump of
// the clinic database sealed with the clinic secret backup_key. The backup
// file: "OSTWSB1\n", then the server's seal (zizo/server/seal.hpp) of the dump:
// a 24-byte XChaCha20-Poly1305 nonce, the ciphertext with its 16-byte tag.

#include "zizo/server/seal.hpp"
#include "zizo/workstation/try_lock.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::workstation::backup {

inline constexpr std::string_view kMagic{"OSTWSB1\n", 8};
inline constexpr std::size_t kNonceBytes = server::seal::kNonceBytes;
inline constexpr std::size_t kTagBytes = server::seal::kTagBytes;
inline constexpr std::size_t kKeyBytes = server::seal::kKeyBytes;
inline constexpr std::size_t kHeadBytes = kMagic.size() + kNonceBytes;
inline constexpr std::size_t kBackupsKept = 30;
inline constexpr std::chrono::seconds kCheckInterval{3600};
inline constexpr std::chrono::seconds kBackupAgeLimit{86400};

// What the backup writer needs of the database.
struct BackupSettings {
  std::filesystem::path bin_dir;  // the database programs; pg_dump is taken from here
  std::string db_key;             // the superuser's password
  std::uint16_t db_port = 0;
};

// One backup at a time per serve process, taken without waiting: "backup
// now", the disconnect and the loop (which skips a check while it is held).
using BackupLock = TryLock;

// The data folder's `backups`, or the data folder's error text.
std::expected<std::filesystem::path, std::string> backups_dir();

// The data folder's `private` (0700), made if missing: pg_dump's password file
// lives there while a dump runs, never in `backups`, which users copy.
std::expected<std::filesystem::path, std::string> private_dir();

// Removes pg_dump's password files that a killed serve left behind, in
// `private` and (where older versions put them) `backups`, and makes sure
// `private` is the user's alone.
void remove_password_files(const std::filesystem::path& data);

// The backups in `folder` (names ending exactly ".ostb"), ascending by name.
std::expected<std::vector<std::filesystem::path>, std::string> list_backups(const std::filesystem::path& folder);

// The age of the newest backup by name; nothing without one, or when its
// modification time is unreadable or in the future.
std::optional<std::chrono::nanoseconds> newest_backup_age(const std::filesystem::path& folder,
                                                          std::chrono::system_clock::time_point now);

// Deletes the oldest backups by name beyond the 30 newest; a file that will
// not go is passed over.
std::expected<void, std::string> prune_backups(const std::filesystem::path& folder);

// Dumps the clinic database, seals it and writes zizo-{UTC time}.ostb (0600),
// then prunes; the new file's full path, or the first failure's text.
// Blocking for as long as the dump takes: run it on the slow pool.
std::expected<std::filesystem::path, std::string> make_backup_blocking(const BackupSettings& settings);

// make_backup_blocking on `slow`.
boost::asio::awaitable<std::expected<std::filesystem::path, std::string>> make_backup(boost::asio::thread_pool& slow,
                                                                                      BackupSettings settings);

// Whether the loop backs up now: no backups folder, no backup, or the newest a day old.
bool backup_due(std::chrono::system_clock::time_point now);

// Checks at once and then every hour; makes a backup when one is due and the
// lock is free. Never returns.
boost::asio::awaitable<void> backup_loop(boost::asio::thread_pool& slow, BackupSettings settings, BackupLock lock);

// The 32-byte key held as `backup_key`, read without ever creating it.
std::expected<std::string, std::string> backup_key();

// Accepts exactly 32 bytes as the cipher key.
std::expected<std::string, std::string> backup_key_from_bytes(std::string_view bytes);

// 64 hex digits to bytes.
std::expected<std::string, std::string> key_from_hex(std::string_view hex);

// The whole backup file for a dump, with a fresh random nonce.
std::expected<std::string, std::string> seal(std::string_view plaintext, std::string_view key);

// Seals in place: `buffer` holds kHeadBytes of room, then the dump; it becomes
// the whole backup file, so the dump is never copied.
std::expected<void, std::string> seal_in_place(std::string& buffer, std::string_view key);

// The dump inside a backup file, or the reason it does not open.
std::expected<std::string, std::string> open(std::string_view file, std::string_view key);

}  // namespace zizo::workstation::backup
