#include "zizo/workstation/sync/role.hpp"

#include "zizo/platform/files.hpp"
#include "zizo/platform/log.hpp"
#include "zizo/workstation/startup.hpp"
#include "zizo/workstation/sync/state.hpp"

namespace zizo::workstation::sync {
namespace {

constexpr std::string_view kLog = "zizo_workstation::failover";

}  // namespace

void set_role(server::db::Pool& pool, serve::SyncStatus& status, RoleSignal::Writer& role, bool standby) {
  std::string text = standby ? "standby" : "serving";
  (void)sync_state_set(pool, "role", text);
  {
    std::lock_guard lock(status.mutex);
    status.now.role = text;
  }
  if (auto data = main::data_dir()) {
    (void)platform::replace_file(*data / "role.txt", text);
    if (auto clinic = sync_state_get(pool, "organization_id"); clinic && *clinic)
      (void)platform::replace_file(*data / "clinic.txt", **clinic);
  }
  auto now = role.reader().read();
  if (now.standby == standby) return;
  log::info(kLog, "workstation is now {}", text);
  now.standby = standby;
  role.write(now);
}

void certificate_changed(RoleSignal::Writer& role) {
  auto now = role.reader().read();
  ++now.certificate_changes;
  role.write(now);
}

}  // namespace zizo::workstation::sync
