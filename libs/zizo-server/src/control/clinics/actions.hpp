#pragma once
// The clinic calls: the landing page's counts, search, a clinic's page, and
// the three changes (an administrator's reset mail, an edit, a delete). Each
// runs on the call's transaction; the changes write their audit row there.

#include "../context.hpp"
#include "../reply.hpp"
#include "zizo/api/control/call.hpp"
#include "zizo/server/api_error.hpp"

#include <expected>

namespace zizo::server::control::clinics {

namespace call = api::control::call;

std::expected<Reply, ApiError> run(Context& ctx, const call::Overview& request);
std::expected<Reply, ApiError> run(Context& ctx, const call::Clinics& request);
std::expected<Reply, ApiError> run(Context& ctx, const call::Clinic& request);

// Finance may run none of the three changes.
std::expected<Reply, ApiError> run(Context& ctx, const call::ResetClinicPassword& request);
std::expected<Reply, ApiError> run(Context& ctx, const call::SaveClinic& request);
std::expected<Reply, ApiError> run(Context& ctx, const call::DeleteClinic& request);

}  // namespace zizo::server::control::clinics
