#pragma once
// Where the release manifest workstation.json comes from: the folder
// ZIZO_RELEASES_DIR, read at every request, else the address
// ZIZO_RELEASES_URL (or the maker's release host), fetched at most about once
// every five minutes per process, failures included.

#include "zizo/server/runtime.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::server::updates {

inline constexpr std::string_view kDefaultReleasesUrl = "https://ostrel.app/releases/workstation.json";
inline constexpr std::chrono::seconds kManifestHold{300};
inline constexpr std::chrono::seconds kFetchLimit{10};
inline constexpr std::size_t kManifestLimit = 10 * 1024 * 1024;

// The last fetch's result in address mode, one per process. The lock is held
// only while the result is read or replaced, never during a fetch.
class ManifestCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit ManifestCache(Clock clock = [] { return std::chrono::steady_clock::now(); }) : clock_(std::move(clock)) {}

  // The held result while it is younger than kManifestHold (whole seconds);
  // nothing when there is none or it is stale.
  std::optional<std::optional<std::string>> fresh() const;
  void store(std::optional<std::string> manifest) const;

 private:
  Clock clock_;
  mutable std::mutex mutex_;
  mutable std::optional<std::chrono::steady_clock::time_point> fetched_at_;
  mutable std::optional<std::string> manifest_;
};

// The cloud's release publishing, which it puts into the server's state: the
// update route is mounted where it is provided.
struct Releases {
  ManifestCache cache;
};

// One GET of `url` within kFetchLimit; the body when the answer succeeded and
// is UTF-8 of at most kManifestLimit bytes. A 404, an oversized or broken body
// give nothing silently; any other failure is logged at WARN. Blocking.
std::optional<std::string> fetch_release_manifest(const std::string& url);

// The manifest's bytes, or nothing. The folder read runs on the blocking
// pool, the fetch on the slow pool.
boost::asio::awaitable<std::optional<std::string>> load_release_manifest(Runtime& runtime, const Releases& releases);

}  // namespace zizo::server::updates
