#pragma once
// The clinic secrets (db_key, signing_key, backup_key, tls_ca_key,
// cloud_token), kept outside the data folder in the user's credential store,
// or in the JSON file that OSTREL_WORKSTATION_SECRETS names. Blocking calls.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::workstation::keychain {

// The secret's text, nothing when it does not exist, or an error text.
std::expected<std::optional<std::string>, std::string> secret_get(std::string_view name);

// The existing secret, or a new one (32 random bytes as 64 hex digits) when
// `may_create` allows it.
std::expected<std::string, std::string> secret_or_create(std::string_view name, bool may_create);

// Stores the text and succeeds only when it reads back unchanged.
std::expected<void, std::string> secret_set(std::string_view name, std::string_view text);

// OSTREL_WORKSTATION_SECRETS, or nothing when unset or empty.
std::optional<std::filesystem::path> secrets_file();

// The file's secrets by name; a missing file is an empty map.
std::expected<std::map<std::string, std::string>, std::string> read_secrets_file(const std::filesystem::path& path);

// The secrets file's text: two-space indentation, one member per line, names in byte order.
std::string secrets_file_text(const std::map<std::string, std::string>& secrets);

// The folder of the per-user credential store ($XDG_CONFIG_HOME/ostrel/keychain).
std::expected<std::filesystem::path, std::string> store_dir();

}  // namespace zizo::workstation::keychain
