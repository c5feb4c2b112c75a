/*
 * Asks the cloud for a newer release for this PC, then downloads, checks and records its installer
 * under staged/. check_for_update drives the path: identity, one HTTP question, signature, reasons
 * to skip, download, ready.json. That order matters: the signature is tested before the release's
 * version, address or digest is acted on, and ready.json is written after the installer has its
 * final name. PartFile sends the incoming bytes to disk and into the digest together, so the file
 * needn't be read back. The calls block their thread.
 */
#include "zizo/workstation/update/checker.hpp"

#include "blank.hpp"
#include "http_get.hpp"
#include "zizo/api/hex.hpp"
#include "zizo/api/json/read.hpp"
#include "zizo/api/json/write.hpp"
#include "zizo/api/percent.hpp"
#include "zizo/api/updates/version.hpp"
#include "zizo/cluster/pg_manager.hpp"
#include "zizo/platform/files.hpp"
#include "zizo/server/runtime_asio.hpp"
#include "zizo/version.hpp"
#include "zizo/workstation/db/start.hpp"
#include "zizo/workstation/keychain.hpp"
#include "zizo/workstation/sync/state.hpp"
#include "zizo/workstation/update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace zizo::workstation::update {
namespace {

namespace fs = std::filesystem;
using Check = std::expected<std::optional<std::string>, std::string>;

std::string question_url(const PcIdentity& pc) {
  // The path added below begins with a slash, so all slashes at the end of the base are dropped
  // first; a base ending in "//" loses both.
  std::string_view base = pc.cloud_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  // The encoder lets the space through so that the next line can turn it into '+', the form style
  // of a query: "PC 1" is sent as "PC+1".
  std::string id = api::percent_encode(pc.workstation_id, "-._* ");
  std::ranges::replace(id, ' ', '+');
  return std::string(base) + "/updates/v1/workstation/" + std::string(kArch) + "/" + std::string(zizo::kVersion) +
         "?id=" + id;
}

// The installer as it arrives: written to download.part (0755, it is a
// program) and hashed, never held whole.
class PartFile {
 public:
  // A constructor can't return an error, so a context that could not be made is reported later by
  // open().
  explicit PartFile(fs::path path) : path_(std::move(path)), digest_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (digest_) EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr);
  }
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  std::expected<void, std::string> open() {
    if (!digest_) return std::unexpected(std::string("the digest could not be made"));
    // O_TRUNC clears what an interrupted download left behind, and O_NOFOLLOW makes the open fail
    // if the last part of the path is a symbolic link.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755);
    if (fd_ < 0) return std::unexpected(failure(errno));
    // The mode given to open is cut by the umask and ignored for a file that already exists. With
    // umask 077 a new file would get 0700, so the mode is set again here.
    if (::fchmod(fd_, 0755) != 0) return std::unexpected(failure(errno));
    return {};
  }

  // Needs a successful open() first. The digest takes the whole piece once, before the loop,
  // because the loop shortens piece as it writes.
  std::expected<void, std::string> append(std::string_view piece) {
    EVP_DigestUpdate(digest_.get(), piece.data(), piece.size());
    while (!piece.empty()) {
      // write may take less than it was given: if 10000 of 16384 bytes are taken, the next turn
      // offers the remaining 6384.
      auto written = ::write(fd_, piece.data(), piece.size());
      if (written < 0) {
        // A signal interrupted the call before anything was written, so the same bytes are offered
        // again.
        if (errno == EINTR) continue;
        return std::unexpected(failure(errno));
      }
      piece.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
  }

  // Ends the file and gives its SHA-256 as lower-case hex, 32 bytes becoming 64 characters. The
  // data is flushed to disk and closed before the caller renames it. It can be called once, since
  // it uses up both the descriptor and the digest.
  std::expected<std::string, std::string> finish() {
    if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
      fd_ = -1;
      return std::unexpected(failure(errno));
    }
    // The descriptor is closed by now, and -1 keeps the destructor from closing that number a
    // second time.
    fd_ = -1;
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(digest_.get(), bytes, &length);
    return api::hex_lower(std::string_view(reinterpret_cast<const char*>(bytes), length));
  }

  bool opened() const { return fd_ >= 0; }

 private:
  std::string failure(int error) const {
    return platform::path_error(path_, std::error_code(error, std::generic_category()));
  }
  fs::path path_;
  // -1 while no file is open; opened() and the destructor both go by this.
  int fd_ = -1;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> digest_;
};

// Steps 14 to 20: the installer into staged/, checked; its path.
std::expected<fs::path, std::string> download(const fs::path& data_dir, const Release& release,
                                              const CheckerOptions& options) {
  auto staged = data_dir / "staged";
  std::error_code ec;
  fs::create_directories(staged, ec);
  if (ec) return std::unexpected(platform::path_error(staged, ec));
  auto part_path = staged / "download.part";
  PartFile part(part_path);
  std::uint64_t total = 0;
  bool too_large = false;
  // Kept outside the sink because the sink can only answer false, and http_get would then report
  // just a stopped transfer.
  std::optional<std::string> write_failure;
  auto sink = [&](std::string_view piece) {
    // The file is opened at the first piece, not before the request. http_get passes on bodies of
    // success answers only, so a refused connection or an error page leaves download.part
    // untouched.
    if (!part.opened()) {
      if (auto opened = part.open(); !opened) {
        write_failure = opened.error();
        return false;
      }
    }
    // The sum stops at the largest 64-bit value instead of wrapping to a small number that would
    // pass the limit. The test comes before the write: with a limit of 100 and 90 bytes so far, a
    // piece of 20 makes 110 and is not written.
    total = piece.size() > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                             : total + piece.size();
    if (total > options.largest_installer) {
      too_large = true;
      return false;
    }
    if (auto appended = part.append(piece); !appended) {
      write_failure = appended.error();
      return false;
    }
    return true;
  };
  // There is no limit on the whole exchange, so a slow line may take as long as it needs while
  // data keeps coming; only connecting and stalling are limited.
  GetLimits limits{.whole = std::nullopt,
                   .connect = options.connect_limit,
                   .read = options.read_limit,
                   .trusted_authority = options.trusted_authority};
  auto status = http_get(release.url, limits, sink);
  auto throw_away = [&] {
    std::error_code ignored;
    fs::remove(part_path, ignored);
  };
  // The sink's own reasons are looked at before the status, because stopping the transfer makes
  // http_get fail as well and its text would hide the cause.
  if (too_large) {
    throw_away();
    return std::unexpected(std::string(kTooLarge));
  }
  if (write_failure) return std::unexpected(*write_failure);
  if (!status) return std::unexpected(status.error());
  if (*status < 200 || *status > 299)
    return std::unexpected("the update could not be downloaded (the server said " + status_text(*status) + ")");
  // An empty success body may never reach the sink. The file is made here so that finish() has a
  // descriptor, and the digest of zero bytes is then compared like any other.
  if (!part.opened()) {
    if (auto opened = part.open(); !opened) return std::unexpected(opened.error());
  }
  auto digest = part.finish();
  if (!digest) return std::unexpected(digest.error());
  if (!same_digest(*digest, trim_blank(release.sha256))) {
    throw_away();
    return std::unexpected(std::string(kBadDigest));
  }
  auto installer = staged / ("Ostrel-Setup-" + release.version + ".exe");
  // The .exe name appears only after the digest matched. Both names are in one folder, so this is
  // a plain rename that replaces an installer of the same version.
  fs::rename(part_path, installer, ec);
  if (ec) return std::unexpected(platform::path_error(installer, ec));
  return installer;
}

// https, or plain HTTP to this PC itself: "http://localhost" must end the
// host there ("http://localhost.example" is another host) and carry no user
// part ("http://localhost:1@example" is too).
bool secure_address(std::string_view url) {
  if (url.starts_with("https://")) return true;
  constexpr std::string_view kLocal = "http://localhost";
  if (!url.starts_with(kLocal)) return false;
  auto rest = url.substr(kLocal.size());
  // What is left of the host part after "localhost", up to the path, query or fragment: ":8080/a"
  // gives ":8080" and passes, "/a" gives an empty text and passes, ".example/a" gives ".example"
  // and is refused.
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  return authority.empty() || authority.front() == ':';
}

// A version names a file in staged/: it must stay a plain name.
bool names_a_file(std::string_view version) {
  // A slash could lead out of staged/, and a NUL would end the path early once it is handed to the
  // system as a C string.
  return !version.empty() && version.find('/') == std::string_view::npos &&
         version.find('\0') == std::string_view::npos && version != "." && version != "..";
}

}  // namespace

// A database error is passed on as it is, while a missing key becomes kNotPaired. Both keys must
// exist; one alone counts as not paired.
std::expected<PcIdentity, std::string> paired_identity(server::db::Pool& pool) {
  auto cloud_url = sync::sync_state_get(pool, "cloud_url");
  if (!cloud_url) return std::unexpected(cloud_url.error());
  auto workstation_id = sync::sync_state_get(pool, "workstation_id");
  if (!workstation_id) return std::unexpected(workstation_id.error());
  if (!*cloud_url || !*workstation_id) return std::unexpected(std::string(kNotPaired));
  return PcIdentity{std::move(**cloud_url), std::move(**workstation_id)};
}

std::expected<PcIdentity, std::string> local_identity() {
  auto db_key = keychain::secret_or_create("db_key", false);
  if (!db_key) return std::unexpected(db_key.error());
  auto conninfo =
      cluster::pg_manager::connection_text("127.0.0.1", local_db::database_port(), "postgres", *db_key, "zizo");
  // One connection is enough, as paired_identity runs its two reads one after the other. Reaching
  // the server and waiting for the lease are each limited to ten seconds.
  auto pool = server::db::Pool::open(conninfo + " connect_timeout=10",
                                     {.max_connections = 1, .acquire_timeout = std::chrono::seconds(10)});
  if (!pool) return std::unexpected(pool.error().text());
  return paired_identity(**pool);
}

// Gives the version it has just staged, nullopt when there is nothing to do, or an error text. A
// release already staged or turned down earlier also gives nullopt, so the caller can't tell it
// from having no newer one.
Check check_for_update(const fs::path& data_dir, const CheckerOptions& options) {
  auto pc = options.identity ? options.identity() : local_identity();
  if (!pc) return std::unexpected(pc.error());

  std::string answer;
  auto collect = [&](std::string_view piece) {
    answer.append(piece);
    return true;
  };
  GetLimits question{.whole = options.question_limit,
                     .connect = std::nullopt,
                     .read = std::nullopt,
                     .trusted_authority = options.trusted_authority};
  auto status = http_get(question_url(*pc), question, collect);
  if (!status) return std::unexpected(status.error());
  // 204 lies inside the success range but has no body to decode, so it needs its own test.
  // Statuses outside the range count as no update, not as a failure.
  if (*status == 204 || *status < 200 || *status > 299) return std::nullopt;
  auto release = api::json::read<Release>(answer);
  if (!release) return std::unexpected(std::string(kNotARecord));

  if (!release_signed(*release, options.public_key)) return std::unexpected(std::string(kBadSignature));
  // prepare_rollback writes this file with the version that was taken back, which keeps that
  // version from being staged again. A missing file reads as an empty text.
  auto rejected = platform::read_file(data_dir / "staged" / "rejected.txt").value_or("");
  if (!api::updates::version_is_newer(release->version, zizo::kVersion)) return std::nullopt;
  if (trim_blank(rejected) == release->version) return std::nullopt;
  if (auto staged = read_staged_update(data_dir); staged && staged->version == release->version) return std::nullopt;
  if (!secure_address(release->url)) return std::unexpected(std::string(kNotSecure));
  if (!names_a_file(release->version)) return std::unexpected("the update's version cannot name a file");

  auto installer = download(data_dir, *release, options);
  if (!installer) return std::unexpected(installer.error());
  Ready ready{release->version, installer->string(), release->sha256};
  auto ready_path = data_dir / "staged" / "ready.json";
  if (auto written = platform::replace_file(ready_path, api::json::to_json_pretty(ready)); !written)
    return std::unexpected(platform::path_error(ready_path, written.error()));
  write_notice(data_dir, kUpdatedNotice);
  return release->version;
}

}  // namespace zizo::workstation::update
