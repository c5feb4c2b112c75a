/*
 * Picks a content type from the last extension of a file name, ignoring case: "logo.PNG" gives
 * image/png, while "a.tar.gz" is looked up as ".gz", is not in the table and gets the general
 * binary type.
 */
#include "zizo/server/http/mime.hpp"

#include "zizo/platform/ascii.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace zizo::server::http {
namespace {

// The keys carry their dot because the extension looked up does. The 20 must follow the rows: more
// would not compile, fewer would leave empty pairs.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
    {".html", "text/html"},      {".js", "text/javascript"},    {".mjs", "text/javascript"},
    {".css", "text/css"},        {".json", "application/json"}, {".map", "application/json"},
    {".txt", "text/plain"},      {".png", "image/png"},         {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},     {".gif", "image/gif"},         {".webp", "image/webp"},
    {".svg", "image/svg+xml"},   {".ico", "image/x-icon"},      {".woff", "font/woff"},
    {".woff2", "font/woff2"},    {".ttf", "font/ttf"},          {".otf", "font/otf"},
    {".pdf", "application/pdf"}, {".wasm", "application/wasm"},
}};

}  // namespace

std::string_view content_type_of(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  auto extension = file_name.substr(dot);
  auto it =
      std::find_if(kTypes.begin(), kTypes.end(), [&](const auto& t) { return ascii::iequals(t.first, extension); });
  return it == kTypes.end() ? std::string_view("application/octet-stream") : it->second;
}

}  // namespace zizo::server::http
