#pragma once
// Fetching a PostgreSQL release archive: downloaded to a scratch file, its
// SHA-256 checked against the pinned one, and only then unpacked.

#include "zizo/cluster/pg_manager.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace zizo::cluster::pg_manager {

// Downloads `release` to `scratch` (removed afterwards) and unpacks it into
// `into`. Nothing is unpacked from an archive whose SHA-256 differs.
std::expected<void, std::string> fetch_release(const ReleaseArchive& release, const std::filesystem::path& scratch,
                                               const std::filesystem::path& into);

// The file's SHA-256 as 64 lower-case hexadecimal digits.
std::expected<std::string, std::string> file_sha256(const std::filesystem::path& path);

// Unpacks a tar.gz below `into`; entries that would land outside it are refused.
std::expected<void, std::string> unpack_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& into);

}  // namespace zizo::cluster::pg_manager
