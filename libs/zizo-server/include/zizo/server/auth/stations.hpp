#pragma once
// The desks that remember people (auth.zizo_station_sessions).

#include "zizo/server/db/transaction.hpp"
#include "zizo/server/http_error.hpp"

#include <expected>
#include <string_view>

namespace zizo::server::auth {

// Every desk forgets the person: after their password changed, a remembered
// desk must not sign them in without it.
std::expected<void, HttpError> forget_user_stations(db::Tx& tx, std::string_view user_id);

}  // namespace zizo::server::auth
