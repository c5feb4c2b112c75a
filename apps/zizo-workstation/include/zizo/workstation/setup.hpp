#pragma once
// Setting a new serving PC up: the clinic's administrator signs in at the
// cloud through the setup form, the cloud pairs this PC with the clinic, the
// PC keeps what the cloud answered and its own browser becomes the clinic's
// first desk. A PC that is set up refuses the form: it leaves that state only
// by disconnecting.

#include "zizo/server/db/pool.hpp"
#include "zizo/server/http/router.hpp"
#include "zizo/workstation/backup.hpp"
#include "zizo/workstation/desks/attempts.hpp"
#include "zizo/workstation/discovery.hpp"
#include "zizo/workstation/serve/shutdown.hpp"
#include "zizo/workstation/serve/state.hpp"
#include "zizo/workstation/try_lock.hpp"

#include <boost/asio/thread_pool.hpp>
#include <boost/describe/class.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zizo::workstation::setup {

// Whether this PC is set up: the sync-state key workstation_id exists. A
// failed read counts as not set up. Blocking.
bool is_set_up(server::db::Pool& admin);
// The same, with a failed read as its text: for the setup form, which must
// never take a PC it cannot read for a new one. Blocking.
std::expected<bool, std::string> set_up_state(server::db::Pool& admin);

// The cloud's answer to a pairing.
struct Paired {
  std::string workstation_id;
  std::string organization_id;
  std::string token;  // this PC's bearer token for the cloud's sync interface
  static constexpr std::string_view json_name = "Paired";
};
BOOST_DESCRIBE_STRUCT(Paired, (), (workstation_id, organization_id, token))

// Signs the administrator in at the cloud (`email` trimmed, `password` as
// typed) and asks the cloud to pair this PC under `name` (trimmed). A failure
// is one sentence for the person at the setup form. Blocking for up to two
// minutes: run it on the slow pool.
std::expected<Paired, std::string> pair_with_cloud(std::string_view cloud_url, std::string_view email,
                                                   std::string_view password, std::string_view name);

// Keeps a pairing: cloud_token in the keychain, then the sync-state keys
// cloud_url, organization_id and workstation_id, in this order; the first
// failure ends it with its own text (what was written before stays). Blocking.
std::expected<void, std::string> store_pairing(server::db::Pool& admin, std::string_view cloud_url,
                                               const Paired& paired);

// The notice about another PC that already serves this network, from the
// probe's answers: none when only this PC (its LAN address, or loopback) answered.
std::optional<std::string> serving_notice(const std::vector<discovery::Found>& found,
                                          const std::optional<std::string>& own_address);

std::string setup_page(const std::optional<std::string>& message, const std::optional<std::string>& notice,
                       std::string_view cloud_url);
std::string connected_page();

struct SetupState {
  std::shared_ptr<server::db::Pool> admin;
  std::string cloud_url;  // the configured cloud (OSTREL_CLOUD_URL), never the form's
  boost::asio::thread_pool* blocking = nullptr;
  boost::asio::thread_pool* slow = nullptr;  // the cloud calls and the LAN probe
  // One setup at a time: a second POST while one runs is sent to "/".
  TryLock setting_up;
  std::shared_ptr<desks::PairingAttempts> tries =
      std::make_shared<desks::PairingAttempts>();  // shared with desk pairing
  std::shared_ptr<serve::SyncStatus> sync_status = std::make_shared<serve::SyncStatus>();
  backup::BackupSettings backup_settings;
  backup::BackupLock backup_lock;  // shared with the backup loop
  std::shared_ptr<serve::Shutdown> stopper = std::make_shared<serve::Shutdown>();
  std::chrono::milliseconds exit_delay{2000};  // from a disconnect to the orderly stop
};

// GET and POST /workstation/setup, the status, app and update routes, the
// backups and the disconnect.
server::http::Router routes(SetupState state);

// The status, app, update, backups and disconnect routes alone.
server::http::Router maintenance_routes(const SetupState& state);

// The JSON answers of the status and app routes.
std::string status_json(const serve::SyncSnapshot& sync);

struct AppUpdateState {
  std::string version;
  std::optional<std::string> ready;
  std::string state;
  std::optional<std::string> error;
};
BOOST_DESCRIBE_STRUCT(AppUpdateState, (), (version, ready, state, error))

// The program's update state from the data folder: a staged version newer
// than `running` is ready and its state "ready"; otherwise the status file's.
AppUpdateState app_state(const std::filesystem::path& data_dir, std::string_view running);

// The backups list: {"folder", "keep": 30, "items": [{name, size, modified}]}, newest first.
std::expected<std::string, std::string> backups_json();

// How the cloud stands to this PC, as the disconnect pages word it: it takes
// the PC's work, it ended the PC's pairing, it takes another copy of the
// PC's database in this one's place, or it takes this PC's work but keeps
// its pairing for the machine it was made on (this PC is a copy of that
// one's disk, which may still share it).
enum class CloudStanding { takes, revoked, superseded, shared };

// The disconnect page: the administrator's fields, what the cloud holds and
// what only the backup will (in `backups`, the folder it goes to), the box
// when work may not have been sent.
std::string disconnect_form(const std::optional<std::string>& message, std::string_view clinic, CloudStanding standing,
                            bool needs_accept, std::string_view backups);
// The page after it: the backup kept and how to open it, and for a copy the
// cloud takes another in place of, or one of another machine's pairing, that
// the PC that keeps the pairing stays paired.
std::string disconnected_page(std::string_view clinic, std::string_view backup_path, CloudStanding standing);

// The name of the oldest organisation, or "the clinic". Blocking.
std::string clinic_name(server::db::Pool& admin);

}  // namespace zizo::workstation::setup
