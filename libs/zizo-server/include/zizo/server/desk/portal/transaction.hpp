#pragma once
// The patient portal's transaction. Patients are no users of the clinic
// database, so the portal works as the service role, which row-level security
// does not bind: what a patient sees is limited by the portal's own reads, by
// the identity their token proves. The portal's requests and the WhatsApp
// sign-in steps each open one and commit it themselves.

#include "zizo/server/api_error.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/state.hpp"

#include <expected>

namespace zizo::server::desk::portal {

// begin_as for the service role with the claims {"role":"service_role"}; a
// failure to open is logged and answered Internal without a detail.
std::expected<db::Tx, ApiError> portal_service_tx(const AppState& state);

}  // namespace zizo::server::desk::portal
