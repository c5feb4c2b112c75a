#pragma once
// The update checker: a task of the supervisor that asks the cloud every six
// hours whether a newer release is offered to this PC; when one is, checks
// its signature, downloads the installer into staged/ (hashing it as it
// arrives, bounded in size), compares the digest, records ready.json and
// leaves a notice. Its state is update-status.json.

#include "zizo/server/db/pool.hpp"
#include "zizo/server/runtime.hpp"
#include "zizo/workstation/supervise.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/describe/class.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::workstation::update {

inline constexpr std::string_view kArch = "x86_64";

inline constexpr std::string_view kNotPaired = "this PC is not paired with the cloud yet";
inline constexpr std::string_view kNotARecord = "the release record is not JSON";
inline constexpr std::string_view kBadSignature = "The update's signature did not check out, so it was ignored.";
inline constexpr std::string_view kNotSecure = "the update's address is not secure, so it was ignored";
inline constexpr std::string_view kTooLarge = "the update is larger than expected, so it was thrown away";
inline constexpr std::string_view kBadDigest = "The downloaded update did not match its checksum and was thrown away.";
inline constexpr std::string_view kUpdatedNotice =
    "Ostrel was updated. The new version starts the next time this PC restarts.";

// The cloud's answer as the workstation reads it.
struct Release {
  std::string version;
  std::string url;
  std::string sha256;
  std::string signature;
  static constexpr std::string_view json_name = "Release";
};
BOOST_DESCRIBE_STRUCT(Release, (), (version, url, sha256, signature))

// Who this PC is to the cloud.
struct PcIdentity {
  std::string cloud_url;
  std::string workstation_id;
};

// The checker's limits and waits; the defaults are production's.
struct CheckerOptions {
  std::chrono::milliseconds question_limit{30'000};  // the whole question to the cloud
  std::chrono::milliseconds connect_limit{20'000};   // the download's connection
  std::chrono::seconds read_limit{60};               // waiting for each piece of the download
  std::uint64_t largest_installer = 536'870'912;
  std::chrono::seconds first_health_wait{900};
  std::chrono::seconds interval{21'600};         // after a check that did not fail
  std::chrono::seconds failed_interval{3'600};   // after a failed one
  std::string public_key;                        // 64 hex digits; empty: the one built in
  std::optional<std::string> trusted_authority;  // PEM: trust only it over TLS; none: the system's
  // Who this PC is; by default db_key from the keychain, then the local database's sync state.
  std::function<std::expected<PcIdentity, std::string>()> identity;
  // The time written as checked_at.
  std::function<std::chrono::system_clock::time_point()> clock;
  // The pauses between checks.
  supervise::Sleep sleep;
  // The wait for the local server before the first check.
  std::function<boost::asio::awaitable<bool>(std::chrono::seconds, std::uint16_t)> wait_for_health;
  // How many checks to run; none: for ever (the supervisor's).
  std::optional<std::uint64_t> checks;
};

// PcIdentity from the sync state of a pool on the local database.
std::expected<PcIdentity, std::string> paired_identity(server::db::Pool& pool);

// The keychain's db_key, the local database on db::database_port, paired_identity.
std::expected<PcIdentity, std::string> local_identity();

// Whether `signature` (128 hex digits, blanks around allowed) is the Ed25519
// signature of "{version}\n{url}\n{sha256}" under `public_key` (64 hex digits).
bool release_signed(const Release& release, std::string_view public_key);

// The lower-case hex SHA-256 and `expected` agree, ASCII case ignored.
bool same_digest(std::string_view hex, std::string_view expected);

// One check, blocking: an error text, nothing, or the version it staged.
std::expected<std::optional<std::string>, std::string> check_for_update(const std::filesystem::path& data_dir,
                                                                        const CheckerOptions& options);

// The checker task: "waiting", the first health wait, then checks with their
// pauses. Each check runs on the runtime's slow pool.
boost::asio::awaitable<void> run_checker(server::Runtime& runtime, std::filesystem::path data_dir, std::uint16_t port,
                                         CheckerOptions options);

}  // namespace zizo::workstation::update
