#pragma once
// One certificate authority per clinic: the first PC to reach the cloud lodges
// its key there and every later PC takes the lodged key in place of its own,
// so that desks trusting one PC's network certificate trust the others'.
// Blocking, with a cloud call: run it on the slow pool.

#include "zizo/server/db/pool.hpp"
#include "zizo/workstation/sync/role.hpp"
#include "zizo/workstation/sync/step_failure.hpp"

#include <expected>
#include <string>

namespace zizo::workstation::sync {

// Until `clinic_key_shared` is set: sends the keychain's `tls_ca_key`, and
// when the cloud keeps another, stores that one, rewrites tls/ca.crt and the
// user's trust of it, and counts the change on the role signal. Nothing, or
// the first failure.
std::expected<void, StepFailure> share_clinic_key(server::db::Pool& pool, const cloud::CloudClient& client,
                                                  RoleSignal::Writer& role);

}  // namespace zizo::workstation::sync
