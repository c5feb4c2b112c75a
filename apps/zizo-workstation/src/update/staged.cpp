/*
 * Starts a staged program and keeps a record of the version change under way. start_staged_update
 * uses up the ready record, checks version and digest, writes update-pending.json and only then
 * spawns the program; pending_update_version reads the version back from that file. False means
 * there was nothing fit to start, an error that the record could not be written or the program did
 * not start.
 */
#include "blank.hpp"
#include "zizo/api/hex.hpp"
#include "zizo/api/json/read.hpp"
#include "zizo/api/json/value.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/updates/version.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/version.hpp"
#include "zizo/workstation/update.hpp"
#include "zizo/workstation/update/checker.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <vector>

namespace zizo::workstation::update {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDigestRead = 65'536;

// update-pending.json: the members in the order of their names.
struct Pending {
  std::string from;
  std::string version;
};
// A field missing from this list is invisible to code that walks the description.
BOOST_DESCRIBE_STRUCT(Pending, (), (from, version))

// The file's SHA-256 as lower-case hex, read in 64 KiB pieces; nothing when it
// cannot be opened or read.
std::optional<std::string> file_sha256(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<char> buffer(kDigestRead);
  while (file) {
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (file.bad()) return std::nullopt;
    // The last read usually comes up short and sets the fail bit, yet gcount still tells what
    // arrived: a 70,000-byte file gives 65,536 and then 4,464 bytes.
    EVP_DigestUpdate(digest.get(), buffer.data(), static_cast<std::size_t>(file.gcount()));
  }
  if (file.bad()) return std::nullopt;
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(digest.get(), bytes, &length);
  return api::hex_lower(std::string_view(reinterpret_cast<const char*>(bytes), length));
}

}  // namespace

std::expected<bool, std::string> start_staged_update(const fs::path& data_dir, const Spawn& spawn) {
  auto ready = read_staged_update(data_dir);
  if (!ready) return false;
  std::error_code ignored;
  // The record goes before the checks, so one that is refused below is not tried again at the next
  // start.
  fs::remove(data_dir / "staged" / "ready.json", ignored);
  if (!api::updates::version_is_newer(ready->version, zizo::kVersion)) return false;
  auto digest = file_sha256(ready->file);
  // As the checker compares: blanks around the record's text and ASCII case
  // ignored, so a release the checker took is not refused here at every start.
  if (!digest || !same_digest(*digest, trim_blank(ready->sha256))) return false;
  // Written before the spawn, so the started program can find it from its first moment; if this
  // fails, nothing is spawned.
  auto pending_path = data_dir / "update-pending.json";
  if (auto written = platform::replace_file(pending_path,
                                            api::json::to_json(Pending{std::string(zizo::kVersion), ready->version}));
      !written)
    return std::unexpected(platform::path_error(pending_path, written.error()));
  if (auto started = spawn(ready->file, std::nullopt); !started) return std::unexpected(started.error());
  return true;
}

std::optional<std::string> pending_update_version(const fs::path& data_dir) {
  auto text = platform::read_file(data_dir / "update-pending.json");
  if (!text) return std::nullopt;
  auto value = api::json::parse(*text);
  if (!value) return std::nullopt;
  const auto* members = value->get_if<api::json::Object>();
  if (!members) return std::nullopt;
  for (const auto& member : *members) {
    // The first member of this name decides; if its value is not text, the answer is nothing.
    if (member.key != "version") continue;
    if (const auto* version = member.value.get_if<std::string>()) return *version;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace zizo::workstation::update
