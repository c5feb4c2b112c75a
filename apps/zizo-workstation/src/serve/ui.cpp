/*
 * Answers browser requests from files embedded in the program. The request target loses its query,
 * is percent-decoded and stripped of leading slashes, then looked up under the assets prefix; if
 * nothing matches, the index page is served instead, and a 404 is given only when that is missing
 * too.
 */
#include "zizo/workstation/serve/ui.hpp"

#include "zizo/api/hex.hpp"
#include "zizo/embedded.hpp"
#include "zizo/server/http/mime.hpp"

#include <algorithm>
#include <string>

namespace zizo::workstation::ui {
namespace {

namespace http = server::http;

constexpr std::string_view kAssets = "assets/";
// Embedded data that is not part of the browser interface.
constexpr std::string_view kNotInterface[] = {"catalogue/"};

constexpr std::string_view kMissing = "The screens are missing from this build";

http::Response file_answer(std::string_view path, std::string_view bytes, std::string_view cache) {
  http::Response response;
  response.headers.set("content-type", http::content_type_of(path));
  response.headers.set("cache-control", cache);
  response.body.assign(bytes);
  return response;
}

// Browsers send names with spaces (the sample pictures) percent-encoded; a
// "%" not followed by two hexadecimal digits stays as it is.
std::string percent_decoded(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Both digits must lie inside the path: "%20" becomes 2 * 16 + 0 = 32, a space, while a
    // trailing "%2" is copied unchanged.
    if (path[i] == '%' && i + 2 < path.size()) {
      int high = api::hex_digit(path[i + 1]);
      int low = api::hex_digit(path[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += path[i];
  }
  return out;
}

}  // namespace

std::optional<std::string_view> find_embedded_file(std::string_view path) {
  std::string name(path);
  // Backslashes are turned first, so that "catalogue\x" is excluded just like "catalogue/x".
  std::ranges::replace(name, '\\', '/');
  for (auto excluded : kNotInterface)
    if (name.starts_with(excluded)) return std::nullopt;
  return embedded::find(std::string(kAssets) + name);
}

http::Response serve_ui_file(std::string_view uri) {
  // The query is cut before decoding, so an encoded "%3F" stays part of the file name.
  std::string decoded = percent_decoded(uri.substr(0, uri.find_first_of("?#")));
  std::string_view path = decoded;
  while (path.starts_with('/')) path.remove_prefix(1);
  if (!path.empty()) {
    if (auto bytes = find_embedded_file(path)) {
      // The index page is revalidated on each use, while other files may be kept for 365 days
      // without asking; a changed file therefore needs a new name to be noticed.
      return file_answer(path, *bytes, path == "index.html" ? "no-cache" : "public, max-age=31536000, immutable");
    }
  }
  if (auto page = find_embedded_file("index.html")) return file_answer("index.html", *page, "no-cache");
  return http::text_response(404, std::string(kMissing), "text/plain; charset=utf-8");
}

http::Response get_asset(http::Request& request) { return serve_ui_file(request.target); }
http::Response fallback(http::Request& request) { return serve_ui_file(request.target); }

// The handlers work from the full request target, not from the part matched by the wildcard, so
// the folder stays in the looked-up name.
void asset_routes(http::Router& router) {
  router.route("/look.css", {"GET"}, get_asset, http::Mode::Inline);
  router.route("/fonts/{*file}", {"GET"}, get_asset, http::Mode::Inline);
  router.route("/ostrel-logo-system/{*file}", {"GET"}, get_asset, http::Mode::Inline);
}

}  // namespace zizo::workstation::ui
