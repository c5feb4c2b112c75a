/*
 * Serves a browser interface from disk through two handlers, one for files below assets and one
 * fallback that answers with index.html. Both end in file_response, which reads the whole file
 * into memory and sets the caching rule its caller chose.
 */
#include "web_folder.hpp"

#include "zizo/server/http/mime.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <utility>

namespace zizo::server {
namespace {

namespace fs = std::filesystem;

bool readable_method(std::string_view method) { return method == "GET" || method == "HEAD"; }

// A path inside the folder: no "..", ".", empty or absolute segments.
bool safe_relative(std::string_view path) {
  // "css/app.css" passes; "/app.css", "css//app.css" and "css/" fail on an empty segment. The
  // leading slash matters because joining an absolute path to a folder with operator/ discards the
  // folder.
  if (path.empty() || path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos)
    return false;
  while (true) {
    auto slash = path.find('/');
    auto part = path.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

http::Response file_response(const fs::path& file, std::string_view cache_control) {
  std::error_code ec;
  // With the error code overload a failed lookup does not throw; it counts as no regular file, as
  // a directory does, and gives 404.
  if (!fs::is_regular_file(file, ec)) return http::empty_response(404);
  std::ifstream in(file, std::ios::binary);
  if (!in) return http::empty_response(404);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto response = http::text_response(200, std::move(body), http::content_type_of(file.filename().string()));
  response.headers.set("cache-control", cache_control);
  return response;
}

}  // namespace

void add_web_folder(http::Router& routes, const fs::path& folder) {
  routes.route(
      "/assets/{*path}", {"GET", "HEAD"},
      [assets = folder / "assets"](http::Request& request) {
        auto path = request.param("path").value_or("");
        if (!safe_relative(path)) return http::empty_response(404);
        // 31536000 seconds are 365 days, and immutable spares the browser from asking again, so
        // changed content needs a new file name.
        return file_response(assets / std::string(path), "public, max-age=31536000, immutable");
      },
      http::Mode::Blocking);
  routes.fallback(
      [index = folder / "index.html"](http::Request& request) {
        if (!readable_method(request.method)) {
          auto refused = http::empty_response(405);
          refused.headers.set("allow", "GET, HEAD");
          return refused;
        }
        // no-cache lets a browser keep the page but makes it check back before reuse, so a
        // replaced index.html is noticed.
        return file_response(index, "no-cache");
      },
      http::Mode::Blocking);
}

}  // namespace zizo::server
