#pragma once
// The desks that remember people (auth.zizo_station_sessions): a station token
// per person and desk, kept only as its SHA-256, traded once for a session and
// a new token. Only a workstation remembers desks.

#include "zizo/api/json/value.hpp"
#include "zizo/server/db/transaction.hpp"
#include "zizo/server/http_error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zizo::server::auth {

// A desk unused this long is forgotten.
inline constexpr std::int32_t kStationIdleDays = 14;
// After an issue, a person is remembered by their most recently used desks only.
inline constexpr std::int64_t kStationsPerPerson = 5;

// A station token is this many random bytes as lower-case hex.
inline constexpr std::size_t kStationTokenBytes = 32;

HttpError station_token_invalid();
// What the cloud answers on every station route, before any token is read.
HttpError stations_elsewhere();

// The body's `station_token` when the body is an object and the member a string
// of at least 32 bytes (taken as it is); else 401 "station_token_invalid".
std::expected<std::string, HttpError> station_token_from_body(const api::json::Value& body);

// Forgets the desks unused for more than kStationIdleDays.
std::expected<void, HttpError> purge_idle_stations(db::Tx& tx);

// The desk of that token forgets its person; a token of no desk is no error.
std::expected<void, HttpError> forget_station(db::Tx& tx, std::string_view token);

}  // namespace zizo::server::auth
