/*
 * Runs one blocking GET with libcurl and hands the body to the caller's sink piece by piece.
 * libcurl calls deliver during curl_easy_perform, and a Transfer on http_get's stack links that
 * callback to the handle and the sink.
 */
#include "http_get.hpp"

#include <curl/curl.h>
#include <boost/beast/http/status.hpp>

#include <memory>
#include <mutex>

namespace zizo::workstation::update {
namespace {

// Borrows both pointers; they need to last only until curl_easy_perform returns.
struct Transfer {
  CURL* curl = nullptr;
  const Sink* sink = nullptr;
};

std::size_t deliver(char* data, std::size_t size, std::size_t count, void* out) {
  auto& transfer = *static_cast<Transfer*>(out);
  std::size_t length = size * count;
  long status = 0;
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
  // Claiming the whole length tells libcurl the piece was used, so an error body is dropped and
  // the transfer still ends normally with its status.
  if (status < 200 || status > 299) return length;
  // Returning 0 for a piece that has bytes makes libcurl stop with a write error, so http_get then
  // returns an error, not a status.
  return (*transfer.sink)(std::string_view(data, length)) ? length : 0;
}

}  // namespace

std::expected<long, std::string> http_get(const std::string& url, const GetLimits& limits, const Sink& sink) {
  static std::once_flag initialised;
  // Global setup must happen once, before handles are used; call_once makes threads that arrive
  // together wait for it.
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("the HTTP client could not be made"));
  Transfer transfer{curl.get(), &sink};
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Keeps libcurl from using signals for its timeouts, which would not suit calls made on pool
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, deliver);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  if (limits.whole) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.whole->count()));
  if (limits.connect) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect->count()));
  if (limits.read) {
    // Less than a byte a second for the whole limit: the read has stalled.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.read->count()));
  }
  curl_blob authority{};
  if (limits.trusted_authority) {
    authority.data = const_cast<char*>(limits.trusted_authority->data());
    authority.len = limits.trusted_authority->size();
    authority.flags = CURL_BLOB_COPY;
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &authority);
    // The given authority stands in for the system's: without this, the default certificate folder
    // could still be consulted too.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  CURLcode code = curl_easy_perform(c);
  // libcurl doesn't fill the buffer for every failure, so an empty one falls back to the general
  // text for the code.
  if (code != CURLE_OK) return std::unexpected(error[0] ? std::string(error) : std::string(curl_easy_strerror(code)));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::string status_text(long status) {
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  return std::to_string(status) + " " + std::string(reason);
}

}  // namespace zizo::workstation::update
