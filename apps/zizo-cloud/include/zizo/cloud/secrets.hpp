#pragma once
// The cloud's secrets: a JSON file readable by its owner alone (0600),
// replaced whole when written. They are made on the first start only: over a
// database that already holds clinics a missing file is refused, since new
// keys would neither sign the sessions nor open the database of the old ones.
// Blocking.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace zizo::cloud {

struct Secrets {
  std::string signing_key;               // signs and checks every token
  std::string db_key;                    // the own cluster's superuser password; zizo_api's is made from it
  std::string seal_key;                  // seals what the cloud keeps for the clinics
  std::optional<std::string> brevo_key;  // the e-mail service's key; none: no mail is sent
};

// The file's secrets; when it is missing and `first_start`, new ones written to it.
std::expected<Secrets, std::string> load_secrets(const std::filesystem::path& path, bool first_start);

}  // namespace zizo::cloud
