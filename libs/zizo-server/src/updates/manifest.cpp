/*
 * Supplies the release manifest, from a local folder when one is configured and otherwise over
 * HTTP with a cache in between. The folder is read anew on each call; the HTTP path asks the
 * cache, fetches on the slow pool if nothing fresh is held, and stores the outcome. Having no
 * manifest is a normal answer here, and failures end in it too. The cache's lock is not held
 * during a fetch, so calls that overlap may each fetch, and the last to finish is the one kept.
 */
#include "zizo/server/updates/manifest.hpp"

#include "log_target.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/server/runtime_asio.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace zizo::server::updates {
namespace {

struct Body {
  std::string text;
  bool too_long = false;
};

// curl hands over the body in pieces, and the limit is checked before each is added, so the text
// never grows past kManifestLimit. Returning 0 for a piece that holds data makes curl break off
// the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  auto& body = *static_cast<Body*>(out);
  std::size_t length = size * count;
  if (body.text.size() + length > kManifestLimit) {
    body.too_long = true;
    return 0;
  }
  body.text.append(data, length);
  return length;
}

// A variable set to empty text counts as not set.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace

// The outer optional tells whether the cache can answer, the inner one what the answer is. None
// outside means a fetch is due; none inside means that the last fetch found no manifest and this
// still holds.
std::optional<std::optional<std::string>> ManifestCache::fresh() const {
  std::lock_guard lock(mutex_);
  if (!fetched_at_) return std::nullopt;
  auto age = std::chrono::duration_cast<std::chrono::seconds>(clock_() - *fetched_at_);
  if (age >= kManifestHold) return std::nullopt;
  return manifest_;
}

// The age counts from here, after the fetch has ended, not from its start.
void ManifestCache::store(std::optional<std::string> manifest) const {
  std::lock_guard lock(mutex_);
  fetched_at_ = clock_();
  manifest_ = std::move(manifest);
}

std::optional<std::string> fetch_release_manifest(const std::string& url) {
  // curl's global set-up must be done before the first handle, and once only, though several
  // threads may arrive here together.
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    log::warn(kLog, "release record: the HTTP client could not be made");
    return std::nullopt;
  }
  Body body;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  // Without this curl may use signals for its timeouts, which does not suit a process with many
  // threads.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(kFetchLimit.count() * 1000));
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  CURLcode code = curl_easy_perform(curl.get());
  // Looked at before curl's own code, since breaking off the transfer also shows there as an error
  // and could otherwise be logged as one.
  if (body.too_long) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) {
    // A body that broke off after a success status is not logged; every other failure is.
    if (status >= 200 && status <= 299 && code != CURLE_OPERATION_TIMEDOUT) return std::nullopt;
    log::warn(kLog, "release record: {}", error[0] ? std::string(error) : std::string(curl_easy_strerror(code)));
    return std::nullopt;
  }
  // The host has no release to offer, which is no failure and is not logged.
  if (status == 404) return std::nullopt;
  if (status < 200 || status > 299) {
    log::warn(kLog, "release record: the release host answered {}", status);
    return std::nullopt;
  }
  if (!api::unicode::valid_utf8(body.text)) return std::nullopt;
  return std::move(body.text);
}

asio::awaitable<std::optional<std::string>> load_release_manifest(Runtime& runtime, const Releases& releases) {
  if (auto folder = env_text("ZIZO_RELEASES_DIR")) {
    // Named, not a temporary inside co_await: g++ 12 destroys such temporaries twice.
    auto path = std::filesystem::path(*folder) / "workstation.json";
    // The path is held by reference; it lives in the coroutine's frame until the awaited read is
    // done.
    auto read = [&path]() -> std::optional<std::string> {
      auto text = platform::read_file(path);
      if (!text) return std::nullopt;
      return std::move(*text);
    };
    co_return co_await run_blocking(blocking_pool(runtime), read);
  }
  if (auto held = releases.cache.fresh()) co_return std::move(*held);
  auto url = env_text("ZIZO_RELEASES_URL").value_or(std::string(kDefaultReleasesUrl));
  std::optional<std::string> fetched;
  try {
    // The fetch blocks its thread for as long as kFetchLimit allows, so it runs away from the pool
    // used for file reads.
    fetched = co_await run_blocking(slow_pool(runtime), [&] { return fetch_release_manifest(url); });
  } catch (const std::exception&) {
    fetched.reset();
  }
  // Failures are stored like answers, so a host that is down is not asked again until
  // kManifestHold has passed.
  releases.cache.store(fetched);
  co_return fetched;
}

}  // namespace zizo::server::updates
