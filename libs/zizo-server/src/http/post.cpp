/*
 * Sends one POST through libcurl, blocking the calling thread until it ends. Whatever status the
 * server answers, 500 included, is returned as the value; the error text is for an exchange that
 * failed.
 */
#include "zizo/server/http/post.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace zizo::server::http {
namespace {

// Reports all bytes as taken, since libcurl fails the transfer on a smaller count.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    // A failed append returns null and leaves the old list intact, so list is kept for the
    // destructor to free.
    if (grown) list = grown;
    return grown != nullptr;
  }
};

}  // namespace

std::expected<long, std::string> post_outside(const std::string& url, const std::vector<std::string>& headers,
                                              std::string_view body, std::chrono::milliseconds limit) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("the HTTP client could not be made"));
  HeaderList lines;
  // "Expect:" stops libcurl from waiting for a 100 Continue before the body.
  if (!lines.add("Expect:")) return std::unexpected(std::string("out of memory"));
  for (const auto& line : headers)
    if (!lines.add(line)) return std::unexpected(std::string("out of memory"));
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for timeouts, which does not suit a process with several
  // threads.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, lines.list);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discard);
  // libcurl does not copy the body, so it must last until the transfer ends. A null pointer would
  // make libcurl ask a read callback for data, hence the "" for an empty body.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  CURLcode code = curl_easy_perform(curl.get());
  // The buffer has the more detailed message but can be empty.
  if (code != CURLE_OK) return std::unexpected(error[0] ? std::string(error) : std::string(curl_easy_strerror(code)));
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace zizo::server::http
