/*
 * Turns a failed new version into a rollback: it logs the reason, words the notice for the user
 * and passes both version and notice to prepare_rollback.
 */
#include "zizo/workstation/supervise.hpp"
#include "zizo/workstation/update.hpp"

#include <fmt/format.h>

namespace zizo::workstation::supervise {

std::expected<void, std::string> give_up_new_version(const std::filesystem::path& data_dir, std::string_view version,
                                                     const update::RollbackStart& start) {
  supervisor_log(data_dir, fmt::format("version {} did not become healthy within {} seconds; putting the previous "
                                       "version back",
                                       version, kHealthWatch.count()));
  auto notice = fmt::format(
      "Ostrel {} could not start, so Ostrel went back to the version before it. Call Ostrel support if this keeps "
      "happening.",
      version);
  // The log line is written before this, so it stands even when the rollback fails; that error
  // goes to the caller.
  return update::prepare_rollback(data_dir, version, notice, start);
}

}  // namespace zizo::workstation::supervise
