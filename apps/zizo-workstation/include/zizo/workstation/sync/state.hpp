#pragma once
// The workstation's sync-state keys (public.zizo_sync_state): role, cloud_url,
// organization_id, revoked, ... Blocking: call from the blocking pool.

#include "zizo/server/db/pool.hpp"
#include "zizo/server/db/transaction.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zizo::workstation::sync {

// The key's value, nothing when absent, or the database error's text.
std::expected<std::optional<std::string>, std::string> sync_state_get(server::db::Pool& pool, std::string_view key);

std::expected<void, std::string> sync_state_set(server::db::Pool& pool, std::string_view key, std::string_view value);

// The key gone; nothing when it was not there.
std::expected<void, std::string> sync_state_delete(server::db::Pool& pool, std::string_view key);

// The same on a held transaction, for a key written together with what it
// describes (the pull's position with the rows it applied).
std::expected<std::optional<std::string>, std::string> sync_state_get(server::db::Tx& tx, std::string_view key);
std::expected<void, std::string> sync_state_set(server::db::Tx& tx, std::string_view key, std::string_view value);

// The key of a PC whose token the cloud refused: "1".
inline constexpr std::string_view kRevoked = "revoked";

// The key of a PC the cloud says is not the machine its pairing was made on
// (a disk image started elsewhere): "1". Its disconnect leaves the pairing to
// that machine.
inline constexpr std::string_view kPairedElsewhere = "paired_elsewhere";

// True only when the key kRevoked holds exactly "1"; a failed read is false.
bool is_revoked(server::db::Pool& pool);

}  // namespace zizo::workstation::sync
