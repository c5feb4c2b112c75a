#pragma once
// Finding a synced table by its name, as the cloud's push intake, the
// workstation's push and the snapshot do.

#include <optional>
#include <string_view>

#include "zizo/api/sync/tables.hpp"

namespace zizo::api::sync {

// The entry of TABLES whose schema-qualified name equals the given one byte
// for byte.
constexpr std::optional<SyncTable> sync_table_by_name(std::string_view name) {
  for (const auto& entry : TABLES) {
    if (entry.name == name) return entry;
  }
  return std::nullopt;
}

}  // namespace zizo::api::sync
