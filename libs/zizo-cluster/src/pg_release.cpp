/*
 * Fetches a pinned PostgreSQL release and unpacks it. fetch_release downloads to a scratch file,
 * hashes that file and hands it to the unpacker only when the hash equals the pinned one. Each
 * step reports failure as text through std::expected, and the first failure ends the run. The
 * scratch path is the only thing the steps share, so each must have finished with the file before
 * the next opens it.
 */
#include "zizo/cluster/pg_release.hpp"

#include "zizo/api/hex.hpp"
#include "zizo/platform/ascii.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace zizo::cluster::pg_manager {
namespace {

struct CloseFile {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

// libcurl takes a return value other than the byte count it passed as a failed write and ends the
// transfer. fwrite counts whole items, hence the multiplication: with size 1 and count 16384, a
// full disk that accepts 4096 returns 4096, and the download stops with a write error.
std::size_t write_to_file(char* data, std::size_t size, std::size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

std::expected<void, std::string> download(const std::string& url, const std::filesystem::path& to) {
  static std::once_flag curl_ready;
  // curl_global_init is meant to run once per process, before other libcurl use; call_once makes
  // concurrent first downloads wait for it.
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  File file(std::fopen(to.c_str(), "wb"));
  if (!file) return std::unexpected(to.string() + ": " + std::strerror(errno));
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected("downloading " + url + ": the HTTP client could not start");
  char detail[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // The pinned SHA-256, not the transport, vouches for the archive; a
  // redirect may never turn a web address into a local file.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,file");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // Without this an HTTP 404 page would be saved as if it were the archive, and the failure would
  // only show up later as a wrong SHA-256.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // There is no limit on the total time, so a large archive on a slow line can finish. Only a
  // transfer that stays below 1024 bytes per second for 60 seconds is given up.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_to_file);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, file.get());
  CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    // libcurl fills the buffer only for some errors; when it is empty the generic text for the
    // code is used.
    return std::unexpected("downloading " + url + ": " + (detail[0] ? std::string(detail) : curl_easy_strerror(code)));
  }
  // stdio still holds the last bytes, so a full disk may show only here; the fclose in CloseFile
  // reports nothing.
  if (std::fflush(file.get()) != 0) return std::unexpected(to.string() + ": " + std::strerror(errno));
  return {};
}

// Entry names are relative and never climb out of the folder they unpack into.
bool safe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  std::filesystem::path path{std::string(name)};
  // Compares whole path components: "bin/../../x" is refused, while "notes..txt" passes because no
  // component equals "..".
  return std::ranges::none_of(path, [](const std::filesystem::path& part) { return part == ".."; });
}

std::string archive_text(archive* a) {
  // libarchive returns null when no error text was set, and a std::string must not be built from
  // null.
  const char* text = archive_error_string(a);
  return text ? text : "the archive could not be read";
}

std::expected<void, std::string> copy_data(archive* in, archive* out) {
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_OK) return std::unexpected(archive_text(in));
    // The offset travels with each block, so holes in a sparse file stay in place. Unlike the
    // header calls in unpack_tar_gz, a mere warning fails here, since it concerns the file's
    // contents.
    if (archive_write_data_block(out, block, size, offset) < ARCHIVE_OK) return std::unexpected(archive_text(out));
  }
}

}  // namespace

// Reads the file in 64 KiB pieces, so memory use does not grow with the archive. The result is the
// 32-byte digest as hex text, which fetch_release compares with the pinned value.
std::expected<std::string, std::string> file_sha256(const std::filesystem::path& path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::unexpected(path.string() + ": " + std::strerror(errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected("SHA-256 is not available");
  char buffer[65536];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get())) EVP_DigestUpdate(ctx.get(), buffer, n);
  // fread returns 0 both at the end of the file and on an error. Without this check a half-read
  // file would yield a hash that looks valid.
  if (std::ferror(file.get())) return std::unexpected(path.string() + ": the file could not be read");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  return api::hex_lower(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::expected<void, std::string> unpack_tar_gz(const std::filesystem::path& archive_path,
                                               const std::filesystem::path& into) {
  std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), archive_read_free);
  std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(), archive_write_free);
  if (!in || !out) return std::unexpected("the archive reader could not start");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Permissions are kept without set-id bits; nothing is written through a link.
  archive_write_disk_set_options(
      out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 65536) != ARCHIVE_OK)
    return std::unexpected("the release archive: " + archive_text(in.get()));
  // Entry names are rewritten below to full paths under this base, so unpacking does not depend on
  // the working directory.
  auto base = std::filesystem::absolute(into);
  archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // ARCHIVE_WARN is negative too, so comparing against it lets warnings through and stops only
    // on failed or fatal results.
    if (r < ARCHIVE_WARN) return std::unexpected("the release archive: " + archive_text(in.get()));
    // Copied before the path is replaced, so that the messages below name the entry as the archive
    // spells it.
    std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    if (!safe_entry_name(name)) return std::unexpected("the release archive holds an unsafe entry: " + name);
    archive_entry_set_pathname(entry, (base / name).c_str());
    // A tar hard link names its target from the root of the archive, so the target needs the same
    // check and the same base as the entry. Left relative, it would be looked up in the working
    // directory.
    if (const char* link = archive_entry_hardlink(entry)) {
      if (!safe_entry_name(link)) return std::unexpected("the release archive holds an unsafe link: " + name);
      archive_entry_set_hardlink(entry, (base / link).c_str());
    }
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
      return std::unexpected("unpacking " + name + ": " + archive_text(out.get()));
    if (archive_entry_size(entry) > 0) {
      if (auto copied = copy_data(in.get(), out.get()); !copied)
        return std::unexpected("unpacking " + name + ": " + copied.error());
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      return std::unexpected("unpacking " + name + ": " + archive_text(out.get()));
  }
  // Directory times and permissions are put off until the close, so an error can still appear
  // after the last entry.
  if (archive_write_close(out.get()) != ARCHIVE_OK) return std::unexpected("unpacking: " + archive_text(out.get()));
  return {};
}

std::expected<void, std::string> fetch_release(const ReleaseArchive& release, const std::filesystem::path& scratch,
                                               const std::filesystem::path& into) {
  // Deletes the scratch file on every way out, including a partial download or a wrong hash. It
  // runs after the return value is ready, so unpacking is done by then. The error_code overload
  // keeps the destructor from throwing.
  struct RemoveScratch {
    const std::filesystem::path& path;
    ~RemoveScratch() {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  } remove_scratch{scratch};
  if (auto fetched = download(release.url, scratch); !fetched) return fetched;
  auto sum = file_sha256(scratch);
  if (!sum) return std::unexpected(sum.error());
  // The comparison comes before unpacking, so no byte of a mismatched archive reaches the target
  // folder. Lowering the pinned value allows it to be written in capitals.
  if (*sum != ascii::lower(release.sha256)) {
    return std::unexpected("the release archive from " + release.url + " has SHA-256 " + *sum + ", not the pinned " +
                           ascii::lower(release.sha256));
  }
  return unpack_tar_gz(scratch, into);
}

}  // namespace zizo::cluster::pg_manager
