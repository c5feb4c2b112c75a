/*
 * Talks HTTP to the cloud through libcurl and sorts what goes wrong into kinds of Failure. A
 * client carries one curl handle, the base url, the token and the machine's name; cloud_request
 * fills a request from these and send runs it on the handle. An HTTP error status is still an
 * answer at this level, and send fails only when the transfer itself does. Each send changes the
 * options of the shared handle, so two sends on one client must not overlap.
 */
#include "zizo/workstation/sync/cloud.hpp"

#include "zizo/platform/ascii.hpp"
#include "zizo/workstation/keychain.hpp"
#include "zizo/workstation/machine.hpp"
#include "zizo/workstation/sync/state.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace zizo::workstation::cloud {
namespace {

// curl may call this several times for one body, hence the append. Returning anything but the full
// byte count would make curl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Frees the list on every way out of send, the early return included; freeing a null list does
// nothing.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
};

}  // namespace

std::expected<HttpClient, std::string> cloud_http_client() {
  static std::once_flag initialised;
  // The global set-up must come before the first handle, and call_once holds back other threads
  // making a client until it is done.
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::shared_ptr<void> handle(curl_easy_init(), [](void* h) { curl_easy_cleanup(static_cast<CURL*>(h)); });
  if (!handle) return std::unexpected(std::string("the HTTP client could not be made"));
  curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, 60'000L);
  curl_easy_setopt(handle.get(), CURLOPT_CONNECTTIMEOUT_MS, 15'000L);
  // Keeps curl from using signals for its timeouts, which would be unfit for a program with
  // several threads.
  curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  return HttpClient{std::move(handle)};
}

// Trailing slashes are cut from the url because the request paths begin with one, and joining the
// two would double it.
std::expected<CloudClient, std::string> cloud_client(std::string_view url, std::string_view token) {
  auto http = cloud_http_client();
  if (!http) return std::unexpected(http.error());
  while (url.ends_with('/')) url.remove_suffix(1);
  return CloudClient{std::move(*http), std::string(url), std::string(token), machine::this_machine()};
}

CloudRequest cloud_request(const CloudClient& client, std::string_view method, std::string_view path) {
  CloudRequest request;
  request.method = std::string(method);
  request.url = client.url + std::string(path);
  request.headers = {
      {"authorization", "Workstation " + client.token}, {"x-zizo-protocol", "1"}, {"x-zizo-schema", "2"}};
  if (!client.machine.empty()) request.headers.emplace_back(api::sync::kMachineHeader, client.machine);
  return request;
}

std::string Failure::text() const {
  switch (kind) {
    case Kind::refused:
      return fmt::format("cloud said {}: {}", status, message);
    case Kind::unreadable:
      return "cloud answer: " + message;
    case Kind::unreachable:
      break;
  }
  return "cloud unreachable: " + message;
}

// Tells whether the cloud may have carried out a request that failed, which matters before
// repeating it. A 503 may have acted and a 409 has not; an unreadable answer shows that the
// request arrived; an unreachable cloud counts only if part of the request went out.
bool Failure::may_have_acted() const {
  switch (kind) {
    case Kind::refused:
      return status >= 500;
    case Kind::unreadable:
      return true;
    case Kind::unreachable:
      break;
  }
  return sent;
}

std::expected<CloudAnswer, Failure> send(const CloudClient& client, const CloudRequest& request) {
  CURL* curl = static_cast<CURL*>(client.http.handle.get());
  HeaderList headers;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    // On failure the append returns null and leaves the old list as it was, so the list is
    // replaced only after the check and its destructor still frees it.
    curl_slist* grown = curl_slist_append(headers.list, line.c_str());
    if (!grown) return std::unexpected(Failure{.message = "out of memory"});
    headers.list = grown;
  }
  CloudAnswer answer;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  if (request.method != "GET") {
    // curl keeps this pointer without copying, so the request must live until the transfer ends.
    // The explicit size lets the body hold zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    // One handle serves a whole round: without this, a GET after a POST
    // would send the POST's body again, read from a string freed since.
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  CURLcode code = curl_easy_perform(curl);
  // The handle outlives this call, but the header list and the error buffer do not, so it has to
  // let go of both.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  if (code != CURLE_OK) {
    // Stays 0 when the failure came before any of the request went out, as with a refused
    // connection; may_have_acted relies on this.
    long sent = 0;
    curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &sent);
    return std::unexpected(
        Failure{.message = error[0] ? std::string(error) : std::string(curl_easy_strerror(code)), .sent = sent > 0});
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  answer.status = static_cast<int>(status);
  return answer;
}

std::string cloud_error_text(const Failure& failure) {
  // The transport's own words are all that tells a certificate refused for
  // this PC's clock from any other failed handshake.
  std::string lower = ascii::lower(failure.message);
  for (std::string_view word : {"notvalidyet", "not yet valid", "expired"})
    if (lower.find(word) != std::string::npos)
      return "This computer's date or time is wrong, so a secure connection cannot be made. Fix the clock in the "
             "computer's settings and try again.";
  return "This PC cannot reach the cloud. Check its internet connection and try again.";
}

std::expected<std::optional<CloudClient>, std::string> paired_cloud_client(server::db::Pool& admin) {
  auto url = sync::sync_state_get(admin, "cloud_url");
  auto token = keychain::secret_get("cloud_token");
  // A state entry or token that cannot be read counts as not paired, just like a missing one. Only
  // a failure to make the client is reported as an error.
  if (!url || !*url || !token || !*token) return std::nullopt;
  auto client = cloud_client(**url, **token);
  if (!client) return std::unexpected(client.error());
  return std::move(*client);
}

}  // namespace zizo::workstation::cloud
