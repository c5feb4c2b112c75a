/*
 * Loads the cloud's secrets from a JSON object of strings, or makes that file when it is missing
 * and the caller allows it. Both paths end in from_map, so new keys pass the same checks as stored
 * ones. New keys are returned only once the file holding them is written, so a caller never sets
 * up a database with keys that were not kept.
 */
#include "zizo/cloud/secrets.hpp"

#include "zizo/api/hex.hpp"
#include "zizo/api/json/read.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/platform/files.hpp"

#include <sodium.h>

#include <array>
#include <map>

namespace zizo::cloud {
namespace {

namespace fs = std::filesystem;

// from_map requires these same names. brevo_key is not among them because the e-mail service
// issues it, so a newly made file starts without mail.
constexpr const char* kMade[] = {"signing_key", "db_key", "seal_key"};

// 32 random bytes become 64 hex digits. sodium_init returns 1 when already initialised, so calling
// it for each key is fine and only a negative result is a failure.
std::expected<std::string, std::string> random_key() {
  if (sodium_init() < 0) return std::unexpected("no random source");
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  return api::hex_lower(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// An empty required value counts as missing; an empty brevo_key counts as none. Other names are
// ignored.
std::expected<Secrets, std::string> from_map(const fs::path& path, const std::map<std::string, std::string>& found) {
  auto member = [&](const char* name) -> std::expected<std::string, std::string> {
    auto it = found.find(name);
    if (it == found.end() || it->second.empty()) return std::unexpected(path.string() + ": " + name + " is missing");
    return it->second;
  };
  Secrets secrets;
  auto signing = member("signing_key");
  if (!signing) return std::unexpected(signing.error());
  auto db = member("db_key");
  if (!db) return std::unexpected(db.error());
  auto seal = member("seal_key");
  if (!seal) return std::unexpected(seal.error());
  secrets.signing_key = std::move(*signing);
  secrets.db_key = std::move(*db);
  secrets.seal_key = std::move(*seal);
  if (auto brevo = found.find("brevo_key"); brevo != found.end() && !brevo->second.empty())
    secrets.brevo_key = brevo->second;
  return secrets;
}

}  // namespace

// An existing file is used whatever `first_start` says, and one lacking a key is refused, not
// completed.
std::expected<Secrets, std::string> load_secrets(const fs::path& path, bool first_start) {
  auto text = platform::read_file(path);
  if (text) {
    auto found = api::json::read<std::map<std::string, std::string>>(*text);
    if (!found) return std::unexpected(path.string() + ": " + found.error().what());
    return from_map(path, *found);
  }
  // Only a file that is truly absent may lead to new keys; one that merely cannot be read must not
  // be replaced.
  if (text.error() != std::errc::no_such_file_or_directory)
    return std::unexpected(platform::path_error(path, text.error()));
  if (!first_start)
    return std::unexpected(path.string() +
                           ": missing, but the database already holds this cloud's records; put back the secrets "
                           "file it was started with");
  std::map<std::string, std::string> made;
  for (const char* name : kMade) {
    auto key = random_key();
    if (!key) return std::unexpected(path.string() + ": " + key.error());
    made[name] = std::move(*key);
  }
  std::error_code ec;
  // The result goes unread: a bare file name has an empty parent path and nothing to make.
  fs::create_directories(path.parent_path(), ec);
  if (auto written = platform::replace_file(path, api::json::to_json_pretty(made), 0600); !written)
    return std::unexpected(platform::path_error(path, written.error()));
  return from_map(path, made);
}

}  // namespace zizo::cloud
