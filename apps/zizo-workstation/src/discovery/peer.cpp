/*
 * Asks a peer for /health over plain HTTP and counts it as healthy only when the whole exchange
 * ends within three seconds with a 2xx status.
 */
#include "zizo/workstation/discovery.hpp"

#include <curl/curl.h>

namespace zizo::workstation::discovery {
namespace {

// Claims the whole body as taken: a smaller count would make curl fail the transfer, and without a
// callback it would print the body.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

bool peer_healthy(std::string_view address) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return false;
  std::string url = "http://" + std::string(address) + "/health";
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 3000L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http");
  // Goes straight to the peer even when the environment names a proxy.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discard);
  if (curl_easy_perform(curl.get()) != CURLE_OK) return false;
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status <= 299;
}

}  // namespace zizo::workstation::discovery
