/*
 * Keeps the clinic's authority secret in the keychain and prepares what the HTTPS port needs to
 * start. Preparing fetches or makes the secret, issues certificates for the host name and the PC's
 * current address, and then writes the public authority certificate to tls/ca.crt in the data
 * directory. That file is also a marker: if it exists while the keychain holds no secret, an
 * authority was already handed out, and no new one is made unless this is a first start.
 */
#include "zizo/platform/files.hpp"
#include "zizo/workstation/keychain.hpp"
#include "zizo/workstation/serve/ca.hpp"
#include "zizo/workstation/startup.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

namespace zizo::workstation::serve {
namespace {

namespace fs = std::filesystem;

// The keychain entry for the whole authority secret, serial line and key together.
constexpr std::string_view kCaKey = "tls_ca_key";

std::expected<fs::path, std::string> ca_file_path() {
  auto data = main::data_dir();
  if (!data) return std::unexpected(data.error());
  return *data / "tls" / "ca.crt";
}

std::expected<void, std::string> write_ca_file(const fs::path& path, std::string_view pem) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // The error code decides, not the return value: create_directories also returns false when the
  // directory is already there.
  if (ec) return std::unexpected(path.parent_path().string() + ": " + ec.message());
  if (auto written = platform::replace_file(path, pem); !written)
    return std::unexpected("ca.crt: " + platform::error_text(written.error()));
  return {};
}

// A new authority secret, stored before anything is signed with it.
std::expected<std::string, std::string> make_ca_key() {
  auto key = new_ca_secret();
  if (!key) return std::unexpected(key.error());
  if (auto stored = keychain::secret_set(kCaKey, *key); !stored) return std::unexpected(stored.error());
  return key;
}

// A stored secret wins, whatever `first_start` says. Without one, a first start makes a new secret
// and does not look at ca.crt, while a later start makes one only after the file check below. A
// keychain that cannot be read is an error and does not count as an empty one.
std::expected<std::string, std::string> ca_key_for_serving(bool first_start) {
  auto stored = keychain::secret_get(kCaKey);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) return std::move(**stored);
  if (first_start) return make_ca_key();
  auto path = ca_file_path();
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // Desks already trust the authority of that file; a new key would lock them out.
  if (fs::exists(*path, ec)) return std::unexpected("The network certificate key is missing from this PC's keychain.");
  return make_ca_key();
}

// The dotted text of an IPv4 address.
std::optional<std::string> ipv4_text(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &address, text, sizeof text)) return std::nullopt;
  return std::string(text);
}

// The IPv4 address of the first interface that is up and not loopback.
std::optional<std::string> interface_address() {
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (auto* entry = all; entry && !found; entry = entry->ifa_next) {
    // getifaddrs lists an interface once per address and may give an entry with no address at all,
    // so the pointer is tested before its family is read.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    found = ipv4_text(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr);
  }
  ::freeifaddrs(all);
  return found;
}

}  // namespace

// Finds the address this PC would use to reach `probe`, which must be a dotted IPv4 address; a
// host name gives none, without trying the interfaces.
std::optional<std::string> lan_address(std::string_view probe) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(80);
  if (::inet_pton(AF_INET, std::string(probe).c_str(), &peer.sin_addr) != 1) return std::nullopt;
  // Connecting a UDP socket sends no packet. It only makes the system choose a route and a local
  // address, which getsockname then reads, so nothing has to listen at the probe address or on the
  // port.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> found;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
    found = ipv4_text(local.sin_addr);
  ::close(fd);
  // A clinic's network need not lead out: with no route there, the PC is
  // still known on its network by its interface's address.
  return found ? found : interface_address();
}

// The file is written last, so a failure to issue leaves the earlier ca.crt in place. The LAN
// address is read at this moment; if the PC gets another one later, the certificate names the old
// address until the next call.
std::expected<Certificates, std::string> prepare_certificates(bool first_start) {
  auto ca_key = ca_key_for_serving(first_start);
  if (!ca_key) return std::unexpected(ca_key.error());
  auto certificates = issue_certificates(*ca_key, host_name(), lan_address());
  if (!certificates) return std::unexpected(certificates.error());
  auto path = ca_file_path();
  if (!path) return std::unexpected(path.error());
  if (auto written = write_ca_file(*path, certificates->ca_pem); !written) return std::unexpected(written.error());
  return certificates;
}

// Writes ca.crt again from the stored secret. Unlike prepare_certificates it makes no secret when
// there is none, but returns an error.
std::expected<void, std::string> write_clinic_ca_file() {
  auto path = ca_file_path();
  if (!path) return std::unexpected(path.error());
  auto stored = keychain::secret_get(kCaKey);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected("This PC does not hold the clinic's certificate key yet.");
  auto pem = clinic_ca_pem(**stored);
  if (!pem) return std::unexpected(pem.error());
  return write_ca_file(*path, *pem);
}

}  // namespace zizo::workstation::serve
