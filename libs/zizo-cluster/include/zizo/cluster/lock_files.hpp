#pragma once
// The lock files a database server leaves in its folder when it did not stop
// (a power cut, a data folder copied while its server ran): postmaster.pid in
// the data folder and .s.PGSQL.<port>.lock beside its socket (in the data
// folder too, here). PostgreSQL clears one whose process is gone, but refuses
// to start over one whose process number a live process of its account holds
// now (the number handed out again since, or a process of the PC a copied
// folder came from): a data folder put back or cloned would not start. Such a
// file is stale when its process is not a server of this folder, which runs
// in it.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace zizo::cluster {

// The first line of a lock file: the process number of the server that wrote it.
std::optional<pid_t> lock_file_pid(const std::filesystem::path& lock_file);

// Whether a live process of that number is a server of `data_dir`: it runs
// in it. Where its folder cannot be read (another account's process, where
// the system keeps accounts apart), its command line decides: not a database
// server, or one started on another folder, is none. Nothing when neither
// tells: it may be.
std::optional<bool> serves_folder(pid_t pid, const std::filesystem::path& data_dir);

// Removes postmaster.pid and every socket lock file of the data folder whose
// process is not a server of it (an unreadable file too); keeps those of its
// live server, and of a live process that may be (the database's own start
// then judges it). Fails, naming the file, its process and the reason, when
// a stale one cannot be removed.
std::expected<void, std::string> clear_stale_lock_files(const std::filesystem::path& data_dir);

}  // namespace zizo::cluster
