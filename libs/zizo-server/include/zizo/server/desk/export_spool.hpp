#pragma once
// The data export spools its files in a private folder of the temporary
// folder ("zizo-export-<pid>-*"), removed once the archive is sent. A process
// killed meanwhile leaves it behind: the next start removes those of this user
// whose process is gone.

namespace zizo::server::desk {

void remove_left_export_spools();

}  // namespace zizo::server::desk
