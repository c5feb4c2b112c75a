/*
 * Stores and reads named secrets, either in one JSON file named by OSTREL_WORKSTATION_SECRETS or,
 * without it, as one file per name in the user's config folder. Each read and write looks at the
 * environment again to pick between the two, and no value is cached here. secret_or_create is
 * built on secret_get and secret_set, and secret_set checks its own work through secret_get.
 * Failures come back as text.
 */
#include "zizo/workstation/keychain.hpp"

#include "zizo/api/hex.hpp"
#include "zizo/api/json/read.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/platform/files.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>

namespace zizo::workstation::keychain {
namespace {

std::string store_error(std::string_view name, std::string_view what) {
  return "keychain (" + std::string(name) + "): " + std::string(what);
}

// Each (service, name) pair is one file; names are ours, but refuse anything
// that could leave the store's folder.
bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    // The cast matters: isalnum is undefined for negative values, which a char above 127 can have.
    // Without dots and slashes, names such as .. or a/b are refused.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  }
  return true;
}

std::expected<std::filesystem::path, std::string> entry(std::string_view name) {
  if (!valid_name(name)) return std::unexpected(store_error(name, "not a secret name"));
  auto dir = store_dir();
  if (!dir) return std::unexpected(store_error(name, dir.error()));
  return *dir / std::string(name);
}

// Runs before each write to the folder store. The mode is set on an existing folder as well,
// because create_directories leaves one as it finds it.
std::expected<void, std::string> ensure_store(std::string_view name, const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(store_error(name, dir.string() + ": " + ec.message()));
  // The store holds every key of the clinic: only its owner may look inside.
  if (::chmod(dir.c_str(), 0700) != 0)
    return std::unexpected(store_error(name, dir.string() + ": cannot restrict access"));
  return {};
}

}  // namespace

std::expected<std::filesystem::path, std::string> store_dir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    return std::filesystem::path(xdg) / "ostrel" / "keychain";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".config" / "ostrel" / "keychain";
  return std::unexpected("the credential store has no home folder (HOME is not set)");
}

std::optional<std::filesystem::path> secrets_file() {
  const char* path = std::getenv("OSTREL_WORKSTATION_SECRETS");
  if (!path || !*path) return std::nullopt;
  return std::filesystem::path(path);
}

std::expected<std::map<std::string, std::string>, std::string> read_secrets_file(const std::filesystem::path& path) {
  auto text = platform::read_file(path);
  if (!text) {
    // A missing file is an empty set, which lets secret_set create it on first use. Other read
    // errors and bad JSON stay errors, so secret_set stops before it would overwrite the file.
    if (text.error() == std::errc::no_such_file_or_directory) return std::map<std::string, std::string>{};
    return std::unexpected("secrets file: " + text.error().message());
  }
  auto secrets = api::json::read<std::map<std::string, std::string>>(*text);
  if (!secrets) return std::unexpected("secrets file: " + secrets.error().what());
  return std::move(*secrets);
}

std::string secrets_file_text(const std::map<std::string, std::string>& secrets) {
  return api::json::to_json_pretty(secrets);
}

// Three results are kept apart: an error when the store cannot be read, an empty optional when the
// name is absent, and the text as stored. With a secrets file set, a name missing there is not
// looked up in the folder.
std::expected<std::optional<std::string>, std::string> secret_get(std::string_view name) {
  if (auto file = secrets_file()) {
    auto secrets = read_secrets_file(*file);
    if (!secrets) return std::unexpected(secrets.error());
    auto it = secrets->find(std::string(name));
    if (it == secrets->end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
  }
  auto path = entry(name);
  if (!path) return std::unexpected(path.error());
  auto text = platform::read_file(*path);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>{};
    return std::unexpected(store_error(name, text.error().message()));
  }
  return std::optional<std::string>{std::move(*text)};
}

std::expected<std::string, std::string> secret_or_create(std::string_view name, bool may_create) {
  auto existing = secret_get(name);
  // An unreadable secret must not pass for a missing one, or a new key would be stored over the
  // old.
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return **existing;
  if (!may_create) {
    return std::unexpected("The " + std::string(name) +
                           " is missing from this PC's keychain. Restore it from the clinic's recovery sheet.");
  }
  // sodium_init gives 1 when it has already run, so only a negative result is a failure.
  if (sodium_init() < 0) return std::unexpected(store_error(name, "no random source"));
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  // The 32 random bytes become 64 hex digits.
  std::string text = api::hex_lower(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  sodium_memzero(bytes, sizeof bytes);
  // The key is handed out only once it is stored and read back, so no caller works with a key that
  // was not kept.
  if (auto stored = secret_set(name, text); !stored) return std::unexpected(stored.error());
  return text;
}

std::expected<void, std::string> secret_set(std::string_view name, std::string_view text) {
  if (auto file = secrets_file()) {
    auto secrets = read_secrets_file(*file);
    if (!secrets) return std::unexpected(secrets.error());
    (*secrets)[std::string(name)] = std::string(text);
    // The whole map is written back, so the other names keep their values.
    if (auto written = platform::replace_file(*file, secrets_file_text(*secrets), 0600); !written)
      return std::unexpected("secrets file: " + written.error().message());
  } else {
    auto path = entry(name);
    if (!path) return std::unexpected(path.error());
    if (auto made = ensure_store(name, path->parent_path()); !made) return made;
    if (auto written = platform::replace_file(*path, text, 0600); !written)
      return std::unexpected(store_error(name, written.error().message()));
  }
  auto back = secret_get(name);
  if (!back) return std::unexpected(back.error());
  if (!*back || **back != text) return std::unexpected(store_error(name, "the value did not read back"));
  return {};
}

}  // namespace zizo::workstation::keychain
