/*
 * Brings this PC's certificate authority key in line with the one the cloud keeps for the clinic.
 * The key held here is sent up, the answer names the key to use, and an answer that differs
 * replaces the one in the keychain. The state entry "clinic_key_shared" is written last, so a
 * failure at an earlier step leaves the whole exchange to be run again by the next call.
 */
#include "zizo/workstation/sync/clinic_keys.hpp"

#include "zizo/platform/log.hpp"
#include "zizo/workstation/keychain.hpp"
#include "zizo/workstation/registration.hpp"
#include "zizo/workstation/serve/ca.hpp"
#include "zizo/workstation/startup.hpp"
#include "zizo/workstation/sync/state.hpp"

namespace zizo::workstation::sync {
namespace {

constexpr std::string_view kLog = "zizo_workstation::sync";
constexpr std::string_view kCaKey = "tls_ca_key";

// The window of a standby PC and the user's browser trust tls/ca.crt; a
// serving PC rewrites it again when its listeners restart on the new key.
void trust_new_authority() {
  if (!serve::write_clinic_ca_file()) return;
  if (auto data = main::data_dir()) main::trust_clinic_ca(*data);
}

}  // namespace

std::expected<void, StepFailure> share_clinic_key(server::db::Pool& pool, const cloud::CloudClient& client,
                                                  RoleSignal::Writer& role) {
  auto shared = sync_state_get(pool, "clinic_key_shared");
  if (!shared) return std::unexpected(shared.error());
  if (*shared) return {};
  auto own = keychain::secret_get(kCaKey);
  if (!own) return std::unexpected(own.error());
  if (!*own) return {};
  auto kept = cloud::clinic_keys(client, **own);
  if (!kept) return std::unexpected(kept.error());
  // Read again because the keychain may have changed while the cloud was being asked.
  auto now = keychain::secret_get(kCaKey);
  if (!now) return std::unexpected(now.error());
  if (!*now || **now != kept->ca_key_pem) {
    // Parsed before it is stored, so an answer that yields no certificate never overwrites the key
    // held here.
    if (auto readable = serve::clinic_ca_pem(kept->ca_key_pem); !readable)
      return std::unexpected("the clinic's certificate key: " + readable.error());
    if (auto stored = keychain::secret_set(kCaKey, kept->ca_key_pem); !stored) return std::unexpected(stored.error());
    log::info(kLog, "using the clinic's shared network certificate");
    trust_new_authority();
    certificate_changed(role);
  }
  return sync_state_set(pool, "clinic_key_shared", "1");
}

}  // namespace zizo::workstation::sync
