#pragma once
// A version the cloud withdrew: when it is the running one, the user is told
// once by day and the PC goes back to the version before it at night.

#include "zizo/workstation/update.hpp"

#include <optional>
#include <string_view>

namespace zizo::workstation::sync {

// The hour of the PC's local time, none when it cannot be read.
std::optional<int> local_hour();

// Never fails: a failure is logged or passed over, and the next round tries again.
void handle_rollback(std::string_view withdrawn, std::optional<int> hour,
                     const update::RollbackStart& start = update::real_rollback_start());

}  // namespace zizo::workstation::sync
