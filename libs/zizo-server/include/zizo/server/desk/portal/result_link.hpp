#pragma once
// A patient's way to one visit's results from an e-mail: a link that works
// for 72 hours, kept only as the hash of its token, and the mail that
// carries it. The desk's result e-mail and the cloud's relay of a
// workstation's report make them.

#include "zizo/server/api_error.hpp"
#include "zizo/server/auth/mail.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/state.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zizo::server::desk::portal {

// Stores the link of visit `visit_id` of clinic `clinic_id` on `tx`, which
// runs as the service role; gives "{public address}/portal/r/{48 hex digits}".
// It does not check the visit, and the link works once `tx` commits.
std::expected<std::string, ApiError> create_result_link(db::Tx& tx, const ServerConfig& config,
                                                        std::string_view clinic_id, std::int64_t visit_id);
// The same in a service transaction of its own, committed before it returns.
std::expected<std::string, ApiError> create_result_link(const AppState& state, std::string_view clinic_id,
                                                        std::int64_t visit_id);

// "Your result from {clinic} is ready" (the subject plain text, the name
// escaped in the HTML body), the link as given.
auth::Mail result_ready_mail(std::string_view to, std::string_view clinic_name, std::string_view link);

}  // namespace zizo::server::desk::portal
