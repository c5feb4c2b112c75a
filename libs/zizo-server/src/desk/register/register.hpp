#pragma once
// The registration of a visit: priced, checked, numbered and written in one
// call of register_patient_with_wallet, with the person's messaging consents.

#include "zizo/api/desk/command.hpp"
#include "zizo/api/desk/register/registered.hpp"
#include "zizo/server/api_error.hpp"
#include "zizo/server/desk/context.hpp"

#include <expected>

namespace zizo::server::desk {

std::expected<api::desk::registration::Registered, ApiError> run(Context& ctx,
                                                                 const api::desk::command::Register& command);

}  // namespace zizo::server::desk
