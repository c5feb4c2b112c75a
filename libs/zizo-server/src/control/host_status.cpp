#include "host_status.hpp"

#include "zizo/api/json/read.hpp"
#include "zizo/api/unicode.hpp"
#include "zizo/platform/files.hpp"

#include <cstdlib>

namespace zizo::server::control {

std::optional<HostStatus> host_status_from_json(std::string_view text) {
  // The reader would take the mark for a stray character too; said here so no
  // change of the reader lets it through.
  if (text.starts_with("\xEF\xBB\xBF") || !api::unicode::valid_utf8(text)) return std::nullopt;
  auto status = api::json::read<HostStatus>(text);
  if (!status) return std::nullopt;
  return std::move(*status);
}

std::optional<HostStatus> read_host_status() {
  // A set variable names the file as it is, an empty one no file at all.
  const char* named = std::getenv("ZIZO_HOST_STATUS");
  std::string path = named && api::unicode::valid_utf8(named) ? std::string(named) : std::string(kHostStatusPath);
  if (path.empty()) return std::nullopt;
  auto text = zizo::platform::read_file(path);
  if (!text) return std::nullopt;
  return host_status_from_json(*text);
}

}  // namespace zizo::server::control
