#include "spool_folder.hpp"

#include "zizo/platform/log.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zizo::server::desk::records {

std::expected<std::shared_ptr<const SpoolFolder>, std::string> SpoolFolder::create() {
  std::error_code error;
  auto base = std::filesystem::temp_directory_path(error);
  if (error) return std::unexpected("no temporary folder: " + error.message());
  // mkdtemp makes the folder 0700.
  std::string name = (base / "zizo-export-XXXXXX").string();
  if (!::mkdtemp(name.data()))
    return std::unexpected(std::string("cannot make a spool folder: ") + std::strerror(errno));
  return std::shared_ptr<const SpoolFolder>(new SpoolFolder(name));
}

SpoolFolder::~SpoolFolder() {
  std::error_code error;
  std::filesystem::remove_all(path_, error);
  if (error)
    log::warn("zizo_server::desk::records::data", "records: could not remove {}: {}", path_.string(), error.message());
}

}  // namespace zizo::server::desk::records
